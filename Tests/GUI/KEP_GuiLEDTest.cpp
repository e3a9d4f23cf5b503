/*
 * Checks a round lamp's shading, percent properties, choice of renderer and repaint requests,
 * mostly by comparing pixels with numbers worked out by hand. The fixture builds lamps as children
 * of a shown host widget. A test then either calls a renderer directly on a bitmap of four times
 * the lamp's size, to see the samples before reduction, or calls RenderNow and reads the finished
 * picture from the lamp's Buffer. After a setter, the test has to render again before it reads
 * pixels.
 */
#include "KEP_GuiLED.h"

#include <QImage>
#include <QWidget>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Exposes the renderers and counts repaint requests.
class TProbeLED : public TGuiLED {
public:
    using TGuiLED::TGuiLED;
    // Tests compare differences of this count, because the setters called while the lamp is built
    // raise it too.
    int Invalidations = 0;
    void Invalidate() override {
        ++Invalidations;
        TGuiLED::Invalidate();
    }
    using TGuiLED::DrawLED24;
    using TGuiLED::DrawLED32;
};

constexpr TColor FaceColor = 0x9DAEBD;

// Leaves out alpha, so pixels of 24-bit and 32-bit pictures can be compared alike.
struct TRgb {
    int R, G, B;
    friend bool operator==(const TRgb&, const TRgb&) = default;
};

std::ostream& operator<<(std::ostream& Out, const TRgb& C) {
    return Out << "(" << C.R << ", " << C.G << ", " << C.B << ")";
}

TRgb PixelOf(const TKEPBitmap& Bitmap, int X, int Y) {
    const QRgb p = Bitmap.Image().pixel(X, Y);
    return {qRed(p), qGreen(p), qBlue(p)};
}

class LEDTest : public ::testing::Test {
protected:
    void SetUp() override {
        Host = std::make_unique<QWidget>();
        Host->resize(200, 100);
        Host->show();
    }

    // The main window's clip indicator.
    TProbeLED* MakeClipLED() {
        auto* led = new TProbeLED(Host.get());
        led->SetBounds(299 - 250, 295 - 250, 12, 11);
        led->SetColor(FaceColor);
        led->SetLEDColor(clRed);
        led->SetLineColor(clRed);
        led->SetBrightness_Percent(100);
        led->SetBorderStrength_Percent(80);
        led->SetUniformity_Percent(50);
        led->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
        led->show();
        return led;
    }

    // One of the survey dialog's gender marks.
    TProbeLED* MakeSurveyLED() {
        auto* led = new TProbeLED(Host.get());
        led->SetBounds(57, 41, 12, 12);
        led->SetLineWidth(2);
        led->SetLEDColor(FaceColor);
        led->SetLineColor(clRed);
        led->SetBrightness_Percent(10);
        led->SetBorderStrength_Percent(70);
        led->SetUniformity_Percent(40);
        led->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
        led->show();
        return led;
    }

    // A supersampling bitmap as the LED's render would create it, filled with black.
    static std::unique_ptr<TKEPBitmap> Canvas4x(int W, int H) {
        // Callers pass the lamp's size times four, so 12x11 becomes 48x44. Black marks the samples
        // the renderer leaves untouched.
        auto bitmap = std::make_unique<TKEPBitmap>(TPixelFormat::pf32bit, W, H);
        FillBackground(bitmap->Canvas(), clBlack);
        return bitmap;
    }

    // Owns the lamps as their Qt parent, so the raw pointers from the Make methods stay valid
    // until the fixture ends.
    std::unique_ptr<QWidget> Host;
};

