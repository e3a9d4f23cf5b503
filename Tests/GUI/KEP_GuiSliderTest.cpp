/*
 * Checks a slider from its range and position through the pointer mapping to the pixels it draws.
 * A pointer's X becomes a fraction of the width, the curve exponent bends it, and the result is a
 * position between Min and Max; drawing goes the opposite way and turns the position into a bar
 * length. The fixture shares one slider and a change counter, and Configure loads a range, curve
 * and position and then clears the counter. Tests that read pixels must first bring the buffer up
 * to date with RenderNow or grab.
 */
#include "KEP_GuiSlider.h"

#include "KEP_PlatformFormat.h"

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <string>

namespace {

// A slider that counts its repaint requests and renders.
class TCountingSlider : public TGuiSlider {
public:
    using TGuiSlider::TGuiSlider;
    int Invalidations = 0;
    // Kept apart from Invalidations, since several repaint requests can end in one render and a
    // repaint without a change in none.
    int Renders = 0;
    void Invalidate() override {
        ++Invalidations;
        TGuiSlider::Invalidate();
    }

protected:
    void RenderSlider() override {
        ++Renders;
        TGuiSlider::RenderSlider();
    }
};

// A parent whose own painting is one solid colour.
class TSolidParent : public TKEPCustomControl {
public:
    // With a known fill, a background pixel of a transparent child can be compared exactly.
    explicit TSolidParent(TColor Fill) : FFill(Fill) {}

protected:
    void Paint() override {
        Canvas().Brush().Color = FFill;
        Canvas().Brush().Style = TBrushStyle::bsSolid;
        Canvas().FillRect(ClientRect());
    }

private:
    TColor FFill;
};

// Blue, green, red from the high byte down: 0x95, 0x8A, 0x83 are red 149, green 138 and blue 131,
// the qRgb values the pixel checks expect.
constexpr TColor WindowColor = 0x838A95;

// Curve is a power of two: the exponent is 2 to the power Curve, so 0 is linear, 1 squares the
// fraction and 2 raises it to the fourth power.
struct TSliderSetup {
    float Min;
    float Max;
    float Curve;
    float Position;
};

// The application's sliders live in a shown window, so that size changes reach them at once.
class SliderTest : public ::testing::Test {
protected:
    // Range, curve and position are left at their defaults here; tests set what they need. Host
    // owns the slider as its Qt child.
    void SetUp() override {
        Host = std::make_unique<QWidget>();
        Host->resize(400, 100);
        Host->show();
        Slider = new TCountingSlider(Host.get());
        Slider->SetBounds(68, 46, 179, 8);
        Slider->SetColor(WindowColor);
        Slider->SetSlideColor(clBlack);
        Slider->SetBorderRadius(2);
        Slider->show();
        Slider->OnChange = [this](TObject* Sender) {
            LastSender = Sender;
            ++Changes;
        };
    }

    // Sets the range in the order that keeps Min <= Max at every step.
    void Configure(const TSliderSetup& S) {
        // Example: going from 20..20000 to 0.1..10, the new Max 10 is below the current Min 20 and
        // would be refused, so Min moves to 0.1 first. When the new Max is not below the current
        // Min, Max goes first and the new Min then fits under it.
        if (S.Max >= Slider->Min()) {
            Slider->SetMax(S.Max);
            Slider->SetMin(S.Min);
        } else {
            Slider->SetMin(S.Min);
            Slider->SetMax(S.Max);
        }
        Slider->SetCurveMapping(S.Curve);
        // The position follows the range, as it would otherwise be clamped to the old one. The
        // counter is cleared last, because this very call can report a change.
        Slider->SetPosition(S.Position);
        Changes = 0;
    }

    // Reads the picture as last rendered; a setting changed since then does not show in it.
    QRgb PixelAt(int X, int Y) { return Slider->Buffer().Image().pixel(X, Y); }

