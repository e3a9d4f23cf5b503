/*
 * Turns the canvas's pen, brush, font, origin and clip into QPainter calls, aimed either at a
 * bitmap's image or at a painter owned by the caller. A drawing method first asks Active() for a
 * painter, which begins one on the bitmap when needed, and then sets the Qt pen, brush or font it
 * uses itself. Origin and clip live in FState, not in the painter; ApplyState rebuilds them on top
 * of a saved base state, so FState outlives Release() and is applied again at the next begin.
 * Straight bands are filled as rectangles to get exact pixels, while curves, polygons and slanted
 * lines go through Qt's stroker.
 */
#include "KEP_PlatformCanvas.h"

#include "KEP_PlatformBitmap.h"
#include "KEP_PlatformFonts.h"
#include "KEP_Types.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace {

QRect ToQRect(const TKEPRect& R) { return QRect(R.Left, R.Top, R.Width(), R.Height()); }

// Rectangles that do not meet give an empty result rather than a negative size: columns 0..10 and
// 20..30 yield Left 20 and Right 10, and Right is then raised to 20, so the width is 0.
TKEPRect Intersect(const TKEPRect& A, const TKEPRect& B) {
    TKEPRect R{std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right),
               std::min(A.Bottom, B.Bottom)};
    if (R.Right < R.Left) R.Right = R.Left;
    if (R.Bottom < R.Top) R.Bottom = R.Top;
    return R;
}

TKEPRect Normalized(int X1, int Y1, int X2, int Y2) {
    return {std::min(X1, X2), std::min(Y1, Y2), std::max(X1, X2), std::max(Y1, Y2)};
}

// Widths of 0 or below count as 1, so the band arithmetic and the odd/even test in OutlineEnd can
// rely on a positive width.
int PenWidthOf(const TKEPPen& Pen) { return std::max(Pen.Width, 1); }

// Qt's aliased stroke of width n through integer coordinates covers exactly the band the
// toolkit draws for a polygon vertex; caps and joins of wide pens are round, as there.
QPen MakeQPen(const TKEPPen& Pen) {
    if (Pen.Style == TPenStyle::psClear) return QPen(Qt::NoPen);
    const int Width = PenWidthOf(Pen);
    QPen P(ColorToQColor(Pen.Color));
    P.setWidth(Width);
    P.setCapStyle(Width > 1 ? Qt::RoundCap : Qt::FlatCap);
    P.setJoinStyle(Width > 1 ? Qt::RoundJoin : Qt::MiterJoin);
    return P;
}

QBrush MakeQBrush(const TKEPBrush& Brush) {
    if (Brush.Style == TBrushStyle::bsClear) return QBrush(Qt::NoBrush);
    return QBrush(ColorToQColor(Brush.Color));
}

// The right and bottom outline of a shape (X1, Y1, X2, Y2) runs through X2 - 1 for pens of odd
// width and through X2 for even widths, so that a band of n pixels centred on it stays inside
// the shape's X2 as far as the band on the left stays inside X1.
int OutlineEnd(int Coordinate, const TKEPPen& Pen) { return Coordinate - (PenWidthOf(Pen) % 2 == 1 ? 1 : 0); }

} // namespace

TKEPCanvas::TKEPCanvas(TKEPBitmap& Owner) : FOwner(&Owner) {}

// Saves twice on purpose. The first save keeps the caller's state for the destructor; the second,
// taken after the hints are set, is the base level that ApplyState pops and pushes again.
TKEPCanvas::TKEPCanvas(QPainter& Painter, int DeviceWidth, int DeviceHeight)
    : FExternal(&Painter), FExternalWidth(DeviceWidth), FExternalHeight(DeviceHeight) {
    FExternal->save();
    FExternal->setRenderHint(QPainter::Antialiasing, false);
    FExternal->setRenderHint(QPainter::TextAntialiasing, false);
    FExternal->setRenderHint(QPainter::SmoothPixmapTransform, false);
    FExternal->save();
}

TKEPCanvas::~TKEPCanvas() {
    // Undoes the two saves of the constructor in reverse. SaveState and RestoreState use FStack
    // and ApplyState pairs its own calls, so exactly two levels remain here even if a SaveState
    // was never matched.
    if (FExternal != nullptr) {
        FExternal->restore();
        FExternal->restore();
    } else {
        Release();
    }
}

