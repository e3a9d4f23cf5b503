// Text helpers of the results tool that must not depend on the user's locale: numbers always
// with '.' as the decimal point; text for the output files is made valid UTF-8 by TextAsUtf8 of
// the results library.
//
// Thread: any; pure functions.
#pragma once

#include "KEP_ResultsText.h"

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
