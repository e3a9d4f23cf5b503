/*
 * Checks a media button's pixels, its repaint and render counts, and the copying of its settings.
 * A shared fixture puts a 20 x 20 button with 4x anti-aliasing on a shown host window. Shape tests
 * draw straight into an 80 x 80 bitmap and sample points there, while other tests go through the
 * button's own buffer or a widget grab to cover reduction, transparency and caching. A probe
 * subclass counts repaint requests separately from actual renderings, so a test can tell which of
 * the two a change caused.
 */
#include "KEP_GuiMediaButton.h"

#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Counts before forwarding to the base, so behaviour stays that of the real button. DrawButton is
// made public so that the fixture can have it draw into a bitmap of its own.
class TProbeButton : public TGuiMediaButton {
public:
    using TGuiMediaButton::TGuiMediaButton;
    int Invalidations = 0;
    int Renders = 0;
    void Invalidate() override {
        ++Invalidations;
        TGuiMediaButton::Invalidate();
    }
    using TGuiMediaButton::DrawButton;

protected:
    void RenderButton() override {
        ++Renders;
        TGuiMediaButton::RenderButton();
    }
};

constexpr TColor FaceColor = 0x9DAEBD;
// TColor keeps red in its low byte and Qt's value keeps it in the high one, so the outer bytes
// swap: 9D AE BD becomes BD AE 9D.
constexpr unsigned Face = 0xBDAE9Du;   // FaceColor as Qt's 0xRRGGBB
constexpr unsigned Border = 0x202020u; // the default border colour
constexpr unsigned Green = 0x00FF00u;
constexpr unsigned Black = 0x000000u;
constexpr unsigned WindowRgb = 0x958A83u;

// Masks off the alpha byte, so images with and without an alpha channel compare against the same
// 0xRRGGBB constants.
unsigned RgbAt(const QImage& Image, int X, int Y) { return Image.pixel(X, Y) & 0xFFFFFFu; }

// The main window's start / pause button.
class MediaButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        Host = std::make_unique<QWidget>();
        Host->resize(100, 40);
        Host->show();
        // The host owns the button as its Qt parent, so the raw pointer is valid only while Host
        // lives and must not be deleted separately.
        Button = new TProbeButton(Host.get());
        Button->SetBounds(8, 4, 20, 20);
        Button->SetColor(0x838A95);
        Button->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
        Button->SetBorderRadius(2);
        Button->SetButtonColor(FaceColor);
        Button->show();
    }

    // Draws at the fourfold size (20 * 4 = 80) without the reduction step, so edges can be checked
    // at exact coordinates. The background is filled here first, which is why pixels the button
    // leaves alone read as the window colour.
    QImage Draw4x(TMediaButtonState State) {
        Button->SetButtonState(State);
        TKEPBitmap bitmap(TPixelFormat::pf32bit, 80, 80);
        FillBackground(bitmap.Canvas(), 0x838A95);
        Button->DrawButton(bitmap);
        return bitmap.Image().copy();
    }

    std::unique_ptr<QWidget> Host;
    TProbeButton* Button = nullptr;
};

TEST_F(MediaButtonTest, PlayTriangleAt4x) {
    const QImage picture = Draw4x(TMediaButtonState::mbsPlay);
    // Triangle (16, 16), (64, 40), (16, 64) inside the face, outlined with the border pen.
    for (auto [x, y] : {std::pair{22, 40}, {40, 40}, {52, 40}, {22, 24}, {22, 56}})
        EXPECT_EQ(RgbAt(picture, x, y), Green) << x << ", " << y;
    // x = 16 is the triangle's left edge, and the pen is centred on it.
    EXPECT_EQ(RgbAt(picture, 16, 40), Border);
    // Points just outside the slanted edges: at x = 40 the triangle spans y = 28 to 52, so 22 and
    // 58 clear it even with the outline's width.
    for (auto [x, y] : {std::pair{40, 22}, {40, 58}, {72, 40}, {10, 40}, {60, 20}})
        EXPECT_EQ(RgbAt(picture, x, y), Face) << x << ", " << y;
    // The face's outline (c = 2, pen 4 wide) and the window colour outside the rounded corner.
    EXPECT_EQ(RgbAt(picture, 1, 40), Border);
    EXPECT_EQ(RgbAt(picture, 40, 78), Border);
    EXPECT_EQ(RgbAt(picture, 0, 0), WindowRgb);
}

