/*
 * Treats an INI file as a list of text lines that is loaded, searched and, for a write, stored
 * again as a whole. Reads go through LoadProfile; lookups of a key then use FindValue, which
 * narrows the search to one section with FindSection, and the typed reads parse the text found or
 * return the default. Integers, booleans and reals are turned into text and handed to WriteString,
 * which changes or adds lines and passes the whole content to WriteFileAtomically. Load and store
 * are separate steps with no lock around them, so writers to one file must take turns.
 */
#include "KEP_PlatformProfile.h"

#include "KEP_PlatformAtomicWrite.h"
#include "KEP_PlatformFormat.h"
#include "KEP_PlatformPaths.h"
#include "KEP_Types.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Strips blanks and tabs only; the '\r' of a line end is already gone after LoadProfile. Text made
// of blanks alone gives an empty string, because B stops at E.
std::string Trim(const std::string& S) {
    std::size_t B = 0, E = S.size();
    while (B < E && (S[B] == ' ' || S[B] == '\t')) ++B;
    while (E > B && (S[E - 1] == ' ' || S[E - 1] == '\t')) --E;
    return S.substr(B, E - B);
}

// Compares byte by byte. The casts matter: std::tolower is undefined for the negative values a
// plain char can hold for bytes above 127.
bool SameName(const std::string& A, const std::string& B) {
    if (A.size() != B.size()) return false;
    for (std::size_t i = 0; i < A.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(A[i])) != std::tolower(static_cast<unsigned char>(B[i])))
            return false;
    return true;
}

// A file in memory: lines without their ends, and the one line end that WriteString puts behind
// each of them when saving.
struct TProfileText {
    std::vector<std::string> Lines;
    std::string LineEnd = "\n";
};

TProfileText LoadProfile(const std::string& FileName) {
    TProfileText Text;
    std::string All;
    // Without content the result has no lines, so lookups find nothing and the read methods return
    // their defaults.
    if (ReadWholeFile(FileName, All) != TFileRead::frOk) return Text;
    std::size_t Start = 0;
    bool FirstEnd = true;
    while (Start < All.size()) {
        std::size_t End = All.find('\n', Start);
        // A last line without '\n' still counts as a line. A file that ends in '\n' gives no extra
        // empty line, since Start then equals the size and the loop stops.
        if (End == std::string::npos) End = All.size();
        std::string Line = All.substr(Start, End - Start);
        // Only the first line decides the line end: "a\r\nb\n" gives the lines "a" and "b" with
        // LineEnd "\r\n".
        if (!Line.empty() && Line.back() == '\r') {
            Line.pop_back();
            if (FirstEnd) Text.LineEnd = "\r\n";
        }
        FirstEnd = false;
        Text.Lines.push_back(std::move(Line));
        Start = End + 1;
    }
    return Text;
}

// Section name of a "[Name]" line, or false when the line is no section line.
bool SectionName(const std::string& Line, std::string& Name) {
    const std::string T = Trim(Line);
    if (T.size() < 2 || T.front() != '[') return false;
    // Text behind the first ']' is ignored, so "[Audio] x" names the section "Audio".
    const std::size_t Close = T.find(']');
    if (Close == std::string::npos) return false;
    Name = Trim(T.substr(1, Close - 1));
    return true;
}

bool KeyLine(const std::string& Line, std::string& Key, std::string& Value) {
    const std::string T = Trim(Line);
    if (T.empty() || T.front() == ';') return false;
    // Splits at the first '=', so a value may contain more of them: "a=b=c" gives key "a" and
    // value "b=c".
    const std::size_t Eq = T.find('=');
    if (Eq == std::string::npos) return false;
    Key = Trim(T.substr(0, Eq));
    Value = Trim(T.substr(Eq + 1));
    return true;
}

// Index range [First, Last) of the key lines of a section; First == npos when it is missing.
void FindSection(const TProfileText& Text, const std::string& Section, std::size_t& First,
                 std::size_t& Last) {
    // npos also serves as "not found yet": once First is set, the next section line of whatever
    // name ends the range. With "[A]", "x=1", "[B]" the range of A is [1, 2). When a section name
    // occurs twice, only the first occurrence is used.
    First = std::string::npos;
    Last = Text.Lines.size();
    std::string Name;
    for (std::size_t i = 0; i < Text.Lines.size(); ++i) {
        if (!SectionName(Text.Lines[i], Name)) continue;
        if (First != std::string::npos) {
            Last = i;
            return;
        }
        if (SameName(Name, Section)) First = i + 1;
    }
}

