/*
 * Turns staircase trials into threshold and slope estimates with intervals and explanatory notes.
 * Both public estimators pass views of the caller's trials to EstimatePooled, which counts
 * answers, computes the point estimates, describes them in the report and then adds intervals.
 * These come from OneSidedIntervals when the fitted answers are all alike, otherwise from a
 * bootstrap that simulates the fitted listener and runs PointEstimates on the result. One fitter
 * serves both the data and the simulated runs, so whatever needs the data's fit must be read from
 * it before the bootstrap loop begins.
 */
#include "KEP_ResultsEstimate.h"

#include "KEP_ResultsFit.h"
#include "KEP_ResultsSimulation.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <utility>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Level68 = 0.6827, Level95 = 0.95;

// NaN fails the first comparison, so what passes is positive and finite and has a finite
// logarithm.
bool Usable(double D) { return D > 0 && std::isfinite(D); }

// A skipped trial counts like a wrong one, so a skip next to a wrong answer makes no reversal.
bool MovesUp(TTrialAnswer A) { return A != TTrialAnswer::taCorrect; }

using TStaircases = std::span<const std::span<const TStaircaseTrial>>;

// The point estimates of one (pooled) run, with the fit's details.
struct TPointEstimates {
    double GeometricMean = NaN;
    double ReversalMean = NaN;
    int ReversalsUsed = 0;
    int FitTrials = 0;
    bool Fitted = false;
    // U is the natural logarithm of the threshold and W that of the slope. Both are meaningful
    // only while Fitted is true.
    TFitPoint Fit;
    // The exponential can overflow or reach 0 for an extreme U, so the result still has to pass
    // Usable before it is reported.
    double MaximumLikelihood() const { return Fitted ? std::exp(Fit.U) : NaN; }
    double Slope() const { return Fitted ? std::exp(Fit.W) : NaN; }
};

// Scratch buffers reused over the bootstrap runs.
struct TScratch {
    std::vector<double> Work;
    std::vector<double> X;
    std::vector<std::uint8_t> Correct;
};

// Expects values that passed Usable. Averaging logarithms avoids the overflow of a long product; 1
// and 4 give 2.
double GeometricMeanOf(const std::vector<double>& Values) {
    if (Values.empty()) return NaN;
    double Sum = 0;
    for (double V : Values) Sum += std::log(V);
    return std::exp(Sum / static_cast<double>(Values.size()));
}

// ln d at which the function with threshold e^U and slope e^W gives P(correct) = Probability.
double LnPointOf(double U, double W, double Probability, double LapseRate) {
    // Q is the probability with guessing and lapses taken out, and its log odds are then solved
    // for ln d. With a guess rate of 0.5 and no lapses, a probability of 0.75 gives Q = 0.5 and
    // log odds of 0. Q must lie strictly between 0 and 1, which PointValid ensures.
    const double Q = (Probability - TwoChoiceGuessRate) / (1.0 - TwoChoiceGuessRate - LapseRate);
    return U + (std::log(Q / (1.0 - Q)) - ThresholdOffset(LapseRate)) / std::exp(W);
}