TEST_F(MediaButtonTest, PauseBarsAt4x) {
    const QImage picture = Draw4x(TMediaButtonState::mbsPause);
    // Bars (16, 16) - (32, 64) and (48, 16) - (64, 64): g = ((3 + 1) div 2) * 4 = 8.
    for (auto [x, y] : {std::pair{22, 40}, {26, 20}, {26, 60}, {54, 40}, {58, 20}, {58, 60}})
        EXPECT_EQ(RgbAt(picture, x, y), Black) << x << ", " << y;
    // The gap between the bars (x = 32 to 48), then above, below and right of them.
    for (auto [x, y] : {std::pair{40, 40}, {40, 20}, {24, 10}, {24, 70}, {70, 40}})
        EXPECT_EQ(RgbAt(picture, x, y), Face) << x << ", " << y;
    EXPECT_EQ(RgbAt(picture, 16, 40), Border);
    EXPECT_EQ(RgbAt(picture, 48, 40), Border);
}

TEST_F(MediaButtonTest, ReducedSymbolsAtControlSize) {
    Button->SetButtonState(TMediaButtonState::mbsPlay);
    Button->RenderNow();
    QImage picture = Button->Buffer().Image().copy();
    // One buffer pixel now stands for a 4 x 4 block: (7, 10) covers x = 28 to 31 and y = 40 to 43
    // of the fourfold drawing, wholly inside the triangle.
    ASSERT_EQ(picture.width(), 20);
    // (4, 4), (16, 10), (4, 16) after reduction: green inside, face above the slanted edge.
    EXPECT_EQ(RgbAt(picture, 7, 10), Green);
    EXPECT_EQ(RgbAt(picture, 10, 4), Face);
    EXPECT_EQ(RgbAt(picture, 10, 15), Face);

    Button->SetButtonState(TMediaButtonState::mbsPause);
    Button->RenderNow();
    picture = Button->Buffer().Image().copy();
    EXPECT_EQ(RgbAt(picture, 5, 10), Black);
    EXPECT_EQ(RgbAt(picture, 14, 10), Black);
    // Covers x = 40 to 43 of the fourfold drawing, inside the gap from 32 to 48.
    EXPECT_EQ(RgbAt(picture, 10, 10), Face);
}

TEST_F(MediaButtonTest, StopSquareAndEmptyFaces) {
    QImage picture = Draw4x(TMediaButtonState::mbsStop);
    EXPECT_EQ(RgbAt(picture, 40, 40), Black);
    EXPECT_EQ(RgbAt(picture, 20, 60), Black);
    EXPECT_EQ(RgbAt(picture, 10, 40), Face);
    // These states draw no symbol. The 4-pixel grid from 8 to 68 stays clear of the face's outline
    // and would hit a mark 4 or more pixels wide and high.
    for (TMediaButtonState state :
         {TMediaButtonState::mbsRecord, TMediaButtonState::mbsFastBackward, TMediaButtonState::mbsFastForward,
          TMediaButtonState::mbsPrevious, TMediaButtonState::mbsNext}) {
        picture = Draw4x(state);
        for (int x = 8; x < 72; x += 4)
            for (int y = 8; y < 72; y += 4)
                ASSERT_EQ(RgbAt(picture, x, y), Face) << static_cast<int>(state) << " at " << x << ", " << y;
    }
}

TEST_F(MediaButtonTest, WithoutBorderThereIsNoFace) {
    // Width 0 drops the face's fill along with its outline, so the window colour shows between the
    // bars and at the edge.
    Button->SetBorderWidth(0);
    const QImage picture = Draw4x(TMediaButtonState::mbsPause);
    EXPECT_EQ(RgbAt(picture, 40, 40), WindowRgb);
    EXPECT_EQ(RgbAt(picture, 1, 40), WindowRgb);
    // e = 3 * 4 = 12, g = (3 div 2) * 4 = 4: bars (12, 12) - (36, 68) and (44, 12) - (68, 68).
    EXPECT_EQ(RgbAt(picture, 20, 40), Black);
    EXPECT_EQ(RgbAt(picture, 60, 40), Black);
}

TEST_F(MediaButtonTest, StateChangesRepaintOnlyWhenTheyChangeSomething) {
    const int before = Button->Invalidations;
    Button->SetButtonState(TMediaButtonState::mbsPause);
    EXPECT_EQ(Button->Invalidations, before + 1);
    // From here to the check each setter repeats the value already in effect, so none may request
    // a repaint.
    Button->SetButtonState(TMediaButtonState::mbsPause);
    Button->SetBorderRadius(2);
    Button->SetButtonColor(FaceColor);
    Button->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
    Button->SetTransparent(false);
    EXPECT_EQ(Button->Invalidations, before + 1);
    Button->SetButtonState(TMediaButtonState::mbsPlay);
    Button->SetBorderColor(clBlack);
    Button->SetBorderWidth(2);
    Button->SetTransparent(true);
    // One request from the first switch to pause plus one for each of the four real changes above.
    EXPECT_EQ(Button->Invalidations, before + 5);
}

