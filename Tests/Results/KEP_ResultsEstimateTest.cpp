#include "KEP_ResultsEstimate.h"
#include "KEP_ResultsSimulation.h"
#include "KEP_ResultsStaircase.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr TTrialAnswer C = TTrialAnswer::taCorrect;
constexpr TTrialAnswer W = TTrialAnswer::taWrong;
constexpr TTrialAnswer S = TTrialAnswer::taSkipped;

// Answers as letters (C, W, S); d follows the program's rule from the start.
std::vector<TStaircaseTrial> Staircase(const std::string& Answers, double Start = InitialDifference) {
    std::vector<TStaircaseTrial> Trials;
    double D = Start;
    for (char Letter : Answers) {
        const TTrialAnswer A = Letter == 'C' ? C : Letter == 'W' ? W : S;
        Trials.push_back({A, D});
        D = NextDifference(D, A);
    }
    return Trials;
}

TEstimateOptions NoBootstrap() {
    TEstimateOptions O;
    O.BootstrapRuns = 0;
    return O;
}

bool Contains(const std::string& Text, const std::string& Part) {
    return Text.find(Part) != std::string::npos;
}

TEST(FindReversals, DirectionChangesOfTheAnswersSkipsGoingUp) {
    struct TCase {
        const char* Answers;
        std::vector<int> Reversals;
    };
    const TCase Cases[] = {
        {"", {}},
        {"C", {}},
        {"CCCC", {}},
        {"WWSW", {}},           // up all the way: a skip moves d up like a wrong answer
        {"CCW", {2}},           // the lowest d before the rise
        {"CWS", {1}},           // wrong then skip: still rising, no second reversal
        {"SC", {1}},            // a skip then a correct answer turns d down
        {"CSC", {1, 2}},        // a skip between correct answers is a peak
        {"WWCCWSCC", {2, 4, 6}} //
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Answers);
        EXPECT_EQ(FindReversals(Staircase(Case.Answers)), Case.Reversals);
        EXPECT_EQ(EstimateThreshold(Staircase(Case.Answers), NoBootstrap()).ReversalTrials, Case.Reversals);
    }
}

// d = 2^e for hand-computable geometric means; d does not follow the rule here, the estimates
// only read the answers and the d values.
TEST(EstimateThreshold, GeometricAndReversalMeansByHand) {
    const TTrialAnswer Answers[] = {C, C, W, W, C, C, W, C, C, C, S, C};
    const int Exponents[] = {4, 3, 2, 3, 1, 0, -1, 0, -1, -2, -3, -2};
    std::vector<TStaircaseTrial> Trials;
    for (int I = 0; I < 12; ++I) Trials.push_back({Answers[I], std::ldexp(1.0, Exponents[I])});
    // Reversals at 2, 4, 6, 7, 10, 11 (exponents 2, 1, -1, 0, -3, -2).
    struct TCase {
        int LastTrials, ReversalCount;
        double GeometricMean, ReversalMean;
        const char* ReversalNote;
    };
    const TCase Cases[] = {
        {10, 4, std::pow(2.0, -0.3), std::pow(2.0, -1.5), ""}, // trials 2..11; reversals 6, 7, 10, 11
        {5, 2, std::pow(2.0, -1.6), std::pow(2.0, -2.5), ""},  // trials 7..11; reversals 10, 11
        {50, 10, std::pow(2.0, 4.0 / 12), std::pow(2.0, -0.5), "only 6 reversals"}, // all
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.LastTrials);
        TEstimateOptions O = NoBootstrap();
        O.LastTrials = Case.LastTrials;
        O.ReversalCount = Case.ReversalCount;
        const TThresholdReport R = EstimateThreshold(Trials, O);
        EXPECT_EQ(R.ReversalTrials, (std::vector<int>{2, 4, 6, 7, 10, 11}));
        EXPECT_NEAR(R.GeometricMean.Value, Case.GeometricMean, 1e-12);
        EXPECT_NEAR(R.ReversalMean.Value, Case.ReversalMean, 1e-12);
        EXPECT_EQ(R.ReversalMean.Note, Case.ReversalNote);
        EXPECT_EQ(R.GeometricMean.Note, "");
        EXPECT_EQ(R.Answered, 11);
        EXPECT_EQ(R.Skipped, 1);
        EXPECT_EQ(R.CorrectCount, 8);
        EXPECT_NEAR(R.PercentCorrect, 800.0 / 11, 1e-12);
        EXPECT_FALSE(R.GeometricMean.Interval68.Low == R.GeometricMean.Interval68.Low); // no bootstrap
    }
}

