/*
 * Checks the reader of the audio test's event log: ParseEventLog turns lines of text into tests,
 * trials, survey fields, program records and notes, which are compared here with what was put in.
 * The lines come from literals, from fixture files, or from ProgramLog, which drives the real
 * procedure and event log through a stub view. With ProgramLog the order is Start, then Answer,
 * then a look at All, copied first where a case edits the lines. For whole staircases the expected
 * d is recomputed with InitialDifference and NextDifference, allowing for the log's rounding. Note
 * texts count lines from 1, while the index fields of the records count from 0.
 */
#include "KEP_ResultsLog.h"
#include "KEP_ResultsStream.h"

#include "KEP_Types.h"

#include <climits>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

// The cases that read what the program's own procedure writes need the program's layer, which
// the plain (Windows) build does not have.
#if KEP_TEST_PROGRAM_LAYER
#include "KEP_DspLibrary.h"
#include "KEP_PlatformFormat.h"
#include "KEP_TonvikProcedure.h"

#include <QString>
#include <QTime>
#endif

namespace {

using Lines = std::vector<std::string>;

#if KEP_TEST_PROGRAM_LAYER
// The window's side of the procedure: a gain slider that clamps and nothing else.
class TQuietView : public ITonvikProcedureView {
public:
    // Not owned. It is null until ProgramLog's constructor body sets it, because the view has to
    // exist before the procedure that takes a reference to it.
    TTonvikProcedure* Procedure = nullptr;
    double SliderPosition = 15;
    int Finishes = 0;
    void ShowSelection(int) override {}
    void SetGainSliderPosition(double P) override {
        // Clamping comes before the comparison, so a request for 20 while the slider stands at 15
        // counts as no movement.
        P = std::clamp(P, -15.0, 15.0);
        // An unchanged position is not reported. This also ends the exchange if the procedure
        // answers GainSliderChanged by setting the same position again.
        if (P == SliderPosition) return;
        SliderPosition = P;
        // Calls back into the procedure before SetGainSliderPosition returns, so the procedure is
        // re-entered while it is still moving the slider.
        Procedure->GainSliderChanged(P, false);
    }
    void SetGainCaption(const std::string&) override {}
    void SetInformation(const std::string&) override {}
    void LockAnswers() override {}
    void FinishTest() override { ++Finishes; }
};
#endif

#if KEP_TEST_PROGRAM_LAYER
// The program's procedure writing into its real event log.
class ProgramLog {
public:
    // Members are constructed in the order of declaration and destroyed in reverse. View, Engine
    // and Log must stay above Procedure, which is handed references to them.
    TQuietView View;
    TTonvikAudioEngine Engine;
    TTonvikEventLog Log;
    TTonvikProcedure Procedure{View, Engine, Log};

