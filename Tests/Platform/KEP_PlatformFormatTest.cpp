/*
 * Pins down the exact text FormatGeneralWith gives for a number, mostly through a table, and the
 * shape of TimeStamp's result. The table runs with a point as separator; separate tests cover a
 * comma and the non-finite values.
 */
#include "KEP_PlatformFormat.h"
#include "KEP_TestNames.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>
#include <string>

namespace {

// Precision limits the significant digits and Digits is the least length of the exponent: 27512
// with 4 and 4 becomes "2.751E0004".
struct TFormatCase {
    double Value;
    int Precision, Digits;
    const char* Text;
};

void PrintTo(const TFormatCase& C, std::ostream* Out) {
    *Out << C.Value << " precision " << C.Precision << " digits " << C.Digits;
}

// Rounding comes before the choice of notation: 99.96 at precision 3 becomes 100, which still
// fits, while 9999.6 at precision 4 becomes 10000 and needs an exponent. Negative zero loses its
// sign.
const TFormatCase FormatCases[] = {
    {10, 4, 4, "10"},
    {7.5, 4, 4, "7.5"},
    {0.5625, 4, 4, "0.5625"},
    {1000, 4, 4, "1000"},
    {27512, 4, 4, "2.751E0004"},
    {0.0001234, 4, 4, "0.0001234"},
    {0.00001234, 4, 4, "1.234E-0005"},
    {5.625, 4, 4, "5.625"},
    {31, 4, 4, "31"},
    {-7.5, 2, 2, "-7.5"},
    {-15, 2, 2, "-15"},
    {3, 2, 2, "3"},
    {0, 4, 4, "0"},
    {-0.0, 4, 4, "0"},
    {123.456, 2, 2, "1.2E02"},
    {99.96, 3, 0, "100"},
    {9999.6, 4, 4, "1E0004"},
    {0.1f, 15, 0, "0.100000001490116"},
    {1e20, 15, 0, "1E20"},
    {-3, 15, 0, "-3"},
    {20, 4, 4, "20"},
    {1.0e-300, 4, 0, "1E-300"},
};

class FormatGeneralTable : public ::testing::TestWithParam<TFormatCase> {};

TEST_P(FormatGeneralTable, GivesTheText) {
    const TFormatCase& C = GetParam();
    EXPECT_EQ(FormatGeneralWith(C.Value, C.Precision, C.Digits, "."), C.Text);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatGeneralTable, ::testing::ValuesIn(FormatCases),
                         [](const ::testing::TestParamInfo<TFormatCase>& Info) {
                             // Test names must be unique. 0 and -0.0 share precision and digits,
                             // so ValueName has to tell them apart.
                             return ValueName(Info.param.Value) + "_Precision" +
                                    std::to_string(Info.param.Precision) + "_Digits" +
                                    std::to_string(Info.param.Digits);
                         });

TEST(FormatGeneralTest, TheDecimalSeparatorIsTheOneGiven) {
    EXPECT_EQ(FormatGeneralWith(7.5, 4, 4, ","), "7,5");
    EXPECT_EQ(FormatGeneralWith(27512, 4, 4, ","), "2,751E0004");
}

TEST(FormatGeneralTest, NonFiniteValues) {
    EXPECT_EQ(FormatGeneralWith(std::numeric_limits<double>::quiet_NaN(), 4, 4, "."), "NAN");
    EXPECT_EQ(FormatGeneralWith(std::numeric_limits<double>::infinity(), 4, 4, "."), "INF");
    EXPECT_EQ(FormatGeneralWith(-std::numeric_limits<double>::infinity(), 4, 4, "."), "-INF");
}

TEST(TimeStampTest, IsAWallClockTimeWithoutZone) {
    // The anchored pattern must match the whole text; the optional AM or PM allows for a 12-hour
    // clock.
    const std::string T = TimeStamp();
    EXPECT_TRUE(
        QRegularExpression(QRegularExpression::anchoredPattern(R"(\d{1,2}:\d{2}:\d{2}( ?[AaPp][Mm])?)"))
            .match(QString::fromStdString(T))
            .hasMatch())
        << T;
}

} // namespace