TEST(EstimateThreshold, FitOnALargeDataSetRecoversThresholdAndSlope) {
    struct TCase {
        double Threshold, Slope;
    };
    for (const TCase Case : {TCase{1.5, 3.0}, TCase{0.4, 6.0}, TCase{5.0, 1.2}}) {
        SCOPED_TRACE(testing::Message() << Case.Threshold << " " << Case.Slope);
        // 20000 answers spread evenly in ln d over a factor of 5 either side of the threshold.
        const TSimulatedListener L{Case.Threshold, Case.Slope, 0.02, 0, 0};
        TResultsRandom Random(99);
        std::vector<TStaircaseTrial> Trials;
        for (int I = 0; I < 20000; ++I) {
            const double D = Case.Threshold * std::exp(std::log(5.0) * (2 * Random.Uniform() - 1));
            Trials.push_back({Random.Uniform() < ListenerCorrectProbability(L, D) ? C : W, D});
        }
        TThresholdReport R = EstimateThreshold(Trials, NoBootstrap());
        EXPECT_NEAR(std::log(R.MaximumLikelihood.Value / Case.Threshold), 0.0, 0.04);
        EXPECT_NEAR(std::log(R.Slope / Case.Slope), 0.0, 0.12);
        EXPECT_EQ(R.MaximumLikelihood.Note, "");

        TEstimateOptions Fixed = NoBootstrap();
        Fixed.FitSlope = false;
        Fixed.FixedSlope = Case.Slope;
        R = EstimateThreshold(Trials, Fixed);
        EXPECT_NEAR(std::log(R.MaximumLikelihood.Value / Case.Threshold), 0.0, 0.04);
        EXPECT_EQ(R.Slope, Case.Slope);
    }
}

// Probability of the run's answers for a listener with the given threshold.
double RunProbability(const std::vector<TStaircaseTrial>& Run, double Threshold, double Slope, double Lapse) {
    const TSimulatedListener L{Threshold, Slope, Lapse, 0, 0};
    double P = 1;
    for (const TStaircaseTrial& T : Run) {
        const double Correct = ListenerCorrectProbability(L, T.Difference);
        if (T.Answer != S) P *= T.Answer == C ? Correct : 1 - Correct;
    }
    return P;
}

