/*
 * Paints a round lamp by computing the colour of each pixel in a disc and writing it straight into
 * the bitmap's scan lines. The setters turn percentages into the factors the shading uses and ask
 * for a repaint. RenderBuffer gives RenderSupersampled two callbacks, one for the background and
 * one that goes through DrawLamp to the 24-bit or 32-bit renderer. Those two derive the radius
 * differently and share DrawLampPixels.
 */
#include "KEP_GuiLED.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* ModulePath = "Source\\GUI\\KEP_GuiLED";

// NaN is caught first because it would pass through the clamp and has no defined cast to int; the
// clamp keeps other values within int.
int NearestInt(double Value) {
    if (std::isnan(Value)) return 0;
    return static_cast<int>(std::nearbyint(std::clamp(Value, -1e9, 1e9)));
}

std::uint8_t Channel(int ColorByte, float Factor) {
    return static_cast<std::uint8_t>(std::clamp(NearestInt(static_cast<float>(ColorByte) * Factor), 0, 255));
}

float PercentArgument(float Value) {
    // NaN becomes 0 instead of passing through the clamp.
    if (!(Value >= 0)) return 0;
    return std::min(Value * 0.01f, 1.0f);
}

} // namespace

TCustomGuiLED::TCustomGuiLED(QWidget* Parent) : TCustomGuiBaseAntialiasedControl(Parent) {
    SetLineColor(clRed);
    SetLineWidth(1);
    Buffer().SetPixelFormat(TPixelFormat::pf32bit);
}

void TCustomGuiLED::SetLEDColor(TColor Value) {
    if (StoreChanged(FLEDColor, Value)) Invalidate();
}

void TCustomGuiLED::SetBrightness_Percent(float Value) {
    if (StoreChanged(FBrightness_Percent, Value)) Invalidate();
}

// Undoes the setter's squaring: 50 is stored as 0.5 * 0.5 = 0.25 and reads back as 50.
float TCustomGuiLED::Uniformity_Percent() const { return (1 - std::sqrt(FUniformity)) * 100; }

void TCustomGuiLED::SetUniformity_Percent(float Value) {
    const float v = 1 - PercentArgument(Value);
    const float u = v * v;
    // Compares the converted value, so going from 100 to 150 causes no repaint.
    if (u == FUniformity) return;
    FUniformity = u;
    Invalidate();
}

float TCustomGuiLED::BorderStrength_Percent() const { return (1 - FBorderFactor) * 100; }

void TCustomGuiLED::SetBorderStrength_Percent(float Value) {
    const float b = 1 - PercentArgument(Value);
    if (b == FBorderFactor) return;
    FBorderFactor = b;
    Invalidate();
}

void TCustomGuiLED::RenderBuffer() {
    if (Width() <= 0 || Height() <= 0) return;
    if (AntiAlias() == TGuiAntiAlias::gaaNone)
        KEP_ASSERT(Buffer().Width() == Width() && Buffer().Height() == Height(), ModulePath);
    RenderSupersampled(
        {.Control = this,
         .Color = Color(),
         .AntiAlias = AntiAlias(),
         .Transparent = Transparent(),
         .SetTargetBrush = false,
         .ScaleFont = false,
         .Beneath = BeneathPicture()},
        Buffer(), [this](TKEPCanvas& Canvas) { DrawBeneath(Canvas); },
        [this](TKEPBitmap& Bitmap) { DrawLamp(Bitmap); });
}

void TCustomGuiLED::DrawLamp(TKEPBitmap& Bitmap) {
    // The renderer follows the buffer's format, whatever bitmap it then draws into.
    switch (Buffer().PixelFormat()) {
    case TPixelFormat::pf24bit:
        DrawLED24(Bitmap);
        break;
    case TPixelFormat::pf32bit:
        DrawLED32(Bitmap);
        break;
    default:
        throw EKEPError("Wrong pixel format!");
    }
}

void TCustomGuiLED::DrawLED32(TKEPBitmap& Bitmap) {
    Bitmap.Canvas().Brush().Color = Color();
    KEP_ASSERT(Bitmap.PixelFormat() == TPixelFormat::pf32bit, ModulePath);
    const float R = static_cast<float>(Bitmap.DevicePixelRatio());
    const float r = 0.45f * static_cast<float>(std::min(Bitmap.PixelWidth(), Bitmap.PixelHeight())) -
                    0.5f * static_cast<float>(LineWidth()) * R;
    DrawLampPixels(Bitmap, r, 4);
}

