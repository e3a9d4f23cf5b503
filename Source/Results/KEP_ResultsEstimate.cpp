#include "KEP_ResultsEstimate.h"

#include "KEP_ResultsSimulation.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

bool Usable(double D) { return D > 0 && std::isfinite(D); }

bool MovesUp(TTrialAnswer A) { return A != TTrialAnswer::taCorrect; }

// The three point estimates of one run, with the fit's details.
struct TPointEstimates {
    double GeometricMean = NaN;
    double ReversalMean = NaN;
    double MaximumLikelihood = NaN;
    double Slope = NaN;
    int ReversalsUsed = 0;
    int FitTrials = 0;
    bool ThresholdAtLowerLimit = false;
    bool ThresholdAtUpperLimit = false;
    bool SlopeAtLimit = false;
    double LnSlopeSpread = 0; // standard deviation of ln Slope from the objective's curvature
};

// Answered trials of a run grouped by d (a staircase presents the same d again and again, so
// the likelihood is summed over far fewer terms): x = ln d and the answers given there.
struct TFitData {
    std::vector<std::pair<double, bool>> Trials; // x and correct, before grouping
    std::vector<double> X;
    std::vector<double> Correct, Wrong;
    double XMin = 0, XMax = 0;
};

struct TFitter {
    const TEstimateOptions& Options;
    double Offset;

    double Objective(const TFitData& Data, double U, double W) const {
        double Sum = LogLikelihood(Data, U, W);
        if (Options.FitSlope) {
            const double P = (W - std::log(Options.FixedSlope)) / Options.SlopePriorWidth;
            Sum -= 0.5 * P * P;
        }
        return Sum;
    }

    double LogLikelihood(const TFitData& Data, double U, double W) const {
        const double S = std::exp(W);
        const double Scale = 1.0 - TwoChoiceGuessRate - Options.LapseRate;
        double Sum = 0;
        for (std::size_t I = 0; I < Data.X.size(); ++I) {
            const double Z = S * (Data.X[I] - U) + Offset;
            // F and 1 - F each from the side that keeps them accurate.
            const double E = std::exp(-std::fabs(Z));
            const double Big = 1.0 / (1.0 + E), Small = E / (1.0 + E);
            const double F = Z >= 0 ? Big : Small, G = Z >= 0 ? Small : Big;
            if (Data.Correct[I] > 0) Sum += Data.Correct[I] * std::log(TwoChoiceGuessRate + Scale * F);
            if (Data.Wrong[I] > 0)
                Sum += Data.Wrong[I] * std::log(std::max(Scale * G + Options.LapseRate, 1e-300));
        }
        return Sum;
    }

