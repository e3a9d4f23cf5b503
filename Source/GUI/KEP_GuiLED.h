// A circular lamp drawn pixel by pixel and anti-aliased by supersampling: a disc in LEDColor
// whose brightness falls off from the centre and whose outer ring (about LineWidth * factor
// pixels wide) is darkened.
//
// For a pixel at distance d from the centre of a disc of radius r:
//   v = (1 - u * (d / r)^2) * k, times b inside the outer ring,
//   k = 0.007 * Brightness_Percent + 0.3       (0 % -> 0.3, 100 % -> 1.0)
//   u = (1 - Uniformity_Percent / 100)^2       (100 % -> flat disc, 0 % -> black rim)
//   b = 1 - BorderStrength_Percent / 100       (100 % -> black ring, 0 % -> undarkened)
// and each colour byte is LEDColor's byte times v, rounded and clamped to 0 ... 255. LEDColor is
// taken raw (a system colour is not resolved). Pixels outside the disc keep the background
// (Color, or what lies beneath the LED when Transparent). A lamp whose radius comes out 0 or
// negative is not drawn.
//
// Brightness_Percent is not clamped (0 ... 100 is the meaningful range); the two other percent
// properties clamp their argument to 0 ... 100. OnChange is never fired by the LED. LineColor
// reaches the pen but does not change the picture. Failures: EKEPError "Wrong pixel format!"
// for a buffer that is neither 24-bit nor 32-bit; EKEPAssertion (Source\GUI\KEP_GuiLED) when a
// renderer gets the other pixel format. User-interface thread only.
#pragma once

#include "KEP_GuiBaseControl.h"

class TCustomGuiLED : public TCustomGuiBaseAntialiasedControl {
public:
    explicit TCustomGuiLED(QWidget* Parent = nullptr);

    TColor LEDColor() const { return FLEDColor; }
    void SetLEDColor(TColor Value);
    float Brightness_Percent() const { return FBrightness_Percent; }

    // A lamp that is clicked is a radio mark (checked above half brightness); any other lamp
    // is a status whose value is its brightness in percent.
    QAccessible::Role AccessibleRole() const override {
        return OnClick ? QAccessible::RadioButton : QAccessible::StatusBar;
    }
    QString AccessibleValueText() const override;
    QAccessible::State AccessibleState() const override;
    void SetBrightness_Percent(float Value);
    float Uniformity_Percent() const;
    void SetUniformity_Percent(float Value);
    float BorderStrength_Percent() const;
    void SetBorderStrength_Percent(float Value);

    // The stored forms of the percent properties: brightness k, uniformity coefficient u and
    // border factor b of the formula above.
    float BrightnessFactor() const { return 0.007f * FBrightness_Percent + 0.3f; }
    float UniformityCoefficient() const { return FUniformity; }
    float BorderFactor() const { return FBorderFactor; }

    TNotifyEvent OnChange;

protected:
    void RenderBuffer() override;
    // Draw the lamp into a 24-bit or 32-bit bitmap (factor f = Factor()).
    virtual void DrawLED24(TKEPBitmap& Bitmap);
    virtual void DrawLED32(TKEPBitmap& Bitmap);

private:
    void DrawLamp(TKEPBitmap& Bitmap);
    void DrawLampPixels(TKEPBitmap& Bitmap, float Radius, int BytesPerPixel);

    TColor FLEDColor = clBlack;
    float FBrightness_Percent = 100;
    float FUniformity = 0.4f;
    float FBorderFactor = 0;
};

class TGuiLED : public TCustomGuiLED {
public:
    using TCustomGuiLED::TCustomGuiLED;
};
