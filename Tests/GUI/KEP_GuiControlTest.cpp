// The toolkit layer: Qt events to the control's handlers, bounds and resize, load state,
// font notifications, and the windowed / non-windowed distinction.
#include "KEP_GuiControl.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QWidget>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Turns handler calls into lines of text, so that one vector comparison checks which handlers ran,
// in what order and with what values. The overrides that pass on to the base log first, so the
// entries stand in call order even when a base handler leads to another one.
class TProbe : public TKEPGraphicControl {
public:
    using TKEPGraphicControl::TKEPGraphicControl;
    std::vector<std::string> Log;
    void MouseDown(TMouseButton B, TShiftState S, int X, int Y) override {
        Log.push_back("down " + std::to_string(static_cast<int>(B)) +
                      (S.Contains(TShiftStateItem::ssDouble) ? " double" : "") + " " + std::to_string(X) +
                      "," + std::to_string(Y));
        TKEPGraphicControl::MouseDown(B, S, X, Y);
    }
    void MouseUp(TMouseButton B, TShiftState S, int X, int Y) override {
        Log.push_back("up " + std::to_string(static_cast<int>(B)));
        TKEPGraphicControl::MouseUp(B, S, X, Y);
    }
    void Click() override {
        Log.push_back("click");
        TKEPGraphicControl::Click();
    }
    void DblClick() override {
        Log.push_back("dblclick");
        TKEPGraphicControl::DblClick();
    }

protected:
    void Resize() override {
        Log.push_back("resize " + std::to_string(Width()) + "x" + std::to_string(Height()));
        TKEPGraphicControl::Resize();
    }
    void Loaded() override { Log.push_back("loaded"); }
    void FontChanged() override { Log.push_back("font"); }
};

// Delivers one mouse event synchronously, so the log is complete when Send returns and the event
// can live on the stack. Button is the one that changed and Held the buttons down afterwards,
// which is why a release passes Qt::NoButton. At serves as both local and global position, so the
// global one is no true screen position.
void Send(QWidget* W, QEvent::Type Type, Qt::MouseButton Button, Qt::MouseButtons Held, QPointF At) {
    QMouseEvent E(Type, At, At, Button, Held, Qt::NoModifier);
    QCoreApplication::sendEvent(W, &E);
}

} // namespace

TEST(GuiControl, QtMouseEventsBecomeDownUpClickAndDoubleClick) {
    QWidget Host;
    auto* C = new TProbe(&Host);
    C->SetBounds(5, 5, 20, 20);
    Host.show();
    // SetBounds has already logged a resize, which must not stand in front of the mouse entries.
    C->Log.clear();
    Send(C, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {4, 6});
    Send(C, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {4, 6});
    // Qt sends this event in place of the second press. The control is expected to report dblclick
    // first, then a down with ssDouble, and the release that follows gives an up but no second
    // click.
    Send(C, QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, {4, 6});
    Send(C, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {4, 6});
    // A release outside the control is no click.
    Send(C, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, {1, 1});
    Send(C, QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, {1, 1});
    Send(C, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {1, 1});
    // x = 40 lies beyond the width of 20. The up is still reported, but the log ends there without
    // a click.
    Send(C, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {40, 1});
    const std::vector<std::string> Expected = {"down 0 4,6",        "up 0", "click",      "dblclick",
                                               "down 0 double 4,6", "up 0", "down 1 1,1", "up 1",
                                               "down 0 1,1",        "up 0"};
    EXPECT_EQ(C->Log, Expected);
}

TEST(GuiControl, BoundsResizeAtOnceAndOnlyOnRealChanges) {
    TProbe C;
    C.SetBounds(1, 2, 30, 20);
    // The control is not shown and no event loop runs, while Qt holds back the resize event of a
    // hidden widget, so this entry has to come from SetBounds itself.
    EXPECT_EQ(C.Log, (std::vector<std::string>{"resize 30x20"}));
    EXPECT_EQ(C.BoundsRect(), (TKEPRect{1, 2, 31, 22}));
    QResizeEvent Same(QSize(30, 20), QSize());
    QCoreApplication::sendEvent(&C, &Same);
    C.SetLeft(7);
    EXPECT_EQ(C.Log.size(), 1u);
    // A negative width is stored as 0, and since 30 to 0 is a real change it is reported, with the
    // height kept at 20.
    C.SetWidth(-5);
    EXPECT_EQ(C.Width(), 0);
    EXPECT_EQ(C.Log.back(), "resize 0x20");
    int Resizes = 0;
    C.OnResize = [&](TObject*) { ++Resizes; };
    C.SetHeight(9);
    EXPECT_EQ(Resizes, 1);
}