// For a bitmap this is the logical size, not the size in device pixels, so the clip is kept in
// logical units as well and Qt scales it by the picture's ratio.
int TKEPCanvas::DeviceWidth() const { return FOwner != nullptr ? FOwner->Width() : FExternalWidth; }

int TKEPCanvas::DeviceHeight() const { return FOwner != nullptr ? FOwner->Height() : FExternalHeight; }

QPainter* TKEPCanvas::Active() {
    if (FExternal != nullptr) return FExternal;
    if (FPainter && FPainter->isActive()) return FPainter.get();
    // An empty bitmap has no image to begin on, so drawing methods must test the result for
    // nullptr and then draw nothing.
    if (FOwner->FImage.isNull()) return nullptr;
    if (!FPainter) FPainter = std::make_unique<QPainter>();
    FPainter->begin(&FOwner->FImage);
    FPainter->setRenderHint(QPainter::Antialiasing, false);
    FPainter->setRenderHint(QPainter::TextAntialiasing, false);
    FPainter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The base level has to exist before ApplyState runs, because that begins with a restore.
    FPainter->save();
    ApplyState();
    return FPainter.get();
}

// Pops the base level before ending, so the painter's saves are balanced. The QPainter object is
// kept and Active() begins it again later.
void TKEPCanvas::Release() {
    if (FPainter && FPainter->isActive()) {
        FPainter->restore();
        FPainter->end();
    }
}

// The painter keeps one saved base state; origin and clip are re-applied on top of it.
void TKEPCanvas::ApplyState() {
    QPainter* P = FExternal != nullptr ? FExternal : FPainter.get();
    // With no painter active there is nothing to update: the change stays in FState until Active()
    // begins painting and calls this again.
    if (P == nullptr || !P->isActive()) return;
    // Going back to the base drops the previous translation and clip, which would otherwise add
    // up. It also resets pen, brush and font, so a drawing method cannot count on values set by an
    // earlier one.
    P->restore();
    P->save();
    P->translate(FState.Origin.X, FState.Origin.Y);
    if (FState.HasClip) {
        const TKEPRect& C = FState.Clip;
        // The clip is stored in device coordinates but the painter is already translated, so the
        // origin is taken off again: with origin 5, a clip of 10..30 is passed as 5..25 and lands
        // on 10..30. Intersecting keeps a clip that the external painter's owner had set.
        P->setClipRect(QRect(C.Left - FState.Origin.X, C.Top - FState.Origin.Y, C.Width(), C.Height()),
                       Qt::IntersectClip);
    }
}

// Only origin and clip are stacked; pen, brush, font and pen position keep their current values
// through a restore.
void TKEPCanvas::SaveState() { FStack.push_back(FState); }

void TKEPCanvas::RestoreState() {
    if (FStack.empty()) return;
    FState = FStack.back();
    FStack.pop_back();
    ApplyState();
}

// The clip stays fixed on the device when the origin moves; only its logical coordinates, as
// returned by ClipRect(), change.
void TKEPCanvas::SetOrigin(int X, int Y) {
    FState.Origin = {X, Y};
    ApplyState();
}

void TKEPCanvas::SetClipRect(const TKEPRect& R) {
    const TKEPRect Device{R.Left + FState.Origin.X, R.Top + FState.Origin.Y, R.Right + FState.Origin.X,
                          R.Bottom + FState.Origin.Y};
    FState.Clip = Intersect(Device, {0, 0, DeviceWidth(), DeviceHeight()});
    FState.HasClip = true;
    ApplyState();
}

void TKEPCanvas::IntersectClipRect(const TKEPRect& R) {
    const TKEPRect Device{R.Left + FState.Origin.X, R.Top + FState.Origin.Y, R.Right + FState.Origin.X,
                          R.Bottom + FState.Origin.Y};
    // Without a clip the whole device is the starting area, so the first call also limits R to the
    // device.
    const TKEPRect Current = FState.HasClip ? FState.Clip : TKEPRect{0, 0, DeviceWidth(), DeviceHeight()};
    FState.Clip = Intersect(Device, Current);
    FState.HasClip = true;
    ApplyState();
}