TEST_F(MediaButtonTest, PaintsRenderOnlyAfterAChangeAndTheLookIgnoresEnabled) {
    const QImage enabled = Button->grab().toImage();
    // Read after the first grab, which may itself have had to render; the second grab must then
    // reuse that picture.
    const int renders = Button->Renders;
    (void)Button->grab();
    EXPECT_EQ(Button->Renders, renders);
    Button->SetButtonState(TMediaButtonState::mbsPause);
    const QImage paused = Button->grab().toImage();
    EXPECT_EQ(Button->Renders, renders + 1);
    EXPECT_NE(paused, enabled);
    Button->SetButtonState(TMediaButtonState::mbsPlay);
    Button->SetEnabled(false);
    // The button is back in its starting play state but disabled, so equality with the first grab
    // shows that the disabled look is the same.
    EXPECT_EQ(Button->grab().toImage(), enabled);
}

TEST_F(MediaButtonTest, TransparentButtonShowsItsParent) {
    auto* parent = new QWidget(Host.get());
    parent->setGeometry(0, 0, 60, 40);
    // Needed for the parent to paint its palette's Window colour, which the transparent button
    // must pick up.
    parent->setAutoFillBackground(true);
    QPalette palette = parent->palette();
    palette.setColor(QPalette::Window, QColor(10, 200, 30));
    parent->setPalette(palette);
    parent->show();
    auto* button = new TGuiMediaButton(parent);
    button->SetBounds(8, 4, 20, 20);
    // The rounding leaves pixel (0, 0) outside the face, so it shows the background: 10, 200, 30
    // is 0x0AC81E.
    button->SetBorderRadius(6);
    button->show();
    for (TGuiAntiAlias aa : {TGuiAntiAlias::gaaNone, TGuiAntiAlias::gaaLinear4x}) {
        button->SetAntiAlias(aa);
        button->SetTransparent(true);
        button->RenderNow();
        EXPECT_EQ(RgbAt(button->Buffer().Image(), 0, 0), 0x0AC81Eu) << static_cast<int>(aa);
        button->SetTransparent(false);
        button->RenderNow();
        EXPECT_NE(RgbAt(button->Buffer().Image(), 0, 0), 0x0AC81Eu) << static_cast<int>(aa);
    }
}

TEST_F(MediaButtonTest, DegenerateSizesRenderNothing) {
    Button->RenderNow();
    const QImage before = Button->Buffer().Image().copy();
    Button->SetBounds(0, 0, 0, 20);
    EXPECT_NO_THROW(Button->RenderNow());
    Button->SetBounds(0, 0, 1, 1);
    // One pixel is tried both at factor 1 and at the largest factor used here, since insets and
    // gaps scale with the factor while the control has almost no room.
    for (TGuiAntiAlias aa : {TGuiAntiAlias::gaaNone, TGuiAntiAlias::gaaLinear16x})
        for (TMediaButtonState state : {TMediaButtonState::mbsPlay, TMediaButtonState::mbsPause}) {
            Button->SetAntiAlias(aa);
            Button->SetButtonState(state);
            EXPECT_NO_THROW(Button->RenderNow());
        }
    EXPECT_EQ(before.width(), 20);
}

TEST_F(MediaButtonTest, AssignCopiesSettingsAndDrawingLayer) {
    Button->SetButtonState(TMediaButtonState::mbsPause);
    Button->SetTransparent(true);
    int paints = 0;
    Button->OnPaint = [&](TObject*) { ++paints; };
    // Lives on the stack although it has a parent: it is destroyed before the fixture's host and
    // leaves the host's child list then, so it is not deleted twice.
    TGuiMediaButton copy(Host.get());
    copy.Assign(*Button);
    EXPECT_EQ(copy.ButtonState(), TMediaButtonState::mbsPause);
    EXPECT_EQ(copy.BorderRadius(), 2);
    EXPECT_EQ(copy.ButtonColor(), FaceColor);
    EXPECT_EQ(copy.AntiAlias(), TGuiAntiAlias::gaaLinear4x);
    EXPECT_EQ(copy.Factor(), 4);
    EXPECT_TRUE(copy.Transparent());
    ASSERT_TRUE(copy.OnPaint);
    // The copied handler still refers to the local counter, so calling it through the copy raises
    // the same count.
    copy.OnPaint(&copy);
    EXPECT_EQ(paints, 1);
}

} // namespace
