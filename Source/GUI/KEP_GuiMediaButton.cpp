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
    FBorderRadius = Source.FBorderRadius;
    FBorderWidth = Source.FBorderWidth;
    FBorderColor = Source.FBorderColor;
    FButtonColor = Source.FButtonColor;
    FButtonState = Source.FButtonState;
    OnPaint = Source.OnPaint;
    Changed();
}

// ---------------------------------------------------------------------------------------------
// TGuiMediaButton

TGuiMediaButton::TGuiMediaButton(QWidget* Parent)
    : TCustomGuiMediaButton(Parent), FBuffer(std::make_unique<TKEPBitmap>(TPixelFormat::pfDevice)) {
    FBuffer->Canvas().Brush().Color = Color();
    FBuffer->SetSize(Width(), Height());
}

TGuiMediaButton::~TGuiMediaButton() = default;

void TGuiMediaButton::SetAntiAlias(TGuiAntiAlias Value) {
    if (StoreChanged(FAntiAlias, Value)) AntiAliasChanged();
}

void TGuiMediaButton::SetTransparent(bool Value) {
    if (StoreChanged(FTransparent, Value)) TransparentChanged();
}

void TGuiMediaButton::AntiAliasChanged() {
    FFactor = AntiAliasFactor(FAntiAlias);
    Changed();
}

void TGuiMediaButton::Assign(const TCustomGuiMediaButton& Source) {
    if (&Source == this) return;
    if (auto* button = dynamic_cast<const TGuiMediaButton*>(&Source)) {
        FAntiAlias = button->FAntiAlias;
        FFactor = button->FFactor;
        FTransparent = button->FTransparent;
        FBuffer->Assign(button->FBuffer->Image());
    }
    TCustomGuiMediaButton::Assign(Source);
}

void TGuiMediaButton::Loaded() {
    TCustomGuiMediaButton::Loaded();
    Resize();
}

void TGuiMediaButton::Resize() {
    TCustomGuiMediaButton::Resize();
    FBuffer->Canvas().Brush().Color = Color();
    FBuffer->Canvas().Brush().Style = TBrushStyle::bsSolid;
    FBuffer->SetSize(Width(), Height());
    Changed();
}

void TGuiMediaButton::FontChanged() {
    TCustomGuiMediaButton::FontChanged();
    FBuffer->Canvas().Font() = Font();
}

void TGuiMediaButton::Paint() {
    if (FBuffer) {
        RenderButton();
        Canvas().SetCopyMode(TCopyMode::cmSrcCopy);
        Canvas().Draw(0, 0, *FBuffer);
    }
    if (OnPaint) OnPaint(this);
}

void TGuiMediaButton::PaintParentBackground(TKEPCanvas& Canvas) { PaintParentBackgroundOf(this, Canvas); }

void TGuiMediaButton::RenderButton() {
    RenderSupersampled(
        {.Control = this,
         .Color = Color(),
         .AntiAlias = FAntiAlias,
         .Transparent = FTransparent,
         .SetTargetBrush = true,
         .ScaleFont = true},
        *FBuffer, [this](TKEPCanvas& Canvas) { PaintParentBackground(Canvas); },
        [this](TKEPBitmap& Bitmap) { DrawButton(Bitmap); });
}

void TGuiMediaButton::DrawButton(TKEPBitmap& Bitmap) {
    TKEPCanvas& canvas = Bitmap.Canvas();
    const int W = Bitmap.Width();
    const int H = Bitmap.Height();
    const int f = FFactor;
    const int m = SymbolMargin();
    const int e = (BorderWidth() + m) * f;
    canvas.Lock();

    if (BorderWidth() > 0) {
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