// Used for the real data and for each newly estimated bootstrap run, so both go through identical
// rules. A null Fitter leaves out the fit but still gives the two means. With a fitter and at
// least one usable answered trial, the fitter's data are replaced.
TPointEstimates PointEstimates(TStaircases Runs, const TEstimateOptions& Options, TPsychometricFitter* Fitter,
                               TScratch& Scratch) {
    TPointEstimates Out;
    std::vector<double>& Work = Scratch.Work;
    Work.clear();
    for (const std::span<const TStaircaseTrial> Trials : Runs) {
        const std::size_t N = Trials.size();
        const std::size_t Last = Options.LastTrials > 0 ? static_cast<std::size_t>(Options.LastTrials) : 0;
        // Starts at the last trials of each run: 20 trials with LastTrials 8 begin at index 12,
        // and a run shorter than that is taken whole. An unusable trial in this window is dropped,
        // not replaced by an earlier one.
        for (std::size_t I = N - std::min(N, Last); I < N; ++I)
            if (Usable(Trials[I].Difference)) Work.push_back(Trials[I].Difference);
    }
    Out.GeometricMean = GeometricMeanOf(Work);

    Work.clear();
    if (Options.ReversalCount > 0) {
        for (const std::span<const TStaircaseTrial> Trials : Runs) {
            const std::vector<int> Reversals = FindReversals(Trials);
            int Taken = 0;
            // Walks back from the latest reversal of each run. Unlike above, an unusable one does
            // not use up the count, so the search goes on to earlier reversals.
            for (auto It = Reversals.rbegin(); It != Reversals.rend() && Taken < Options.ReversalCount; ++It)
                if (Usable(Trials[static_cast<std::size_t>(*It)].Difference)) {
                    Work.push_back(Trials[static_cast<std::size_t>(*It)].Difference);
                    ++Taken;
                }
        }
    }
    Out.ReversalsUsed = static_cast<int>(Work.size());
    Out.ReversalMean = GeometricMeanOf(Work);

    // Skipped trials enter neither list, since they say nothing about correct or wrong; the
    // geometric mean above does include them.
    Scratch.X.clear();
    Scratch.Correct.clear();
    for (const std::span<const TStaircaseTrial> Trials : Runs)
        for (const TStaircaseTrial& T : Trials)
            if (T.Answer != TTrialAnswer::taSkipped && Usable(T.Difference)) {
                Scratch.X.push_back(std::log(T.Difference));
                Scratch.Correct.push_back(T.Answer == TTrialAnswer::taCorrect ? 1 : 0);
            }
    Out.FitTrials = static_cast<int>(Scratch.X.size());
    if (Fitter && Out.FitTrials > 0) {
        Fitter->SetData(Scratch.X, Scratch.Correct);
        Out.Fit = Fitter->Fit();
        Out.Fitted = true;
    }
    return Out;
}

// Quantile of sorted values, linear between order statistics.
double Quantile(const std::vector<double>& Sorted, double P) {
    if (Sorted.empty()) return NaN;
    // The position among the sorted values may be fractional. With 1000 values and P = 0.025 it is
    // 24.975, so the result lies 0.975 of the way from index 24 to index 25.
    const double H = P * static_cast<double>(Sorted.size() - 1);
    const std::size_t Lo = static_cast<std::size_t>(std::floor(H));
    // Keeps the upper neighbour inside the list when P is 1 or there is a single value.
    const std::size_t Hi = std::min(Lo + 1, Sorted.size() - 1);
    return Sorted[Lo] + (H - static_cast<double>(Lo)) * (Sorted[Hi] - Sorted[Lo]);
}

// Joins several remarks with "; ", so callers can add a note without checking whether one is
// already there.
void Append(std::string& Note, const std::string& Text) {
    if (Text.empty()) return;
    if (!Note.empty()) Note += "; ";
    Note += Text;
}

std::string OptionsProblem(const TEstimateOptions& O) {
    // The tests are written as negated conditions so that NaN, for which every comparison is
    // false, is rejected as well. The lapse rate must leave the function's upper end above the
    // convergence probability.
    if (!(O.LapseRate >= 0 && O.LapseRate < 1.0 - ConvergenceProbability())) return "lapse rate out of range";
    if (!(O.FixedSlope > 0) || !std::isfinite(O.FixedSlope)) return "slope setting not positive";
    // The slope limits and the prior matter only when the slope is fitted, so they go unchecked
    // for a fixed one.
    if (O.FitSlope && !(O.MinSlope > 0 && O.MinSlope <= O.FixedSlope && O.FixedSlope <= O.MaxSlope &&
                        std::isfinite(O.MaxSlope) && O.SlopePriorWidth > 0))
        return "slope limits or prior width invalid";
    if (!(O.ThresholdLimitFactor > 1) || !std::isfinite(O.ThresholdLimitFactor))
        return "threshold limit factor not above 1";
    return {};
}