    ProgramLog() {
        KepDspLibraryStartup();
        // Closes the circle between view and procedure. A slider movement before this line would
        // go through a null pointer.
        View.Procedure = &Procedure;
    }
    // The start as the window's menu items run it.
    void Start(bool Full) {
        // A full test gets its number of trials, training gets 0, which here means no end: forty
        // answers leave it running. The event logged next is the start line at which the reader
        // opens a new test.
        Procedure.BeginTest(Full ? FullTestTrials : 0, Full);
        Procedure.LogEvent(Full ? "Full test started" : "training test started");
    }
    // Answers as given: 'c' correct, 'w' wrong, 's' skip.
    void Answer(const std::string& Pattern) {
        // Letters other than 's' and 'c' count as wrong answers, so a typing error in a pattern
        // shows up as a 'w' and not as a failure here.
        for (const char A : Pattern) {
            if (A == 's')
                Procedure.SkipTrial();
            else
                Procedure.AnswerTrial(A == 'c');
        }
    }
    const Lines& All() const { return Log.Lines(); }
};

bool ValidUtf8(const std::string& S) {
    // fromUtf8 puts a replacement character in place of bytes that are not valid UTF-8, so such
    // text does not survive the way there and back. A lone FF, for example, returns as the three
    // bytes EF BF BD.
    const QString Q = QString::fromUtf8(S);
    return Q.toUtf8().toStdString() == S;
}
#endif

#if KEP_TEST_PROGRAM_LAYER
// d of the line as the program formats it, for comparison with what was read back.
void ExpectStaircase(const TTestRecord& T, const std::string& Pattern) {
    // A failed ASSERT leaves this helper, not the calling test. It is needed before the loop,
    // which indexes Trials by the length of Pattern.
    ASSERT_EQ(T.Trials.size(), Pattern.size());
    double D = InitialDifference;
    for (std::size_t I = 0; I < Pattern.size(); ++I) {
        const TTrialRecord& R = T.Trials[I];
        const TTrialAnswer A = Pattern[I] == 'c'   ? TTrialAnswer::taCorrect
                               : Pattern[I] == 'w' ? TTrialAnswer::taWrong
                                                   : TTrialAnswer::taSkipped;
        EXPECT_EQ(R.Number, static_cast<int>(I) + 1);
        EXPECT_EQ(R.Answer, A) << I;
        // Rounding to four digits shifts a value by at most half a unit of the fourth digit,
        // relatively at most 0.0005. For example 4.21875 is written as 4.219, which is 0.00025 off
        // where about 0.0021 is allowed.
        EXPECT_NEAR(R.Difference, D, D * 5e-4) << I; // 4 significant digits in the log
        EXPECT_FALSE(R.DifferenceUnreadable);
        EXPECT_GE(R.SecondOfDay, 0) << R.TimeText;
        // D goes on from the unrounded value and the expected answer, so neither rounding nor a
        // misread trial spreads into the following comparisons.
        D = NextDifference(D, A);
    }
}
#endif

#if KEP_TEST_PROGRAM_LAYER
// One log holds the stages of a session in sequence: two answers outside a test, a training of 7
// trials, a full test given up after 4, and a full test of 20 with its survey. The reader has to
// split it by the start lines alone.
TEST(ResultsLogTest, ProgramLogWithIdleAnswersTrainingAbandonedAndFinalTest) {
    ProgramLog P;
    // Taken before the first line is written and matched by After below, so that the start time
    // read back can be bracketed without knowing it exactly.
    const int Before = QTime::currentTime().msecsSinceStartOfDay() / 1000;
    P.Answer("cw"); // before any test: d stays 0
    P.Procedure.LogEvent("audio file Song.mp3 selected");
    P.Start(false);
    // Added straight to the log, past the procedure, so only the reader sees this frequency.
    // TimeStamp gives the line the same form of time as the procedure's own lines.
    P.Log.Add(TimeStamp() + " - Frequency changed: 2.5 kHz");
    P.Answer("ccwsccc");
    P.Start(true);
    P.Procedure.LogEvent("pink noise selected"); // before the first trial: no change within the test
    P.Answer("cccc");
    P.Start(true);
    // Exactly twenty answers: the twentieth is the one that completes a full test.
    const std::string Final = "ccwccscwccccwcsccwcc";
    P.Answer(Final);
    // Neither the training nor the abandoned full test may have called FinishTest; the one call
    // comes from the last answer of Final.
    EXPECT_EQ(P.View.Finishes, 1);
    // What FinishTest adds after the survey.
    P.Log.Add("Age: 33");
    P.Log.Add("Setup: Headphones HD600 - open");
    P.Log.Add("Gender: Female");
    const int After = QTime::currentTime().msecsSinceStartOfDay() / 1000;

    const TEventLogContents C = ParseEventLog(P.All());
    // ASSERT and not EXPECT wherever elements are indexed afterwards: with a wrong count the test
    // must stop before it reads past the end.
    ASSERT_EQ(C.LooseTrials.size(), 2u);
    EXPECT_EQ(C.LooseTrials[0].Difference, 0.0);
    EXPECT_EQ(C.LooseTrials[1].Answer, TTrialAnswer::taWrong);
    ASSERT_EQ(C.Tests.size(), 3u);

    const TTestRecord& Training = C.Tests[0];
    EXPECT_EQ(Training.Kind, TTestKind::tkTraining);
    // CarriedOver marks a test that was still running when another start line came. The last test
    // of a log has it false, whether completed or not.
    EXPECT_TRUE(Training.CarriedOver);
    EXPECT_FALSE(Training.Completed);
    ExpectStaircase(Training, "ccwsccc");
    // The file was selected before this test's start line, so a selection stays in force across
    // starts.
    EXPECT_EQ(Training.Signal, "Song.mp3");
    EXPECT_TRUE(Training.SignalFromLog);
    EXPECT_EQ(Training.FrequencyText, "2.5 kHz");
    EXPECT_DOUBLE_EQ(Training.FrequencyHz, 2500.0);

    const TTestRecord& Abandoned = C.Tests[1];
    EXPECT_EQ(Abandoned.Kind, TTestKind::tkFull);
    EXPECT_TRUE(Abandoned.CarriedOver);
    EXPECT_FALSE(Abandoned.Completed);
    EXPECT_FALSE(Abandoned.Survey.Present);
    ExpectStaircase(Abandoned, "cccc");
    EXPECT_EQ(Abandoned.Signal, "Pink noise");

    const TTestRecord& Full = C.Tests[2];
    EXPECT_TRUE(Full.Completed);
    EXPECT_FALSE(Full.CarriedOver);
    ExpectStaircase(Full, Final);
    EXPECT_EQ(Full.NumberingGaps, 0);
    // No selection line stands within this test. The pink noise chosen during the abandoned one is
    // still in force.
    EXPECT_EQ(Full.Signal, "Pink noise");
    // The 2.5 kHz of the training is not carried along: unlike the signal, the frequency of this
    // full test is back at 1000 Hz.
    EXPECT_DOUBLE_EQ(Full.FrequencyHz, 1000.0);
    EXPECT_DOUBLE_EQ(Full.Bandwidth, 1.0);
    EXPECT_TRUE(Full.Survey.Present);
    EXPECT_EQ(Full.Survey.Age, "33");
    EXPECT_EQ(Full.Survey.Setup, "Headphones HD600 - open");
    EXPECT_EQ(Full.Survey.Gender, "Female");
    // EndLine is the index of the last line belonging to the test, survey included, hence size
    // minus 1 when the survey closes the log.
    EXPECT_EQ(Full.EndLine, P.All().size() - 1);
    // The time stamps of this machine's locale are understood.
    EXPECT_GE(Full.StartSecondOfDay, Before - 1);
    EXPECT_LE(Full.StartSecondOfDay, After + 1);

    // The conversion for the staircase evaluation keeps the trials one to one and in order,
    // skipped ones included.
    const std::vector<TStaircaseTrial> S = StaircaseTrials(Full);
    ASSERT_EQ(S.size(), Full.Trials.size());
    for (std::size_t I = 0; I < S.size(); ++I) {
        EXPECT_EQ(S[I].Answer, Full.Trials[I].Answer);
        EXPECT_EQ(S[I].Difference, Full.Trials[I].Difference);
    }
    // Two idle answers and the abandoned tests are noted; nothing else.
    EXPECT_EQ(C.Notes.size(), 4u) << ::testing::PrintToString(C.Notes);
}
#endif

#if KEP_TEST_PROGRAM_LAYER
// The survey lines in the program's order, in the order older versions wrote, partial, and
// followed by the MP3 file's path (which may hold " - " and digits).
TEST(ResultsLogTest, SurveyOrdersAndThePathLine) {
    struct Case {
        Lines After;
        std::string Age, Setup, Gender, Signal;
    };
    // A path line has no key, so the reader must tell it from a survey line and from an event. "10
    // - 12:30 Mix.mp3" is there because it holds both the separator and something like a time.
    const Case Cases[] = {
        {{"Age: 33", "Setup: Speakers", "Gender: Male"}, "33", "Speakers", "Male", "Pink noise"},
        {{"Setup: Speakers", "Age: 33", "Gender: Male"}, "33", "Speakers", "Male", "Pink noise"},
        {{"Gender: Female", "Setup: Speakers"}, "", "Speakers", "Female", "Pink noise"},
        {{"Age: 41", "Gender: Male", "/home/ann/Music/01 - Intro.mp3"},
         "41",
         "",
         "Male",
         "/home/ann/Music/01 - Intro.mp3"},
        {{"C:\\Music\\10 - 12:30 Mix.mp3"}, "", "", "", "C:\\Music\\10 - 12:30 Mix.mp3"},
        {{"/music/a.mp3", "Age: 20"}, "20", "", "", "/music/a.mp3"},
    };
    for (const Case& K : Cases) {
        ProgramLog P;
        P.Start(true);
        // Twenty answers complete the test. Survey lines are accepted only after a completed full
        // test and would otherwise be noted as stray.
        P.Answer("cccccwcccccwcccccwcc");
        // A copy, since the lines after the test are added by hand and the log itself stays as the
        // program wrote it.
        Lines L = P.All();
        L.insert(L.end(), K.After.begin(), K.After.end());
        const TEventLogContents C = ParseEventLog(L);
        ASSERT_EQ(C.Tests.size(), 1u);
        const TTestRecord& T = C.Tests[0];
        EXPECT_TRUE(T.Completed);
        // One filled field is enough for a survey to be present; a path line alone does not make
        // one.
        EXPECT_EQ(T.Survey.Present, !K.Age.empty() || !K.Setup.empty() || !K.Gender.empty());
        EXPECT_EQ(T.Survey.Age, K.Age) << K.After[0];
        EXPECT_EQ(T.Survey.Setup, K.Setup) << K.After[0];
        EXPECT_EQ(T.Survey.Gender, K.Gender) << K.After[0];
        // The path replaces the signal found in the events; without a path the default "Pink
        // noise" stands.
        EXPECT_EQ(T.Signal, K.Signal) << K.After[0];
        // The streamed message is evaluated only if the expectation fails, so Notes[0] is not
        // touched while the list is empty.
        EXPECT_TRUE(C.Notes.empty()) << C.Notes[0];
    }
}
#endif

// The last selection before the end of a test decides its signal. In the training, "b c.mp3" is
// replaced by pink noise before a trial and passes without a note; d.mp3 comes after trial 1 and
// is noted, though it still becomes the signal.
TEST(ResultsLogTest, SignalInForceAtEachTest) {
    const Lines L = {
        "10:00:00 - Full test started",         // no selection yet: the default
        "10:00:01 - audio file a.mp3 selected", // during the test: it counts for this one
        "10:00:02 - Trial 1: Correct (10)",       "10:00:03 - training test started",
        "10:00:04 - audio file b c.mp3 selected", "10:00:05 - pink noise selected",
        "10:00:06 - Full test started",           "10:00:07 - Trial 1: Correct (10)",
        "10:00:08 - audio file d.mp3 selected", // changed in the middle of a test
        "10:00:09 - Trial 2: Correct (7.5)",
    };
    const TEventLogContents C = ParseEventLog(L);
    ASSERT_EQ(C.Tests.size(), 3u);
    EXPECT_EQ(C.Tests[0].Signal, "a.mp3");
    EXPECT_EQ(C.Tests[1].Signal, "Pink noise");
    EXPECT_TRUE(C.Tests[1].SignalFromLog);
    EXPECT_EQ(C.Tests[2].Signal, "d.mp3");
    EXPECT_EQ(C.Notes.back(), "line 9: test signal changed during the test");
    // With no selection in the log the signal is an assumed default, and SignalFromLog is how a
    // caller can tell.
    EXPECT_FALSE(ParseEventLog({"1:00:00 - Full test started"}).Tests[0].SignalFromLog);
}

// Forms that other locales and older program versions write; lines typed here because this
// machine's locale writes only one of them.
TEST(ResultsLogTest, LocaleFormsOfTimeStampsAndNumbers) {
    struct Case {
        std::string Line;
        TTrialAnswer Answer;
        double D;
        int Second;
    };
    // Second is hours * 3600 + minutes * 60 + seconds: 14:03:27 gives 50400 + 180 + 27 = 50607.
    // The bytes before one of the 2:03:27 entries must act as an afternoon marker, or the result
    // would be 7407. That literal is split because a hex escape takes in the digits that follow
    // it. An impossible or absent time gives -1, but the trial is still kept.
    const Case Cases[] = {
        {"14:03:27 - Trial 1: Correct (10)", TTrialAnswer::taCorrect, 10, 50607},
        {"2:03:27 PM - Trial 1: Wrong (7,5)", TTrialAnswer::taWrong, 7.5, 50607},
        {"12:00:05 AM - Trial 1: Skipped (0,5625)", TTrialAnswer::taSkipped, 0.5625, 5},
        {"9:05 - Trial 1: Correct (2.751E0004)", TTrialAnswer::taCorrect, 27510, 32700},
        {"09.05.07 - Trial 1: Correct (1,234E-0005)", TTrialAnswer::taCorrect, 1.234e-5, 32707},
        {"\xE4\xB8\x8B\xE5\x8D\x88"
         "2:03:27 - Trial 1: Correct (1000)",
         TTrialAnswer::taCorrect, 1000, 50607},
        {"14 h 03 min 27 s - Trial 1: Correct (5.625)", TTrialAnswer::taCorrect, 5.625, 50607},
        {"2:03:27 p.m. - trial 1: correct (10)", TTrialAnswer::taCorrect, 10, 50607},
        {"  14:03:27 -  Trial  1 :  Wrong  ( 31 )  ", TTrialAnswer::taWrong, 31, 50607},
        {"14:03:27.250 - Trial 1: Correct (10)", TTrialAnswer::taCorrect, 10, 50607},
        {"25:03:27 - Trial 1: Correct (10)", TTrialAnswer::taCorrect, 10, -1},
        {"13:03:27 PM - Trial 1: Correct (10)", TTrialAnswer::taCorrect, 10, -1},
        {"Trial 1: Correct (10)", TTrialAnswer::taCorrect, 10, -1},
    };
    for (const Case& K : Cases) {
        // The start line in front gives the trial a test to belong to; without it the trial would
        // land in LooseTrials.
        const TEventLogContents C = ParseEventLog({"10:00:00 - Full test started", K.Line});
        ASSERT_EQ(C.Tests.size(), 1u) << K.Line;
        ASSERT_EQ(C.Tests[0].Trials.size(), 1u) << K.Line;
        const TTrialRecord& R = C.Tests[0].Trials[0];
        EXPECT_EQ(R.Answer, K.Answer) << K.Line;
        EXPECT_DOUBLE_EQ(R.Difference, K.D) << K.Line;
        EXPECT_EQ(R.SecondOfDay, K.Second) << K.Line;
        EXPECT_EQ(R.LineIndex, 1u);
    }
    // Twelve is the special case of the 12 h clock: 12:30 PM stays at 12 h, 45000 s, while 12:30
    // AM becomes 0 h, 1800 s.
    EXPECT_EQ(TimeStampSecondOfDay("12:30:00 PM"), 45000);
    EXPECT_EQ(TimeStampSecondOfDay("12:30:00 AM"), 1800);
    EXPECT_EQ(TimeStampSecondOfDay("\xEC\x98\xA4\xEC\xA0\x84 9:00:00"), 32400);
    // A leap second would give 86400, which is beyond the day, so it is held at 86399, the last
    // valid second.
    EXPECT_EQ(TimeStampSecondOfDay("23:59:60"), 86399);
    // Rejected are a lone hour, minute 60, an hour of three digits, and both markers at once. The
    // result is -1 because 0 is a valid time, midnight.
    for (const char* Bad : {"", "14", "abc", "14:60:00", "140:3:27", "AM PM 1:00"})
        EXPECT_EQ(TimeStampSecondOfDay(Bad), -1) << Bad;
}

#if KEP_TEST_PROGRAM_LAYER
TEST(ResultsLogTest, NumberingGapsAndLostLines) {
    // Trial 3 lost: the trials are kept and the gap noted.
    const TEventLogContents Gap =
        ParseEventLog({"1:00:00 - Full test started", "1:00:01 - Trial 1: Correct (10)",
                       "1:00:02 - Trial 2: Correct (7.5)", "1:00:04 - Trial 4: Wrong (4.219)"});
    ASSERT_EQ(Gap.Tests.size(), 1u);
    EXPECT_EQ(Gap.Tests[0].Trials.size(), 3u);
    // Counts places where the numbering jumps. The lost trial is not filled in, so the position in
    // Trials and Number differ from there on: index 2 holds trial 4.
    EXPECT_EQ(Gap.Tests[0].NumberingGaps, 1);
    EXPECT_EQ(Gap.Notes, Lines{"line 4: trial number 4 where 3 was expected"});

    // A full test whose 7th line was lost: the 20th line still ends it, the survey belongs to it.
    ProgramLog P;
    P.Start(true);
    P.Answer("cwcwcwcwcwcwcwcwcwcw");
    Lines L = P.All();
    // Index 0 is the start line, so index 7 is the line of trial 7.
    L.erase(L.begin() + 7);
    L.push_back("Age: 50");
    TEventLogContents C = ParseEventLog(L);
    ASSERT_EQ(C.Tests.size(), 1u);
    // Completion follows from the trial number 20, not from the count, which is 19 here.
    EXPECT_TRUE(C.Tests[0].Completed);
    EXPECT_EQ(C.Tests[0].Trials.size(), 19u);
    EXPECT_EQ(C.Tests[0].Survey.Age, "50");

    // The 20th line lost too: the survey shows the test ended.
    L.erase(L.end() - 2);
    C = ParseEventLog(L);
    ASSERT_EQ(C.Tests.size(), 1u);
    EXPECT_TRUE(C.Tests[0].Completed);
    EXPECT_EQ(C.Tests[0].Survey.Age, "50");
    EXPECT_EQ(C.Notes.back(),
              "line 20: survey after 18 trials: the test is taken as completed, trial lines are missing");

    // Training has no end: 40 trials stay one running test.
    ProgramLog T;
    T.Start(false);
    // Twice the length of a full test, so a reader that applied the limit of 20 to training would
    // show it here.
    T.Answer(std::string(40, 'c'));
    C = ParseEventLog(T.All());
    ASSERT_EQ(C.Tests.size(), 1u);
    EXPECT_EQ(C.Tests[0].Trials.size(), 40u);
    EXPECT_FALSE(C.Tests[0].Completed);
    EXPECT_FALSE(C.Tests[0].CarriedOver);
}
#endif

// Each way of not fitting has its own note. "Unknown event" is for lines with a readable time
// stamp, "not understood" for lines without one.
TEST(ResultsLogTest, LinesThatFitNowhereAreNoted) {
    const TEventLogContents C = ParseEventLog({
        "Age: 12",                           // no test before it
        "10:00:00 - Trial 1: Correct (0)",   // idle answer
        "10:00:01 - Full test started",      //
        "10:00:02 - Trial 1: Maybe (10)",    // unknown answer word
        "10:00:03 - something else",         //
        "random words",                      //
        "",                                  // blank lines are ignored
        "10:00:04 - Trial 1: Correct (abc)", // d unreadable, trial kept
        "10:00:05 - Trial 2: Correct (7.5",  // cut short
    });
    ASSERT_EQ(C.Tests.size(), 1u);
    // The "Maybe" line does not count as trial 1, so the real trial 1 after it causes no numbering
    // note.
    ASSERT_EQ(C.Tests[0].Trials.size(), 2u);
    // An unreadable d becomes NaN and sets the flag, so that it cannot be mistaken for the true 0
    // of an idle answer.
    EXPECT_TRUE(std::isnan(C.Tests[0].Trials[0].Difference));
    EXPECT_TRUE(C.Tests[0].Trials[0].DifferenceUnreadable);
    // The missing bracket costs only a note: the digits before the cut are taken as they stand.
    EXPECT_DOUBLE_EQ(C.Tests[0].Trials[1].Difference, 7.5);
    EXPECT_FALSE(C.Tests[0].Survey.Present);
    // The whole list is compared, so an extra note fails as well. The start line and the blank
    // line must add none.
    EXPECT_EQ(
        C.Notes,
        (Lines{"line 1: survey line without a completed full test before it: Age: 12",
               "line 2: trial outside any test", "line 4: unknown event: 10:00:02 - Trial 1: Maybe (10)",
               "line 5: unknown event: 10:00:03 - something else", "line 6: not understood: random words",
               "line 8: d is not a finite number", "line 9: trial line cut short"}));
}

// Bytes no program writes: numbers beyond any range, NUL bytes, very long lines, text in an
// 8-bit code page.
TEST(ResultsLogTest, HostileContentIsReadWithoutHarm) {
    const std::string Long(1 << 20, 'x');
    // Numbers too large must saturate instead of wrapping or throwing. The line with a NUL is
    // built with an explicit length, as the string constructor would otherwise stop at that byte.
    const TEventLogContents C = ParseEventLog({
        "10:00:00 - Full test started",
        "10:00:01 - Trial 99999999999999: Correct (1e400)",
        "10:00:02 - Trial 2: Wrong (" + std::string(400, '9') + ")",
        "10:00:03 - Trial 3: Skipped (1e-400)",
        "10:00:04 - Trial 4: Skipped (-INF)",
        std::string("10:00:05 - Trial\0 5: Correct (10)", 34),
        "10:00:06 - " + Long,
        Long + " - Trial 5: Correct (10)",
    });
    ASSERT_EQ(C.Tests.size(), 1u);
    const auto& T = C.Tests[0].Trials;
    ASSERT_EQ(T.size(), 4u) << ::testing::PrintToString(C.Notes);
    // The number has 14 digits, more than an int holds, and ends at the largest int.
    EXPECT_EQ(T[0].Number, INT_MAX);
    EXPECT_TRUE(std::isinf(T[0].Difference));
    EXPECT_TRUE(T[0].DifferenceUnreadable);
    EXPECT_TRUE(std::isinf(T[1].Difference));
    // 1e-400 is smaller than the smallest double and is read as 0, whereas 1e400 and the 400 nines
    // become infinite.
    EXPECT_EQ(T[2].Difference, 0.0);
    EXPECT_TRUE(std::isinf(T[3].Difference) && T[3].Difference < 0);
    // The line with a NUL inside its word and the two long ones are noted, in short.
    ASSERT_GE(C.Notes.size(), 3u);
    EXPECT_EQ(C.Notes[C.Notes.size() - 3].substr(0, 22), "line 6: unknown event:");
    EXPECT_EQ(C.Notes.back().substr(0, 22), "line 8: not understood");
    // Two of the lines hold more than a million characters. Notes quote their line in shortened
    // form, so a log cannot swell them.
    for (const std::string& N : C.Notes) EXPECT_LT(N.size(), 200u);

    // A completed test with survey text in Windows-1252: the fields come out as UTF-8.
    Lines L = {"10:00:00 - Full test started"};
    for (int I = 1; I <= 20; ++I) L.push_back("10:00:01 - Trial " + std::to_string(I) + ": Correct (1)");
    // In Windows-1252 F6 is the letter ö and 80 the euro sign. Neither byte is valid UTF-8 in this
    // place, and that is why the field has to be converted.
    L.push_back("Setup: K\xF6rperschall \x80 100");
    L.push_back("Age: 33\xFF");
    const TEventLogContents W = ParseEventLog(L);
    ASSERT_EQ(W.Tests.size(), 1u);
    EXPECT_EQ(W.Tests[0].Survey.Setup, "K\xC3\xB6rperschall \xE2\x82\xAC 100");
    EXPECT_EQ(W.Tests[0].Survey.Age, "33\xC3\xBF");
}

// Deep repetition keeps the records bounded: of thousands of test starts the last tests are kept
// (the one a results file was written for comes last), and a line of thousands of items keeps a
// few of them.
TEST(ResultsLogTest, RepetitionKeepsTheLastTestsAndAFewItems) {
    Lines L(2500, "10:00:00 - Full test started");
    L.push_back("10:00:01 - Program: Tonvik 0.2.0; Driver: KEP PortAudio");
    std::string Items, Extra;
    for (int I = 0; I < 1000; ++I) Items += "; Key " + std::to_string(I) + ": " + std::to_string(I);
    for (int I = 0; I < 1000; ++I) Extra += "; X" + std::to_string(I) + ": y";
    // Extends the program line added above. It has to happen before the study line is pushed,
    // because back() would then be that one.
    L.back() += Items;
    L.push_back("10:00:02 - Study: S; Trials: 20" + Extra);
    for (int I = 1; I <= 20; ++I) L.push_back("10:00:03 - Trial " + std::to_string(I) + ": Correct (1)");
    L.push_back("Age: 30");
    const TEventLogContents C = ParseEventLog(L);
    ASSERT_EQ(C.Tests.size(), MaxLogTests);
    const TTestRecord& Last = C.Tests.back();
    EXPECT_TRUE(Last.Completed);
    EXPECT_EQ(Last.Trials.size(), 20u);
    EXPECT_EQ(Last.Survey.Age, "30");
    EXPECT_EQ(Last.StartLine, 2499u);
    // The starts have the indices 0 to 2499. Keeping the last 1000 drops 1500, so the first test
    // kept begins at line index 1500.
    EXPECT_EQ(C.Tests.front().StartLine, 2500u - MaxLogTests);
    ASSERT_GE(C.Notes.size(), 2u);
    EXPECT_EQ(C.Notes[C.Notes.size() - 2],
              "1500 earlier tests left out (only the last 1000 of a log are kept)");
    EXPECT_EQ(Last.Program.Driver, "KEP PortAudio");
    // The line offers 1001 items, Driver and a thousand keys, and the list stops at 64. Driver is
    // read into its own field as well.
    EXPECT_EQ(Last.Program.Items.size(), 64u);
    EXPECT_EQ(Last.Study.Trials, 20);
    EXPECT_EQ(Last.Study.Extra.size(), 64u);
    EXPECT_EQ(C.TextLines, L.size());
    // Lines of the tests that were left out count as recognised too, so the ratio of both counters
    // still describes the whole log.
    EXPECT_EQ(C.RecognisedLines, L.size());
}

TEST(ResultsLogTest, LinesRecognisedAmongTheLinesWithText) {
    const TEventLogContents C =
        ParseEventLog({"", "  ", "Dear diary", "Age: 3", "10:00 - Trial 1: Correct (1)", "12:00 - lunch"});
    // Empty lines and lines of blanks are not counted as text, which leaves four of the six.
    EXPECT_EQ(C.TextLines, 4u);
    // The survey line and the trial are recognised by their form, though no test is there to take
    // them. A time stamp alone, as before "lunch", is not enough.
    EXPECT_EQ(C.RecognisedLines, 2u);
}

#if KEP_TEST_PROGRAM_LAYER
// Random damage to a log the program wrote: whatever comes out, nothing throws, every index
// points into the log and every text field is valid UTF-8.
TEST(ResultsLogTest, RandomlyDamagedLogsNeverBreakTheReader) {
    ProgramLog P;
    P.Answer("c");
    P.Start(false);
    P.Answer("cwcs");
    P.Start(true);
    P.Answer("ccwccscwccccwcsccwcc");
    Lines Good = P.All();
    Good.insert(Good.end(), {"Age: 33", "Setup: HD 600", "Gender: Male", "/music/a - b.mp3"});
    // The fixed seed makes the same build meet the same damage again, so the round printed by a
    // failure can be reproduced.
    std::mt19937 Random(12345);
    // The characters of time stamps and trial lines, so that edits often give lines that are
    // nearly right, together with bytes that break UTF-8 and line ends.
    std::string Alphabet = "0123456789:.,-() ETrialCorectWngSkpd\xFF\xC3\x80\r\n\t";
    // Appended separately, because a NUL inside the literal would have ended the string there.
    Alphabet += '\0';
    int Completed = 0;
    for (int Round = 0; Round < 3000; ++Round) {
        Lines L = Good;
        const int Edits = 1 + static_cast<int>(Random() % 8);
        // The check for an empty log protects the modulo by L.size() below, which must not be
        // zero.
        for (int E = 0; E < Edits && !L.empty(); ++E) {
            // The reference is valid only until L itself is changed. The cases that erase or
            // insert a line must not use it afterwards.
            std::string& Line = L[Random() % L.size()];
            switch (Random() % 7) {
            case 0: // change a byte
                if (!Line.empty()) Line[Random() % Line.size()] = Alphabet[Random() % Alphabet.size()];
                break;
            case 1: // insert bytes
                // The + 1 lets the bytes go behind the last character too, and keeps the modulo
                // valid for an empty line.
                Line.insert(Random() % (Line.size() + 1),
                            std::string(1 + Random() % 5, Alphabet[Random() % Alphabet.size()]));
                break;
            case 2: // cut the line
                Line.resize(Random() % (Line.size() + 1));
                break;
            case 3: // drop a line
                L.erase(L.begin() + static_cast<long>(Random() % L.size()));
                break;
            case 4: // repeat a line
                // The inserted line comes from the same vector, which std::vector::insert allows
                // for a single element.
                L.insert(L.begin() + static_cast<long>(Random() % L.size()), L[Random() % L.size()]);
                break;
            case 5: // swap two lines
                std::swap(L[Random() % L.size()], L[Random() % L.size()]);
                break;
            default: // random bytes
                // About a quarter of the bytes are replaced by random values, which seldom leaves
                // valid UTF-8.
                for (char& C : Line)
                    if (Random() % 4 == 0) C = static_cast<char>(Random());
                break;
            }
        }
        // Declared ahead of the macro, which wraps its statement in a block of its own; a variable
        // declared in there would be gone afterwards.
        TEventLogContents C;
        ASSERT_NO_THROW(C = ParseEventLog(L)) << Round;
        for (const TTestRecord& T : C.Tests) {
            // Together with the next check this puts both indices inside the log, so a caller may
            // index the lines with them.
            ASSERT_LE(T.StartLine, T.EndLine);
            ASSERT_LT(T.EndLine, L.size());
            ASSERT_TRUE(ValidUtf8(T.Signal) && ValidUtf8(T.Survey.Age) && ValidUtf8(T.Survey.Setup) &&
                        ValidUtf8(T.Survey.Gender) && ValidUtf8(T.StartTimeText))
                << Round;
            for (const TTrialRecord& R : T.Trials) {
                ASSERT_LT(R.LineIndex, L.size());
                ASSERT_TRUE(ValidUtf8(R.TimeText));
            }
            Completed += T.Completed;
        }
        for (const std::string& N : C.Notes) ASSERT_TRUE(ValidUtf8(N)) << N;
    }
    // Most damage leaves the final test recognisable.
    EXPECT_GT(Completed, 1000);
}
#endif

TEST(ResultsLogTest, LineSplitting) {
    struct Case {
        std::string Text;
        Lines Expected;
    };
    // CR LF is one break, a lone CR or LF one each, so "\n\r" is two with an empty line between. A
    // break at the end opens no further line: "a\r\n" is one line, while a text of just "\r\n" is
    // one empty line. NUL is an ordinary character.
    const Case Cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\nc\r\nd", {"a", "b", "c", "d"}},
        {"\r\n", {""}},
        {"a\r\n\r\n", {"a", ""}},
        {"a\n\rb", {"a", "", "b"}},
        {std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
    };
    for (const Case& K : Cases) EXPECT_EQ(SplitLogLines(K.Text), K.Expected) << K.Text;
#if KEP_TEST_PROGRAM_LAYER
    // The program's own splitter has to agree on the lone CR, or both sides would count lines
    // differently.
    EXPECT_EQ(TTonvikEventLog::SplitLines("x\ry"), (Lines{"x", "y"}));
#endif
}

// The files of Tests/Fixtures/Results, written by the program (see the README there).
TEST(ResultsFixturesTest, FilesWrittenByTheProgramReadAsTheyWereMade) {
    struct TestShape {
        TTestKind Kind;
        bool Completed, CarriedOver;
        std::size_t Trials;
    };
    struct Case {
        std::string Name;
        TEventLogFileKind FileKind;
        std::size_t LooseTrials;
        std::vector<TestShape> Tests;
        // Of the signal only the end is compared, so the folder in front of a file name in a
        // fixture does not matter.
        std::string Age, Setup, Gender, SignalEnd; // of the last test
    };
    const TestShape Full{TTestKind::tkFull, true, false, 20};
    const TestShape Training{TTestKind::tkTraining, false, true, 9};
    const TestShape Abandoned{TTestKind::tkFull, false, true, 5};
    // The same training as above except for CarriedOver: no later start follows it in its file.
    const TestShape LastTraining{TTestKind::tkTraining, false, false, 9};
    const auto Results = TEventLogFileKind::lfResultsStream;
    const auto Plain = TEventLogFileKind::lfPlainText;
    const Case Cases[] = {
        {"Test-2026-12-22-4-36.TVK", Results, 0, {Full}, "33", "HD 600, open", "Male", "Pink noise"},
        {"Test-2026-12-22-4-36-2.TVK", Results, 0, {Full}, "41", "", "Female", "/Music - 01 Sine.mp3"},
        {"Test-2026-12-22-4-36-3.TVK",
         Results,
         2,
         {Training, Abandoned, Full},
         "27",
         "Speakers",
         "Female",
         "Pink noise"},
        {"Test-2026-12-22-4-36-4.TVK", Results, 0, {Full}, "33", "HD 600, open", "Male", "Pink noise"},
        {"Test-2026-12-22-4-36-5.TVK",
         Results,
         2,
         {Training, Abandoned, Full},
         "27",
         "Speakers",
         "Female",
         "Pink noise"},
        {"training-only.log", Plain, 2, {LastTraining}, "", "", "", "Pink noise"},
        {"training-only-de_DE.log", Plain, 2, {LastTraining}, "", "", "", "Pink noise"},
        {"setup-first-12h-comma-hand.log", Plain, 0, {Full}, "58", "Studio monitors", "Male", "Pink noise"},
    };
    const std::string Folder = std::string(KEP_TEST_FIXTURES) + "/Results/";
    for (const Case& K : Cases) {
        SCOPED_TRACE(K.Name);
        // ReadEventLog also tells which kind of file it found; ReadEventLogFile, used further
        // down, passes just the lines on to the parser.
        const TEventLogFile F = ReadEventLog(Folder + K.Name);
        EXPECT_EQ(F.Kind, K.FileKind);
        const TEventLogContents C = ParseEventLog(F.Lines);
        EXPECT_EQ(C.LooseTrials.size(), K.LooseTrials);
        ASSERT_EQ(C.Tests.size(), K.Tests.size());
        for (std::size_t I = 0; I < K.Tests.size(); ++I) {
            const TTestRecord& T = C.Tests[I];
            EXPECT_EQ(T.Kind, K.Tests[I].Kind) << I;
            EXPECT_EQ(T.Completed, K.Tests[I].Completed) << I;
            EXPECT_EQ(T.CarriedOver, K.Tests[I].CarriedOver) << I;
            ASSERT_EQ(T.Trials.size(), K.Tests[I].Trials) << I;
            EXPECT_GE(T.StartSecondOfDay, 0) << T.StartTimeText;
            // Every d follows from the one before by the adaptive rule (4 digits in the log).
            double D = InitialDifference;
            for (const TTrialRecord& R : T.Trials) {
                EXPECT_NEAR(R.Difference, D, D * 5e-4) << R.LineIndex;
                EXPECT_GE(R.SecondOfDay, 0) << R.TimeText;
                // Goes on from the answer that was read, so a misread answer shows as a wrong d in
                // the next trial.
                D = NextDifference(D, R.Answer);
            }
            if (T.Kind == TTestKind::tkTraining) {
                EXPECT_DOUBLE_EQ(T.FrequencyHz, 2000.0);
                EXPECT_DOUBLE_EQ(T.Bandwidth, 0.5);
            }
        }
        const TTestRecord& Last = C.Tests.back();
        EXPECT_EQ(Last.Survey.Age, K.Age);
        EXPECT_EQ(Last.Survey.Setup, K.Setup);
        EXPECT_EQ(Last.Survey.Gender, K.Gender);
        // Guards the subtraction below: the sizes are unsigned, and a signal shorter than
        // SignalEnd would wrap to a huge position.
        ASSERT_GE(Last.Signal.size(), K.SignalEnd.size());
        EXPECT_EQ(Last.Signal.substr(Last.Signal.size() - K.SignalEnd.size()), K.SignalEnd);
        // Idle answers and abandoned tests are the only notes the program's own files give.
        EXPECT_EQ(C.Notes.size(), K.LooseTrials + (K.Tests.size() == 3 ? 2 : 0))
            << ::testing::PrintToString(C.Notes);
    }

    // The 12 h clock across noon and the exponent form.
    const TEventLogContents Hand = ParseEventLog(ReadEventLogFile(Folder + "setup-first-12h-comma-hand.log"));
    ASSERT_EQ(Hand.Tests.size(), 1u);
    EXPECT_EQ(Hand.Tests[0].StartSecondOfDay, 11 * 3600 + 58 * 60 + 40);
    // The start is at 11:58:40 and the twelfth trial at 12:00:04, 84 seconds later. If 12 PM were
    // read as 0 h or 24 h, the time would jump by half a day.
    EXPECT_EQ(Hand.Tests[0].Trials[11].SecondOfDay, 12 * 3600 + 4);
    EXPECT_DOUBLE_EQ(Hand.Tests[0].Trials[7].Difference, 27510.0);
    const TEventLogContents Twelve = ParseEventLog(ReadEventLogFile(Folder + "Test-2026-12-22-4-36-4.TVK"));
    // The text of the time stamp is kept as written, next to the seconds worked out from it.
    EXPECT_NE(Twelve.Tests[0].StartTimeText.find("AM"), std::string::npos) << Twelve.Tests[0].StartTimeText;

    for (const auto& [Name, Error] :
         {std::pair<std::string, std::string>{"bad/Test-2026-12-22-4-36-6.TVK",
                                              ": damaged results file (unexpected end of file)"},
          {"bad/Test-2026-12-22-4-37.TVK", ": not a Tonvik results file or event log"}}) {
        try {
            // Has to throw: the line after it is reached only if the damaged file was accepted.
            // The message is compared in full and begins with the path exactly as it was passed
            // in.
            ReadEventLogFile(Folder + Name);
            ADD_FAILURE() << Name << " was read";
        } catch (const EKEPError& E) {
            EXPECT_EQ(E.what(), Folder + Name + Error);
        }
    }
}

} // namespace

