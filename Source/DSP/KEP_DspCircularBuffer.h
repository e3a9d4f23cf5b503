// Ring buffer of two channels of 32-bit float samples between one writer thread and one reader
// thread, without a lock. Sizes and counts are in sample frames (one sample per channel).
//
// Threads: WriteBuffer runs on the writer thread only and ReadBuffer on the reader thread only;
// both may run at the same time. The read position belongs to the reader, the write position to
// the writer, the sample arrays to whichever side owns a region at the moment; the fill count is
// the one shared value: the writer adds to it (release) after copying in, the reader reads it
// (acquire) before copying out and subtracts (release) afterwards, each change a single atomic
// read-modify-write. FreeSpace and SamplesInBuffer may be read from any thread. Construction,
// SetBufferSize and Reset must not overlap either side. WriteBuffer and ReadBuffer are real-time
// safe (at most two copies per channel, no allocation); SetBufferSize allocates.
#pragma once

#include "KEP_Classes.h"

#include <atomic>
#include <cstdint>
#include <vector>

// Positions, fill count and capacity. Invariants: SamplesInBuffer <= BufferSize; the unread
// frames are the SamplesInBuffer frames from the read position on, wrapping at BufferSize.
class TCustomCircularBuffer : public TDspPersistent {
public:
    explicit TCustomCircularBuffer(uint32_t Capacity);

    uint32_t BufferSize() const { return FBufferSize; }
    uint32_t SamplesInBuffer() const { return FSamplesInBuffer.load(std::memory_order_acquire); }
    virtual uint32_t FreeSpace() const { return FBufferSize - SamplesInBuffer(); }
    // Empties the buffer (positions and fill count 0) and zeroes the storage.
    virtual void Reset();

    // Frame index of the next read (reader side only) and of the next write (writer side only).
    uint32_t ReadPosition() const { return FReadPosition; }
    uint32_t WritePosition() const { return FWritePosition; }

protected:
    // Sizes the storage for BufferSize and zeroes it.
    virtual void AllocateStorage() = 0;
    virtual void ClearStorage() = 0;
    // A different capacity reallocates, zeroes and empties; the same capacity keeps the content.
    void ChangeBufferSize(uint32_t Value);

    uint32_t FReadPosition = 0;
    uint32_t FWritePosition = 0;
    std::atomic<uint32_t> FSamplesInBuffer{0};
    uint32_t FBufferSize;

    static_assert(std::atomic<uint32_t>::is_always_lock_free);
};

class TCustomCircularStereoBuffer32 : public TCustomCircularBuffer {
public:
    explicit TCustomCircularStereoBuffer32(uint32_t Capacity);

    // Writer side: copies min(SampleCount, FreeSpace) frames from Left and Right (each at least
    // that long) and returns that number.
    uint32_t WriteBuffer(const float* Left, const float* Right, uint32_t SampleCount);
    // Reader side: copies min(SampleCount, SamplesInBuffer) frames into Left and Right and returns
    // that number; the rest of the caller's arrays is left untouched.
    uint32_t ReadBuffer(float* Left, float* Right, uint32_t SampleCount);

protected:
    void AllocateStorage() override;
    void ClearStorage() override;

private:
    std::vector<float> FChannel0;
    std::vector<float> FChannel1;
};

class TCircularStereoBuffer32 : public TCustomCircularStereoBuffer32 {
public:
    using TCustomCircularStereoBuffer32::TCustomCircularStereoBuffer32;

    void SetBufferSize(uint32_t Value) { ChangeBufferSize(Value); }
};