// NaN is the one value unequal to itself; it means that no point was requested.
bool PointAsked(const TEstimateOptions& O) { return O.PointProbability == O.PointProbability; }

// Both ends are excluded, because at either of them the log odds in LnPointOf would be infinite.
bool PointValid(const TEstimateOptions& O) {
    return O.PointProbability > TwoChoiceGuessRate && O.PointProbability < 1.0 - O.LapseRate;
}

// Bootstrap values of one estimate: ln E* and ln of the value the generating listener has for
// it (the pivot's reference).
struct TBootstrapValues {
    std::vector<double> LnValue, LnGenerator;
    void Add(double Value, double LnGen) {
        // A run without a usable value is left out here and shows up later as the difference
        // between the number of runs and the size of the list.
        if (!Usable(Value)) return;
        LnValue.push_back(std::log(Value));
        LnGenerator.push_back(LnGen);
    }
};

// Interval of an estimate from its bootstrap values.
void SetIntervals(TThresholdEstimate& E, TBootstrapValues& B, const TEstimateOptions& Options, int Runs) {
    if (!E.Valid()) return;
    std::vector<double>& Values = B.LnValue;
    const int Failed = Runs - static_cast<int>(Values.size());
    if (Values.size() < 2) {
        Append(E.Note, "no interval: too few bootstrap runs gave an estimate");
        return;
    }
    if (Failed > 0)
        Append(E.Note, "interval from " + std::to_string(Values.size()) + " of " + std::to_string(Runs) +
                           " bootstrap runs (the others gave no estimate)");
    const bool Pivot = Options.IntervalMethod != TIntervalMethod::imPercentile;
    // In logs throughout: ratios of d near the limits of a double would overflow.
    const double LnValue = std::log(E.Value);
    // The subtraction must come before the sort, while values and references still pair up by
    // index.
    if (Pivot)
        for (std::size_t I = 0; I < Values.size(); ++I) Values[I] -= B.LnGenerator[I];
    std::sort(Values.begin(), Values.end());
    // Level 0.95 asks for the quantiles at 0.025 and 0.975. In the pivot form they swap sides:
    // with ln E = 0 and quantiles -0.2 and 0.3, the interval runs from exp(-0.3) = 0.74 to
    // exp(0.2) = 1.22.
    auto Make = [&](double Level) {
        const double QLo = Quantile(Values, 0.5 - Level / 2), QHi = Quantile(Values, 0.5 + Level / 2);
        if (Pivot) return TInterval{std::exp(LnValue - QHi), std::exp(LnValue - QLo)};
        return TInterval{std::exp(QLo), std::exp(QHi)};
    };
    const TInterval I68 = Make(Level68), I95 = Make(Level95);
    // Both intervals are stored or neither is, so one bad end at either level discards the pair.
    for (const double End : {I68.Low, I68.High, I95.Low, I95.High})
        if (!Usable(End)) {
            Append(E.Note, "no interval: its ends lie beyond the range of numbers");
            return;
        }
    E.Interval68 = I68;
    E.Interval95 = I95;
}

std::vector<TStaircaseTrial> Concatenated(TStaircases Runs) {
    std::vector<TStaircaseTrial> All;
    for (const std::span<const TStaircaseTrial> R : Runs) All.insert(All.end(), R.begin(), R.end());
    return All;
}

void CountAnswers(std::span<const TStaircaseTrial> Trials, TThresholdReport& R) {
    for (const TStaircaseTrial& T : Trials) {
        // Counted independently of the answer, so a skipped trial with a bad difference raises
        // both Unusable and Skipped.
        if (!Usable(T.Difference)) ++R.Unusable;
        if (T.Answer == TTrialAnswer::taSkipped) {
            ++R.Skipped;
            continue;
        }
        ++R.Answered;
        if (T.Answer == TTrialAnswer::taCorrect) ++R.CorrectCount;
    }
    // The percentage refers to answered trials only and is left untouched when there are none,
    // which avoids a division by zero.
    if (R.Answered > 0) R.PercentCorrect = 100.0 * R.CorrectCount / R.Answered;
}