TEST(EstimateThreshold, AllCorrectOrAllWrongGivesAFlaggedLimitAndAOneSidedInterval) {
    TEstimateOptions O;
    O.BootstrapRuns = 200;
    const std::vector<TStaircaseTrial> AllCorrect = Staircase("CCCCSCCCCCCCCCCCCCCC");
    TThresholdReport R = EstimateThreshold(AllCorrect, O);
    const double Smallest = AllCorrect.back().Difference;
    EXPECT_NEAR(R.MaximumLikelihood.Value, Smallest / O.ThresholdLimitFactor, 1e-6 * Smallest);
    EXPECT_TRUE(Contains(R.MaximumLikelihood.Note, "below the tested range")) << R.MaximumLikelihood.Note;
    EXPECT_EQ(R.ReversalTrials, (std::vector<int>{4, 5})); // the skip is a peak
    EXPECT_EQ(R.PercentCorrect, 100.0);
    // The interval is open below; its upper end is the threshold at which so good a run still
    // has probability (1 - level) / 2, and it applies to every estimate.
    for (const TThresholdEstimate* E : {&R.GeometricMean, &R.ReversalMean, &R.MaximumLikelihood}) {
        EXPECT_TRUE(Contains(E->Note, "one-sided interval: every answer correct")) << E->Note;
        EXPECT_EQ(E->Interval95.Low, 0.0);
        EXPECT_EQ(E->Interval68.Low, 0.0);
        EXPECT_NEAR(RunProbability(AllCorrect, E->Interval68.High, R.Slope, O.LapseRate), (1 - 0.6827) / 2,
                    1e-6);
        EXPECT_NEAR(RunProbability(AllCorrect, E->Interval95.High, R.Slope, O.LapseRate), 0.025, 1e-6);
        EXPECT_LT(E->Interval68.High, E->Interval95.High);
        EXPECT_GT(E->Interval68.High, R.MaximumLikelihood.Value);
    }

    // An idle answer (d = 0) that was wrong does not hide that every usable answer was right.
    std::vector<TStaircaseTrial> WithIdle = AllCorrect;
    WithIdle.insert(WithIdle.begin(), TStaircaseTrial{W, 0.0});
    const TThresholdReport Idle = EstimateThreshold(WithIdle, O);
    EXPECT_EQ(Idle.MaximumLikelihood.Interval95.Low, 0.0);
    EXPECT_EQ(Idle.MaximumLikelihood.Interval95.High, R.MaximumLikelihood.Interval95.High);

    // Two wrong answers: likely enough for a listener who hears nothing, the interval is open
    // above. (Three in a row have probability 1/8 at best, below the 15.9 % of the 68 % bound.)
    const std::vector<TStaircaseTrial> TwoWrong = Staircase("WW");
    R = EstimateThreshold(TwoWrong, O);
    const double Largest = TwoWrong.back().Difference;
    EXPECT_NEAR(R.MaximumLikelihood.Value, Largest * O.ThresholdLimitFactor, 1e-6 * Largest);
    EXPECT_TRUE(Contains(R.MaximumLikelihood.Note, "above the tested range")) << R.MaximumLikelihood.Note;
    EXPECT_NEAR(RunProbability(TwoWrong, R.MaximumLikelihood.Interval68.Low, R.Slope, O.LapseRate),
                (1 - 0.6827) / 2, 1e-6);
    EXPECT_EQ(R.MaximumLikelihood.Interval68.High, INFINITY);
    EXPECT_NEAR(RunProbability(TwoWrong, R.MaximumLikelihood.Interval95.Low, R.Slope, O.LapseRate), 0.025,
                1e-6);
    EXPECT_EQ(R.MaximumLikelihood.Interval95.High, INFINITY);
    EXPECT_FALSE(EstimateThreshold(Staircase("WWW"), O).MaximumLikelihood.Interval68.Low ==
                 EstimateThreshold(Staircase("WWW"), O).MaximumLikelihood.Interval68.Low);
    EXPECT_EQ(R.PercentCorrect, 0.0);

    // Twenty wrong answers are below chance for any threshold: no interval, and it says so.
    R = EstimateThreshold(Staircase(std::string(FullTestTrials, 'W')), O);
    EXPECT_TRUE(R.MaximumLikelihood.Valid());
    EXPECT_FALSE(R.MaximumLikelihood.Interval95.Low == R.MaximumLikelihood.Interval95.Low);
    EXPECT_TRUE(Contains(R.MaximumLikelihood.Note, "unlikely at any threshold")) << R.MaximumLikelihood.Note;
}

TEST(EstimateThreshold, UnusableDifferencesAndDegenerateRunsGiveNotesNotCrashes) {
    const double Inf = INFINITY, NaN = NAN;
    struct TCase {
        const char* Name;
        std::vector<TStaircaseTrial> Trials;
        bool GeometricMean, ReversalMean, Fit;
        int Unusable;
        const char* FitNote;
    };
    const std::vector<TStaircaseTrial> Base = Staircase("CCCWCCWCCWCCCWCWCCWC");
    std::vector<TStaircaseTrial> Mixed = Base;
    Mixed[3].Difference = 0;
    Mixed[12].Difference = NaN;
    Mixed[17].Difference = -2;
    Mixed[19].Difference = Inf;
    const TCase Cases[] = {
        {"empty", {}, false, false, false, 0, "no answered trials to fit"},
        {"idle answers at d = 0",
         {{C, 0}, {W, 0}, {C, 0}, {C, 0}},
         false,
         false,
         false,
         4,
         "4 trials left out: difference zero, negative or not finite; no answered trials to fit"},
        {"only skips", Staircase("SSSSS"), true, false, false, 0, "no answered trials to fit"},
        {"zero, NaN, negative, infinite among good trials", Mixed, true, true, true, 4,
         "4 trials left out: difference zero, negative or not finite"},
        {"one trial", Staircase("W"), true, false, true, 0, nullptr},
        {"huge and tiny d", {{C, 1e300}, {W, 1e-300}, {C, 1e300}, {W, 1e-300}}, true, true, true, 0, nullptr},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TEstimateOptions O;
        O.BootstrapRuns = 50;
        const TThresholdReport R = EstimateThreshold(Case.Trials, O);
        EXPECT_EQ(R.GeometricMean.Valid(), Case.GeometricMean);
        EXPECT_EQ(R.ReversalMean.Valid(), Case.ReversalMean);
        EXPECT_EQ(R.MaximumLikelihood.Valid(), Case.Fit);
        EXPECT_EQ(R.Unusable, Case.Unusable);
        if (Case.FitNote) {
            EXPECT_EQ(R.MaximumLikelihood.Note, Case.FitNote);
        }
        for (const TThresholdEstimate* E : {&R.GeometricMean, &R.ReversalMean, &R.MaximumLikelihood}) {
            if (!E->Valid()) {
                EXPECT_FALSE(E->Note.empty());
                continue;
            }
            EXPECT_TRUE(std::isfinite(E->Value) && E->Value > 0) << E->Value;
            // Values and intervals are finite and positive, or NaN with a reason.
            if (E->Interval95.Low == E->Interval95.Low) {
                EXPECT_GT(E->Interval95.Low, 0.0);
                EXPECT_LE(E->Interval95.Low, E->Interval68.Low);
                EXPECT_LE(E->Interval68.High, E->Interval95.High);
            } else {
                EXPECT_FALSE(E->Note.empty());
            }
        }
    }
    // The unusable trials are left out, the rest is estimated as without them.
    TEstimateOptions O = NoBootstrap();
    const TThresholdReport R = EstimateThreshold(Mixed, O);
    double SumLn = 0;
    for (int I : {10, 11, 13, 14, 15, 16, 18})
        SumLn += std::log(Base[static_cast<std::size_t>(I)].Difference);
    EXPECT_NEAR(R.GeometricMean.Value, std::exp(SumLn / 7), 1e-9);
}

