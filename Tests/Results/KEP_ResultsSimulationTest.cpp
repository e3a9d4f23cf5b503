/*
 * Tests a simulated listener and the staircase it answers, starting with the random source and the
 * listener's probability curve. A seeded generator feeds RunStaircase, which turns a listener's
 * probabilities into a list of trials, each with its difference d and answer. Those trials are
 * then checked for the step rule, for the share of correct and skipped answers, and for where long
 * runs settle. With the program's layer built in, the same answers are also played into the real
 * procedure, which must present identical differences.
 */
#include "KEP_ResultsSimulation.h"
#include "KEP_ResultsStaircase.h"
#include "KEP_Types.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

// The comparison with the program's own procedure needs the program's layer, which the plain
// (Windows) build does not have.
#if KEP_TEST_PROGRAM_LAYER
#include "KEP_DspLibrary.h"
#include "KEP_TonvikProcedure.h"
#endif

namespace {

// Allowed deviation of an observed share from P over N draws: 4 binomial standard deviations.
double BinomialTolerance(double P, int N) { return 4.0 * std::sqrt(P * (1 - P) / N); }

TEST(ResultsRandom, SameSeedSameStreamAndUniformOverTheUnitInterval) {
    TResultsRandom A(42), B(42), C(43);
    // All three generators are drawn once per pass, because the compound assignments below
    // evaluate their right side even after the flag is settled. A, B and C therefore stay in step.
    std::vector<double> First;
    bool AllEqual = true, DiffersFromOtherSeed = false;
    for (int I = 0; I < 1000; ++I) {
        const double X = A.Uniform();
        AllEqual &= X == B.Uniform();
        DiffersFromOtherSeed |= X != C.Uniform();
    }
    EXPECT_TRUE(AllEqual);
    EXPECT_TRUE(DiffersFromOtherSeed);

    // Ten equal bins: chi-square with 9 degrees of freedom stays below 33 (p = 0.0001).
    TResultsRandom R(7);
    const int N = 200000;
    int Bins[10] = {};
    for (int I = 0; I < N; ++I) {
        const double X = R.Uniform();
        ASSERT_GE(X, 0.0);
        // The bound also protects the array: X times 10 is the bin index, so 0.37 counts in bin 3,
        // and a value of 1.0 would index past the last bin.
        ASSERT_LT(X, 1.0);
        ++Bins[static_cast<int>(X * 10)];
    }
    double Chi2 = 0;
    // Each bin expects 20000 draws. A bin holding 20200 adds 200 squared over 20000, which is 2.
    for (int Count : Bins) Chi2 += (Count - N / 10.0) * (Count - N / 10.0) / (N / 10.0);
    EXPECT_LT(Chi2, 33.0);

    // Changing either argument alone must change the derived seed.
    EXPECT_NE(DeriveSeed(1, 0), DeriveSeed(1, 1));
    EXPECT_NE(DeriveSeed(1, 0), DeriveSeed(2, 0));
}

TEST(SimulatedListener, ThresholdIsWhereThePsychometricFunctionMeetsTheConvergencePoint) {
    struct TCase {
        double Threshold, Slope, Lapse;
    };
    for (const TCase C : {TCase{1.0, 3.0, 0.02}, TCase{0.3, 1.0, 0.0}, TCase{4.0, 10.0, 0.1}}) {
        SCOPED_TRACE(testing::Message() << C.Threshold << " " << C.Slope << " " << C.Lapse);
        const TSimulatedListener L{C.Threshold, C.Slope, C.Lapse, 0, 0};
        ASSERT_TRUE(CheckListener(L).empty());
        // The tight tolerance holds for every slope and lapse in the table, so Threshold is the d
        // at the convergence probability, not the midpoint of the curve.
        EXPECT_NEAR(ListenerCorrectProbability(L, C.Threshold), ConvergenceProbability(), 1e-12);
        EXPECT_NEAR(ListenerCorrectProbability(L, C.Threshold * 1e-6), TwoChoiceGuessRate, 1e-3);
        // Lapses lower the ceiling: with a lapse of 0.1 even a huge d gives only 0.9 correct.
        EXPECT_NEAR(ListenerCorrectProbability(L, C.Threshold * 1e6), 1.0 - C.Lapse, 1e-3);
        // Rising in d, steeper for a larger slope.
        double Previous = 0;
        for (double F = 0.1; F < 10; F *= 1.3) {
            const double P = ListenerCorrectProbability(L, C.Threshold * F);
            EXPECT_GT(P, Previous);
            Previous = P;
        }
        const TSimulatedListener Steeper{C.Threshold, 2 * C.Slope, C.Lapse, 0, 0};
        // Both curves cross at the threshold, so steepness shows only away from it. At twice the
        // threshold the steeper one must lie higher.
        EXPECT_GT(ListenerCorrectProbability(Steeper, 2 * C.Threshold),
                  ListenerCorrectProbability(L, 2 * C.Threshold));
    }
    EXPECT_DOUBLE_EQ(ListenerCorrectProbability({}, 0.0), TwoChoiceGuessRate);
}

TEST(SimulatedListener, InvalidListenersAreRefusedAndCannotRun) {
    // The curve's ceiling is 1 minus the lapse. At this lapse the ceiling equals the convergence
    // probability, so no finite d could be the threshold, and the limit itself is already refused.
    const double MaxLapse = 1.0 - ConvergenceProbability();
    const TSimulatedListener Bad[] = {
        {0.0, 3, 0.02, 0, 0}, {-1, 3, 0.02, 0, 0},   {NAN, 3, 0.02, 0, 0}, {INFINITY, 3, 0.02, 0, 0},
        {1, 0, 0.02, 0, 0},   {1, NAN, 0.02, 0, 0},  {1, 3, -0.01, 0, 0},  {1, 3, MaxLapse, 0, 0},
        {1, 3, 0.02, 1.0, 0}, {1, 3, 0.02, -0.1, 0}, {1, 3, 0.02, 0, 1.5}, {1, 3, 0.02, NAN, 0},
    };
    for (const TSimulatedListener& L : Bad) {
        EXPECT_FALSE(CheckListener(L).empty());
        TResultsRandom R(1);
        // The run has to reject the listener itself, as callers may not have called CheckListener
        // first.
        EXPECT_THROW(RunStaircase(L, 5, R), EKEPAssertion);
    }
    TResultsRandom R(1);
    // With a valid listener a negative trial count is an error, while zero is a legal, empty run.
    EXPECT_THROW(RunStaircase(TSimulatedListener{}, -1, R), EKEPAssertion);
    EXPECT_TRUE(RunStaircase(TSimulatedListener{}, 0, R).empty());
}

TEST(RunStaircase, FollowsTheProgramsRuleFromTheStart) {
    TSimulatedListener L;
    // Skips are switched on so that all three kinds of answer occur and each branch of the step
    // rule is exercised.
    L.SkipProbability = 0.2;
    TResultsRandom R(5);
    const std::vector<TStaircaseTrial> Run = RunStaircase(L, 60, R);
    ASSERT_EQ(Run.size(), 60u);
    EXPECT_EQ(Run[0].Difference, InitialDifference);
    int Seen[3] = {};
    for (std::size_t I = 1; I < Run.size(); ++I) {
        // Each d must follow from the trial before it alone, with exact equality, hence the loop
        // starts at 1.
        EXPECT_EQ(Run[I].Difference, NextDifference(Run[I - 1].Difference, Run[I - 1].Answer)) << I;
        // The answer's numeric value is the index, so the enumeration has to stay within 0 to 2.
        ++Seen[static_cast<int>(Run[I].Answer)];
    }
    EXPECT_GT(Seen[0], 0);
    EXPECT_GT(Seen[1], 0);
    EXPECT_GT(Seen[2], 0);

    TResultsRandom R2(5);
    const std::vector<TStaircaseTrial> Again = RunStaircase(L, 60, R2);
    for (std::size_t I = 0; I < Run.size(); ++I) {
        EXPECT_EQ(Again[I].Answer, Run[I].Answer);
        EXPECT_EQ(Again[I].Difference, Run[I].Difference);
    }
    TResultsRandom R3(5);
    // The optional last argument replaces InitialDifference as the first d.
    EXPECT_EQ(RunStaircase(L, 3, R3, 2.5)[0].Difference, 2.5);
}

#if KEP_TEST_PROGRAM_LAYER
// Stands in for the user interface: display calls do nothing, and only the end of the test is
// counted.
class TSilentView : public ITonvikProcedureView {
public:
    void ShowSelection(int) override {}
    void SetGainSliderPosition(double) override {}
    void SetGainCaption(const std::string&) override {}
    void SetInformation(const std::string&) override {}
    void LockAnswers() override {}
    void FinishTest() override { ++Finishes; }
    int Finishes = 0;
};
#endif

#if KEP_TEST_PROGRAM_LAYER
// The program's own procedure, given the simulated answers, presents the same d on every trial
// and ends the full test after the same number of answers.
TEST(RunStaircase, MatchesTheProgramsProcedureGivenTheSameAnswers) {
    KepDspLibraryStartup();
    TSimulatedListener L;
    L.SkipProbability = 0.15;
    for (std::uint64_t Seed = 1; Seed <= 5; ++Seed) {
        TResultsRandom R(Seed);
        const std::vector<TStaircaseTrial> Run = RunStaircase(L, FullTestTrials, R);
        // Each seed gets fresh objects. Procedure is declared last, so it is destroyed before the
        // view, engine and log it was given.
        TSilentView View;
        TTonvikAudioEngine Engine;
        TTonvikEventLog Log;
        TTonvikProcedure Procedure(View, Engine, Log);
        Procedure.BeginTest(FullTestTrials, true);
        for (const TStaircaseTrial& T : Run) {
            // Compared before answering, because the answer moves the procedure on to its next d.
            // A mismatch stops the test, since later trials would only repeat it.
            ASSERT_EQ(Procedure.Difference(), T.Difference);
            if (T.Answer == TTrialAnswer::taSkipped)
                Procedure.SkipTrial();
            else
                Procedure.AnswerTrial(T.Answer == TTrialAnswer::taCorrect);
        }
        EXPECT_EQ(View.Finishes, 1);
        EXPECT_EQ(Procedure.TrialCount(), FullTestTrials);
    }
}
#endif

TEST(RunStaircase, AnswersAndSkipsFollowTheListenersProbabilities) {
    // P(correct) changes with d along a run, so the share of correct answers is compared with
    // the mean predicted probability at the d values presented.
    TSimulatedListener L{2.0, 2.0, 0.05, 0.25, 0};
    TResultsRandom R(11);
    int Skips = 0, Trials = 0;
    int Correct = 0, Answered = 0;
    double ExpectedCorrect = 0;
    for (int Run = 0; Run < 200; ++Run)
        for (const TStaircaseTrial& T : RunStaircase(L, 50, R)) {
            ++Trials;
            if (T.Answer == TTrialAnswer::taSkipped) {
                ++Skips;
                // A skipped trial enters neither the correct count nor the prediction, so both
                // cover the same answered trials.
                continue;
            }
            ++Answered;
            Correct += T.Answer == TTrialAnswer::taCorrect;
            ExpectedCorrect += ListenerCorrectProbability(L, T.Difference);
        }
    // 200 runs of 50 give 10000 trials, so the tolerance is 4 times 0.00433, about 0.017.
    EXPECT_NEAR(static_cast<double>(Skips) / Trials, 0.25, BinomialTolerance(0.25, Trials));
    const double MeanP = ExpectedCorrect / Answered;
    // Trials with mixed probabilities scatter no more than equally many at their mean, so the
    // binomial tolerance is wide enough.
    EXPECT_NEAR(static_cast<double>(Correct) / Answered, MeanP, BinomialTolerance(MeanP, Answered));

    // Skips near the threshold: likelier in the band around it than far above it.
    TSimulatedListener Unsure{1.0, 3.0, 0.02, 0.0, 0.8};
    EXPECT_NEAR(ListenerSkipProbability(Unsure, 1e6), 0.0, 1e-6);
    EXPECT_GT(ListenerSkipProbability(Unsure, 0.8), 0.5);
    int Near = 0, NearSkips = 0, Far = 0, FarSkips = 0;
    for (int Run = 0; Run < 200; ++Run)
        for (const TStaircaseTrial& T : RunStaircase(Unsure, 40, R)) {
            // The threshold is 1, so the near band reaches half a threshold to either side. Trials
            // between 1.5 and 6 count in neither group.
            const bool IsNear = T.Difference > 0.5 && T.Difference < 1.5;
            const bool IsFar = T.Difference > 6;
            Near += IsNear, Far += IsFar;
            NearSkips += IsNear && T.Answer == TTrialAnswer::taSkipped;
            FarSkips += IsFar && T.Answer == TTrialAnswer::taSkipped;
        }
    // Both counts are divisors below and must be large enough for their shares to mean something.
    ASSERT_GT(Near, 100);
    ASSERT_GT(Far, 100);
    // The leading 3.0 makes the product floating point, which avoids an integer division.
    EXPECT_GT(static_cast<double>(NearSkips) / Near, 3.0 * FarSkips / Far);
}

TEST(RunStaircase, LongRunsSettleNearTheThreshold) {
    // The rule's fixed point is P(correct) = ConvergenceProbability(); with the unequal steps the
    // geometric mean of a long run lies a little above it (about 1.12 x for slope 3).
    TSimulatedListener L{1.5, 3.0, 0.02, 0, 0};
    TResultsRandom R(3);
    double SumLn = 0;
    int Count = 0;
    for (int Run = 0; Run < 40; ++Run) {
        const std::vector<TStaircaseTrial> Trials = RunStaircase(L, 1500, R);
        // The first 300 trials of each run are dropped as the approach from the starting d. The
        // remaining 1200 from each of 40 runs give 48000 logarithms.
        for (std::size_t I = 300; I < Trials.size(); ++I, ++Count) SumLn += std::log(Trials[I].Difference);
    }
    // The exponential of the mean logarithm is the geometric mean, which suits a d that changes by
    // ratios.
    const double Settled = std::exp(SumLn / Count);
    // For the threshold of 1.5 the accepted range is 1.5 to 1.875.
    EXPECT_GT(Settled, 1.0 * L.Threshold);
    EXPECT_LT(Settled, 1.25 * L.Threshold);
    EXPECT_GT(ListenerCorrectProbability(L, Settled), ConvergenceProbability());
    EXPECT_LT(ListenerCorrectProbability(L, Settled), 0.87);
}

} // namespace
