/*
 * Drives the main window through whole listening tests, from menu click to results file, and
 * checks captions, event log, audio engine and files on disk. Each test puts its settings and
 * doubles in place first, then starts the program, clicks, and reads the state back through the
 * window's own objects. An answer locks further answers until a timer ends, so loops over trials
 * must end that lock-out before the next answer. Modal windows are answered by handlers registered
 * before the action that opens them. The results viewer, failed mail hand-offs, the latch and
 * colliding file names have tests of their own.
 */
#include "KEP_DamagedLogs.h"
#include "KEP_PlatformFormat.h"
#include "KEP_PlatformPassword.h"
#include "KEP_PlatformPaths.h"
#include "KEP_PlatformProfile.h"
#include "KEP_TonvikFiles.h"
#include "KEP_TonvikResults.h"
#include "KEP_Version.h"
#include "TONVIKsurvey.h"
#include "TONVIKtestpattern.h"
#include "TONVIKwindowfixture.h"

#include <QMenu>
#include <QMessageBox>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

namespace {

// The message of a time-stamped line, or the whole line marked as unstamped.
std::string Message(const std::string& Line) {
    // SplitStampedLine fills M only for a line with a time stamp. The "[plain] " prefix keeps an
    // unstamped line from passing for a stamped one with the same words, so comparing lists of
    // messages also checks which lines carry a stamp.
    std::string M;
    return SplitStampedLine(Line, M) ? M : "[plain] " + Line;
}

// zlib's one-shot expansion, independent of the program's streaming code.
std::string Uncompress(const std::string& Stream) {
    // The buffer holds 1 MiB, the most this helper can expand. Length goes into uncompress as the
    // capacity and comes back as the true size; a longer text gives an error code instead of Z_OK
    // and the expectation fails.
    std::string Out(1 << 20, '\0');
    uLongf Length = static_cast<uLongf>(Out.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(Out.data()), &Length,
                         reinterpret_cast<const Bytef*>(Stream.data()), static_cast<uLong>(Stream.size())),
              Z_OK);
    Out.resize(Length);
    return Out;
}

// Waits for the real lock-out timer: only where its length is what is tested.
void WaitForUnlock(TFmTONVIK& Main) {
    // An ASSERT in a helper leaves only the helper, and the calling test goes on. That is also why
    // these helpers return void.
    ASSERT_TRUE(TonvikWindowTest::WaitFor([&] { return !Main.AnswersLocked(); }, 3000));
}

// Ends the lock-out of an answer at once by firing its running 500 ms timer.
void EndLockOut(TFmTONVIK& Main) {
    // The timer must be running with its 500 ms before its slot is called by hand; otherwise the
    // shortcut would hide a lock-out that never ends by itself. The last two checks make sure that
    // the slot stops the timer, so it cannot fire again during a later trial.
    ASSERT_TRUE(Main.AnswersLocked());
    ASSERT_TRUE(Main.ResultButtonEnabler.isActive());
    ASSERT_EQ(Main.ResultButtonEnabler.interval(), 500);
    Main.ResultButtonEnablerTimer();
    ASSERT_FALSE(Main.AnswersLocked());
    ASSERT_FALSE(Main.ResultButtonEnabler.isActive());
}

using FullTestWindowTest = TonvikWindowTest;

