// The maximum-likelihood fit of the psychometric function of KEP_ResultsSimulation.h to answered
// trials: U = ln Threshold and W = ln Slope maximise the penalised log-likelihood
//
//   Objective(U, W) = sum over trials of ln P(answer | x, U, e^W) - 0.5 ((W - ln PriorSlope) / PriorWidth)^2
//
// (x = ln d; the penalty only when the slope is fitted) over the box U in [ULow, UHigh],
// W in [WLow, WHigh]: ULow/UHigh are the smallest/largest x widened by ln ThresholdLimitFactor,
// W spans [ln MinSlope, ln MaxSlope] (a fixed slope: W = ln PriorSlope). Fit() returns the global
// maximum within the box, also where the objective has several peaks or a ridge, and also on the
// box's edges (every answer right drives U to ULow).
//
// How: the objective is read from a table of the two per-trial terms (as functions of the
// logistic argument, linear between points 1/16 apart) on a coarse grid: nine slope rows, and
// per row the thresholds half-way between neighbouring distinct x values (where the peaks of a
// steep function lie) plus both box edges. Every grid point that is no lower than its neighbours
// and within a margin of the best one starts a bounded Newton ascent on the exact objective
// (analytic gradient and Hessian, backtracking, the active bound held); the highest end point
// wins. A test compares Fit() with a dense two-dimensional evaluation of Objective().
//
// Thread: a fitter is read-only after SetData; Fit() may run on several threads at once.
// Settings are checked by the caller (TEstimateOptions' checks); data must have finite x.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

struct TFitSettings {
    double LapseRate = 0.02;
    bool FitSlope = true;
    double PriorSlope = 2.0; // the fixed slope, or the centre of the fitted slope's prior
    double PriorWidth = 1.0; // standard deviation of ln Slope in the prior
    double MinSlope = 0.5;
    double MaxSlope = 20.0;
    double ThresholdLimitFactor = 4.0;
};

struct TFitPoint {
    double U = 0; // ln Threshold
    double W = 0; // ln Slope
    double Objective = 0;
    bool AtLowerThreshold = false;
    bool AtUpperThreshold = false;
    bool AtSlopeLimit = false;
};

class TPsychometricFitter {
public:
    explicit TPsychometricFitter(const TFitSettings& Settings);

    // The trials to fit: ln d and whether the answer was correct, any order. Equal x values are
    // grouped (repeats cost nothing). Replaces earlier data; Empty() when there is none.
    void SetData(std::span<const double> X, std::span<const std::uint8_t> Correct);
    bool Empty() const { return FX.empty(); }
    double Trials() const { return FTotal; }
    double CorrectCount() const { return FCorrectTotal; }

    double ULow() const { return FULow; }
    double UHigh() const { return FUHigh; }
    double WLow() const { return FWLow; }
    double WHigh() const { return FWHigh; }

    double LogLikelihood(double U, double W) const;
    double Objective(double U, double W) const;

    // The global maximum in the box (see above). Data must not be empty.
    TFitPoint Fit() const;

    // Standard deviation of ln Slope from the objective's curvature at Point with the threshold
    // profiled out, by central differences; never more than the prior's width.
    double LnSlopeSpread(const TFitPoint& Point) const;

private:
    struct TDerivatives {
        double Value, GU, GW, HUU, HUW, HWW;
    };
    TDerivatives Evaluate(double U, double W) const;
    double Prior(double W) const;
    double ApproximateObjective(double U, double W) const;
    TFitPoint Ascend(double U, double W, const std::vector<TFitPoint>& Known, bool& Rejoined) const;
    TFitPoint Finish(double U, double W, double Value) const;

    TFitSettings FSettings;
    double FOffset, FScale, FLnPrior;
    // Grouped data: x, and the numbers of correct and wrong answers there.
    std::vector<double> FX, FC, FWr;
    std::vector<std::pair<double, double>> FCorrectTerms, FWrongTerms; // x and count, count > 0
    double FTotal = 0, FCorrectTotal = 0;
    double FULow = 0, FUHigh = 0, FWLow = 0, FWHigh = 0;
    // Per-trial terms ln P(correct) and ln P(wrong) at logistic arguments -40 + i / 16.
    struct TTables {
        double LapseRate = 0;
        std::vector<double> Correct, Wrong;
        double WrongTailSlope = 0; // of ln P(wrong) beyond the table's upper end (0 with lapses)
    };
    static std::shared_ptr<const TTables> TablesFor(double LapseRate);
    std::shared_ptr<const TTables> FTables;
    // Working space of SetData and Fit, kept between calls so that a bootstrap's thousands of
    // fits allocate nothing. Each fitter has its own: fitters on different threads share none.
    struct TStart {
        double Value;
        int Row;
        std::size_t Column;
    };
    struct TScratch {
        std::vector<std::pair<double, bool>> Sorted;
        std::vector<double> Columns, Grid, Profile;
        std::vector<TStart> Starts;
        std::vector<TFitPoint> Ends;
    };
    mutable TScratch FScratch;
};