// Values and notes of the point estimates.
void DescribePointEstimates(const TPointEstimates& P, const std::string& Problem, bool NoTrials,
                            const TEstimateOptions& Options, TThresholdReport& R) {
    // Relies on CountAnswers having filled R.Unusable; the reversal notes below likewise need
    // R.Staircases and R.ReversalTrials to be set already.
    const std::string UnusableNote = R.Unusable ? std::to_string(R.Unusable) +
                                                      (R.Unusable == 1 ? " trial" : " trials") +
                                                      " left out: difference zero, negative or not finite"
                                                : std::string();

    R.GeometricMean.Value = P.GeometricMean;
    Append(R.GeometricMean.Note, UnusableNote);
    if (NoTrials)
        Append(R.GeometricMean.Note, "no trials");
    else if (!R.GeometricMean.Valid())
        Append(R.GeometricMean.Note, Options.LastTrials > 0 ? "no usable trial among the last trials"
                                                            : "number of last trials not positive");

    R.ReversalMean.Value = P.ReversalMean;
    Append(R.ReversalMean.Note, UnusableNote);
    // The count applies to each staircase, so 6 reversals over 3 staircases make 18 wanted, and
    // fewer than that gets a note.
    const int Wanted = Options.ReversalCount * R.Staircases;
    if (Options.ReversalCount <= 0)
        Append(R.ReversalMean.Note, "number of reversals not positive");
    else if (P.ReversalsUsed == 0)
        Append(R.ReversalMean.Note, R.ReversalTrials.empty() ? "no reversals" : "no usable reversals");
    else if (P.ReversalsUsed < Wanted)
        Append(R.ReversalMean.Note, "only " + std::to_string(P.ReversalsUsed) +
                                        (P.ReversalsUsed == 1 ? " reversal" : " reversals"));

    TThresholdEstimate& ML = R.MaximumLikelihood;
    ML.Value = P.MaximumLikelihood();
    // A fixed slope is reported as the option's own value instead of being taken from the fit.
    R.Slope = Options.FitSlope ? P.Slope() : P.Fitted ? Options.FixedSlope : NaN;
    Append(ML.Note, UnusableNote);
    if (!Problem.empty())
        Append(ML.Note, "no fit: " + Problem);
    else if (P.FitTrials == 0)
        Append(ML.Note, "no answered trials to fit");
    else if (!Usable(ML.Value)) {
        // Clearing the value makes the later steps treat this like a failed fit, so no slope,
        // point or bootstrap is built on it.
        ML.Value = NaN;
        Append(ML.Note, "no fit: the threshold lies beyond the range of numbers");
    } else {
        if (P.Fit.AtLowerThreshold)
            Append(ML.Note, "below the tested range: the fit stopped at its lower limit, an upper "
                            "bound rather than a measurement");
        if (P.Fit.AtUpperThreshold)
            Append(ML.Note, "above the tested range: the fit stopped at its upper limit, a lower "
                            "bound rather than a measurement");
        if (P.Fit.AtSlopeLimit) Append(ML.Note, "slope at its limit");
    }
    if (!ML.Valid()) {
        R.Slope = NaN;
        Append(R.SlopeEstimate.Note, "no fit");
    } else {
        R.SlopeEstimate.Value = R.Slope;
        if (!Options.FitSlope) Append(R.SlopeEstimate.Note, "fixed, not fitted");
        if (P.Fit.AtSlopeLimit) Append(R.SlopeEstimate.Note, "at its limit");
    }
    if (PointAsked(Options)) {
        if (!PointValid(Options))
            Append(R.AtPoint.Note, "no estimate: the point lies outside the fitted function's range");
        else if (ML.Valid()) {
            // Computed from the logarithms of the fit, not from the reported values; the
            // exponential may still leave the range of a double, hence the test that follows.
            R.AtPoint.Value =
                std::exp(LnPointOf(P.Fit.U, P.Fit.W, Options.PointProbability, Options.LapseRate));
            if (!Usable(R.AtPoint.Value)) {
                R.AtPoint.Value = NaN;
                Append(R.AtPoint.Note, "no estimate: beyond the range of numbers");
            }
        } else
            Append(R.AtPoint.Note, "no fit");
    }
}

