// A small rounded button showing a transport symbol: a green play triangle, two black pause
// bars or a black stop square, inset by the border width plus a fixed margin of 3 control
// pixels; the other states show only the face. It has no mouse handling of its own (a click is
// OnClick) and looks the same when disabled. The picture is rendered on every paint, with
// supersampling when AntiAlias is set. Setters ignore unchanged values and repaint otherwise.
// User-interface thread only.
#pragma once

#include "KEP_GuiBaseControl.h"

enum class TMediaButtonState : std::uint8_t {
    mbsPlay,
    mbsPause,
    mbsStop,
    mbsRecord,
    mbsFastBackward,
    mbsFastForward,
    mbsPrevious,
    mbsNext
};

class TCustomGuiMediaButton : public TKEPCustomControl {
public:
    explicit TCustomGuiMediaButton(QWidget* Parent = nullptr);

    int BorderRadius() const { return FBorderRadius; }
    int BorderWidth() const { return FBorderWidth; }
    TColor BorderColor() const { return FBorderColor; }
    TColor ButtonColor() const { return FButtonColor; }
    TMediaButtonState ButtonState() const { return FButtonState; }

    // A button named after the symbol it shows (Play, Pause, Stop, ...) unless an accessible
    // name is set.
    QAccessible::Role AccessibleRole() const override { return QAccessible::Button; }
    QString AccessibleName() const override;
    // Distance of the symbol from the border, control pixels (fixed).
    int SymbolMargin() const { return FSymbolMargin; }

    void SetBorderRadius(int Value);
    void SetBorderWidth(int Value);
    void SetBorderColor(TColor Value);
    void SetButtonColor(TColor Value);
    void SetButtonState(TMediaButtonState Value);

    // Copies the settings and the OnPaint handler of Source, then repaints.
    virtual void Assign(const TCustomGuiMediaButton& Source);

    TNotifyEvent OnPaint;

protected:
    virtual void BorderRadiusChanged() { Changed(); }
    virtual void BorderWidthChanged() { Changed(); }
    virtual void BorderColorChanged() { Changed(); }
    virtual void ButtonColorChanged() { Changed(); }
    virtual void ButtonStateChanged() { Changed(); }
    // Repaints.
    virtual void Changed() { Invalidate(); }

private:
    int FBorderRadius = 0;
    int FBorderWidth = 1;
    TColor FBorderColor = ColorFromRGB(32, 32, 32);
    TColor FButtonColor = ColorFromRGB(96, 96, 96);
    TMediaButtonState FButtonState = TMediaButtonState::mbsPlay;
    int FSymbolMargin = 3;
};

// The supersampled picture (see TGuiSupersampledControl), rendered at a paint when a setting
// changed or what lies beneath the transparent button changed.
class TGuiMediaButton : public TGuiSupersampledControl<TCustomGuiMediaButton> {
public:
    using TGuiSupersampledControl::TGuiSupersampledControl;

    // Renders the picture into the buffer now.
    void RenderNow() {
        RefreshBeneath();
        RenderButton();
    }

protected:
    void UpdatePicture(bool BeneathChanged) override {
        if (BeneathChanged || PictureStale()) RenderButton();
    }
    virtual void RenderButton();
    // Draws face and symbol into Bitmap (whose size is the control's times the factor).
    virtual void DrawButton(TKEPBitmap& Bitmap);
};
