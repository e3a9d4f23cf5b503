// Number and time texts in the user's regional settings, as captions, log lines and the
// settings file show them.
//
// FormatGeneral(Value, Precision, Digits): Value rounded to Precision significant digits (1..18)
// and written with the locale's decimal separator, trailing zeros and a trailing separator
// removed. Fixed notation when the rounded value has at most Precision digits before the
// separator and is not smaller than 0.0001 in magnitude (decimal exponent of the form
// 0.ddd·10^E not below −3); otherwise one digit, the separator, the remaining digits, "E", a
// minus sign only for a negative exponent and the exponent padded with zeros to at least Digits
// (0..4) digits. 27512 with (4, 4) gives "2.751E0004"; 0.5625 with (4, 4) gives "0.5625". Zero
// gives "0"; not-a-number "NAN"; infinities "INF" and "-INF". Halves round as the C library
// rounds the binary value (to nearest).
//
// Thread: any. No allocation beyond the returned string.
#pragma once

#include <string>

std::string FormatGeneral(double Value, int Precision, int Digits);
std::string FormatGeneralWith(double Value, int Precision, int Digits, const std::string& DecimalSeparator);

// The decimal separator of the user's regional settings (for example "." or ",").
std::string LocaleDecimalSeparator();

// The current local time in the user's long time format, without a time zone (for example
// "14:03:27").
std::string TimeStamp();
