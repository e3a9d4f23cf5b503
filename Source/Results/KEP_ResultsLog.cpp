/*
 * Turns the text of an event log into test records, one pass over the lines, with notes on
 * whatever is missing, doubled or unreadable. SplitLogLines cuts the text, and ParseEventLog hands
 * the lines to a parser that tries each one as a survey answer, then as an event, then as the file
 * path that may follow a full test. What a line means depends on the lines before it, so they must
 * come in log order: the parser carries the running test, the test just finished, and the signal
 * and filter last stated. Damaged input leads to notes and marked fields while reading goes on.
 */
#include "KEP_ResultsLog.h"

#include "KEP_ResultsText.h"

#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <optional>
#include <string_view>
#include <system_error>

// CR LF, a lone CR and a lone LF each end a line. Empty lines are kept so that an index plus one
// is the line number in the log, but an ending at the very end of the text adds no line:
// "a\r\n\nb" gives "a", "" and "b".
std::vector<std::string> SplitLogLines(const std::string& Text) {
    std::vector<std::string> Lines;
    std::size_t At = 0;
    while (At < Text.size()) {
        const std::size_t End = Text.find_first_of("\r\n", At);
        if (End == std::string::npos) {
            Lines.emplace_back(Text, At);
            break;
        }
        Lines.emplace_back(Text, At, End - At);
        At = End + 1;
        // Takes CR LF as one ending; otherwise each such pair would add an empty line and shift
        // the line numbers in the notes.
        if (Text[End] == '\r' && At < Text.size() && Text[At] == '\n') ++At;
    }
    return Lines;
}

