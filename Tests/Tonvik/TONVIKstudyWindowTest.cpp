/*
 * Drives listening studies through the main window, from the study file to the mailed results, and
 * checks the event log, the filters, the saved progress and the attachments on the way. The
 * fixture writes a study of two conditions, Start replaces the window's dialogs with answers taken
 * from the fixture's fields, and Skip answers trials until a condition ends and the next one
 * begins. The progress in TOVNIK.ini carries a study over from one run of the program to the next.
 * Two tests stand apart: one runs the program's binary as a separate process, the other checks the
 * parsing of command line arguments alone.
 */
#include "KEP_PlatformPaths.h"
#include "KEP_PlatformProfile.h"
#include "KEP_PlatformRegistry.h"
#include "KEP_ResultsLog.h"
#include "KEP_TonvikFiles.h"
#include "KEP_TonvikResults.h"
#include "TONVIKstudy.h"
#include "TONVIKsurvey.h"
#include "TONVIKwindowfixture.h"

#include <QProcess>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string Sine44 = std::string(KEP_TEST_FIXTURES) + "/Player/sine_44k_1k_1k5.mp3";

// The studies run through the real main window on the null driver; the dialogs of the study are
// answered through the window's seams, the survey through the dialog itself.
class StudyWindowTest : public TonvikWindowTest {
protected:
    std::vector<std::string> Asked; // titles of the questions, in order
    // Answers the question titled "Pause" between two conditions; false ends the study there with
    // its progress kept.
    bool GoOnAtPause = true;
    // Answers a question with any other title, such as "Open Study" on reopening a study left
    // unfinished.
    bool GoOnWhenOffered = true;
    // Counts over the whole test: Start does not reset it, so after a restart it still holds the
    // questions of the earlier run.
    int ListenerAsked = 0;
    int NextListener = 3;

    // The conditions differ in signal, filter and, by default, trial count; only the first has a
    // Start (6), and the second names its sound relative to the study file's folder. The sound is
    // copied there with overwriting allowed, so a second call in one test does not fail on the
    // existing copy.
    std::string WriteStudy(const std::string& Order, int Trials1 = 3, int Trials2 = 2) {
        std::filesystem::create_directories(File("study/sounds"));
        std::filesystem::copy_file(Sine44, File("study/sounds/sine.mp3"),
                                   std::filesystem::copy_options::overwrite_existing);
        const std::string Name = File("study/two.tvstudy");
        WriteFileText(Name,
                      "[Study]\nName=Two conditions\nInstructions=Listen.\nOrder=" + Order +
                          "\nCollector=study@example.org\n"
                          "[Condition 1]\nSignal=Pink Noise\nFrequency=500\nBandwidth=0.5\nTrials=" +
                          std::to_string(Trials1) +
                          "\nStart=6\n"
                          "[Condition 2]\nSignal=sounds/sine.mp3\nFrequency=4000\nBandwidth=2\nTrials=" +
                          std::to_string(Trials2) + "\n");
        return Name;
    }

    // The answers belong to the Main of the current run, so a test that stops the program must
    // call this again and not StartProgram alone. They read the fixture's fields when asked, so a
    // field may be changed up to that moment.
    void Start() {
        InstallMailDouble();
        StartProgram();
        Main->AskListenerNumber = [this](int& L) {
            ++ListenerAsked;
            L = NextListener;
            return true;
        };
        Main->ShowStudyText = [this](const std::string& Title, const std::string&) {
            Asked.push_back("text " + Title);
        };
        Main->AskStudyChoice = [this](const std::string& Title, const std::string&, const std::string&,
                                      const std::string&) {
            Asked.push_back(Title);
            return Title == "Pause" ? GoOnAtPause : GoOnWhenOffered;
        };
    }

    // Two banks of two channels make four filters; all are checked, so a condition that set only
    // the bank being heard would fail.
    void ExpectFilter(double Frequency, double Bandwidth) {
        for (int Bank = 0; Bank < 2; ++Bank)
            for (int Channel = 0; Channel < 2; ++Channel) {
                EXPECT_DOUBLE_EQ(Main->Engine().PeakFilter(Bank, Channel).Frequency(), Frequency);
                EXPECT_DOUBLE_EQ(Main->Engine().PeakFilter(Bank, Channel).Bandwidth(), Bandwidth);
            }
    }

