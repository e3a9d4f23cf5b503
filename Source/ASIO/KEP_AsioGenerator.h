// A signal source for the host's custom pre-fill (bpfCustom). The base class writes silence;
// descendants override the two block operations to produce other signals.
//
// Thread: SampleRate and BlockSize are set on the user-interface thread while the host is
// inactive; ProcessBuffer32/64 run on the driver's thread inside a buffer switch and must be
// real-time safe (no allocation, no lock).
#pragma once

#include "KEP_Types.h"

#include <cstdint>

class TASIOGenerator : public TObject {
public:
    TASIOGenerator() = default;

    double SampleRate() const { return FSampleRate; }
    void SetSampleRate(double Value) { FSampleRate = Value; }
    uint32_t BlockSize() const { return FBlockSize; }
    void SetBlockSize(uint32_t Value) { FBlockSize = Value; }

    // Fills the first BlockSize samples of every block. Output is True for output blocks.
    virtual void ProcessBuffer32(TKEPArrayOfSingleFixedArray Buffer, bool Output);
    virtual void ProcessBuffer64(TKEPArrayOfDoubleFixedArray Buffer, bool Output);

private:
    double FSampleRate = 44100.0;
    uint32_t FBlockSize = 2048;
};
