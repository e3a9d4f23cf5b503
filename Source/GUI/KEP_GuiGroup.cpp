/*
 * Paints a captioned group box, either as a plain frame straight onto the canvas or, when
 * owner-drawn, from a kept bitmap that is rendered enlarged and then reduced for smooth edges.
 * Paint, DrawKeptPicture and KeptPictureVersion go through UpdatePicture, which refreshes the
 * capture of what lies beneath and renders again only when needed. RenderPicture lays the
 * background, lets DrawGroup draw the box in enlarged pixels and gives the result a new version
 * number. The caption also supplies an Alt shortcut that moves the focus to the group.
 */
#include "KEP_GuiGroup.h"

#include <QEvent>
#include <QKeySequence>
#include <QShortcutEvent>
#include <cctype>
#include <cmath>

namespace {

// The letter after the first single "&" of a caption ("&&" is a literal ampersand), or 0.
char AcceleratorOf(const std::string& Caption) {
    // Stopping one short of the end means a trailing "&" marks nothing. In "A&&B&C" the pair is
    // skipped as a whole and the result is 'c'; skipping only one "&" would wrongly find 'b'.
    for (std::size_t I = 0; I + 1 < Caption.size(); ++I) {
        if (Caption[I] != '&') continue;
        if (Caption[I + 1] == '&') {
            ++I;
            continue;
        }
        return static_cast<char>(std::tolower(static_cast<unsigned char>(Caption[I + 1])));
    }
    return 0;
}

// Rounds rather than truncates, with halves going to the even number in the default rounding mode:
// 2.5 gives 2, 3.5 gives 4.
int Nearest(float Value) { return static_cast<int>(std::nearbyint(Value)); }

} // namespace

TCustomGuiGroup::TCustomGuiGroup(QWidget* Parent) : TKEPCustomControl(Parent) { UpdateShortcut(); }

TCustomGuiGroup::~TCustomGuiGroup() = default;

void TCustomGuiGroup::SetCaption(const std::string& Value) {
    if (Value == FCaption) return;
    FCaption = Value;
    // Runs before the notification, so that CaptionChanged finds the shortcut already matching the
    // new caption.
    UpdateShortcut();
    CaptionChanged();
}

void TCustomGuiGroup::SetGroupColor(TColor Value) {
    if (StoreChanged(FGroupColor, Value)) GroupColorChanged();
}

void TCustomGuiGroup::SetLineColor(TColor Value) {
    if (StoreChanged(FLineColor, Value)) LineColorChanged();
}

void TCustomGuiGroup::SetOutlineWidth(int Value) {
    if (StoreChanged(FOutlineWidth, Value)) OutlineWidthChanged();
}

void TCustomGuiGroup::SetPanelColor(TColor Value) {
    if (StoreChanged(FPanelColor, Value)) PanelColorChanged();
}

void TCustomGuiGroup::SetOwnerDraw(bool Value) {
    if (StoreChanged(FOwnerDraw, Value)) Invalidate();
}

void TCustomGuiGroup::SetRadius(int Value) {
    // Clamped before the comparison, so setting -5 on a radius of 0 changes nothing and repaints
    // nothing.
    if (Value < 0) Value = 0;
    if (Value == FRadius) return;
    FRadius = Value;
    RadiusChanged();
}

void TCustomGuiGroup::UpdateShortcut() {
    // The old key must be given back first, or it would keep firing for a caption that is gone. An
    // id of 0 means no shortcut is held. The caption "&Volume" gives 'v' and so the sequence
    // "Alt+V".
    if (FShortcutId != 0) releaseShortcut(FShortcutId);
    FShortcutId = 0;
    const char Key = AcceleratorOf(FCaption);
    if (Key == 0) return;
    const QKeySequence Sequence(QStringLiteral("Alt+") + QChar(QLatin1Char(Key)).toUpper());
    FShortcutId = grabShortcut(Sequence, Qt::WindowShortcut);
}

// A name set on the widget wins. Otherwise the caption is given as it is shown: each "&" is
// dropped and the character after it kept, so "R&&D &Mix" reads "R&D Mix". A trailing "&" stays.
QString TCustomGuiGroup::AccessibleName() const {
    if (!accessibleName().isEmpty()) return accessibleName();
    std::string Shown;
    for (std::size_t I = 0; I < FCaption.size(); ++I) {
        if (FCaption[I] == '&' && I + 1 < FCaption.size()) ++I;
        Shown += FCaption[I];
    }
    return QString::fromStdString(Shown);
}

