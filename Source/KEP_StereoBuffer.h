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

class TStereoBuffer : public TObject {
public:
    static constexpr int Capacity = 1152;

    TStereoBuffer();

    // Stores Value at the channel's (0 or 1) write position and advances it.
    void Append(int Channel, float Value);
    // Appends Count values in one go (the synthesis filter's 32 per slot).
    void Append(int Channel, const float* Values, int Count);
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
