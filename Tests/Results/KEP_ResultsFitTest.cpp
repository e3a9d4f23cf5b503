/*
 * Compares the maximum found by TPsychometricFitter with one found by brute force. Answer strings
 * become ln differences with right or wrong flags, the fitter works on them, and DenseMaximum
 * searches the same objective inside the same box, so both results can be compared directly. The
 * parameterized test repeats this over fixed, simulated and random patterns for several settings,
 * and a last test pins one pattern with two peaks to known numbers.
 */
#include "KEP_ResultsFit.h"
#include "KEP_ResultsSimulation.h"
#include "KEP_ResultsStaircase.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// X holds ln differences and runs parallel to Correct, one entry per answered trial; Pattern keeps
// the letters for failure messages and may be longer, since it includes skips.
struct TData {
    std::vector<double> X;
    std::vector<std::uint8_t> Correct;
    std::string Pattern;
};

// Answers as letters (c right, w wrong, s skipped) from 10 dB with the program's steps.
TData FromPattern(const std::string& Answers) {
    TData D;
    D.Pattern = Answers;
    double Difference = InitialDifference;
    for (char Letter : Answers) {
        const TTrialAnswer A = Letter == 'c'   ? TTrialAnswer::taCorrect
                               : Letter == 'w' ? TTrialAnswer::taWrong
                                               : TTrialAnswer::taSkipped;
        // A skip adds no data point but still moves the difference below, so it shifts the X of
        // every later answer.
        if (A != TTrialAnswer::taSkipped) {
            D.X.push_back(std::log(Difference));
            D.Correct.push_back(A == TTrialAnswer::taCorrect);
        }
        Difference = NextDifference(Difference, A);
    }
    return D;
}

// Keeps only the letters of the simulated run and lets FromPattern recompute the differences, so a
// pattern printed by a failing case is enough to rebuild its data.
TData Simulated(const TSimulatedListener& L, TResultsRandom& Random) {
    std::string Answers;
    for (const TStaircaseTrial& T : RunStaircase(L, FullTestTrials, Random))
        Answers += T.Answer == TTrialAnswer::taCorrect ? 'c' : T.Answer == TTrialAnswer::taWrong ? 'w' : 's';
    return FromPattern(Answers);
}

// The reference maximum: the objective on a dense grid over the whole box, the best grid cells
// that no neighbour beats each polished by a compass search of their own.
struct TReference {
    double U, W, Objective;
};

TReference DenseMaximum(const TPsychometricFitter& F, bool FitSlope) {
    // 241 by 121 points cover the box including its edges; with a fixed slope the grid shrinks to
    // a single row at WLow, which also avoids dividing by NW - 1 = 0.
    const int NU = 241, NW = FitSlope ? 121 : 1;
    auto UAt = [&](int I) { return F.ULow() + (F.UHigh() - F.ULow()) * I / (NU - 1); };
    auto WAt = [&](int J) { return NW > 1 ? F.WLow() + (F.WHigh() - F.WLow()) * J / (NW - 1) : F.WLow(); };
    std::vector<double> Grid(static_cast<std::size_t>(NU * NW));
    for (int J = 0; J < NW; ++J)
        for (int I = 0; I < NU; ++I) Grid[static_cast<std::size_t>(J * NU + I)] = F.Objective(UAt(I), WAt(J));
    std::vector<std::pair<double, int>> Peaks;
    for (int J = 0; J < NW; ++J)
        for (int I = 0; I < NU; ++I) {
            const double V = Grid[static_cast<std::size_t>(J * NU + I)];
            bool Peak = true;
            for (int DJ = -1; DJ <= 1; ++DJ)
                for (int DI = -1; DI <= 1; ++DI) {
                    const int A = I + DI, B = J + DJ;
                    // Neighbours outside the grid are ignored, so a maximum on the edge of the box
                    // counts as a peak. Only a strictly higher neighbour disqualifies a cell, so
                    // the cells of a flat top all stay in.
                    if (A >= 0 && A < NU && B >= 0 && B < NW &&
                        Grid[static_cast<std::size_t>(B * NU + A)] > V)
                        Peak = false;
                }
            if (Peak) Peaks.emplace_back(V, J * NU + I);
        }
    // Reverse iterators sort the highest value first, so the limit of eight below drops the lowest
    // peaks.
    std::sort(Peaks.rbegin(), Peaks.rend());
    TReference Best{0, 0, -INFINITY};
    for (std::size_t P = 0; P < std::min<std::size_t>(Peaks.size(), 8); ++P) {
        // The flat index is taken apart again: cell 500 is column 500 % 241 = 18 in row 500 / 241
        // = 2.
        double U = UAt(Peaks[P].second % NU), W = WAt(Peaks[P].second / NU), V = Peaks[P].first;
        double Step = 0.05;
        // The step is halved only when none of the eight directions improves the value, so from
        // 0.05 it takes 26 halvings to get below 1e-9. A move takes effect at once, and the
        // remaining directions of that pass start from the new point.
        while (Step > 1e-9) {
            bool Moved = false;
            for (const auto& [DU, DW] :
                 {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}}) {
                if (!FitSlope && DW != 0) continue;
                // Clamping keeps the search inside the limits the fit has to respect, so the
                // reference can't win with a point outside them.
                const double CU = std::clamp(U + DU * Step, F.ULow(), F.UHigh());
                const double CW = std::clamp(W + DW * Step, F.WLow(), F.WHigh());
                const double CV = F.Objective(CU, CW);
                if (CV > V) U = CU, W = CW, V = CV, Moved = true;
            }
            if (!Moved) Step *= 0.5;
        }
        if (V > Best.Objective) Best = {U, W, V};
    }
    return Best;
}