TEST_F(LEDTest, ClipIndicatorBeforeReduction) {
    TProbeLED* led = MakeClipLED();
    // The expected factors fit 0.3 + 0.7 * percent / 100 for brightness, (1 - percent / 100)
    // squared for uniformity and 1 - percent / 100 for the border: 100, 50 and 80 give 1.0, 0.25
    // and 0.2.
    EXPECT_FLOAT_EQ(led->BrightnessFactor(), 1.0f);
    EXPECT_FLOAT_EQ(led->UniformityCoefficient(), 0.25f);
    EXPECT_NEAR(led->BorderFactor(), 0.2f, 1e-6f);

    auto bitmap = Canvas4x(48, 44);
    led->DrawLED32(*bitmap);
    // r = 19.3, centre (24, 22): full red; the topmost row is the rim (d = r): 255 * 0.75 * 0.2.
    EXPECT_EQ(PixelOf(*bitmap, 24, 22), (TRgb{255, 0, 0}));
    EXPECT_EQ(PixelOf(*bitmap, 24, 2), (TRgb{38, 0, 0}));
    EXPECT_EQ(PixelOf(*bitmap, 24, 1), (TRgb{0, 0, 0}));
    // Inside the ring limit t * r = 15.3 the bright gradient, outside it the darkened ring.
    EXPECT_EQ(PixelOf(*bitmap, 24 + 14, 22).R, 221); // 255 * (1 - 0.25 * (14^2 + 0.49) / r^2)
    EXPECT_EQ(PixelOf(*bitmap, 24 + 16, 22).R, 42);  // 255 * (1 - 0.25 * (16^2 + 0.49) / r^2) * 0.2
    // Corners keep the background.
    for (auto [x, y] : {std::pair{0, 0}, {47, 0}, {0, 43}, {47, 43}})
        EXPECT_EQ(PixelOf(*bitmap, x, y), (TRgb{0, 0, 0}));
}

TEST_F(LEDTest, ClipIndicatorAfterReduction) {
    TProbeLED* led = MakeClipLED();
    led->RenderNow();
    const TKEPBitmap& picture = led->Buffer();
    ASSERT_EQ(picture.PixelFormat(), TPixelFormat::pf32bit);
    ASSERT_EQ(picture.Width(), 12);
    ASSERT_EQ(picture.Height(), 11);
    // The centre block lies wholly inside the bright disc: pure red with a bright mean.
    const TRgb centre = PixelOf(picture, 6, 5);
    // Pixel (6, 5) covers samples 24 to 27 by 20 to 23, close to the centre (24, 22), where the
    // gradient dims by about one percent; the mean stays well above 240.
    EXPECT_GT(centre.R, 240);
    EXPECT_EQ(centre.G, 0);
    EXPECT_EQ(centre.B, 0);
    // The corner blocks lie outside the disc: the face colour.
    EXPECT_EQ(PixelOf(picture, 0, 0), (TRgb{0xBD, 0xAE, 0x9D}));
    // Brightness follows the timer's value.
    led->SetBrightness_Percent(0);
    // picture refers to the lamp's own buffer and shows the new render, while centre is a copy of
    // the old pixel. At 0 percent the brightness factor is 0.3, so a red of 252 falls to about 76;
    // the tolerance of 3 covers rounding.
    led->RenderNow();
    EXPECT_NEAR(PixelOf(picture, 6, 5).R, 0.3 * centre.R, 3);
}

TEST_F(LEDTest, SurveyMarkCoefficientsAndPixels) {
    TProbeLED* led = MakeSurveyLED();
    EXPECT_NEAR(led->BrightnessFactor(), 0.37f, 1e-6f);
    EXPECT_NEAR(led->BorderFactor(), 0.3f, 1e-6f);
    EXPECT_NEAR(led->UniformityCoefficient(), 0.36f, 1e-6f);

    auto bitmap = Canvas4x(48, 48);
    // The centre is rounded, not cut off: 189 * 0.37 = 69.9 becomes 70. On the rim 189 * 0.37 *
    // 0.64 * 0.3 = 13.4 gives 13.
    led->DrawLED32(*bitmap);
    // r = 20.6; near the centre 0.37 of the face colour (189, 174, 157).
    EXPECT_EQ(PixelOf(*bitmap, 24, 24), (TRgb{70, 64, 58}));
    // The rim at the top (row 3): times (1 - 0.36) and the border factor 0.3.
    EXPECT_EQ(PixelOf(*bitmap, 24, 3), (TRgb{13, 12, 11}));

    // The chosen mark is bright.
    led->SetBrightness_Percent(100);
    led->DrawLED32(*bitmap);
    EXPECT_EQ(PixelOf(*bitmap, 24, 24), (TRgb{189, 174, 157}));
}