TEST_F(FullTestWindowTest, FullTestFromTheMenuToTheResults) {
    InstallMailDouble();
    InstallOpenDouble();
    // Two stamped lines left by an earlier run. The program takes them over at its start, so they
    // come first in the expected record and end up in the results file.
    WriteFileText(File("Temp.log"), "09:00:00 - training test started\r\n09:00:01 - Selection: A\r\n");
    TKEPProfile Install(InstallationSettingsFileName());
    Install.WriteString("Results", "Collector", "results@example.org");
    Install.WriteString("Viewer", "Password Hash", MakePasswordHash("nine-char", 1000));
    StartProgram();
    ASSERT_TRUE(Main->BtMedia->Enabled());
    QTest::mouseClick(Main->BtMedia, Qt::LeftButton);
    EXPECT_TRUE(Main->AsioHost->Active());

    Main->MiTestStart->trigger();
    QApplication::processEvents();
    EXPECT_FALSE(Main->GbEQFilter->Visible());
    EXPECT_EQ(Main->ClientHeight(), Main->LbInformation->Top() + Main->LbInformation->Height() + 8);
    EXPECT_EQ(Main->LbInformation->Caption(), "Trial: 1 / 20 - Is X A or B? - keys Z, Space, M");
    // The reference bandwidth (the form's slider stands at 3) is logged as the test sets it.
    // Right after the start: the program and its audio set-up, numbers in the locale's form.
    std::vector<std::string> Expected = {
        "training test started", "Selection: A", "Bandwidth changed: 1", "Full test started",
        "Program: Tonvik " + std::string(KEPVersion) +
            "; Driver: KEP Null; Sample rate: 44100 Hz; Output: Null Out 1 / Null Out 2; Volume: -3 dB; "
            "Crossfade: 0 ms"};

    // D follows the procedure's difference independently: a wrong answer multiplies it by 3.1, a
    // right one by 0.75, a skip by 1.6. Trial 1 is wrong at 10, trial 2 right at 31, trial 3
    // skipped at 23.25, and trial 4 starts at 37.2.
    double D = 10;
    for (int Trial = 1; Trial <= 20; ++Trial) {
        // The answer before has locked the answer controls. Without this the next click would be
        // dropped and the trial count would fall behind the loop.
        if (Trial > 1) EndLockOut(*Main);
        if (Trial == 4) {
            // Listen to A and B in between; these lines belong to the record too.
            QTest::mousePress(Main->PnSelectorA, Qt::LeftButton);
            QTest::mouseRelease(Main->PnSelectorA, Qt::LeftButton);
            QTest::mouseClick(Main->LbSelectionB, Qt::LeftButton);
            QTest::mouseClick(Main->PnSelectorX, Qt::LeftButton);
            Expected.insert(Expected.end(), {"Selection: A", "Selection: B", "Selection: X"});
        }
        if (Trial == 10) {
            QWidget* Shot = Main.get();
            Shot->grab().save(QString::fromStdString(PictureFolder() + "/main-during-test.png"));
        }
        // Taken before D moves on, because the log line names the difference at which the trial
        // was asked, not the one that follows from the answer.
        const std::string DText = FormatGeneral(D, 4, 4);
        if (Trial == 20) {
            // The twentieth answer opens the survey as a modal window, so the handler has to be
            // waiting before that click. It returns false for any other window and true once it
            // has dealt with the survey.
            OnNextModal([](QWidget* Modal) {
                auto* Survey = dynamic_cast<TFmSurvey*>(Modal);
                if (!Survey) return false;
                QTest::keyClicks(Survey->EdSetup, "Headphones HD600");
                QTest::keyClicks(Survey->EdAge, "33");
                // Both genders are clicked, one on its label and one on its lamp, to show that the
                // later choice replaces the earlier: only the second lamp is bright, and only
                // "Female" reaches the record.
                QTest::mouseClick(Survey->LbGenderMale, Qt::LeftButton);
                QTest::mouseClick(Survey->LEDGenderFemale, Qt::LeftButton);
                EXPECT_EQ(Survey->LEDGenderFemale->Brightness_Percent(), 100);
                EXPECT_EQ(Survey->LEDGenderMale->Brightness_Percent(), 10);
                QTest::mouseClick(Survey->LbOK, Qt::LeftButton);
                return true;
            });
        }
        if (Trial % 3 == 0) {
            QTest::mouseClick(Main->PnSkip, Qt::LeftButton, {}, QPoint(3, 3));
            Expected.push_back("Trial " + std::to_string(Trial) + ": Skipped (" + DText + ")");
            D *= 1.6;
        } else {
            // Mostly right, as a listener near the threshold would answer.
            const bool Right = Trial % 4 != 1;
            // With Right true the answer names the hidden bank, with Right false the other one. If
            // bank 2 is hidden and Right is false, both sides of the comparison are false, SayA is
            // true, and the answer A is wrong. Trials 1, 5, 13 and 17 are answered wrongly; trial
            // 9 would be too, but it is a skip.
            const bool SayA = (Main->Procedure().HiddenBank() == 1) == Right;
            const bool Correct = SayA == (Main->Procedure().HiddenBank() == 1);
            QTest::mouseClick(SayA ? Main->LbXisA : Main->LbXisB, Qt::LeftButton);
            Expected.push_back("Trial " + std::to_string(Trial) + ": " + (Correct ? "Correct" : "Wrong") +
                               " (" + DText + ")");
            D *= Correct ? 0.75 : 3.1;
        }
        // Six answers are in, so the line already counts trial 7. The question shown at trial 1 is
        // gone and only the key hints remain.
        if (Trial == 6) {
            EXPECT_EQ(Main->LbInformation->Caption(), "Trial: 7 / 20 - keys Z, Space, M");
        }
    }
    // The survey's answers are added without time stamps, and in the order age, set-up, gender,
    // whatever order they were typed in.
    Expected.insert(Expected.end(),
                    {"[plain] Age: 33", "[plain] Setup: Headphones HD600", "[plain] Gender: Female"});

    EXPECT_EQ(Main->ClientHeight(), Main->BtMedia->Top() + Main->BtMedia->Height() + 4);
    EXPECT_FALSE(Main->AsioHost->Active());
    EXPECT_EQ(Main->BtMedia->ButtonState(), TMediaButtonState::mbsPlay);
    EXPECT_EQ(Main->EventLog().Count(), 0u);
    EXPECT_EQ(ReadFileText(File("Temp.log")), "") << "the journal follows the cleared log";

    const std::string Results = Main->LastResultsFileName();
    // The information line names the results file, so it can be found and sent by hand.
    EXPECT_EQ(Main->LbInformation->Caption(), "Results: " + ExtractFileName(Results));
    // At rest the information line is below the window's edge: the notice strip names the file.
    EXPECT_TRUE(Main->NoticeVisible());
    EXPECT_EQ(Main->Notice(), "Results: " + Results);
    EXPECT_EQ(Main->ClientHeight(), Main->BtMedia->Top() + Main->BtMedia->Height() + 4);
    // Month, day, hour and minute are not padded with zeros: a test ending on 22 December 2026 at
    // 3:00 gives Test-2026-12-22-3-0.TVK.
    ASSERT_TRUE(
        MatchesPattern(ExtractFileName(Results), R"(Test-\d{4}-\d{1,2}-\d{1,2}-\d{1,2}-\d{1,2}\.TVK)"))
        << Results;
    const std::string Text = Uncompress(ReadFileText(Results));
    std::vector<std::string> Got;
    for (const std::string& L : TTonvikEventLog::SplitLines(Text)) Got.push_back(Message(L));
    // The carried-over lines keep their own stamps and count as stamped lines.
    EXPECT_EQ(Got, Expected);
    EXPECT_EQ(Text.substr(Text.size() - 2), "\r\n");

    // The double notes its arguments one per line. The attachment is the full path of the results
    // file, and the recipient, read from the Collector setting written above, comes last.
    EXPECT_EQ(Lines(File("mail-args.txt")),
              (std::vector<std::string>{"--utf8", "--subject", "TVK Equalizer Test Results", "--body",
                                        "This is an automated message containing the test results",
                                        "--attach", Results, "results@example.org"}));

    // The viewer expands the file back to the exact text and opens it.
    Main->ChooseResultsFile = [&] { return Results; };
    int Asked = 0;
    Main->AskPassword = [&](std::string& P) {
        ++Asked;
        P = "nine-char";
        return true;
    };
    Main->MiDecryptTVKfile->trigger();
    const std::string LogName = ChangeFileExt(Results, ".log");
    EXPECT_EQ(ReadFileText(LogName), Text);
    EXPECT_EQ(Asked, 1);
    // The ".log" file can be read as soon as the menu action returns, but the opener's note of its
    // arguments may appear later, so this one is waited for.
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(File("open-args.txt")); }));
    EXPECT_EQ(Lines(File("open-args.txt")), std::vector<std::string>{LogName});
    // The streamed message is evaluated only when the expectation fails, that is when Errors has a
    // front element.
    EXPECT_TRUE(Errors.empty()) << Errors.front();
}

