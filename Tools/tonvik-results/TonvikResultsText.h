// Text helpers of the results tool that must not depend on the user's locale: numbers always
// with '.' as the decimal point, and text turned into valid UTF-8 for the output files.
//
// Thread: any; pure functions.
#pragma once

#include <string>
#include <string_view>

// Value with at most Significant significant digits (1..17; 0 gives the shortest text that
// reads back to the same double), '.' as decimal point, no thousands separator, trailing zeros
// dropped, an exponent ("1.5e-07") only where plain notation would be unwieldy. NaN and the
// infinities give an empty text: callers decide how a missing number is written.
std::string FormatNumber(double Value, int Significant = 0);

// For people rather than programs: as FormatNumber, but a value with more digits before the
// point than Significant is rounded to a whole number instead of taking an exponent ("27510",
// not "2.751e+04"), up to 1e15; small values keep the exponent form below 0.0001.
std::string FormatReadable(double Value, int Significant);

// Text unchanged when it is valid UTF-8 (no overlong forms, no surrogates); otherwise every
// byte is read as Windows-1252 (the 8-bit code page older logs were written in) and recoded,
// so the result is always valid UTF-8. NUL bytes are kept (callers escape them).
std::string TextAsUtf8(std::string_view Text);

bool IsValidUtf8(std::string_view Text);