struct TFitCase {
    const char* Name;
    TFitSettings Settings;
};

class PsychometricFit : public testing::TestWithParam<TFitCase> {};

// The fit reaches the highest value a dense evaluation of the objective finds, on the answer
// patterns that once stopped it on a lower peak and on many simulated and random ones.
TEST_P(PsychometricFit, FindsTheGlobalMaximumOfADenseEvaluation) {
    const TFitSettings& Settings = GetParam().Settings;
    std::vector<TData> Cases = {FromPattern("cwcccccccccccwcccwcc"), FromPattern("cccwcccccccccccwcccc"),
                                FromPattern("wscccccccccccssccccs"), FromPattern("cccccccccccccccccccc"),
                                FromPattern("wwwwwwwwwwwwwwwwwwww"), FromPattern("cwcwcwcwcwcwcwcwcwcw")};
    TResultsRandom Random(2024);
    for (const double Slope : {1.0, 3.0, 8.0, 20.0})
        for (const double Threshold : {0.3, 1.0, 3.0})
            for (int I = 0; I < 12; ++I)
                Cases.push_back(Simulated({Threshold, Slope, Settings.LapseRate, 0.05, 0.1}, Random));
    // Together with the 6 fixed patterns and 4 * 3 * 12 = 144 simulated runs, these make 270 cases
    // per setting; the constant seed makes them repeatable.
    for (int I = 0; I < 120; ++I) { // answers at random, right with a random probability
        const double PCorrect = Random.Uniform();
        std::string Answers;
        for (int T = 0; T < FullTestTrials; ++T) {
            const double U = Random.Uniform();
            Answers += U < 0.05 ? 's' : Random.Uniform() < PCorrect ? 'c' : 'w';
        }
        Cases.push_back(FromPattern(Answers));
    }
    // Objective values agree to this (the ascent ends on steps below 1e-10 in ln units).
    constexpr double ObjectiveTolerance = 1e-9;
    TPsychometricFitter Fitter(Settings);
    for (const TData& D : Cases) {
        SCOPED_TRACE(D.Pattern);
        Fitter.SetData(D.X, D.Correct);
        // A pattern of skips alone leaves no points to fit.
        if (Fitter.Empty()) continue;
        const TFitPoint Fit = Fitter.Fit();
        const TReference Ref = DenseMaximum(Fitter, Settings.FitSlope);
        // The bound is one-sided: the fit may beat the reference, whose own search is also
        // numerical, but may not fall short of it.
        EXPECT_GE(Fit.Objective, Ref.Objective - ObjectiveTolerance)
            << "fit at U " << Fit.U << " W " << Fit.W << ", dense maximum at U " << Ref.U << " W " << Ref.W;
        EXPECT_DOUBLE_EQ(Fit.Objective, Fitter.Objective(Fit.U, Fit.W));
        EXPECT_GE(Fit.U, Fitter.ULow());
        EXPECT_LE(Fit.U, Fitter.UHigh());
        EXPECT_GE(Fit.W, Fitter.WLow());
        EXPECT_LE(Fit.W, Fitter.WHigh());
    }
}

TFitSettings With(double Lapse, bool FitSlope, double PriorSlope, double PriorWidth) {
    TFitSettings S;
    S.LapseRate = Lapse;
    S.FitSlope = FitSlope;
    S.PriorSlope = PriorSlope;
    S.PriorWidth = PriorWidth;
    return S;
}

// The last argument names each instance after its case, so the names must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Settings, PsychometricFit,
                         testing::Values(TFitCase{"Default", TFitSettings{}},
                                         TFitCase{"NoLapses", With(0.0, true, 2.0, 1.0)},
                                         TFitCase{"WidePrior", With(0.05, true, 3.0, 3.0)},
                                         TFitCase{"FixedSlope", With(0.02, false, 3.0, 1.0)},
                                         TFitCase{"FixedSteepSlope", With(0.0, false, 15.0, 1.0)}),
                         [](const testing::TestParamInfo<TFitCase>& Info) { return Info.param.Name; });

// The pattern of a known double peak: the fit lands on the higher one, at 1.562 dB and slope
// 4.768, not on the lower one at 1.894 dB and slope 1.973.
TEST(PsychometricFitPeaks, TheHigherOfTwoPeaksWins) {
    const TData D = FromPattern("cwcccccccccccwcccwcc");
    TPsychometricFitter Fitter{TFitSettings{}};
    Fitter.SetData(D.X, D.Correct);
    const TFitPoint Fit = Fitter.Fit();
    EXPECT_NEAR(std::exp(Fit.U), 1.562, 0.001);
    EXPECT_NEAR(std::exp(Fit.W), 4.768, 0.001);
    // The margin shows that the two peaks differ clearly in height, so landing on the higher one
    // isn't a matter of rounding.
    EXPECT_GT(Fit.Objective, Fitter.Objective(std::log(1.894), std::log(1.973)) + 0.05);
}

} // namespace
