/*
 * Checks text for valid UTF-8 and recodes other text byte by byte from an 8-bit code page.
 * TextAsUtf8 decides for the text as a whole: one bad sequence sends all of it through the table
 * and AppendUtf8, so proper multi-byte characters beside it are recoded as single bytes too.
 */
#include "KEP_ResultsText.h"

#include <cstdint>

bool IsValidUtf8(std::string_view Text) {
    std::size_t I = 0;
    while (I < Text.size()) {
        const auto B = static_cast<unsigned char>(Text[I]);
        if (B < 0x80) {
            ++I;
            continue;
        }
        int More = 0;
        std::uint32_t Code = 0;
        // The lead ranges leave out C0 and C1, which could only start overlong forms, F5 and
        // above, which exceed U+10FFFF, and 80 to BF, which are continuation bytes.
        if (B >= 0xC2 && B <= 0xDF) {
            More = 1;
            Code = B & 0x1F;
        } else if (B >= 0xE0 && B <= 0xEF) {
            More = 2;
            Code = B & 0x0F;
        } else if (B >= 0xF0 && B <= 0xF4) {
            More = 3;
            Code = B & 0x07;
        } else {
            return false;
        }
        if (I + static_cast<std::size_t>(More) >= Text.size()) return false;
        for (int K = 1; K <= More; ++K) {
            const auto C = static_cast<unsigned char>(Text[I + static_cast<std::size_t>(K)]);
            if ((C & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            Code = (Code << 6) | (C & 0x3F);
        }
        // The lead byte alone does not rule these out: E0 80 80 is overlong, and F4 90 80 80 would
        // be 0x110000.
        if ((More == 2 && Code < 0x800) || (More == 3 && Code < 0x10000) || Code > 0x10FFFF ||
            (Code >= 0xD800 && Code <= 0xDFFF))
            return false;
        I += static_cast<std::size_t>(More) + 1;
    }
    return true;
}

namespace {
// Windows-1252 0x80..0x9F; 0 marks the five bytes the code page leaves undefined, which are
// then taken as the C1 control of the same number.
constexpr std::uint16_t Cp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                          0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Writes up to three bytes, enough for codes up to 0xFFFF; the largest in the table is 0x2122.
void AppendUtf8(std::string& Out, std::uint32_t Code) {
    if (Code < 0x80) {
        Out += static_cast<char>(Code);
    } else if (Code < 0x800) {
        Out += static_cast<char>(0xC0 | (Code >> 6));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
        Out += static_cast<char>(0xE0 | (Code >> 12));
        Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Code & 0x3F));
    }
}
} // namespace

std::string TextAsUtf8(std::string_view Text) {
    if (IsValidUtf8(Text)) return std::string(Text);
    std::string Out;
    Out.reserve(Text.size() * 2);
    for (char Ch : Text) {
        const auto B = static_cast<unsigned char>(Ch);
        std::uint32_t Code = B;
        // Bytes from A0 up have the same number in Unicode, so E9 stays U+00E9 and is written as
        // C3 A9.
        if (B >= 0x80 && B <= 0x9F && Cp1252High[B - 0x80] != 0) Code = Cp1252High[B - 0x80];
        AppendUtf8(Out, Code);
    }
    return Out;
}
