/*
 * Turns doubles into text with std::to_chars, which ignores the locale; FormatReadable picks the
 * rounding and leaves the writing to FormatNumber.
 */
#include "TonvikResultsText.h"

#include <charconv>
#include <cmath>
#include <cstdint>

std::string FormatNumber(double Value, int Significant) {
    if (!std::isfinite(Value)) return {};
    if (Value == 0.0) Value = 0.0; // no "-0"
    char Buffer[64];
    std::to_chars_result R{};
    if (Significant <= 0) {
        R = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value);
    } else {
        if (Significant > 17) Significant = 17;
        R = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value, std::chars_format::general, Significant);
    }
    return std::string(Buffer, R.ptr);
}

std::string FormatReadable(double Value, int Significant) {
    // With three digits, 27510.4 is at least 1000 and becomes "27510", while 0.01234 goes on as
    // "0.0123".
    if (std::isfinite(Value) && std::fabs(Value) < 1e15 && std::fabs(Value) >= std::pow(10.0, Significant))
        return FormatNumber(std::round(Value), 17);
    return FormatNumber(Value, Significant);
}
