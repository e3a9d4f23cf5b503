// Threshold estimates for one staircase run of the listening test, each with a 68 % and a 95 %
// interval from a parametric bootstrap.
//
// Estimators (all in dB of d):
// - GeometricMean: the geometric mean of d over the last LastTrials trials (all when fewer),
//   skipped trials included (their d was presented like any other).
// - ReversalMean: the geometric mean of d at the last ReversalCount reversals (a reversal is a
//   trial at which the direction of d changes; a correct answer moves d down, a wrong answer or
//   a skip moves it up). With fewer reversals all of them are used and Note says so.
// - MaximumLikelihood: a logistic psychometric function of ln d with guess rate 0.5 and a small
//   fixed lapse rate (see KEP_ResultsSimulation.h for its form), fitted to every answered trial
//   (skips carry no answer), slope fitted or fixed; the estimate is d at which P(correct) =
//   ConvergenceProbability().
//
// The fit. A 20-trial staircase rarely pins down the slope: its trials cluster near threshold,
// and runs with few wrong answers make the unpenalised likelihood grow without end as the slope
// rises. So a fitted slope is regularised: the log-likelihood is penalised by
// 0.5 * ((ln Slope - ln FixedSlope) / SlopePriorWidth)^2 (a weak log-normal prior around
// FixedSlope) and bounded to [MinSlope, MaxSlope]. The threshold is bounded to the tested range
// widened by a factor ThresholdLimitFactor on both sides (smallest d / 4 ... largest d * 4 by
// default). When every answer was correct (or every one wrong) the likelihood only rises toward
// a bound: the estimate is then that bound, flagged in Note as a limit rather than a
// measurement ("below"/"above the tested range"). The global maximum of the penalised
// likelihood within these bounds is found (KEP_ResultsFit.h), also where it has several peaks.
// SlopeEstimate carries the fitted slope with its intervals; with PointProbability set,
// AtPoint carries d at which the fitted function gives that P(correct).
//
// Bootstrap: the fitted listener (threshold and slope of the fit, the lapse rate, skips at the
// observed skip rate) runs the same staircase (same start, same trial count) BootstrapRuns
// times through RunStaircase; every run is estimated again by all three estimators. A pooled
// estimate (EstimatePooledThreshold) reruns every pooled staircase, each with its own start and
// trial count, in each bootstrap run, and estimates the pooled runs as the data were. Runs that
// give the same answers give the same estimates, which are computed once. With a
// fitted slope and SlopeUncertainty, each run's slope is drawn log-normally around the fitted
// one with the spread the penalised likelihood's curvature gives (at most the prior's width),
// so the intervals carry the slope's uncertainty instead of taking the fitted slope as known.
// Intervals (IntervalMethod):
// - imPivot (default): for each estimator E the spread of ln E* - ln T* over the runs (T* the
//   fitted threshold that generated them) is taken as the spread of ln E - ln T; the interval
//   for the listener's threshold T is [E / exp(q_hi), E / exp(q_lo)] (the "basic" bootstrap in
//   log d, which also takes out the estimator's own bias, e.g. that of a reversal mean, which
//   sits well above the threshold in short runs).
// - imPercentile: the quantiles of E* themselves.
// The slope's interval is formed the same way from ln Slope* - ln (the run's generating slope)
// and kept within [MinSlope, MaxSlope] (Note says when it was limited),
// that of AtPoint from the d of the point in the fit and in the run's generating listener.
// One-sided intervals: when every answer was correct (or every one wrong) the fit sits at its
// limit and simulated runs would all come out alike, so instead every estimate gets the exact
// bound of such a run: [0, U] with U the threshold at which a run this good still has
// probability (1 - level) / 2 at the fitted slope (for all wrong: [L, +infinity]). Where no
// threshold makes the run that likely (twenty wrong answers are below chance for any listener)
// the intervals are NaN and Note says why.
// Coverage of a simulated listener's threshold (tonvik-simulate --bootstrap: threshold 1 dB,
// slope 3, lapse 0.02, 2000 runs of 20 trials, 200 bootstrap runs each): the 68 % / 95 %
// intervals held it in 65 / 91 % of the runs for the geometric mean, 69 / 97 % for the
// reversal mean and 71 / 97 % for the fit; with 40 and 80 trials all three lie within 67-70 /
// 96-98 %. Coverage depends on the listener's true slope, which 20 trials cannot tell: it is
// lower for shallow listeners and higher for steep ones (see the tool with --slope). The prior's
// centre 2 (below the slope of about 3 that an ideal differencing listener with d' in
// proportion to d would have) offsets the steep slopes that staircase data tend to suggest.
// Skips are simulated at a constant rate; a listener who skips mostly near threshold drives d
// up more than that, and the intervals then cover less.
//
// Input: trials with a d that is zero, negative or not finite (idle answers are logged with
// d = 0) are left out of every estimate and Note says how many; nothing else is assumed of the
// values. Thread: any; deterministic for a given Seed. Failure: an estimate that cannot be formed
// (no usable trials, no reversals, no answered trials for the fit) has Value NaN and says why in
// Note; its intervals are then NaN too. Intervals are NaN when BootstrapRuns is 0.
#pragma once

