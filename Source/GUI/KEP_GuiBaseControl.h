// Base classes of the non-windowed custom controls (label, LED, select box) and the shadow
// settings of the label:
//   TBufferedGraphicControl            paints from an off-screen buffer, rendered again only
//                                      when its picture is stale or what lies beneath changed
//   TCustomGuiBaseControl              + LineColor, LineWidth, Transparent
//   TCustomGuiBaseMouseControl         + per-button mouse state and drag events
//   TCustomGuiBaseAntialiasedControl   + AntiAlias and its oversampling factor
// and, for the windowed media button and slider, TGuiSupersampledControl (their picture).
// Non-windowed controls are QWidgets (see KEP_GuiControl.h for how they differ from windowed
// ones). Setters ignore unchanged values; a changed value is stored and followed by its
// reaction, which repaints through Invalidate(). User-interface thread only.
#pragma once

#include "KEP_GuiCommon.h"
#include "KEP_GuiControl.h"

#include <memory>
#include <string>

class TBufferedGraphicControl : public TKEPGraphicControl {
public:
    explicit TBufferedGraphicControl(QWidget* Parent = nullptr);
    ~TBufferedGraphicControl() override;

    // The persistent picture: 24-bit at creation, sized like the control (0 x 0 until the
    // first positive size).
    TKEPBitmap& Buffer() { return *FBuffer; }
    const TKEPBitmap& Buffer() const { return *FBuffer; }

    // Renders into the buffer now, whether or not anything changed (a paint renders only
    // when the picture is stale or, for a transparent control, what lies beneath changed; it
    // then draws the buffer and fires OnPaint). Offered publicly so that tests and benchmarks
    // can render without a paint event.
    void RenderNow();

    // The parent alone (background, own painting and its other non-windowed children), drawn
    // relative to the canvas's current origin shifted by (-Left, -Top).
    virtual void PaintParentBackground(TKEPCanvas& Canvas);

    // Format-dispatching raster routines: EKEPError("not supported") for a bitmap that is
    // neither 24-bit nor 32-bit.
    void Downsample2x(TKEPBitmap& Bitmap) { DownsampleBitmap(Bitmap, 2); }
    void Downsample3x(TKEPBitmap& Bitmap) { DownsampleBitmap(Bitmap, 3); }
    void Downsample4x(TKEPBitmap& Bitmap) { DownsampleBitmap(Bitmap, 4); }
    void Upsample2x(TKEPBitmap& Bitmap) { UpsampleBitmap(Bitmap, 2); }
    void Upsample3x(TKEPBitmap& Bitmap) { UpsampleBitmap(Bitmap, 3); }
    void Upsample4x(TKEPBitmap& Bitmap) { UpsampleBitmap(Bitmap, 4); }

    TNotifyEvent OnPaint;

protected:
    // Repaints.
    void FontChanged() override;
    // If Width and Height are both positive: buffer := control size, then repaint; otherwise
    // the buffer keeps its size.
    virtual void ResizeBuffer();
    // Draws the whole picture into the buffer. Errors pass out of the paint.
    virtual void RenderBuffer() = 0;
    // True when the picture starts from a copy of what lies beneath (Transparent).
    virtual bool DrawsBeneath() const { return false; }
    // What lies beneath the control (CopyParentImage) into Canvas: the picture captured for
    // this render when there is one, otherwise a fresh copy.
    void DrawBeneath(TKEPCanvas& Canvas);
    // The captured picture beneath, valid during RenderBuffer of a transparent control.
    const TKEPBitmap* BeneathPicture() const;
    // Everything the control's picture depends on besides what lies beneath it, as text;
    // empty (the default) when the control keeps no earlier picture. The picture of the
    // previous key (and picture beneath) is kept, so that a control switching between two
    // looks (a highlighted caption, a value shown in turns) shows the earlier one again
    // without rendering. Equal keys over equal pictures beneath must mean equal pictures.
    virtual std::string PictureKey() const { return {}; }

    void Paint() override;
    void Resize() override;
    void Loaded() override;

private:
    // Captures what lies beneath (transparent controls); true when it changed.
    bool RefreshBeneath();
    // Gives the buffer the control's device pixel ratio; true when that changed it.
    bool SyncRatio();
    // Renders the picture, or takes the kept earlier one when its key is the current key.
    void RenderOrRecall();
    std::unique_ptr<TKEPBitmap> FBuffer;
    TBeneathCache FBeneath;
    std::unique_ptr<TKEPBitmap> FEarlier;
    std::string FEarlierKey;
    QImage FEarlierBeneath;
    std::string FBufferKey;
    QImage FBufferBeneath;
};

