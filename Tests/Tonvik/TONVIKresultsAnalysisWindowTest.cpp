// Full tests, training and carried-over lines run through the real windows; the results files
// and logs the program writes are read back by the results library.
//
// With TONVIK_WRITE_RESULTS_FIXTURES=<folder> in the environment the files are also copied there
// under the names of Tests/Fixtures/Results (that is how that folder was made; its README says
// how).
#include "KEP_ResultsLog.h"
#include "KEP_ResultsStream.h"
#include "TONVIKsurvey.h"
#include "TONVIKwindowfixture.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using ResultsAnalysisWindowTest = TonvikWindowTest;

// Does nothing when the variable is unset or empty, so an ordinary run leaves no copies behind.
// The folder must already exist: copy_file throws otherwise, and the calling test fails. Files
// from an earlier run are overwritten.
void KeepAsFixture(const std::string& From, const std::string& Name) {
    const char* Folder = std::getenv("TONVIK_WRITE_RESULTS_FIXTURES");
    if (!Folder || !*Folder) return;
    std::filesystem::copy_file(From, std::string(Folder) + "/" + Name,
                               std::filesystem::copy_options::overwrite_existing);
}

// Gives the message of the EKEPError that reading throws. Any other exception type passes through
// and fails the test, and a read that succeeds yields a text that matches no expected message.
std::string ErrorOfRead(const std::string& Name) {
    try {
        ReadEventLog(Name);
    } catch (const EKEPError& E) {
        return E.what();
    }
    return "<no error>";
}

// Answers through the window's handlers, the lock-out ended at once: 'c' correct, 'w' wrong,
// 's' skip.
void Answer(TFmTONVIK& Main, const std::string& Pattern) {
    for (const char A : Pattern) {
        // Read again for each answer, because the right button depends on which bank is hidden at
        // that moment.
        const bool XisA = Main.Procedure().HiddenBank() == 1;
        // The two truth values are compared to choose the button. With 'w' and a hidden bank other
        // than 1, both are false, so A is clicked, which is the wrong answer. A letter other than
        // 'c' or 's' is answered as wrong here, while ExpectAnswers takes an unknown letter as
        // skipped, so patterns must keep to the three letters.
        if (A == 's')
            Main.LbSkipClick();
        else if ((A == 'c') == XisA)
            Main.LbXisAClick();
        else
            Main.LbXisBClick();
        Main.ResultButtonEnablerTimer();
    }
}

// Fills in the survey that the 20th answer opens.
void FillSurvey(const std::string& Setup, const std::string& Age, bool Male) {
    // Must be called before the answers that open the survey. The lambda copies its values because
    // it runs after this function has returned, when references to the parameters would dangle.
    TonvikWindowTest::OnNextModal([=](QWidget* Modal) {
        auto* Survey = dynamic_cast<TFmSurvey*>(Modal);
        if (!Survey) return false;
        // An empty text types nothing, so the field keeps what the dialog opened with.
        if (!Setup.empty()) QTest::keyClicks(Survey->EdSetup, QString::fromStdString(Setup));
        if (!Age.empty()) QTest::keyClicks(Survey->EdAge, QString::fromStdString(Age));
        QTest::mouseClick(Male ? Survey->LbGenderMale : Survey->LbGenderFemale, Qt::LeftButton);
        QTest::mouseClick(Survey->LbOK, Qt::LeftButton);
        return true;
    });
}

// Replays the difficulty steps beside the recorded trials. The size check leaves only this
// function when it fails; the calling test goes on.
void ExpectAnswers(const TTestRecord& T, const std::string& Pattern) {
    ASSERT_EQ(T.Trials.size(), Pattern.size());
    double D = InitialDifference;
    for (std::size_t I = 0; I < Pattern.size(); ++I) {
        const TTrialAnswer A = Pattern[I] == 'c'   ? TTrialAnswer::taCorrect
                               : Pattern[I] == 'w' ? TTrialAnswer::taWrong
                                                   : TTrialAnswer::taSkipped;
        EXPECT_EQ(T.Trials[I].Number, static_cast<int>(I) + 1);
        EXPECT_EQ(T.Trials[I].Answer, A) << I;
        // The tolerance is relative: a difference of 2 may be off by 0.001, one of 0.2 by only
        // 0.0001.
        EXPECT_NEAR(T.Trials[I].Difference, D, D * 5e-4) << I;
        EXPECT_GE(T.Trials[I].SecondOfDay, 0) << T.Trials[I].TimeText;
        // Stepped after the comparison, since a trial records the difference it was asked at, and
        // its answer decides the next one.
        D = NextDifference(D, A);
    }
}