// Every answer correct (or every one wrong): the fit sits at a limit and a simulated listener
// there answers the same way every time, so the bootstrap would give an interval of width 0.
// Instead the bound comes straight from the probability of such a run: the largest (smallest)
// threshold at which it still has probability (1 - level)/2; the other side is open (0 or
// infinity).
void OneSidedIntervals(const TPsychometricFitter& Fitter, const TEstimateOptions& Options,
                       TThresholdReport& R) {
    const bool AllCorrect = Fitter.CorrectCount() == Fitter.Trials();
    // The slope is held at its reported value, so only the threshold is varied in the search for
    // the bound.
    const double W = std::log(R.Slope);
    auto Bound = [&](double Level) {
        // Half of the remaining probability is put on the one closed side: level 0.95 gives ln
        // 0.025, about -3.69.
        const double Target = std::log((1.0 - Level) / 2);
        // Far beyond any slope's reach.
        double Lo = Fitter.ULow() + std::log(Options.ThresholdLimitFactor) - 60;
        // 60 in natural logarithms is a factor of about 1e26 in the difference, so the function is
        // practically flat at both ends of the search.
        double Hi = Fitter.UHigh() - std::log(Options.ThresholdLimitFactor) + 60;
        const double AtLo = Fitter.LogLikelihood(Lo, W), AtHi = Fitter.LogLikelihood(Hi, W);
        if (AllCorrect ? AtLo < Target : AtHi < Target) return NaN; // unlikely for any threshold
        // The run stays likely enough even at the far end, so this side is open as well. If
        // guessing alone is right half the time, 5 correct answers still have probability 0.031,
        // above 0.025.
        if (AllCorrect ? AtHi >= Target : AtLo >= Target) return AllCorrect ? INFINITY : 0.0;
        // Bisection on a likelihood that falls with the threshold when all answers are correct and
        // rises when all are wrong. The assignment below keeps the crossing between Lo and Hi in
        // both cases, and 100 halvings exhaust the precision of a double.
        for (int I = 0; I < 100; ++I) {
            const double Mid = 0.5 * (Lo + Hi);
            const bool Above = Fitter.LogLikelihood(Mid, W) >= Target;
            (Above == AllCorrect ? Lo : Hi) = Mid;
        }
        return std::exp(0.5 * (Lo + Hi));
    };
    const double B68 = Bound(Level68), B95 = Bound(Level95);
    const char* What =
        AllCorrect ? "one-sided interval: every answer correct" : "one-sided interval: every answer wrong";
    for (TThresholdEstimate* E : {&R.GeometricMean, &R.ReversalMean, &R.MaximumLikelihood, &R.AtPoint}) {
        if (!E->Valid()) continue;
        // Only NaN differs from itself. A missing bound at one level withholds the interval at
        // both.
        if (B68 != B68 || B95 != B95) {
            Append(E->Note, "no interval: so many answers alike are unlikely at any threshold");
            continue;
        }
        // AtPoint moves with the threshold by a fixed factor at the fitted slope.
        const double Factor = E == &R.AtPoint ? R.AtPoint.Value / R.MaximumLikelihood.Value : 1.0;
        E->Interval68 = AllCorrect ? TInterval{0.0, B68 * Factor} : TInterval{B68 * Factor, INFINITY};
        E->Interval95 = AllCorrect ? TInterval{0.0, B95 * Factor} : TInterval{B95 * Factor, INFINITY};
        Append(E->Note, What);
    }
    if (R.SlopeEstimate.Valid()) Append(R.SlopeEstimate.Note, "no interval: every answer alike");
}

