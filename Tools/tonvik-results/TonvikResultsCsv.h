// CSV text after RFC 4180: fields separated by ',', records ended by CR LF, a field holding a
// comma, a double quote, CR or LF enclosed in double quotes with its quotes doubled. The text is
// UTF-8 (see TextAsUtf8); numbers always use '.' as the decimal point.
//
// Spreadsheet safety: a text field that starts with '=', '+', '-', '@', a tab or CR would be run
// as a formula by common spreadsheet programs. Such text comes from outside (survey answers the
// listener typed, file names), so Text() writes it with a leading apostrophe ("'=1+1"), which the
// spreadsheet shows as text. Numbers written by Number()/Integer() are ours and never prefixed.
//
// Thread: one writer per thread.
#pragma once

#include <string>
#include <string_view>

class TResultsCsvWriter {
public:
    // Outside text: recoded to UTF-8, neutralised against formulas, quoted as needed.
    void Text(std::string_view Value);
    // A number with '.' (see FormatNumber); NaN and the infinities give an empty field.
    void Number(double Value, int Significant = 0);
    void Integer(long long Value);
    void Bool(bool Value) { Raw(Value ? "yes" : "no"); }
    void Empty() { Raw({}); }
    // Ends the record (CR LF).
    void EndRow();

    const std::string& Result() const { return FText; }

private:
    void Raw(std::string_view Field);

    std::string FText;
    bool FRowStarted = false;
};

// The field as Text() writes it (without the separator).
std::string CsvField(std::string_view Value);