class TCustomGuiBaseControl : public TBufferedGraphicControl {
public:
    explicit TCustomGuiBaseControl(QWidget* Parent = nullptr);

    TColor LineColor() const { return FLineColor; }
    int LineWidth() const { return FLineWidth; }
    bool Transparent() const { return FTransparent; }
    virtual void SetTransparent(bool Value);
    // Values outside 1 ... 199 are ignored.
    virtual void SetLineWidth(int Value);
    virtual void SetLineColor(TColor Value);

protected:
    bool DrawsBeneath() const override { return FTransparent; }

private:
    TColor FLineColor = clBlack;
    int FLineWidth = 1;
    bool FTransparent = false;
};

// Per-button record of the last press or release, and the last pointer position.
struct TGuiMouseButtonState {
    bool Pressed = false;
    int X = 0;
    int Y = 0;
    TShiftState Shift;
};

class TGuiMouseState : public TObject {
public:
    TGuiMouseButtonState Left;
    TGuiMouseButtonState Middle;
    TGuiMouseButtonState Right;
    int LastX = 0;
    int LastY = 0;

    TGuiMouseButtonState& Button(TMouseButton Which);
    const TGuiMouseButtonState& Button(TMouseButton Which) const;
    bool AnyPressed() const { return Left.Pressed || Middle.Pressed || Right.Pressed; }
};

class TCustomGuiBaseMouseControl : public TCustomGuiBaseControl {
public:
    explicit TCustomGuiBaseMouseControl(QWidget* Parent = nullptr);
    ~TCustomGuiBaseMouseControl() override;

    const TGuiMouseState& MouseState() const { return *FMouseState; }

    // Disabled: nothing at all. Otherwise the toolkit's handling (events), then the state.
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    // Drag operations in the order left, middle, right for every held button.
    void MouseMove(TShiftState Shift, int X, int Y) override;
    // Capture is kept while any button is still pressed.
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;

    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;
    TMouseEvent OnButtonDrag;

protected:
    virtual void HandleMouseEnter();
    virtual void HandleMouseLeave();
    virtual std::unique_ptr<TGuiMouseState> CreateMouseState();
    virtual void HandleLeftDrag(TShiftState Shift, int X, int Y);
    virtual void HandleMiddleDrag(TShiftState Shift, int X, int Y);
    virtual void HandleRightDrag(TShiftState Shift, int X, int Y);

    void MouseEnterNotification() override { HandleMouseEnter(); }
    void MouseLeaveNotification() override { HandleMouseLeave(); }

private:
    std::unique_ptr<TGuiMouseState> FMouseState;
};

// Shadow settings (of the label). Each setter stores a changed value and fires OnChange with
// the shadow as sender. Assign copies the six settings and fires OnChange once if any changed.
class TGUIShadow : public TObject {
public:
    TGUIShadow() = default;
    TGUIShadow(const TGUIShadow&) = delete;
    TGUIShadow& operator=(const TGUIShadow&) = delete;

    std::uint8_t Blur() const { return FBlur; }
    int OffsetX() const { return FOffsetX; }
    int OffsetY() const { return FOffsetY; }
    std::uint8_t Transparency() const { return FTransparency; }
    bool Visible() const { return FVisible; }
    TColor Color() const { return FColor; }
    void SetBlur(std::uint8_t Value);
    void SetOffsetX(int Value);
    void SetOffsetY(int Value);
    void SetTransparency(std::uint8_t Value);
    void SetVisible(bool Value);
    void SetColor(TColor Value);
    void Assign(const TGUIShadow& Source);

    TNotifyEvent OnChange;

private:
    void Changed() {
        if (OnChange) OnChange(this);
    }
    std::uint8_t FBlur = 4;
    int FOffsetX = 1;
    int FOffsetY = 1;
    std::uint8_t FTransparency = 255;
    bool FVisible = false;
    TColor FColor = clBlack;
};

class TCustomGuiBaseAntialiasedControl : public TCustomGuiBaseMouseControl {
public:
    explicit TCustomGuiBaseAntialiasedControl(QWidget* Parent = nullptr);

    TGuiAntiAlias AntiAlias() const { return FAntiAlias; }
    void SetAntiAlias(TGuiAntiAlias Value);
    // 1, 2, 3, 4, 8 or 16, following AntiAlias.
    int Factor() const { return FFactor; }

