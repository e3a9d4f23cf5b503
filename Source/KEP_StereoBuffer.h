// The PCM frame buffer of the MPEG audio reader: two channels of 1152 single-precision samples
// (the longest MPEG frame per channel), filled by the synthesis filters through the reader's sink
// and handed out by the reader. Full scale is +-1.0; nothing is clipped.
//
// Layer decoders (Layer I/II subbands, TLayer3Decoder) never touch it: they feed the synthesis
// filters, whose OnPcmSamples the reader routes here (first filter channel 0, second channel 1).
//
// Appending beyond the capacity is a programming error (EKEPAssertion); the reader resets the
// write positions after every frame. Not thread-safe; real-time safe (no allocation after Create).
#pragma once

#include "KEP_Types.h"

#include <array>
#include <cstring>

class TStereoBuffer : public TObject {
public:
    static constexpr int Capacity = 1152;

    TStereoBuffer();

    // Stores Value at the channel's (0 or 1) write position and advances it.
    void Append(int Channel, float Value);
    // Appends Count values in one go (the synthesis filter's 32 per slot).
    void Append(int Channel, const float* Values, int Count);
    // Appends the 32 values of one synthesis slot: the same contract as Append(Channel, Values,
    // 32), inlined for the decoders' inner loop.
    void AppendSlot(int Channel, const float* Values) {
        // One test for both checks on the common path; the assertion names the one that failed.
        int& pos = FWritePosition[static_cast<std::size_t>(Channel & 1)];
        if (static_cast<unsigned>(Channel) > 1u || pos > Capacity - 32) [[unlikely]] {
            KEP_ASSERT(Channel == 0 || Channel == 1, "KEP_StereoBuffer.h");
            KEP_ASSERT(pos + 32 <= Capacity, "KEP_StereoBuffer.h");
        }
        std::memcpy(FData[static_cast<std::size_t>(Channel)].data() + pos, Values, 32 * sizeof(float));
        pos += 32;
    }
    // Zeroes both arrays; write positions stay.
    void Clear();
    void ResetWritePositions();

    float* Data(int Channel) { return FData[Channel & 1].data(); }
    const float* Data(int Channel) const { return FData[Channel & 1].data(); }
    int WritePosition(int Channel) const { return FWritePosition[Channel & 1]; }

private:
    std::array<std::array<float, Capacity>, 2> FData{};
    std::array<int, 2> FWritePosition{};
};