    // Maximises Objective over U in [UMin, UMax] and, with a fitted slope, W = ln Slope in
    // [ln MinSlope, ln MaxSlope].
    void Fit(const TFitData& Data, TPointEstimates& Out) const {
        const double UMin = Data.XMin - std::log(Options.ThresholdLimitFactor);
        const double UMax = Data.XMax + std::log(Options.ThresholdLimitFactor);
        const double WMin = Options.FitSlope ? std::log(Options.MinSlope) : std::log(Options.FixedSlope);
        const double WMax = Options.FitSlope ? std::log(Options.MaxSlope) : WMin;
        const int USteps = std::clamp(static_cast<int>(std::ceil((UMax - UMin) / 0.25)), 2, 400);
        const int WSteps = Options.FitSlope ? 8 : 0;
        double BestU = UMin, BestW = WMin, Best = -std::numeric_limits<double>::infinity();
        for (int J = 0; J <= WSteps; ++J) {
            const double W = WSteps ? WMin + (WMax - WMin) * J / WSteps : WMin;
            for (int I = 0; I <= USteps; ++I) {
                const double U = UMin + (UMax - UMin) * I / USteps;
                const double V = Objective(Data, U, W);
                if (V > Best) Best = V, BestU = U, BestW = W;
            }
        }
        // Compass search from the best grid point, steps halved when no move improves.
        double StepU = 0.125, StepW = Options.FitSlope ? 0.15 : 0.0;
        for (int Iteration = 0; Iteration < 400 && (StepU > 1e-7 || StepW > 1e-7); ++Iteration) {
            bool Moved = false;
            const double Candidates[4][2] = {{StepU, 0}, {-StepU, 0}, {0, StepW}, {0, -StepW}};
            for (const auto& C : Candidates) {
                if (C[0] == 0 && C[1] == 0) continue;
                const double U = std::clamp(BestU + C[0], UMin, UMax);
                const double W = std::clamp(BestW + C[1], WMin, WMax);
                const double V = Objective(Data, U, W);
                if (V > Best) {
                    Best = V, BestU = U, BestW = W;
                    Moved = true;
                }
            }
            if (!Moved) StepU *= 0.5, StepW *= 0.5;
        }
        Out.MaximumLikelihood = std::exp(BestU);
        Out.Slope = Options.FitSlope ? std::exp(BestW) : Options.FixedSlope;
        const double Near = 1e-4;
        Out.ThresholdAtLowerLimit = BestU - UMin < Near;
        Out.ThresholdAtUpperLimit = UMax - BestU < Near;
        Out.SlopeAtLimit = Options.FitSlope && (BestW - WMin < Near || WMax - BestW < Near);
        if (Options.FitSlope) {
            // Curvature of the objective in ln Slope with the threshold profiled out, by central
            // differences; where it is flat or not a maximum the prior's width stands.
            const double H = 0.02;
            const double F0 = Best;
            const double Fuu =
                (Objective(Data, BestU + H, BestW) - 2 * F0 + Objective(Data, BestU - H, BestW)) / (H * H);
            const double Fww =
                (Objective(Data, BestU, BestW + H) - 2 * F0 + Objective(Data, BestU, BestW - H)) / (H * H);
            const double Fuw =
                (Objective(Data, BestU + H, BestW + H) - Objective(Data, BestU + H, BestW - H) -
                 Objective(Data, BestU - H, BestW + H) + Objective(Data, BestU - H, BestW - H)) /
                (4 * H * H);
            double Curvature = Fuu < 0 ? -(Fww - Fuw * Fuw / Fuu) : 0.0;
            const double PriorCurvature = 1.0 / (Options.SlopePriorWidth * Options.SlopePriorWidth);
            if (!(Curvature > PriorCurvature)) Curvature = PriorCurvature;
            Out.LnSlopeSpread = 1.0 / std::sqrt(Curvature);
        }
    }
};

double GeometricMeanOf(const std::vector<double>& Values) {
    if (Values.empty()) return NaN;
    double Sum = 0;
    for (double V : Values) Sum += std::log(V);
    return std::exp(Sum / static_cast<double>(Values.size()));
}

// Estimates of one run. Reused buffers keep the bootstrap loop free of most allocations.
TPointEstimates PointEstimates(std::span<const TStaircaseTrial> Trials, const TEstimateOptions& Options,
                               const TFitter* Fitter, TFitData& Data, std::vector<double>& Work) {
    TPointEstimates Out;
    const int N = static_cast<int>(Trials.size());

    Work.clear();
    for (int I = std::max(0, N - Options.LastTrials); I < N && Options.LastTrials > 0; ++I)
        if (Usable(Trials[static_cast<std::size_t>(I)].Difference))
            Work.push_back(Trials[static_cast<std::size_t>(I)].Difference);
    Out.GeometricMean = GeometricMeanOf(Work);

    Work.clear();
    if (Options.ReversalCount > 0) {
        const std::vector<int> Reversals = FindReversals(Trials);
        for (auto It = Reversals.rbegin();
             It != Reversals.rend() && static_cast<int>(Work.size()) < Options.ReversalCount; ++It)
            if (Usable(Trials[static_cast<std::size_t>(*It)].Difference))
                Work.push_back(Trials[static_cast<std::size_t>(*It)].Difference);
    }
    Out.ReversalsUsed = static_cast<int>(Work.size());
    Out.ReversalMean = GeometricMeanOf(Work);

    Data.Trials.clear();
    for (const TStaircaseTrial& T : Trials)
        if (T.Answer != TTrialAnswer::taSkipped && Usable(T.Difference))
            Data.Trials.emplace_back(std::log(T.Difference), T.Answer == TTrialAnswer::taCorrect);
    std::sort(Data.Trials.begin(), Data.Trials.end());
    Data.X.clear();
    Data.Correct.clear();
    Data.Wrong.clear();
    for (const auto& [X, Correct] : Data.Trials) {
        if (Data.X.empty() || Data.X.back() != X) {
            Data.X.push_back(X);
            Data.Correct.push_back(0);
            Data.Wrong.push_back(0);
        }
        (Correct ? Data.Correct : Data.Wrong).back() += 1;
    }
    Out.FitTrials = static_cast<int>(Data.Trials.size());
    if (!Data.X.empty()) Data.XMin = Data.X.front(), Data.XMax = Data.X.back();
    if (Fitter && !Data.X.empty()) Fitter->Fit(Data, Out);
    return Out;
}