// One running program meets a wrong password, a cancelled question, a stored password and two bad
// files in turn. Errors is not emptied in between, so its expected size grows from step to step.
TEST_F(FullTestWindowTest, ViewerPasswordAndBadFiles) {
    TKEPProfile(InstallationSettingsFileName())
        .WriteString("Viewer", "Password Hash", MakePasswordHash("secret-99", 1000));
    StartProgram(false);
    const std::string Good = File("Test-2026-12-22-3-0.TVK");
    WriteResultsFile(Good, "a\r\nb\r\n");
    Main->ChooseResultsFile = [&] { return Good; };
    int Asked = 0;
    Main->AskPassword = [&](std::string& P) {
        ++Asked;
        P = "secret-98";
        return true;
    };
    Main->MiDecryptTVKfile->trigger();
    EXPECT_FALSE(std::filesystem::exists(File("Test-2026-12-22-3-0.log"))) << "wrong password";
    Main->AskPassword = [&](std::string&) { return false; };
    Main->MiDecryptTVKfile->trigger();
    EXPECT_FALSE(std::filesystem::exists(File("Test-2026-12-22-3-0.log"))) << "cancelled";
    // A stored password that matches the hash needs no question; the program never writes it.
    TKEPProfile(SettingsFileName()).WriteString("Decrypt", "Password", "secret-99");
    // The wrong password above has already been counted. The stored one was written while the
    // program was running, so the viewer must look it up when asked, not rely on what it read at
    // its start.
    Asked = 0;
    Main->MiDecryptTVKfile->trigger();
    EXPECT_EQ(Asked, 0);
    EXPECT_EQ(ReadFileText(File("Test-2026-12-22-3-0.log")), "a\r\nb\r\n");
    // Not zlib: zlib's message through the global handler, no ".log".
    const std::string Bad = File("Bad.TVK");
    // A zlib stream's first two bytes, read as one big-endian number, must be a multiple of 31.
    // "ga" is 26465, which leaves 22, so the very header is refused.
    WriteFileText(Bad, "garbage garbage");
    Main->ChooseResultsFile = [&] { return Bad; };
    Main->MiDecryptTVKfile->trigger();
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], "incorrect header check");
    EXPECT_FALSE(std::filesystem::exists(File("Bad.log")));
    // 200 KB that expand to 200 MiB of empty lines: refused in words, at once, no ".log".
    const std::string Bomb = File("Bomb.TVK");
    // 100 Mi repeats of the two-byte line end make 200 MiB and over a hundred million lines, far
    // past the limit of 100000. The temporary stream closes at the end of the statement, so the
    // file is complete before the viewer opens it.
    std::ofstream(Bomb, std::ios::binary) << DeflateRepeated({}, "\r\n", std::size_t{100} << 20);
    Main->ChooseResultsFile = [&] { return Bomb; };
    Main->MiDecryptTVKfile->trigger();
    ASSERT_EQ(Errors.size(), 2u);
    EXPECT_EQ(Errors[1], Bomb + " expands to more than 100000 lines: not a Tonvik log");
    EXPECT_FALSE(std::filesystem::exists(File("Bomb.log")));
    // The program must have ended before the setting is read: this shows that its own saving on
    // the way out leaves the stored password as it was.
    StopProgram();
    EXPECT_EQ(TKEPProfile(SettingsFileName()).ReadString("Decrypt", "Password", ""), "secret-99");
}

