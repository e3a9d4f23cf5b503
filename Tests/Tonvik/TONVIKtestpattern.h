// Pattern checks for the tests (Qt's regular expressions).
#pragma once

#include <QRegularExpression>
#include <string>

inline bool MatchesPattern(const std::string& Text, const std::string& Pattern) {
    return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromStdString(Pattern)))
        .match(QString::fromStdString(Text))
        .hasMatch();
}

inline bool ContainsPattern(const std::string& Text, const std::string& Pattern) {
    return QRegularExpression(QString::fromStdString(Pattern)).match(QString::fromStdString(Text)).hasMatch();
}

// The message of a line that starts with a time stamp and " - ", or an empty optional marker.
inline bool SplitStampedLine(const std::string& Line, std::string& Message) {
    static const QRegularExpression Stamp(QStringLiteral(R"(^\d{1,2}:\d{2}:\d{2}( ?[AaPp][Mm])? - (.*)$)"));
    const auto M = Stamp.match(QString::fromStdString(Line));
    if (!M.hasMatch()) return false;
    Message = M.captured(2).toStdString();
    return true;
}
