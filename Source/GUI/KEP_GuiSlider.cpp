/*
 * Turns a pointer, key or accessibility request into a clamped position and draws that position as
 * a filled bar. Requests end in SetPosition, which stores the value, calls OnChange and then
 * Changed. Changed is virtual: the drawing class marks its picture stale there, and UpdatePicture
 * renders it at a later paint. MapToValue and MapToPosition are inverse power laws sharing
 * FCurveExponent, so the bar drawn and the value picked agree only while both use that field.
 */
#include "KEP_GuiSlider.h"

#include "KEP_PlatformFormat.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

namespace {

// Saturating conversion of a range bound for the error text.
long long BoundForMessage(double Value) {
    // NaN passes through std::clamp unchanged, and converting it to an integer is undefined, so it
    // is taken out first.
    if (std::isnan(Value)) return 0;
    const double limit = 2147483647.0;
    return static_cast<long long>(std::trunc(std::clamp(Value, -limit, limit)));
}

[[noreturn]] void RaiseRangeError(double Low, double High) {
    // SetMax(-5) with Min at 0 gives "Wert muss zwischen 1 und 2147483647 liegen".
    throw EKEPError("Wert muss zwischen " + std::to_string(BoundForMessage(Low)) + " und " +
                    std::to_string(BoundForMessage(High)) + " liegen");
}

// Nearest integer, halves to even; saturated so that a huge or invalid value cannot overflow.
int NearestInt(double Value) {
    if (std::isnan(Value)) return 0;
    const double limit = 1e9;
    return static_cast<int>(std::nearbyint(std::clamp(Value, -limit, limit)));
}

double SignedPower(double X, double Exponent) {
    // std::pow gives NaN for a negative base with a fractional exponent, so the power is taken of
    // the magnitude and the sign put back: -0.25 with exponent 0.5 gives -0.5.
    const double magnitude = std::pow(std::fabs(X), Exponent);
    return X < 0 ? -magnitude : magnitude;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TCustomGuiSlider

TCustomGuiSlider::TCustomGuiSlider(QWidget* Parent) : TKEPCustomControl(Parent) {
    SetColor(clBtnFace);
    setFocusPolicy(Qt::NoFocus);
}

void TCustomGuiSlider::SetBorderRadius(int Value) {
    if (StoreChanged(FBorderRadius, Value)) BorderRadiusChanged();
}

void TCustomGuiSlider::SetBorderWidth(int Value) {
    if (StoreChanged(FBorderWidth, Value)) BorderWidthChanged();
}

void TCustomGuiSlider::SetBorderColor(TColor Value) {
    if (StoreChanged(FBorderColor, Value)) BorderColorChanged();
}

void TCustomGuiSlider::SetSlideColor(TColor Value) {
    if (StoreChanged(FSlideColor, Value)) SlideColorChanged();
}

void TCustomGuiSlider::SetDirection(TSliderDirection Value) {
    if (StoreChanged(FDirection, Value)) DirectionChanged();
}

void TCustomGuiSlider::SetShowText(bool Value) {
    if (StoreChanged(FShowText, Value)) ShowTextChanged();
}

void TCustomGuiSlider::SetMax(float Value) {
    // NaN compares false with everything, so it would slip past the range test below and be
    // stored.
    if (std::isnan(Value) || Value == FMax) return;
    // While loading, the bounds arrive one after the other, so Min may become 200 while Max is
    // still 100. Max equal to Min is accepted and makes an empty range.
    if (Value < FMin && !IsLoading()) RaiseRangeError(static_cast<double>(FMin) + 1, 2147483647.0);
    FMax = Value;
    MaxChanged();
}

void TCustomGuiSlider::SetMin(float Value) {
    if (std::isnan(Value) || Value == FMin) return;
    if (Value > FMax && !IsLoading()) RaiseRangeError(-2147483647.0, static_cast<double>(FMax) - 1);
    FMin = Value;
    MinChanged();
}

void TCustomGuiSlider::SetDefaultPosition(float Value) {
    if (std::isnan(Value)) return;
    // std::clamp requires a lower bound not above the upper one, hence the inner max. While
    // loading the value is stored as given, because the final bounds may not be set yet.
    if (!IsLoading()) Value = std::clamp(Value, FMin, std::max(FMin, FMax));
    FDefaultPosition = Value;
}

void TCustomGuiSlider::SetCurveMapping(float Value) {
    if (std::isnan(Value) || Value == FCurveMapping) return;
    FCurveMapping = Value;
    // This hook derives FCurveExponent from the new mapping, so an override has to call the
    // inherited version or the curve keeps its old shape.
    CurveMappingChanged();
}

void TCustomGuiSlider::SetPosition(float Value) {
    if (std::isnan(Value)) return;
    // During loading Max may still lie below Min; the lower bound wins then.
    Value = std::clamp(Value, FMin, std::max(FMin, FMax));
    // The comparison follows the clamping, so dragging on past the end does not fire OnChange
    // again: at 100 of 0..100, a request for 130 becomes 100 and stops here.
    if (Value == FPosition) return;
    FPosition = Value;
    PositionChanged();
}

double TCustomGuiSlider::MapToValue(double X) const { return SignedPower(X, FCurveExponent); }

double TCustomGuiSlider::MapToPosition(double X) const { return SignedPower(X, 1.0 / FCurveExponent); }

float TCustomGuiSlider::BarFraction() const {
    const float range = FMax - FMin;
    // Written as a negation so that NaN, as well as an empty or reversed range, yields 0; the test
    // on m below works the same way.
    if (!(range > 0)) return 0;
    const float t = (FPosition - FMin) / range;
    // Position 25 in 0..100 with exponent 2 gives t = 0.25 and m = 0.5, so half the bar is filled.
    const double m = MapToPosition(t);
    if (!(m > 0)) return 0;
    return static_cast<float>(std::min(m, 1.0));
}

void TCustomGuiSlider::Assign(const TCustomGuiSlider& Source) {
    if (&Source == this) return;
    // Fields are copied directly, since the setters would check the new Min against the old Max
    // and could raise, and SetPosition would fire OnChange.
    FAutoColor = Source.FAutoColor;
    FBorderRadius = Source.FBorderRadius;
    FBorderWidth = Source.FBorderWidth;
    FBorderColor = Source.FBorderColor;
    FSlideColor = Source.FSlideColor;
    FMin = Source.FMin;
    FMax = Source.FMax;
    FDefaultPosition = Source.FDefaultPosition;
    FCurveMapping = Source.FCurveMapping;
    FCurveExponent = Source.FCurveExponent;
    FPosition = Source.FPosition;
    OnPaint = Source.OnPaint;
    OnChange = Source.OnChange;
    Changed();
}

void TCustomGuiSlider::AutoColorChanged() {
    if (FAutoColor) Changed();
}

void TCustomGuiSlider::CurveMappingChanged() {
    // Mapping 1 gives exponent 2 and mapping -1 gives 0.5. Mapping 128 overflows a float and ends
    // as the largest finite one, while -200 underflows to 0 and ends as the smallest normal one.
    FCurveExponent = std::exp2(FCurveMapping);
    // An exponent of 0 or infinity would make the mappings degenerate (0^0, x^inf).
    if (!(FCurveExponent > 0) || std::isinf(FCurveExponent))
        FCurveExponent =
            std::clamp(FCurveExponent, std::numeric_limits<float>::min(), std::numeric_limits<float>::max());
    Changed();
}

void TCustomGuiSlider::DirectionChanged() { Changed(); }

void TCustomGuiSlider::PositionChanged() {
    // The handler already sees the new position. If it calls SetPosition itself, this method is
    // entered again, and the nesting ends once the requested value equals the stored one.
    if (!IsLoading() && OnChange) OnChange(this);
    Changed();
}

void TCustomGuiSlider::MaxChanged() {
    // The fields are written directly because SetPosition would call OnChange.
    if (FPosition > FMax) FPosition = FMax;
    if (FDefaultPosition > FMax) FDefaultPosition = FMax;
    Changed();
}

void TCustomGuiSlider::MinChanged() {
    if (FPosition < FMin) FPosition = FMin;
    if (FDefaultPosition < FMin) FDefaultPosition = FMin;
    Changed();
}

void TCustomGuiSlider::BorderRadiusChanged() { Changed(); }
void TCustomGuiSlider::BorderWidthChanged() { Changed(); }
void TCustomGuiSlider::BorderColorChanged() { Changed(); }
void TCustomGuiSlider::Changed() { Invalidate(); }
void TCustomGuiSlider::SlideColorChanged() { Changed(); }
void TCustomGuiSlider::ShowTextChanged() { Changed(); }

// ---------------------------------------------------------------------------------------------
// TCustomGuiSliderGDI

void TCustomGuiSliderGDI::Changed() {
    // Set before the inherited call, so that a paint it brings about finds the change pending.
    FRedraw = true;
    TGuiSupersampledControl::Changed();
}

void TCustomGuiSliderGDI::UpdatePicture(bool BeneathChanged) {
    if (!FRedraw && !BeneathChanged) return;
    // Cleared before rendering, so a change made while drawing sets it again and is not lost.
    FRedraw = false;
    RenderSlider();
}

void TCustomGuiSliderGDI::RenderNow() {
    FRedraw = false;
    RefreshBeneath();
    RenderSlider();
}

float TCustomGuiSliderGDI::ValueAtPointer(int X) const {
    // With Width 101 and factor 1 the divisor is 100. X = 25 then gives t = 0.25, and with
    // exponent 2 on 0..100 the value 6.25.
    const int divisor = Width() - (Factor() + 1) / 2;
    if (divisor <= 0) return Min();
    const float t = static_cast<float>(X) / static_cast<float>(divisor);
    const double value = Min() + MapToValue(t) * (static_cast<double>(Max()) - Min());
    // During a drag X can lie left of the control or beyond its width, so t may fall outside 0..1.
    return static_cast<float>(
        std::clamp(value, static_cast<double>(Min()), static_cast<double>(std::max(Min(), Max()))));
}

void TCustomGuiSliderGDI::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (!Enabled()) return;
    if (Button == TMouseButton::mbLeft) SetPosition(ValueAtPointer(X));
    TGuiSupersampledControl::MouseDown(Button, Shift, X, Y);
}

void TCustomGuiSliderGDI::MouseMove(TShiftState Shift, int X, int Y) {
    if (!Enabled()) return;
    // The position is computed afresh from X on each move, so no drag state has to be kept or
    // reset.
    if (Shift.Contains(TShiftStateItem::ssLeft)) SetPosition(ValueAtPointer(X));
    TGuiSupersampledControl::MouseMove(Shift, X, Y);
}

void TCustomGuiSliderGDI::RenderSlider() {
    RenderPicture([this](TKEPBitmap& Bitmap) { DrawSlider(Bitmap); });
}

void TCustomGuiSliderGDI::DrawSlider(TKEPBitmap& Bitmap) {
    TKEPCanvas& canvas = Bitmap.Canvas();
    const int W = Bitmap.Width();
    const int H = Bitmap.Height();
    // The bitmap is larger than the control by this factor, so widths and radii given in control
    // pixels are multiplied by it.
    const int f = DrawFactor(Bitmap);
    const int b = f * BorderWidth();
    canvas.Lock();
    canvas.Pen().Color = SlideColor();
    canvas.Brush().Color = SlideColor();
    canvas.Brush().Style = TBrushStyle::bsSolid;

    const double m = BarFraction();
    // The right edge runs from b at m = 0 to W - b at m = 1. With W = 200, b = 2 and m = 0.5 it is
    // 196 * 0.5 + 2 = 100.
    canvas.Rectangle(b, b, NearestInt((W - 2.0 * b) * m + b), H - b);

    if (ShowText()) {
        const std::string text = FormatGeneral(Position(), 5, 5);
        canvas.Brush().Style = TBrushStyle::bsClear;
        canvas.TextOut((W - canvas.TextWidth(text)) / 2, (H - canvas.TextHeight(text)) / 2, text);
    }

    if (BorderWidth() > 0) {
        // The stroke is centred on its path, so the path is inset by half the pen width. Factor 4
        // and border width 1 give a pen of 4 and an inset of 2, and the stroke ends where the bar
        // starts, at 4.
        const int c = (f * BorderWidth()) / 2;
        canvas.Pen().Color = BorderColor();
        canvas.Pen().Width = f * BorderWidth();
        canvas.Brush().Style = TBrushStyle::bsClear;
        canvas.RoundRect(c, c, W - c, H - c, f * BorderRadius(), f * BorderRadius());
    }
    canvas.Unlock();
}

// A setting newly used in DrawSlider must be added here too, or a picture drawn with its old value
// could be reused. The blanks keep neighbouring numbers apart: 1 and 23 differ from 12 and 3.
std::string TCustomGuiSliderGDI::PictureKey() const {
    std::string Key;
    Key.reserve(160);
    auto Add = [&Key](long long Value) {
        Key += std::to_string(Value);
        Key += ' ';
    };
    // System colours are resolved, so that a palette change gives a new key.
    auto Rgb = [&Add](TColor C) { Add(static_cast<long long>(ColorToQColor(C).rgb())); };
    Add(Width());
    Add(Height());
    Add(static_cast<long long>(PictureRatio() * 1000));
    Add(static_cast<int>(AntiAlias()));
    Add(Transparent());
    Rgb(Color());
    Rgb(SlideColor());
    Rgb(BorderColor());
    Add(BorderWidth());
    Add(BorderRadius());
    // Bit patterns: the picture follows every bit of the fraction and of the position shown.
    Add(std::bit_cast<std::uint32_t>(BarFraction()));
    Add(ShowText());
    // The fraction alone does not fix the text: 50 of 0..100 and 5 of 0..10 fill the same half.
    // Without text, font and position are left out and do not force a new picture.
    if (ShowText()) {
        Add(std::bit_cast<std::uint32_t>(Position()));
        Key += Font().Name();
        Key += ' ';
        Add(Font().Size());
        const TFontStyles Style = Font().Style();
        for (TFontStyle S :
             {TFontStyle::fsBold, TFontStyle::fsItalic, TFontStyle::fsUnderline, TFontStyle::fsStrikeOut})
            Add(Style.Contains(S));
        Rgb(Font().Color());
    }
    return Key;
}

QString TCustomGuiSliderGDI::AccessibleValueText() const {
    return QString::fromStdString(FormatGeneral(Position(), 5, 5));
}

bool TCustomGuiSliderGDI::AccessibleRange(double& Current, double& Minimum, double& Maximum) const {
    Current = static_cast<double>(Position());
    Minimum = static_cast<double>(Min());
    Maximum = static_cast<double>(Max());
    return true;
}

void TCustomGuiSliderGDI::SetAccessibleValue(double Value) {
    if (Enabled()) SetPosition(static_cast<float>(Value));
}

bool TCustomGuiSliderGDI::KeyboardInput(int Key, bool) {
    if (!Enabled()) return false;
    // Steps are taken in bar length, not in value. With exponent 2 on 0..100, position 25 is
    // fraction 0.5, and Key_Right moves it to 0.51, which is 26.01.
    double Fraction = BarFraction();
    switch (Key) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        Fraction -= 0.01;
        break;
    case Qt::Key_Right:
    case Qt::Key_Up:
        Fraction += 0.01;
        break;
    case Qt::Key_PageDown:
        Fraction -= 0.1;
        break;
    case Qt::Key_PageUp:
        Fraction += 0.1;
        break;
    case Qt::Key_Home:
        Fraction = 0;
        break;
    case Qt::Key_End:
        Fraction = 1;
        break;
    default:
        return false;
    }
    Fraction = std::clamp(Fraction, 0.0, 1.0);
    // The same mapping as a pointer at that fraction of the bar.
    SetPosition(static_cast<float>(Min() + MapToValue(Fraction) * (static_cast<double>(Max()) - Min())));
    return true;
}
