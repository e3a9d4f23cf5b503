// INI profile access in the manner of the old private-profile functions: a text file of
// "[Section]" lines, each followed by "Key=Value" lines. Section and key names compare without
// regard to case; blanks around names and values are ignored; a value enclosed in a pair of
// double quotes is returned without them; lines starting with ';' are comments.
//
// Every call opens the file afresh; nothing is cached between calls, so two objects on the same
// file (or a hand edit between calls) always see the current content.
//
// Reading never fails: a missing file, section or key, or a value that does not parse as the
// asked type, gives the caller's default. Strings are limited to ProfileStringLimit characters.
//
// Writing replaces the key's line in place (or appends the key to its section, or the section to
// the end of the file), keeps every other line as it was and stores the file atomically: the new
// content goes to a temporary file in the same folder, is flushed and then renamed over the old
// file, so a crash leaves either the old or the new file, never a half-written one. A failed
// write raises EKEPError naming the file; the old file is then unchanged.
//
// Numbers: integers are decimal, "0x"/"0X" introduces hexadecimal on reading; booleans are
// written "1"/"0" and read as any integer other than 0; reals are written with up to 15
// significant digits and the locale's decimal separator (FormatGeneral) and read in the locale.
//
// Thread: any, but one file should be written from one thread at a time.
#pragma once

#include <string>
#include <vector>

inline constexpr std::size_t ProfileStringLimit = 2047;

class TKEPProfile {
public:
    explicit TKEPProfile(std::string FileName) : FFileName(std::move(FileName)) {}

    const std::string& FileName() const { return FFileName; }

    std::string ReadString(const std::string& Section, const std::string& Key,
                           const std::string& Default) const;
    int ReadInteger(const std::string& Section, const std::string& Key, int Default) const;
    bool ReadBool(const std::string& Section, const std::string& Key, bool Default) const;
    double ReadFloat(const std::string& Section, const std::string& Key, double Default) const;

    void WriteString(const std::string& Section, const std::string& Key, const std::string& Value) const;
    void WriteInteger(const std::string& Section, const std::string& Key, int Value) const;
    void WriteBool(const std::string& Section, const std::string& Key, bool Value) const;
    void WriteFloat(const std::string& Section, const std::string& Key, double Value) const;

    bool SectionExists(const std::string& Section) const;
    bool ValueExists(const std::string& Section, const std::string& Key) const;
    // The section names in file order, as written (a name given twice is listed twice), and the
    // keys of a section's key lines in order (empty for a missing section).
    std::vector<std::string> SectionNames() const;
    std::vector<std::string> KeyNames(const std::string& Section) const;

private:
    std::string FFileName;
};

// Parses an integer as the profile functions do: optional sign, decimal digits, or "0x"/"0X" and
// hexadecimal digits; blanks around it are allowed. Returns false for anything else or on
// overflow of 32 bits.
bool ProfileParseInteger(const std::string& Text, int& Value);

// Parses a real in the current locale (its decimal separator; an exponent "E"/"e" is allowed).
bool ProfileParseFloat(const std::string& Text, double& Value);
