/*
 * Drives the listening-test procedure with a real audio engine and event log and a fake window. A
 * test starts a run or sends an answer, a selection or a slider move, then reads the effect in the
 * engine's filters, level and played bank, in the last log line and in what the fake view
 * recorded. Procedure and view call each other, since moving the slider runs the procedure's
 * change handler, so the fixture links the two before a test starts. Bank 0 is heard as A and bank
 * 1 as B; X is one of them, drawn by the procedure.
 */
#include "KEP_TonvikProcedure.h"
#include "KEP_DspLibrary.h"
#include "KEP_PlatformFormat.h"
#include "KEP_Types.h"
#include "TONVIKtestpattern.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Stands in for the window: a gain slider that clamps to -15..15 and runs the change handler
// only when its position changes, and a record of what the procedure asked for.
class TFakeView : public ITonvikProcedureView {
public:
    TTonvikProcedure* Procedure = nullptr;
    bool SliderEnabled = false;
    // Differs from the 0 that a start sets, so the first move counts as a change and reaches the
    // handler.
    double SliderPosition = 15;
    std::string GainCaption = "0 dB";
    std::string Information;
    int Selection = 0;
    int Locks = 0;
    int Finishes = 0;
    int CaptionWrites = 0;

    void ShowSelection(int S) override { Selection = S; }
    void SetGainSliderPosition(double P) override {
        // Clamping comes before the comparison: 15.5 and 48.05 both become 15, so the second of
        // them changes nothing and the handler stays quiet.
        P = std::clamp(P, -15.0, 15.0);
        if (P == SliderPosition) return;
        SliderPosition = P;
        Procedure->GainSliderChanged(P, SliderEnabled);
    }
    void SetGainCaption(const std::string& C) override {
        GainCaption = C;
        ++CaptionWrites;
    }
    void SetInformation(const std::string& C) override { Information = C; }
    void LockAnswers() override { ++Locks; }
    void FinishTest() override { ++Finishes; }
};

class ProcedureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { KepDspLibraryStartup(); }
    TFakeView View;
    TTonvikAudioEngine Engine;
    TTonvikEventLog Log;
    // Declared last because it is built from the three members above, which must exist first and
    // outlive it.
    TTonvikProcedure Procedure{View, Engine, Log};
    void SetUp() override { View.Procedure = &Procedure; }
    std::string LastLine() const { return Log.Lines().empty() ? "" : Log.Lines().back(); }
    // The line without its time stamp.
    std::string LastMessage() const {
        const std::string L = LastLine();
        std::string M;
        return SplitStampedLine(L, M) ? M : "<no time stamp: " + L + ">";
    }
};

TEST_F(ProcedureTest, StartSetsTheBanksTheLevelAndDrawsX) {
    Procedure.BeginTest(FullTestTrials, true);
    EXPECT_EQ(Procedure.Difference(), 10);
    EXPECT_EQ(Engine.PeakFilter(0, 0).Gain(), -5);
    EXPECT_EQ(Engine.PeakFilter(0, 1).Gain(), -5);
    EXPECT_EQ(Engine.PeakFilter(1, 0).Gain(), 5);
    EXPECT_EQ(Engine.PeakFilter(1, 1).Gain(), 5);
    // Half the difference, 5 dB, is taken off as an amplitude factor: 10^(-10/40) = 10^(-5/20),
    // about 0.562.
    EXPECT_NEAR(Engine.LevelFactor(), std::pow(10.0, -10.0 / 40), 1e-6);
    ASSERT_TRUE(Procedure.HiddenBank() == 1 || Procedure.HiddenBank() == 2);
    // HiddenBank counts from 1 and PlayedBank from 0; a start selects X, so the hidden bank is the
    // one that plays.
    EXPECT_EQ(Engine.PlayedBank(), Procedure.HiddenBank() - 1);
    EXPECT_EQ(View.SliderPosition, 0);
    EXPECT_EQ(View.GainCaption, "???");
}

TEST_F(ProcedureTest, EachTrialReachesTheEngineAsOneSet) {
    // Gains, level and the drawn bank of a trial are one publication, never several.
    uint64_t Before = Engine.PublishedSerial();
    Procedure.BeginTest(FullTestTrials, true);
    EXPECT_EQ(Engine.PublishedSerial(), Before + 1) << "start";
    for (int Trial = 0; Trial < 5; ++Trial) {
        // Read again for each trial, so an extra publication shows up at the trial that made it.
        // Trial 0 is correct, 2 and 4 are wrong, 1 and 3 are skipped.
        Before = Engine.PublishedSerial();
        if (Trial % 2 == 0)
            Procedure.AnswerTrial(Trial == 0);
        else
            Procedure.SkipTrial();
        EXPECT_EQ(Engine.PublishedSerial(), Before + 1) << "answer " << Trial;
    }
}

