// A flat horizontal slider: a floating-point value between Min and Max shown as the filled part
// of the bar's width, set by pressing or dragging with the left mouse button. CurveMapping c
// makes the mapping between value and bar length a power law with exponent e = 2^c (c = 2
// spreads the lower decades of 20 Hz .. 20 kHz over more of the width).
//
//   bar fraction  m = t^(1/e),  t = (Position - Min) / (Max - Min)
//   pointer value   = Min + t^e * (Max - Min),  t = X / (Width - (f + 1) div 2), then clamped
//
// with f the anti-alias factor. Degenerate ranges and widths (Min = Max, a width not above
// (f + 1) div 2) give fraction 0 and the value Min, so nothing divides by zero.
//
// TCustomGuiSlider holds the value model and its notifications; TCustomGuiSliderGDI adds the
// cached picture (rendered only after a change), supersampling and mouse input. Setters ignore
// unchanged values; Position is clamped to [Min, Max] and fires OnChange whenever it changes
// outside form loading, whether the change comes from the mouse or from code. Lowering Max or
// raising Min moves Position and DefaultPosition into the range without OnChange. Not-a-number
// values are ignored by every float setter.
//
// Failure: SetMax below Min or SetMin above Max (outside form loading) raises EKEPError
// "Wert muss zwischen %d und %d liegen" with the bounds as integers (fractions truncated toward
// zero, saturated to the 32-bit range); the property keeps its old value.
// User-interface thread only.
#pragma once

#include "KEP_GuiBaseControl.h"

enum class TSliderDirection : std::uint8_t { sdLeftToRight };

class TCustomGuiSlider : public TKEPCustomControl {
public:
    explicit TCustomGuiSlider(QWidget* Parent = nullptr);

    bool AutoColor() const { return FAutoColor; }
    int BorderRadius() const { return FBorderRadius; }
    int BorderWidth() const { return FBorderWidth; }
    TColor BorderColor() const { return FBorderColor; }
    TColor SlideColor() const { return FSlideColor; }
    float Min() const { return FMin; }
    float Max() const { return FMax; }
    float DefaultPosition() const { return FDefaultPosition; }
    float CurveMapping() const { return FCurveMapping; }
    // 2^CurveMapping.
    float CurveExponent() const { return FCurveExponent; }
    float Position() const { return FPosition; }
    TSliderDirection Direction() const { return FDirection; }
    bool ShowText() const { return FShowText; }

    void SetAutoColor(bool Value) { FAutoColor = Value; }
    void SetBorderRadius(int Value);
    void SetBorderWidth(int Value);
    void SetBorderColor(TColor Value);
    void SetSlideColor(TColor Value);
    void SetMin(float Value);
    void SetMax(float Value);
    // Clamped to [Min, Max] outside form loading; no repaint, no event.
    void SetDefaultPosition(float Value);
    void SetCurveMapping(float Value);
    // Clamped to [Min, Max]; a change fires OnChange (outside loading) and repaints.
    void SetPosition(float Value);
    void SetDirection(TSliderDirection Value);
    void SetShowText(bool Value);

    // sign(x) * |x|^e and sign(x) * |x|^(1/e), e = CurveExponent().
    double MapToValue(double X) const;
    double MapToPosition(double X) const;

    // The bar fraction 0 ... 1 shown for the current position (0 for an empty range).
    float BarFraction() const;

    // Copies the settings, the position and the OnChange / OnPaint handlers of Source, then
    // repaints (no OnChange).
    virtual void Assign(const TCustomGuiSlider& Source);

    TNotifyEvent OnChange;
    TNotifyEvent OnPaint;

protected:
    virtual void AutoColorChanged();
    virtual void CurveMappingChanged();
    virtual void DirectionChanged();
    virtual void PositionChanged();
    virtual void MaxChanged();
    virtual void MinChanged();
    virtual void BorderRadiusChanged();
    virtual void BorderWidthChanged();
    virtual void BorderColorChanged();
    // Repaints.
    virtual void Changed();
    virtual void SlideColorChanged();
    virtual void ShowTextChanged();

private:
    bool FAutoColor = false;
    int FBorderRadius = 0;
    int FBorderWidth = 1;
    TColor FBorderColor = ColorFromRGB(32, 32, 32);
    TColor FSlideColor = ColorFromRGB(96, 96, 96);
    float FMin = 0;
    float FMax = 100;
    float FDefaultPosition = 50;
    float FCurveMapping = 0;
    float FCurveExponent = 1;
    float FPosition = 50;
    TSliderDirection FDirection = TSliderDirection::sdLeftToRight;
    bool FShowText = false;
};

// The supersampled picture (see TGuiSupersampledControl), rendered at a paint only when a
// change is pending.
class TCustomGuiSliderGDI : public TGuiSupersampledControl<TCustomGuiSlider> {
public:
    using TGuiSupersampledControl::TGuiSupersampledControl;

    // True while a change waits to be rendered at the next paint.
    bool RedrawPending() const { return FRedraw; }
    // Renders the picture into the buffer now (what a paint does when a change is pending).
    void RenderNow();

    // The position the slider takes for a press at X (control pixels), clamped to the range.
    float ValueAtPointer(int X) const;

    // A slider with its position and range; with the keyboard focus the arrow keys move the
    // bar by a hundredth of its length (page keys by a tenth), Home and End go to the ends.
    QAccessible::Role AccessibleRole() const override { return QAccessible::Slider; }
    QString AccessibleValueText() const override;
    bool AccessibleRange(double& Current, double& Minimum, double& Maximum) const override;
    void SetAccessibleValue(double Value) override;
    bool AccessiblePressable() const override { return false; }

    // Left button: the position follows X; then the toolkit's handling. Nothing when disabled.
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    // With the left button held the position follows X; then the toolkit's handling.
    void MouseMove(TShiftState Shift, int X, int Y) override;

protected:
    // Sets the redraw flag, then repaints.
    void Changed() override;
    bool KeyboardInput(int Key, bool AutoRepeat) override;
    void UpdatePicture(bool BeneathChanged) override;
    // The settings DrawSlider and the render step use, and the position: a slider set back
    // and forth between two positions (the gain shown for A and for B) renders each once.
    std::string PictureKey() const override;

    virtual void RenderSlider();
    // Draws bar, text and border into Bitmap (whose size is the control's times the factor).
    virtual void DrawSlider(TKEPBitmap& Bitmap);

private:
    bool FRedraw = false;
};

class TGuiSliderGDI : public TCustomGuiSliderGDI {
public:
    using TCustomGuiSliderGDI::TCustomGuiSliderGDI;
};

class TGuiSlider : public TGuiSliderGDI {
public:
    using TGuiSliderGDI::TGuiSliderGDI;
};