namespace {

using std::string_view;

// Beyond this many, Note only counts. Run may still append its closing summaries on top of the
// limit.
constexpr std::size_t MaxNotes = 1000;
// A program line holds six items; a damaged one of thousands keeps only this many, so that a
// line's items cannot take many times the memory of its text.
constexpr std::size_t MaxProgramItems = 64;
// Bytes, not characters. Excerpt copies whole UTF-8 sequences, so its result may pass this by a
// few bytes, plus the dots.
constexpr std::size_t NoteExcerpt = 60;

// 0x1A is the end-of-file mark of old DOS text files; counted as blank, it vanishes at the end of
// a line.
bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\f' || C == '\v' || C == '\x1A'; }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }
char LowerAscii(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }

// The result is a view into the same memory, so it is valid only as long as the caller's text is.
string_view Trim(string_view S) {
    while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
    while (!S.empty() && IsBlank(S.back())) S.remove_suffix(1);
    return S;
}

// Folds only A to Z; bytes of non-ASCII characters must match exactly, whatever the locale.
bool StartsWithNoCase(string_view S, string_view Prefix) {
    if (S.size() < Prefix.size()) return false;
    for (std::size_t I = 0; I < Prefix.size(); ++I)
        if (LowerAscii(S[I]) != LowerAscii(Prefix[I])) return false;
    return true;
}

bool EqualsNoCase(string_view A, string_view B) { return A.size() == B.size() && StartsWithNoCase(A, B); }

bool EndsWithNoCase(string_view S, string_view Suffix) {
    return S.size() >= Suffix.size() && EqualsNoCase(S.substr(S.size() - Suffix.size()), Suffix);
}

// Length of the UTF-8 sequence at S[At], 0 when it is not a valid one.
std::size_t Utf8SequenceLength(string_view S, std::size_t At) {
    // At must lie inside S; Excerpt's loop condition sees to that.
    const auto B0 = static_cast<unsigned char>(S[At]);
    if (B0 < 0x80) return 1;
    std::size_t Length = 0;
    // Min is the smallest code that needs this many bytes. It rejects overlong forms: C0 80
    // decodes to 0, which is below 0x80.
    unsigned long Code = 0, Min = 0;
    if ((B0 & 0xE0) == 0xC0) {
        Length = 2, Code = B0 & 0x1F, Min = 0x80;
    } else if ((B0 & 0xF0) == 0xE0) {
        Length = 3, Code = B0 & 0x0F, Min = 0x800;
    } else if ((B0 & 0xF8) == 0xF0) {
        Length = 4, Code = B0 & 0x07, Min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, and the bytes after the end are not
    // read.
    if (At + Length > S.size()) return 0;
    for (std::size_t K = 1; K < Length; ++K) {
        const auto B = static_cast<unsigned char>(S[At + K]);
        if ((B & 0xC0) != 0x80) return 0;
        // Each following byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        Code = (Code << 6) | (B & 0x3F);
    }
    // Also refuses codes above the Unicode range and the surrogates D800 to DFFF, which UTF-8 must
    // not contain.
    if (Code < Min || Code > 0x10FFFF || (Code >= 0xD800 && Code < 0xE000)) return 0;
    return Length;
}

// Text fields as UTF-8 (see TextAsUtf8): survey text of a log written on an older system is in
// its 8-bit code page.
std::string TextField(string_view S) { return TextAsUtf8(S); }

// A short, printable piece of a line for a note.
std::string Excerpt(string_view Line) {
    std::string Text = TextField(Line);
    std::string Out;
    for (std::size_t At = 0; At < Text.size() && Out.size() < NoteExcerpt;) {
        // An invalid byte has length 0 and is taken as one byte; without the minimum of 1 the loop
        // would stand still.
        const std::size_t L = std::max<std::size_t>(Utf8SequenceLength(Text, At), 1);
        const auto U = static_cast<unsigned char>(Text[At]);
        if (U < 0x20 || U == 0x7F)
            Out += '?';
        else
            Out.append(Text, At, L);
        At += L;
        // The dots are added only when text is left over, and Out is then long enough to end the
        // loop.
        if (At < Text.size() && Out.size() >= NoteExcerpt) Out += "...";
    }
    return Out;
}

// A number as FormatGeneral writes it in any locale: a point or a comma as separator, an
// exponent "E0004"/"E-0005", and "INF"/"NAN" for values that left the finite range.
struct TNumber {
    double Value = 0.0;
    bool Finite = false;
};

// An empty result means the text is no number at all; a TNumber with Finite false means a number
// that a finite double cannot give. "-12,5" loses its sign, becomes "12.5" and returns -12.5,
// while "1,234.5" has two separators and is refused.
std::optional<TNumber> ParseNumber(string_view S) {
    S = Trim(S);
    if (S.empty() || S.size() > 64) {
        if (S.size() > 64) {
            // Hundreds of digits: still a number, only one no finite double can hold.
            bool AllDigits = true;
            for (const char C : S) AllDigits = AllDigits && (IsDigit(C) || C == '.' || C == ',');
            if (AllDigits && IsDigit(S.front())) return TNumber{HUGE_VAL, false};
        }
        return std::nullopt;
    }
    std::string Text(S);
    bool Negative = false;
    // The sign is taken off here because from_chars accepts no leading plus. A second sign, as in
    // "+-5", then fails the test for a leading digit or point.
    if (Text[0] == '+' || Text[0] == '-') {
        Negative = Text[0] == '-';
        Text.erase(0, 1);
    }
    if (EqualsNoCase(Text, "INF") || EqualsNoCase(Text, "INFINITY"))
        return TNumber{Negative ? -HUGE_VAL : HUGE_VAL, false};
    if (EqualsNoCase(Text, "NAN")) return TNumber{std::nan(""), false};
    int Separators = 0;
    for (char& C : Text) {
        if (C == ',') C = '.';
        if (C == '.') ++Separators;
    }
    // A lone sign leaves Text empty. The leading digit or point also keeps from_chars from
    // accepting its own spellings of infinity and NaN, such as "nan(1)".
    if (Separators > 1 || Text.empty() || !(IsDigit(Text[0]) || Text[0] == '.')) return std::nullopt;
    double Value = 0.0;
    const char* First = Text.data();
    const char* Last = Text.data() + Text.size();
    const auto [End, Error] = std::from_chars(First, Last, Value, std::chars_format::general);
    // The whole text must be used up, so "5 dB" is no number. This can come before the range check
    // because from_chars also reports the end of the number when its value is out of range.
    if (End != Last) return std::nullopt;
    if (Error == std::errc::result_out_of_range) {
        // from_chars reports overflow and underflow with the same error and leaves Value unset, so
        // the exponent's sign decides: "1E-0400" becomes a finite 0, "1E0400" an infinity marked
        // as not finite.
        const std::size_t E = Text.find_first_of("eE");
        const bool Tiny = E != std::string::npos && E + 1 < Text.size() && Text[E + 1] == '-';
        if (Tiny) return TNumber{Negative ? -0.0 : 0.0, true};
        return TNumber{Negative ? -HUGE_VAL : HUGE_VAL, false};
    }
    if (Error != std::errc()) return std::nullopt;
    return TNumber{Negative ? -Value : Value, std::isfinite(Value)};
}

// Before " - ": a time stamp in some locale's clock form. It holds a digit and is short; it has
// no path separators and no ": " (so "Setup: x - y" or a file path is no time stamp).
bool LooksLikeTimeStamp(string_view T) {
    // Counted in bytes, so a stamp with non-Latin day-half markers uses up the limit faster.
    if (T.empty() || T.size() > 40) return false;
    bool Digit = false;
    for (std::size_t I = 0; I < T.size(); ++I) {
        const char C = T[I];
        if (C == '/' || C == '\\') return false;
        if (C == ':' && I + 1 < T.size() && T[I + 1] == ' ') return false;
        Digit = Digit || IsDigit(C);
    }
    return Digit;
}

// Difference stays empty when the text in parentheses is unreadable or absent; AddTrial then
// stores NaN and marks the trial. The line still counts as a trial.
struct TTrialLine {
    long long Number = 0;
    TTrialAnswer Answer = TTrialAnswer::taSkipped;
    std::optional<TNumber> Difference;
    bool Closed = true; // the closing parenthesis is there
};

// "Trial N: Word (d)" with some slack for spaces and letter case.
std::optional<TTrialLine> ParseTrial(string_view M) {
    if (!StartsWithNoCase(M, "Trial")) return std::nullopt;
    // Skips the five letters of "Trial". Blanks after them are optional, so "Trial7:" also gives
    // number 7.
    std::size_t At = 5;
    while (At < M.size() && IsBlank(M[At])) ++At;
    const std::size_t DigitsStart = At;
    while (At < M.size() && IsDigit(M[At])) ++At;
    if (At == DigitsStart) return std::nullopt;
    TTrialLine T;
    const string_view Digits = M.substr(DigitsStart, At - DigitsStart);
    std::size_t Significant = 0;
    while (Significant < Digits.size() && Digits[Significant] == '0') ++Significant;
    // 18 digits always fit a long long, 19 may not. Leading zeros are not counted, and a longer
    // number becomes LLONG_MAX, which AddTrial notes as too large.
    if (Digits.size() - Significant > 18) {
        T.Number = LLONG_MAX;
    } else {
        for (const char C : Digits) T.Number = T.Number * 10 + (C - '0');
    }
    while (At < M.size() && IsBlank(M[At])) ++At;
    if (At >= M.size() || M[At] != ':') return std::nullopt;
    ++At;
    while (At < M.size() && IsBlank(M[At])) ++At;
    const std::size_t WordStart = At;
    while (At < M.size() && ((M[At] >= 'a' && M[At] <= 'z') || (M[At] >= 'A' && M[At] <= 'Z'))) ++At;
    const string_view Word = M.substr(WordStart, At - WordStart);
    std::optional<TTrialAnswer> Answer;
    for (TTrialAnswer A : {TTrialAnswer::taCorrect, TTrialAnswer::taWrong, TTrialAnswer::taSkipped})
        if (EqualsNoCase(Word, TrialAnswerWord(A))) Answer = A;
    // With another word the line is no trial; Event goes on to test it against the remaining
    // messages.
    if (!Answer) return std::nullopt;
    T.Answer = *Answer;
    while (At < M.size() && IsBlank(M[At])) ++At;
    if (At >= M.size() || M[At] != '(') {
        // The line ends after the word: cut short.
        if (At < M.size()) return std::nullopt;
        T.Closed = false;
        return T;
    }
    ++At;
    const std::size_t Close = M.find(')', At);
    if (Close == string_view::npos) {
        // A line cut inside the number can still read as a valid one: "(0.125)" cut to "(0.12"
        // gives 0.12. Closed is then the only sign that the value may be wrong.
        T.Closed = false;
        T.Difference = ParseNumber(M.substr(At));
        return T;
    }
    // Anything but blanks after the parenthesis means that this is another kind of line.
    if (!Trim(M.substr(Close + 1)).empty()) return std::nullopt;
    T.Difference = ParseNumber(M.substr(At, Close - At));
    return T;
}

// "1 kHz", "500 Hz", "1,5 kHz" (Hz), NaN when not readable.
double ParseFrequency(string_view Caption) {
    Caption = Trim(Caption);
    double Scale = 1.0;
    // "kHz" must be tested before "Hz", since it ends in "Hz" too and would leave "1 k", which is
    // unreadable. "1,5 kHz" gives 1.5 times 1000, that is 1500.
    if (EndsWithNoCase(Caption, "kHz")) {
        Scale = 1000.0;
        Caption.remove_suffix(3);
    } else if (EndsWithNoCase(Caption, "Hz")) {
        Caption.remove_suffix(2);
    }
    const auto N = ParseNumber(Caption);
    return (N && N->Finite) ? N->Value * Scale : std::nan("");
}

// The caption has no unit, so one after the number makes the result NaN.
double ParseBandwidth(string_view Caption) {
    const auto N = ParseNumber(Caption);
    return (N && N->Finite) ? N->Value : std::nan("");
}

// A number followed by an optional unit ("48000 Hz", "-12,5 dB", "0 ms"); NaN when the number
// is not readable or the unit is another one.
double NumberWithUnit(string_view Text, string_view Unit) {
    Text = Trim(Text);
    if (EndsWithNoCase(Text, Unit)) Text.remove_suffix(Unit.size());
    const auto N = ParseNumber(Text);
    return (N && N->Finite) ? N->Value : std::nan("");
}

// Items are separated by semicolons. The first names the program, the others are "Key: value".
// "Prog 1.2; Sample rate: 48000 Hz" gives Program "Prog 1.2", Version "1.2" and SampleRateHz
// 48000.
TProgramRecord ParseProgramLine(string_view Items) {
    TProgramRecord P;
    P.Present = true;
    bool First = true;
    while (!Items.empty()) {
        const std::size_t End = Items.find(';');
        const string_view Item = Trim(Items.substr(0, End));
        // After the last semicolon the rest becomes empty, which ends the loop.
        Items = End == string_view::npos ? string_view() : Items.substr(End + 1);
        if (First) {
            First = false;
            P.Program = TextField(Item);
            const std::size_t Space = Item.rfind(' ');
            const string_view Last = Space == string_view::npos ? string_view() : Item.substr(Space + 1);
            // The last word is a version only when it starts with a digit; a name without one
            // leaves Version as it was. Program keeps the whole item either way.
            if (!Last.empty() && IsDigit(Last.front())) P.Version = TextField(Last);
            continue;
        }
        if (Item.empty()) continue;
        // Splits at the first colon, so a value may hold further colons. An item without a colon
        // becomes a key with an empty value.
        const std::size_t Colon = Item.find(':');
        const std::string Key = TextField(Trim(Item.substr(0, Colon)));
        const string_view Value = Colon == string_view::npos ? string_view() : Trim(Item.substr(Colon + 1));
        // Past the cap an item is no longer listed, but the known keys below are still read from
        // it; of a repeated key the last one counts.
        if (P.Items.size() < MaxProgramItems) P.Items.emplace_back(Key, TextField(Value));
        if (EqualsNoCase(Key, "Driver"))
            P.Driver = TextField(Value);
        else if (EqualsNoCase(Key, "Output"))
            P.Output = TextField(Value);
        else if (EqualsNoCase(Key, "Sample rate"))
            P.SampleRateHz = NumberWithUnit(Value, "Hz");
        else if (EqualsNoCase(Key, "Volume"))
            P.VolumeDb = NumberWithUnit(Value, "dB");
        else if (EqualsNoCase(Key, "Crossfade"))
            P.CrossfadeMs = NumberWithUnit(Value, "ms");
    }
    return P;
}

// A state machine for one log. A test is running (FCurrent), or has just finished and may still
// receive survey and path lines (FFinished), or neither; the two are never set together. The lines
// are held by reference and must outlive the parser, and Run may be called only once because it
// moves the result out.
class TLogParser {
public:
    explicit TLogParser(const std::vector<std::string>& Lines) : FLines(Lines) {}

    TEventLogContents Run() {
        for (std::size_t I = 0; I < FLines.size(); ++I) Line(I);
        // The list may have grown to twice the limit while reading. Both indices can be reset now,
        // as no line follows.
        DropOldestTests(MaxLogTests);
        if (FDroppedTests > 0)
            FResult.Notes.push_back(std::to_string(FDroppedTests) +
                                    " earlier tests left out (only the last " + std::to_string(MaxLogTests) +
                                    " of a log are kept)");
        if (FSuppressedNotes > 0)
            FResult.Notes.push_back(std::to_string(FSuppressedNotes) + " further notes left out");
        return std::move(FResult);
    }

private:
    const std::vector<std::string>& FLines;
    TEventLogContents FResult;
    std::size_t FSuppressedNotes = 0;
    std::size_t FDroppedTests = 0;
    // Both are indices into FResult.Tests, -1 for none. Pointers would dangle when a new test
    // makes the vector grow.
    int FCurrent = -1;  // the running test
    int FFinished = -1; // the completed full test whose survey and path lines may follow
    // Lets a finished test take one path line; a second such line is noted as not understood.
    bool FPathSeen = false;
    // Carried from test to test, as the log states the signal only when it is selected.
    // FSignalStated tells a stated signal from this default.
    std::string FSignal = "Pink noise";
    bool FSignalStated = false;
    // The filter as the log last stated it: empty text and NaN until then. Only TakeFilter hands
    // it to a test.
    std::string FFrequencyText, FBandwidthText;
    double FFrequencyHz = std::nan(""), FBandwidth = std::nan("");

    // Index counts from 0, the printed line number from 1.
    void Note(std::size_t Index, const std::string& Text) {
        if (FResult.Notes.size() >= MaxNotes) {
            ++FSuppressedNotes;
            return;
        }
        FResult.Notes.push_back("line " + std::to_string(Index + 1) + ": " + Text);
    }

    // Keeps the last Keep tests. Only called between tests (no running or finished test index
    // points into the part dropped).
    void DropOldestTests(std::size_t Keep) {
        std::vector<TTestRecord>& T = FResult.Tests;
        if (T.size() <= Keep) return;
        const std::size_t Drop = T.size() - Keep;
        // Notes refer to log lines and not to test indices, so they stay right after the erase.
        T.erase(T.begin(), T.begin() + static_cast<std::ptrdiff_t>(Drop));
        FDroppedTests += Drop;
        FCurrent = FFinished = -1;
    }

    // The pointer holds only until FResult.Tests next grows or is cut; do not keep it across
    // StartTest.
    TTestRecord* Current() {
        return FCurrent >= 0 ? &FResult.Tests[static_cast<std::size_t>(FCurrent)] : nullptr;
    }

    void Line(std::size_t Index) {
        string_view L = FLines[Index];
        // A byte order mark can only stand at the start of the text. Left in place, it would keep
        // the first line from matching any keyword.
        if (Index == 0 && L.substr(0, 3) == "\xEF\xBB\xBF") L.remove_prefix(3);
        L = Trim(L);
        if (L.empty()) return;
        ++FResult.TextLines;
        // Survey answers are free text and may contain " - ", so they are tested before the line
        // is split at a time stamp. A survey line without an owner also counts as recognised.
        if (SurveyLine(Index, L)) {
            ++FResult.RecognisedLines;
            return;
        }

        string_view TimeText, Message = L;
        // Only the first " - " can end a time stamp. If the part before it does not look like one,
        // the whole line is the message, so events without a stamp are understood too.
        const std::size_t Dash = L.find(" - ");
        if (Dash != string_view::npos && LooksLikeTimeStamp(Trim(L.substr(0, Dash)))) {
            TimeText = Trim(L.substr(0, Dash));
            Message = Trim(L.substr(Dash + 3));
        }
        if (Event(Index, TimeText, Message)) {
            ++FResult.RecognisedLines;
            return;
        }

        // Neither survey nor event: the MP3 file's path right after a completed full test, when
        // what looked like a time stamp was part of the path.
        if (FFinished >= 0 && !FPathSeen &&
            (TimeText.empty() || TimeStampSecondOfDay(std::string(TimeText)) < 0)) {
            // The whole line is stored, not Message. For "01 Song - live.mp3" the part "01 Song"
            // has a digit and passes as a stamp, but it holds only one number, so
            // TimeStampSecondOfDay gives -1 and the line is taken as a path.
            TTestRecord& T = FResult.Tests[static_cast<std::size_t>(FFinished)];
            T.Signal = TextField(L);
            T.SignalFromLog = true;
            T.EndLine = Index;
            // FFinished stays set, so survey lines may still follow the path.
            FPathSeen = true;
            ++FResult.RecognisedLines;
            return;
        }
        // A line that fits nowhere closes the finished test; later survey lines have no owner
        // then.
        FFinished = -1;
        Note(Index, (TimeText.empty() ? "not understood: " : "unknown event: ") + Excerpt(L));
    }

    bool SurveyLine(std::size_t Index, string_view L) {
        std::string TSurveyRecord::*Field = nullptr;
        std::size_t KeyLength = 0;
        if (StartsWithNoCase(L, "Age:")) {
            Field = &TSurveyRecord::Age, KeyLength = 4;
        } else if (StartsWithNoCase(L, "Setup:")) {
            Field = &TSurveyRecord::Setup, KeyLength = 6;
        } else if (StartsWithNoCase(L, "Gender:")) {
            Field = &TSurveyRecord::Gender, KeyLength = 7;
        } else {
            return false;
        }
        // The owner is the finished test, or else a running full test with at least one trial,
        // which is completed here. A training test never takes survey lines.
        TTestRecord* Owner = nullptr;
        if (FFinished >= 0) {
            Owner = &FResult.Tests[static_cast<std::size_t>(FFinished)];
        } else if (TTestRecord* C = Current(); C && C->Kind == TTestKind::tkFull && !C->Trials.empty()) {
            // The survey is asked only when a full test ends, so its lines show that this one
            // ended although some of its trial lines are missing.
            Note(Index, "survey after " + std::to_string(C->Trials.size()) +
                            " trials: the test is taken as completed, trial lines are missing");
            C->Completed = true;
            FFinished = FCurrent;
            // From here on the test is in the same state as one that AddTrial completed, so a path
            // line may follow as well.
            FCurrent = -1;
            FPathSeen = false;
            Owner = C;
        }
        if (!Owner) {
            Note(Index, "survey line without a completed full test before it: " + Excerpt(L));
            return true;
        }
        std::string& Value = Owner->Survey.*Field;
        // Only a non-empty earlier answer counts as given; a blank one is replaced without a note.
        if (!Value.empty()) Note(Index, "survey answer given twice, the later one is kept");
        Value = TextField(Trim(L.substr(KeyLength)));
        Owner->Survey.Present = true;
        Owner->EndLine = Index;
        return true;
    }

    // True when Message is one of the program's events (with or without time stamp).
    bool Event(std::size_t Index, string_view TimeText, string_view Message) {
        // Any event ends the lines that may follow a completed test (a trial may start them).
        const int Finished = FFinished;
        FFinished = -1;
        if (EqualsNoCase(Message, "Full test started")) {
            StartTest(Index, TimeText, TTestKind::tkFull);
        } else if (EqualsNoCase(Message, "training test started")) {
            StartTest(Index, TimeText, TTestKind::tkTraining);
        } else if (const auto Trial = ParseTrial(Message)) {
            AddTrial(Index, TimeText, *Trial);
        } else if (StartsWithNoCase(Message, "Selection:")) {
            // A selection belongs to the running test only by extending its range of lines.
            if (TTestRecord* C = Current()) C->EndLine = Index;
            FFinished = Finished; // a selection changes nothing that a survey line refers to
        } else if (EqualsNoCase(Message, "pink noise selected")) {
            SelectSignal(Index, "Pink noise");
        } else if (StartsWithNoCase(Message, "audio file ") && EndsWithNoCase(Message, " selected") &&
                   Message.size() > 20) {
            // 20 is the length of "audio file " (11) plus " selected" (9). The test for more than
            // 20 is needed because in "audio file selected" both share a space, and the length of
            // 19 minus 20 would wrap round. "audio file a.mp3 selected" has 25 characters and
            // yields the 5 of "a.mp3".
            SelectSignal(Index, TextField(Message.substr(11, Message.size() - 20)));
        } else if (StartsWithNoCase(Message, "Program:")) {
            TTestRecord* C = Current();
            if (!C)
                Note(Index, "program line outside any test");
            else {
                if (C->Program.Present) Note(Index, "second program line in one test, the later one is kept");
                C->Program = ParseProgramLine(Message.substr(8));
                C->EndLine = Index;
            }
        } else if (StartsWithNoCase(Message, "Frequency changed:")) {
            // 18 is the length of the prefix, the same for both filter messages. A running
            // training test takes the new setting with its next trial, not here.
            FFrequencyText = TextField(Trim(Message.substr(18)));
            FFrequencyHz = ParseFrequency(FFrequencyText);
        } else if (StartsWithNoCase(Message, "Bandwidth changed:")) {
            FBandwidthText = TextField(Trim(Message.substr(18)));
            FBandwidth = ParseBandwidth(FBandwidthText);
        } else if (TStudyRecord Study; ParseStudyMessage(Message, Study)) {
            StudyLine(Index, std::move(Study));
        } else {
            // Event has cleared FFinished, but Line still needs it to judge whether this is the
            // path of the finished test.
            FFinished = Finished;
            return false;
        }
        return true;
    }

    void StartTest(std::size_t Index, string_view TimeText, TTestKind Kind) {
        if (TTestRecord* C = Current()) {
            // The abandoned test stays in the results with its trials; only the mark shows that
            // another start cut it off.
            C->CarriedOver = true;
            Note(Index, "the test started at line " + std::to_string(C->StartLine + 1) +
                            " was abandoned after " + std::to_string(C->Trials.size()) + " trials");
        }
        // Dropping in halves keeps the cost per test constant.
        if (FResult.Tests.size() >= 2 * MaxLogTests) DropOldestTests(MaxLogTests - 1);
        TTestRecord T;
        T.Kind = Kind;
        T.StartTimeText = TextField(TimeText);
        // -1 stands for a missing stamp as well as for one that cannot be read.
        T.StartSecondOfDay = TimeText.empty() ? -1 : TimeStampSecondOfDay(std::string(TimeText));
        T.StartLine = T.EndLine = Index;
        T.Signal = FSignal;
        T.SignalFromLog = FSignalStated;
        if (Kind == TTestKind::tkFull) {
            // The full test puts the filter to its reference setting before it starts.
            T.FrequencyText = "1000 Hz", T.FrequencyHz = 1000.0;
            T.BandwidthText = "1", T.Bandwidth = 1.0;
        } else {
            TakeFilter(T);
        }
        FResult.Tests.push_back(std::move(T));
        // Set after the push, and after any dropping above, which resets the index and shifts the
        // tests.
        FCurrent = static_cast<int>(FResult.Tests.size()) - 1;
    }

    void AddTrial(std::size_t Index, string_view TimeText, const TTrialLine& Line) {
        TTrialRecord R;
        // Clamped to the field's range; the comparison with the expected number below uses the
        // full value.
        R.Number = static_cast<int>(std::min<long long>(Line.Number, INT_MAX));
        R.Answer = Line.Answer;
        R.TimeText = TextField(TimeText);
        R.SecondOfDay = TimeText.empty() ? -1 : TimeStampSecondOfDay(std::string(TimeText));
        R.LineIndex = Index;
        if (Line.Difference) {
            // An infinity or NaN read from the log is kept as it is, but marked unreadable.
            R.Difference = Line.Difference->Value;
            R.DifferenceUnreadable = !Line.Difference->Finite;
        } else {
            R.Difference = std::nan("");
            R.DifferenceUnreadable = true;
        }
        if (Line.Number > INT_MAX) Note(Index, "trial number too large");
        if (R.DifferenceUnreadable) Note(Index, "d is not a finite number");
        if (!Line.Closed) Note(Index, "trial line cut short");

        TTestRecord* C = Current();
        if (!C) {
            Note(Index, "trial outside any test");
            // Kept apart, so that the trial's data is not lost when the line that started its test
            // is missing.
            FResult.LooseTrials.push_back(std::move(R));
            return;
        }
        // Counts on from the last number seen, so one hole is one gap: 1, 2, 5, 6 gives a single
        // note, at 5, where 3 was expected. The sum is made in long long because the stored number
        // may be INT_MAX.
        const long long Expected =
            C->Trials.empty() ? 1 : static_cast<long long>(C->Trials.back().Number) + 1;
        if (Line.Number != Expected) {
            ++C->NumberingGaps;
            Note(Index, "trial number " + std::to_string(Line.Number) + " where " + std::to_string(Expected) +
                            " was expected");
        }
        C->Trials.push_back(std::move(R));
        C->EndLine = Index;
        if (C->Kind == TTestKind::tkTraining) TakeFilter(*C);
        // The program ends a full test with its 20th answer; a line lost before it still leaves
        // the 20th line's number.
        const int Limit = C->Study.Present && C->Study.Trials > 0 ? C->Study.Trials : FullTestTrials;
        if (C->Kind == TTestKind::tkFull &&
            (C->Trials.size() >= static_cast<std::size_t>(Limit) || Line.Number == Limit)) {
            // Reached by count or by number: with a limit of 20 and trial 7 lost, 19 trials are
            // stored, yet number 20 ends the test. If the last line itself is lost, the test stays
            // open until a survey line completes it or a new start abandons it.
            C->Completed = true;
            FFinished = FCurrent;
            FPathSeen = false;
            FCurrent = -1;
        }
    }

    // A study line belongs to the full test that has just started.
    void StudyLine(std::size_t Index, TStudyRecord Study) {
        TTestRecord* C = Current();
        // Accepted once, and only before the first trial, because the study's trial count decides
        // when the test ends.
        if (!C || C->Kind != TTestKind::tkFull || !C->Trials.empty() || C->Study.Present) {
            Note(Index, "study line outside the start of a full test");
            return;
        }
        // Replaces the reference filter set by StartTest only where the study gives a readable
        // value. Study is moved from further down, so its texts must be copied first.
        if (std::isfinite(Study.FrequencyHz))
            C->FrequencyText = Study.FrequencyText, C->FrequencyHz = Study.FrequencyHz;
        if (std::isfinite(Study.Bandwidth))
            C->BandwidthText = Study.BandwidthText, C->Bandwidth = Study.Bandwidth;
        C->Study = std::move(Study);
        C->EndLine = Index;
    }

    void SelectSignal(std::size_t Index, const std::string& Signal) {
        FSignal = Signal;
        FSignalStated = true;
        if (TTestRecord* C = Current()) {
            // A record holds one signal, so after a change the later one stands for the whole
            // test, earlier trials included. Before the first trial a selection is normal and
            // needs no note.
            if (!C->Trials.empty() && C->Signal != Signal) Note(Index, "test signal changed during the test");
            C->Signal = Signal;
            C->SignalFromLog = true;
            C->EndLine = Index;
        }
    }

    // The filter in force at a training test's trials: the lines that change it just before
    // a full test starts belong to that start, not to the test that ran before.
    void TakeFilter(TTestRecord& T) const {
        // Called at the start and again at each trial, so the record ends up with the filter of
        // the last trial.
        T.FrequencyText = FFrequencyText, T.FrequencyHz = FFrequencyHz;
        T.BandwidthText = FBandwidthText, T.Bandwidth = FBandwidth;
    }
};

} // namespace

// Returns 0 to 86399, or -1 when the text is no clock time. The first three groups of digits are
// hour, minute and second, whatever stands between them. "1:05:09 PM" gives 1, 5, 9, the hour
// becomes 13, and the result is 46800 + 300 + 9 = 47109.
int TimeStampSecondOfDay(const std::string& TimeText) {
    int Numbers[3] = {0, 0, 0};
    int Count = 0;
    for (std::size_t I = 0; I < TimeText.size();) {
        if (!IsDigit(TimeText[I])) {
            ++I;
            continue;
        }
        std::size_t J = I;
        while (J < TimeText.size() && IsDigit(TimeText[J])) ++J;
        if (Count < 3) {
            // A longer group, such as a year, cannot be part of a clock time. The limit also keeps
            // stoi within range. Groups after the third are skipped at any length.
            if (J - I > 2) return -1;
            Numbers[Count++] = std::stoi(TimeText.substr(I, J - I));
        }
        I = J;
    }
    // Hour and minute are required; a missing second counts as 0.
    if (Count < 2) return -1;
    // Lowers only ASCII letters, so the UTF-8 bytes of the Asian markers stay intact for the
    // search.
    std::string Lower;
    for (const char C : TimeText) Lower += LowerAscii(C);
    const auto Has = [&](const char* Marker) { return Lower.find(Marker) != std::string::npos; };
    const bool Pm = Has("pm") || Has("p.m") || Has("p. m") || Has("\xE5\x8D\x88\xE5\xBE\x8C") /* ja */ ||
                    Has("\xE4\xB8\x8B\xE5\x8D\x88") /* zh */ || Has("\xEC\x98\xA4\xED\x9B\x84") /* ko */;
    const bool Am = Has("am") || Has("a.m") || Has("a. m") || Has("\xE5\x8D\x88\xE5\x89\x8D") ||
                    Has("\xE4\xB8\x8A\xE5\x8D\x88") || Has("\xEC\x98\xA4\xEC\xA0\x84");
    int Hour = Numbers[0];
    const int Minute = Numbers[1];
    const int Second = std::min(Numbers[2], 59); // a leap second counts as the one before
    if (Pm || Am) {
        // With both markers in the text the half of the day cannot be told.
        if (Pm && Am) return -1;
        if (Hour < 1 || Hour > 12) return -1;
        // The remainder turns 12 into 0: 12 AM is hour 0 and 12 PM is hour 12.
        Hour = Hour % 12 + (Pm ? 12 : 0);
    } else if (Hour > 23) {
        return -1;
    }
    // Tests the second as read, since Second is already limited to 59: 60 passes as a leap second,
    // 61 does not.
    if (Minute > 59 || Numbers[2] > 60) return -1;
    return Hour * 3600 + Minute * 60 + Second;
}

// Each call has its own parser, so no signal, filter or open test carries over from one log to the
// next.
TEventLogContents ParseEventLog(const std::vector<std::string>& Lines) { return TLogParser(Lines).Run(); }

// One entry per trial in log order. Skipped answers and differences that are NaN or infinite are
// passed on too, so the receiver must expect them.
std::vector<TStaircaseTrial> StaircaseTrials(const TTestRecord& Test) {
    std::vector<TStaircaseTrial> Out;
    Out.reserve(Test.Trials.size());
    for (const TTrialRecord& T : Test.Trials) Out.push_back({T.Answer, T.Difference});
    return Out;
}
