/*
 * Draws a line of text, with its shadow if visible, into the control's buffer. Setters that detect
 * a change call a virtual hook, which by default asks for a repaint. RenderBuffer then draws
 * directly at normal size, or draws into an enlarged bitmap and scales that down into the buffer;
 * DrawCaption serves both ways. PictureKey sums up the settings behind the picture as text.
 */
#include "KEP_GuiLabel.h"

TCustomGuiLabel::TCustomGuiLabel(QWidget* Parent)
    : TBufferedGraphicControl(Parent), FShadow(std::make_unique<TGUIShadow>()) {
    SetColor(clWindow);
    FShadow->OnChange = [this](TObject*) { ShadowChanged(); };
}

// The callback holds a pointer to this label, so it is cut before the members are destroyed.
TCustomGuiLabel::~TCustomGuiLabel() { FShadow->OnChange = nullptr; }

void TCustomGuiLabel::SetAntiAlias(TGuiAntiAlias Value) {
    if (StoreChanged(FAntiAlias, Value)) AntiAliasChanged();
}

void TCustomGuiLabel::AntiAliasChanged() {
    // RenderBuffer uses the mode and the factor together, so both must change before the repaint.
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
    // The font grows with the bitmap: size 10 at a factor of 4 is drawn at 40 and reduced again by
    // the downsampling.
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

    // The large picture is kept for the next render when every pixel of it is drawn anew (a
    // fill, or the captured picture beneath enlarged); a copy made now may leave parts as they
    // are and goes into a fresh bitmap.
    const bool Covered = !FTransparent || BeneathPicture() != nullptr;
    std::unique_ptr<TKEPBitmap> Fresh;
    if (!Covered || FLarge == nullptr) Fresh = std::make_unique<TKEPBitmap>(TPixelFormat::pf32bit);
    TKEPBitmap& Bitmap = Covered && FLarge != nullptr ? *FLarge : *Fresh;
    // A reused bitmap still carries the last render's drawing state, such as the clear brush
    // DrawCaption leaves behind.
    if (Fresh == nullptr) ResetDrawingState(Bitmap.Canvas());
    Bitmap.SetDevicePixelRatio(Buffer().DevicePixelRatio());
    Bitmap.SetSize(Buffer().Width() * FFactor, Buffer().Height() * FFactor);
    TKEPCanvas& C = Bitmap.Canvas();
    C.Font() = BufferCanvas.Font();
    C.Brush() = BufferCanvas.Brush();
    C.Pen() = BufferCanvas.Pen();
    if (FTransparent) {
        DrawBeneath(C);
        // Only the background is enlarged here. The caption must come afterwards, since its font
        // and offsets are already scaled.
        UpsampleByFactor(Bitmap, FAntiAlias);
    } else {
        C.FillRect(C.ClipRect());
    }
    DrawCaption(Bitmap);
    DownsampleByFactor(Bitmap, FAntiAlias);
    BufferCanvas.Draw(0, 0, Bitmap);
    // A bitmap that was not fully covered is dropped, so its old pixels cannot show in a later
    // render.
    if (Covered && Fresh != nullptr) FLarge = std::move(Fresh);
}

void TCustomGuiLabel::DrawCaption(TKEPBitmap& Bitmap) {
    TKEPCanvas& C = Bitmap.Canvas();
    const int W = Bitmap.Width();
    const int F = FFactor;
    // A clear brush lets the background show around the letters.
    C.Brush().Style = TBrushStyle::bsClear;
    const int Cx = C.TextWidth(FCaption);
    // Left edge of the text in bitmap units: W = 200, Cx = 80 and Shift = 4 give 124
    // right-aligned, 64 centred and 4 left-aligned. Text wider than the bitmap gets a negative
    // edge when right-aligned or centred without a shift.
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
        // Drawn first so that the caption lies on top. An offset of 2 at factor 4 is 8 here and 2
        // again after reduction.
        C.TextOut(XFor(FShadow->OffsetX() * F), FShadow->OffsetY() * F, FCaption);
        C.Font().SetColor(Font().Color());
    }
    C.TextOut(XFor(0), 0, FCaption);
}

// A new setting that alters the picture has to be added here as well, or two different pictures
// would share a key.
std::string TCustomGuiLabel::PictureKey() const {
    // System colours are resolved, so that a palette change gives a new key. Built by appending
    // (a key is asked for at every render).
    std::string Key;
    Key.reserve(96 + FCaption.size() + Font().Name().size());
    auto Add = [&Key](long long Value) {
        Key += std::to_string(Value);
        Key += ' ';
    };
    auto Rgb = [&Add](TColor C) { Add(static_cast<long long>(ColorToQColor(C).rgb())); };
    Add(Width());
    Add(Height());
    Add(static_cast<int>(FAntiAlias));
    Add(static_cast<int>(FAlignment));
    Rgb(Color());
    Key += Font().Name();
    Key += ' ';
    Add(Font().Size());
    const TFontStyles Style = Font().Style();
    // One bit for each style: bold with underline gives 1 + 4 = 5.
    Add(static_cast<int>(Style.Contains(TFontStyle::fsBold)) |
        static_cast<int>(Style.Contains(TFontStyle::fsItalic)) << 1 |
        static_cast<int>(Style.Contains(TFontStyle::fsUnderline)) << 2 |
        static_cast<int>(Style.Contains(TFontStyle::fsStrikeOut)) << 3);
    Rgb(Font().Color());
    Add(FShadow->Visible());
    Rgb(FShadow->Color());
    Add(FShadow->OffsetX());
    Add(FShadow->OffsetY());
    // RenderBuffer draws nothing while loading, so the key has to change once loading ends.
    Add(IsLoading());
    Key += FCaption;
    return Key;
}

QString TCustomGuiLabel::AccessibleName() const {
    // A name set on the widget itself wins over the caption.
    return accessibleName().isEmpty() ? QString::fromStdString(FCaption) : accessibleName();
}
