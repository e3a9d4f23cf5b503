/*
 * Moves stereo float frames through a ring of fixed capacity. A write derives the free space from
 * the fill count, copies the frames in and only then raises the count. A read takes the count as
 * its limit, copies the frames out and only then lowers it. Both return the number of frames
 * moved, which may be less than the caller asked for.
 */
#include "KEP_DspCircularBuffer.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr const char* ModulePath = "Source\\DSP\\KEP_DspCircularBuffer";

void CopyFrames(float* Dest, const float* Source, uint32_t Count) {
    // Count is 0 when a transfer ends exactly at the end of the storage; Source or Dest may then
    // point one past the caller's array.
    if (Count > 0) std::memcpy(Dest, Source, Count * sizeof(float));
}
} // namespace

TCustomCircularBuffer::TCustomCircularBuffer(uint32_t Capacity) : FBufferSize(Capacity) {}

void TCustomCircularBuffer::Reset() {
    FReadPosition = 0;
    FWritePosition = 0;
    FSamplesInBuffer.store(0, std::memory_order_release);
    ClearStorage();
}

void TCustomCircularBuffer::ChangeBufferSize(uint32_t Value) {
    if (Value == FBufferSize) return;
    FBufferSize = Value;
    // AllocateStorage sizes the vectors from FBufferSize, so the new value has to be stored first.
    AllocateStorage();
    FReadPosition = 0;
    FWritePosition = 0;
    FSamplesInBuffer.store(0, std::memory_order_release);
}

TCustomCircularStereoBuffer32::TCustomCircularStereoBuffer32(uint32_t Capacity)
    : TCustomCircularBuffer(Capacity) {
    // The base constructor can't do this, as AllocateStorage is still pure virtual while it runs.
    TCustomCircularStereoBuffer32::AllocateStorage();
}

void TCustomCircularStereoBuffer32::AllocateStorage() {
    // Fresh vectors rather than resize(): the old content must not survive a size change.
    FChannel0 = std::vector<float>(FBufferSize, 0.0f);
    FChannel1 = std::vector<float>(FBufferSize, 0.0f);
}

void TCustomCircularStereoBuffer32::ClearStorage() {
    std::fill(FChannel0.begin(), FChannel0.end(), 0.0f);
    std::fill(FChannel1.begin(), FChannel1.end(), 0.0f);
}

uint32_t TCustomCircularStereoBuffer32::WriteBuffer(const float* Left, const float* Right,
                                                    uint32_t SampleCount) {
    // The reader can only lower the count meanwhile, so Free may be too small but not too large.
    const uint32_t Free = FBufferSize - FSamplesInBuffer.load(std::memory_order_acquire);
    const uint32_t Count = std::min(SampleCount, Free);
    if (Count == 0) return 0;
    const uint32_t TillEnd = FBufferSize - FWritePosition;
    // Equality takes the wrapping branch, which keeps the position below FBufferSize. With
    // capacity 8, position 6 and Count 5, TillEnd is 2, Rest is 3 and the next write starts at 3.
    if (Count < TillEnd) {
        CopyFrames(FChannel0.data() + FWritePosition, Left, Count);
        CopyFrames(FChannel1.data() + FWritePosition, Right, Count);
        FWritePosition += Count;
    } else {
        const uint32_t Rest = Count - TillEnd;
        CopyFrames(FChannel0.data() + FWritePosition, Left, TillEnd);
        CopyFrames(FChannel1.data() + FWritePosition, Right, TillEnd);
        CopyFrames(FChannel0.data(), Left + TillEnd, Rest);
        CopyFrames(FChannel1.data(), Right + TillEnd, Rest);
        FWritePosition = Rest;
    }
    // Raising the count hands the frames to the reader, so it must follow the copies.
    const uint32_t Before = FSamplesInBuffer.fetch_add(Count, std::memory_order_acq_rel);
    KEP_ASSERT(Before + Count <= FBufferSize, ModulePath);
    return Count;
}

uint32_t TCustomCircularStereoBuffer32::ReadBuffer(float* Left, float* Right, uint32_t SampleCount) {
    // The writer can only add meanwhile, so a stale count hides new frames but exposes no
    // unwritten ones.
    const uint32_t Count = std::min(SampleCount, FSamplesInBuffer.load(std::memory_order_acquire));
    if (Count == 0) return 0;
    const uint32_t TillEnd = FBufferSize - FReadPosition;
    if (Count < TillEnd) {
        CopyFrames(Left, FChannel0.data() + FReadPosition, Count);
        CopyFrames(Right, FChannel1.data() + FReadPosition, Count);
        FReadPosition += Count;
    } else {
        const uint32_t Rest = Count - TillEnd;
        CopyFrames(Left, FChannel0.data() + FReadPosition, TillEnd);
        CopyFrames(Right, FChannel1.data() + FReadPosition, TillEnd);
        CopyFrames(Left + TillEnd, FChannel0.data(), Rest);
        CopyFrames(Right + TillEnd, FChannel1.data(), Rest);
        FReadPosition = Rest;
    }
    // Lowering the count lets the writer overwrite these frames, so it must come after the copies
    // out.
    const uint32_t Before = FSamplesInBuffer.fetch_sub(Count, std::memory_order_acq_rel);
    KEP_ASSERT(Before >= Count, ModulePath);
    return Count;
}
