// Colour values and their resolution, and the font settings' change notification.
#include "KEP_PlatformGraphics.h"
#include "KEP_PlatformBitmap.h"

#include <QGuiApplication>
#include <QPalette>
#include <gtest/gtest.h>

namespace {

TColor PixelAt(TKEPBitmap& B, int X, int Y) {
    const std::uint8_t* Row = B.ScanLine(Y);
    const int Bpp = B.BytesPerPixel();
    return ColorFromRGB(Row[Bpp * X + 2], Row[Bpp * X + 1], Row[Bpp * X + 0]);
}

} // namespace

TEST(PlatformGraphics, SystemColoursResolveThroughThePalette) {
    EXPECT_EQ(ColorToRGB(0x00123456u), 0x123456u);
    const TColor Face = ColorToRGB(clBtnFace);
    // Taken from the running application's palette, so the test holds under any theme.
    const QColor Expected = QGuiApplication::palette().color(QPalette::Active, QPalette::Button);
    EXPECT_EQ(Face, ColorFromRGB(Expected.red(), Expected.green(), Expected.blue()));
    TKEPBitmap B(TPixelFormat::pf32bit, 2, 2);
    B.Canvas().Brush().Color = clBtnFace;
    B.Canvas().FillRect({0, 0, 2, 2});
    EXPECT_EQ(PixelAt(B, 1, 1), Face);
    // Red is the lowest byte of a colour value and blue the highest of the three.
    EXPECT_EQ(RedOf(0x9DAEBD), 0xBD);
    EXPECT_EQ(BlueOf(0x9DAEBD), 0x9D);
}

TEST(PlatformGraphics, FontNotifiesChangedValuesAndCopiesWithoutItsHandler) {
    TKEPFont F("Arial", 11);
    int Changes = 0;
    F.OnChange = [&] { ++Changes; };
    // Setting a value the font already has must not notify; black counts as such, being the
    // default colour.
    F.SetSize(11);
    F.SetName("Arial");
    F.SetColor(clBlack);
    EXPECT_EQ(Changes, 0);
    // A negative height stands for a size of the same amount, here 13. This and the style make two
    // notifications.
    F.SetHeight(-13);
    EXPECT_EQ(F.Size(), 13);
    EXPECT_EQ(F.Height(), -13);
    F.SetStyle({TFontStyle::fsBold});
    EXPECT_EQ(Changes, 2);
    // The count can only rise if F keeps its own handler, as the temporary has none.
    F = TKEPFont("Tahoma", 75, {}, clRed); // one notification for the whole assignment
    EXPECT_EQ(Changes, 3);
    EXPECT_EQ(F.Name(), "Tahoma");
    const TKEPFont Copy(F);
    // A copied handler would make changes to the copy notify F's owner.
    EXPECT_FALSE(Copy.OnChange);
    EXPECT_TRUE(Copy.SameValues(F));
}
