// Geometry and state rules of the canvas, read back from 32-bit bitmaps.
#include "KEP_PlatformCanvas.h"
#include "KEP_PlatformBitmap.h"
#include "KEP_PlatformFonts.h"
#include "KEP_Types.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr TColor Background = clWhite;
constexpr TColor Ink = 0x123456;

// ScanLine ends a painting in progress, so pixels may be read between drawing calls; the canvas
// goes on afterwards.
TColor PixelAt(TKEPBitmap& B, int X, int Y) {
    const std::uint8_t* Row = B.ScanLine(Y);
    const int Bpp = B.BytesPerPixel();
    return ColorFromRGB(Row[Bpp * X + 2], Row[Bpp * X + 1], Row[Bpp * X + 0]);
}

// The columns of row Y whose pixel is not the background, as a string of '#' and '.'.
std::string RowMask(TKEPBitmap& B, int Y) {
    std::string S;
    for (int X = 0; X < B.Width(); ++X) S += PixelAt(B, X, Y) == Background ? '.' : '#';
    return S;
}

// Reads downwards: the first character is row 0, so the result compares with Mask just as a row
// does.
std::string ColumnMask(TKEPBitmap& B, int X) {
    std::string S;
    for (int Y = 0; Y < B.Height(); ++Y) S += PixelAt(B, X, Y) == Background ? '.' : '#';
    return S;
}

// Mask(8, 4, 7) is "....###.". Bounds outside the width are cut off, and an empty range such as
// (0, 0) gives dots only.
std::string Mask(int Width, int From, int To) { // '#' in [From, To)
    std::string S(static_cast<std::size_t>(Width), '.');
    for (int X = std::max(From, 0); X < std::min(To, Width); ++X) S[static_cast<std::size_t>(X)] = '#';
    return S;
}

// Fills through the canvas, so an origin or clip in force applies here too. The brush stays solid
// in the background colour and needs a new colour before the next visible fill.
void Clear(TKEPBitmap& B) {
    B.Canvas().Brush().Style = TBrushStyle::bsSolid;
    B.Canvas().Brush().Color = Background;
    B.Canvas().FillRect({0, 0, B.Width(), B.Height()});
}

} // namespace

TEST(PlatformCanvas, RectangleExcludesRightAndBottomEdge) {
    TKEPBitmap B(TPixelFormat::pf32bit, 20, 20);
    Clear(B);
    B.Canvas().Pen().Color = Ink;
    B.Canvas().Pen().Width = 1;
    // Without a fill only the outline is left, so the row below shows the two edges as single
    // pixels, at columns 5 and 14.
    B.Canvas().Brush().Style = TBrushStyle::bsClear;
    B.Canvas().Rectangle(5, 5, 15, 12);
    EXPECT_EQ(RowMask(B, 8), "....."
                             "#"
                             "........"
                             "#"
                             ".....");
    EXPECT_EQ(RowMask(B, 5), Mask(20, 5, 15));
    EXPECT_EQ(RowMask(B, 11), Mask(20, 5, 15));
    // Row 12 is the bottom coordinate itself and must stay empty; the lower edge was drawn in row
    // 11.
    EXPECT_EQ(RowMask(B, 12), Mask(20, 0, 0));

    Clear(B);
    B.Canvas().Brush().Style = TBrushStyle::bsSolid;
    B.Canvas().Brush().Color = Ink;
    B.Canvas().FillRect({2, 3, 7, 9});
    EXPECT_EQ(RowMask(B, 3), Mask(20, 2, 7));
    EXPECT_EQ(ColumnMask(B, 2), Mask(20, 3, 9));

    Clear(B);
    B.Canvas().Brush().Color = Ink;
    B.Canvas().FrameRect({2, 3, 7, 9});
    // The mask supplies column 2 and the replacement column 6, the last one inside the right edge
    // 7.
    EXPECT_EQ(RowMask(B, 5), Mask(20, 2, 3).replace(6, 1, "#"));
    EXPECT_EQ(RowMask(B, 8), Mask(20, 2, 7));
}

