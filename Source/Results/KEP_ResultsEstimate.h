// Threshold estimates for one staircase run of the listening test, each with a 68 % and a 95 %
// interval from a parametric bootstrap.
//
// Estimators (all in dB of d):
// - GeometricMean: the geometric mean of d over the last LastTrials trials (all when fewer).
// - ReversalMean: the geometric mean of d at the last ReversalCount reversals (a reversal is a
//   trial at which the direction of d changes; a correct answer moves d down, a wrong answer or
//   a skip moves it up).
// - MaximumLikelihood: a logistic psychometric function of ln d with guess rate 0.5 and a small
//   fixed lapse rate, fitted to every answered trial (skips carry no answer), slope fitted or
//   fixed; the estimate is d at which P(correct) = ConvergenceProbability().
// Bootstrap: the fitted listener runs the same staircase (same start, same trial count, skips
// at the observed rate) BootstrapRuns times; each run is estimated again and the intervals are
// taken from the quantiles of those estimates.
//
// Thread: any; deterministic for a given Seed. Failure: an estimate that cannot be formed (no
// trials, no reversals, a fit that does not converge) has Value NaN and says why in Note.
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

struct TEstimateOptions {
    int LastTrials = 10;
    int ReversalCount = 4;
    double LapseRate = 0.02;
    bool FitSlope = true;
    double FixedSlope = 2.0; // per unit of ln d, used when FitSlope is false
    int BootstrapRuns = 1000;
    std::uint64_t Seed = 1;
};

struct TThresholdReport {
    TThresholdEstimate GeometricMean;
    TThresholdEstimate ReversalMean;
    TThresholdEstimate MaximumLikelihood;
    double Slope = std::numeric_limits<double>::quiet_NaN(); // fitted or fixed slope of the fit
    std::vector<int> ReversalTrials;                         // indexes into the trials, from 0
    int Answered = 0;                                        // trials that were not skipped
    int CorrectCount = 0;
    double PercentCorrect = std::numeric_limits<double>::quiet_NaN(); // of the answered trials
};

TThresholdReport EstimateThreshold(std::span<const TStaircaseTrial> Trials,
                                   const TEstimateOptions& Options = {});

// Indexes of the reversals of a staircase.
std::vector<int> FindReversals(std::span<const TStaircaseTrial> Trials);