    // Factor chains through the format-dispatching routines; EKEPError("not yet supported")
    // for gaaNone.
    void UpsampleByFactor(TKEPBitmap& Bitmap) { ::UpsampleByFactor(Bitmap, FAntiAlias); }
    void DownsampleByFactor(TKEPBitmap& Bitmap) { ::DownsampleByFactor(Bitmap, FAntiAlias); }

protected:
    // Factor from AntiAlias, then repaint.
    virtual void AntiAliasChanged();

private:
    TGuiAntiAlias FAntiAlias = TGuiAntiAlias::gaaNone;
    int FFactor = 1;
};

// The picture side of the windowed supersampled controls (media button, slider) on top of
// their settings class TBase: AntiAlias with its factor, Transparent, and a control-sized
// device-format buffer that every paint shows after UpdatePicture(). Both settings reach
// TBase's Changed() (repaint) through their reactions; a size change, loading and a font
// change adjust the buffer. A transparent control captures what lies beneath it at every paint
// and tells UpdatePicture whether that changed, so that the buffer is rendered again only for
// a change. TBase provides Changed(), Assign(const TBase&) and OnPaint.
template <class TBase> class TGuiSupersampledControl : public TBase {
public:
    explicit TGuiSupersampledControl(QWidget* Parent = nullptr)
        : TBase(Parent), FBuffer(std::make_unique<TKEPBitmap>(TPixelFormat::pfDevice)) {
        FBuffer->Canvas().Brush().Color = this->Color();
        FBuffer->SetSize(this->Width(), this->Height());
    }

    TGuiAntiAlias AntiAlias() const { return FAntiAlias; }
    void SetAntiAlias(TGuiAntiAlias Value) {
        if (StoreChanged(FAntiAlias, Value)) AntiAliasChanged();
    }
    int Factor() const { return FFactor; }
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool Value) {
        if (StoreChanged(FTransparent, Value)) TransparentChanged();
    }
    // How many times the control's size Bitmap (handed to the drawing step) is: the factor,
    // or on a HiDPI screen without supersampling the screen's whole ratio.
    int DrawFactor(const TKEPBitmap& Bitmap) const {
        return this->Width() > 0 ? std::max(1, Bitmap.Width() / this->Width()) : FFactor;
    }

    // The picture of the last render (device format), control-sized.
    const TKEPBitmap& Buffer() const { return *FBuffer; }

    // Also copies AntiAlias, Transparent and the buffer's picture when Source is of the same
    // kind.
    void Assign(const TBase& Source) override {
        if (&Source == this) return;
        if (auto* Other = dynamic_cast<const TGuiSupersampledControl*>(&Source)) {
            FAntiAlias = Other->FAntiAlias;
            FFactor = Other->FFactor;
            FTransparent = Other->FTransparent;
            FBuffer->Assign(Other->FBuffer->Image());
            FBufferKey.clear();
            FEarlier.reset();
        }
        TBase::Assign(Source);
    }

    // The parent's picture relative to the canvas's current origin (used when Transparent and
    // not supersampling).
    virtual void PaintParentBackground(TKEPCanvas& Canvas) { PaintParentBackgroundOf(this, Canvas); }