// Hand-offs that did not happen: no xdg-email on PATH, one that cannot be started, and the
// exit codes of xdg-email for "no mail client found" (3) and "the mail client failed" (4).
struct TMailFailureCase {
    const char* Name;
    const char* Script; // the xdg-email put on PATH; nullptr: none
};

// googletest finds this by its name and prints the case's name in failure messages instead of the
// bytes of the struct.
void PrintTo(const TMailFailureCase& C, std::ostream* Out) { *Out << C.Name; }

class MailFailureWindowTest : public TonvikWindowTest,
                              public ::testing::WithParamInterface<TMailFailureCase> {};

TEST_P(MailFailureWindowTest, ShowsTheErrorAndKeepsTheResults) {
    if (const char* Script = GetParam().Script) {
        // The script must also be made executable, or the search along PATH passes it over. The
        // CannotStart case is executable too, but names an interpreter that does not exist, so it
        // fails at the start itself and not through an exit code.
        WriteFileText(File("bin/xdg-email"), Script);
        ::chmod(File("bin/xdg-email").c_str(), 0755);
    }
    StartProgram(false);
    Main->MiTestStart->trigger();
    std::string Shown;
    // The survey first (left empty), then the error box.
    OnNextModal([](QWidget* Modal) {
        auto* Survey = dynamic_cast<TFmSurvey*>(Modal);
        if (Survey) Survey->accept();
        return Survey != nullptr;
    });
    // This handler is for the second window. The box appears only once the survey is closed and
    // the hand-off has failed.
    OnNextModal([&](QWidget* Modal) {
        auto* Box = dynamic_cast<QMessageBox*>(Modal);
        if (!Box) return false;
        Shown = Box->windowTitle().toStdString() + "|" + Box->text().toStdString();
        Box->accept();
        return true;
    });
    // The slots are called directly, without mouse events or waiting. The timer's slot has to
    // follow each skip, because the next one would otherwise fall into the lock-out.
    for (int i = 0; i < 20; ++i) {
        Main->LbSkipClick();
        Main->ResultButtonEnablerTimer();
    }
    // The box may come after the loop has ended, since an exit code is known only when the started
    // process is done.
    EXPECT_TRUE(WaitFor([&] { return !Shown.empty(); }));
    EXPECT_EQ(Shown, "Error|Error while trying to send email");
    EXPECT_TRUE(std::filesystem::exists(Main->LastResultsFileName()));
    EXPECT_EQ(Main->LbInformation->Caption(), "Results: " + ExtractFileName(Main->LastResultsFileName()));
    // An empty survey adds no lines: the last line is the last trial.
    const auto Text = ExpandResults(ReadFileText(Main->LastResultsFileName()));
    const auto L = TTonvikEventLog::SplitLines(Text);
    // rfind with position 0 looks only at the beginning of the string, so this means "starts
    // with". The difference in the brackets is left open.
    EXPECT_EQ(Message(L.back()).rfind("Trial 20: Skipped (", 0), 0u) << L.back();
}