TEST_F(LEDTest, PercentPropertiesRoundTripAndClamp) {
    TProbeLED* led = MakeClipLED();
    struct TCase {
        float Written;
        float U;
        float ReadBack;
    };
    for (const TCase& c :
         {TCase{50, 0.25f, 50}, TCase{150, 0, 100}, TCase{-10, 1, 0}, TCase{40, 0.36f, 40}}) {
        // The coefficient is the square of 1 - 0.5 = 0.5, so reading back has to allow for the
        // square: 0.25 must read as 50, not 75. Values beyond 0 to 100 are clamped, so 150 reads
        // as 100.
        led->SetUniformity_Percent(c.Written);
        EXPECT_NEAR(led->UniformityCoefficient(), c.U, 1e-6f) << c.Written;
        EXPECT_NEAR(led->Uniformity_Percent(), c.ReadBack, 1e-4f) << c.Written;
    }
    for (const TCase& c : {TCase{80, 0.2f, 80}, TCase{150, 0, 100}, TCase{-10, 1, 0}}) {
        led->SetBorderStrength_Percent(c.Written);
        EXPECT_NEAR(led->BorderFactor(), c.U, 1e-6f) << c.Written;
        EXPECT_NEAR(led->BorderStrength_Percent(), c.ReadBack, 1e-4f) << c.Written;
    }
    led->SetBrightness_Percent(250); // not clamped
    EXPECT_FLOAT_EQ(led->Brightness_Percent(), 250.0f);
}

TEST_F(LEDTest, ChannelValuesAreClampedInsteadOfWrapping) {
    TProbeLED* led = MakeClipLED();
    led->SetLEDColor(clWhite);
    // 255 * 1.7 is about 433, which does not fit a byte and would wrap to 177 if merely cut to
    // eight bits; a small negative value would wrap to a bright one in the same way.
    led->SetBrightness_Percent(200); // k = 1.7
    led->SetUniformity_Percent(0);   // u = 1: the row below the disc comes out negative
    auto bitmap = Canvas4x(48, 44);
    led->DrawLED32(*bitmap);
    EXPECT_EQ(PixelOf(*bitmap, 24, 22), (TRgb{255, 255, 255}));
    // Row 41 is written only by the last row step, whose points lie outside the circle.
    for (int x = 0; x < 48; ++x) EXPECT_EQ(PixelOf(*bitmap, x, 41), (TRgb{0, 0, 0})) << "x = " << x;
}

TEST_F(LEDTest, TinyOrThickLampsDrawOnlyTheBackground) {
    TProbeLED* led = MakeClipLED();
    led->SetAntiAlias(TGuiAntiAlias::gaaNone);
    // Width, height and line width, chosen so that no disc is drawn; in the last case the line of
    // 20 is wider than the lamp itself.
    for (auto [w, h, line] : {std::tuple{1, 1, 1}, {2, 2, 2}, {12, 11, 20}}) {
        led->SetBounds(0, 0, w, h);
        led->SetLineWidth(line);
        ASSERT_NO_THROW(led->RenderNow());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                EXPECT_EQ(PixelOf(led->Buffer(), x, y), (TRgb{0xBD, 0xAE, 0x9D})) << w << "x" << h;
    }
    led->SetBounds(0, 0, 0, 5);
    EXPECT_NO_THROW(led->RenderNow());
}

