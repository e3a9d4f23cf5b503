/*
 * Draws a panel either directly, as a plain bevelled box, or from a buffer that is filled only
 * when needed. Property changes set FRedraw through PropertyChanged; the next paint, or a caller
 * asking for the kept picture, goes through UpdatePicture, which captures the background, renders
 * if the flag is set and clears it. RenderPicture lays down the background at the enlarged size,
 * lets DrawPanelShape draw over it and then reduces the result.
 */
#include "KEP_GuiPanel.h"

TCustomGuiPanel::TCustomGuiPanel(QWidget* Parent)
    : TKEPCustomControl(Parent), FBuffer(std::make_unique<TKEPBitmap>(TPixelFormat::pf32bit)) {
    SetBounds(0, 0, 185, 41);
}

TCustomGuiPanel::~TCustomGuiPanel() = default;

void TCustomGuiPanel::SetAntiAlias(TGuiAntiAlias Value) {
    if (Value == FAntiAlias) return;
    FAntiAlias = Value;
    // The factor must follow the mode: RenderPicture sizes the buffer by FFactor, while the up-
    // and downsampling go by FAntiAlias.
    FFactor = AntiAliasFactor(Value);
    PropertyChanged();
}

void TCustomGuiPanel::SetBorderVisible(bool Value) {
    if (StoreChanged(FBorderVisible, Value)) PropertyChanged();
}

void TCustomGuiPanel::SetPanelColor(TColor Value) {
    if (StoreChanged(FPanelColor, Value)) PropertyChanged();
}

void TCustomGuiPanel::SetOwnerDraw(bool Value) {
    if (Value == FOwnerDraw) return;
    FOwnerDraw = Value;
    // While owner drawing is off, PropertyChanged does nothing, so the buffer may be out of date
    // when it is turned on and has to be rendered again. The plain panel keeps no picture and
    // needs just a repaint.
    if (FOwnerDraw) {
        RequestRedraw(true);
    } else {
        Invalidate();
    }
}

void TCustomGuiPanel::SetRadius(int Value) {
    if (StoreChanged(FRadius, Value)) PropertyChanged();
}

void TCustomGuiPanel::SetTransparent(bool Value) {
    if (StoreChanged(FTransparent, Value)) PropertyChanged();
}

void TCustomGuiPanel::SetLinewidth(int Value) {
    if (StoreChanged(FLinewidth, Value)) PropertyChanged();
}

void TCustomGuiPanel::SetLineColor(TColor Value) {
    if (StoreChanged(FLineColor, Value)) PropertyChanged();
}

void TCustomGuiPanel::RequestRedraw(bool Flag) {
    FRedraw = Flag;
    if (Flag) Invalidate();
}

void TCustomGuiPanel::EnabledChanged() {
    TKEPCustomControl::EnabledChanged();
    PropertyChanged();
}

void TCustomGuiPanel::ColorChanged() {
    TKEPCustomControl::ColorChanged();
    PropertyChanged();
}

void TCustomGuiPanel::TextChanged() {
    TKEPCustomControl::TextChanged();
    PropertyChanged();
}

void TCustomGuiPanel::Resize() {
    TKEPCustomControl::Resize();
    // After a render at factor 4 the buffer of a 185 x 41 panel is 740 x 164, so above factor 1
    // this test also holds when the control's size is unchanged.
    if (FBuffer->Width() != Width() || FBuffer->Height() != Height()) {
        FBuffer->SetSize(Width(), Height());
        FRedraw = true;
    }
}

void TCustomGuiPanel::Paint() {
    if (!FOwnerDraw) {
        PaintPlainPanel();
        return;
    }
    UpdatePicture();
    Canvas().Draw(0, 0, *FBuffer);
}

void TCustomGuiPanel::UpdatePicture() {
    if (RefreshBeneath() || FBuffer->DevicePixelRatio() != PictureRatio()) FRedraw = true;
    if (FRedraw) {
        // Cleared before rendering, so that a request raised while the picture is being drawn
        // stays pending for the next paint.
        FRedraw = false;
        RenderPicture();
    }
}

bool TCustomGuiPanel::DrawKeptPicture(TKEPCanvas& Canvas) {
    if (!FOwnerDraw) return false;
    UpdatePicture();
    Canvas.Draw(0, 0, *FBuffer);
    return true;
}

std::uint64_t TCustomGuiPanel::KeptPictureVersion() {
    if (!FOwnerDraw) return 0;
    // Brings the picture up to date first, so the number returned belongs to what DrawKeptPicture
    // would draw now.
    UpdatePicture();
    return FVersion;
}