INSTANTIATE_TEST_SUITE_P(Cases, MailFailureWindowTest,
                         ::testing::Values(TMailFailureCase{"NoMailProgram", nullptr},
                                           TMailFailureCase{"CannotStart", "#!/nonexistent/interpreter\n"},
                                           TMailFailureCase{"NoMailClientFound", "#!/bin/sh\nexit 3\n"},
                                           TMailFailureCase{"MailClientFailed", "#!/bin/sh\nexit 4\n"}),
                         [](const ::testing::TestParamInfo<TMailFailureCase>& Info) {
                             // The name becomes part of the test's name, where googletest accepts
                             // only letters, digits and underscores.
                             return std::string(Info.param.Name);
                         });

// Without a password hash the viewer says that it is not set up and where its setting lives,
// before it asks for any file.
TEST_F(FullTestWindowTest, ViewerWithoutPasswordHashSaysItIsNotSetUp) {
    StartProgram(false);
    bool Chosen = false;
    // The chooser only notes that it was called. Chosen still being false at the end proves that
    // the missing hash is reported before a file is asked for.
    Main->ChooseResultsFile = [&] {
        Chosen = true;
        return std::string();
    };
    std::string Shown;
    OnNextModal([&](QWidget* Modal) {
        auto* Box = dynamic_cast<QMessageBox*>(Modal);
        if (!Box) return false;
        Shown = Box->text().toStdString();
        Box->accept();
        return true;
    });
    Main->MiDecryptTVKfile->trigger();
    EXPECT_FALSE(Chosen);
    EXPECT_NE(Shown.find("not set up on this installation"), std::string::npos) << Shown;
    EXPECT_NE(Shown.find(InstallationSettingsFileName()), std::string::npos) << Shown;
    EXPECT_NE(Shown.find("Password Hash"), std::string::npos) << Shown;
}

