/*
 * Builds CSV text field by field. The typed methods turn a value into a finished field and hand it
 * to Raw, which writes the comma before it, so EndRow has to close each row before the next
 * begins.
 */
#include "TonvikResultsCsv.h"

#include "TonvikResultsText.h"

std::string CsvField(std::string_view Value) {
    std::string Text = TextAsUtf8(Value);
    // The apostrophe goes in before the quoting test, so that =1,2 becomes "'=1,2" with the quotes
    // outermost.
    if (!Text.empty() && (Text[0] == '=' || Text[0] == '+' || Text[0] == '-' || Text[0] == '@' ||
                          Text[0] == '\t' || Text[0] == '\r'))
        Text.insert(Text.begin(), '\'');
    if (Text.find_first_of(",\"\r\n") == std::string::npos) return Text;
    std::string Quoted = "\"";
    for (char C : Text) {
        if (C == '"') Quoted += '"';
        Quoted += C;
    }
    Quoted += '"';
    return Quoted;
}

void TResultsCsvWriter::Raw(std::string_view Field) {
    if (FRowStarted) FText += ',';
    FText += Field;
    // Set for an empty field too, so an empty first field still gets its comma.
    FRowStarted = true;
}

void TResultsCsvWriter::Text(std::string_view Value) { Raw(CsvField(Value)); }

void TResultsCsvWriter::Number(double Value, int Significant) { Raw(FormatNumber(Value, Significant)); }

void TResultsCsvWriter::Integer(long long Value) { Raw(std::to_string(Value)); }

void TResultsCsvWriter::EndRow() {
    FText += "\r\n";
    FRowStarted = false;
}