void TCustomGuiLED::DrawLED24(TKEPBitmap& Bitmap) {
    Bitmap.Canvas().Brush().Color = Color();
    KEP_ASSERT(Bitmap.PixelFormat() == TPixelFormat::pf24bit, ModulePath);
    const float R = static_cast<float>(Bitmap.DevicePixelRatio());
    // The line width is halved as an integer here: for a 100 x 100 bitmap, width 1 and ratio 1 the
    // radius is 45, where DrawLED32 gets 44.5.
    const float r = 0.45f * static_cast<float>(std::min(Bitmap.PixelWidth(), Bitmap.PixelHeight())) -
                    static_cast<float>(LineWidth() / 2) * R;
    DrawLampPixels(Bitmap, r, 3);
}

void TCustomGuiLED::DrawLampPixels(TKEPBitmap& Bitmap, float r, int BytesPerPixel) {
    // The negated test turns away a NaN radius too; the divisions below need r above 0.
    if (!(r > 0)) return;
    // The lamp is drawn in device pixels (the bitmap's ratio scales radius and ring).
    const int W = Bitmap.PixelWidth();
    const int H = Bitmap.PixelHeight();
    const int red = RedOf(FLEDColor);
    const int green = GreenOf(FLEDColor);
    const int blue = BlueOf(FLEDColor);
    const float k = BrightnessFactor();
    const float u = FUniformity;
    const float b = FBorderFactor;
    // The ring's inner radius as a fraction of r: r = 40, line width 1, factor 4 and ratio 1 give
    // 1 - 4 / 40 = 0.9, so the ring starts at 36.
    const float t =
        1 - static_cast<float>(LineWidth() * Factor()) * static_cast<float>(Bitmap.DevicePixelRatio()) / r;
    const float cx = 0.5f * static_cast<float>(W);
    const float cy = 0.5f * static_cast<float>(H);
    const long double ringStart = static_cast<long double>(t * r) * (t * r);
    const long double rSquared = static_cast<long double>(r) * r;

    Bitmap.Canvas().Pen().Color = LineColor();
    Bitmap.Canvas().Brush().Color = FLEDColor;

    const int rows = NearestInt(2 * r);
    for (int j = 0; j <= rows; ++j) {
        const float dy = r - static_cast<float>(j);
        // Rounding the row count can put the last row just past the disc: r = 10.3 gives rows =
        // 21, and j = 21 gives dy = -10.7, where the difference is negative. fabs keeps the root
        // real.
        const float h = std::sqrt(std::fabs(r * r - dy * dy));
        // The doubled coordinate rounded, then halved, picks the row the way the lamp was
        // designed; the result may repeat or skip a row near the poles.
        const int y = NearestInt(2 * (cy - dy)) / 2;
        // Rows and columns off the bitmap are cut here and below, before a pixel address is
        // formed.
        if (y < 0 || y >= H) continue;
        std::uint8_t* row = Bitmap.ScanLine(y);
        const int xFirst = std::max(NearestInt(cx - h), 0);
        const int xLast = std::min(NearestInt(cx + h), W - 1);
        for (int x = xFirst; x <= xLast; ++x) {
            const long double dx = static_cast<long double>(x) - cx;
            const long double dSquared = dx * dx + static_cast<long double>(dy) * dy;
            const float q = std::max(0.0f, static_cast<float>(dSquared / rSquared));
            // With k = 1 and u = 0.4, a pixel halfway out has q = 0.25 and v = 0.9, so a colour
            // byte of 200 becomes 180.
            float v = (1 - q * u) * k;
            if (dSquared > ringStart) v *= b;
            std::uint8_t* pixel = row + x * BytesPerPixel;
            // Bytes go in the order blue, green, red; a 32-bit pixel's fourth byte stays as the
            // background left it.
            pixel[0] = Channel(blue, v);
            pixel[1] = Channel(green, v);
            pixel[2] = Channel(red, v);
        }
    }
}

QString TCustomGuiLED::AccessibleValueText() const {
    return QString::number(static_cast<int>(std::lround(FBrightness_Percent))) + QStringLiteral(" %");
}

QAccessible::State TCustomGuiLED::AccessibleState() const {
    QAccessible::State S;
    if (OnClick) {
        S.checkable = true;
        // Exactly 50 counts as unchecked.
        S.checked = FBrightness_Percent > 50;
    }
    return S;
}