TEST(EstimateThreshold, InvalidOptionsAreReportedPerEstimate) {
    const std::vector<TStaircaseTrial> Run = Staircase("CCCWCCWCCWCCCWCWCCWC");
    TEstimateOptions O;
    O.BootstrapRuns = 20;
    O.LapseRate = 0.3; // the convergence point would lie above the function's ceiling
    TThresholdReport R = EstimateThreshold(Run, O);
    EXPECT_FALSE(R.MaximumLikelihood.Valid());
    EXPECT_EQ(R.MaximumLikelihood.Note, "no fit: lapse rate out of range");
    EXPECT_TRUE(R.GeometricMean.Valid());
    EXPECT_TRUE(Contains(R.GeometricMean.Note, "no interval")) << R.GeometricMean.Note;

    O = NoBootstrap();
    O.LastTrials = 0;
    O.ReversalCount = 0;
    O.FitSlope = true;
    O.MinSlope = 5; // above the prior's centre
    R = EstimateThreshold(Run, O);
    EXPECT_FALSE(R.GeometricMean.Valid());
    EXPECT_EQ(R.GeometricMean.Note, "number of last trials not positive");
    EXPECT_EQ(R.ReversalMean.Note, "number of reversals not positive");
    EXPECT_EQ(R.MaximumLikelihood.Note, "no fit: slope limits or prior width invalid");
}

TEST(EstimateThreshold, BootstrapIsDeterministicForASeedAndOrdered) {
    TSimulatedListener L;
    TResultsRandom Random(21);
    const std::vector<TStaircaseTrial> Run = RunStaircase(L, FullTestTrials, Random);
    TEstimateOptions O;
    O.BootstrapRuns = 300;
    const TThresholdReport A = EstimateThreshold(Run, O), B = EstimateThreshold(Run, O);
    O.Seed = 2;
    const TThresholdReport Other = EstimateThreshold(Run, O);
    const TThresholdEstimate* Ea[] = {&A.GeometricMean, &A.ReversalMean, &A.MaximumLikelihood};
    const TThresholdEstimate* Eb[] = {&B.GeometricMean, &B.ReversalMean, &B.MaximumLikelihood};
    const TThresholdEstimate* Eo[] = {&Other.GeometricMean, &Other.ReversalMean, &Other.MaximumLikelihood};
    int Differing = 0;
    for (int K = 0; K < 3; ++K) {
        SCOPED_TRACE(K);
        ASSERT_TRUE(Ea[K]->Valid());
        EXPECT_EQ(Ea[K]->Interval95.Low, Eb[K]->Interval95.Low);
        EXPECT_EQ(Ea[K]->Interval68.High, Eb[K]->Interval68.High);
        Differing += Ea[K]->Interval95.Low != Eo[K]->Interval95.Low;
        Differing += Ea[K]->Interval68.High != Eo[K]->Interval68.High;
        EXPECT_EQ(Ea[K]->Value, Eo[K]->Value); // the estimate itself draws nothing
        EXPECT_LT(Ea[K]->Interval95.Low, Ea[K]->Interval68.Low);
        EXPECT_LT(Ea[K]->Interval68.Low, Ea[K]->Interval68.High);
        EXPECT_LT(Ea[K]->Interval68.High, Ea[K]->Interval95.High);
    }
    EXPECT_GT(Differing, 0); // another seed draws other runs
}