// The answers of a run as a key: two bits per trial, with a leading 1 (at most 31 trials).
std::uint64_t PatternKey(const std::vector<TStaircaseTrial>& Run) {
    // The leading 1 keeps runs of different length apart. 31 trials take 62 bits plus that 1,
    // which fits 64 bits; 32 trials would push it out. Two bits hold values 0 to 3, so an answer
    // kind beyond these would spill into its neighbours.
    std::uint64_t Key = 1;
    for (const TStaircaseTrial& T : Run) Key = (Key << 2) | static_cast<std::uint64_t>(T.Answer);
    return Key;
}

// What the memo keeps of one simulated run. The threshold and slope stay in logarithms and may be
// read only when Fitted is true.
struct TRunValues {
    double GeometricMean, ReversalMean, LnThreshold, LnSlope;
    bool Fitted;
};

// Fitter holds the data's fit on entry; the runs' data replace it.
void BootstrapIntervals(TStaircases Runs, const TPointEstimates& P, TPsychometricFitter& Fitter,
                        const TEstimateOptions& Options, TThresholdReport& R) {
    TThresholdEstimate& ML = R.MaximumLikelihood;
    std::size_t TotalTrials = 0;
    for (const std::span<const TStaircaseTrial> Run : Runs) TotalTrials += Run.size();
    TSimulatedListener Listener;
    Listener.Threshold = ML.Value;
    Listener.Slope = R.Slope;
    Listener.LapseRate = Options.LapseRate;
    // Skips are simulated at the rate seen in the data: 2 skipped of 20 trials give 0.1. The
    // caller has ruled out empty input, so the divisor is not zero.
    Listener.SkipProbability = static_cast<double>(R.Skipped) / static_cast<double>(TotalTrials);
    if (!CheckListener(Listener).empty()) {
        // A threshold beyond what a double holds (d near its limits in the input).
        for (TThresholdEstimate* E : {&R.GeometricMean, &R.ReversalMean, &ML, &R.SlopeEstimate, &R.AtPoint})
            if (E->Valid()) Append(E->Note, "no interval: the fitted listener cannot be simulated");
        return;
    }

    // The generating slope is drawn per run around the fitted one (spread from the curvature) so
    // that the intervals carry the slope's uncertainty, which a 20-trial run leaves large.
    const double Spread = Options.FitSlope ? Fitter.LnSlopeSpread(P.Fit) : 0.0;
    const bool DrawSlope = Options.FitSlope && Options.SlopeUncertainty && Spread > 0;
    const double LnSlope = std::log(R.Slope), LnThreshold = std::log(ML.Value);
    const bool Point = R.AtPoint.Valid();
    // Two streams are derived from one seed, so drawing slopes takes no numbers from the stream
    // that drives the simulated answers.
    TResultsRandom Random(DeriveSeed(Options.Seed, 0));
    TResultsRandom SlopeRandom(DeriveSeed(Options.Seed, 1));
    TBootstrapValues Values[5]; // geometric mean, reversal mean, fit, slope, point
    // Caps only the memory reserved ahead at 65536 entries; with more runs the lists simply grow.
    const std::size_t Reserve = static_cast<std::size_t>(std::min(Options.BootstrapRuns, 1 << 16));
    for (TBootstrapValues& V : Values) V.LnValue.reserve(Reserve), V.LnGenerator.reserve(Reserve);

    // A single staircase's estimates depend only on its answers (start and length are fixed), so
    // runs with the same answers are estimated once.
    const bool Memo = Runs.size() == 1 && TotalTrials <= 31;
    std::unordered_map<std::uint64_t, TRunValues> Seen;
    if (Memo) Seen.reserve(Reserve);
    std::vector<std::vector<TStaircaseTrial>> Simulated(Runs.size());
    std::vector<std::span<const TStaircaseTrial>> Views(Runs.size());
    TScratch Scratch;
    for (int B = 0; B < Options.BootstrapRuns; ++B) {
        double LnGenSlope = LnSlope;
        if (DrawSlope) {
            // Box-Muller turns two uniform draws into one standard normal value; U1 = 0.6065 and
            // U2 = 0 give Z = 1. Taking 1 minus the draw keeps the logarithm finite when the draw
            // is 0.
            const double U1 = 1.0 - SlopeRandom.Uniform(), U2 = SlopeRandom.Uniform();
            const double Z = std::sqrt(-2.0 * std::log(U1)) * std::cos(6.283185307179586 * U2);
            // The spread applies to the logarithm of the slope, and the clamp keeps the simulated
            // listener within the slopes the fit itself may return.
            LnGenSlope =
                std::clamp(LnSlope + Spread * Z, std::log(Options.MinSlope), std::log(Options.MaxSlope));
            Listener.Slope = std::exp(LnGenSlope);
        }
        for (std::size_t I = 0; I < Runs.size(); ++I) {
            // Each simulated run repeats the start and length of its original. Calling front()
            // needs a non-empty run, which EstimatePooled checks beforehand.
            const double Start =
                Usable(Runs[I].front().Difference) ? Runs[I].front().Difference : InitialDifference;
            Simulated[I] = RunStaircase(Listener, static_cast<int>(Runs[I].size()), Random, Start);
            // The view is renewed on each pass, since the assignment above may have replaced the
            // storage the old one pointed to.
            Views[I] = Simulated[I];
        }
        TRunValues V;
        const std::uint64_t Key = Memo ? PatternKey(Simulated[0]) : 0;
        // Without the memo both sides of the next test are end(), so every run is estimated
        // afresh.
        const auto Found = Memo ? Seen.find(Key) : Seen.end();
        if (Found != Seen.end()) {
            V = Found->second;
        } else {
            // This overwrites the fitter's data; from here on it no longer describes the real
            // trials.
            const TPointEstimates E = PointEstimates(Views, Options, &Fitter, Scratch);
            V = {E.GeometricMean, E.ReversalMean, E.Fit.U, E.Fit.W, E.Fitted};
            if (Memo) Seen.emplace(Key, V);
        }
        // Both means are measured against the generating threshold, so in the pivot form their
        // systematic offset from it is taken out of the interval.
        Values[0].Add(V.GeometricMean, LnThreshold);
        Values[1].Add(V.ReversalMean, LnThreshold);
        if (V.Fitted) {
            // Add takes plain values, so a threshold or slope that overflows in exp is dropped as
            // a failed run. The slope's reference is the one drawn for this run, which is why it
            // is never stored in the memo.
            Values[2].Add(std::exp(V.LnThreshold), LnThreshold);
            Values[3].Add(std::exp(V.LnSlope), LnGenSlope);
            if (Point)
                Values[4].Add(
                    std::exp(
                        LnPointOf(V.LnThreshold, V.LnSlope, Options.PointProbability, Options.LapseRate)),
                    LnPointOf(LnThreshold, LnGenSlope, Options.PointProbability, Options.LapseRate));
        }
    }
    SetIntervals(R.GeometricMean, Values[0], Options, Options.BootstrapRuns);
    SetIntervals(R.ReversalMean, Values[1], Options, Options.BootstrapRuns);
    SetIntervals(ML, Values[2], Options, Options.BootstrapRuns);
    if (Options.FitSlope) {
        SetIntervals(R.SlopeEstimate, Values[3], Options, Options.BootstrapRuns);
        // The basic bootstrap may reach past the slopes the fit allows; no slope there is possible.
        bool Limited = false;
        for (TInterval* I : {&R.SlopeEstimate.Interval68, &R.SlopeEstimate.Interval95}) {
            if (I->Low < Options.MinSlope) I->Low = Options.MinSlope, Limited = true;
            if (I->High > Options.MaxSlope) I->High = Options.MaxSlope, Limited = true;
        }
        if (Limited) Append(R.SlopeEstimate.Note, "interval limited to the fit's slope limits");
    }
    if (Point) SetIntervals(R.AtPoint, Values[4], Options, Options.BootstrapRuns);
}

