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
    C->Log.clear();
    Send(C, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {4, 6});
    Send(C, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {4, 6});
    Send(C, QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, {4, 6});
    Send(C, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {4, 6});
    // A release outside the control is no click.
    Send(C, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, {1, 1});
    Send(C, QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, {1, 1});
    Send(C, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {1, 1});
    Send(C, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {40, 1});
    const std::vector<std::string> Expected = {"down 0 4,6",        "up 0", "click",      "dblclick",
                                               "down 0 double 4,6", "up 0", "down 1 1,1", "up 1",
                                               "down 0 1,1",        "up 0"};
    EXPECT_EQ(C->Log, Expected);
}

TEST(GuiControl, BoundsResizeAtOnceAndOnlyOnRealChanges) {
    TProbe C;
    C.SetBounds(1, 2, 30, 20);
    EXPECT_EQ(C.Log, (std::vector<std::string>{"resize 30x20"}));
    EXPECT_EQ(C.BoundsRect(), (TKEPRect{1, 2, 31, 22}));
    QResizeEvent Same(QSize(30, 20), QSize());
    QCoreApplication::sendEvent(&C, &Same);
    C.SetLeft(7);
    EXPECT_EQ(C.Log.size(), 1u);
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
    const TShiftState S =
        ShiftStateFromQt(Qt::ShiftModifier | Qt::ControlModifier, Qt::LeftButton | Qt::MiddleButton);
    EXPECT_TRUE(S.Contains(TShiftStateItem::ssShift));
    EXPECT_TRUE(S.Contains(TShiftStateItem::ssCtrl));
    EXPECT_FALSE(S.Contains(TShiftStateItem::ssAlt));
    EXPECT_TRUE(S.Contains(TShiftStateItem::ssLeft));
    EXPECT_TRUE(S.Contains(TShiftStateItem::ssMiddle));
    EXPECT_FALSE(S.Contains(TShiftStateItem::ssRight));
}
