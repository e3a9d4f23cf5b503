/*
 * Checks the CSV writer by reading its output back with a small strict parser written for this
 * test. Text fields must survive quoting, be recoded to UTF-8, and get a leading apostrophe where
 * a spreadsheet could take them for a formula. Numbers go through other writer methods and are
 * compared as exact output, since the apostrophe must not appear there.
 */
#include "TonvikResultsCsv.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Reads RFC 4180 text back into records; fails the test on malformed quoting.
std::vector<std::vector<std::string>> ParseCsv(const std::string& Text) {
    std::vector<std::vector<std::string>> Rows;
    std::vector<std::string> Row;
    std::string Field;
    // AfterQuote holds from a closing quote to the next separator, so that "a"b is reported while
    // "a",b passes.
    bool Quoted = false, AfterQuote = false;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        const char C = Text[I];
        if (Quoted) {
            if (C == '"') {
                // Inside quotes a doubled quote stands for one character, and the second is
                // skipped so that it does not close the field.
                if (I + 1 < Text.size() && Text[I + 1] == '"') {
                    Field += '"';
                    ++I;
                } else {
                    Quoted = false;
                    AfterQuote = true;
                }
            } else {
                Field += C;
            }
            continue;
        }
        if (C == '"') {
            // The EXPECT checks record a failure but do not stop the parser, so it still returns
            // the rows it could read.
            EXPECT_TRUE(Field.empty() && !AfterQuote) << "quote inside an unquoted field at " << I;
            Quoted = true;
        } else if (C == ',') {
            Row.push_back(Field);
            Field.clear();
            AfterQuote = false;
        } else if (C == '\r') {
            EXPECT_TRUE(I + 1 < Text.size() && Text[I + 1] == '\n') << "CR without LF at " << I;
            // Steps over the LF of the pair, which would otherwise be reported as a bare one.
            ++I;
            Row.push_back(Field);
            Rows.push_back(Row);
            Row.clear();
            Field.clear();
            AfterQuote = false;
        } else {
            EXPECT_FALSE(AfterQuote) << "text after a closing quote at " << I;
            EXPECT_NE(C, '\n') << "bare LF outside quotes at " << I;
            Field += C;
        }
    }
    EXPECT_FALSE(Quoted) << "unterminated quote";
    // Each CR LF empties Field and Row, so anything left here belongs to an unfinished record.
    EXPECT_TRUE(Field.empty() && Row.empty()) << "last record not ended by CR LF";
    return Rows;
}

struct TCsvCase {
    std::string In;
    std::string ReadBack; // the field after parsing the CSV
};

TEST(TonvikResultsCsv, TrickyTextReadsBackAndFormulasAreNeutralised) {
    // The prefix depends on the first character only: "a=1" and " =1" stay as they are. The case
    // with a NUL gives its length, because a string built from the bare literal would end at the
    // NUL.
    const std::vector<TCsvCase> Cases = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "a,b"},
        {"say \"hi\"", "say \"hi\""},
        {"\"", "\""},
        {"line1\r\nline2", "line1\r\nline2"},
        {"lf\nonly", "lf\nonly"},
        {"cr\ronly", "cr\ronly"},
        {"=HYPERLINK(\"http://x\",\"y\")", "'=HYPERLINK(\"http://x\",\"y\")"},
        {"+1+2", "'+1+2"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tTab", "'\tTab"},
        {"\r=1", "'\r=1"},
        {"a=1", "a=1"},
        {" =1", " =1"},
        {"Kopfh\xc3\xb6rer", "Kopfh\xc3\xb6rer"}, // UTF-8 kept
        {"Kopfh\xf6rer", "Kopfh\xc3\xb6rer"},     // Windows-1252 recoded
        {"\x80 sign", "\xe2\x82\xac sign"},       // euro sign of Windows-1252
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
    };
    TResultsCsvWriter W;
    // All cases share the first row, which tests the separators; then each gets a row of its own,
    // where even the empty text must read back as one field.
    for (const TCsvCase& C : Cases) W.Text(C.In);
    W.EndRow();
    for (const TCsvCase& C : Cases) {
        W.Text(C.In);
        W.EndRow();
    }
    const auto Rows = ParseCsv(W.Result());
    ASSERT_EQ(Rows.size(), Cases.size() + 1);
    ASSERT_EQ(Rows[0].size(), Cases.size());
    for (std::size_t I = 0; I < Cases.size(); ++I) {
        EXPECT_EQ(Rows[0][I], Cases[I].ReadBack) << "case " << I;
        ASSERT_EQ(Rows[I + 1].size(), 1u) << "case " << I;
        EXPECT_EQ(Rows[I + 1][0], Cases[I].ReadBack) << "case " << I;
    }
}

TEST(TonvikResultsCsv, NumbersUseAPointAndAreNeverPrefixed) {
    TResultsCsvWriter W;
    W.Number(-1.5);
    W.Number(0.4219, 4);
    // The second argument is the number of significant digits: 1234567 with 4 becomes 1.235e+06.
    W.Number(1234567.0, 4);
    // NaN and infinity are written as empty fields, but still take their column.
    W.Number(std::nan(""));
    W.Number(INFINITY);
    W.Integer(-7);
    W.Bool(true);
    W.Empty();
    W.EndRow();
    EXPECT_EQ(W.Result(), "-1.5,0.4219,1.235e+06,,,-7,yes,\r\n");
}

} // namespace
