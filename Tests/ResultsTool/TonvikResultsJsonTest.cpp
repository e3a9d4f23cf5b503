/*
 * Checks the JSON writer by letting Qt's parser read its output back. Strings must return exactly,
 * apart from bytes that are not valid UTF-8, which are recoded first. The last test covers wrong
 * call orders, which the writer must answer with EKEPAssertion instead of writing broken JSON.
 */
#include "TonvikResultsJson.h"

#include "KEP_Types.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// A syntax error is reported together with the whole text; the caller then gets a null document
// and its own checks fail too.
QJsonDocument Parse(const std::string& Text) {
    QJsonParseError Error{};
    const QJsonDocument Doc = QJsonDocument::fromJson(QByteArray::fromStdString(Text), &Error);
    EXPECT_EQ(Error.error, QJsonParseError::NoError) << Error.errorString().toStdString() << "\n" << Text;
    return Doc;
}

TEST(TonvikResultsJson, TrickyStringsReadBackExactly) {
    struct TCase {
        std::string In, ReadBack;
    };
    // The explicit length 8 keeps the NUL and the control characters after it in the string.
    const std::vector<TCase> Cases = {
        {"plain", "plain"},
        {"", ""},
        {"quote \" and backslash \\", "quote \" and backslash \\"},
        {"new\nline\r\ttab\b\f", "new\nline\r\ttab\b\f"},
        {std::string("nul\0x\x01\x1f\x7f", 8), std::string("nul\0x\x01\x1f\x7f", 8)},
        {"</script>", "</script>"},
        {"Kopfh\xc3\xb6rer \xf0\x9f\x8e\xa7", "Kopfh\xc3\xb6rer \xf0\x9f\x8e\xa7"},
        {"Kopfh\xf6rer", "Kopfh\xc3\xb6rer"},
        {"\xed\xa0\x80 surrogate", "\xc3\xad\xc2\xa0\xe2\x82\xac surrogate"}, // invalid UTF-8: byte-wise
    };
    TResultsJsonWriter W;
    W.BeginArray();
    for (const TCase& C : Cases) W.String(C.In);
    W.EndArray();
    // The output is parsed only once the root value is closed.
    ASSERT_TRUE(W.Complete());
    const QJsonArray A = Parse(W.Result()).array();
    ASSERT_EQ(A.size(), static_cast<qsizetype>(Cases.size()));
    for (std::size_t I = 0; I < Cases.size(); ++I)
        EXPECT_EQ(A[static_cast<qsizetype>(I)].toString().toStdString(), Cases[I].ReadBack) << "case " << I;
}

TEST(TonvikResultsJson, NumbersAndNestingReadBack) {
    TResultsJsonWriter W;
    W.BeginObject();
    W.Key("nan");
    // JSON has no NaN or infinity, so both must be written as null.
    W.Number(std::nan(""));
    W.Key("inf");
    W.Number(-INFINITY);
    W.Key("value");
    W.Number(0.4219);
    W.Key("rounded");
    // Three significant digits turn 1.23456 into 1.23.
    W.Number(1.23456, 3);
    W.Key("big");
    // Too large for 32 bits, so a narrowing on the way would show.
    W.Integer(1234567890123LL);
    W.Key("empty");
    W.BeginArray();
    W.EndArray();
    W.Key("inner");
    W.BeginObject();
    W.Key("flag");
    W.Bool(false);
    W.Key("none");
    W.Null();
    W.EndObject();
    W.EndObject();
    ASSERT_TRUE(W.Complete());
    const QJsonObject O = Parse(W.Result()).object();
    EXPECT_TRUE(O["nan"].isNull());
    EXPECT_TRUE(O["inf"].isNull());
    EXPECT_DOUBLE_EQ(O["value"].toDouble(), 0.4219);
    EXPECT_DOUBLE_EQ(O["rounded"].toDouble(), 1.23);
    EXPECT_EQ(O["big"].toInteger(), 1234567890123LL);
    EXPECT_TRUE(O["empty"].isArray());
    EXPECT_EQ(O["empty"].toArray().size(), 0);
    // The default of true makes a missing or non-boolean flag fail the check, which a default of
    // false would hide.
    EXPECT_FALSE(O["inner"].toObject()["flag"].toBool(true));
    EXPECT_TRUE(O["inner"].toObject()["none"].isNull());
}

TEST(TonvikResultsJson, MisuseIsAnAssertion) {
    {
        TResultsJsonWriter W;
        W.BeginObject();
        EXPECT_THROW(W.Integer(1), EKEPAssertion); // value without key
    }
    {
        TResultsJsonWriter W;
        W.BeginArray();
        // The open container is an array, so neither a key nor the end of an object fits.
        EXPECT_THROW(W.Key("k"), EKEPAssertion);
        EXPECT_THROW(W.EndObject(), EKEPAssertion);
    }
    {
        TResultsJsonWriter W;
        // A single null is already a complete root value.
        W.Null();
        EXPECT_THROW(W.Null(), EKEPAssertion); // second root
    }
}

} // namespace
