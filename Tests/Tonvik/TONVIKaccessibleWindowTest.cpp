// What assistive technology sees of the main window through QAccessible (roles, names, values,
// the press action) and the keyboard focus of the custom controls with its mark.
#include "TONVIKwindowfixture.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QKeyEvent>
#include <gtest/gtest.h>

namespace {

using AccessibleWindowTest = TonvikWindowTest;

// Qt's accessibility cache owns the interface it returns, so callers must not delete it.
QAccessibleInterface* Accessible(QWidget* W) { return QAccessible::queryAccessibleInterface(W); }

// Bringing each picture to one pixel format lets == and != compare the pixels alone; QImage treats
// images of different formats as unequal.
QImage Grab(QWidget* W) { return W->grab().toImage().convertToFormat(QImage::Format_RGB32); }

TEST_F(AccessibleWindowTest, PanelsAreButtonsNamedAfterTheirCaptions) {
    StartProgram(false);
    const std::pair<TGuiPanel*, const char*> Panels[] = {
        {Main->PnSelectorA, "A"},         {Main->PnSelectorX, "X"}, {Main->PnSelectorB, "B"},
        {Main->PnSelectorXisA, "X is A"}, {Main->PnSkip, "Skip"},   {Main->PnSelectorXisB, "X is B"}};
    for (const auto& [Panel, Name] : Panels) {
        QAccessibleInterface* I = Accessible(Panel);
        ASSERT_NE(I, nullptr) << Name;
        EXPECT_EQ(I->role(), QAccessible::Button) << Name;
        EXPECT_EQ(I->text(QAccessible::Name).toStdString(), Name);
        EXPECT_TRUE(I->state().focusable) << Name;
        ASSERT_NE(I->actionInterface(), nullptr) << Name;
        EXPECT_TRUE(I->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()))
            << Name;
    }
    QAccessibleInterface* Media = Accessible(Main->BtMedia);
    EXPECT_EQ(Media->role(), QAccessible::Button);
    EXPECT_EQ(Media->text(QAccessible::Name), QStringLiteral("Play"));
    QAccessibleInterface* Led = Accessible(Main->ClipLED);
    EXPECT_EQ(Led->role(), QAccessible::StatusBar);
    EXPECT_EQ(Led->text(QAccessible::Name), QStringLiteral("Clip Indicator"));
    // Led was fetched before the brightness changes, so the value has to be current at the time of
    // the query: 42 gives "42 %".
    Main->ClipLED->SetBrightness_Percent(42);
    EXPECT_EQ(Led->text(QAccessible::Value), QStringLiteral("42 %"));
    EXPECT_EQ(Accessible(Main->LbInformation)->role(), QAccessible::StaticText);
    EXPECT_EQ(Accessible(Main->GbEQFilter)->text(QAccessible::Name), QStringLiteral("EQ Peak Filter"));
}

TEST_F(AccessibleWindowTest, PressActionsSelectAndAnswer) {
    StartProgram(false);
    // The trial counted below belongs to a running test, so one is started first.
    Main->MiTestStart->trigger();
    Accessible(Main->PnSelectorB)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(Main->Procedure().Selection(), 2);
    Accessible(Main->PnSkip)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(Main->Procedure().TrialCount(), 1);
    // Locked for 500 ms: no press action is offered and none is performed.
    EXPECT_FALSE(Accessible(Main->PnSkip)
                     ->actionInterface()
                     ->actionNames()
                     .contains(QAccessibleActionInterface::pressAction()));
    // The action is called although it is no longer offered: the refusal has to lie in the action
    // itself, not just in the list of names, and the count stays at 1.
    Accessible(Main->PnSkip)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(Main->Procedure().TrialCount(), 1);
}

// Name is both the accessible name expected of the slider and the suffix of the generated test's
// name, so it must keep to letters, digits and underscores.
struct TSliderCase {
    const char* Name;
    // A pointer to member, because the table is built before any window exists; the test resolves
    // it against the window it has started.
    TGuiSliderGDI* TFmTONVIK::*Slider;
    double NewValue;
};

class AccessibleSliderTable : public TonvikWindowTest, public ::testing::WithParamInterface<TSliderCase> {};

