// Answering from the keyboard (Z, Space, M beside the designed A/1, X/2, B/3), the trial line
// from the start of a full test, and the right/wrong of each answer in training only.
#include "TONVIKwindowfixture.h"

#include <QKeyEvent>
#include <gtest/gtest.h>

namespace {

using AnswerKeysWindowTest = TonvikWindowTest;

// A fatal assertion needs a function returning void and leaves only this helper: on a timeout the
// failure is recorded and the calling test goes on.
void WaitForUnlock(TFmTONVIK& Main) {
    ASSERT_TRUE(TonvikWindowTest::WaitFor([&] { return !Main.AnswersLocked(); }, 3000));
}

// QTest::keyClick cannot mark an event as a repeat, so the press is built by hand. sendEvent
// delivers it before returning, so the result can be checked at once and the event may live on the
// stack. No release is sent.
void SendKey(QWidget* Target, Qt::Key Key, const QString& Text, bool AutoRepeat) {
    QKeyEvent Press(QEvent::KeyPress, Key, Qt::NoModifier, Text, AutoRepeat);
    QApplication::sendEvent(Target, &Press);
}

struct TKeyCase {
    const char* Name;
    Qt::Key Key;
    QString Text;
    // The answer word the log records for hidden bank A (1).
    const char* WordForHiddenA;
};

class AnswerKeyTable : public TonvikWindowTest, public ::testing::WithParamInterface<TKeyCase> {};

// Each key answers as its field would, once per press, and not again while the answers are
// locked; a held key's repeats answer nothing.
TEST_P(AnswerKeyTable, KeyAnswersOncePerPressAndObeysTheLockOut) {
    const TKeyCase& C = GetParam();
    StartProgram(false);
    Main->MiTestStart->trigger();
    QApplication::processEvents();
    // Read before the key goes out, because the answer is judged against this trial and then moves
    // the test on to the next one.
    const int Hidden = Main->Procedure().HiddenBank();
    SendKey(Main.get(), C.Key, C.Text, false);
    EXPECT_EQ(Main->Procedure().TrialCount(), 1);
    const std::string Last = Main->EventLog().Lines().back();
    // The table gives the word for hidden bank 1; the other bank swaps Correct and Wrong. M has
    // "Wrong": with bank 2 both comparisons are false and therefore equal, so "Correct" is
    // expected; with bank 1 they differ, giving "Wrong". A skip reads the same for both.
    const std::string Word = std::string(C.WordForHiddenA) == "Skipped"                      ? "Skipped"
                             : (std::string(C.WordForHiddenA) == "Correct") == (Hidden == 1) ? "Correct"
                                                                                             : "Wrong";
    EXPECT_NE(Last.find("Trial 1: " + Word), std::string::npos) << Last;
    EXPECT_TRUE(Main->AnswersLocked());
    SendKey(Main.get(), C.Key, C.Text, false);
    EXPECT_EQ(Main->Procedure().TrialCount(), 1) << "a key in the lock-out is lost";
    // Without the wait the lock-out would swallow the repeats too, and the next check would pass
    // whatever the window does with them.
    WaitForUnlock(*Main);
    SendKey(Main.get(), C.Key, C.Text, true);
    SendKey(Main.get(), C.Key, C.Text, true);
    EXPECT_EQ(Main->Procedure().TrialCount(), 1) << "a held key's repeats answer nothing";
    SendKey(Main.get(), C.Key, C.Text, false);
    EXPECT_EQ(Main->Procedure().TrialCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Keys, AnswerKeyTable,
                         ::testing::Values(TKeyCase{"Z_XisA", Qt::Key_Z, QStringLiteral("z"), "Correct"},
                                           TKeyCase{"M_XisB", Qt::Key_M, QStringLiteral("m"), "Wrong"},
                                           TKeyCase{"Space_Skip", Qt::Key_Space, QStringLiteral(" "),
                                                    "Skipped"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

struct TSelectionKeyCase {
    const char* Name;
    Qt::Key Key;
    QString Text;
    int Selection; // what a first press selects
};

class SelectionKeyTable : public TonvikWindowTest, public ::testing::WithParamInterface<TSelectionKeyCase> {};

// A held selection key switches once: its repeats neither switch back to it after another
// selection nor log a switch.
TEST_P(SelectionKeyTable, HeldKeySwitchesOnce) {
    const TSelectionKeyCase& C = GetParam();
    StartProgram(false);
    Main->MiTestTrainingGain->trigger();
    QApplication::processEvents();
    SendKey(Main.get(), C.Key, C.Text, false);
    EXPECT_EQ(Main->Procedure().Selection(), C.Selection);
    // Another selection, by the mouse, while the key is still held down.
    const int Other = C.Selection == 1 ? 2 : 1;
    // Other differs from the key's own selection in each row: 2 for the keys that select 1, and 1
    // for those that select 0 or 2. The log is counted only afterwards, so a line from this change
    // cannot disturb the comparison.
    Main->Procedure().SetSelection(Other);
    const std::size_t Before = Main->EventLog().Count();
    for (int I = 0; I < 3; ++I) SendKey(Main.get(), C.Key, C.Text, true);
    EXPECT_EQ(Main->Procedure().Selection(), Other) << "a repeat switched";
    EXPECT_EQ(Main->EventLog().Count(), Before);
    // No release came in between, so the repeat flag on the event is all that tells this press
    // from the held key.
    SendKey(Main.get(), C.Key, C.Text, false);
    EXPECT_EQ(Main->Procedure().Selection(), C.Selection) << "a new press switches again";
}

INSTANTIATE_TEST_SUITE_P(Keys, SelectionKeyTable,
                         ::testing::Values(TSelectionKeyCase{"A", Qt::Key_A, QStringLiteral("a"), 1},
                                           TSelectionKeyCase{"One", Qt::Key_1, QStringLiteral("1"), 1},
                                           TSelectionKeyCase{"X", Qt::Key_X, QStringLiteral("x"), 0},
                                           TSelectionKeyCase{"Two", Qt::Key_2, QStringLiteral("2"), 0},
                                           TSelectionKeyCase{"B", Qt::Key_B, QStringLiteral("b"), 2},
                                           TSelectionKeyCase{"Three", Qt::Key_3, QStringLiteral("3"), 2}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(AnswerKeysWindowTest, KeysDoNothingWhileTheAnswerFieldsAreOutOfView) {
    StartProgram(false);
    // No test is started, which leaves the window at height 28 with the answer fields out of view;
    // the checks on the answer keys rely on this.
    EXPECT_EQ(Main->ClientHeight(), 28);
    const std::size_t Before = Main->EventLog().Count();
    for (Qt::Key Key : {Qt::Key_Z, Qt::Key_Space, Qt::Key_M}) SendKey(Main.get(), Key, QString(), false);
    EXPECT_EQ(Main->Procedure().TrialCount(), 0);
    EXPECT_EQ(Main->EventLog().Count(), Before);
    // The designed selection keys are untouched by the new ones.
    QTest::keyClick(Main.get(), Qt::Key_B);
    EXPECT_EQ(Main->Procedure().Selection(), 2);
}

TEST_F(AnswerKeysWindowTest, FullTestShowsTheTrialLineFromTheStartAndNoFeedback) {
    StartProgram(false);
    Main->MiTestStart->trigger();
    // The line counts the trial in progress, not the answers given, so it reads 1 of 20 before any
    // key.
    EXPECT_EQ(Main->LbInformation->Caption(), "Trial: 1 / 20 - Is X A or B? - keys Z, Space, M");
    // The line fits the window's information line.
    EXPECT_LE(CaptionSize(Main->LbInformation->Font(), Main->LbInformation->Caption()).width(),
              Main->LbInformation->Width());
    SendKey(Main.get(), Qt::Key_Z, QStringLiteral("z"), false);
    // The whole caption is compared, so a verdict on the answer would fail here.
    EXPECT_EQ(Main->LbInformation->Caption(), "Trial: 2 / 20 - keys Z, Space, M");
}

TEST_F(AnswerKeysWindowTest, TrainingTellsRightOrWrongWithTheNextTrialLine) {
    StartProgram(false);
    Main->MiTestTrainingGain->trigger();
    int Trial = 1;
    for (Qt::Key Key : {Qt::Key_Z, Qt::Key_M, Qt::Key_Space, Qt::Key_M}) {
        // Each answer locks the next one for a time; a key sent too early would be lost and Trial
        // would run ahead of the program.
        WaitForUnlock(*Main);
        const std::string Hidden = Main->Procedure().HiddenBank() == 1 ? "A" : "B";
        // Z says X is A, M says X is B. M with "B" hidden compares false with false, which are
        // equal, so "Right"; with "A" hidden it is "Wrong".
        std::string Verdict = Key == Qt::Key_Space                    ? "Skipped"
                              : (Key == Qt::Key_Z) == (Hidden == "A") ? "Right"
                                                                      : "Wrong";
        SendKey(Main.get(), Key, QString(), false);
        // The caption already names the next trial: a first Z with A hidden gives "Right, X was A
        // - Trial: 2 - keys Z, Space, M".
        ++Trial;
        EXPECT_EQ(Main->LbInformation->Caption(), Verdict + ", X was " + Hidden + " - Trial: " +
                                                      std::to_string(Trial) + " - keys Z, Space, M");
        EXPECT_LE(CaptionSize(Main->LbInformation->Font(), Main->LbInformation->Caption()).width(),
                  Main->LbInformation->Width());
    }
}

} // namespace