TThresholdReport EstimatePooled(TStaircases Runs, const TEstimateOptions& Options) {
    TThresholdReport R;
    R.Staircases = static_cast<int>(Runs.size());
    R.PointProbability = Options.PointProbability;
    const std::vector<TStaircaseTrial> All = Concatenated(Runs);
    R.ReversalTrials = FindReversals(All);
    CountAnswers(All, R);

    const std::string Problem = OptionsProblem(Options);
    TFitSettings Settings;
    Settings.LapseRate = Options.LapseRate;
    Settings.FitSlope = Options.FitSlope;
    Settings.PriorSlope = Options.FixedSlope;
    Settings.PriorWidth = Options.SlopePriorWidth;
    Settings.MinSlope = Options.MinSlope;
    Settings.MaxSlope = Options.MaxSlope;
    Settings.ThresholdLimitFactor = Options.ThresholdLimitFactor;
    TScratch Scratch;
    std::optional<TPsychometricFitter> Fitter;
    // Invalid options never reach the fitter. The two means do not need it and are still reported,
    // while the fit carries the problem as its note.
    if (Problem.empty()) Fitter.emplace(Settings);
    const TPointEstimates P = PointEstimates(Runs, Options, Fitter ? &*Fitter : nullptr, Scratch);
    DescribePointEstimates(P, Problem, All.empty(), Options, R);
    // A valid fit implies that the fitter exists. The value is read here because the bootstrap
    // later replaces the fitter's data.
    if (R.MaximumLikelihood.Valid()) R.LogLikelihood = Fitter->LogLikelihood(P.Fit.U, P.Fit.W);

    // One empty staircase rules out the bootstrap for the whole pool, as it has no first trial to
    // start a simulation from.
    const bool AnyEmpty = std::any_of(Runs.begin(), Runs.end(), [](auto Run) { return Run.empty(); });
    if (Options.BootstrapRuns <= 0 || !R.MaximumLikelihood.Valid() || All.empty() || AnyEmpty) {
        if (Options.BootstrapRuns > 0) {
            const char* Why = "no interval: no fitted listener to simulate";
            if (R.GeometricMean.Valid()) Append(R.GeometricMean.Note, Why);
            if (R.ReversalMean.Valid()) Append(R.ReversalMean.Note, Why);
        }
        return R;
    }
    // These counts cover the trials that entered the fit, so skipped and unusable ones do not
    // prevent the one-sided case.
    if (Fitter->CorrectCount() == 0 || Fitter->CorrectCount() == Fitter->Trials()) {
        OneSidedIntervals(*Fitter, Options, R);
        return R;
    }
    BootstrapIntervals(Runs, P, *Fitter, Options, R);
    return R;
}

} // namespace

// Reports the index of the trial at which the direction changes: correct, correct, wrong, wrong,
// correct gives 2 and 4. Fewer than two trials give an empty list.
std::vector<int> FindReversals(std::span<const TStaircaseTrial> Trials) {
    std::vector<int> Reversals;
    for (std::size_t I = 1; I < Trials.size(); ++I)
        if (MovesUp(Trials[I].Answer) != MovesUp(Trials[I - 1].Answer))
            Reversals.push_back(static_cast<int>(I));
    return Reversals;
}

TThresholdReport EstimateThreshold(std::span<const TStaircaseTrial> Trials, const TEstimateOptions& Options) {
    // A single run is handled as a pool of one, so both entry points share the same code.
    const std::span<const TStaircaseTrial> One[] = {Trials};
    return EstimatePooled(One, Options);
}

TThresholdReport EstimatePooledThreshold(std::span<const std::vector<TStaircaseTrial>> Staircases,
                                         const TEstimateOptions& Options) {
    // The views only borrow the caller's vectors, which must stay unchanged until the call
    // returns.
    std::vector<std::span<const TStaircaseTrial>> Views(Staircases.begin(), Staircases.end());
    return EstimatePooled(Views, Options);
}