bool TCustomGuiGroup::DialogChar(char Key) {
    const char Accel = AcceleratorOf(FCaption);
    if (Accel == 0 || Accel != static_cast<char>(std::tolower(static_cast<unsigned char>(Key)))) return false;
    if (!isEnabled() || isHidden() || focusPolicy() == Qt::NoFocus) return false;
    // This reason counts as keyboard focus in focusInEvent, so the focus mark appears and the
    // group starts taking keys.
    setFocus(Qt::ShortcutFocusReason);
    return true;
}

bool TCustomGuiGroup::event(QEvent* Event) {
    if (Event->type() == QEvent::Shortcut) {
        auto* S = static_cast<QShortcutEvent*>(Event);
        // If the group cannot take the focus, the event goes on to the base class instead of being
        // swallowed.
        if (S->shortcutId() == FShortcutId && FShortcutId != 0) {
            if (DialogChar(AcceleratorOf(FCaption))) return true;
        }
    }
    if (Event->type() == QEvent::PaletteChange || Event->type() == QEvent::ApplicationPaletteChange) {
        // The base class repaints on a palette change only if a followed colour really differs;
        // this marks the picture stale in any case.
        Invalidate();
    }
    return TKEPCustomControl::event(Event);
}

TCustomGuiGroupGDI::TCustomGuiGroupGDI(QWidget* Parent) : TCustomGuiGroup(Parent) {}

void TCustomGuiGroupGDI::SetAntiAlias(TGuiAntiAlias Value) {
    if (StoreChanged(FAntiAlias, Value)) AntiAliasChanged();
}

void TCustomGuiGroupGDI::AntiAliasChanged() {
    // The factor is kept because every size in the picture depends on it; a change also makes the
    // bitmap fail the size check in UpdatePicture.
    FFactor = AntiAliasFactor(FAntiAlias);
    Invalidate();
}

void TCustomGuiGroupGDI::SetTransparent(bool Value) {
    if (StoreChanged(FTransparent, Value)) TransparentChanged();
}

void TCustomGuiGroupGDI::moveEvent(QMoveEvent* Event) {
    TCustomGuiGroup::moveEvent(Event);
    // What lies beneath differs at the new place, so a transparent group needs a new picture. An
    // opaque one looks the same anywhere.
    if (FTransparent) Invalidate();
}

void TCustomGuiGroupGDI::Paint() {
    if (!OwnerDraw() || Width() <= 0 || Height() <= 0) {
        PaintPlainGroup(Canvas());
        return;
    }
    UpdatePicture();
    Canvas().Draw(0, 0, *FPicture);
}

void TCustomGuiGroupGDI::UpdatePicture() {
    // Evaluated in this order so that the capture is current for the render.
    const bool BeneathChanged = RefreshBeneath();
    // The bitmap is compared with the enlarged size: with a factor of 4, a group 100 wide needs a
    // bitmap 400 wide. The ratio check catches a move to a screen of another pixel density.
    if (BeneathChanged || PictureStale() || FPicture->Width() != FFactor * Width() ||
        FPicture->Height() != FFactor * Height() || FPicture->DevicePixelRatio() != PictureRatio())
        RenderPicture();
}

bool TCustomGuiGroupGDI::DrawKeptPicture(TKEPCanvas& Canvas) {
    if (!OwnerDraw() || Width() <= 0 || Height() <= 0) return false;
    UpdatePicture();
    Canvas.Draw(0, 0, *FPicture);
    return true;
}

// Returns 0 in the same cases in which DrawKeptPicture returns false; the two conditions must stay
// alike, or a caller would trust a version without a picture.
std::uint64_t TCustomGuiGroupGDI::KeptPictureVersion() {
    if (!OwnerDraw() || Width() <= 0 || Height() <= 0) return 0;
    UpdatePicture();
    return FVersion;
}

// Renders afresh every time, without asking whether the kept picture is still current, and so also
// takes a new version number.
void TCustomGuiGroupGDI::RenderTo(TKEPCanvas& Target) {
    if (!OwnerDraw() || Width() <= 0 || Height() <= 0) {
        PaintPlainGroup(Target);
        return;
    }
    RefreshBeneath();
    RenderPicture();
    Target.Draw(0, 0, *FPicture);
}

bool TCustomGuiGroupGDI::RefreshBeneath() {
    if (!FTransparent) {
        // An opaque group has no use for the capture, so it is dropped; only the stale flag and
        // the size checks then decide on rendering.
        FBeneath.Reset();
        return false;
    }
    return FBeneath.Refresh(this, PictureRatio(), TBeneathSiblings::AllOthers,
                            [this](TKEPCanvas& C) { PaintParentBackground(C); });
}

