/*
 * Paints non-windowed controls from an off-screen picture and layers line settings, mouse state,
 * shadow settings and an antialiasing factor on top. A paint first matches the buffer's pixel
 * ratio and captures what lies beneath, then renders, reuses or swaps in a kept picture, and
 * finally draws the buffer and fires OnPaint. Setters act only on a changed value and end in
 * Invalidate() or, for the shadow, in OnChange, so rendering is left to the next paint. The mouse
 * class records presses and releases per button and turns moves with a held button into drag
 * calls.
 */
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

// An opaque control drops its capture here, so no old picture stays valid if it turns transparent
// later. The capture uses CopyParentImage, the same routine DrawBeneath falls back on, so both
// ways give the render the same kind of background.
bool TBufferedGraphicControl::RefreshBeneath() {
    if (!DrawsBeneath()) {
        FBeneath.Reset();
        return false;
    }
    return FBeneath.Refresh(this, PictureRatio(), TBeneathSiblings::Below,
                            [this](TKEPCanvas& C) { CopyParentImage(this, C); });
}

// The size test rejects a capture taken before a resize; callers then get nullptr and DrawBeneath
// copies afresh.
const TKEPBitmap* TBufferedGraphicControl::BeneathPicture() const {
    return DrawsBeneath() && FBeneath.Valid() && FBeneath.Picture().Width() == Width() &&
                   FBeneath.Picture().Height() == Height()
               ? &FBeneath.Picture()
               : nullptr;
}

void TBufferedGraphicControl::DrawBeneath(TKEPCanvas& Canvas) {
    if (const TKEPBitmap* Picture = BeneathPicture())
        Canvas.Draw(0, 0, *Picture);
    else
        CopyParentImage(this, Canvas);
}

bool TBufferedGraphicControl::SyncRatio() {
    const double Ratio = PictureRatio();
    if (FBuffer->DevicePixelRatio() == Ratio) return false;
    FBuffer->SetDevicePixelRatio(Ratio);
    // The buffer no longer holds the picture of its key.
    FBufferKey.clear();
    FBufferBeneath = QImage();
    return true;
}

// Clearing the key marks the buffer as matching no key, so the next RenderOrRecall cannot take
// this picture for a keyed one.
void TBufferedGraphicControl::RenderNow() {
    SyncRatio();
    RefreshBeneath();
    FBufferKey.clear();
    FBufferBeneath = QImage();
    RenderBuffer();
    PictureRendered();
}

// Keeps two pictures, the current and the one before it. With keys A, B, A, the second call moves
// A's picture to FEarlier and renders B, and the third finds A there and swaps without rendering.
// A further key C then renders into the bitmap that held B, leaving A as the earlier picture.
void TBufferedGraphicControl::RenderOrRecall() {
    std::string Key = PictureKey();
    if (Key.empty()) {
        FBufferKey.clear();
        RenderBuffer();
        return;
    }
    // QImage copies share their pixels until either side is drawn into: the kept pictures
    // beneath stay as they were captured.
    const TKEPBitmap* Captured = BeneathPicture();
    QImage Beneath = Captured != nullptr ? Captured->Image() : QImage();
    // The buffer already shows this picture. Only key and picture beneath are compared, so
    // anything else that alters the look has to show in PictureKey.
    if (Key == FBufferKey && Beneath == FBufferBeneath) return;
    // ResizeBuffer and SyncRatio touch only FBuffer, so the kept bitmap may still have a former
    // size or ratio; it is taken only when all of these agree.
    if (FEarlier != nullptr && Key == FEarlierKey && Beneath == FEarlierBeneath &&
        FEarlier->Width() == FBuffer->Width() && FEarlier->Height() == FBuffer->Height() &&
        FEarlier->PixelFormat() == FBuffer->PixelFormat() &&
        FEarlier->DevicePixelRatio() == FBuffer->DevicePixelRatio()) {
        std::swap(FBuffer, FEarlier);
        std::swap(FBufferKey, FEarlierKey);
        std::swap(FBufferBeneath, FEarlierBeneath);
        return;
    }
    // The current picture becomes the earlier one; the render goes into the spare bitmap,
    // given the buffer's format and size first.
    if (FEarlier == nullptr) FEarlier = std::make_unique<TKEPBitmap>(FBuffer->PixelFormat());
    std::swap(FBuffer, FEarlier);
    std::swap(FBufferKey, FEarlierKey);
    std::swap(FBufferBeneath, FEarlierBeneath);
    FBuffer->SetPixelFormat(FEarlier->PixelFormat());
    FBuffer->SetDevicePixelRatio(FEarlier->DevicePixelRatio());
    FBuffer->SetSize(FEarlier->Width(), FEarlier->Height());
    // After the swap these still describe the spare's old picture. They are cleared before the
    // render and set after it, so a RenderBuffer that throws leaves no key claiming a picture that
    // was not finished.
    FBufferKey.clear();
    FBufferBeneath = QImage();
    RenderBuffer();
    FBufferKey = std::move(Key);
    FBufferBeneath = std::move(Beneath);
}