TEST(GuiControl, LoadingEndsWithLoadedAndFontChangesNotify) {
    TProbe C;
    EXPECT_FALSE(C.IsLoading());
    C.BeginLoading();
    EXPECT_TRUE(C.IsLoading());
    C.EndLoading();
    C.EndLoading(); // not loading any more: nothing
    // Three font calls follow but two entries are expected, as the last call hands over a font
    // equal to the current one.
    C.Font().SetColor(clRed);
    C.SetFont(TKEPFont("Arial", 13, {TFontStyle::fsBold}));
    C.SetFont(TKEPFont("Arial", 13, {TFontStyle::fsBold}));
    EXPECT_EQ(C.Log, (std::vector<std::string>{"loaded", "font", "font"}));
    EXPECT_EQ(C.Font().Color(), clBlack);
}

TEST(GuiControl, WindowedAndNonWindowedControlsAreTold) {
    TProbe Graphic;
    TKEPCustomControl Custom;
    QWidget Plain;
    EXPECT_TRUE(IsNonWindowedControl(&Graphic));
    EXPECT_FALSE(IsNonWindowedControl(&Custom));
    EXPECT_FALSE(IsNonWindowedControl(&Plain));
    EXPECT_FALSE(IsNonWindowedControl(nullptr));
    // Modifiers and held buttons end up in one set; Alt and the right button are not passed in and
    // must stay unset.
    const TShiftState S =
        ShiftStateFromQt(Qt::ShiftModifier | Qt::ControlModifier, Qt::LeftButton | Qt::MiddleButton);
    EXPECT_TRUE(S.Contains(TShiftStateItem::ssShift));
    EXPECT_TRUE(S.Contains(TShiftStateItem::ssCtrl));
    EXPECT_FALSE(S.Contains(TShiftStateItem::ssAlt));
    EXPECT_TRUE(S.Contains(TShiftStateItem::ssLeft));
    EXPECT_TRUE(S.Contains(TShiftStateItem::ssMiddle));
    EXPECT_FALSE(S.Contains(TShiftStateItem::ssRight));
}

// The parent-colour rule, with the controls whose corners show their colour.
#include "KEP_GuiGroup.h"
#include "KEP_GuiLED.h"
#include "KEP_GuiPanel.h"
#include "KEP_GuiSelectBox.h"

#include <QImage>
#include <QPalette>
#include <functional>
#include <memory>