// The intervals hold a simulated listener's true threshold about as often as they claim. 300
// runs: a share's binomial standard deviation is 2.7 points at 68 % and 1.3 points at 95 %; the
// bounds are 4 of them, rounded out, plus the shortfall the simulator shows for the geometric
// mean, whose bias depends on the slope that 20 trials cannot pin down.
TEST(EstimateThreshold, BootstrapIntervalsCoverTheTrueThresholdAtTheStatedRate) {
    const int Runs = 300;
    const TSimulatedListener L{1.0, 3.0, 0.02, 0, 0};
    std::vector<TThresholdReport> Reports(Runs);
    auto Work = [&](int First) {
        for (int I = First; I < Runs; I += 4) {
            TResultsRandom Random(DeriveSeed(1234, static_cast<std::uint64_t>(I)));
            TEstimateOptions O;
            O.BootstrapRuns = 100;
            O.Seed = DeriveSeed(4321, static_cast<std::uint64_t>(I));
            Reports[static_cast<std::size_t>(I)] =
                EstimateThreshold(RunStaircase(L, FullTestTrials, Random), O);
        }
    };
    std::vector<std::thread> Workers;
    for (int T = 0; T < 4; ++T) Workers.emplace_back(Work, T);
    for (std::thread& T : Workers) T.join();

    struct TBounds {
        const char* Name;
        double Low68, High68, Low95, High95;
    };
    const TBounds Bounds[3] = {{"geometric mean", 0.55, 0.80, 0.88, 1.0},
                               {"reversal mean", 0.57, 0.80, 0.90, 1.0},
                               {"maximum likelihood", 0.57, 0.80, 0.90, 1.0}};
    for (int K = 0; K < 3; ++K) {
        SCOPED_TRACE(Bounds[K].Name);
        int In68 = 0, In95 = 0, Formed = 0;
        for (const TThresholdReport& R : Reports) {
            const TThresholdEstimate& E = K == 0   ? R.GeometricMean
                                          : K == 1 ? R.ReversalMean
                                                   : R.MaximumLikelihood;
            if (!(E.Interval95.Low == E.Interval95.Low)) continue;
            ++Formed;
            In68 += E.Interval68.Low <= L.Threshold && L.Threshold <= E.Interval68.High;
            In95 += E.Interval95.Low <= L.Threshold && L.Threshold <= E.Interval95.High;
        }
        EXPECT_GE(Formed, Runs - 3);
        const double Share68 = static_cast<double>(In68) / Formed,
                     Share95 = static_cast<double>(In95) / Formed;
        RecordProperty(std::string(Bounds[K].Name) + " coverage 68/95",
                       std::to_string(Share68) + " " + std::to_string(Share95));
        EXPECT_GE(Share68, Bounds[K].Low68);
        EXPECT_LE(Share68, Bounds[K].High68);
        EXPECT_GE(Share95, Bounds[K].Low95);
        EXPECT_LE(Share95, Bounds[K].High95);
    }
}

} // namespace

// The results tool estimates the tests of a batch on several threads at once: estimates made
// side by side share nothing and equal those made one after another.
TEST(EstimateThreads, ConcurrentEstimatesEqualSerialOnes) {
    TSimulatedListener L;
    std::vector<std::vector<TStaircaseTrial>> Runs;
    for (std::uint64_t S = 0; S < 6; ++S) {
        TResultsRandom Random(100 + S);
        Runs.push_back(RunStaircase(L, FullTestTrials, Random));
    }
    TEstimateOptions O;
    O.BootstrapRuns = 60;
    std::vector<TThresholdReport> Serial, Parallel(Runs.size());
    for (const auto& Run : Runs) Serial.push_back(EstimateThreshold(Run, O));
    {
        std::vector<std::thread> Workers;
        for (std::size_t I = 0; I < Runs.size(); ++I)
            Workers.emplace_back([&, I] { Parallel[I] = EstimateThreshold(Runs[I], O); });
        for (std::thread& T : Workers) T.join();
    }
    for (std::size_t I = 0; I < Runs.size(); ++I) {
        SCOPED_TRACE(I);
        EXPECT_EQ(Serial[I].MaximumLikelihood.Value, Parallel[I].MaximumLikelihood.Value);
        EXPECT_EQ(Serial[I].MaximumLikelihood.Interval95.Low, Parallel[I].MaximumLikelihood.Interval95.Low);
        EXPECT_EQ(Serial[I].GeometricMean.Interval68.High, Parallel[I].GeometricMean.Interval68.High);
        EXPECT_EQ(Serial[I].ReversalMean.Interval95.High, Parallel[I].ReversalMean.Interval95.High);
    }
}

