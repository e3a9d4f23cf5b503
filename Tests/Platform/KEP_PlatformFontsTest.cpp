// Registration of the bundled fonts and the mapping of the windows' font names.
#include "KEP_PlatformFonts.h"
#include "KEP_PlatformBitmap.h"

#include <QFontDatabase>
#include <gtest/gtest.h>
#include <string>

TEST(PlatformFonts, TahomaIsRegisteredAndArialMapsToItsMetricTwin) {
    ASSERT_TRUE(RegisterApplicationFonts()) << "fonts-wine's tahoma.ttf is missing";
    EXPECT_EQ(ResolveFontFamily("Arial"), "Liberation Sans");
    const std::string Tahoma = ResolveFontFamily("Tahoma");
    EXPECT_TRUE(QFontDatabase::families().contains(QString::fromStdString(Tahoma)));
    EXPECT_EQ(ResolveFontFamily("Courier"), "Courier");
    // The pixel size is the character height: a bold font differs from a regular one.
    TKEPBitmap B(TPixelFormat::pf32bit, 1, 1);
    B.Canvas().Font() = TKEPFont("Tahoma", 30);
    const int Regular = B.Canvas().TextWidth("Mmmm");
    B.Canvas().Font().SetStyle({TFontStyle::fsBold});
    EXPECT_GT(B.Canvas().TextWidth("Mmmm"), Regular);
    B.Canvas().Font().SetSize(60);
    EXPECT_GT(B.Canvas().TextWidth("Mmmm"), 2 * Regular);
}