// Quantile of sorted values, linear between order statistics.
double Quantile(const std::vector<double>& Sorted, double P) {
    if (Sorted.empty()) return NaN;
    const double H = P * static_cast<double>(Sorted.size() - 1);
    const std::size_t Lo = static_cast<std::size_t>(std::floor(H));
    const std::size_t Hi = std::min(Lo + 1, Sorted.size() - 1);
    return Sorted[Lo] + (H - static_cast<double>(Lo)) * (Sorted[Hi] - Sorted[Lo]);
}

void Append(std::string& Note, const std::string& Text) {
    if (Text.empty()) return;
    if (!Note.empty()) Note += "; ";
    Note += Text;
}

std::string OptionsProblem(const TEstimateOptions& O) {
    if (!(O.LapseRate >= 0 && O.LapseRate < 1.0 - ConvergenceProbability())) return "lapse rate out of range";
    if (!(O.FixedSlope > 0) || !std::isfinite(O.FixedSlope)) return "slope setting not positive";
    if (O.FitSlope && !(O.MinSlope > 0 && O.MinSlope <= O.FixedSlope && O.FixedSlope <= O.MaxSlope &&
                        std::isfinite(O.MaxSlope) && O.SlopePriorWidth > 0))
        return "slope limits or prior width invalid";
    if (!(O.ThresholdLimitFactor > 1) || !std::isfinite(O.ThresholdLimitFactor))
        return "threshold limit factor not above 1";
    return {};
}

// Interval of an estimate from its bootstrap values.
void SetIntervals(TThresholdEstimate& E, std::vector<double>& Values, double Generator,
                  const TEstimateOptions& Options, int Runs) {
    if (!E.Valid()) return;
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
    const double LnGenerator = std::log(Generator), LnValue = std::log(E.Value);
    for (double& V : Values) V = Pivot ? std::log(V) - LnGenerator : std::log(V);
    std::sort(Values.begin(), Values.end());
    auto Make = [&](double Level) {
        const double QLo = Quantile(Values, 0.5 - Level / 2), QHi = Quantile(Values, 0.5 + Level / 2);
        if (Pivot) return TInterval{std::exp(LnValue - QHi), std::exp(LnValue - QLo)};
        return TInterval{std::exp(QLo), std::exp(QHi)};
    };
    const TInterval I68 = Make(0.6827), I95 = Make(0.95);
    for (const double End : {I68.Low, I68.High, I95.Low, I95.High})
        if (!Usable(End)) {
            Append(E.Note, "no interval: its ends lie beyond the range of numbers");
            return;
        }
    E.Interval68 = I68;
    E.Interval95 = I95;
}

} // namespace

std::vector<int> FindReversals(std::span<const TStaircaseTrial> Trials) {
    std::vector<int> Reversals;
    for (std::size_t I = 1; I < Trials.size(); ++I)
        if (MovesUp(Trials[I].Answer) != MovesUp(Trials[I - 1].Answer))
            Reversals.push_back(static_cast<int>(I));
    return Reversals;
}

