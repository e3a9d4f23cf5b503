// A small streaming JSON writer (RFC 8259) for the results tool: objects, arrays, strings
// escaped (quote, backslash, every control character; text recoded to valid UTF-8 with
// TextAsUtf8), numbers with '.' and NaN or infinities written as null. Output is indented by two
// spaces per level.
//
// Misuse (a value where a key is due, closing what is not open) raises EKEPAssertion.
// Thread: one writer per thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TResultsJsonWriter {
public:
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The key of the next member of the current object.
    void Key(std::string_view Name);

    void String(std::string_view Value);
    void Number(double Value, int Significant = 0);
    void Integer(long long Value);
    void Bool(bool Value);
    void Null();

    // The text so far; complete once every object and array is closed.
    const std::string& Result() const { return FText; }
    bool Complete() const { return FStack.empty() && FHasRoot; }

private:
    struct TLevel {
        bool IsObject = false;
        int Count = 0;
        bool KeyPending = false;
    };
    void BeforeValue();
    void Close(bool Object);
    void NewLine();

    std::string FText;
    std::vector<TLevel> FStack;
    bool FHasRoot = false;
};

// Value as a JSON string literal, quotes included.
std::string JsonString(std::string_view Value);
