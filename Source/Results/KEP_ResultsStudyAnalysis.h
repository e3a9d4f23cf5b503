// Per-condition analysis of studies: the thresholds of every listener in every condition, their
// median over listeners and a bootstrap interval of that median over listeners.
//
// Input is one threshold per completed test run as a condition of a study (the study line's
// study name, listener and condition). A listener who ran a condition more than once (the
// study's repetitions) is represented by the geometric mean of those runs; tests whose
// threshold is not a finite positive number, or whose study line lacks the listener or the
// condition, are left out. The median of an even number of listeners is the geometric mean of
// the two middle ones (thresholds are compared on a log scale). The interval resamples the
// listeners with replacement BootstrapRuns times and takes the percentiles of the resampled
// medians (68 %: 16-84, 95 %: 2.5-97.5); it is NaN for fewer than two listeners or no runs.
//
// Thread: any; deterministic for a given seed.
#pragma once

#include "KEP_ResultsEstimate.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

struct TStudyThreshold {
    std::string Study;
    int Listener = -1;
    int Condition = -1;
    double FrequencyHz = std::numeric_limits<double>::quiet_NaN();
    double Bandwidth = std::numeric_limits<double>::quiet_NaN();
    std::string Signal;
    double Threshold = std::numeric_limits<double>::quiet_NaN(); // dB of d
};

struct TConditionListener {
    int Listener = 0;
    double Threshold = 0; // dB, geometric mean over the listener's runs
    int Runs = 0;
};

struct TConditionSummary {
    int Condition = 0;
    // From the condition's first run (the study file gives each condition one setting).
    double FrequencyHz = std::numeric_limits<double>::quiet_NaN();
    double Bandwidth = std::numeric_limits<double>::quiet_NaN();
    std::string Signal;
    std::vector<TConditionListener> Listeners; // by listener number
    double Median = std::numeric_limits<double>::quiet_NaN();
    TInterval Interval68, Interval95;
};

struct TStudySummary {
    std::string Study;
    std::vector<TConditionSummary> Conditions; // by condition number
    int LeftOut = 0;                           // runs without a usable threshold or study line
};

// One summary per study name, in order of first appearance.
std::vector<TStudySummary> SummariseStudies(const std::vector<TStudyThreshold>& Runs, int BootstrapRuns,
                                            std::uint64_t Seed);

// The median as described above; NaN for no values.
double ThresholdMedian(std::vector<double> Values);
