/*
 * Writes JSON straight into one string while a stack of open objects and arrays keeps track of
 * what may come next. Each value passes through BeforeValue, which checks its place and writes the
 * separator an array needs; inside an object Key has done that already. A member is therefore Key
 * followed by one value or one Begin and End pair.
 */
#include "TonvikResultsJson.h"

#include "KEP_Types.h"
#include "TonvikResultsText.h"

namespace {
constexpr const char* ModulePath = "Tools\\tonvik-results\\TonvikResultsJson";
}

std::string JsonString(std::string_view Value) {
    static const char Hex[] = "0123456789abcdef";
    const std::string Text = TextAsUtf8(Value);
    std::string Out = "\"";
    for (char Ch : Text) {
        // As a signed char, a UTF-8 byte above 0x7F would be negative and pass for a control
        // character below.
        const auto C = static_cast<unsigned char>(Ch);
        switch (C) {
        case '"':
            Out += "\\\"";
            break;
        case '\\':
            Out += "\\\\";
            break;
        case '\n':
            Out += "\\n";
            break;
        case '\r':
            Out += "\\r";
            break;
        case '\t':
            Out += "\\t";
            break;
        case '\b':
            Out += "\\b";
            break;
        case '\f':
            Out += "\\f";
            break;
        default:
            if (C < 0x20 || C == 0x7F) {
                Out += "\\u00";
                Out += Hex[C >> 4];
                Out += Hex[C & 15];
            } else {
                Out += Ch;
            }
        }
    }
    Out += '"';
    return Out;
}

// Indents by the current depth, so Close has to pop its level first to line the bracket up with
// its opening line.
void TResultsJsonWriter::NewLine() {
    FText += '\n';
    FText.append(FStack.size() * 2, ' ');
}

void TResultsJsonWriter::BeforeValue() {
    if (FStack.empty()) {
        KEP_ASSERT_MSG(!FHasRoot, ModulePath, "second root value");
        FHasRoot = true;
        return;
    }
    TLevel& L = FStack.back();
    // Key has written the comma and the line break; the value only uses up the pending key.
    if (L.IsObject) {
        KEP_ASSERT_MSG(L.KeyPending, ModulePath, "value without key");
        L.KeyPending = false;
        return;
    }
    // Count is still 0 for the first element, which therefore gets no comma.
    if (L.Count++ > 0) FText += ',';
    NewLine();
}

void TResultsJsonWriter::Key(std::string_view Name) {
    KEP_ASSERT_MSG(!FStack.empty() && FStack.back().IsObject && !FStack.back().KeyPending, ModulePath,
                   "key outside an object");
    TLevel& L = FStack.back();
    if (L.Count++ > 0) FText += ',';
    NewLine();
    FText += JsonString(Name);
    FText += ": ";
    L.KeyPending = true;
}

void TResultsJsonWriter::BeginObject() {
    BeforeValue();
    FText += '{';
    FStack.push_back({true, 0, false});
}

void TResultsJsonWriter::BeginArray() {
    BeforeValue();
    FText += '[';
    FStack.push_back({false, 0, false});
}

void TResultsJsonWriter::Close(bool Object) {
    KEP_ASSERT_MSG(!FStack.empty() && FStack.back().IsObject == Object && !FStack.back().KeyPending,
                   ModulePath, "close without open");
    // Read before the pop removes the level. An empty object or array stays on one line as {} or
    // [].
    const bool HadMembers = FStack.back().Count > 0;
    FStack.pop_back();
    if (HadMembers) NewLine();
    FText += Object ? '}' : ']';
    // Closing the root ends the text with a line break.
    if (FStack.empty()) FText += '\n';
}

void TResultsJsonWriter::EndObject() { Close(true); }
void TResultsJsonWriter::EndArray() { Close(false); }

void TResultsJsonWriter::String(std::string_view Value) {
    BeforeValue();
    FText += JsonString(Value);
}

void TResultsJsonWriter::Number(double Value, int Significant) {
    BeforeValue();
    const std::string Text = FormatNumber(Value, Significant);
    FText += Text.empty() ? "null" : Text;
}

void TResultsJsonWriter::Integer(long long Value) {
    BeforeValue();
    FText += std::to_string(Value);
}

void TResultsJsonWriter::Bool(bool Value) {
    BeforeValue();
    FText += Value ? "true" : "false";
}

void TResultsJsonWriter::Null() {
    BeforeValue();
    FText += "null";
}