#include "KEP_ResultsStaircase.h"

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

struct TInterval {
    double Low = std::numeric_limits<double>::quiet_NaN();
    double High = std::numeric_limits<double>::quiet_NaN();
};

struct TThresholdEstimate {
    double Value = std::numeric_limits<double>::quiet_NaN();
    TInterval Interval68;
    TInterval Interval95;
    std::string Note; // why Value is NaN, or a caveat
    bool Valid() const { return Value == Value; }
};

enum class TIntervalMethod { imPivot, imPercentile };

struct TEstimateOptions {
    int LastTrials = 10;
    int ReversalCount = 4;
    double LapseRate = 0.02; // 0 <= LapseRate < 1 - ConvergenceProbability()
    bool FitSlope = true;
    double FixedSlope = 2.0;      // per unit of ln d, used when FitSlope is false; centre of the
                                  // slope's prior when it is fitted
    double SlopePriorWidth = 1.0; // standard deviation of ln Slope in the prior
    double MinSlope = 0.5;
    double MaxSlope = 20.0;
    double ThresholdLimitFactor = 4.0; // > 1
    int BootstrapRuns = 1000;
    bool SlopeUncertainty = true; // fitted slope: draw each bootstrap run's slope around it
    TIntervalMethod IntervalMethod = TIntervalMethod::imPivot;
    std::uint64_t Seed = 1;
    // A P(correct) in (0.5 + 0, 1 - LapseRate) at which AtPoint reads the fitted function; NaN:
    // none (the staircase's own point is MaximumLikelihood).
    double PointProbability = std::numeric_limits<double>::quiet_NaN();
};

struct TThresholdReport {
    TThresholdEstimate GeometricMean;
    TThresholdEstimate ReversalMean;
    TThresholdEstimate MaximumLikelihood;
    double Slope = std::numeric_limits<double>::quiet_NaN(); // fitted or fixed slope of the fit
    TThresholdEstimate SlopeEstimate; // Slope with its intervals (none for a fixed slope)
    TThresholdEstimate AtPoint;       // d (dB) at PointProbability; NaN when not asked
    double PointProbability = std::numeric_limits<double>::quiet_NaN(); // as asked in the options
    double LogLikelihood = std::numeric_limits<double>::quiet_NaN();    // of the fit, at its maximum
    int Staircases = 1;                                                 // staircases pooled into the estimate
    std::vector<int> ReversalTrials;                                    // indexes into the trials, from 0
    int Answered = 0;                                                   // trials that were not skipped
    int CorrectCount = 0;
    double PercentCorrect = std::numeric_limits<double>::quiet_NaN(); // of the answered trials
    int Skipped = 0;
    int Unusable = 0; // trials left out for a zero, negative or non-finite d
};

TThresholdReport EstimateThreshold(std::span<const TStaircaseTrial> Trials,
                                   const TEstimateOptions& Options = {});

// One estimate from several staircases of one listener: the geometric mean is taken over the
// last trials of every staircase, the reversal mean over the last reversals of every staircase,
// the fit over all their answered trials; the bootstrap reruns every staircase (see above).
// ReversalTrials index the concatenated trials; counts are over all of them.
TThresholdReport EstimatePooledThreshold(std::span<const std::vector<TStaircaseTrial>> Staircases,
                                         const TEstimateOptions& Options = {});

// Indexes of the reversals of a staircase: trial i (i >= 1) is a reversal when its answer moves
// d in the other direction than the answer of trial i - 1 did. Only the answers count, not the
// d values.
std::vector<int> FindReversals(std::span<const TStaircaseTrial> Trials);
