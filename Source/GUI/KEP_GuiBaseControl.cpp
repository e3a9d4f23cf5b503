#include "KEP_GuiBaseControl.h"

TBufferedGraphicControl::TBufferedGraphicControl(QWidget* Parent)
    : TKEPGraphicControl(Parent), FBuffer(std::make_unique<TKEPBitmap>(TPixelFormat::pf24bit)) {}

TBufferedGraphicControl::~TBufferedGraphicControl() = default;

void TBufferedGraphicControl::PaintParentBackground(TKEPCanvas& Canvas) {
    PaintParentBackgroundOf(this, Canvas);
}

void TBufferedGraphicControl::FontChanged() { Invalidate(); }

void TBufferedGraphicControl::ResizeBuffer() {
    if (Width() > 0 && Height() > 0) {
        FBuffer->SetSize(Width(), Height());
        Invalidate();
    }
}

void TBufferedGraphicControl::Paint() {
    RenderBuffer();
    TKEPCanvas& C = Canvas();
    C.SetCopyMode(TCopyMode::cmSrcCopy);
    C.Draw(0, 0, *FBuffer);
    if (OnPaint) OnPaint(this);
}

void TBufferedGraphicControl::Resize() {
    TKEPGraphicControl::Resize();
    ResizeBuffer();
}

void TBufferedGraphicControl::Loaded() {
    TKEPGraphicControl::Loaded();
    ResizeBuffer();
}

TCustomGuiBaseControl::TCustomGuiBaseControl(QWidget* Parent) : TBufferedGraphicControl(Parent) {}

void TCustomGuiBaseControl::SetTransparent(bool Value) {
    if (StoreChanged(FTransparent, Value)) Invalidate();
}

void TCustomGuiBaseControl::SetLineWidth(int Value) {
    if (Value < 1 || Value > 199 || Value == FLineWidth) return;
    FLineWidth = Value;
    Invalidate();
}

void TCustomGuiBaseControl::SetLineColor(TColor Value) {
    if (StoreChanged(FLineColor, Value)) Invalidate();
}

TGuiMouseButtonState& TGuiMouseState::Button(TMouseButton Which) {
    switch (Which) {
    case TMouseButton::mbLeft:
        return Left;
    case TMouseButton::mbMiddle:
        return Middle;
    case TMouseButton::mbRight:
        break;
    }
    return Right;
}

const TGuiMouseButtonState& TGuiMouseState::Button(TMouseButton Which) const {
    return const_cast<TGuiMouseState*>(this)->Button(Which);
}

TCustomGuiBaseMouseControl::TCustomGuiBaseMouseControl(QWidget* Parent)
    : TCustomGuiBaseControl(Parent), FMouseState(CreateMouseState()) {}

TCustomGuiBaseMouseControl::~TCustomGuiBaseMouseControl() = default;

std::unique_ptr<TGuiMouseState> TCustomGuiBaseMouseControl::CreateMouseState() {
    return std::make_unique<TGuiMouseState>();
}

void TCustomGuiBaseMouseControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (!Enabled()) return;
    TCustomGuiBaseControl::MouseDown(Button, Shift, X, Y);
    SetMouseCapture(true);
    TGuiMouseButtonState& B = FMouseState->Button(Button);
    B.Pressed = true;
    B.X = X;
    B.Y = Y;
    B.Shift = Shift;
    FMouseState->LastX = X;
    FMouseState->LastY = Y;
}

void TCustomGuiBaseMouseControl::MouseMove(TShiftState Shift, int X, int Y) {
    if (!Enabled()) return;
    TCustomGuiBaseControl::MouseMove(Shift, X, Y);
    if (FMouseState->Left.Pressed) HandleLeftDrag(Shift, X, Y);
    if (FMouseState->Middle.Pressed) HandleMiddleDrag(Shift, X, Y);
    if (FMouseState->Right.Pressed) HandleRightDrag(Shift, X, Y);
    FMouseState->LastX = X;
    FMouseState->LastY = Y;
}

void TCustomGuiBaseMouseControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (!Enabled()) return;
    TCustomGuiBaseControl::MouseUp(Button, Shift, X, Y);
    TGuiMouseButtonState& B = FMouseState->Button(Button);
    B.Pressed = false;
    B.X = X;
    B.Y = Y;
    B.Shift = Shift;
    FMouseState->LastX = X;
    FMouseState->LastY = Y;
    SetMouseCapture(FMouseState->AnyPressed());
}

void TCustomGuiBaseMouseControl::HandleMouseEnter() {
    if (OnMouseEnter) OnMouseEnter(this);
}

void TCustomGuiBaseMouseControl::HandleMouseLeave() {
    if (OnMouseLeave) OnMouseLeave(this);
}

void TCustomGuiBaseMouseControl::HandleLeftDrag(TShiftState Shift, int X, int Y) {
    if (OnButtonDrag) OnButtonDrag(this, TMouseButton::mbLeft, Shift, X, Y);
}

void TCustomGuiBaseMouseControl::HandleMiddleDrag(TShiftState Shift, int X, int Y) {
    if (OnButtonDrag) OnButtonDrag(this, TMouseButton::mbMiddle, Shift, X, Y);
}

void TCustomGuiBaseMouseControl::HandleRightDrag(TShiftState Shift, int X, int Y) {
    if (OnButtonDrag) OnButtonDrag(this, TMouseButton::mbRight, Shift, X, Y);
}

void TGUIShadow::SetBlur(std::uint8_t Value) {
    if (StoreChanged(FBlur, Value)) Changed();
}

void TGUIShadow::SetOffsetX(int Value) {
    if (StoreChanged(FOffsetX, Value)) Changed();
}

void TGUIShadow::SetOffsetY(int Value) {
    if (StoreChanged(FOffsetY, Value)) Changed();
}

void TGUIShadow::SetTransparency(std::uint8_t Value) {
    if (StoreChanged(FTransparency, Value)) Changed();
}

void TGUIShadow::SetVisible(bool Value) {
    if (StoreChanged(FVisible, Value)) Changed();
}

void TGUIShadow::SetColor(TColor Value) {
    if (StoreChanged(FColor, Value)) Changed();
}

void TGUIShadow::Assign(const TGUIShadow& Source) {
    if (&Source == this) return;
    const bool Same = FBlur == Source.FBlur && FOffsetX == Source.FOffsetX && FOffsetY == Source.FOffsetY &&
                      FTransparency == Source.FTransparency && FVisible == Source.FVisible &&
                      FColor == Source.FColor;
    if (Same) return;
    FBlur = Source.FBlur;
    FOffsetX = Source.FOffsetX;
    FOffsetY = Source.FOffsetY;
    FTransparency = Source.FTransparency;
    FVisible = Source.FVisible;
    FColor = Source.FColor;
    Changed();
}

TCustomGuiBaseAntialiasedControl::TCustomGuiBaseAntialiasedControl(QWidget* Parent)
    : TCustomGuiBaseMouseControl(Parent) {}

void TCustomGuiBaseAntialiasedControl::SetAntiAlias(TGuiAntiAlias Value) {
    if (StoreChanged(FAntiAlias, Value)) AntiAliasChanged();
}

void TCustomGuiBaseAntialiasedControl::AntiAliasChanged() {
    FFactor = AntiAliasFactor(FAntiAlias);
    Invalidate();
}
