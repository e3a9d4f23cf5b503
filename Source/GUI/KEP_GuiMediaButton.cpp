/*
 * Paints a button face with a transport symbol, working in the pixels of a bitmap that may be
 * larger than the control. Each setter passes its value to StoreChanged and calls its own hook
 * only on a change; the hooks lead to Changed, which asks for a repaint. At a paint, UpdatePicture
 * decides whether RenderButton runs, and that hands DrawButton to RenderPicture as the drawing
 * step.
 */
#include "KEP_GuiMediaButton.h"

#include <array>

// ---------------------------------------------------------------------------------------------
// TCustomGuiMediaButton

TCustomGuiMediaButton::TCustomGuiMediaButton(QWidget* Parent) : TKEPCustomControl(Parent) {
    SetColor(clBtnFace);
    setFocusPolicy(Qt::NoFocus);
}

void TCustomGuiMediaButton::SetBorderRadius(int Value) {
    if (StoreChanged(FBorderRadius, Value)) BorderRadiusChanged();
}

void TCustomGuiMediaButton::SetBorderWidth(int Value) {
    if (StoreChanged(FBorderWidth, Value)) BorderWidthChanged();
}

void TCustomGuiMediaButton::SetBorderColor(TColor Value) {
    if (StoreChanged(FBorderColor, Value)) BorderColorChanged();
}

void TCustomGuiMediaButton::SetButtonColor(TColor Value) {
    if (StoreChanged(FButtonColor, Value)) ButtonColorChanged();
}

void TCustomGuiMediaButton::SetButtonState(TMediaButtonState Value) {
    if (StoreChanged(FButtonState, Value)) ButtonStateChanged();
}

void TCustomGuiMediaButton::Assign(const TCustomGuiMediaButton& Source) {
    if (&Source == this) return;
    // The fields are written directly, not through the setters, so no per-property hook runs and
    // one Changed call covers the whole copy.
    FBorderRadius = Source.FBorderRadius;
    FBorderWidth = Source.FBorderWidth;
    FBorderColor = Source.FBorderColor;
    FButtonColor = Source.FButtonColor;
    FButtonState = Source.FButtonState;
    OnPaint = Source.OnPaint;
    Changed();
}

QString TCustomGuiMediaButton::AccessibleName() const {
    if (!accessibleName().isEmpty()) return accessibleName();
    switch (FButtonState) {
    case TMediaButtonState::mbsPlay:
        return QStringLiteral("Play");
    case TMediaButtonState::mbsPause:
        return QStringLiteral("Pause");
    case TMediaButtonState::mbsStop:
        return QStringLiteral("Stop");
    case TMediaButtonState::mbsRecord:
        return QStringLiteral("Record");
    case TMediaButtonState::mbsFastBackward:
        return QStringLiteral("Fast backward");
    case TMediaButtonState::mbsFastForward:
        return QStringLiteral("Fast forward");
    case TMediaButtonState::mbsPrevious:
        return QStringLiteral("Previous");
    // Leaves the switch for the final return, which also gives a name to values outside the
    // enumeration.
    case TMediaButtonState::mbsNext:
        break;
    }
    return QStringLiteral("Next");
}

// ---------------------------------------------------------------------------------------------
// TGuiMediaButton

void TGuiMediaButton::RenderButton() {
    RenderPicture([this](TKEPBitmap& Bitmap) { DrawButton(Bitmap); });
}

void TGuiMediaButton::DrawButton(TKEPBitmap& Bitmap) {
    TKEPCanvas& canvas = Bitmap.Canvas();
    const int W = Bitmap.Width();
    const int H = Bitmap.Height();
    const int f = DrawFactor(Bitmap);
    const int m = SymbolMargin();
    // Inset of the symbol in bitmap pixels: border 1, margin 3 and factor 4 give (1 + 3) * 4 = 16.
    const int e = (BorderWidth() + m) * f;
    canvas.Lock();

    if (BorderWidth() > 0) {
        // Half the pen width, so that a stroke centred on the path stays inside the bitmap: border
        // 1 at factor 4 gives a pen of 4 and an inset of 2.
        const int c = (f * BorderWidth()) / 2;
        canvas.Pen().Color = BorderColor();
        canvas.Pen().Width = f * BorderWidth();
        canvas.Brush().Color = ButtonColor();
        canvas.Brush().Style = TBrushStyle::bsSolid;
        canvas.RoundRect(c, c, W - c, H - c, f * BorderRadius(), f * BorderRadius());
    }

    switch (ButtonState()) {
    case TMediaButtonState::mbsPlay: {
        canvas.Brush().Color = clLime;
        canvas.Brush().Style = TBrushStyle::bsSolid;
        const std::array<TKEPPoint, 3> triangle{{{e, e}, {W - e, H / 2}, {e, H - e}}};
        canvas.Polygon(triangle);
        break;
    }
    case TMediaButtonState::mbsPause: {
        canvas.Brush().Color = clBlack;
        canvas.Brush().Style = TBrushStyle::bsSolid;
        // Half the gap between the bars, divided in control pixels before scaling so that it keeps
        // its proportion at each factor: margin 3 and border 1 give 2, which is 8 at factor 4.
        const int g = ((m + BorderWidth()) / 2) * f;
        canvas.Rectangle(e, e, W / 2 - g, H - e);
        canvas.Rectangle(W / 2 + g, e, W - e, H - e);
        break;
    }
    case TMediaButtonState::mbsStop:
        canvas.Brush().Color = clBlack;
        canvas.Brush().Style = TBrushStyle::bsSolid;
        canvas.Rectangle(e, e, W - e, H - e);
        break;
    default:
        break;
    }
    canvas.Unlock();
}
