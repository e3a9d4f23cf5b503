/*
 * Plays the adaptive listening test against a simulated listener, reproducibly from a seed.
 * RunStaircase has CheckListener vet the parameters, then on each trial turns the current
 * difference into skip and correct probabilities, compares them with two draws from the caller's
 * TResultsRandom, records the answer and lets NextDifference set the next difference. The
 * generator's state carries over between runs: a second run with the same object continues the
 * sequence, so repeating a run needs a freshly seeded one.
 */
#include "KEP_ResultsSimulation.h"

#include "KEP_Types.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* ModulePath = "Source\\Results\\KEP_ResultsSimulation";

std::uint64_t SplitMix(std::uint64_t& State) {
    std::uint64_t Z = (State += 0x9E3779B97F4A7C15ull);
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
    return Z ^ (Z >> 31);
}

// K must be 1 to 63: a shift by 64 is undefined.
std::uint64_t RotateLeft(std::uint64_t X, int K) { return (X << K) | (X >> (64 - K)); }

double Logistic(double Z) {
    // Both branches keep exp() from overflowing.
    if (Z >= 0) return 1.0 / (1.0 + std::exp(-Z));
    const double E = std::exp(Z);
    return E / (1.0 + E);
}

} // namespace

// SplitMix advances S on each call and mixes it one-to-one, so the four words differ and at most
// one is zero; xoshiro could never leave an all-zero state.
TResultsRandom::TResultsRandom(std::uint64_t Seed) {
    std::uint64_t S = Seed;
    for (std::uint64_t& Word : FState) Word = SplitMix(S);
}

std::uint64_t TResultsRandom::Next() {
    const std::uint64_t Result = RotateLeft(FState[1] * 5, 7) * 9;
    // Taken before FState[1] changes; the updates below use each other's results, so reordering
    // them gives another sequence.
    const std::uint64_t T = FState[1] << 17;
    FState[2] ^= FState[0];
    FState[3] ^= FState[1];
    FState[1] ^= FState[2];
    FState[0] ^= FState[3];
    FState[2] ^= T;
    FState[3] = RotateLeft(FState[3], 45);
    return Result;
}

// The top 53 bits fit a double exactly, so the largest result is 1 - 2^-53, never 1.
double TResultsRandom::Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

std::uint64_t DeriveSeed(std::uint64_t Seed, std::uint64_t Index) {
    std::uint64_t S = Seed ^ (Index * 0xD1B54A32D192ED03ull);
    SplitMix(S);
    return SplitMix(S);
}

std::string CheckListener(const TSimulatedListener& Listener) {
    // The negated comparisons also reject NaN; infinity passes them and needs its own test.
    if (!(Listener.Threshold > 0) || !std::isfinite(Listener.Threshold))
        return "the threshold must be a positive finite number of dB";
    if (!(Listener.Slope > 0) || !std::isfinite(Listener.Slope))
        return "the slope must be a positive finite number";
    if (!(Listener.LapseRate >= 0) || !(Listener.LapseRate < 1.0 - ConvergenceProbability()))
        return "the lapse rate must be at least 0 and below " +
               std::to_string(1.0 - ConvergenceProbability());
    if (!(Listener.SkipProbability >= 0 && Listener.SkipProbability < 1))
        return "the skip probability must be at least 0 and below 1";
    if (!(Listener.ThresholdSkipProbability >= 0 && Listener.ThresholdSkipProbability <= 1))
        return "the skip probability near the threshold must be between 0 and 1";
    return {};
}

double ThresholdOffset(double LapseRate) {
    // With a lapse rate of 0.02, Q = 0.2973 / 0.48 = 0.619 and the offset is ln(0.619 / 0.381) =
    // 0.487.
    const double Q = (ConvergenceProbability() - TwoChoiceGuessRate) / (1.0 - TwoChoiceGuessRate - LapseRate);
    if (!(Q > 0 && Q < 1)) return std::nan("");
    return std::log(Q / (1.0 - Q));
}

double PsychometricCorrect(double LnDifference, double LnThreshold, double Slope, double LapseRate,
                           double Offset) {
    return TwoChoiceGuessRate +
           (1.0 - TwoChoiceGuessRate - LapseRate) * Logistic(Slope * (LnDifference - LnThreshold) + Offset);
}

double ListenerCorrectProbability(const TSimulatedListener& Listener, double Difference) {
    if (!(Difference > 0)) return TwoChoiceGuessRate;
    return PsychometricCorrect(std::log(Difference), std::log(Listener.Threshold), Listener.Slope,
                               Listener.LapseRate, ThresholdOffset(Listener.LapseRate));
}

double ListenerSkipProbability(const TSimulatedListener& Listener, double Difference) {
    double P = Listener.SkipProbability;
    if (Listener.ThresholdSkipProbability > 0 && Difference > 0) {
        const double F = Logistic(Listener.Slope * (std::log(Difference) - std::log(Listener.Threshold)) +
                                  ThresholdOffset(Listener.LapseRate));
        // The factor peaks at F = 0.5, a little below the threshold; at the threshold itself, with
        // a lapse rate of 0.02, F is 0.619 and the factor 0.94.
        P += Listener.ThresholdSkipProbability * 4.0 * F * (1.0 - F);
    }
    return std::clamp(P, 0.0, 1.0);
}

std::vector<TStaircaseTrial> RunStaircase(const TSimulatedListener& Listener, int Trials,
                                          TResultsRandom& Random, double StartDifference) {
    const std::string Problem = CheckListener(Listener);
    KEP_ASSERT_MSG(Problem.empty(), ModulePath, Problem.c_str());
    KEP_ASSERT(Trials >= 0, ModulePath);
    std::vector<TStaircaseTrial> Run;
    Run.reserve(static_cast<std::size_t>(Trials));
    double D = StartDifference;
    // The same values as ListenerCorrectProbability, with what does not change computed once.
    const double LnThreshold = std::log(Listener.Threshold), Offset = ThresholdOffset(Listener.LapseRate);
    for (int I = 0; I < Trials; ++I) {
        const double SkipDraw = Random.Uniform();
        const double AnswerDraw = Random.Uniform();
        TTrialAnswer Answer;
        const double Correct =
            D > 0 ? PsychometricCorrect(std::log(D), LnThreshold, Listener.Slope, Listener.LapseRate, Offset)
                  : TwoChoiceGuessRate;
        if (SkipDraw < ListenerSkipProbability(Listener, D))
            Answer = TTrialAnswer::taSkipped;
        else
            Answer = AnswerDraw < Correct ? TTrialAnswer::taCorrect : TTrialAnswer::taWrong;
        // Stores the d that was answered, before the step: 10 answered correctly gives 7.5 next,
        // and a wrong answer there 23.25.
        Run.push_back({Answer, D});
        D = NextDifference(D, Answer);
    }
    return Run;
}
