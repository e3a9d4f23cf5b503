#include "KEP_GuiLabel.h"

#include <sstream>

TCustomGuiLabel::TCustomGuiLabel(QWidget* Parent)
    : TBufferedGraphicControl(Parent), FShadow(std::make_unique<TGUIShadow>()) {
    SetColor(clWindow);
    FShadow->OnChange = [this](TObject*) { ShadowChanged(); };
}

TCustomGuiLabel::~TCustomGuiLabel() { FShadow->OnChange = nullptr; }

void TCustomGuiLabel::SetAntiAlias(TGuiAntiAlias Value) {
    if (StoreChanged(FAntiAlias, Value)) AntiAliasChanged();
}

void TCustomGuiLabel::AntiAliasChanged() {
    FFactor = AntiAliasFactor(FAntiAlias);
    Invalidate();
}

void TCustomGuiLabel::SetAlignment(TAlignment Value) {
    if (StoreChanged(FAlignment, Value)) AlignmentChanged();
}

void TCustomGuiLabel::SetCaption(const std::string& Value) {
    if (StoreChanged(FCaption, Value)) CaptionChanged();
}

void TCustomGuiLabel::SetTransparent(bool Value) {
    if (StoreChanged(FTransparent, Value)) TransparentChanged();
}

void TCustomGuiLabel::FontChanged() {
    TBufferedGraphicControl::FontChanged();
    Buffer().Canvas().Font() = Font();
}

void TCustomGuiLabel::RenderBuffer() {
    if (IsLoading()) return;
    TKEPCanvas& BufferCanvas = Buffer().Canvas();
    BufferCanvas.Brush().Color = Color();
    BufferCanvas.Brush().Style = TBrushStyle::bsSolid;
    BufferCanvas.Font() = Font();
    BufferCanvas.Font().SetSize(Font().Size() * FFactor);

    if (FAntiAlias == TGuiAntiAlias::gaaNone) {
        if (FTransparent) {
            DrawBeneath(BufferCanvas);
        } else {
            BufferCanvas.FillRect(BufferCanvas.ClipRect());
        }
        DrawCaption(Buffer());
        return;
    }

    TKEPBitmap Bitmap(TPixelFormat::pf32bit);
    Bitmap.SetDevicePixelRatio(Buffer().DevicePixelRatio());
    Bitmap.SetSize(Buffer().Width() * FFactor, Buffer().Height() * FFactor);
    TKEPCanvas& C = Bitmap.Canvas();
    C.Font() = BufferCanvas.Font();
    C.Brush() = BufferCanvas.Brush();
    C.Pen() = BufferCanvas.Pen();
    if (FTransparent) {
        DrawBeneath(C);
        UpsampleByFactor(Bitmap, FAntiAlias);
    } else {
        C.FillRect(C.ClipRect());
    }
    DrawCaption(Bitmap);
    DownsampleByFactor(Bitmap, FAntiAlias);
    BufferCanvas.Draw(0, 0, Bitmap);
}

void TCustomGuiLabel::DrawCaption(TKEPBitmap& Bitmap) {
    TKEPCanvas& C = Bitmap.Canvas();
    const int W = Bitmap.Width();
    const int F = FFactor;
    C.Brush().Style = TBrushStyle::bsClear;
    const int Cx = C.TextWidth(FCaption);
    auto XFor = [&](int Shift) {
        switch (FAlignment) {
        case TAlignment::taRightJustify:
            return W + Shift - Cx;
        case TAlignment::taCenter:
            return (W - Cx) / 2 + Shift;
        case TAlignment::taLeftJustify:
            break;
        }
        return Shift;
    };
    if (FShadow->Visible()) {
        C.Font().SetColor(FShadow->Color());
        C.TextOut(XFor(FShadow->OffsetX() * F), FShadow->OffsetY() * F, FCaption);
        C.Font().SetColor(Font().Color());
    }
    C.TextOut(XFor(0), 0, FCaption);
}

std::string TCustomGuiLabel::PictureKey() const {
    // System colours are resolved, so that a palette change gives a new key.
    auto Rgb = [](TColor C) { return ColorToQColor(C).rgb(); };
    std::ostringstream Key;
    Key << Width() << 'x' << Height() << ' ' << static_cast<int>(FAntiAlias) << ' '
        << static_cast<int>(FAlignment) << ' ' << Rgb(Color()) << ' ' << Font().Name() << ' ' << Font().Size()
        << ' ' << static_cast<int>(Font().Style().Contains(TFontStyle::fsBold))
        << static_cast<int>(Font().Style().Contains(TFontStyle::fsItalic))
        << static_cast<int>(Font().Style().Contains(TFontStyle::fsUnderline))
        << static_cast<int>(Font().Style().Contains(TFontStyle::fsStrikeOut)) << ' ' << Rgb(Font().Color())
        << ' ' << FShadow->Visible() << ' ' << Rgb(FShadow->Color()) << ' ' << FShadow->OffsetX() << ' '
        << FShadow->OffsetY() << ' ' << IsLoading() << ' ' << FCaption;
    return Key.str();
}

QString TCustomGuiLabel::AccessibleName() const {
    return accessibleName().isEmpty() ? QString::fromStdString(FCaption) : accessibleName();
}
