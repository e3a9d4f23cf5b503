#include "KEP_PlatformFormat.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTime>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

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

namespace {

// The wall-clock time now. The zone is looked up again at most once a minute: every logged
// event asks for a time stamp, and looking it up (a file check each time) costs far more than
// the conversion.
QTime LocalTimeNow() {
    using Clock = std::chrono::system_clock;
    static std::chrono::steady_clock::time_point ZoneRead;
    static bool ZoneKnown = false;
    const auto Steady = std::chrono::steady_clock::now();
    if (!ZoneKnown || Steady - ZoneRead >= std::chrono::minutes(1)) {
        tzset();
        ZoneRead = Steady;
        ZoneKnown = true;
    }
    const auto Now = Clock::now();
    const std::time_t Seconds = Clock::to_time_t(Now);
    const auto Millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(Now.time_since_epoch()).count() % 1000;
    std::tm Local{};
#if defined(_WIN32)
    if (localtime_s(&Local, &Seconds) != 0) return QTime::currentTime();
#else
    if (localtime_r(&Seconds, &Local) == nullptr) return QTime::currentTime();
#endif
    // A leap second (60) is shown as the last second of its minute.
    return QTime(Local.tm_hour, Local.tm_min, std::min(Local.tm_sec, 59),
                 static_cast<int>(Millis < 0 ? 0 : Millis));
}

} // namespace

std::string TimeStamp() {
    const QLocale Locale = QLocale::system();
    // Qt's long time format carries the time zone ("t"); the log shows the wall-clock time only.
    // The cleaned format is kept for the locale's format it came from.
    static QString LongFormat;
    static QString Format = QStringLiteral("HH:mm:ss");
    static bool Cleaned = false;
    // Events come in bursts within one second: its text is kept (unless the format shows
    // fractions of a second).
    static std::string LastText;
    static QString LastLocale;
    static int LastSecond = -1;
    const QString Long = Locale.timeFormat(QLocale::LongFormat);
    if (!Cleaned || Long != LongFormat) {
        static const QRegularExpression ZoneField(QStringLiteral("\\s*t+\\s*"));
        QString Clean = Long;
        Clean.remove(ZoneField);
        Format = Clean.trimmed().isEmpty() ? QStringLiteral("HH:mm:ss") : Clean.trimmed();
        LongFormat = Long;
        Cleaned = true;
        LastSecond = -1;
    }
    const QTime Now = LocalTimeNow();
    const int Second = Now.msecsSinceStartOfDay() / 1000;
    const QString Name = Locale.name();
    if (Second != LastSecond || Name != LastLocale) {
        LastText = Locale.toString(Now, Format).toStdString();
        LastSecond = Format.contains(QLatin1Char('z')) ? -1 : Second;
        LastLocale = Name;
    }
    return LastText;
}