namespace {

// The lowest byte of a TColor is red, so 0x838A95 is red 0x95, green 0x8A, blue 0x83. The three
// values differ, so a corner pixel tells whether it shows the current parent colour, an outdated
// one or the control's own.
constexpr TColor ParentOne = 0x838A95;
constexpr TColor ParentTwo = 0x20A040;
constexpr TColor Own = 0x4060C0;

QRgb Rgb(TColor C) { return ColorToQColor(C).rgb(); }

// Name becomes part of the test's name, so it must be unique and made of characters gtest accepts
// there. Make returns a control owned by Parent through Qt's parent-child rule, so the test does
// not delete it.
struct TCornerCase {
    const char* Name;
    std::function<TKEPWidgetControl*(QWidget* Parent)> Make;
};

class ParentColorRule : public ::testing::TestWithParam<TCornerCase> {};

// A control whose colour is not set shows its parent's colour in its corners, follows a later
// change of it (the picture is renewed), keeps a colour of its own once set, and follows again
// when told to.
TEST_P(ParentColorRule, CornersShowTheParentsColourAndFollowIt) {
    TGuiPanel Parent;
    Parent.SetColor(ParentOne);
    Parent.SetBounds(0, 0, 120, 80);
    Parent.show();
    TKEPWidgetControl* Control = GetParam().Make(&Parent);
    Control->SetBounds(10, 10, 60, 40);
    Control->show();
    // Each call grabs the control afresh, so it sees what a paint would show now, including a
    // stale kept picture if a colour change did not renew it.
    auto Corner = [&] { return Control->grab().toImage().pixel(0, 0); };
    EXPECT_TRUE(Control->ParentColor());
    EXPECT_EQ(Control->Color(), ParentOne);
    EXPECT_EQ(Corner(), Rgb(ParentOne));
    Parent.SetColor(ParentTwo);
    EXPECT_EQ(Control->Color(), ParentTwo);
    EXPECT_EQ(Corner(), Rgb(ParentTwo)) << "the kept picture was not renewed";
    Control->SetColor(Own);
    EXPECT_FALSE(Control->ParentColor());
    // The parent changes while the control keeps its own colour. Following again must therefore
    // bring ParentOne, the present colour, and not ParentTwo, the last one the control had
    // followed.
    Parent.SetColor(ParentOne);
    EXPECT_EQ(Corner(), Rgb(Own));
    Control->SetParentColor(true);
    EXPECT_EQ(Corner(), Rgb(ParentOne));
}

INSTANTIATE_TEST_SUITE_P(Controls, ParentColorRule,
                         ::testing::Values(TCornerCase{"Panel",
                                                       [](QWidget* P) -> TKEPWidgetControl* {
                                                           auto* C = new TGuiPanel(P);
                                                           C->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
                                                           C->SetRadius(5);
                                                           return C;
                                                       }},
                                           TCornerCase{"SelectBox",
                                                       [](QWidget* P) -> TKEPWidgetControl* {
                                                           auto* C = new TGuiSelectBox(P);
                                                           C->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
                                                           C->SetRadius(5);
                                                           return C;
                                                       }},
                                           TCornerCase{"LED",
                                                       [](QWidget* P) -> TKEPWidgetControl* {
                                                           // No radius is set: the lamp's disc leaves the
                                                           // corners free by its shape.
                                                           auto* C = new TGuiLED(P);
                                                           C->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
                                                           return C;
                                                       }},
                                           TCornerCase{"Group",
                                                       [](QWidget* P) -> TKEPWidgetControl* {
                                                           auto* C = new TGuiGroup(P);
                                                           C->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
                                                           C->SetRadius(5);
                                                           return C;
                                                       }}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The colour passes down a chain of followers, a new parent gives its own, and a plain
// widget's colour is its palette's window colour, followed when that palette changes.
TEST(GuiParentColor, FollowsChainsNewParentsAndPlainWidgetsPalettes) {
    QWidget Plain;
    QPalette Palette = Plain.palette();
    Palette.setColor(QPalette::Window, ColorToQColor(ParentOne));
    Plain.setPalette(Palette);
    auto* Outer = new TGuiPanel(&Plain);
    auto* Inner = new TGuiPanel(Outer);
    EXPECT_EQ(Outer->Color(), ParentOne);
    EXPECT_EQ(Inner->Color(), ParentOne);
    // Nothing is shown and no event loop runs in between, so both panels must have the new colour
    // as soon as setPalette returns.
    Palette.setColor(QPalette::Window, ColorToQColor(ParentTwo));
    Plain.setPalette(Palette);
    EXPECT_EQ(Outer->Color(), ParentTwo);
    EXPECT_EQ(Inner->Color(), ParentTwo);
    Outer->SetColor(Own);
    EXPECT_EQ(Inner->Color(), Own);
    TGuiPanel Other;
    Other.SetColor(ParentOne);
    // The move also passes ownership: Inner is now deleted with Other, not with Outer.
    Inner->setParent(&Other);
    EXPECT_EQ(Inner->Color(), ParentOne);
    // A control that sets its own colour keeps it under any parent.
    TGuiSelectBox Box;
    Box.SetColor(Own);
    Box.setParent(Outer);
    EXPECT_EQ(Box.Color(), Own);
    // Box is a local object, while a Qt parent deletes its children; it must not still be a child
    // when Outer is destroyed.
    Box.setParent(nullptr);
}

} // namespace