namespace {

struct TProgramLineCase {
    // Becomes part of the name of the test, for which GoogleTest accepts only letters, digits and
    // underscores, and no name twice.
    const char* Name;
    std::string Line;
    TProgramRecord Expected; // Present, Program, Version, Driver, Output, rate, volume, crossfade
    // Number of "key: value" pairs after the leading Program pair, unknown keys included.
    std::size_t Items;
};

class ResultsProgramLine : public testing::TestWithParam<TProgramLineCase> {};

// Builds the expected record. Items stays empty in it, since the cases compare only the number of
// items, held separately.
TProgramRecord Program(std::string Name, std::string Version, std::string Driver, std::string Output,
                       double Rate, double Volume, double Crossfade) {
    TProgramRecord P;
    P.Present = true;
    P.Program = std::move(Name), P.Version = std::move(Version), P.Driver = std::move(Driver);
    P.Output = std::move(Output), P.SampleRateHz = Rate, P.VolumeDb = Volume, P.CrossfadeMs = Crossfade;
    return P;
}

void ExpectSameNumber(double A, double B) {
    // NaN is unequal to itself, so EXPECT_EQ would fail even where no number is expected and none
    // was read.
    if (std::isnan(B))
        EXPECT_TRUE(std::isnan(A)) << A;
    else
        EXPECT_EQ(A, B);
}

// The line after "Full test started" lands in that test, in every form it may take.
TEST_P(ResultsProgramLine, ItemsAreReadIntoTheTest) {
    const TProgramLineCase& K = GetParam();
    const TEventLogContents C =
        ParseEventLog({"14:03:27 - Full test started", K.Line, "14:03:30 - Trial 1: Correct (10)"});
    ASSERT_EQ(C.Tests.size(), 1u);
    const TProgramRecord& P = C.Tests[0].Program;
    EXPECT_EQ(P.Present, K.Expected.Present);
    EXPECT_EQ(P.Program, K.Expected.Program);
    EXPECT_EQ(P.Version, K.Expected.Version);
    EXPECT_EQ(P.Driver, K.Expected.Driver);
    EXPECT_EQ(P.Output, K.Expected.Output);
    ExpectSameNumber(P.SampleRateHz, K.Expected.SampleRateHz);
    ExpectSameNumber(P.VolumeDb, K.Expected.VolumeDb);
    ExpectSameNumber(P.CrossfadeMs, K.Expected.CrossfadeMs);
    EXPECT_EQ(P.Items.size(), K.Items);
    EXPECT_EQ(C.Tests[0].Trials.size(), 1u);
    EXPECT_TRUE(C.Notes.empty()) << C.Notes.front();
}

// Stands for a number that is absent or unreadable, kept apart from 0, which is a valid volume or
// crossfade.
const double NoValue = std::nan("");

// The version is what follows the name in the Program pair and may be empty. A wrong unit, as in
// "-12.5 V", makes a number unreadable, but its pair still counts as an item, as does "Crossfade:"
// without a value. In the last case an ordinary event stands in that place, and Present must stay
// false.
INSTANTIATE_TEST_SUITE_P(
    Forms, ResultsProgramLine,
    testing::Values(
        TProgramLineCase{
            "Complete",
            "14:03:27 - Program: Tonvik 0.2.0; Driver: KEP PortAudio; Sample rate: 48000 Hz; Output: "
            "Out 1 / Out 2; Volume: -12.5 dB; Crossfade: 0 ms",
            Program("Tonvik 0.2.0", "0.2.0", "KEP PortAudio", "Out 1 / Out 2", 48000, -12.5, 0), 5},
        TProgramLineCase{
            "DecimalCommaAnd12HourClock",
            "2:03:27 PM - Program: Tonvik 0.2.0; Driver: KEP JACK; Sample rate: 44100 Hz; Output: "
            "Out 3 / Out 4; Volume: -12,5 dB; Crossfade: 2,5 ms",
            Program("Tonvik 0.2.0", "0.2.0", "KEP JACK", "Out 3 / Out 4", 44100, -12.5, 2.5), 5},
        TProgramLineCase{"UnknownKeysKeptOthersInAnyOrderAndCase",
                         "14:03:27 - Program: Tonvik 1.0; latency: 256 samples; volume: -3 dB; DRIVER: X; "
                         "Future: yes",
                         Program("Tonvik 1.0", "1.0", "X", "", NoValue, -3, NoValue), 4},
        TProgramLineCase{"UnreadableNumbersAndNoVersion",
                         "14:03:27 - Program: Tonvik; Sample rate: fast; Volume: -12.5 V; Crossfade:",
                         Program("Tonvik", "", "", "", NoValue, NoValue, NoValue), 3},
        TProgramLineCase{"NoProgramLineInAnOlderLog", "14:03:28 - pink noise selected", TProgramRecord{}, 0}),
    [](const testing::TestParamInfo<TProgramLineCase>& Info) { return Info.param.Name; });

TEST(ResultsProgramLineFile, EachTestGetsItsOwnLineAndStrayLinesAreNoted) {
    const TEventLogFile F =
        ReadEventLog(std::string(KEP_TEST_FIXTURES) + "/Results/program-line-de_DE-hand.log");
    const TEventLogContents C = ParseEventLog(F.Lines);
    ASSERT_EQ(C.Tests.size(), 2u);
    const TProgramRecord& Training = C.Tests[0].Program;
    EXPECT_EQ(Training.Driver, "KEP JACK");
    EXPECT_EQ(Training.SampleRateHz, 44100);
    EXPECT_EQ(Training.VolumeDb, -6);
    // No number was read for the crossfade, which differs from the 0 of the full test below, an
    // actual setting of 0 ms.
    EXPECT_TRUE(std::isnan(Training.CrossfadeMs));
    ASSERT_EQ(Training.Items.size(), 5u);
    // Unknown keys keep their spelling and their place in the line, with the value as plain text.
    EXPECT_EQ(Training.Items[4], (std::pair<std::string, std::string>{"Latency", "256 samples"}));
    const TTestRecord& Full = C.Tests[1];
    EXPECT_TRUE(Full.Completed);
    EXPECT_EQ(Full.Trials.size(), 20u);
    EXPECT_EQ(Full.Survey.Setup, "DT 770");
    EXPECT_EQ(Full.Program.Driver, "KEP PortAudio");
    EXPECT_EQ(Full.Program.Output, "Out 1 / Out 2");
    EXPECT_EQ(Full.Program.VolumeDb, -12.5);
    EXPECT_EQ(Full.Program.CrossfadeMs, 0);

    // Covers both strays: a program line before the first start is noted and dropped, and a second
    // one within a test replaces the first and is noted, so Driver ends as B.
    const TEventLogContents Stray = ParseEventLog(
        {"14:00:00 - Program: Tonvik 0.2.0", "14:00:01 - Full test started",
         "14:00:02 - Program: Tonvik 0.2.0; Driver: A", "14:00:03 - Program: Tonvik 0.2.0; Driver: B"});
    ASSERT_EQ(Stray.Tests.size(), 1u);
    EXPECT_EQ(Stray.Tests[0].Program.Driver, "B");
    ASSERT_EQ(Stray.Notes.size(), 2u);
    // Only the telling part of the text is searched for, so the line number and wording around it
    // may change.
    EXPECT_NE(Stray.Notes[0].find("program line outside any test"), std::string::npos) << Stray.Notes[0];
    EXPECT_NE(Stray.Notes[1].find("second program line"), std::string::npos) << Stray.Notes[1];
}

} // namespace