    // Answers Count trials with the skip button. The handler for the survey must be in place
    // before the clicks, because the survey opens modally at the last one and waits there until it
    // is accepted.
    void Skip(int Count, bool SurveyFollows = false) {
        if (SurveyFollows)
            OnNextModal([](QWidget* Modal) {
                auto* Survey = dynamic_cast<TFmSurvey*>(Modal);
                if (Survey) {
                    Survey->EdAge->setText("41");
                    Survey->accept();
                }
                return Survey != nullptr;
            });
        for (int I = 0; I < Count; ++I) Main->LbSkipClick();
    }

    TEventLogContents ResultsLog(const std::string& Name) {
        return ParseEventLog(TTonvikEventLog::SplitLines(ExpandResults(ReadFileText(Name))));
    }

    // The mail double's file holds one argument on each line, so the line after an "--attach" is a
    // file name. The bound I + 1 < size also holds for an empty file, where size - 1 would wrap
    // round to a huge number.
    std::vector<std::string> Attachments() {
        std::vector<std::string> Out;
        const auto L = Lines(File("mail-args.txt"));
        for (std::size_t I = 0; I + 1 < L.size(); ++I)
            if (L[I] == "--attach") Out.push_back(L[I + 1]);
        return Out;
    }
};

TEST_F(StudyWindowTest, EachConditionRunsAsAFullTestWithItsOwnFilterAndSignal) {
    const std::string Study = WriteStudy("Fixed");
    Start();
    Main->ChooseStudyFile = [&] { return Study; };
    Main->MiTestOpenStudy->trigger();
    EXPECT_EQ(ListenerAsked, 1);
    EXPECT_EQ(Asked, (std::vector<std::string>{"text Two conditions"})) << "instructions first";
    ASSERT_TRUE(Main->StudyConditionRunning());
    EXPECT_TRUE(Main->Procedure().FullTest());
    EXPECT_EQ(Main->Procedure().TrialLimit(), 3);
    EXPECT_EQ(Main->Procedure().Difference(), 6);
    ExpectFilter(500, 0.5);
    EXPECT_EQ(Main->Player->Filename(), "");
    EXPECT_FALSE(Main->MiTestStart->isEnabled()) << "no other test while a condition runs";
    const std::string StudyLine = Main->EventLog().Lines().back();
    EXPECT_NE(
        StudyLine.find(" - Study: Two conditions; Listener: 3; Condition: 1 of 2; Order place: 1 of 2; "),
        std::string::npos)
        << StudyLine;

    // The third skip reaches the trial limit: within that click the condition ends, the pause is
    // answered and the second condition starts, so its values can be checked at once.
    Skip(3);
    EXPECT_EQ(Asked.back(), "Pause");
    ASSERT_TRUE(Main->StudyConditionRunning()) << "the second condition follows the pause";
    EXPECT_EQ(Main->Procedure().TrialLimit(), 2);
    EXPECT_EQ(Main->Procedure().Difference(), 10) << "the designed start";
    ExpectFilter(4000, 2);
    EXPECT_EQ(Main->Player->Filename(), File("study/sounds/sine.mp3"));
    EXPECT_FALSE(std::filesystem::exists(File("mail-args.txt"))) << "one mail, at the end";

    Skip(2, true);
    EXPECT_FALSE(Main->StudyConditionRunning());
    EXPECT_TRUE(Main->MiTestStart->isEnabled());
    // The file may appear only after the clicks have returned, so it is waited for; going on
    // without it would index empty lists.
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(File("mail-args.txt")); }));
    const std::vector<std::string> Files = Attachments();
    ASSERT_EQ(Files.size(), 2u);
    EXPECT_EQ(Lines(File("mail-args.txt")).back(), "study@example.org");
    const TEventLogContents First = ResultsLog(Files[0]), Second = ResultsLog(Files[1]);
    ASSERT_EQ(First.Tests.size(), 1u);
    ASSERT_EQ(Second.Tests.size(), 1u);
    const TTestRecord &A = First.Tests[0], &B = Second.Tests[0];
    EXPECT_TRUE(A.Completed);
    EXPECT_EQ(A.Study.Condition, 1);
    EXPECT_EQ(A.Study.Listener, 3);
    EXPECT_EQ(A.FrequencyHz, 500);
    EXPECT_EQ(A.Trials.front().Difference, 6);
    EXPECT_FALSE(A.Survey.Present) << "the survey is asked once, after the last condition";
    EXPECT_TRUE(B.Completed);
    EXPECT_EQ(B.Study.Condition, 2);
    EXPECT_EQ(B.Study.OrderPlace, 2);
    EXPECT_EQ(B.FrequencyHz, 4000);
    EXPECT_EQ(B.Bandwidth, 2);
    EXPECT_EQ(B.Survey.Age, "41");
    EXPECT_EQ(B.Signal, File("study/sounds/sine.mp3"));
    EXPECT_TRUE(First.Notes.empty() && Second.Notes.empty());
    // The fallback "x" makes a missing key fail: the key must be there and be empty.
    EXPECT_EQ(TKEPProfile(File("TOVNIK.ini")).ReadString("Study Progress", "File", "x"), "") << "study done";
}