// Twenty answers, 14 correct, 4 wrong and 2 skipped: exactly enough to reach the survey and
// complete a full test.
const std::string FullPattern = "ccwccscwccccwcsccwcc";

TEST_F(ResultsAnalysisWindowTest, FullTestWithPinkNoiseAndSurvey) {
    InstallMailDouble();
    StartProgram(false);
    Main->MiPinkNoise->trigger();
    Main->MiTestStart->trigger();
    FillSurvey("HD 600, open", "33", true);
    Answer(*Main, FullPattern);
    const std::string Results = Main->LastResultsFileName();
    ASSERT_FALSE(Results.empty());

    const TEventLogFile File = ReadEventLog(Results);
    EXPECT_EQ(File.Kind, TEventLogFileKind::lfResultsStream);
    const TEventLogContents C = ParseEventLog(File.Lines);
    // The streamed note is evaluated only when the expectation fails, so Notes[0] exists whenever
    // it is read.
    EXPECT_TRUE(C.Notes.empty()) << C.Notes[0];
    ASSERT_EQ(C.Tests.size(), 1u);
    const TTestRecord& T = C.Tests[0];
    EXPECT_EQ(T.Kind, TTestKind::tkFull);
    EXPECT_TRUE(T.Completed);
    EXPECT_FALSE(T.CarriedOver);
    ExpectAnswers(T, FullPattern);
    EXPECT_EQ(T.Signal, "Pink noise");
    EXPECT_TRUE(T.SignalFromLog);
    EXPECT_EQ(T.Survey.Setup, "HD 600, open");
    EXPECT_EQ(T.Survey.Age, "33");
    EXPECT_EQ(T.Survey.Gender, "Male");
    EXPECT_GE(T.StartSecondOfDay, 0) << T.StartTimeText;
    KeepAsFixture(Results, "full-pink-noise.TVK");
}

TEST_F(ResultsAnalysisWindowTest, FullTestOnAnMp3KeepsItsPath) {
    InstallMailDouble();
    const std::string Song = File("Music - 01 Sine.mp3");
    std::filesystem::copy_file(std::string(KEP_TEST_FIXTURES) + "/Player/sine_44k_1k_1k5.mp3", Song);
    StartProgram(false);
    Main->SelectAudioFile(Song);
    Main->MiTestStart->trigger();
    FillSurvey("", "41", false);
    const std::string Pattern = "cccwccwcccwccscccwcc";
    Answer(*Main, Pattern);
    const std::string Results = Main->LastResultsFileName();
    ASSERT_FALSE(Results.empty());

    const TEventLogContents C = ParseEventLog(ReadEventLogFile(Results));
    EXPECT_TRUE(C.Notes.empty()) << C.Notes[0];
    ASSERT_EQ(C.Tests.size(), 1u);
    const TTestRecord& T = C.Tests[0];
    EXPECT_TRUE(T.Completed);
    ExpectAnswers(T, Pattern);
    // The file name itself contains spaces and a dash, and must come back uncut.
    EXPECT_EQ(T.Signal, Song) << "the full path from the line after the survey";
    EXPECT_EQ(T.Survey.Age, "41");
    EXPECT_EQ(T.Survey.Setup, "");
    EXPECT_EQ(T.Survey.Gender, "Female");
    KeepAsFixture(Results, "full-mp3.TVK");
}