// The first matching key line wins. Value and LineIndex are left untouched when nothing is found;
// WriteString uses LineIndex to replace that line.
bool FindValue(const TProfileText& Text, const std::string& Section, const std::string& Key,
               std::string& Value, std::size_t* LineIndex = nullptr) {
    std::size_t First, Last;
    FindSection(Text, Section, First, Last);
    if (First == std::string::npos) return false;
    std::string K, V;
    for (std::size_t i = First; i < Last; ++i) {
        if (KeyLine(Text.Lines[i], K, V) && SameName(K, Key)) {
            // The length test keeps a lone '"' as it is, while a pair with nothing between gives
            // an empty value.
            if (V.size() >= 2 && V.front() == '"' && V.back() == '"') V = V.substr(1, V.size() - 2);
            Value = V;
            if (LineIndex) *LineIndex = i;
            return true;
        }
    }
    return false;
}

// Drops line breaks so that a name or value stays on its line: "a\n[b]" becomes "a[b]" instead of
// starting a new section.
std::string OneLine(const std::string& S) {
    std::string R;
    R.reserve(S.size());
    for (char C : S)
        if (C != '\r' && C != '\n') R += C;
    return R;
}

std::string LimitString(std::string S) {
    if (S.size() <= ProfileStringLimit) return S;
    // The limit counts bytes. S[Cut] is the first byte dropped; if it is a continuation byte, its
    // character began earlier and goes as a whole. A two-byte character at 2046 and 2047 moves Cut
    // back to 2046.
    std::size_t Cut = ProfileStringLimit;
    // Do not leave half of a multi-byte character behind.
    while (Cut > 0 && (static_cast<unsigned char>(S[Cut]) & 0xC0) == 0x80) --Cut;
    S.resize(Cut);
    return S;
}

} // namespace

// Value is set only on success. The number is parsed as a 64-bit magnitude and range-checked
// afterwards, so -2147483648 passes and 2147483648 does not.
bool ProfileParseInteger(const std::string& Text, int& Value) {
    const std::string T = Trim(Text);
    if (T.empty()) return false;
    std::size_t Pos = 0;
    bool Negative = false;
    if (T[Pos] == '+' || T[Pos] == '-') {
        Negative = T[Pos] == '-';
        ++Pos;
    }
    int Base = 10;
    // Needs at least one character after the prefix. A bare "0x" stays decimal, where parsing
    // stops at the 'x' and the text is refused.
    if (T.size() - Pos > 2 && T[Pos] == '0' && (T[Pos + 1] == 'x' || T[Pos + 1] == 'X')) {
        Base = 16;
        Pos += 2;
    }
    if (Pos >= T.size()) return false;
    long long Magnitude = 0;
    const auto [Ptr, Ec] = std::from_chars(T.data() + Pos, T.data() + T.size(), Magnitude, Base);
    // The end pointer check refuses trailing text such as "12abc". from_chars takes a minus sign
    // of its own, so "--5" arrives here as -5 and is refused by the sign test.
    if (Ec != std::errc() || Ptr != T.data() + T.size() || Magnitude < 0) return false;
    const long long Signed = Negative ? -Magnitude : Magnitude;
    // Hexadecimal values up to 0xFFFFFFFF wrap as the 32-bit profile functions read them.
    if (Base == 16 && !Negative && Magnitude <= 0xFFFFFFFFLL) {
        // "0xFFFFFFFF" gives -1. A negative hexadecimal such as "-0x10" takes the range check
        // below and gives -16.
        Value = static_cast<int>(static_cast<unsigned int>(Magnitude));
        return true;
    }
    if (Signed < INT_MIN || Signed > INT_MAX) return false;
    Value = static_cast<int>(Signed);
    return true;
}

bool ProfileParseFloat(const std::string& Text, double& Value) {
    std::string T = Trim(Text);
    const std::string Sep = LocaleDecimalSeparator();
    // std::from_chars knows only '.', so the locale's separator is exchanged for it first. With
    // ',' as separator, "1,5" becomes "1.5", a text already holding '.' is refused, and in "1,2,3"
    // the second ',' stays and fails the end check.
    if (Sep != ".") {
        if (T.find('.') != std::string::npos) return false;
        const std::size_t At = T.find(Sep);
        if (At != std::string::npos) T.replace(At, Sep.size(), ".");
    }
    // std::from_chars does not accept a leading plus sign.
    if (!T.empty() && T.front() == '+') T.erase(0, 1);
    if (T.empty()) return false;
    // For a lone "-" this reads the terminating zero at T[1], which std::string permits, and the
    // next test refuses it.
    const char C0 = T[T[0] == '-' ? 1 : 0];
    if (!(std::isdigit(static_cast<unsigned char>(C0)) || C0 == '.')) return false; // no "inf", "nan"
    double V = 0;
    const auto [Ptr, Ec] = std::from_chars(T.data(), T.data() + T.size(), V);
    if (Ec != std::errc() || Ptr != T.data() + T.size() || !std::isfinite(V)) return false;
    Value = V;
    return true;
}