TEST_F(StudyWindowTest, TheBalancedOrderFollowsTheListenerNumber) {
    const std::string Study = WriteStudy("Balanced", 1, 1);
    Start();
    // With two conditions the order turns on whether the number is odd or even: listeners 1 and 3
    // get 1,2 while 2 and 4 get 2,1.
    const std::vector<std::vector<int>> Expected = {{1, 2}, {2, 1}, {1, 2}, {2, 1}};
    for (int Listener = 1; Listener <= 4; ++Listener) {
        // Without this the wait below would end at once on the mail of the listener before.
        std::filesystem::remove(File("mail-args.txt"));
        Main->OpenStudy(Study, Listener);
        std::vector<int> Order;
        for (int Place = 0; Place < 2; ++Place) {
            ASSERT_TRUE(Main->StudyConditionRunning());
            TStudyRecord R;
            // The time and its separator, as in "07:00:00 - ", take 8 + 3 = 11 characters; the
            // message that the parser wants starts after them.
            ASSERT_TRUE(ParseStudyMessage(Main->EventLog().Lines().back().substr(11), R))
                << Main->EventLog().Lines().back();
            EXPECT_EQ(R.Listener, Listener);
            EXPECT_EQ(R.OrderPlace, Place + 1);
            Order.push_back(R.Condition);
            if (R.Condition == 1)
                ExpectFilter(500, 0.5);
            else
                ExpectFilter(4000, 2);
            Skip(1, Place == 1);
        }
        EXPECT_EQ(Order, Expected[static_cast<std::size_t>(Listener - 1)]) << "listener " << Listener;
        ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(File("mail-args.txt")); }));
        EXPECT_EQ(Attachments().size(), 2u);
    }
    EXPECT_EQ(ListenerAsked, 0) << "the number was given";
}

// Quitting at the pause keeps the first condition's results; quitting in the middle of the
// second keeps its answers in the carried-over log; each re-opening offers to go on.
TEST_F(StudyWindowTest, QuittingKeepsTheFinishedConditionsAndReopeningGoesOn) {
    const std::string Study = WriteStudy("Balanced");
    NextListener = 2; // condition 2 first
    GoOnAtPause = false;
    Start();
    Main->OpenStudy(Study);
    ExpectFilter(4000, 2);
    Skip(2);
    EXPECT_FALSE(Main->StudyConditionRunning()) << "stopped at the pause";
    const std::string FirstFile = Main->LastResultsFileName();
    ASSERT_TRUE(std::filesystem::exists(FirstFile));
    StopProgram();
    // One condition is done and the order is kept beside the count, so the next run can tell that
    // condition 1 comes next.
    const TKEPProfile Ini(File("TOVNIK.ini"));
    EXPECT_EQ(Ini.ReadInteger("Study Progress", "Done", -1), 1);
    EXPECT_EQ(Ini.ReadString("Study Progress", "Order", ""), "2,1");

    // Asked is emptied so that it shows the second run alone; ListenerAsked is not, so its 1 below
    // proves that the number was not asked for again.
    Asked.clear();
    Start();
    Main->ChooseStudyFile = [&] { return Study; };
    Main->MiTestOpenStudy->trigger();
    EXPECT_EQ(Asked, (std::vector<std::string>{"Open Study"})) << "offered, no instructions again";
    EXPECT_EQ(ListenerAsked, 1) << "only at the first opening";
    ASSERT_TRUE(Main->StudyConditionRunning());
    ExpectFilter(500, 0.5);
    // One of the three trials: enough to leave an answer in the log, too few to finish the
    // condition.
    Skip(1);
    StopProgram(); // in the middle of the condition

    Start();
    Main->OpenStudy(Study);
    ASSERT_TRUE(Main->StudyConditionRunning());
    ExpectFilter(500, 0.5);
    TStudyRecord R;
    ASSERT_TRUE(ParseStudyMessage(Main->EventLog().Lines().back().substr(11), R));
    EXPECT_EQ(R.Listener, 2);
    EXPECT_EQ(R.OrderPlace, 2);
    // The interrupted condition starts again from its first trial, so all three are needed
    // although one was answered before.
    Skip(3, true);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(File("mail-args.txt")); }));
    const std::vector<std::string> Files = Attachments();
    ASSERT_EQ(Files.size(), 2u);
    EXPECT_EQ(Files[0], FirstFile);
    const TEventLogContents Last = ResultsLog(Files[1]);
    ASSERT_EQ(Last.Tests.size(), 2u) << "the abandoned start came over in the log";
    EXPECT_TRUE(Last.Tests[0].CarriedOver);
    EXPECT_EQ(Last.Tests[0].Trials.size(), 1u);
    EXPECT_TRUE(Last.Tests[1].Completed);
    EXPECT_EQ(Last.Tests[1].Study.Condition, 1);
}