using EdgeCaseWindowTest = TonvikWindowTest;

TEST_F(EdgeCaseWindowTest, LockOutDropsClicksAndEndsAfter500ms) {
    StartProgram(false);
    Main->MiTestStart->trigger();
    QTest::mouseClick(Main->LbXisB, Qt::LeftButton);
    EXPECT_EQ(Main->Procedure().TrialCount(), 1);
    EXPECT_EQ(Main->LbXisB->Font().Color(), OrangeColor);
    EXPECT_TRUE(Main->AnswersLocked());
    // Label and panel of all three answers are tried, as each is a click target of its own.
    for (TKEPWidgetControl* W :
         std::initializer_list<TKEPWidgetControl*>{Main->LbXisA, Main->PnSelectorXisA, Main->LbSkip,
                                                   Main->PnSkip, Main->LbXisB, Main->PnSelectorXisB})
        QTest::mouseClick(W, Qt::LeftButton);
    EXPECT_EQ(Main->Procedure().TrialCount(), 1) << "clicks in the lock-out are lost";
    // Selections are not locked.
    QTest::keyClick(Main.get(), Qt::Key_A);
    EXPECT_EQ(Main->Procedure().Selection(), 1);
    QTest::keyClick(Main.get(), Qt::Key_3);
    EXPECT_EQ(Main->Procedure().Selection(), 2);
    QTest::keyClick(Main.get(), Qt::Key_X);
    EXPECT_EQ(Main->Procedure().Selection(), 0);
    QTest::keyClick(Main.get(), Qt::Key_Q);
    EXPECT_EQ(Main->Procedure().Selection(), 0);
    QElapsedTimer T;
    T.start();
    WaitForUnlock(*Main);
    // The clock starts only after the clicks and keys above, when part of the 500 ms is already
    // gone, hence the bound of 400. The upper bound is the 3000 ms of WaitForUnlock.
    EXPECT_GE(T.elapsed(), 400) << "the lock-out lasts the timer's 500 ms";
    EXPECT_EQ(Main->LbXisB->Font().Color(), clBlack);
    QTest::mouseClick(Main->PnSkip, Qt::LeftButton, {}, QPoint(95, 44)); // the panel's corner, off the label
    EXPECT_EQ(Main->Procedure().TrialCount(), 2);
}

