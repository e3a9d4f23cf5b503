/*
 * Turns the text of a study line into a TStudyRecord. ParseStudyMessage walks the message item by
 * item, cutting a key at the next colon and its value at the next "; ", and picks a helper by key.
 * The helpers report an unreadable value as -1 or NaN instead of raising, so one bad item leaves
 * the others usable. Stored texts pass through TextAsUtf8 on the way into the record.
 */
#include "KEP_ResultsStudy.h"

#include "KEP_ResultsText.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <system_error>

namespace {

using std::string_view;

// A study line holds eight items; a damaged one of thousands keeps only this many unknown ones,
// so that a line's items cannot take many times the memory of its text.
constexpr std::size_t MaxStudyExtraItems = 64;

string_view Trim(string_view S) {
    while (!S.empty() && (S.front() == ' ' || S.front() == '\t')) S.remove_prefix(1);
    while (!S.empty() && (S.back() == ' ' || S.back() == '\t')) S.remove_suffix(1);
    return S;
}

char Lower(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }

bool SameNoCase(string_view A, string_view B) {
    if (A.size() != B.size()) return false;
    for (std::size_t I = 0; I < A.size(); ++I)
        if (Lower(A[I]) != Lower(B[I])) return false;
    return true;
}

// The whole trimmed text has to be the number: "3" gives 3, while "3x", an empty text, "-2" and a
// value too large for int give -1. "+3" gives -1 as well, because from_chars takes no plus sign.
int ParseCount(string_view Text) {
    Text = Trim(Text);
    int Value = 0;
    const auto [Ptr, Ec] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    if (Ec != std::errc() || Ptr != Text.data() + Text.size() || Value < 0) return -1;
    return Value;
}

// "2 of 4" into 2 and 4; "2" alone leaves Count unknown.
void ParseOf(string_view Text, int& Number, int& Count) {
    const std::size_t Of = Text.find(" of ");
    if (Of == string_view::npos) {
        Number = ParseCount(Text);
        return;
    }
    // For "2 of 4" Of is 1, so the parts are "2" and, four characters further on, "4". A side that
    // does not read becomes -1 without affecting the other.
    Number = ParseCount(Text.substr(0, Of));
    Count = ParseCount(Text.substr(Of + 4));
}

} // namespace

double ParseStudyNumber(string_view Text) {
    Text = Trim(Text);
    if (Text.empty() || Text.size() > 40) return std::nan("");
    std::string S(Text);
    // from_chars takes only a point, whatever the locale. There are no thousands separators:
    // "1,234" reads as 1.234, and "1,234.5" gives NaN because reading stops at the second point.
    for (char& C : S)
        if (C == ',') C = '.';
    if (S.front() == '+') S.erase(0, 1);
    double Value = 0;
    const auto [Ptr, Ec] = std::from_chars(S.data(), S.data() + S.size(), Value);
    // from_chars also accepts "inf" and "nan", hence the test for a finite value.
    if (Ec != std::errc() || Ptr != S.data() + S.size() || !std::isfinite(Value)) return std::nan("");
    return Value;
}

double ParseStudyFrequency(string_view Text) {
    Text = Trim(Text);
    double Scale = 1.0;
    const auto EndsWith = [&](string_view Suffix) {
        return Text.size() >= Suffix.size() && SameNoCase(Text.substr(Text.size() - Suffix.size()), Suffix);
    };
    // "kHz" has to be tried first, since it ends in "Hz" too and would leave "4 k", which does not
    // read. "1,5 kHz" becomes 1.5 * 1000 = 1500; NaN stays NaN through the scaling.
    if (EndsWith("kHz")) {
        Scale = 1000.0;
        Text.remove_suffix(3);
    } else if (EndsWith("Hz")) {
        Text.remove_suffix(2);
    }
    return ParseStudyNumber(Text) * Scale;
}

bool ParseStudyMessage(string_view Message, TStudyRecord& Record) {
    Message = Trim(Message);
    // Record is left as it was when this returns false. Past this point it is reset, so nothing of
    // an earlier line survives.
    if (Message.size() < 6 || !SameNoCase(Message.substr(0, 6), "Study:")) return false;
    Record = TStudyRecord();
    Record.Present = true;
    string_view Rest = Message;
    while (!Rest.empty()) {
        const std::size_t Colon = Rest.find(':');
        if (Colon == string_view::npos) {
            if (Record.Extra.size() < MaxStudyExtraItems)
                Record.Extra.emplace_back(TextAsUtf8(Trim(Rest)), std::string());
            break;
        }
        const string_view Key = Trim(Rest.substr(0, Colon));
        string_view Value;
        if (SameNoCase(Key, "Signal")) {
            Value = Rest.substr(Colon + 1);
            Rest = {};
        } else {
            // Searching from behind the colon finds the end of this item; without a further "; "
            // the value is all that is left and Rest becomes empty, which ends the loop. A
            // semicolon with no space after it stays part of the value.
            const std::size_t End = Rest.find("; ", Colon + 1);
            Value = Rest.substr(Colon + 1, End == string_view::npos ? string_view::npos : End - Colon - 1);
            Rest = End == string_view::npos ? string_view() : Rest.substr(End + 2);
        }
        Value = Trim(Value);
        if (SameNoCase(Key, "Study")) {
            Record.Name = TextAsUtf8(Value);
        } else if (SameNoCase(Key, "Listener")) {
            Record.Listener = ParseCount(Value);
        } else if (SameNoCase(Key, "Condition")) {
            ParseOf(Value, Record.Condition, Record.ConditionCount);
        } else if (SameNoCase(Key, "Order place")) {
            ParseOf(Value, Record.OrderPlace, Record.OrderCount);
        } else if (SameNoCase(Key, "Frequency")) {
            Record.FrequencyText = TextAsUtf8(Value);
            Record.FrequencyHz = ParseStudyFrequency(Value);
        } else if (SameNoCase(Key, "Bandwidth")) {
            Record.BandwidthText = TextAsUtf8(Value);
            Record.Bandwidth = ParseStudyNumber(Value);
        } else if (SameNoCase(Key, "Trials")) {
            Record.Trials = ParseCount(Value);
        } else if (SameNoCase(Key, "Start")) {
            Record.Start = ParseStudyNumber(Value);
        } else if (SameNoCase(Key, "Signal")) {
            Record.Signal = TextAsUtf8(Value);
        } else {
            if (Record.Extra.size() < MaxStudyExtraItems)
                Record.Extra.emplace_back(TextAsUtf8(Key), TextAsUtf8(Value));
        }
    }
    return true;
}