TEST_F(StudyWindowTest, AResultsFileRemovedMeanwhileIsNamedAndTheOthersAreSent) {
    const std::string Study = WriteStudy("Fixed", 1, 1);
    GoOnAtPause = false;
    Start();
    Main->OpenStudy(Study, 1);
    Skip(1);
    // The first condition's file taken away (the progress still names it).
    const std::string Gone = File("gone/Test-2026-1-1-0-0.TVK");
    // The entry is pointed at a path that was never made. The program is still running, so the
    // next OpenStudy has to take its file names from the profile and not from memory.
    TKEPProfile(File("TOVNIK.ini")).WriteString("Study Progress", "Result 1", Gone);
    Main->OpenStudy(Study, 1);
    Skip(1, true);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(File("mail-args.txt")); }));
    EXPECT_EQ(Attachments(), (std::vector<std::string>{Main->LastResultsFileName()}));
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("gone and cannot be sent:\n" + Gone), std::string::npos) << Errors[0];
}

// Without sound a condition's test does not start; the study waits to be opened again.
TEST_F(StudyWindowTest, NoConditionStartsWithoutSound) {
    const std::string Study = WriteStudy("Fixed");
    KEPSetRegistry(std::make_shared<TKEPMemoryRegistry>()); // no driver at all
    StartProgram(false);
    Main->AskListenerNumber = [](int& L) {
        L = 1;
        return true;
    };
    Main->ShowStudyText = [](const std::string&, const std::string&) {};
    Main->ChooseStudyFile = [&] { return Study; };
    // Starting without a driver may already have reported something; only the study's own message
    // is to be counted below.
    Errors.clear();
    Main->MiTestOpenStudy->trigger();
    EXPECT_FALSE(Main->StudyConditionRunning());
    EXPECT_FALSE(Main->Procedure().FullTest());
    ASSERT_EQ(Errors.size(), 1u);
    // rfind from position 0 can match only at the start, so 0 means that the text begins with
    // these words.
    EXPECT_EQ(Errors[0].rfind("No sound: ", 0), 0u) << Errors[0];
    EXPECT_NE(Errors[0].find("Test 1 of the study \"Two conditions\" is not started"), std::string::npos);
    for (const std::string& L : Main->EventLog().Lines())
        EXPECT_EQ(L.find("Full test started"), std::string::npos);
    EXPECT_EQ(TKEPProfile(File("TOVNIK.ini")).ReadInteger("Study Progress", "Done", -1), 0)
        << "kept to go on";
}

TEST_F(StudyWindowTest, ABadStudyFileIsReportedAndNothingStarts) {
    const std::string Study = File("bad.tvstudy");
    WriteFileText(Study,
                  "[Study]\nName=Bad\n[Condition 1]\nSignal=Pink Noise\nFrequency=50000\nBandwidth=1\n");
    Start();
    const std::size_t LinesBefore = Main->EventLog().Count();
    Main->ChooseStudyFile = [&] { return Study; };
    Main->MiTestOpenStudy->trigger();
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find(Study + ": [Condition 1] Frequency: 50000 is out of range"), std::string::npos)
        << Errors[0];
    EXPECT_FALSE(Main->StudyConditionRunning());
    EXPECT_FALSE(Main->Procedure().FullTest());
    EXPECT_EQ(Main->EventLog().Count(), LinesBefore);
    // The file is checked before the listener number is asked for, so a bad study costs no
    // question.
    EXPECT_EQ(ListenerAsked, 0);
}

