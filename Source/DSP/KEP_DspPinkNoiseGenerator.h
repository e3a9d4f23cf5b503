// Pink (1/f) noise, one sample at a time, cheap enough for the audio callback: five random stages
// refreshed at very different average rates are summed. Per sample the program-wide uniform
// generator (GeneralRandom) picks at most one stage, and the fast bipolar generator
// (FastRandomBipolar) gives its new value times the stage's scale:
//
//   stage  refreshed when r <=  probability  scale
//   0      0.00198              0.00198      0.2398
//   1      0.01478              0.0128       0.18727
//   2      0.06378              0.049        0.1638
//   3      0.23378              0.17         0.194685
//   4      0.91578              0.682        0.214463
//
// With Amplitude 1 every output lies strictly inside (-0.999998, 0.999998). A new generator
// starts with all stages at 0.
//
// Threads: one thread at a time per generator (normally the audio thread); real-time safe (no
// allocation, no lock). The two random generators are program-wide (KEP_Common).
#pragma once

#include "KEP_Classes.h"

class TCustomPinkNoiseGenerator : public TDspPersistent {
public:
    static constexpr int StageCount = 5;

    virtual float GenerateSingle() = 0;
    virtual double GenerateDouble() = 0;

    // Current value of stage Index (0..4).
    double Stage(int Index) const { return FStage[Index]; }
    double Amplitude() const { return FAmplitude; }
    void SetAmplitude(double Value) { FAmplitude = Value; }

protected:
    // Copies the five stage values onto another pink noise generator.
    void AssignTo(TObject& Dest) const override;

    // One slot more than stages: a sample that refreshes no stage writes into the spare slot, so
    // the choice needs no branch.
    double FStage[StageCount + 1] = {};
    double FAmplitude = 1.0;
};

class TFastPinkNoiseGenerator : public TCustomPinkNoiseGenerator,
                                public ISampleGenerator64,
                                public ISampleGenerator32 {
public:
    // The table above in 64-bit form (GenerateDouble) and the same values as 32-bit floats
    // (GenerateSingle). The uniform draw is 64-bit in both.
    double GenerateDouble() override;
    float GenerateSingle() override;
    void FillBlockDouble(double* Data, int SampleCount) override;
    void FillBlockSingle(float* Data, int SampleCount) override;
};