struct TAnswerCase {
    const char* Name;
    TTrialAnswer Given;
    const char* Line;
    double Next;
};

class ProcedureAnswerTest : public ProcedureTest, public ::testing::WithParamInterface<TAnswerCase> {};

TEST_P(ProcedureAnswerTest, AdaptiveRuleAndTrialLine) {
    const TAnswerCase& C = GetParam();
    Procedure.BeginTest(FullTestTrials, true);
    if (C.Given == TTrialAnswer::taSkipped)
        Procedure.SkipTrial();
    else
        Procedure.AnswerTrial(C.Given == TTrialAnswer::taCorrect);
    EXPECT_EQ(LastMessage(), C.Line);
    // From 10 the rule gives 10 * 0.75 = 7.5 after a correct answer, 10 * 3.1 = 31 after a wrong
    // one and 10 * 1.6 = 16 after a skipped one, while the log line keeps the 10 that was heard.
    EXPECT_DOUBLE_EQ(Procedure.Difference(), C.Next);
    EXPECT_EQ(View.Information, "Trial: 2 / 20");
    EXPECT_EQ(Engine.PeakFilter(1, 0).Gain(), C.Next / 2);
    EXPECT_EQ(View.Locks, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ProcedureAnswerTest,
    ::testing::Values(TAnswerCase{"Correct", TTrialAnswer::taCorrect, "Trial 1: Correct (10)", 7.5},
                      TAnswerCase{"Wrong", TTrialAnswer::taWrong, "Trial 1: Wrong (10)", 31},
                      TAnswerCase{"Skipped", TTrialAnswer::taSkipped, "Trial 1: Skipped (10)", 16}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(ProcedureTest, TrialsKeepCountingWithTheExactProduct) {
    Procedure.BeginTest(FullTestTrials, true);
    for (int i = 0; i < 6; ++i) Procedure.AnswerTrial(true);
    EXPECT_EQ(View.Information, "Trial: 7 / 20");
    // Trial 6 was played after five reductions, so its line shows 10 * 0.75^5, about 2.373, and
    // not the value set for trial 7.
    EXPECT_EQ(LastMessage(), "Trial 6: Correct (" +
                                 FormatGeneralWith(10 * std::pow(0.75, 5), 4, 4, LocaleDecimalSeparator()) +
                                 ")");
}

TEST_F(ProcedureTest, TwentiethAnswerFinishesAtOnce) {
    Procedure.BeginTest(FullTestTrials, true);
    for (int i = 0; i < 19; ++i) Procedure.AnswerTrial(i % 2 == 0);
    // Taken after 19 answers: the last one must leave difference and hidden bank alone, where the
    // earlier ones set up a next trial.
    const double D = Procedure.Difference();
    const int Hidden = Procedure.HiddenBank();
    const int Locks = View.Locks;
    Procedure.AnswerTrial(false);
    EXPECT_EQ(View.Finishes, 1);
    EXPECT_EQ(View.Locks, Locks) << "no lock-out after the last answer";
    EXPECT_EQ(Procedure.Difference(), D);
    EXPECT_EQ(Procedure.HiddenBank(), Hidden);
    EXPECT_EQ(Procedure.TrialCount(), 20);
    EXPECT_EQ(LastMessage().rfind("Trial 20: Wrong (", 0), 0u) << LastMessage();
}

TEST_F(ProcedureTest, SelectionsLogOnlyChangesAndPlayTheirBank) {
    Procedure.BeginTest(0, false);
    const std::size_t Lines = Log.Count();
    Procedure.SetSelection(0);
    EXPECT_EQ(Log.Count(), Lines) << "selecting X again writes no line";
    Procedure.SetSelection(1);
    EXPECT_EQ(LastMessage(), "Selection: A");
    EXPECT_EQ(Engine.PlayedBank(), 0);
    EXPECT_EQ(View.SliderPosition, -5);
    Procedure.SetSelection(2);
    EXPECT_EQ(LastMessage(), "Selection: B");
    EXPECT_EQ(Engine.PlayedBank(), 1);
    EXPECT_EQ(View.SliderPosition, 5);
    EXPECT_EQ(View.Selection, 2);
    EXPECT_EQ(View.Information, "") << "selection lines leave the information caption alone";
    Procedure.SetSelection(0);
    EXPECT_EQ(LastMessage(), "Selection: X");
    EXPECT_EQ(Engine.PlayedBank(), Procedure.HiddenBank() - 1);
    // On A, a new draw of X does not change what plays.
    Procedure.SetSelection(1);
    // Ten draws make it very likely that the bank of B is drawn at least once.
    for (int i = 0; i < 10; ++i) {
        Procedure.DrawHiddenBank();
        EXPECT_EQ(Engine.PlayedBank(), 0);
    }
}

TEST_F(ProcedureTest, WrongTagRaisesAndKeepsThePlayedBank) {
    Procedure.BeginTest(0, false);
    Procedure.SetSelection(2);
    try {
        Procedure.SetSelection(3);
        FAIL() << "no error";
    } catch (const EKEPError& E) {
        EXPECT_STREQ(E.what(), "Wrong tag!");
    }
    // The new tag is kept although the call threw, while the engine stays on B; asking for the
    // gain of that tag throws as well.
    EXPECT_EQ(Procedure.Selection(), 3);
    EXPECT_EQ(Engine.PlayedBank(), 1);
    EXPECT_THROW(Procedure.ShowSelectionGain(), EKEPError);
}

TEST_F(ProcedureTest, LargeDifferencesClampTheSliderAndSilenceTheOutput) {
    Procedure.BeginTest(0, false);
    Procedure.SetSelection(2);
    Procedure.AnswerTrial(false); // 31
    EXPECT_EQ(View.SliderPosition, 15);
    EXPECT_EQ(View.GainCaption, "15 dB");
    // The filter gets the full 31 / 2 = 15.5; only the slider and its caption stop at 15.
    EXPECT_EQ(Engine.PeakFilter(1, 0).Gain(), 15.5);
    const int Writes = View.CaptionWrites;
    Procedure.AnswerTrial(false); // 96.1: the clamped position does not change
    EXPECT_EQ(View.CaptionWrites, Writes);
    Procedure.SetSelection(1);
    EXPECT_EQ(View.GainCaption, "-15 dB");
    while (Procedure.Difference() < 800) Procedure.AnswerTrial(false);
    // The difference runs 10, 31, 96.1, 297.91, 923.521. The formula checked at the start would
    // give about 1e-23 here, but the factor must be exactly 0 while the filters keep following.
    EXPECT_EQ(Engine.LevelFactor(), 0.0);
    EXPECT_EQ(Engine.PeakFilter(0, 0).Gain(), -0.5 * Procedure.Difference());
}

TEST_F(ProcedureTest, AnswersBeforeAnyTestKeepDifferenceZero) {
    Procedure.DrawHiddenBank();
    Procedure.AnswerTrial(true);
    Procedure.SkipTrial();
    // The rule only multiplies, so 0 stays 0. No total is set, so the caption leaves it out and no
    // finish is asked for.
    EXPECT_EQ(Procedure.Difference(), 0);
    EXPECT_EQ(LastMessage(), "Trial 2: Skipped (0)");
    EXPECT_EQ(View.Information, "Trial: 3");
    EXPECT_EQ(View.Finishes, 0);
}

TEST_F(ProcedureTest, GainSliderMovesTheFiltersOnlyWhileEnabled) {
    // Captions use the locale's decimal separator.
    const std::string Dot = LocaleDecimalSeparator();
    Procedure.GainSliderChanged(-7.5, true);
    EXPECT_EQ(View.GainCaption, "-7" + Dot + "5 dB");
    for (int B = 0; B < 2; ++B)
        for (int C = 0; C < 2; ++C) EXPECT_EQ(Engine.PeakFilter(B, C).Gain(), -7.5);
    // A disabled slider still updates the caption, rounded to one decimal, but the filters keep
    // -7.5.
    Procedure.GainSliderChanged(3.26, false);
    EXPECT_EQ(View.GainCaption, "3" + Dot + "3 dB");
    EXPECT_EQ(Engine.PeakFilter(0, 0).Gain(), -7.5);
}

TEST_F(ProcedureTest, LogEventStampsAndCaptions) {
    Procedure.LogEvent("Full test started");
    EXPECT_EQ(LastMessage(), "Full test started");
    EXPECT_EQ(View.Information, "Full test started");
}

} // namespace