TEST_F(EdgeCaseWindowTest, LatchReturnsToXOnRelease) {
    StartProgram(false);
    Main->MiTestTrainingGain->trigger();
    const std::size_t Before = Main->EventLog().Count();
    QTest::mousePress(Main->PnSelectorA, Qt::LeftButton);
    QTest::mouseRelease(Main->PnSelectorA, Qt::LeftButton);
    EXPECT_EQ(Main->Procedure().Selection(), 1) << "without the latch the selection stays";
    Main->MiLatchButtons->trigger();
    ASSERT_TRUE(Main->MiLatchButtons->isChecked());
    QTest::mousePress(Main->LbSelectionB, Qt::LeftButton);
    // PlayedBank counts from 0 and HiddenBank from 1. B is therefore played as bank 1, and X as
    // HiddenBank minus 1: with hidden bank 2, X plays the same bank as B.
    EXPECT_EQ(Main->Engine().PlayedBank(), 1);
    QTest::mouseRelease(Main->LbSelectionB, Qt::LeftButton);
    EXPECT_EQ(Main->Procedure().Selection(), 0);
    EXPECT_EQ(Main->Engine().PlayedBank(), Main->Procedure().HiddenBank() - 1);
    QTest::mousePress(Main->PnSelectorX, Qt::LeftButton);
    QTest::mouseRelease(Main->PnSelectorX, Qt::LeftButton);
    const auto& L = Main->EventLog().Lines();
    // Only three lines are added: the return to X on release and the press on X after it leave one
    // line between them.
    ASSERT_EQ(L.size(), Before + 3);
    EXPECT_EQ(Message(L[Before]), "Selection: A");
    EXPECT_EQ(Message(L[Before + 1]), "Selection: B");
    EXPECT_EQ(Message(L[Before + 2]), "Selection: X");
    EXPECT_EQ(Main->LbSelectionX->Font().Color(), OrangeColor);
    EXPECT_EQ(Main->LbSelectionB->Font().Color(), clBlack);
}

TEST_F(EdgeCaseWindowTest, WrongTagReachesTheGlobalHandlerAndTheProgramGoesOn) {
    StartProgram(false);
    Main->MiTestTrainingGain->trigger();
    const int Played = Main->Engine().PlayedBank();
    // The tag tells the common mouse handler which selector was pressed, and 7 stands for none.
    // The error must come before the engine is touched, so the bank played stays the same.
    Main->LbSelectionA->SetTag(7);
    QTest::mousePress(Main->LbSelectionA, Qt::LeftButton);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], "Wrong tag!");
    EXPECT_EQ(Main->Engine().PlayedBank(), Played);
    QTest::mouseRelease(Main->LbSelectionA, Qt::LeftButton);
    Main->LbSelectionA->SetTag(1);
    QTest::mousePress(Main->PnSelectorB, Qt::LeftButton);
    EXPECT_EQ(Main->Procedure().Selection(), 2);
}