namespace {

// Many short staircases of one simulated listener, pooled: the fit finds the listener's
// threshold and slope, its intervals hold them, and the bootstrap reruns staircases of every
// start and length given.
TEST(EstimatePooledThreshold, RecoversTheListenerFromManyTests) {
    struct TCase {
        const char* Name;
        double Threshold, Slope;
    };
    for (const TCase& K : {TCase{"shallow", 1.5, 1.5}, TCase{"steep", 0.6, 6.0}}) {
        SCOPED_TRACE(K.Name);
        const TSimulatedListener L{K.Threshold, K.Slope, 0.02, 0.03, 0};
        TResultsRandom Random(7);
        std::vector<std::vector<TStaircaseTrial>> Tests;
        for (int I = 0; I < 150; ++I) // starts and lengths differ, as tests of a study may
            Tests.push_back(RunStaircase(L, I % 3 ? FullTestTrials : 30, Random, I % 2 ? 10.0 : 4.0));
        TEstimateOptions O;
        O.BootstrapRuns = 100;
        O.PointProbability = 0.75;
        const TThresholdReport R = EstimatePooledThreshold(Tests, O);
        EXPECT_EQ(R.Staircases, 150);
        // Tolerances: 3400 answers pin ln threshold to about +-0.04 and ln slope to about +-0.2.
        EXPECT_NEAR(std::log(R.MaximumLikelihood.Value / K.Threshold), 0.0, 0.12);
        EXPECT_NEAR(std::log(R.Slope / K.Slope), 0.0, 0.35);
        EXPECT_LE(R.MaximumLikelihood.Interval95.Low, K.Threshold);
        EXPECT_GE(R.MaximumLikelihood.Interval95.High, K.Threshold);
        // The slope of staircase data scatters by about 20 % even so (4.8 to 7.5 for a slope of 6
        // over four seeds): its interval holds the estimate and has a width, not surely the truth.
        EXPECT_LT(R.SlopeEstimate.Interval95.Low, R.Slope);
        EXPECT_GT(R.SlopeEstimate.Interval95.High, R.Slope);
        EXPECT_GT(R.SlopeEstimate.Interval95.High / R.SlopeEstimate.Interval95.Low, 1.1);
        // The 75 % point lies below the staircase's 79.7 % point, by the fitted slope.
        const double Expected =
            K.Threshold * std::exp((std::log(0.25 / 0.23) - ThresholdOffset(0.02)) / K.Slope);
        EXPECT_NEAR(std::log(R.AtPoint.Value / Expected), 0.0, 0.15);
        EXPECT_LT(R.AtPoint.Value, R.MaximumLikelihood.Value);
        // Pooled, the interval is far narrower than one test's.
        const TThresholdReport One = EstimateThreshold(Tests[0], O);
        EXPECT_LT(R.MaximumLikelihood.Interval95.High / R.MaximumLikelihood.Interval95.Low,
                  One.MaximumLikelihood.Interval95.High / One.MaximumLikelihood.Interval95.Low);
    }
}

TEST(EstimatePooledThreshold, OneStaircasePooledIsTheStaircase) {
    const std::vector<std::vector<TStaircaseTrial>> One = {Staircase("CCCWCCWCSCCWCCCCWCCC")};
    TEstimateOptions O;
    O.BootstrapRuns = 50;
    const TThresholdReport P = EstimatePooledThreshold(One, O), Single = EstimateThreshold(One[0], O);
    EXPECT_EQ(P.MaximumLikelihood.Value, Single.MaximumLikelihood.Value);
    EXPECT_EQ(P.MaximumLikelihood.Interval95.Low, Single.MaximumLikelihood.Interval95.Low);
    EXPECT_EQ(P.GeometricMean.Interval68.High, Single.GeometricMean.Interval68.High);
    EXPECT_EQ(P.ReversalTrials, Single.ReversalTrials);
}

} // namespace
