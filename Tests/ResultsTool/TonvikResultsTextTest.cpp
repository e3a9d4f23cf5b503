/*
 * Pins down, with fixed inputs, how numbers become text: always with a point, empty for NaN or
 * infinity, and free of a negative zero.
 */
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

TEST(TonvikResultsText, ReadableNumbersAvoidExponentsForLargeValues) {
    EXPECT_EQ(FormatReadable(27512.0, 4), "27512");
    EXPECT_EQ(FormatReadable(4960.4, 3), "4960");
    EXPECT_EQ(FormatReadable(1e5, 3), "100000");
    // The value 5.625 is exact in binary, so three digits is a true tie and goes to the even 5.62.
    // Above, 4960.4 keeps all four whole digits though three were asked for.
    EXPECT_EQ(FormatReadable(5.625, 3), "5.62");
    EXPECT_EQ(FormatReadable(999.4, 3), "999");
    EXPECT_EQ(FormatReadable(0.00001234, 3), "1.23e-05");
    EXPECT_EQ(FormatReadable(2e15, 3), "2e+15");
    EXPECT_EQ(FormatReadable(std::nan(""), 3), "");
}

} // namespace