TKEPRect TKEPCanvas::ClipRect() const {
    const TKEPRect Device = FState.HasClip ? FState.Clip : TKEPRect{0, 0, DeviceWidth(), DeviceHeight()};
    return {Device.Left - FState.Origin.X, Device.Top - FState.Origin.Y, Device.Right - FState.Origin.X,
            Device.Bottom - FState.Origin.Y};
}

// A transform or clip that the caller leaves on the painter stays in force for later drawing until
// ApplyState next runs, so callers should undo their own changes.
QPainter& TKEPCanvas::BeginQtPainting() {
    QPainter* P = Active();
    if (P == nullptr) {
        // An empty bitmap has nothing to draw on; hand out a painter on nothing so that callers
        // need no special case (every call on it is ignored by Qt).
        if (!FPainter) FPainter = std::make_unique<QPainter>();
        return *FPainter;
    }
    return *P;
}

void TKEPCanvas::FillRect(const TKEPRect& R) {
    if (FBrush.Style == TBrushStyle::bsClear || R.IsEmpty()) return;
    QPainter* P = Active();
    if (P == nullptr) return;
    P->fillRect(ToQRect(R), ColorToQColor(FBrush.Color));
}

// Uses the brush colour whatever the brush style is, so a bsClear brush still draws the frame.
void TKEPCanvas::FrameRect(const TKEPRect& R) {
    if (R.IsEmpty()) return;
    QPainter* P = Active();
    if (P == nullptr) return;
    const QColor C = ColorToQColor(FBrush.Color);
    P->fillRect(QRect(R.Left, R.Top, R.Width(), 1), C);
    P->fillRect(QRect(R.Left, R.Bottom - 1, R.Width(), 1), C);
    P->fillRect(QRect(R.Left, R.Top, 1, R.Height()), C);
    P->fillRect(QRect(R.Right - 1, R.Top, 1, R.Height()), C);
}

void TKEPCanvas::Rectangle(int X1, int Y1, int X2, int Y2) {
    const TKEPRect R = Normalized(X1, Y1, X2, Y2);
    if (R.IsEmpty()) return;
    QPainter* P = Active();
    if (P == nullptr) return;
    if (FBrush.Style != TBrushStyle::bsClear) P->fillRect(ToQRect(R), ColorToQColor(FBrush.Color));
    if (FPen.Style == TPenStyle::psClear) return;
    // The four bands of the outline, drawn as rectangles so that they are exact.
    const int N = PenWidthOf(FPen);
    // L, T, Rt and B are the first pixel of each band. For edges 0 and 10, a width of 3 gives L =
    // -1 and Rt = 8, bands -1..1 and 8..10 around 0 and 9; a width of 2 gives L = -1 and Rt = 9,
    // bands -1..0 and 9..10. OuterW is 12 in both cases.
    const int L = R.Left - N / 2;
    const int T = R.Top - N / 2;
    const int Rt = R.Right - 1 - (N - 1) / 2;
    const int B = R.Bottom - 1 - (N - 1) / 2;
    const QColor C = ColorToQColor(FPen.Color);
    const int OuterW = Rt + N - L;
    const int OuterH = B + N - T;
    P->fillRect(QRect(L, T, OuterW, N), C);
    P->fillRect(QRect(L, B, OuterW, N), C);
    P->fillRect(QRect(L, T, N, OuterH), C);
    P->fillRect(QRect(Rt, T, N, OuterH), C);
}

void TKEPCanvas::RoundRect(int X1, int Y1, int X2, int Y2, int EllipseWidth, int EllipseHeight) {
    const TKEPRect R = Normalized(X1, Y1, X2, Y2);
    if (R.IsEmpty()) return;
    QPainter* P = Active();
    if (P == nullptr) return;
    // Without a pen the fill reaches the full edge. With one the path is pulled in to where the
    // outline runs: an edge at 10 becomes 9 for width 3 and stays 10 for width 2.
    const int Right = FPen.Style == TPenStyle::psClear ? R.Right : OutlineEnd(R.Right, FPen);
    const int Bottom = FPen.Style == TPenStyle::psClear ? R.Bottom : OutlineEnd(R.Bottom, FPen);
    QPainterPath Path;
    // Qt expects radii while the parameters are full corner diameters, so 20 x 10 becomes 10 and
    // 5; the sign is ignored.
    Path.addRoundedRect(QRectF(R.Left, R.Top, Right - R.Left, Bottom - R.Top), std::abs(EllipseWidth) / 2.0,
                        std::abs(EllipseHeight) / 2.0);
    P->setPen(MakeQPen(FPen));
    P->setBrush(MakeQBrush(FBrush));
    P->drawPath(Path);
}