std::string TKEPProfile::ReadString(const std::string& Section, const std::string& Key,
                                    const std::string& Default) const {
    std::string Value;
    // The default is cut to the limit too, so a caller gets at most ProfileStringLimit bytes
    // either way.
    if (!FindValue(LoadProfile(FFileName), Section, Key, Value)) return LimitString(Default);
    return LimitString(Value);
}

int TKEPProfile::ReadInteger(const std::string& Section, const std::string& Key, int Default) const {
    std::string Text;
    int Value = 0;
    if (!FindValue(LoadProfile(FFileName), Section, Key, Text) || !ProfileParseInteger(Text, Value))
        return Default;
    return Value;
}

bool TKEPProfile::ReadBool(const std::string& Section, const std::string& Key, bool Default) const {
    // Text that is no integer, such as "yes", gives Default, while "2" counts as true.
    return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

double TKEPProfile::ReadFloat(const std::string& Section, const std::string& Key, double Default) const {
    std::string Text;
    double Value = 0;
    if (!FindValue(LoadProfile(FFileName), Section, Key, Text) || !ProfileParseFloat(Text, Value))
        return Default;
    return Value;
}

bool TKEPProfile::SectionExists(const std::string& Section) const {
    std::size_t First, Last;
    FindSection(LoadProfile(FFileName), Section, First, Last);
    return First != std::string::npos;
}

bool TKEPProfile::ValueExists(const std::string& Section, const std::string& Key) const {
    std::string Value;
    // A key line with nothing after '=' counts as existing.
    return FindValue(LoadProfile(FFileName), Section, Key, Value);
}

std::vector<std::string> TKEPProfile::SectionNames() const {
    std::vector<std::string> Names;
    std::string Name;
    for (const std::string& Line : LoadProfile(FFileName).Lines)
        if (SectionName(Line, Name)) Names.push_back(Name);
    return Names;
}

std::vector<std::string> TKEPProfile::KeyNames(const std::string& Section) const {
    const TProfileText Text = LoadProfile(FFileName);
    std::size_t First, Last;
    FindSection(Text, Section, First, Last);
    std::vector<std::string> Keys;
    if (First == std::string::npos) return Keys;
    std::string K, V;
    // A key given twice is listed twice, although FindValue reads only the first one.
    for (std::size_t i = First; i < Last; ++i)
        if (KeyLine(Text.Lines[i], K, V)) Keys.push_back(K);
    return Keys;
}

void TKEPProfile::WriteString(const std::string& Section, const std::string& Key,
                              const std::string& Value) const {
    TProfileText Text = LoadProfile(FFileName);
    // Names are trimmed because KeyLine and SectionName trim what they read; a stored name with
    // outer blanks would not match later.
    const std::string SectionText = OneLine(Trim(Section));
    const std::string Line = OneLine(Trim(Key)) + "=" + OneLine(Value);
    std::string Old;
    std::size_t At = 0;
    if (FindValue(Text, SectionText, Key, Old, &At)) {
        // The whole line is replaced, so the key takes the caller's spelling and any blanks around
        // '=' go.
        Text.Lines[At] = Line;
    } else {
        std::size_t First, Last;
        FindSection(Text, SectionText, First, Last);
        if (First == std::string::npos) {
            Text.Lines.push_back("[" + SectionText + "]");
            Text.Lines.push_back(Line);
        } else {
            // Steps back over blank lines at the section's end so the new key joins the others.
            // For "[A]", "x=1", "", "[B]" Last is 3 and the key goes in at 2, before the blank
            // line.
            std::size_t Insert = Last;
            while (Insert > First && Trim(Text.Lines[Insert - 1]).empty()) --Insert;
            Text.Lines.insert(Text.Lines.begin() + static_cast<std::ptrdiff_t>(Insert), Line);
        }
    }
    std::string Content;
    // A last line that had no line end gets one here.
    for (const std::string& L : Text.Lines) Content += L + Text.LineEnd;
    WriteFileAtomically(FFileName, Content);
}

void TKEPProfile::WriteInteger(const std::string& Section, const std::string& Key, int Value) const {
    WriteString(Section, Key, std::to_string(Value));
}

void TKEPProfile::WriteBool(const std::string& Section, const std::string& Key, bool Value) const {
    WriteString(Section, Key, Value ? "1" : "0");
}

void TKEPProfile::WriteFloat(const std::string& Section, const std::string& Key, double Value) const {
    WriteString(Section, Key, FormatGeneral(Value, 15, 0));
}