TEST_F(EdgeCaseWindowTest, GainSliderClampsAndTrainingSlidersLog) {
    StartProgram(false);
    Main->MiTestTrainingGain->trigger();
    EXPECT_TRUE(Main->GbEQFilter->Visible());
    EXPECT_EQ(Main->ClientHeight(), Main->LbVolume->Top() + Main->LbVolume->Height() + 8);
    // While X is selected the gain would give away the hidden bank, so the caption hides it. B
    // shows plus half the difference, 5 dB at a difference of 10, and A shows minus half.
    EXPECT_EQ(Main->LbGainValue->Caption(), "???");
    QTest::keyClick(Main.get(), Qt::Key_B);
    EXPECT_EQ(Main->LbGainValue->Caption(), "5 dB");
    // Wrong answers raise the difference until its half is above 15, the slider's end. With the
    // factor 3.1 of the full test, one answer takes 10 to 31: the filter gets 15.5 dB, while
    // slider and caption stop at 15.
    while (Main->Procedure().Difference() <= 30) {
        Main->Procedure().AnswerTrial(false);
        Main->ResultButtonEnablerTimer();
    }
    EXPECT_EQ(Main->SliderGain->Position(), 15);
    EXPECT_EQ(Main->LbGainValue->Caption(), "15 dB");
    EXPECT_EQ(Main->Engine().PeakFilter(1, 0).Gain(), Main->Procedure().Difference() / 2);
    QTest::keyClick(Main.get(), Qt::Key_1);
    EXPECT_EQ(Main->LbGainValue->Caption(), "-15 dB");

    Main->SliderFrequency->SetPosition(2500);
    // The separator comes from the locale, so the test also holds where a comma is used. 2500 is
    // shown in kHz, while 1000 below stays in Hz.
    EXPECT_EQ(Main->LbFrequencyValue->Caption(), "2" + LocaleDecimalSeparator() + "5 kHz");
    EXPECT_EQ(Message(Main->EventLog().Lines().back()),
              "Frequency changed: 2" + LocaleDecimalSeparator() + "5 kHz");
    EXPECT_EQ(Main->Engine().PeakFilter(0, 1).Frequency(), 2500);
    Main->SliderFrequency->SetPosition(1000);
    EXPECT_EQ(Main->LbFrequencyValue->Caption(), "1000 Hz");
    // 0.5 is exact in float and double alike, so the engine's value can be compared for equality
    // below.
    Main->SliderBandwidth->SetPosition(0.5f);
    EXPECT_EQ(Message(Main->EventLog().Lines().back()),
              "Bandwidth changed: 0" + LocaleDecimalSeparator() + "5");
    EXPECT_EQ(Main->Engine().PeakFilter(1, 1).Bandwidth(), 0.5);
    // A full test puts the reference back and hides the group.
    Main->MiTestFullGainReference->trigger();
    EXPECT_EQ(Main->Engine().PeakFilter(1, 1).Bandwidth(), 1);
    EXPECT_EQ(Main->Engine().PeakFilter(1, 1).Frequency(), 1000);
    EXPECT_FALSE(Main->SliderFrequency->Enabled());
    EXPECT_FALSE(Main->GbEQFilter->Visible());
    // The automatic volume adjustment stays off.
    Main->LbAutoVolumeAdjustmentClick();
    EXPECT_EQ(Main->LbAutoVolumeAdjValue->Caption(), "Off");
}

TEST_F(EdgeCaseWindowTest, SecondTestInTheSameMinuteKeepsTheFirstResults) {
    // With the hand-off succeeding, no error box opens, and the survey is the only window each run
    // has to answer.
    InstallMailDouble();
    StartProgram(false);
    std::vector<std::string> Files;
    // Two tests that end in the same minute; a third one covers a minute change in between.
    for (int Run = 0; Run < 3; ++Run) {
        Main->MiTestStart->trigger();
        OnNextModal([](QWidget* Modal) {
            auto* Survey = dynamic_cast<TFmSurvey*>(Modal);
            if (Survey) Survey->accept();
            return Survey != nullptr;
        });
        for (int i = 0; i < 20; ++i) {
            Main->LbSkipClick();
            Main->ResultButtonEnablerTimer();
        }
        Files.push_back(Main->LastResultsFileName());
        // The loop ends once a name is the one before it plus "-2": Test-2026-12-22-3-0.TVK
        // followed by Test-2026-12-22-3-0-2.TVK. If the minute changes after the first run, the
        // second and third make the pair.
        if (Files.size() >= 2 && ChangeFileExt(Files[Files.size() - 2], "") + "-2.TVK" == Files.back()) break;
    }
    // Guards the index below: with fewer than two names the unsigned subtraction would wrap
    // around.
    ASSERT_GE(Files.size(), 2u);
    const std::string Second = Files.back(), First = Files[Files.size() - 2];
    EXPECT_EQ(ChangeFileExt(First, "") + "-2.TVK", Second);
    Files = {First, Second};
    EXPECT_TRUE(std::filesystem::exists(Files[0]));
    EXPECT_TRUE(std::filesystem::exists(Files[1]));
    // The first file must still expand to a text; its mere existence would not show that the
    // second test left its content alone.
    EXPECT_NE(ExpandResults(ReadFileText(Files[0])), "");
}

} // namespace