void TKEPCanvas::Ellipse(int X1, int Y1, int X2, int Y2) {
    const TKEPRect R = Normalized(X1, Y1, X2, Y2);
    if (R.IsEmpty()) return;
    QPainter* P = Active();
    if (P == nullptr) return;
    const int Right = FPen.Style == TPenStyle::psClear ? R.Right : OutlineEnd(R.Right, FPen);
    const int Bottom = FPen.Style == TPenStyle::psClear ? R.Bottom : OutlineEnd(R.Bottom, FPen);
    P->setPen(MakeQPen(FPen));
    P->setBrush(MakeQBrush(FBrush));
    P->drawEllipse(QRectF(R.Left, R.Top, Right - R.Left, Bottom - R.Top));
}

void TKEPCanvas::Polygon(std::span<const TKEPPoint> Points) {
    if (Points.size() < 2) return;
    QPainter* P = Active();
    if (P == nullptr) return;
    QPolygon Poly;
    Poly.reserve(static_cast<qsizetype>(Points.size()));
    for (const TKEPPoint& Pt : Points) Poly << QPoint(Pt.X, Pt.Y);
    P->setPen(MakeQPen(FPen));
    P->setBrush(MakeQBrush(FBrush));
    // Qt closes the outline from the last point to the first. With the odd-even rule, an area that
    // the outline encloses twice stays unfilled.
    P->drawPolygon(Poly, Qt::OddEvenFill);
}

void TKEPCanvas::StrokePath(bool Closed, std::span<const TKEPPoint> Points) {
    if (Points.size() < 2 || FPen.Style == TPenStyle::psClear) return;
    QPainter* P = Active();
    if (P == nullptr) return;
    QPolygon Poly;
    Poly.reserve(static_cast<qsizetype>(Points.size()));
    for (const TKEPPoint& Pt : Points) Poly << QPoint(Pt.X, Pt.Y);
    P->setPen(MakeQPen(FPen));
    // The painter may still hold the brush of an earlier shape, and drawPolygon would fill with
    // it.
    P->setBrush(Qt::NoBrush);
    if (Closed) {
        P->drawPolygon(Poly);
    } else {
        P->drawPolyline(Poly);
    }
}

void TKEPCanvas::Polyline(std::span<const TKEPPoint> Points) {
    StrokePath(false, Points);
    // The pen position moves to the last point even when nothing was stroked, as with a clear pen
    // or a single point.
    if (!Points.empty()) FPenPos = Points.back();
}

void TKEPCanvas::LineTo(int X, int Y) {
    const TKEPPoint From = FPenPos;
    // Set before the early returns, so an invisible or zero-length line still moves the pen.
    FPenPos = {X, Y};
    if (FPen.Style == TPenStyle::psClear || (From.X == X && From.Y == Y)) return;
    QPainter* P = Active();
    if (P == nullptr) return;
    const int N = PenWidthOf(FPen);
    if (N == 1 && (From.X == X || From.Y == Y)) {
        // A thin straight line covers its start and excludes its end pixel.
        const QColor C = ColorToQColor(FPen.Color);
        if (From.Y == Y) {
            // Going right from 2 to 6 fills 2..5; going left from 6 to 2 starts at X + 1 = 3 and
            // fills 3..6. Both cover the start, leave out the end and are 4 pixels long, so
            // chained segments do not draw the shared pixel twice.
            const int X0 = X > From.X ? From.X : X + 1;
            P->fillRect(QRect(X0, Y, std::abs(X - From.X), 1), C);
        } else {
            const int Y0 = Y > From.Y ? From.Y : Y + 1;
            P->fillRect(QRect(X, Y0, 1, std::abs(Y - From.Y)), C);
        }
        return;
    }
    P->setPen(MakeQPen(FPen));
    P->drawLine(QPoint(From.X, From.Y), QPoint(X, Y));
}