// A pen of width n is n pixels wide and centred on the outline: for odd n on the first and
// last covered pixel, for even n reaching n/2 outward and n/2 inward of the edge coordinates.
namespace {

struct TPenCase {
    int Width;
    // Half-open pixel ranges of the near and the far stroke. The shapes are square and symmetric,
    // so the same numbers serve for rows and columns.
    int LeftFrom, LeftTo, RightFrom, RightTo;
};

void PrintTo(const TPenCase& C, std::ostream* Out) { *Out << "width " << C.Width; }

class PlatformCanvasWidePen : public ::testing::TestWithParam<TPenCase> {};

TEST_P(PlatformCanvasWidePen, IsCentredOnTheOutline) {
    const TPenCase& C = GetParam();
    for (int Shape = 0; Shape < 2; ++Shape) {
        SCOPED_TRACE(Shape == 0 ? "rectangle" : "polygon");
        TKEPBitmap B(TPixelFormat::pf32bit, 40, 40);
        Clear(B);
        TKEPCanvas& Cv = B.Canvas();
        Cv.Pen().Color = Ink;
        Cv.Pen().Width = C.Width;
        Cv.Brush().Style = TBrushStyle::bsClear;
        if (Shape == 0) {
            Cv.Rectangle(10, 10, 30, 30);
        } else {
            // Rectangle leaves out its right and bottom coordinates while a polygon's outline runs
            // through its points, so the far corners differ for odd widths. Width 3 is centred on
            // 29 and covers 28 to 30; width 4 is centred on the edge 30 and covers 28 to 31. With
            // this shift both shapes must give the same pixels.
            const TKEPPoint Square[] = {{10, 10},
                                        {30 - C.Width % 2, 10},
                                        {30 - C.Width % 2, 30 - C.Width % 2},
                                        {10, 30 - C.Width % 2}};
            Cv.Polygon(Square);
        }
        std::string Expected = Mask(40, C.LeftFrom, C.LeftTo);
        for (int X = C.RightFrom; X < C.RightTo; ++X) Expected[static_cast<std::size_t>(X)] = '#';
        // Row and column 20 cross the middle of the shape, away from the corners, so they meet
        // just the two strokes.
        EXPECT_EQ(RowMask(B, 20), Expected);
        EXPECT_EQ(ColumnMask(B, 20), Expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, PlatformCanvasWidePen,
                         ::testing::Values(TPenCase{1, 10, 11, 29, 30}, TPenCase{2, 9, 11, 29, 31},
                                           TPenCase{3, 9, 12, 28, 31}, TPenCase{4, 8, 12, 28, 32}),
                         [](const ::testing::TestParamInfo<TPenCase>& Info) {
                             return "Width" + std::to_string(Info.param.Width);
                         });

} // namespace

TEST(PlatformCanvas, PolygonFillExcludesRightAndBottomEdge) {
    TKEPBitmap B(TPixelFormat::pf32bit, 20, 20);
    Clear(B);
    // With no outline the fill alone is measured: columns 4 to 13 and rows 4 to 9 for corners at
    // 4, 14 and 10. The solid brush style comes from Clear.
    B.Canvas().Pen().Style = TPenStyle::psClear;
    B.Canvas().Brush().Color = Ink;
    const TKEPPoint Square[] = {{4, 4}, {14, 4}, {14, 10}, {4, 10}};
    B.Canvas().Polygon(Square);
    EXPECT_EQ(RowMask(B, 6), Mask(20, 4, 14));
    EXPECT_EQ(ColumnMask(B, 6), Mask(20, 4, 10));
}

TEST(PlatformCanvas, ThinLineCoversStartAndExcludesEnd) {
    TKEPBitmap B(TPixelFormat::pf32bit, 20, 20);
    Clear(B);
    B.Canvas().Pen().Color = Ink;
    // Each LineTo starts where the one before ended and leaves out its own last pixel, so joined
    // lines paint a shared corner once.
    B.Canvas().MoveTo(3, 5);
    B.Canvas().LineTo(12, 5);
    B.Canvas().LineTo(12, 15);
    EXPECT_EQ(RowMask(B, 5),
              Mask(20, 3, 12).replace(12, 1, "#")); // the corner pixel comes from the second line
    EXPECT_EQ(ColumnMask(B, 12), Mask(20, 5, 15));
    // The pen position is the end point although its pixel was not painted.
    EXPECT_EQ((B.Canvas().PenPos()), (TKEPPoint{12, 15}));
    // Backwards: from 12 down to 3 covers 12 ... 4.
    Clear(B);
    B.Canvas().MoveTo(12, 2);
    B.Canvas().LineTo(3, 2);
    EXPECT_EQ(RowMask(B, 2), Mask(20, 4, 13));
}

TEST(PlatformCanvas, OriginShiftsAndClipLimitsDrawing) {
    TKEPBitmap B(TPixelFormat::pf32bit, 20, 20);
    Clear(B);
    TKEPCanvas& C = B.Canvas();
    EXPECT_EQ(C.ClipRect(), (TKEPRect{0, 0, 20, 20}));
    // Origin and clip changed from here on are undone by the matching RestoreState.
    C.SaveState();
    C.SetOrigin(5, 2); // logical (0, 0) lands on device (5, 2)
    // The clip is reported in logical coordinates: the device area 0 to 20 less the origin (5, 2)
    // gives -5 to 15 and -2 to 18.
    EXPECT_EQ(C.ClipRect(), (TKEPRect{-5, -2, 15, 18}));
    C.SetClipRect({0, 0, 4, 3});
    EXPECT_EQ(C.ClipRect(), (TKEPRect{0, 0, 4, 3}));
    C.Brush().Color = Ink;
    // Larger than the clip on every side, so the pixels show the clip alone: logical 4 x 3 at the
    // origin is device columns 5 to 8 and rows 2 to 4.
    C.FillRect({-10, -10, 30, 30});
    C.RestoreState();
    EXPECT_EQ(C.ClipRect(), (TKEPRect{0, 0, 20, 20}));
    EXPECT_EQ(RowMask(B, 2), Mask(20, 5, 9));
    EXPECT_EQ(ColumnMask(B, 5), Mask(20, 2, 5));
    // Drawing after the restore is unclipped again.
    C.FillRect({0, 19, 20, 20});
    // The brush got its ink colour after SaveState, and this row needs it still: the restore is
    // expected to bring back origin and clip but not the brush.
    EXPECT_EQ(RowMask(B, 19), Mask(20, 0, 20));
    C.RestoreState(); // unmatched: ignored
    EXPECT_EQ(C.Origin(), (TKEPPoint{0, 0}));
}

TEST(PlatformCanvas, StateSurvivesReadingPixelsBetweenDrawingCalls) {
    TKEPBitmap B(TPixelFormat::pf32bit, 10, 10);
    Clear(B);
    TKEPCanvas& C = B.Canvas();
    // Origin and clip must outlast the end of a painting, so the canvas has to apply them again
    // when drawing resumes. Columns 2 to 4 in row 3 prove both.
    C.SetOrigin(2, 2);
    C.IntersectClipRect({0, 0, 3, 3});
    (void)B.ScanLine(0); // ends the painting in progress
    C.Brush().Color = Ink;
    C.FillRect({0, 0, 10, 10});
    EXPECT_EQ(RowMask(B, 3), Mask(10, 2, 5));
}

TEST(PlatformCanvas, DrawCopiesABitmapAtAPosition) {
    TKEPBitmap Source(TPixelFormat::pf32bit, 3, 2);
    Source.Canvas().Brush().Color = Ink;
    Source.Canvas().FillRect({0, 0, 3, 2});
    // The source has 32 bits, so the 24-bit target also covers a copy between formats. 3 x 2
    // pixels at (4, 5) end at (6, 6).
    for (TPixelFormat F : {TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        TKEPBitmap Target(F, 8, 8);
        Clear(Target);
        Target.Canvas().Draw(4, 5, Source);
        EXPECT_EQ(RowMask(Target, 5), Mask(8, 4, 7));
        EXPECT_EQ(ColumnMask(Target, 4), Mask(8, 5, 7));
        EXPECT_EQ(PixelAt(Target, 6, 6), Ink);
    }
}

TEST(PlatformCanvas, TextIsPlacedByTheTopLeftOfItsCell) {
    TKEPBitmap B(TPixelFormat::pf32bit, 60, 40);
    Clear(B);
    TKEPCanvas& C = B.Canvas();
    C.Font() = TKEPFont("Arial", 20, {}, Ink);
    C.Brush().Style = TBrushStyle::bsClear;
    // The measured size is the reference for everything below: the ink has to stay inside it and
    // the solid brush has to fill it.
    const TKEPPoint Size = C.TextExtent("H");
    EXPECT_GT(Size.X, 5);
    EXPECT_GE(Size.Y, 20);
    C.TextOut(10, 10, "H");
    // Ink only inside the text cell, and some of it there.
    int Inked = 0;
    for (int Y = 0; Y < B.Height(); ++Y) {
        for (int X = 0; X < B.Width(); ++X) {
            if (PixelAt(B, X, Y) == Background) continue;
            ++Inked;
            EXPECT_TRUE(X >= 10 && X < 10 + Size.X && Y >= 10 && Y < 10 + Size.Y) << X << "," << Y;
        }
    }
    EXPECT_GT(Inked, 20);
    // Hard edges: every pixel is either background or the font colour.
    for (int Y = 0; Y < B.Height(); ++Y)
        for (int X = 0; X < B.Width(); ++X) {
            // Smoothed glyph edges would give mixed colours here.
            const TColor P = PixelAt(B, X, Y);
            EXPECT_TRUE(P == Background || P == Ink);
        }
    // A solid brush fills the cell.
    Clear(B);
    C.Brush().Style = TBrushStyle::bsSolid;
    C.Brush().Color = 0x00FF00;
    C.TextOut(0, 0, "H");
    EXPECT_EQ(PixelAt(B, 0, 0), 0x00FF00u);
    // The last pixel of the cell is filled and the next one diagonally is not, so the filled area
    // ends where TextExtent says.
    EXPECT_EQ(PixelAt(B, Size.X - 1, Size.Y - 1), 0x00FF00u);
    EXPECT_EQ(PixelAt(B, Size.X, Size.Y), Background);
}

TEST(PlatformCanvas, ExternalPainterKeepsItsStateAfterTheCanvas) {
    QImage Image(10, 10, QImage::Format_RGB32);
    Image.fill(Qt::white);
    QPainter P(&Image);
    // The painter's own shift and the canvas origin add up: 1 + 3 puts logical (0, 0) on image
    // pixel (4, 4). The canvas lives in an inner block so that it is gone before the painter's
    // transform is checked.
    P.translate(1, 1);
    {
        TKEPCanvas C(P, 10, 10);
        C.SetOrigin(3, 3);
        C.Brush().Color = Ink;
        C.FillRect({0, 0, 1, 1});
    }
    EXPECT_EQ(P.worldTransform().dx(), 1.0);
    P.end();
    EXPECT_EQ(Image.pixelColor(4, 4), ColorToQColor(Ink));
}