void TCustomGuiGroupGDI::RenderPicture() {
    TKEPBitmap& Bitmap = *FPicture;
    Bitmap.SetDevicePixelRatio(PictureRatio());
    Bitmap.SetSize(FFactor * Width(), FFactor * Height());
    TKEPCanvas& C = Bitmap.Canvas();
    {
        // The lock ends with this block, before DrawGroup, which takes a lock on the same canvas
        // itself.
        TCanvasLock Lock(C);
        C.Brush().Style = TBrushStyle::bsSolid;
        C.Brush().Color = Color();
        if (FTransparent) {
            // The whole bitmap is covered: the capture fills its top-left corner and the
            // enlargement the rest (without a factor the capture is the whole picture).
            C.Draw(0, 0, FBeneath.Picture());
            // The capture has the control's own size, so it is enlarged to match the box that
            // DrawGroup draws FFactor times larger. The reduction below then treats both alike.
            if (FFactor > 1) UpsampleByFactor32(Bitmap, FAntiAlias, TFactorChainOrder::TwoThenFour);
        } else {
            C.FillRect(C.ClipRect());
        }
    }
    DrawGroup(Bitmap);
    if (FFactor > 1) DownsampleByFactor32(Bitmap, FAntiAlias, TFactorChainOrder::TwoThenFour);
    FVersion = NewPictureVersion();
    PictureRendered();
}

// The toolkit's plain group box: a one-pixel frame below the caption line, the caption on it.
void TCustomGuiGroupGDI::PaintPlainGroup(TKEPCanvas& C) {
    FillBackground(C, Color());
    if (Width() <= 0 || Height() <= 0) return;
    C.Font() = Font();
    const TKEPPoint Size = C.TextExtent(Caption());
    C.Brush().Style = TBrushStyle::bsClear;
    C.Pen().Width = 1;
    C.Pen().Color = LineColor();
    // The frame starts at half the text height, so a caption 16 pixels high, drawn from 0, has the
    // line at 8 behind its middle. The clear brush leaves the filled background inside the frame
    // untouched.
    C.Rectangle(0, Size.Y / 2, Width(), Height());
    C.Brush().Style = TBrushStyle::bsSolid;
    C.Brush().Color = Color();
    C.TextOut(8, 0, Caption());
}

void TCustomGuiGroupB::SetHeaderMinWidth(int Value) {
    if (StoreChanged(FHeaderMinWidth, Value)) Invalidate();
}

void TCustomGuiGroupB::SetOffset(int Value) {
    // Zero and negative values are ignored and the old offset stays, unlike SetRadius, which
    // clamps.
    if (Value <= 0 || Value == FOffset) return;
    FOffset = Value;
    Invalidate();
}

void TCustomGuiGroupB::DrawGroup(TKEPBitmap& Bitmap) {
    TKEPCanvas& C = Bitmap.Canvas();
    TCanvasLock Lock(C);
    const int F = Factor();
    const int W = OutlineWidth();
    C.Brush().Style = TBrushStyle::bsSolid;
    C.Brush().Color = PanelColor();
    C.Pen().Style = TPenStyle::psSolid;
    // Widths, font size and offsets are all multiplied by the factor because drawing happens in
    // enlarged pixels. An outline of 2 at a factor of 4 is drawn 8 wide.
    C.Pen().Width = F * W;
    C.Pen().Color = LineColor();
    C.Font() = Font();
    C.Font().SetSize(Font().Size() * F);

    const TKEPPoint Text = C.TextExtent(Caption());
    // Leaves the same margin on both sides of the caption, which TextOut starts at F * (W +
    // FOffset). With F 4, W 1, offset 4 and a text 200 wide, the header is 240 wide and the text
    // begins at 20.
    int Hw = Text.X + 2 * F * (W + FOffset);
    if (FHeaderMinWidth > Hw) Hw += F * FHeaderMinWidth;
    const int Hh = Text.Y + (3 * F * W) / 2;
    const TKEPRect Clip = C.ClipRect();
    // Keeps the whole pen stroke inside the bitmap, as half of it falls outside the line it
    // follows. With F 4 and W 1 the inset is 4 and half the stroke is 2.
    const int Inset = (F * (W + 1)) / 2;
    const TKEPRect E{Clip.Left + Inset, Clip.Top + Inset, Clip.Right - Inset, Clip.Bottom - Inset};

    // Fills the header, then draws only its lower and right edges; the box outline serves as the
    // other two.
    auto SquareHeader = [&] {
        C.Brush().Color = GroupColor();
        C.FillRect({E.Left + (F * W) / 2, E.Top + (F * W) / 2, Hw, Hh});
        C.MoveTo(F * W, Hh);
        C.LineTo(Hw, Hh);
        C.LineTo(Hw, E.Top);
    };

    // The radius picks the shape: up to 1 square corners, exactly 2 corners cut by short lines,
    // above that true arcs.
    if (Radius() <= 1) {
        C.Rectangle(E.Left, E.Top, E.Right + 1, E.Bottom + 1);
        SquareHeader();
    } else if (Radius() == 2) {
        const int D = F;
        const TKEPPoint Cut[12] = {
            {E.Left + D, E.Bottom - D},  {E.Left, E.Bottom - 2 * D}, {E.Left, E.Top + 2 * D},
            {E.Left + 2 * D, E.Top},     {E.Right - 2 * D, E.Top},   {E.Right, E.Top + 2 * D},
            {E.Right - D, E.Top + D},    {E.Right, E.Top + 2 * D},   {E.Right, E.Bottom - 2 * D},
            {E.Right - 2 * D, E.Bottom}, {E.Left + 2 * D, E.Bottom}, {E.Left, E.Bottom - 2 * D}};
        C.Polyline(Cut);
        SquareHeader();
    } else {
        const std::vector<TKEPPoint> Outline =
            BuildRoundedOutline(Clip, Radius(), F, W, TRoundedOutlineVariant::GroupPrecision);
        if (!Outline.empty()) {
            C.Polygon(Outline);
            DrawCaptionTab(C, Hw, Hh);
        }
    }
    // The caption comes last, over the header fill, and the clear brush keeps its background from
    // covering that fill.
    C.Brush().Style = TBrushStyle::bsClear;
    C.TextOut(F * (W + FOffset), F * W, Caption());
}

