// The buffered control, the line layer, the mouse layer and the shadow settings.
#include "KEP_GuiBaseControl.h"

#include <QWidget>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The smallest concrete mouse control: fills its buffer and counts repaint requests.
class TProbeControl : public TCustomGuiBaseAntialiasedControl {
public:
    using TCustomGuiBaseAntialiasedControl::TCustomGuiBaseAntialiasedControl;
    // Counts the request first and then forwards it, so the control still behaves as it would
    // without the probe.
    void Invalidate() override {
        ++Invalidations;
        TCustomGuiBaseAntialiasedControl::Invalidate();
    }
    // Running total since construction; tests that need exact numbers read it first and compare
    // the difference.
    int Invalidations = 0;

protected:
    void RenderBuffer() override { FillBackground(Buffer().Canvas(), Color()); }
};

// Turns mouse events into text lines in one shared list, so a single comparison checks both their
// content and their order across event kinds. The handlers capture this, so the log must stay
// alive and in place for as long as the attached control can fire.
struct TEventLog {
    std::vector<std::string> Lines;
    void Attach(TProbeControl& C) {
        C.OnMouseDown = [this](TObject*, TMouseButton B, TShiftState, int X, int Y) {
            Lines.push_back("down " + Button(B) + " " + std::to_string(X) + "," + std::to_string(Y));
        };
        C.OnMouseMove = [this](TObject*, TShiftState, int X, int Y) {
            Lines.push_back("move " + std::to_string(X) + "," + std::to_string(Y));
        };
        // The release position is left out of the line, so expected entries read "up right"
        // without coordinates.
        C.OnMouseUp = [this](TObject*, TMouseButton B, TShiftState, int, int) {
            Lines.push_back("up " + Button(B));
        };
        C.OnButtonDrag = [this](TObject*, TMouseButton B, TShiftState, int X, int Y) {
            Lines.push_back("drag " + Button(B) + " " + std::to_string(X) + "," + std::to_string(Y));
        };
    }
    // Whatever is neither left nor right is reported as "middle".
    static std::string Button(TMouseButton B) {
        return B == TMouseButton::mbLeft ? "left" : B == TMouseButton::mbRight ? "right" : "middle";
    }
};

const TShiftState NoShift;

} // namespace

// Capture must last from the first press to the last release. Each button keeps its own record:
// releasing left at (7, 8) moves Left.X to 7, while Right.Y stays at 6 from its own press.
TEST(GuiMouseControl, CaptureIsKeptWhileAnyButtonIsHeld) {
    TProbeControl C;
    C.MouseDown(TMouseButton::mbLeft, {TShiftStateItem::ssLeft}, 3, 4);
    EXPECT_TRUE(C.MouseCapture());
    C.MouseDown(TMouseButton::mbRight, {TShiftStateItem::ssRight}, 5, 6);
    C.MouseUp(TMouseButton::mbLeft, NoShift, 7, 8);
    EXPECT_TRUE(C.MouseCapture());
    EXPECT_FALSE(C.MouseState().Left.Pressed);
    EXPECT_TRUE(C.MouseState().Right.Pressed);
    EXPECT_EQ(C.MouseState().Left.X, 7);
    EXPECT_EQ(C.MouseState().Right.Y, 6);
    EXPECT_TRUE(C.MouseState().Right.Shift.Contains(TShiftStateItem::ssRight));
    C.MouseUp(TMouseButton::mbRight, NoShift, 9, 10);
    EXPECT_FALSE(C.MouseCapture());
    EXPECT_EQ(C.MouseState().LastX, 9);
    EXPECT_EQ(C.MouseState().LastY, 10);
}

