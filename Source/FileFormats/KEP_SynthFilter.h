// Polyphase synthesis filterbank of MPEG audio for one channel: 32 subband samples in, 32 PCM
// samples out per time slot, at the standard's scale (full scale 1.0; no clipping, no rounding).
//
// How a layer decoder drives it (Layer I/II subbands and TLayer3Decoder alike): for each time
// slot call InputSample(subband, value) for every coded subband (uncoded subbands may be left out:
// the inputs are zeroed after each slot), then CalculatePcmSamples() once. The filter hands the 32
// PCM samples to its target buffer (SetPcmTarget) or else to OnPcmSamples; the reader
// (TCustomMpegAudio) sets the target at construction so that the samples land in its TStereoBuffer (first
// filter = channel 0, second = channel 1). A decoder never touches the stereo buffer itself.
//
// The V history carries over between slots, frames, layer changes and rewinds; only Reset clears
// it. Single-threaded; real-time safe (no allocation, no system call).
#pragma once

#include "KEP_StereoBuffer.h"
#include "KEP_Types.h"

#include <array>
#include <functional>

class TSynthesisFilter;

// Receives the 32 samples of one time slot, in output order.
using TPcmSamplesEvent = std::function<void(TSynthesisFilter* Sender, const float* Samples, int Count)>;

class TSynthesisFilter : public TObject {
public:
    static constexpr int SubbandCount = 32;

    TSynthesisFilter();

    // Zeroes both V buffers and the inputs; the first V buffer in use; write position 15.
    void Reset();
    // Stores Value as the input of subband Subband (0..31) for the current slot.
    void InputSample(int Subband, float Value) { FInput[Subband & 31] = Value; }
    // Stores all 32 inputs of the current slot at once.
    void InputSamples(const float* Values);
    // Computes the slot's 32 PCM samples, appends them to the target or passes them to OnPcmSamples (when
    // assigned), advances the write position, switches V buffers and zeroes the inputs.
    void CalculatePcmSamples();
    // The same for a slot whose 32 inputs (16-byte aligned) the caller holds: the stored inputs
    // are neither read nor changed.
    void CalculatePcmSamples(const float* Values);
    // Sends the samples to Buffer's channel Channel (0 or 1) instead of OnPcmSamples; nullptr
    // returns to OnPcmSamples. The buffer must outlive the filter or the next call.
    void SetPcmTarget(TStereoBuffer* Buffer, int Channel) {
        FTarget = Buffer;
        FTargetChannel = Channel;
    }

    int WritePosition() const { return FWritePosition; }
    float Input(int Subband) const { return FInput[Subband & 31]; }

    TPcmSamplesEvent OnPcmSamples;

    // The matrixing factors c[k] = 1 / (2 cos(k pi / 64)), k = 1..31 (index 0 unused).
    static const std::array<float, 32>& MatrixFactors();

private:
    // Two V buffers of 32 rows x 16 columns.
    alignas(32) std::array<std::array<float, 512>, 2> FV{};
    void Emit(const float* Samples);

    // The slot computation for this processor (chosen once per program).
    void (*FSlot)(const float* Input, float* Active, float* Other, int Position, float* Out) = nullptr;
    TStereoBuffer* FTarget = nullptr;
    int FTargetChannel = 0;
    int FActive = 0;
    int FWritePosition = 15;
    alignas(32) std::array<float, 32> FInput{};
};