// The tab behind the caption: rounded at its top-left and bottom-right corners.
void TCustomGuiGroupB::DrawCaptionTab(TKEPCanvas& C, int HeaderWidth, int HeaderHeight) {
    const int F = Factor();
    const int W = OutlineWidth();
    const int N = RoundedOutlineSegments(static_cast<double>(F) * Radius());
    // Too few segments for two arcs: no tab (a rotation by pi / 0 has no meaning).
    if (N / 2 - 1 <= 0) return;
    const float R = static_cast<float>(F * Radius());
    const TKEPRect H{W / 2, W / 2, HeaderWidth + 10 - (W + 1) / 2, HeaderHeight + 5 - (W + 1) / 2};
    // Two arcs and the fixed corner points fill the array exactly. With N 16 it has 13 entries: 0
    // to 3 the first arc, 4 to 6 corner points, 7 to 10 the second arc, 11 and 12 the bottom edge.
    // Changing a loop bound means changing this size.
    std::vector<TKEPPoint> Q(static_cast<std::size_t>(N / 2 + 5));
    // N / 2 - 1 steps make half a turn; with N 16 each step is pi / 7.
    const float Theta = static_cast<float>(M_PI) / static_cast<float>(N / 2 - 1);
    const float SinT = std::sin(Theta);
    const float CosT = std::cos(Theta);
    // Points from the arc's centre to the left edge; turning clockwise takes it up to the top
    // edge.
    float Vx = -R;
    float Vy = 0;
    // Turns the vector by one step from its last position, so sine and cosine are computed only
    // once. As y grows downwards, the turn runs clockwise on the screen.
    auto Rotate = [&] {
        const float X = Vx * CosT - Vy * SinT;
        const float Y = Vx * SinT + Vy * CosT;
        Vx = X;
        Vy = Y;
    };
    const float Rf = R;
    Q[0] = {H.Left, H.Top + F * Radius()};
    for (int I = 1; I <= N / 4 - 1; ++I) {
        Rotate();
        Q[static_cast<std::size_t>(I)] = {Nearest(static_cast<float>(H.Left) + Rf + Vx),
                                          Nearest(static_cast<float>(H.Top) + Rf + Vy)};
    }
    Q[static_cast<std::size_t>(N / 4)] = {H.Left + F * Radius(), H.Top};
    Q[static_cast<std::size_t>(N / 4 + 1)] = {H.Right, H.Top};
    Q[static_cast<std::size_t>(N / 4 + 2)] = {H.Right, H.Bottom - F * Radius()};
    // Starts again from the right edge, so that the same turn now leads down to the bottom edge.
    Vx = R;
    Vy = 0;
    for (int I = N / 4; I <= N / 2 - 1; ++I) {
        Rotate();
        Q[static_cast<std::size_t>(I + 3)] = {Nearest(static_cast<float>(H.Right) - Rf + Vx),
                                              Nearest(static_cast<float>(H.Bottom) - Rf + Vy)};
    }
    Q[static_cast<std::size_t>(N / 2 + 3)] = {H.Right - F * Radius(), H.Bottom};
    Q[static_cast<std::size_t>(N / 2 + 4)] = {H.Left, H.Bottom};
    C.Brush().Color = GroupColor();
    C.Polygon(Q);
}