// One move yields a "move" line and then one drag per held button. Right is pressed before left
// here, yet "drag left" comes first, so the order is fixed and does not follow the presses.
TEST(GuiMouseControl, EveryHeldButtonDragsInTheOrderLeftMiddleRight) {
    TProbeControl C;
    TEventLog Log;
    Log.Attach(C);
    C.MouseDown(TMouseButton::mbRight, NoShift, 1, 1);
    C.MouseDown(TMouseButton::mbLeft, NoShift, 2, 2);
    C.MouseMove(NoShift, 10, 11);
    C.MouseDown(TMouseButton::mbMiddle, NoShift, 3, 3);
    C.MouseUp(TMouseButton::mbRight, NoShift, 4, 4);
    C.MouseMove(NoShift, 12, 13);
    C.MouseUp(TMouseButton::mbLeft, NoShift, 5, 5);
    C.MouseUp(TMouseButton::mbMiddle, NoShift, 6, 6);
    // With no button held any more, a move must log no drag but still update LastX.
    C.MouseMove(NoShift, 14, 15);
    const std::vector<std::string> Expected = {
        "down right 1,1",  "down left 2,2", "move 10,11", "drag left 10,11", "drag right 10,11",
        "down middle 3,3", "up right",      "move 12,13", "drag left 12,13", "drag middle 12,13",
        "up left",         "up middle",     "move 14,15"};
    EXPECT_EQ(Log.Lines, Expected);
    EXPECT_EQ(C.MouseState().LastX, 14);
}

// Both the handlers and the recorded state are checked: coordinates stay at 0 and no capture is
// taken, even though a full press, move and release is sent.
TEST(GuiMouseControl, DisabledControlRecordsAndFiresNothing) {
    TProbeControl C;
    TEventLog Log;
    Log.Attach(C);
    C.SetEnabled(false);
    C.MouseDown(TMouseButton::mbLeft, NoShift, 3, 4);
    C.MouseMove(NoShift, 5, 6);
    C.MouseUp(TMouseButton::mbLeft, NoShift, 7, 8);
    EXPECT_TRUE(Log.Lines.empty());
    EXPECT_FALSE(C.MouseState().Left.Pressed);
    EXPECT_EQ(C.MouseState().Left.X, 0);
    EXPECT_EQ(C.MouseState().LastX, 0);
    EXPECT_FALSE(C.MouseCapture());
}

// Accepted widths end at 199; 0, -1 and 200 leave the initial width of 1 in place.
TEST(GuiBaseControl, LineWidthOutsideItsRangeIsIgnored) {
    TProbeControl C;
    for (int V : {0, -1, 200}) {
        C.SetLineWidth(V);
        EXPECT_EQ(C.LineWidth(), 1) << V;
    }
    const int Before = C.Invalidations;
    C.SetLineWidth(199);
    EXPECT_EQ(C.LineWidth(), 199);
    EXPECT_EQ(C.Invalidations, Before + 1);
    // Repeating the width and setting the colour and transparency the control already has must not
    // request a repaint, so the count stays at Before + 1.
    C.SetLineWidth(199);
    C.SetLineColor(clBlack);
    C.SetTransparent(false);
    EXPECT_EQ(C.Invalidations, Before + 1);
    // Two real changes add one request each, giving Before + 3.
    C.SetLineColor(clRed);
    C.SetTransparent(true);
    EXPECT_EQ(C.Invalidations, Before + 3);
}