QFont TKEPCanvas::MakeQFont(const TKEPFont& Font) {
    QFont F(QString::fromStdString(ResolveFontFamily(Font.Name())));
    // The size is in pixels, so it does not depend on the screen's DPI; Qt requires a value above
    // 0.
    F.setPixelSize(std::max(Font.Size(), 1));
    F.setBold(Font.Style().Contains(TFontStyle::fsBold));
    F.setItalic(Font.Style().Contains(TFontStyle::fsItalic));
    F.setUnderline(Font.Style().Contains(TFontStyle::fsUnderline));
    F.setStrikeOut(Font.Style().Contains(TFontStyle::fsStrikeOut));
    F.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::NoSubpixelAntialias));
    F.setKerning(false);
    return F;
}

// Rebuilds font and metrics together when the font's values differ from the cached key. Code that
// reads FMetricsCache must call this first, since the pointer is null before the first call and
// may describe an older font afterwards.
const QFont& TKEPCanvas::CurrentQFont() {
    if (!FFontCache || !FFontCacheKey.SameValues(FFont)) {
        FFontCacheKey = FFont;
        FFontCache = std::make_unique<QFont>(MakeQFont(FFont));
        FMetricsCache = std::make_unique<QFontMetrics>(*FFontCache);
    }
    return *FFontCache;
}

void TKEPCanvas::TextOut(int X, int Y, const std::string& Text) {
    if (Text.empty()) return;
    QPainter* P = Active();
    if (P == nullptr) return;
    const QFont& F = CurrentQFont();
    const QString S = QString::fromStdString(Text);
    if (FBrush.Style != TBrushStyle::bsClear) {
        P->fillRect(QRect(X, Y, FMetricsCache->horizontalAdvance(S), FMetricsCache->height()),
                    ColorToQColor(FBrush.Color));
    }
    P->setFont(F);
    P->setPen(ColorToQColor(FFont.Color()));
    // Qt places text by its baseline, so the ascent is added to the top of the cell: with Y = 20
    // and an ascent of 12 the baseline is at 32.
    P->drawText(QPoint(X, Y + FMetricsCache->ascent()), S);
}

int TKEPCanvas::TextWidth(const std::string& Text) { return TextExtent(Text).X; }

int TKEPCanvas::TextHeight(const std::string& Text) { return TextExtent(Text).Y; }

TKEPPoint TKEPCanvas::TextExtent(const std::string& Text) {
    // Called for its effect on FMetricsCache. The height comes from the font alone, so an empty
    // string measures 0 wide but a full line high.
    CurrentQFont();
    return {FMetricsCache->horizontalAdvance(QString::fromStdString(Text)), FMetricsCache->height()};
}

void TKEPCanvas::Draw(int X, int Y, const TKEPBitmap& Source) {
    // Fetched before the painter, because Image() ends any drawing in progress on Source and so
    // brings its pixels up to date.
    const QImage& Image = Source.Image();
    if (Image.isNull()) return;
    QPainter* P = Active();
    if (P == nullptr) return;
    // Source mode replaces the target pixels instead of blending them. It must be set back to
    // SourceOver below, as the other drawing methods do not set a mode themselves.
    P->setCompositionMode(QPainter::CompositionMode_Source);
    // A picture of another device pixel ratio than the target's (a whole-ratio picture on a
    // screen of ratio 1.5) is scaled by Qt: smoothly then, so that text stays legible.
    const bool Scaled =
        P->device() != nullptr && P->device()->devicePixelRatioF() != Image.devicePixelRatio();
    if (Scaled) P->setRenderHint(QPainter::SmoothPixmapTransform, true);
    P->drawImage(QPoint(X, Y), Image);
    // Switched off again because the painter is shared with later calls, which expect the hint to
    // be off.
    if (Scaled) P->setRenderHint(QPainter::SmoothPixmapTransform, false);
    P->setCompositionMode(QPainter::CompositionMode_SourceOver);
}