TThresholdReport EstimateThreshold(std::span<const TStaircaseTrial> Trials, const TEstimateOptions& Options) {
    TThresholdReport R;
    R.ReversalTrials = FindReversals(Trials);
    for (const TStaircaseTrial& T : Trials) {
        if (!Usable(T.Difference)) ++R.Unusable;
        if (T.Answer == TTrialAnswer::taSkipped) {
            ++R.Skipped;
            continue;
        }
        ++R.Answered;
        if (T.Answer == TTrialAnswer::taCorrect) ++R.CorrectCount;
    }
    if (R.Answered > 0) R.PercentCorrect = 100.0 * R.CorrectCount / R.Answered;

    const std::string Problem = OptionsProblem(Options);
    const TFitter Fitter{Options, ThresholdOffset(Options.LapseRate)};
    TFitData Data;
    std::vector<double> Work;
    const TPointEstimates P =
        PointEstimates(Trials, Options, Problem.empty() ? &Fitter : nullptr, Data, Work);

    const std::string UnusableNote = R.Unusable ? std::to_string(R.Unusable) +
                                                      (R.Unusable == 1 ? " trial" : " trials") +
                                                      " left out: difference zero, negative or not finite"
                                                : std::string();

    R.GeometricMean.Value = P.GeometricMean;
    Append(R.GeometricMean.Note, UnusableNote);
    if (Trials.empty())
        Append(R.GeometricMean.Note, "no trials");
    else if (!R.GeometricMean.Valid())
        Append(R.GeometricMean.Note, Options.LastTrials > 0 ? "no usable trial among the last trials"
                                                            : "number of last trials not positive");

    R.ReversalMean.Value = P.ReversalMean;
    Append(R.ReversalMean.Note, UnusableNote);
    if (Options.ReversalCount <= 0)
        Append(R.ReversalMean.Note, "number of reversals not positive");
    else if (P.ReversalsUsed == 0)
        Append(R.ReversalMean.Note, R.ReversalTrials.empty() ? "no reversals" : "no usable reversals");
    else if (P.ReversalsUsed < Options.ReversalCount)
        Append(R.ReversalMean.Note, "only " + std::to_string(P.ReversalsUsed) +
                                        (P.ReversalsUsed == 1 ? " reversal" : " reversals"));

    TThresholdEstimate& ML = R.MaximumLikelihood;
    ML.Value = P.MaximumLikelihood;
    R.Slope = P.Slope;
    Append(ML.Note, UnusableNote);
    if (!Problem.empty())
        Append(ML.Note, "no fit: " + Problem);
    else if (P.FitTrials == 0)
        Append(ML.Note, "no answered trials to fit");
    else if (!Usable(ML.Value)) {
        ML.Value = NaN;
        Append(ML.Note, "no fit: the threshold lies beyond the range of numbers");
    } else {
        if (P.ThresholdAtLowerLimit)
            Append(ML.Note, "below the tested range: the fit stopped at its lower limit, an upper "
                            "bound rather than a measurement");
        if (P.ThresholdAtUpperLimit)
            Append(ML.Note, "above the tested range: the fit stopped at its upper limit, a lower "
                            "bound rather than a measurement");
        if (P.SlopeAtLimit) Append(ML.Note, "slope at its limit");
    }

    if (Options.BootstrapRuns <= 0 || !ML.Valid() || Trials.empty()) {
        if (Options.BootstrapRuns > 0) {
            const char* Why = "no interval: no fitted listener to simulate";
            if (R.GeometricMean.Valid()) Append(R.GeometricMean.Note, Why);
            if (R.ReversalMean.Valid()) Append(R.ReversalMean.Note, Why);
        }
        return R;
    }

    double FitCorrect = 0, FitWrong = 0; // of the trials the fit used
    for (std::size_t I = 0; I < Data.X.size(); ++I) FitCorrect += Data.Correct[I], FitWrong += Data.Wrong[I];
    if (FitCorrect == 0 || FitWrong == 0) {
        // Every answer correct (or every one wrong): the fit sits at a limit and a simulated
        // listener there answers the same way every time, so the bootstrap would give an
        // interval of width 0. Instead the bound comes straight from the probability of such a
        // run: the largest (smallest) threshold at which it still has probability (1 - level)/2;
        // the other side is open (0 or infinity).
        const bool AllCorrect = FitWrong == 0;
        const double W = std::log(R.Slope);
        auto Bound = [&](double Level) {
            const double Target = std::log((1.0 - Level) / 2);
            double Lo = Data.XMin - 60, Hi = Data.XMax + 60; // far beyond any slope's reach
            const double AtLo = Fitter.LogLikelihood(Data, Lo, W), AtHi = Fitter.LogLikelihood(Data, Hi, W);
            if (AllCorrect ? AtLo < Target : AtHi < Target) return NaN; // unlikely for any threshold
            if (AllCorrect ? AtHi >= Target : AtLo >= Target) return AllCorrect ? INFINITY : 0.0;
            for (int I = 0; I < 100; ++I) {
                const double Mid = 0.5 * (Lo + Hi);
                const bool Above = Fitter.LogLikelihood(Data, Mid, W) >= Target;
                (Above == AllCorrect ? Lo : Hi) = Mid;
            }
            return std::exp(0.5 * (Lo + Hi));
        };
        const double B68 = Bound(0.6827), B95 = Bound(0.95);
        const char* What = AllCorrect ? "one-sided interval: every answer correct"
                                      : "one-sided interval: every answer wrong";
        for (TThresholdEstimate* E : {&R.GeometricMean, &R.ReversalMean, &ML}) {
            if (!E->Valid()) continue;
            if (B68 != B68 || B95 != B95) {
                Append(E->Note, "no interval: so many answers alike are unlikely at any threshold");
                continue;
            }
            E->Interval68 = AllCorrect ? TInterval{0.0, B68} : TInterval{B68, INFINITY};
            E->Interval95 = AllCorrect ? TInterval{0.0, B95} : TInterval{B95, INFINITY};
            Append(E->Note, What);
        }
        return R;
    }

    TSimulatedListener Listener;
    Listener.Threshold = ML.Value;
    Listener.Slope = R.Slope;
    Listener.LapseRate = Options.LapseRate;
    Listener.SkipProbability = static_cast<double>(R.Skipped) / static_cast<double>(Trials.size());
    const double Start = Usable(Trials.front().Difference) ? Trials.front().Difference : InitialDifference;
    const int N = static_cast<int>(Trials.size());
    if (!CheckListener(Listener).empty()) {
        // A threshold beyond what a double holds (d near its limits in the input).
        for (TThresholdEstimate* E : {&R.GeometricMean, &R.ReversalMean, &ML})
            if (E->Valid()) Append(E->Note, "no interval: the fitted listener cannot be simulated");
        return R;
    }

    // The generating slope is drawn per run around the fitted one (spread from the curvature) so
    // that the intervals carry the slope's uncertainty, which a 20-trial run leaves large.
    const bool DrawSlope = Options.FitSlope && Options.SlopeUncertainty && P.LnSlopeSpread > 0;
    const double LnSlope = std::log(R.Slope);
    TResultsRandom Random(DeriveSeed(Options.Seed, 0));
    TResultsRandom SlopeRandom(DeriveSeed(Options.Seed, 1));
    std::vector<double> Values[3]; // geometric mean, reversal mean, fit
    for (std::vector<double>& V : Values)
        V.reserve(static_cast<std::size_t>(std::min(Options.BootstrapRuns, 1 << 16)));
    for (int B = 0; B < Options.BootstrapRuns; ++B) {
        if (DrawSlope) {
            const double U1 = 1.0 - SlopeRandom.Uniform(), U2 = SlopeRandom.Uniform();
            const double Z = std::sqrt(-2.0 * std::log(U1)) * std::cos(6.283185307179586 * U2);
            Listener.Slope = std::exp(std::clamp(LnSlope + P.LnSlopeSpread * Z, std::log(Options.MinSlope),
                                                 std::log(Options.MaxSlope)));
        }
        const std::vector<TStaircaseTrial> Run = RunStaircase(Listener, N, Random, Start);
        const TPointEstimates E = PointEstimates(Run, Options, &Fitter, Data, Work);
        if (Usable(E.GeometricMean)) Values[0].push_back(E.GeometricMean);
        if (Usable(E.ReversalMean)) Values[1].push_back(E.ReversalMean);
        if (Usable(E.MaximumLikelihood)) Values[2].push_back(E.MaximumLikelihood);
    }
    SetIntervals(R.GeometricMean, Values[0], ML.Value, Options, Options.BootstrapRuns);
    SetIntervals(R.ReversalMean, Values[1], ML.Value, Options, Options.BootstrapRuns);
    SetIntervals(ML, Values[2], ML.Value, Options, Options.BootstrapRuns);
    return R;
}