    std::unique_ptr<QWidget> Host;
    TCountingSlider* Slider = nullptr;
    int Changes = 0;
    TObject* LastSender = nullptr;
};

const TSliderSetup Frequency{20, 20000, 2, 1000};
const TSliderSetup Bandwidth{0.1f, 10, 1, 3};

TEST_F(SliderTest, FrequencySliderFillsItsCurveFractionOfTheInnerWidth) {
    Configure(Frequency);
    EXPECT_FLOAT_EQ(Slider->CurveExponent(), 4.0f);
    // The inverse of the pointer curve: (1000 - 20) / 19980 = 0.04905, and its fourth root is
    // 0.4706.
    EXPECT_NEAR(Slider->BarFraction(), 0.4706, 5e-5);

    Slider->RenderNow();
    // Inner width 179 - 2 = 177 from x = 1; the bar ends before nearest(177 * 0.4706 + 1) = 84.
    const int middle = 4;
    // An assertion and not an expectation, so a wrong bar stops at its first bad pixel instead of
    // reporting a whole row.
    for (int x = 1; x < 84; ++x) ASSERT_EQ(qRgb(0, 0, 0), PixelAt(x, middle)) << "x = " << x;
    for (int x = 84; x < 178; ++x) ASSERT_EQ(qRgb(149, 138, 131), PixelAt(x, middle)) << "x = " << x;
    // The border in BorderColor (32, 32, 32) closes the bar at both ends.
    EXPECT_EQ(qRgb(32, 32, 32), PixelAt(0, middle));
    EXPECT_EQ(qRgb(32, 32, 32), PixelAt(178, middle));
}

TEST_F(SliderTest, PointerMapsThroughTheCurve) {
    struct TCase {
        const char* Name;
        TSliderSetup Setup;
        TGuiAntiAlias AntiAlias;
        int X;
        float Expected;
    };
    // X = 89 is exactly half of Width - 1 = 178. With exponent 4 the fraction is 0.0625, and 20 +
    // 19980 * 0.0625 = 1268.75; with exponent 2 it is 0.25, and 0.1 + 9.9 * 0.25 = 2.575; linear
    // gives -30 + 33 * 0.5 = -13.5. Pointers outside the track end at Min or Max.
    const TCase cases[] = {
        {"frequency at half width", Frequency, TGuiAntiAlias::gaaNone, 89, 1268.75f},
        {"bandwidth at half width", Bandwidth, TGuiAntiAlias::gaaNone, 89, 2.575f},
        // With factor 4 the divisor is Width - 2: 177 / 2 is not whole, so use X = 0 and 177.
        {"frequency 4x at the left end", Frequency, TGuiAntiAlias::gaaLinear4x, 0, 20.0f},
        {"frequency 4x at the right end", Frequency, TGuiAntiAlias::gaaLinear4x, 177, 20000.0f},
        {"left of the track", Frequency, TGuiAntiAlias::gaaNone, -30, 20.0f},
        {"beyond the right end", Frequency, TGuiAntiAlias::gaaNone, 400, 20000.0f},
        {"linear volume slider", {-30, 3, 0, 3}, TGuiAntiAlias::gaaNone, 89, -13.5f},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Slider->SetAntiAlias(c.AntiAlias);
        Configure(c.Setup);
        const float before = Slider->Position();
        Slider->MouseDown(TMouseButton::mbLeft, {TShiftStateItem::ssLeft}, c.X, 4);
        // The tolerance grows with the value, since a float near 20000 is coarser than one near 1:
        // it is 2 at 20000 and 0.0001 for results up to 1.
        EXPECT_NEAR(Slider->Position(), c.Expected, 1e-4f * std::max(1.0f, std::abs(c.Expected)));
        EXPECT_EQ(Changes, before == Slider->Position() ? 0 : 1);
        if (Changes > 0) {
            EXPECT_EQ(LastSender, Slider);
        }
    }
}

TEST_F(SliderTest, OnlyTheLeftButtonMovesThePositionAndMouseEventsStillFire) {
    Configure(Frequency);
    int downs = 0, moves = 0;
    Slider->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { ++downs; };
    Slider->OnMouseMove = [&](TObject*, TShiftState, int, int) { ++moves; };

    // The right button must leave the position alone, yet both user handlers still run, so firing
    // them does not depend on the button.
    Slider->MouseDown(TMouseButton::mbRight, {TShiftStateItem::ssRight}, 89, 4);
    Slider->MouseMove({TShiftStateItem::ssRight}, 120, 4);
    EXPECT_FLOAT_EQ(Slider->Position(), 1000.0f);
    EXPECT_EQ(Changes, 0);
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(moves, 1);

    // No press came before this move: the left button in the shift state is enough to drag.
    Slider->MouseMove({TShiftStateItem::ssLeft}, 89, 4);
    EXPECT_FLOAT_EQ(Slider->Position(), 1268.75f);
    Slider->MouseMove({TShiftStateItem::ssLeft}, -5, 4);
    EXPECT_FLOAT_EQ(Slider->Position(), 20.0f);
    EXPECT_EQ(Changes, 2);
    EXPECT_EQ(moves, 3);
}

TEST_F(SliderTest, QtMouseEventsPressAndDrag) {
    Configure(Frequency);
    QTest::mousePress(Slider, Qt::LeftButton, Qt::NoModifier, QPoint(89, 4));
    EXPECT_FLOAT_EQ(Slider->Position(), 1268.75f);
    // The event is built by hand because a move names no button of its own but must list the left
    // one as held; that list is what tells a drag from the hover further down.
    QMouseEvent drag(QEvent::MouseMove, QPointF(178, 4), Slider->mapToGlobal(QPointF(178, 4)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Slider, &drag);
    // 178 is Width - 1, the right end of the track, and so gives Max.
    EXPECT_FLOAT_EQ(Slider->Position(), 20000.0f);
    QTest::mouseRelease(Slider, Qt::LeftButton, Qt::NoModifier, QPoint(178, 4));
    QMouseEvent hover(QEvent::MouseMove, QPointF(20, 4), Slider->mapToGlobal(QPointF(20, 4)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Slider, &hover);
    EXPECT_FLOAT_EQ(Slider->Position(), 20000.0f);
    // One change for the press and one for the drag; the release and the hover add none.
    EXPECT_EQ(Changes, 2);
}

TEST_F(SliderTest, DisabledSliderIgnoresTheMouse) {
    Configure(Frequency);
    int downs = 0;
    Slider->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { ++downs; };
    Slider->SetEnabled(false);
    // Qt delivers no mouse events to a disabled widget, so the handlers are called directly to
    // reach the slider's own check.
    Slider->MouseDown(TMouseButton::mbLeft, {TShiftStateItem::ssLeft}, 89, 4);
    Slider->MouseMove({TShiftStateItem::ssLeft}, 150, 4);
    EXPECT_FLOAT_EQ(Slider->Position(), 1000.0f);
    EXPECT_EQ(Changes, 0);
    EXPECT_EQ(downs, 0);
    // Code may still move it; OnChange reports that too.
    Slider->SetPosition(2000);
    EXPECT_EQ(Changes, 1);
}

// A value is clamped first and compared afterwards: 40 becomes 15, which is already the position,
// and -16 becomes -15 again, so neither is reported.
TEST_F(SliderTest, PositionIsClampedAndReportsOnlyRealChanges) {
    Configure({-15, 15, 0, 15});
    Slider->SetPosition(15);
    EXPECT_EQ(Changes, 0);
    Slider->SetPosition(40);
    EXPECT_FLOAT_EQ(Slider->Position(), 15.0f);
    EXPECT_EQ(Changes, 0);
    Slider->SetPosition(-40);
    EXPECT_FLOAT_EQ(Slider->Position(), -15.0f);
    EXPECT_EQ(Changes, 1);
    Slider->SetPosition(-16);
    EXPECT_EQ(Changes, 1);
    Slider->SetPosition(2.5f);
    EXPECT_FLOAT_EQ(Slider->Position(), 2.5f);
    EXPECT_EQ(Changes, 2);
}

TEST_F(SliderTest, NarrowingTheRangeMovesPositionAndDefaultWithoutOnChange) {
    Configure({0, 100, 0, 80});
    Slider->SetDefaultPosition(90);
    // Both the position 80 and the default 90 lie above the new Max and are pulled down to 50,
    // without a report.
    Slider->SetMax(50);
    EXPECT_FLOAT_EQ(Slider->Position(), 50.0f);
    EXPECT_FLOAT_EQ(Slider->DefaultPosition(), 50.0f);
    // 45 is below both values, so neither moves.
    Slider->SetMin(45);
    EXPECT_FLOAT_EQ(Slider->Position(), 50.0f);
    Slider->SetMin(49);
    Slider->SetPosition(49.5f);
    EXPECT_EQ(Changes, 1);
    // Min passes the position 49.5 and lifts it to 49.8; the default of 50 is still inside the
    // range and stays. The counter still holds the single change from SetPosition.
    Slider->SetMin(49.8f);
    EXPECT_FLOAT_EQ(Slider->Position(), 49.8f);
    EXPECT_FLOAT_EQ(Slider->DefaultPosition(), 50.0f);
    EXPECT_EQ(Changes, 1);
    // DefaultPosition is clamped when written.
    Slider->SetDefaultPosition(-3);
    EXPECT_FLOAT_EQ(Slider->DefaultPosition(), 49.8f);
    EXPECT_EQ(Changes, 1);
}

TEST_F(SliderTest, RangeErrorsCarryTheirTextAndKeepTheOldBound) {
    Configure(Frequency);
    struct TCase {
        bool SetMax;
        float Value;
        const char* Text;
    };
    // The text names the whole numbers next to the other bound: a Max must be at least Min + 1 =
    // 21, a Min at most Max - 1 = 19999.
    const TCase cases[] = {
        {true, 10, "Wert muss zwischen 21 und 2147483647 liegen"},
        {false, 30000, "Wert muss zwischen -2147483647 und 19999 liegen"},
    };
    for (const TCase& c : cases) {
        try {
            if (c.SetMax)
                Slider->SetMax(c.Value);
            else
                Slider->SetMin(c.Value);
            ADD_FAILURE() << "no error for " << c.Text;
        } catch (const EKEPError& e) {
            EXPECT_STREQ(e.what(), c.Text);
        }
        // A refused bound must leave all three values as they were, so the next case can go on
        // with the same slider.
        EXPECT_FLOAT_EQ(Slider->Min(), 20.0f);
        EXPECT_FLOAT_EQ(Slider->Max(), 20000.0f);
        EXPECT_FLOAT_EQ(Slider->Position(), 1000.0f);
    }
    // Fractional bounds lose their fraction toward zero.
    Configure(Bandwidth);
    try {
        // Min 0.1 is cut to 0 before 1 is added, so the text begins at 1 although the slider's
        // real bound is 0.1.
        Slider->SetMax(0.05f);
        ADD_FAILURE() << "no error";
    } catch (const EKEPError& e) {
        EXPECT_STREQ(e.what(), "Wert muss zwischen 1 und 2147483647 liegen");
    }
    try {
        Slider->SetMin(12.5f);
        ADD_FAILURE() << "no error";
    } catch (const EKEPError& e) {
        EXPECT_STREQ(e.what(), "Wert muss zwischen -2147483647 und 9 liegen");
    }
    EXPECT_EQ(Changes, 0);
}

TEST_F(SliderTest, LoadingAcceptsAnyOrderAndFiresNothing) {
    // Between BeginLoading and EndLoading the setters may come in any order, here Min before Max,
    // and neither they nor EndLoading report the new position.
    Slider->BeginLoading();
    Slider->SetMin(200);
    Slider->SetMax(20000);
    Slider->SetDefaultPosition(1000);
    Slider->SetPosition(1000);
    Slider->EndLoading();
    EXPECT_FLOAT_EQ(Slider->Min(), 200.0f);
    EXPECT_FLOAT_EQ(Slider->Max(), 20000.0f);
    EXPECT_FLOAT_EQ(Slider->DefaultPosition(), 1000.0f);
    EXPECT_FLOAT_EQ(Slider->Position(), 1000.0f);
    EXPECT_EQ(Changes, 0);
}

TEST_F(SliderTest, PictureIsRenderedOnlyAfterAChange) {
    Configure(Frequency);
    (void)Slider->grab();
    // The first grab paints the widget and so uses up the pending redraw; the counts taken from
    // here on belong to the steps below.
    EXPECT_FALSE(Slider->RedrawPending());
    const int renders = Slider->Renders;
    (void)Slider->grab();
    // With nothing pending, a repaint shows the existing buffer again without a render.
    EXPECT_EQ(Slider->Renders, renders);

    const int invalidations = Slider->Invalidations;
    // These four calls write the values already set by the fixture and Configure. Each setter has
    // to notice that and skip the repaint request.
    Slider->SetPosition(1000);
    Slider->SetSlideColor(clBlack);
    Slider->SetCurveMapping(2);
    Slider->SetBorderRadius(2);
    EXPECT_EQ(Slider->Invalidations, invalidations);
    EXPECT_FALSE(Slider->RedrawPending());

    Slider->SetPosition(5000);
    EXPECT_TRUE(Slider->RedrawPending());
    EXPECT_GT(Slider->Invalidations, invalidations);
    (void)Slider->grab();
    EXPECT_EQ(Slider->Renders, renders + 1);
}

// A slider set back and forth between two positions (the gain of A and of B) renders each
// look once; what it shows then is what a fresh slider renders, at every anti-alias setting.
TEST_F(SliderTest, PositionsShownInTurnsComeBackWithoutARenderAndAreTheFreshPictures) {
    // Counts the step that draws the picture into a bitmap. A look the slider has kept comes back
    // without reaching it, so the count tells a drawn picture from a reused one.
    class TDrawCounter : public TCountingSlider {
    public:
        using TCountingSlider::TCountingSlider;
        int Draws = 0;

    protected:
        void DrawSlider(TKEPBitmap& Bitmap) override {
            ++Draws;
            TCountingSlider::DrawSlider(Bitmap);
        }
    };
    for (TGuiAntiAlias AntiAlias : {TGuiAntiAlias::gaaNone, TGuiAntiAlias::gaaLinear4x}) {
        auto* S = new TDrawCounter(Host.get());
        S->SetBounds(68, 20, 179, 8);
        S->SetColor(WindowColor);
        S->SetSlideColor(clBlack);
        S->SetBorderRadius(2);
        S->SetAntiAlias(AntiAlias);
        S->SetMin(-15);
        S->SetMax(15);
        S->show();
        // Must repeat the settings of S exactly, or the comparison means nothing. The slider lives
        // for this call and is never shown; RenderNow fills its buffer all the same.
        auto FreshPicture = [&](float Position) {
            TGuiSlider Fresh(Host.get());
            Fresh.SetBounds(68, 20, 179, 8);
            Fresh.SetColor(WindowColor);
            Fresh.SetSlideColor(clBlack);
            Fresh.SetBorderRadius(2);
            Fresh.SetAntiAlias(AntiAlias);
            Fresh.SetMin(-15);
            Fresh.SetMax(15);
            Fresh.SetPosition(Position);
            Fresh.RenderNow();
            // Both sides of the comparison are converted to RGB32, so a difference in pixel format
            // or alpha does not count as a different picture.
            return Fresh.Buffer().Image().convertToFormat(QImage::Format_RGB32);
        };
        const QImage AtMinus = FreshPicture(-3);
        const QImage AtPlus = FreshPicture(3);
        // If both positions looked alike, bringing back the wrong one would go unnoticed.
        ASSERT_NE(AtMinus, AtPlus);
        // Shows each position once, so both looks have been drawn before the count is taken.
        for (float Position : {-3.f, 3.f}) {
            S->SetPosition(Position);
            (void)S->grab();
        }
        const int Draws = S->Draws;
        for (int I = 0; I < 4; ++I) {
            const bool Minus = I % 2 == 0;
            S->SetPosition(Minus ? -3.f : 3.f);
            (void)S->grab();
            EXPECT_EQ(S->Buffer().Image().convertToFormat(QImage::Format_RGB32), Minus ? AtMinus : AtPlus)
                << "anti-alias " << static_cast<int>(AntiAlias) << " turn " << I;
        }
        EXPECT_EQ(S->Draws, Draws) << "a position seen just before was drawn again";
        // A third position is drawn; a changed setting makes the kept look unusable.
        S->SetPosition(7);
        (void)S->grab();
        // One more draw: position 7 has not been shown before.
        EXPECT_EQ(S->Draws, Draws + 1);
        S->SetSlideColor(clRed);
        S->SetPosition(3);
        (void)S->grab();
        // Colour and position change together before a single grab, so they cost one draw.
        // Position 3 was kept in black and must not come back now that the slide is red.
        EXPECT_EQ(S->Draws, Draws + 2);
        EXPECT_NE(S->Buffer().Image().convertToFormat(QImage::Format_RGB32), AtPlus);
        // Removed before the next anti-alias setting puts another slider in the same place on
        // Host.
        delete S;
    }
}

TEST_F(SliderTest, TransparentSliderShowsItsParent) {
    // A local that is also a child of Host: it is destroyed at the end of the test, before Host,
    // and takes itself off Host's child list. The slider belongs to it in turn.
    TSolidParent parent(ColorFromRGB(10, 200, 30));
    parent.setParent(Host.get());
    parent.SetBounds(0, 0, 300, 40);
    parent.show();
    auto* slider = new TGuiSlider(&parent);
    slider->SetBounds(20, 10, 100, 8);
    slider->SetColor(WindowColor);
    slider->SetSlideColor(clBlack);
    slider->SetMin(0);
    slider->SetMax(100);
    slider->SetPosition(50);
    slider->show();
    for (TGuiAntiAlias aa : {TGuiAntiAlias::gaaNone, TGuiAntiAlias::gaaLinear4x}) {
        for (bool transparent : {false, true}) {
            slider->SetAntiAlias(aa);
            slider->SetTransparent(transparent);
            slider->RenderNow();
            // Right of the bar and inside the border: the background.
            const QRgb expected = transparent ? qRgb(10, 200, 30) : qRgb(149, 138, 131);
            EXPECT_EQ(expected, slider->Buffer().Image().pixel(80, 4))
                << "anti-alias " << static_cast<int>(aa) << " transparent " << transparent;
            // Inside the bar, so black whether or not the background shows through.
            EXPECT_EQ(qRgb(0, 0, 0), slider->Buffer().Image().pixel(20, 4));
        }
    }
}

TEST_F(SliderTest, DegenerateRangesAndSizesStayDefined) {
    Configure({5, 5, 0, 5});
    // With Min equal to Max the fraction would be 0 / 0; it is defined as 0, an empty bar.
    EXPECT_EQ(Slider->BarFraction(), 0.0f);
    Slider->MouseDown(TMouseButton::mbLeft, {TShiftStateItem::ssLeft}, 50, 4);
    EXPECT_FLOAT_EQ(Slider->Position(), 5.0f);
    EXPECT_NO_THROW(Slider->RenderNow());

    Configure(Frequency);
    // A float reaches down to about 2 to the power -149 and up to just under 2 to the power 128,
    // so both curve values lie far outside. The exponent must stay above 0 and finite because
    // drawing needs its reciprocal.
    Slider->SetCurveMapping(-200); // exponent underflows to 0 without the guard
    EXPECT_GT(Slider->CurveExponent(), 0.0f);
    Slider->SetCurveMapping(200); // and overflows to infinity
    EXPECT_TRUE(std::isfinite(Slider->CurveExponent()));
    EXPECT_NO_THROW(Slider->RenderNow());

    Configure(Frequency);
    // The divisor Width - 1 is -1 and 0 here; a click then has to give Min and not a quotient.
    for (int width : {0, 1}) {
        Slider->SetWidth(width);
        Slider->MouseDown(TMouseButton::mbLeft, {TShiftStateItem::ssLeft}, 0, 4);
        EXPECT_FLOAT_EQ(Slider->Position(), 20.0f) << "width " << width;
        EXPECT_NO_THROW(Slider->RenderNow());
    }
    Slider->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
    Slider->SetWidth(2); // divisor 2 - 2 = 0
    // Moves away from Min first, so the click has to bring the position back and cannot pass by
    // leaving it alone.
    Slider->SetPosition(3000);
    Slider->MouseDown(TMouseButton::mbLeft, {TShiftStateItem::ssLeft}, 1, 4);
    EXPECT_FLOAT_EQ(Slider->Position(), 20.0f);
    EXPECT_NO_THROW(Slider->RenderNow());

    // Comparisons with NaN are false, so a simple range check would let it through; it must end as
    // Min.
    Slider->SetPosition(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(Slider->Position(), 20.0f);
}

// The picture with the text is the plain picture with Text drawn centred in the slider's font.
QImage WithCentredText(const QImage& Plain, const TKEPFont& Font, const std::string& Text) {
    TKEPBitmap reference(TPixelFormat::pf32bit);
    reference.Assign(Plain);
    TKEPCanvas& canvas = reference.Canvas();
    // The font comes before the measuring below, since TextWidth and TextHeight depend on it. The
    // clear brush keeps the picture visible between the glyphs.
    canvas.Font() = Font;
    canvas.Brush().Style = TBrushStyle::bsClear;
    canvas.TextOut((Plain.width() - canvas.TextWidth(Text)) / 2,
                   (Plain.height() - canvas.TextHeight(Text)) / 2, Text);
    return reference.Image().copy();
}

TEST_F(SliderTest, ShowTextDrawsThePositionInTheMiddle) {
    Slider->SetBounds(0, 0, 120, 20);
    // Also hides the bar, so the picture without text is the same at every position; the second
    // comparison relies on that when it reuses the plain picture made at position 3.
    Slider->SetSlideColor(WindowColor); // only border and text differ from the background
    Configure({0, 2000, 0, 3});
    Slider->RenderNow();
    const QImage plain = Slider->Buffer().Image().copy();
    Slider->SetShowText(true);
    Slider->RenderNow();
    EXPECT_NE(Slider->Buffer().Image(), plain);
    EXPECT_EQ(Slider->Buffer().Image(), WithCentredText(plain, Slider->Font(), "3"));

    // Five significant digits with the locale's decimal separator.
    Slider->SetPosition(1268.75f);
    Slider->RenderNow();
    EXPECT_EQ(Slider->Buffer().Image(),
              WithCentredText(plain, Slider->Font(), "1268" + LocaleDecimalSeparator() + "8"));
}

TEST_F(SliderTest, AssignCopiesSettingsPositionAndHandlers) {
    Configure(Frequency);
    Slider->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
    Slider->SetTransparent(true);
    TGuiSlider copy(Host.get());
    copy.Assign(*Slider);
    EXPECT_FLOAT_EQ(copy.Min(), 20.0f);
    EXPECT_FLOAT_EQ(copy.Max(), 20000.0f);
    EXPECT_FLOAT_EQ(copy.CurveExponent(), 4.0f);
    EXPECT_FLOAT_EQ(copy.Position(), 1000.0f);
    EXPECT_EQ(copy.SlideColor(), clBlack);
    EXPECT_EQ(copy.BorderRadius(), 2);
    EXPECT_EQ(copy.AntiAlias(), TGuiAntiAlias::gaaLinear4x);
    // Follows from the copied anti-alias setting, where 4x means factor 4.
    EXPECT_EQ(copy.Factor(), 4);
    EXPECT_TRUE(copy.Transparent());
    // Copying the position is silent although the handler is copied along with it.
    EXPECT_EQ(Changes, 0);
    ASSERT_TRUE(copy.OnChange);
    // The copied handler still counts in this fixture, but the sender is the copy, so a shared
    // handler can tell the two sliders apart.
    copy.SetPosition(500);
    EXPECT_EQ(Changes, 1);
    EXPECT_EQ(LastSender, &copy);
}

} // namespace