// Answers before any test, a training session ended by quitting, then in the next run an
// abandoned full test and the full test that writes the results file.
TEST_F(ResultsAnalysisWindowTest, CarriedOverLinesFromAnEarlierRun) {
    InstallMailDouble();
    StartProgram(false);
    Main->MiPinkNoise->trigger();
    // These two answers belong to no test and must come back as loose trials, in this log and in
    // the later results file.
    Answer(*Main, "cw");
    Main->MiTestTrainingGain->trigger();
    Main->SliderFrequency->SetPosition(2000);
    Main->SliderBandwidth->SetPosition(0.5f);
    Answer(*Main, "ccwccsccw");
    StopProgram();
    const std::string Training = File("Temp.log");
    {
        const TEventLogFile F = ReadEventLog(Training);
        EXPECT_EQ(F.Kind, TEventLogFileKind::lfPlainText);
        const TEventLogContents C = ParseEventLog(F.Lines);
        ASSERT_EQ(C.Tests.size(), 1u);
        EXPECT_EQ(C.LooseTrials.size(), 2u);
        EXPECT_EQ(C.Tests[0].Kind, TTestKind::tkTraining);
        EXPECT_FALSE(C.Tests[0].Completed);
        ExpectAnswers(C.Tests[0], "ccwccsccw");
        // Exact comparison works because 2000 and 0.5 have exact binary representations.
        EXPECT_EQ(C.Tests[0].FrequencyHz, 2000.0);
        EXPECT_EQ(C.Tests[0].Bandwidth, 0.5);
        KeepAsFixture(Training, "training-only.log");
    }

    // No signal is chosen in this run, yet its completed test is expected to report pink noise,
    // the choice made in the first run.
    StartProgram(false);
    Main->MiTestStart->trigger();
    // Five answers stay short of the survey, so its handler is registered only after the second
    // start.
    Answer(*Main, "cccwc");
    Main->MiTestStart->trigger();
    FillSurvey("Speakers", "27", false);
    Answer(*Main, FullPattern);
    const std::string Results = Main->LastResultsFileName();
    ASSERT_FALSE(Results.empty());

    const TEventLogContents C = ParseEventLog(ReadEventLogFile(Results));
    ASSERT_EQ(C.LooseTrials.size(), 2u);
    EXPECT_EQ(C.LooseTrials[0].Difference, 0.0);
    // In order: the training with 9 trials, the abandoned test with 5 and the completed one with
    // 20. Only the last is not carried over.
    ASSERT_EQ(C.Tests.size(), 3u);
    EXPECT_EQ(C.Tests[0].Kind, TTestKind::tkTraining);
    EXPECT_TRUE(C.Tests[0].CarriedOver);
    EXPECT_EQ(C.Tests[0].Trials.size(), 9u);
    // The reference filter the full test sets is logged after the training's trials.
    EXPECT_EQ(C.Tests[0].FrequencyHz, 2000.0);
    EXPECT_EQ(C.Tests[0].Bandwidth, 0.5);
    EXPECT_EQ(C.Tests[1].Kind, TTestKind::tkFull);
    EXPECT_TRUE(C.Tests[1].CarriedOver);
    EXPECT_FALSE(C.Tests[1].Completed);
    ExpectAnswers(C.Tests[1], "cccwc");
    EXPECT_FALSE(C.Tests[1].Survey.Present);
    const TTestRecord& T = C.Tests[2];
    EXPECT_TRUE(T.Completed);
    EXPECT_FALSE(T.CarriedOver);
    ExpectAnswers(T, FullPattern);
    EXPECT_EQ(T.Survey.Setup, "Speakers");
    EXPECT_EQ(T.Survey.Gender, "Female");
    EXPECT_EQ(T.Signal, "Pink noise");
    KeepAsFixture(Results, "carried-over.TVK");

    // The damaged and foreign files of the fixture folder, made from what the program wrote.
    const std::string Stream = ReadFileText(Results);
    const std::string Cut = File("cut.TVK");
    // Integer halving keeps a true beginning of the file: 1001 bytes would leave 500.
    WriteFileText(Cut, Stream.substr(0, Stream.size() / 2));
    EXPECT_EQ(ErrorOfRead(Cut), Cut + ": damaged results file (unexpected end of file)");
    KeepAsFixture(Cut, "damaged-cut.TVK");
    const std::string Picture = File("picture.TVK");
    // The format is named explicitly because Qt cannot derive one from the TVK suffix.
    ASSERT_TRUE(Main->grab().scaledToWidth(120).save(QString::fromStdString(Picture), "PNG"));
    EXPECT_EQ(ErrorOfRead(Picture), Picture + ": not a Tonvik results file or event log");
    KeepAsFixture(Picture, "foreign-picture.TVK");
}

} // namespace
