#include "TonvikResultsText.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

TEST(TonvikResultsText, NumbersAreShortWithAPointAndNoNegativeZero) {
    EXPECT_EQ(FormatNumber(5.625), "5.625");
    EXPECT_EQ(FormatNumber(0.4219, 4), "0.4219");
    EXPECT_EQ(FormatNumber(1.23456, 3), "1.23");
    EXPECT_EQ(FormatNumber(-0.0), "0");
    EXPECT_EQ(FormatNumber(1e-7, 4), "1e-07");
    EXPECT_EQ(FormatNumber(std::nan("")), "");
    EXPECT_EQ(FormatNumber(INFINITY), "");
    EXPECT_EQ(FormatNumber(-0.00001, 1), "-1e-05");
    EXPECT_EQ(FormatNumber(0.1 + 0.2), "0.30000000000000004"); // shortest exact form
}

TEST(TonvikResultsText, Utf8ValidationAndRecoding) {
    struct TCase {
        std::string In;
        bool Valid;
        std::string Out;
    };
    const std::vector<TCase> Cases = {
        {"ascii", true, "ascii"},
        {"\xc3\xa4", true, "\xc3\xa4"},
        {"\xe2\x82\xac", true, "\xe2\x82\xac"},
        {"\xf0\x9f\x8e\xa7", true, "\xf0\x9f\x8e\xa7"},
        {"\xe4", false, "\xc3\xa4"},                                             // Latin-1 a-umlaut
        {"\xc3", false, "\xc3\x83"},                                             // cut sequence
        {"\xc0\xaf", false, "\xc3\x80\xc2\xaf"},                                 // overlong
        {"\xe0\x80\xaf", false, "\xc3\xa0\xe2\x82\xac\xc2\xaf"},                 // overlong three-byte
        {"\xed\xa0\x80", false, "\xc3\xad\xc2\xa0\xe2\x82\xac"},                 // surrogate
        {"\xf4\x90\x80\x80", false, "\xc3\xb4\xc2\x90\xe2\x82\xac\xe2\x82\xac"}, // above U+10FFFF
        {"\x81", false, "\xc2\x81"},                                             // undefined in Windows-1252
    };
    for (const TCase& C : Cases) {
        EXPECT_EQ(IsValidUtf8(C.In), C.Valid) << C.In;
        EXPECT_EQ(TextAsUtf8(C.In), C.Out) << C.In;
        EXPECT_TRUE(IsValidUtf8(TextAsUtf8(C.In)));
    }
}

} // namespace

namespace {

TEST(TonvikResultsText, ReadableNumbersAvoidExponentsForLargeValues) {
    EXPECT_EQ(FormatReadable(27512.0, 4), "27512");
    EXPECT_EQ(FormatReadable(4960.4, 3), "4960");
    EXPECT_EQ(FormatReadable(1e5, 3), "100000");
    EXPECT_EQ(FormatReadable(5.625, 3), "5.62");
    EXPECT_EQ(FormatReadable(999.4, 3), "999");
    EXPECT_EQ(FormatReadable(0.00001234, 3), "1.23e-05");
    EXPECT_EQ(FormatReadable(2e15, 3), "2e+15");
    EXPECT_EQ(FormatReadable(std::nan(""), 3), "");
}

} // namespace