TEST_F(LEDTest, RendererFollowsTheBufferFormat) {
    TProbeLED* led = MakeClipLED();
    led->SetAntiAlias(TGuiAntiAlias::gaaNone);
    // With antialiasing off, the format of Buffer decides how RenderNow draws, and the format set
    // here is not reset by rendering.
    led->Buffer().SetPixelFormat(TPixelFormat::pf24bit);
    ASSERT_NO_THROW(led->RenderNow());
    EXPECT_GT(PixelOf(led->Buffer(), 6, 5).R, 200);

    led->Buffer().SetPixelFormat(TPixelFormat::pf16bit);
    try {
        led->RenderNow();
        ADD_FAILURE() << "no error";
    } catch (const EKEPError& e) {
        EXPECT_STREQ(e.what(), "Wrong pixel format!");
    }

    TKEPBitmap wrong(TPixelFormat::pf24bit, 48, 44);
    try {
        // Called directly, a renderer reports a bitmap of the wrong format as EKEPAssertion,
        // whereas RenderNow reports the 16-bit buffer as EKEPError.
        led->DrawLED32(wrong);
        ADD_FAILURE() << "no assertion";
    } catch (const EKEPAssertion& e) {
        EXPECT_STREQ(e.what(), "Assertion fehlges");
        EXPECT_EQ(e.Module(), "Source\\GUI\\KEP_GuiLED");
    }
    TKEPBitmap wrong32(TPixelFormat::pf32bit, 48, 44);
    EXPECT_THROW(led->DrawLED24(wrong32), EKEPAssertion);
}

TEST_F(LEDTest, OnChangeNeverFiresAndLineColorLeavesThePictureAlone) {
    TProbeLED* led = MakeClipLED();
    int changes = 0;
    led->OnChange = [&](TObject*) { ++changes; };
    led->RenderNow();
    const QImage before = led->Buffer().Image().copy();

    const int invalidations = led->Invalidations;
    led->SetLineColor(clLime);
    EXPECT_EQ(led->Invalidations, invalidations + 1);
    led->RenderNow();
    EXPECT_EQ(led->Buffer().Image(), before);

    led->SetBrightness_Percent(100); // unchanged: no repaint
    led->SetUniformity_Percent(50);
    led->SetBorderStrength_Percent(80);
    led->SetLEDColor(clRed);
    EXPECT_EQ(led->Invalidations, invalidations + 1);
    // Four real changes ask for one repaint each, on top of the one for the line colour: 1 + 4 =
    // 5.
    led->SetBrightness_Percent(40);
    led->SetUniformity_Percent(10);
    led->SetBorderStrength_Percent(10);
    led->SetLEDColor(clBlue);
    EXPECT_EQ(led->Invalidations, invalidations + 5);
    EXPECT_EQ(changes, 0);
}

TEST_F(LEDTest, TransparentLEDShowsItsParent) {
    auto* parent = new QWidget(Host.get());
    parent->setGeometry(0, 0, 100, 50);
    parent->setAutoFillBackground(true);
    QPalette palette = parent->palette();
    palette.setColor(QPalette::Window, QColor(10, 200, 30));
    parent->setPalette(palette);
    parent->show();
    auto* led = new TProbeLED(parent);
    led->SetBounds(57, 20, 12, 12);
    led->SetLEDColor(FaceColor);
    // White differs from the parent's (10, 200, 30), so the corner pixel outside the disc tells
    // which of the two was used as background.
    led->SetColor(clWhite);
    for (TGuiAntiAlias aa : {TGuiAntiAlias::gaaNone, TGuiAntiAlias::gaaLinear4x}) {
        led->SetAntiAlias(aa);
        led->SetTransparent(true);
        led->show();
        led->RenderNow();
        EXPECT_EQ(PixelOf(led->Buffer(), 0, 0), (TRgb{10, 200, 30})) << static_cast<int>(aa);
        led->SetTransparent(false);
        led->RenderNow();
        EXPECT_EQ(PixelOf(led->Buffer(), 0, 0), (TRgb{255, 255, 255})) << static_cast<int>(aa);
    }
}

} // namespace