void TBufferedGraphicControl::Paint() {
    // Evaluated in this order so that the capture is current for the render.
    const bool RatioChanged = SyncRatio();
    const bool BeneathChanged = RefreshBeneath();
    if (BeneathChanged || RatioChanged || PictureStale()) {
        RenderOrRecall();
        PictureRendered();
    }
    TKEPCanvas& C = Canvas();
    C.SetCopyMode(TCopyMode::cmSrcCopy);
    C.Draw(0, 0, *FBuffer);
    // Runs after the buffer is drawn, so what a handler paints on the canvas lies over the picture
    // and does not enter the buffer.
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

// Any value other than left or middle ends at Right, so a reference is always returned.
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

// Casting const away is harmless because the other overload only selects a member and writes
// nothing.
const TGuiMouseButtonState& TGuiMouseState::Button(TMouseButton Which) const {
    return const_cast<TGuiMouseState*>(this)->Button(Which);
}

TCustomGuiBaseMouseControl::TCustomGuiBaseMouseControl(QWidget* Parent)
    : TCustomGuiBaseControl(Parent), FMouseState(CreateMouseState()) {}

TCustomGuiBaseMouseControl::~TCustomGuiBaseMouseControl() = default;

std::unique_ptr<TGuiMouseState> TCustomGuiBaseMouseControl::CreateMouseState() {
    return std::make_unique<TGuiMouseState>();
}

// The base call comes first, so handlers it fires still see the state from before this press.
void TCustomGuiBaseMouseControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (!Enabled()) return;
    TCustomGuiBaseControl::MouseDown(Button, Shift, X, Y);
    // Capture keeps moves and the release coming to this control when the pointer leaves it during
    // a drag.
    SetMouseCapture(true);
    TGuiMouseButtonState& B = FMouseState->Button(Button);
    B.Pressed = true;
    B.X = X;
    B.Y = Y;
    B.Shift = Shift;
    FMouseState->LastX = X;
    FMouseState->LastY = Y;
}

// LastX and LastY are updated only after the drag calls, so a drag handler can work out the step:
// with LastX 10 and X 13 it moved 3 to the right. All held buttons see the same previous position.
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
    // With left and right held, releasing left keeps the capture because right is still pressed;
    // releasing right then ends it.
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

// Writes the fields directly instead of through the setters, so a listener is called once and sees
// all six new values together. OnChange itself is not copied.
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

// The factor is derived from FAntiAlias and must be renewed before the repaint; an override has to
// call this version or Factor() keeps its old value.
void TCustomGuiBaseAntialiasedControl::AntiAliasChanged() {
    FFactor = AntiAliasFactor(FAntiAlias);
    Invalidate();
}
