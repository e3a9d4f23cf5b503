#include "KEP_PlatformFormat.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTime>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

std::string FormatGeneralWith(double Value, int Precision, int Digits, const std::string& DecimalSeparator) {
    if (std::isnan(Value)) return "NAN";
    if (std::isinf(Value)) return Value < 0 ? "-INF" : "INF";
    if (Value == 0) return "0";
    Precision = std::clamp(Precision, 1, 18);
    Digits = std::clamp(Digits, 0, 4);

    // The C library rounds correctly; only the digits and the exponent are taken from its text,
    // so the process locale's separator in that text does not matter.
    char Buffer[64];
    std::snprintf(Buffer, sizeof(Buffer), "%.*e", Precision - 1, std::fabs(Value));
    std::string Mantissa;
    const char* P = Buffer;
    for (; *P && *P != 'e'; ++P)
        if (*P >= '0' && *P <= '9') Mantissa += *P;
    const int SciExponent = (*P == 'e') ? std::atoi(P + 1) : 0;
    while (Mantissa.size() > 1 && Mantissa.back() == '0') Mantissa.pop_back();

    std::string Result = Value < 0 ? "-" : "";
    const int E = SciExponent + 1; // value = 0.ddd * 10^E
    if (E <= Precision && E >= -3) {
        if (E <= 0) {
            Result += "0" + DecimalSeparator + std::string(static_cast<std::size_t>(-E), '0') + Mantissa;
        } else {
            const auto IntDigits = static_cast<std::size_t>(E);
            if (Mantissa.size() <= IntDigits) {
                Result += Mantissa + std::string(IntDigits - Mantissa.size(), '0');
            } else {
                Result += Mantissa.substr(0, IntDigits) + DecimalSeparator + Mantissa.substr(IntDigits);
            }
        }
        return Result;
    }
    Result += Mantissa.substr(0, 1);
    if (Mantissa.size() > 1) Result += DecimalSeparator + Mantissa.substr(1);
    Result += "E";
    if (SciExponent < 0) Result += "-";
    std::string ExponentText = std::to_string(std::abs(SciExponent));
    if (static_cast<int>(ExponentText.size()) < Digits)
        ExponentText.insert(0, static_cast<std::size_t>(Digits) - ExponentText.size(), '0');
    return Result + ExponentText;
}

std::string LocaleDecimalSeparator() { return QLocale::system().decimalPoint().toStdString(); }

std::string FormatGeneral(double Value, int Precision, int Digits) {
    return FormatGeneralWith(Value, Precision, Digits, LocaleDecimalSeparator());
}

std::string TimeStamp() {
    const QLocale Locale = QLocale::system();
    // Qt's long time format carries the time zone ("t"); the log shows the wall-clock time only.
    QString Format = Locale.timeFormat(QLocale::LongFormat);
    // Compiled once: every logged event asks for a time stamp.
    static const QRegularExpression ZoneField(QStringLiteral("\\s*t+\\s*"));
    Format.remove(ZoneField);
    if (Format.trimmed().isEmpty()) Format = QStringLiteral("HH:mm:ss");
    return Locale.toString(QTime::currentTime(), Format.trimmed()).toStdString();
}
