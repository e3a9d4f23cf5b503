// Bitmap formats, byte order, size and format changes, row access.
#include "KEP_PlatformBitmap.h"
#include "KEP_Types.h"

#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr TColor Background = clWhite;
// Three different bytes, so exchanged channels would show: red 0x56, green 0x34, blue 0x12.
constexpr TColor Ink = 0x123456;

// Rows hold blue, green, red in that order, and stepping by BytesPerPixel makes this work for 24
// and 32 bits alike; a fourth byte is ignored.
TColor PixelAt(TKEPBitmap& B, int X, int Y) {
    const std::uint8_t* Row = B.ScanLine(Y);
    const int Bpp = B.BytesPerPixel();
    return ColorFromRGB(Row[Bpp * X + 2], Row[Bpp * X + 1], Row[Bpp * X + 0]);
}

void FillBackgroundOf(TKEPBitmap& B, TColor Color) {
    B.Canvas().Brush().Style = TBrushStyle::bsSolid;
    B.Canvas().Brush().Color = Color;
    B.Canvas().FillRect({0, 0, B.Width(), B.Height()});
}

// Leaves the brush solid and in the background colour, so a caller has to set its own colour
// before drawing.
void Clear(TKEPBitmap& B) {
    B.Canvas().Brush().Style = TBrushStyle::bsSolid;
    B.Canvas().Brush().Color = Background;
    B.Canvas().FillRect({0, 0, B.Width(), B.Height()});
}

} // namespace

namespace {

struct TPixelFormatCase {
    const char* Name;
    TPixelFormat Format;
    int Bytes;
};

void PrintTo(const TPixelFormatCase& C, std::ostream* Out) { *Out << C.Name; }

class PlatformBitmapFormat : public ::testing::TestWithParam<TPixelFormatCase> {};

TEST_P(PlatformBitmapFormat, StoresBlueGreenRed) {
    const TPixelFormatCase& C = GetParam();
    TKEPBitmap B(C.Format, 3, 2);
    EXPECT_EQ(B.BytesPerPixel(), C.Bytes);
    // pfDevice is only a request: the bitmap reports the concrete 32-bit format it got.
    EXPECT_EQ(B.PixelFormat(), C.Format == TPixelFormat::pfDevice ? TPixelFormat::pf32bit : C.Format);
    B.Canvas().Brush().Color = ColorFromRGB(10, 20, 30);
    // Right and bottom are exclusive, so just pixel (1, 0) is filled. Its bytes start at offset 3
    // or 4, which also checks the pixel step.
    B.Canvas().FillRect({1, 0, 2, 1});
    const std::uint8_t* Row = B.ScanLine(0);
    EXPECT_EQ(Row[C.Bytes + 0], 30);
    EXPECT_EQ(Row[C.Bytes + 1], 20);
    EXPECT_EQ(Row[C.Bytes + 2], 10);
}

INSTANTIATE_TEST_SUITE_P(Formats, PlatformBitmapFormat,
                         ::testing::Values(TPixelFormatCase{"Bits24", TPixelFormat::pf24bit, 3},
                                           TPixelFormatCase{"Bits32", TPixelFormat::pf32bit, 4},
                                           TPixelFormatCase{"Device", TPixelFormat::pfDevice, 4}),
                         [](const ::testing::TestParamInfo<TPixelFormatCase>& Info) {
                             return std::string(Info.param.Name);
                         });

} // namespace

TEST(PlatformBitmap, SizeChangeKeepsTheOverlapAndFormatChangeConverts) {
    TKEPBitmap B(TPixelFormat::pf32bit, 4, 4);
    Clear(B);
    B.Canvas().Brush().Color = Ink;
    B.Canvas().FillRect({0, 0, 2, 2});
    // Wider but lower, so 4 x 3 pixels overlap. (1, 1) is the last inked pixel of the 2 x 2 square
    // and (2, 1) its first neighbour outside.
    B.SetSize(6, 3);
    EXPECT_EQ(B.Width(), 6);
    EXPECT_EQ(B.Height(), 3);
    EXPECT_EQ(PixelAt(B, 1, 1), Ink);
    EXPECT_EQ(PixelAt(B, 2, 1), Background);
    B.SetPixelFormat(TPixelFormat::pf24bit);
    EXPECT_EQ(B.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(PixelAt(B, 1, 1), Ink);
    B.SetSize(0, 0);
    // The format outlives an empty size. Drawing is then ignored, while asking for a row throws,
    // since there is no memory to point to.
    EXPECT_EQ(B.PixelFormat(), TPixelFormat::pf24bit);
    B.Canvas().FillRect({0, 0, 5, 5}); // nothing to draw on, nothing happens
    EXPECT_THROW(B.ScanLine(0), EKEPError);
}

TEST(PlatformBitmap, NewBitmapIsBlackAndAnImpossibleSizeLeavesItEmpty) {
    for (TPixelFormat F : {TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        TKEPBitmap B(F, 5, 3);
        // Compares bytes rather than colours, so the fourth byte of a 32-bit pixel must be zero
        // too.
        for (int Y = 0; Y < 3; ++Y)
            for (int I = 0; I < 5 * B.BytesPerPixel(); ++I) ASSERT_EQ(B.ScanLine(Y)[I], 0);
    }
    // 2^20 x 2^20 pixels of 4 bytes would be 2^42 bytes. The constructor does not throw; the size
    // becomes 0 x 0 and the format is kept.
    TKEPBitmap Huge(TPixelFormat::pf32bit, 1 << 20, 1 << 20);
    EXPECT_EQ(Huge.Width(), 0);
    EXPECT_EQ(Huge.Height(), 0);
    Huge.Canvas().FillRect({0, 0, 10, 10}); // nothing to draw on
    EXPECT_EQ(Huge.PixelFormat(), TPixelFormat::pf32bit);
}

// Large pictures reuse the memory of freed ones; every bitmap keeps its own pixels, whatever
// the order in which they come and go.
TEST(PlatformBitmap, LargeBitmapsComeAndGoInAnyOrder) {
    // 1024 x 512 comes twice, so a size returns while other bitmaps have come and gone in between.
    const int Sizes[][2] = {{1024, 512}, {1248, 328}, {700, 700}, {2000, 900}, {1024, 512}, {600, 500}};
    std::vector<std::unique_ptr<TKEPBitmap>> Alive;
    for (int Round = 0; Round < 3; ++Round) {
        for (const auto& S : Sizes) {
            auto B = std::make_unique<TKEPBitmap>(TPixelFormat::pf32bit, S[0], S[1]);
            ASSERT_EQ(B->Width(), S[0]);
            // At most three bitmaps are alive here, so the blue part is at most 120 and stays
            // within a byte.
            const TColor Mark = ColorFromRGB(S[0] & 0xFF, S[1] & 0xFF, static_cast<int>(Alive.size()) * 40);
            FillBackgroundOf(*B, Mark);
            Alive.push_back(std::move(B));
            // The position removed moves with the round: the oldest first, then the second, then
            // the third of four. The newest always stays.
            if (Alive.size() > 3) Alive.erase(Alive.begin() + (Round % 3));
        }
        // Two bitmaps sharing memory would overwrite each other, so the first, middle and last
        // pixel of each survivor must agree.
        for (auto& B : Alive) {
            const TColor First = PixelAt(*B, 0, 0);
            EXPECT_EQ(PixelAt(*B, B->Width() - 1, B->Height() - 1), First);
            EXPECT_EQ(PixelAt(*B, B->Width() / 2, B->Height() / 2), First);
        }
    }
}
