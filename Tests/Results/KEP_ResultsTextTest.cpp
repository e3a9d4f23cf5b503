/*
 * Runs one table of byte strings through IsValidUtf8 and TextAsUtf8. Valid UTF-8 must come back
 * unchanged; anything else is recoded as a whole, byte by byte, as Windows-1252.
 */
#include "KEP_ResultsText.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(ResultsText, Utf8ValidationAndRecoding) {
    struct TCase {
        std::string In;
        bool Valid;
        std::string Out;
    };
    // In the bytes E0 80 AF, 80 is the euro sign of Windows-1252 and becomes E2 82 AC, while E0
    // and AF become C3 A0 and C2 AF.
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
        // Recoded output must itself be valid, whatever bytes came in.
        EXPECT_TRUE(IsValidUtf8(TextAsUtf8(C.In)));
    }
}

} // namespace
