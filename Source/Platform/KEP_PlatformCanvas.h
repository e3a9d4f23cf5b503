// A canvas with the old toolkit's drawing model on an aliased QPainter.
//
// Geometry rules (all coordinates are integer pixels, logical = device - origin):
//  - A rectangle (Left, Top, Right, Bottom) covers columns Left .. Right-1 and rows Top ..
//    Bottom-1: its right and bottom edge are excluded. FillRect and FrameRect use the brush.
//  - Shapes (Rectangle, RoundRect, Ellipse, Polygon) are filled with the brush and outlined with
//    the pen, which is centred on the outline and n pixels wide for a width of n. A polygon's
//    outline runs through its vertices: the band of an odd pen covers the vertex pixel and
//    (n-1)/2 pixels on either side, that of an even pen n/2 pixels before and after the vertex
//    coordinate. A rectangle's outline runs through Left/Top and, for odd widths, Right-1 /
//    Bottom-1 or, for even widths, Right/Bottom, so that its bands lie symmetric to the
//    rectangle (a 1-pixel pen draws exactly the covered border pixels). Polygon fills exclude
//    the right and bottom edge like rectangles. Wide pens have round joins and caps.
//  - A thin (1-pixel) horizontal or vertical line from A to B covers A and excludes B; other
//    lines are Qt's aliased lines between the two points.
//  - Nothing is anti-aliased: shapes and text are drawn with hard edges, so that supersampling
//    and reduction alone decide the smoothing.
//  - Text is placed by the top-left corner of its cell (TextOut); TextHeight is ascent plus
//    descent of the font, TextWidth the advance of the string.
//  - Colours are TColor values; system colours are resolved through the application palette.
//
// Device drawing state: an origin (device = logical + origin) and a clip rectangle, kept on a
// stack by SaveState / RestoreState (each save matched by one restore). ClipRect() returns the
// clip in logical coordinates, or the whole device when nothing clips.
//
// A canvas draws either into a TKEPBitmap (created by the bitmap, painting begins on the first
// drawing call and ends when the bitmap's pixels are read or its size changes) or through a
// Qt painter handed in by a widget's paint handler. User-interface thread only.
#pragma once

#include "KEP_PlatformGraphics.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

class QPainter;
class QFont;
class QFontMetrics;
class TKEPBitmap;

class TKEPCanvas {
public:
    // A canvas on an external painter whose device is DeviceWidth x DeviceHeight pixels. The
    // painter must stay active for the canvas's lifetime; its state is saved and restored.
    TKEPCanvas(QPainter& Painter, int DeviceWidth, int DeviceHeight);
    ~TKEPCanvas();
    TKEPCanvas(const TKEPCanvas&) = delete;
    TKEPCanvas& operator=(const TKEPCanvas&) = delete;

    TKEPPen& Pen() { return FPen; }
    TKEPBrush& Brush() { return FBrush; }
    TKEPFont& Font() { return FFont; }
    const TKEPPen& Pen() const { return FPen; }
    const TKEPBrush& Brush() const { return FBrush; }
    const TKEPFont& Font() const { return FFont; }
    TCopyMode CopyMode() const { return FCopyMode; }
    void SetCopyMode(TCopyMode Value) { FCopyMode = Value; }

    // Shapes and lines.
    void FillRect(const TKEPRect& R);
    void FrameRect(const TKEPRect& R);
    void Rectangle(int X1, int Y1, int X2, int Y2);
    void Rectangle(const TKEPRect& R) { Rectangle(R.Left, R.Top, R.Right, R.Bottom); }
    // Corner ellipse EllipseWidth x EllipseHeight (pixels).
    void RoundRect(int X1, int Y1, int X2, int Y2, int EllipseWidth, int EllipseHeight);
    void Ellipse(int X1, int Y1, int X2, int Y2);
    void Polygon(std::span<const TKEPPoint> Points);
    void Polyline(std::span<const TKEPPoint> Points);
    void MoveTo(int X, int Y) { FPenPos = {X, Y}; }
    void LineTo(int X, int Y);
    TKEPPoint PenPos() const { return FPenPos; }

    // Text in Font (colour Font().Color()); the cell is filled with the brush unless its style
    // is bsClear.
    void TextOut(int X, int Y, const std::string& Text);
    int TextWidth(const std::string& Text);
    int TextHeight(const std::string& Text);
    TKEPPoint TextExtent(const std::string& Text); // X = width, Y = height

    // Copies Source with its top-left corner at (X, Y), clipped to the clip rectangle.
    void Draw(int X, int Y, const TKEPBitmap& Source);

    // Device state.
    void SaveState();
    void RestoreState(); // does nothing without a matching SaveState
    TKEPPoint Origin() const { return FState.Origin; }
    void SetOrigin(int X, int Y);
    // Replaces the clip by R (logical coordinates) intersected with the device.
    void SetClipRect(const TKEPRect& R);
    // Narrows the clip to its intersection with R (logical coordinates).
    void IntersectClipRect(const TKEPRect& R);
    TKEPRect ClipRect() const;
    int DeviceWidth() const;
    int DeviceHeight() const;

    // Lock / Unlock nest; they mark a drawing sequence and change nothing else here.
    void Lock() { ++FLockCount; }
    void Unlock() {
        if (FLockCount > 0) --FLockCount;
    }
    int LockCount() const { return FLockCount; }

    // The Qt painter with origin and clip applied, for code that draws with Qt directly (for
    // example a widget rendering itself into this canvas). Pen, brush and font of the painter
    // are undefined on return.
    QPainter& BeginQtPainting();

    // Ends drawing on a bitmap canvas (the bitmap's pixels are then current); a no-op for an
    // external painter. The next drawing call begins again with the same state.
    void Release();

    // The Qt font for a canvas font (Arial and Tahoma mapped), without anti-aliasing.
    static QFont MakeQFont(const TKEPFont& Font);

private:
    friend class TKEPBitmap;
    explicit TKEPCanvas(TKEPBitmap& Owner);
    struct TDeviceState {
        TKEPPoint Origin;
        bool HasClip = false;
        TKEPRect Clip; // device coordinates
    };
    // The active painter, begun on demand; nullptr for an empty bitmap.
    QPainter* Active();
    const QFont& CurrentQFont();
    void ApplyState();
    void StrokePath(bool Closed, std::span<const TKEPPoint> Points);

    TKEPBitmap* FOwner = nullptr;
    QPainter* FExternal = nullptr;
    std::unique_ptr<QPainter> FPainter;
    int FExternalWidth = 0;
    int FExternalHeight = 0;
    TKEPPen FPen;
    TKEPBrush FBrush;
    TKEPFont FFont;
    TCopyMode FCopyMode = TCopyMode::cmSrcCopy;
    TKEPPoint FPenPos;
    TDeviceState FState;
    std::vector<TDeviceState> FStack;
    int FLockCount = 0;
    TKEPFont FFontCacheKey;
    std::unique_ptr<QFont> FFontCache;
    std::unique_ptr<QFontMetrics> FMetricsCache;
};