TEST(GuiBaseControl, BufferFollowsPositiveSizesOnly) {
    TProbeControl C;
    EXPECT_EQ(C.Buffer().PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(C.Buffer().Width(), 0);
    C.SetBounds(0, 0, 30, 20);
    EXPECT_EQ(C.Buffer().Width(), 30);
    EXPECT_EQ(C.Buffer().Height(), 20);
    // One non-positive side is enough to keep the old buffer: the valid height of 25 is not taken
    // over either, and the size stays 30 x 20.
    C.SetBounds(0, 0, 0, 25);
    EXPECT_EQ(C.Buffer().Width(), 30);
    EXPECT_EQ(C.Buffer().Height(), 20);
    C.SetBounds(0, 0, 12, 11);
    EXPECT_EQ(C.Buffer().Width(), 12);
    EXPECT_EQ(C.Buffer().Height(), 11);
}

TEST(GuiBaseControl, PaintRendersDrawsAndFiresOnPaint) {
    TProbeControl C;
    C.SetBounds(0, 0, 6, 4);
    C.SetColor(0x336699);
    int Paints = 0;
    C.OnPaint = [&](TObject* Sender) {
        EXPECT_EQ(Sender, &C);
        ++Paints;
    };
    // grab() paints the widget synchronously into a pixmap, so the handler has already run when
    // the next line checks the count.
    const QImage Picture = C.grab().toImage();
    EXPECT_EQ(Paints, 1);
    // (5, 3) is the bottom-right pixel of the 6 x 4 control, so the fill must reach the far
    // corner.
    EXPECT_EQ(Picture.pixelColor(5, 3), ColorToQColor(0x336699));
}

TEST(GuiBaseControl, AntiAliasSetsTheFactor) {
    TProbeControl C;
    EXPECT_EQ(C.Factor(), 1);
    // Each entry differs from the setting before it, starting from factor 1, so every step must
    // cause exactly one repaint request. The list ends with gaaNone for the same reason.
    const std::pair<TGuiAntiAlias, int> Cases[] = {
        {TGuiAntiAlias::gaaLinear2x, 2}, {TGuiAntiAlias::gaaLinear3x, 3},   {TGuiAntiAlias::gaaLinear4x, 4},
        {TGuiAntiAlias::gaaLinear8x, 8}, {TGuiAntiAlias::gaaLinear16x, 16}, {TGuiAntiAlias::gaaNone, 1}};
    for (auto [A, F] : Cases) {
        const int Before = C.Invalidations;
        C.SetAntiAlias(A);
        EXPECT_EQ(C.Factor(), F);
        EXPECT_EQ(C.Invalidations, Before + 1);
    }
    C.SetAntiAlias(TGuiAntiAlias::gaaNone);
    // Factor 1 has no enlarging pass, so the call must throw, even for a 32-bit bitmap.
    TKEPBitmap B(TPixelFormat::pf32bit, 4, 4);
    EXPECT_THROW(C.UpsampleByFactor(B), EKEPError);
}

TEST(GuiShadow, SettersFireOnChangeForChangedValuesOnly) {
    TGUIShadow S;
    EXPECT_EQ(S.Blur(), 4);
    EXPECT_EQ(S.OffsetX(), 1);
    EXPECT_EQ(S.OffsetY(), 1);
    EXPECT_EQ(S.Transparency(), 255);
    EXPECT_FALSE(S.Visible());
    EXPECT_EQ(S.Color(), clBlack);
    int Changes = 0;
    S.OnChange = [&](TObject* Sender) {
        EXPECT_EQ(Sender, &S);
        ++Changes;
    };
    // These are the initial values checked above, so none of the six calls may fire OnChange.
    S.SetBlur(4);
    S.SetOffsetX(1);
    S.SetOffsetY(1);
    S.SetTransparency(255);
    S.SetVisible(false);
    S.SetColor(clBlack);
    EXPECT_EQ(Changes, 0);
    // Six different properties change once each, hence exactly six notifications; a negative
    // offset and a transparency of 0 count as ordinary values.
    S.SetBlur(3);
    S.SetOffsetX(2);
    S.SetOffsetY(-1);
    S.SetTransparency(0);
    S.SetVisible(true);
    S.SetColor(clRed);
    EXPECT_EQ(Changes, 6);
    TGUIShadow Other;
    Other.Assign(S);
    EXPECT_EQ(Other.OffsetY(), -1);
    EXPECT_EQ(Other.Color(), clRed);
    S.Assign(Other); // the same settings: nothing changes
    EXPECT_EQ(Changes, 6);
}