// The program itself, started with a study on its command line: the study's first condition
// starts (its line reaches the journal) without a question when the study has no instructions.
TEST_F(StudyWindowTest, TheProgramStartsAStudyFromItsCommandLine) {
    const std::string Binary = File("Tonvik");
    std::filesystem::copy_file(TONVIK_BINARY, Binary);
    WriteFileText(File(PortableMarkerName), ""); // a portable copy: its files stay beside it
    // Only the null driver, found beside the copy as an installation's drivers are, and chosen:
    // the test never depends on a sound server.
    WriteFileText(File("asio-drivers.reg"),
                  "[software\\asio\\KEP Null]\n"
                  "clsid={4B45504E-554C-4C00-8A5D-0000000000A1}\n"
                  "description=\"KEP Null\"\n"
                  "[clsid\\{4b45504e-554c-4c00-8a5d-0000000000a1}\\InprocServer32]\n"
                  "@=" +
                      BuildDriverFolder() + "/libkep_asio_null.so\n");
    // Index 0 is the only driver in the registry file above.
    WriteFileText(File("TOVNIK.ini"), "[Setup]\nASIO Driver=0\n");
    std::filesystem::create_directories(File("study"));
    const std::string Study = File("study/cli.tvstudy");
    // There is no Instructions key: a text window would wait for a click that nobody gives in this
    // process.
    WriteFileText(Study, "[Study]\nName=Command line\nOrder=Balanced\n"
                         "[Condition 1]\nSignal=Pink Noise\nFrequency=500\nBandwidth=1\n"
                         "[Condition 2]\nSignal=Pink Noise\nFrequency=2000\nBandwidth=1\n");
    QProcess P;
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert("QT_QPA_PLATFORM", "offscreen");
    Env.insert("PATH", QString::fromStdString(Root + "/bin"));
    P.setProcessEnvironment(Env);
    P.start(QString::fromStdString(Binary), {"--study", QString::fromStdString(Study), "--listener", "2"});
    ASSERT_TRUE(P.waitForStarted(10000));
    // Reads the log afresh at every call, since the other process is still writing it, and gives
    // the first line with Part or an empty string.
    const auto LogLine = [&](const std::string& Part) {
        for (const std::string& L : Lines(File("Temp.log")))
            if (L.find(Part) != std::string::npos) return L;
        return std::string();
    };
    const auto StudyLine = [&] { return LogLine(" - Study: "); };
    // The outcome is only kept here and asserted after the program has been ended, so a failure
    // does not leave it running and its error output can be shown.
    const bool Started = WaitFor([&] { return !StudyLine().empty(); }, 30000);
    P.terminate();
    ASSERT_TRUE(P.waitForFinished(30000));
    ASSERT_TRUE(Started) << P.readAllStandardError().toStdString();
    EXPECT_NE(StudyLine().find("Study: Command line; Listener: 2; Condition: 2 of 2; Order place: 1 of 2;"),
              std::string::npos)
        << StudyLine();
    EXPECT_NE(LogLine(" - Program: ").find("Driver: KEP Null"), std::string::npos) << LogLine(" - Program: ");
}

// File and Listener are compared only when ErrorPart is empty; in the error cases they are
// fillers.
struct TCommandLineCase {
    const char* Name;
    std::vector<std::string> Arguments;
    std::string File;
    int Listener;
    std::string ErrorPart; // empty: no error
};

class StudyCommandLineTest : public ::testing::TestWithParam<TCommandLineCase> {};

TEST_P(StudyCommandLineTest, ReadsTheStudyAndTheListener) {
    const TCommandLineCase& C = GetParam();
    const TStudyCommandLine L = ParseStudyCommandLine(C.Arguments);
    if (C.ErrorPart.empty()) {
        EXPECT_EQ(L.Error, "");
        EXPECT_EQ(L.StudyFile, C.File);
        EXPECT_EQ(L.Listener, C.Listener);
    } else {
        EXPECT_NE(L.Error.find(C.ErrorPart), std::string::npos) << L.Error;
    }
}

// Both spellings, "--name value" and "--name=value", are covered, with either option first. A
// Listener of 0 in the result means that none was given, so 0 as an argument is refused with "from
// 1".
INSTANTIATE_TEST_SUITE_P(
    Lines, StudyCommandLineTest,
    ::testing::Values(TCommandLineCase{"Nothing", {}, "", 0, ""},
                      TCommandLineCase{"StudyOnly", {"--study", "a.tvstudy"}, "a.tvstudy", 0, ""},
                      TCommandLineCase{"Both", {"--listener=4", "--study=b.tvstudy"}, "b.tvstudy", 4, ""},
                      TCommandLineCase{"OtherArgumentsLeft", {"-style", "x", "--study", "c"}, "c", 0, ""},
                      TCommandLineCase{"StudyWithoutValue", {"--study"}, "", 0, "needs a value"},
                      TCommandLineCase{"ListenerZero", {"--study", "a", "--listener", "0"}, "", 0, "from 1"},
                      TCommandLineCase{
                          "ListenerText", {"--study", "a", "--listener", "two"}, "", 0, "\"two\""},
                      TCommandLineCase{"ListenerAlone", {"--listener", "2"}, "", 0, "without --study"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