TEST_P(AccessibleSliderTable, SlidersReportValueAndRangeAndTakeANewValue) {
    const TSliderCase& C = GetParam();
    StartProgram(false);
    Main->MiTestTrainingGainClick();
    TGuiSliderGDI* S = (*Main).*C.Slider;
    QAccessibleInterface* I = Accessible(S);
    EXPECT_EQ(I->role(), QAccessible::Slider);
    EXPECT_EQ(I->text(QAccessible::Name).toStdString(), C.Name);
    QAccessibleValueInterface* V = I->valueInterface();
    ASSERT_NE(V, nullptr);
    EXPECT_DOUBLE_EQ(V->minimumValue().toDouble(), static_cast<double>(S->Min()));
    EXPECT_DOUBLE_EQ(V->maximumValue().toDouble(), static_cast<double>(S->Max()));
    EXPECT_DOUBLE_EQ(V->currentValue().toDouble(), static_cast<double>(S->Position()));
    V->setCurrentValue(C.NewValue);
    // The position is compared as a float, so the new value is narrowed first; 2500, 0.5 and -12
    // all survive that exactly.
    EXPECT_FLOAT_EQ(S->Position(), static_cast<float>(C.NewValue));
    EXPECT_DOUBLE_EQ(V->currentValue().toDouble(), static_cast<double>(S->Position()));
}

INSTANTIATE_TEST_SUITE_P(Sliders, AccessibleSliderTable,
                         ::testing::Values(TSliderCase{"Frequency", &TFmTONVIK::SliderFrequency, 2500},
                                           TSliderCase{"Bandwidth", &TFmTONVIK::SliderBandwidth, 0.5},
                                           TSliderCase{"Volume", &TFmTONVIK::SliderVolume, -12}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Tab reaches the controls; only focus from the keyboard shows the mark and takes keys, so the
// window looks and answers as designed when a control merely holds the focus.
TEST_F(AccessibleWindowTest, KeyboardFocusShowsAMarkAndPressesTheFocusedControl) {
    StartProgram(false);
    Main->MiTestTrainingGainClick();
    QApplication::processEvents();
    // The reference picture is taken after pending events have run and before the panel gets the
    // focus; the later comparisons all use it.
    const QImage Rest = Grab(Main->PnSelectorA);
    Main->PnSelectorA->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(Grab(Main->PnSelectorA), Rest) << "focus not from the keyboard leaves the look";
    EXPECT_FALSE(Main->PnSelectorA->KeyboardFocus());

    // Starting on the media button and pressing a real Tab key makes the focus arrive by the tab
    // order, so this also fixes the panel as the button's next stop.
    Main->BtMedia->setFocus(Qt::TabFocusReason);
    QTest::keyClick(Main->BtMedia, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), Main->PnSelectorA);
    EXPECT_TRUE(Main->PnSelectorA->KeyboardFocus());
    // No key has pressed the panel yet, so a new selection cannot be what changes the picture.
    EXPECT_NE(Grab(Main->PnSelectorA), Rest) << "the focus mark shows";
    // Saved for a look.
    Grab(Main.get()).save(QString::fromStdString(PictureFolder() + "/main-focus-mark.png"));
    // Sent to the window itself during a test, Space answers Skip; with the keyboard focus on
    // panel A it presses that panel instead, giving selection 1.
    QTest::keyClick(Main->PnSelectorA, Qt::Key_Space);
    EXPECT_EQ(Main->Procedure().Selection(), 1);
    // The designed keys still reach the window.
    QTest::keyClick(Main->PnSelectorA, Qt::Key_B);
    EXPECT_EQ(Main->Procedure().Selection(), 2);

    // Arrow keys move a focused slider along its bar.
    Main->SliderFrequency->setFocus(Qt::TabFocusReason);
    // The slider must start below its maximum, or the step to the right could not raise the
    // position.
    const float Before = Main->SliderFrequency->Position();
    QTest::keyClick(Main->SliderFrequency, Qt::Key_Right);
    EXPECT_GT(Main->SliderFrequency->Position(), Before);
    QTest::keyClick(Main->SliderFrequency, Qt::Key_End);
    EXPECT_FLOAT_EQ(Main->SliderFrequency->Position(), Main->SliderFrequency->Max());
    // The focus moved to the slider above, so the panel has to match the reference picture again.
    EXPECT_EQ(Grab(Main->PnSelectorA), Rest) << "the mark leaves with the focus";
}

} // namespace