// The plain panel of the toolkit: face colour, a one-pixel raised bevel, the caption centred.
void TCustomGuiPanel::PaintPlainPanel() {
    TKEPCanvas& C = Canvas();
    FillBackground(C, Color());
    C.Pen().Width = 1;
    C.Pen().Color = clBtnHighlight;
    C.MoveTo(0, Height() - 1);
    C.LineTo(0, 0);
    C.LineTo(Width() - 1, 0);
    // The pen stands at the top right corner after the highlight, so the shadow continues from
    // there down and back to the bottom left.
    C.Pen().Color = clBtnShadow;
    C.LineTo(Width() - 1, Height() - 1);
    C.LineTo(0, Height() - 1);
    C.Font() = Font();
    C.Brush().Style = TBrushStyle::bsClear;
    const TKEPPoint Size = C.TextExtent(Text());
    C.TextOut((Width() - Size.X) / 2, (Height() - Size.Y) / 2, Text());
}

bool TCustomGuiPanel::RefreshBeneath() {
    if (!FTransparent) {
        FBeneath.Reset();
        return false;
    }
    return FBeneath.Refresh(this, PictureRatio(), TBeneathSiblings::Below,
                            [this](TKEPCanvas& C) { CopyParentImage(this, C); });
}

void TCustomGuiPanel::RenderPanel() {
    RefreshBeneath();
    RenderPicture();
}

void TCustomGuiPanel::RenderPicture() {
    if (Width() <= 0 || Height() <= 0) return;
    FVersion = NewPictureVersion();
    TKEPCanvas& C = FBuffer->Canvas();
    TCanvasLock Lock(C);
    C.Brush().Style = TBrushStyle::bsSolid;
    C.Brush().Color = Color();
    FBuffer->SetDevicePixelRatio(PictureRatio());
    FBuffer->SetSize(Width() * FFactor, Height() * FFactor);
    if (FTransparent) {
        // A capture is used only if it matches the present size; otherwise the parent is copied
        // afresh. Either way the background lands at control size in the top left corner and is
        // then enlarged, so that it lies under the shape at the same scale.
        if (FBeneath.Valid() && FBeneath.Picture().Width() == Width() &&
            FBeneath.Picture().Height() == Height())
            C.Draw(0, 0, FBeneath.Picture());
        else
            CopyParentImage(this, C);
        if (FAntiAlias != TGuiAntiAlias::gaaNone) UpsampleByFactor(*FBuffer);
    } else {
        C.FillRect(C.ClipRect());
    }
    DrawPanelShape(*FBuffer);
    if (FAntiAlias != TGuiAntiAlias::gaaNone) DownsampleByFactor(*FBuffer);
}

void TCustomGuiPanel::DrawPanelShape(TKEPBitmap& Bitmap) {
    TKEPCanvas& C = Bitmap.Canvas();
    // RenderPicture already holds a lock on this canvas when it calls here, so the two locks nest.
    // The lock object also covers the early returns below.
    TCanvasLock Lock(C);
    C.Font() = Font();
    C.Font().SetSize(Font().Size() * FFactor);
    C.Brush().Style = TBrushStyle::bsSolid;
    C.Brush().Color = FPanelColor;
    C.Pen().Style = TPenStyle::psSolid;
    C.Pen().Width = FFactor * FLinewidth;
    C.Pen().Color = FLineColor;
    if (FRadius == 0 || FRadius == 1) {
        // FrameRect draws with the brush, not the pen, so the brush takes the line colour here;
        // the interior keeps the background.
        C.Brush().Color = FLineColor;
        C.FrameRect(C.ClipRect());
        return;
    }
    const std::vector<TKEPPoint> Points = BuildRoundedOutline(C.ClipRect(), FRadius, FFactor, FLinewidth,
                                                              TRoundedOutlineVariant::PanelPrecision);
    if (Points.empty()) return;
    C.Polygon(Points);
    if (FLineColor != FPanelColor) C.Polyline(Points);
}

QString TCustomGuiPanel::AccessibleName() const {
    if (!accessibleName().isEmpty()) return accessibleName();
    // The first child with static text and a non-empty name wins; the panel's own Text is the last
    // resort.
    for (QObject* Object : children())
        if (auto* Child = dynamic_cast<TKEPWidgetControl*>(Object);
            Child != nullptr && Child->AccessibleRole() == QAccessible::StaticText &&
            !Child->AccessibleName().isEmpty())
            return Child->AccessibleName();
    return QString::fromStdString(Text());
}
