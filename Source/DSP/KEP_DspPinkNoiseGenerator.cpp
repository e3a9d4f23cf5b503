/*
 * Makes pink noise by replacing at most one of five held random values per sample and summing
 * them. One uniform draw is turned into a slot index, the slot gets a new scaled value, and the
 * sum is multiplied by the amplitude. The single and double forms share the same stages, so calls
 * to them can be mixed on one generator.
 */
#include "KEP_DspPinkNoiseGenerator.h"

#include "KEP_Common.h"

namespace {

// Cumulative limits, not separate probabilities; they must ascend, or the count in StageIndex
// would no longer name the first matching stage.
constexpr double ThresholdsDouble[TCustomPinkNoiseGenerator::StageCount] = {0.00198, 0.01478, 0.06378,
                                                                            0.23378, 0.91578};
// Each scale table has a sixth entry of 0 for the spare slot.
constexpr double ScalesDouble[TCustomPinkNoiseGenerator::StageCount + 1] = {0.2398,   0.18727,  0.1638,
                                                                            0.194685, 0.214463, 0.0};
constexpr float ThresholdsSingle[TCustomPinkNoiseGenerator::StageCount] = {0.00198f, 0.01478f, 0.06378f,
                                                                           0.23378f, 0.91578f};
constexpr float ScalesSingle[TCustomPinkNoiseGenerator::StageCount + 1] = {0.2398f,   0.18727f,  0.1638f,
                                                                           0.194685f, 0.214463f, 0.0f};

// The first stage whose threshold is at least R, or StageCount when none is. Counting the
// thresholds below R instead of walking them keeps the random value out of the branch predictor.
template <typename T>
inline int StageIndex(double R, const T (&Thresholds)[TCustomPinkNoiseGenerator::StageCount]) {
    // R = 0.05 exceeds the first two thresholds and gives 2; R = 0.95 exceeds all five and gives
    // the spare slot 5. A value equal to a threshold still belongs to that stage.
    return static_cast<int>(R > Thresholds[0]) + static_cast<int>(R > Thresholds[1]) +
           static_cast<int>(R > Thresholds[2]) + static_cast<int>(R > Thresholds[3]) +
           static_cast<int>(R > Thresholds[4]);
}

} // namespace

void TCustomPinkNoiseGenerator::AssignTo(TObject& Dest) const {
    // A destination of another type skips the stage copy and goes straight to the inherited
    // assignment. The amplitude is not copied here.
    if (auto* Target = dynamic_cast<TCustomPinkNoiseGenerator*>(&Dest)) {
        for (int i = 0; i < StageCount; ++i) Target->FStage[i] = FStage[i];
    }
    TDspPersistent::AssignTo(Dest);
}

double TFastPinkNoiseGenerator::GenerateDouble() {
    const int Index = StageIndex(GeneralRandom(), ThresholdsDouble);
    // For index 5 the scale is 0 and the slot is left out of the sum below, so the output repeats
    // the held stages.
    FStage[Index] = FastRandomBipolarIf(Index < StageCount) * ScalesDouble[Index];
    return (FStage[0] + FStage[1] + FStage[2] + FStage[3] + FStage[4]) * FAmplitude;
}

float TFastPinkNoiseGenerator::GenerateSingle() {
    const int Index = StageIndex(GeneralRandom(), ThresholdsSingle);
    FStage[Index] = FastRandomBipolarIf(Index < StageCount) * ScalesSingle[Index];
    return static_cast<float>((FStage[0] + FStage[1] + FStage[2] + FStage[3] + FStage[4]) * FAmplitude);
}

void TFastPinkNoiseGenerator::FillBlockDouble(double* Data, int SampleCount) {
    // The qualified name bypasses virtual dispatch in the loop, so an override of GenerateDouble
    // in a derived class would not affect blocks. A count of 0 or less writes nothing.
    for (int i = 0; i < SampleCount; ++i) Data[i] = TFastPinkNoiseGenerator::GenerateDouble();
}

void TFastPinkNoiseGenerator::FillBlockSingle(float* Data, int SampleCount) {
    for (int i = 0; i < SampleCount; ++i) Data[i] = TFastPinkNoiseGenerator::GenerateSingle();
}