protected:
    // Brings the buffer up to date before a paint shows it; BeneathChanged tells that what
    // lies beneath a transparent control differs from the last capture.
    virtual void UpdatePicture(bool BeneathChanged) = 0;

    // Captures what lies beneath a transparent control (as its render copies it: the parent's
    // picture without supersampling, CopyParentImage with it); true when it changed.
    bool RefreshBeneath() {
        if (!FTransparent) {
            FBeneath.Reset();
            return false;
        }
        const bool Plain = FAntiAlias == TGuiAntiAlias::gaaNone;
        return FBeneath.Refresh(this, this->PictureRatio(),
                                Plain ? TBeneathSiblings::AllOthers : TBeneathSiblings::Below,
                                [this, Plain](TKEPCanvas& C) {
                                    if (Plain)
                                        PaintParentBackground(C);
                                    else
                                        CopyParentImage(this, C);
                                });
    }

    // Everything the picture depends on besides what lies beneath it, as text; empty (the
    // default) when the control keeps no earlier picture. The picture of the previous key
    // (over the same picture beneath) is kept and shown again instead of a render, so that a
    // control switching between two looks renders each once. Equal keys over equal pictures
    // beneath must mean equal pictures.
    virtual std::string PictureKey() const { return {}; }

    // Renders into the buffer through the supersampled render step, Draw drawing face and
    // content into a bitmap the factor times the control's size (or takes the kept earlier
    // picture, see PictureKey).
    void RenderPicture(const std::function<void(TKEPBitmap&)>& Draw) {
        const bool Captured = FTransparent && FBeneath.Valid() &&
                              FBeneath.Picture().Width() == this->Width() &&
                              FBeneath.Picture().Height() == this->Height();
        std::string Key = PictureKey();
        // Shares the pixels of the capture until the capture is drawn into again.
        QImage Beneath = Captured ? FBeneath.Picture().Image() : QImage();
        const double Ratio = this->PictureRatio();
        if (!Key.empty() && FEarlier != nullptr && Key == FEarlierKey && Beneath == FEarlierBeneath &&
            FEarlier->Width() == FBuffer->Width() && FEarlier->Height() == FBuffer->Height() &&
            FEarlier->DevicePixelRatio() == Ratio) {
            std::swap(FBuffer, FEarlier);
            std::swap(FBufferKey, FEarlierKey);
            std::swap(FBufferBeneath, FEarlierBeneath);
            this->PictureRendered();
            return;
        }
        if (!Key.empty()) {
            // The current picture becomes the earlier one; the render goes into the spare.
            if (FEarlier == nullptr) FEarlier = std::make_unique<TKEPBitmap>(TPixelFormat::pfDevice);
            std::swap(FBuffer, FEarlier);
            std::swap(FBufferKey, FEarlierKey);
            std::swap(FBufferBeneath, FEarlierBeneath);
            // The spare continues from the drawing state the last render left, as one buffer
            // would.
            TKEPCanvas& From = FEarlier->Canvas();
            TKEPCanvas& To = FBuffer->Canvas();
            To.Pen() = From.Pen();
            To.Brush() = From.Brush();
            To.Font() = From.Font();
            To.SetCopyMode(From.CopyMode());
            To.MoveTo(From.PenPos().X, From.PenPos().Y);
            FBuffer->SetDevicePixelRatio(FEarlier->DevicePixelRatio());
            FBuffer->SetSize(this->Width(), this->Height());
        }
        FBuffer->SetDevicePixelRatio(Ratio);
        RenderSupersampled(
            {.Control = this,
             .Color = this->Color(),
             .AntiAlias = FAntiAlias,
             .Transparent = FTransparent,
             .SetTargetBrush = true,
             .ScaleFont = true,
             .Beneath = Captured ? &FBeneath.Picture() : nullptr,
             .Scratch = &FScratch},
            *FBuffer, [this](TKEPCanvas& Canvas) { PaintParentBackground(Canvas); }, Draw);
        FBufferKey = std::move(Key);
        FBufferBeneath = std::move(Beneath);
        this->PictureRendered();
    }

    virtual void AntiAliasChanged() {
        FFactor = AntiAliasFactor(FAntiAlias);
        this->Changed();
    }
    virtual void TransparentChanged() { this->Changed(); }
    // The colour fills the picture's face: a new one is a change like any setting's.
    void ColorChanged() override { this->Changed(); }

    void Loaded() override {
        TBase::Loaded();
        Resize();
    }
    void Resize() override {
        TBase::Resize();
        FBufferKey.clear();
        FBuffer->Canvas().Brush().Color = this->Color();
        FBuffer->Canvas().Brush().Style = TBrushStyle::bsSolid;
        FBuffer->SetSize(this->Width(), this->Height());
        this->Changed();
    }
    void FontChanged() override {
        TBase::FontChanged();
        FBuffer->Canvas().Font() = this->Font();
    }
    void Paint() override {
        // A new ratio (the window moved to another screen) calls for a new picture.
        const bool RatioChanged = FBuffer->DevicePixelRatio() != this->PictureRatio();
        UpdatePicture(RefreshBeneath() || RatioChanged);
        this->Canvas().SetCopyMode(TCopyMode::cmSrcCopy);
        this->Canvas().Draw(0, 0, *FBuffer);
        if (this->OnPaint) this->OnPaint(this);
    }

private:
    std::unique_ptr<TKEPBitmap> FBuffer;
    std::string FBufferKey;
    QImage FBufferBeneath;
    std::unique_ptr<TKEPBitmap> FEarlier;
    std::string FEarlierKey;
    QImage FEarlierBeneath;
    TKEPBitmap FScratch{TPixelFormat::pf32bit};
    TBeneathCache FBeneath;
    TGuiAntiAlias FAntiAlias = TGuiAntiAlias::gaaNone;
    int FFactor = 1;
    bool FTransparent = false;
};
