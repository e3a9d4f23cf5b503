/*
 * Answers key and value queries on a registry tree, which is either built in memory from text or
 * read from the Windows registry. TKEPMemoryRegistry keeps nested TKey nodes: LoadFromText parses
 * lines and grows the tree through AddKey and WriteString, and the queries walk it through
 * FindKey. KEPRegistry creates one shared registry on first use and hands out that instance until
 * KEPSetRegistry replaces it; a mutex guards the instance and its override flag.
 * TKEPSystemRegistry keeps no open key between queries; each one opens its path through a TOpenKey
 * that closes it again.
 */
#include "KEP_PlatformRegistry.h"

#include "KEP_PlatformPaths.h"
#include "KEP_PlatformSystem.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 can be as plain char.
std::string Lower(const std::string& Text) {
    std::string Result = Text;
    std::transform(Result.begin(), Result.end(), Result.begin(),
                   [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    return Result;
}

// Also strips '\r', which std::getline leaves at the end of a line from a file with "\r\n" line
// ends.
std::string Trim(const std::string& Text) {
    const auto Begin = Text.find_first_not_of(" \t\r\n");
    if (Begin == std::string::npos) return {};
    const auto End = Text.find_last_not_of(" \t\r\n");
    return Text.substr(Begin, End - Begin + 1);
}

// Only '\' separates, and empty parts are dropped: "\A\\B\" gives "A" and "B". An empty path gives
// no parts, which the memory registry takes as its root.
std::vector<std::string> SplitPath(const std::string& Path) {
    std::vector<std::string> Parts;
    std::string Current;
    for (char C : Path) {
        if (C == '\\') {
            if (!Current.empty()) Parts.push_back(Current);
            Current.clear();
        } else {
            Current += C;
        }
    }
    if (!Current.empty()) Parts.push_back(Current);
    return Parts;
}

} // namespace

// One node of the tree. Subkeys are held by pointer, so a node's address stays valid when the
// vector that lists it grows.
struct TKEPMemoryRegistry::TKey {
    // The spelling of the first AddKey that created the key; GetKeyNames returns it.
    std::string Name;
    std::vector<std::unique_ptr<TKey>> SubKeys; // enumeration order
    std::map<std::string, std::string> Values;  // lower-case name -> value

    TKey* Find(const std::string& SubName) const {
        // Lower-cases both sides, so keys differing only in ASCII case are the same key and AddKey
        // creates no second one.
        const std::string Wanted = Lower(SubName);
        for (const auto& Sub : SubKeys)
            if (Lower(Sub->Name) == Wanted) return Sub.get();
        return nullptr;
    }
};

// Constructor and destructor stand here, after TKey is defined, because deleting the nodes needs
// the complete type. The nameless root exists from the start.
TKEPMemoryRegistry::TKEPMemoryRegistry() : FRoot(std::make_unique<TKey>()) {}
TKEPMemoryRegistry::~TKEPMemoryRegistry() = default;

// Follows the path one part at a time and gives nullptr at the first missing one. A path without
// parts gives the root, so KeyExists("") is true here, whereas the system registry refuses such a
// path.
const TKEPMemoryRegistry::TKey* TKEPMemoryRegistry::FindKey(const std::string& Path) const {
    const TKey* Key = FRoot.get();
    for (const auto& Part : SplitPath(Path)) {
        Key = Key->Find(Part);
        if (!Key) return nullptr;
    }
    return Key;
}

bool TKEPMemoryRegistry::KeyExists(const std::string& Path) const { return FindKey(Path) != nullptr; }

bool TKEPMemoryRegistry::GetKeyNames(const std::string& Path, std::vector<std::string>& Names) const {
    // Cleared first, so a missing key leaves an empty list; the result tells it from a key without
    // subkeys.
    Names.clear();
    const TKey* Key = FindKey(Path);
    if (!Key) return false;
    for (const auto& Sub : Key->SubKeys) Names.push_back(Sub->Name);
    return true;
}

// Value is unchanged on failure. An empty Name reads the key's default value, which LoadFromText
// stores for "@".
bool TKEPMemoryRegistry::ReadString(const std::string& Path, const std::string& Name,
                                    std::string& Value) const {
    const TKey* Key = FindKey(Path);
    if (!Key) return false;
    const auto It = Key->Values.find(Lower(Name));
    if (It == Key->Values.end()) return false;
    Value = It->second;
    return true;
}

// Creates the missing levels on the way down. Existing keys keep their spelling, subkeys and
// values, so repeating a path changes nothing.
void TKEPMemoryRegistry::AddKey(const std::string& Path) {
    TKey* Key = FRoot.get();
    for (const auto& Part : SplitPath(Path)) {
        TKey* Sub = Key->Find(Part);
        if (!Sub) {
            Key->SubKeys.push_back(std::make_unique<TKey>());
            Sub = Key->SubKeys.back().get();
            Sub->Name = Part;
        }
        Key = Sub;
    }
}

void TKEPMemoryRegistry::WriteString(const std::string& Path, const std::string& Name,
                                     const std::string& Value) {
    AddKey(Path);
    // FindKey gives a const view of a key this object owns; AddKey guarantees it exists.
    auto* Key = const_cast<TKey*>(FindKey(Path));
    // Replaces an earlier value of that name. The name is stored in lower case, as ReadString
    // looks it up.
    Key->Values[Lower(Name)] = Value;
}

// Adds to what the tree already holds and returns the number of skipped lines. A bad line does not
// stop the rest; Problems may be null when only the count matters.
int TKEPMemoryRegistry::LoadFromText(const std::string& Text, std::vector<std::string>* Problems) {
    int Skipped = 0;
    auto Report = [&](int LineNumber, const std::string& Why) {
        ++Skipped;
        if (Problems) Problems->push_back("line " + std::to_string(LineNumber) + ": " + Why);
    };
    std::istringstream Stream(Text);
    std::string Line;
    std::string Section;
    bool HaveSection = false;
    int LineNumber = 0;
    while (std::getline(Stream, Line)) {
        ++LineNumber;
        if (Line.find('\0') != std::string::npos) {
            Report(LineNumber, "contains a zero byte");
            continue;
        }
        const std::string T = Trim(Line);
        if (T.empty() || T[0] == ';' || T[0] == '#') continue;
        if (T[0] == '[') {
            if (T.back() != ']' || T.size() < 3) {
                Report(LineNumber, "malformed section line");
                // Values after a bad section line must not land in the section before it, so they
                // are reported until a valid one follows.
                HaveSection = false;
                continue;
            }
            Section = Trim(T.substr(1, T.size() - 2));
            // Catches a path of separators or blanks only, such as "[\]", which would otherwise
            // put the values that follow into the root.
            HaveSection = !SplitPath(Section).empty();
            if (!HaveSection) {
                Report(LineNumber, "empty key path");
                continue;
            }
            AddKey(Section);
            continue;
        }
        const auto Equal = T.find('=');
        if (Equal == std::string::npos) {
            Report(LineNumber, "no '=' in value line");
            continue;
        }
        if (!HaveSection) {
            Report(LineNumber, "value outside a key");
            continue;
        }
        std::string Name = Trim(T.substr(0, Equal));
        std::string Value = Trim(T.substr(Equal + 1));
        // "@" stands for the key's default value, stored under the empty name.
        if (Name == "@") Name.clear();
        // Removes just the outer pair of quotes; quotes and backslashes inside stay as written, so
        // "C:\x" in quotes gives C:\x.
        if (Value.size() >= 2 && Value.front() == '"' && Value.back() == '"')
            Value = Value.substr(1, Value.size() - 2);
        // For a repeated name the last line wins.
        WriteString(Section, Name, Value);
    }
    return Skipped;
}

// True means the file was read, even if some of its lines were skipped; those appear only in
// Problems. A missing or unreadable file gives false without an entry there. The file's keys are
// merged into the existing tree.
bool TKEPMemoryRegistry::LoadFromFile(const std::string& FileName, std::vector<std::string>* Problems) {
    std::string Text;
    switch (ReadWholeFile(FileName, Text, RegistryFileLimit)) {
    case TFileRead::frOk:
        break;
    case TFileRead::frTooLarge:
        if (Problems) Problems->push_back(FileName + ": larger than the registry file limit");
        return false;
    case TFileRead::frMissing:
    case TFileRead::frFailed:
        return false;
    }
    LoadFromText(Text, Problems);
    return true;
}

// The order matters: KEPRegistry loads the files one after another into one tree, so a value in a
// later file replaces the same value in an earlier one, and the user's file comes last.
std::vector<std::string> KEPRegistryFileNames() {
#ifdef _WIN32
    return {};
#else
    constexpr const char* FileName = "/asio-drivers.reg";
    std::vector<std::string> Names;
    const std::string ExeFolder = ExecutableFolder();
    // <prefix>/bin/ -> <prefix>/share/tonvik/, as for the other installation data.
    std::string DataFolder = ExeFolder;
    if (ExtractFileName(ExeFolder) == "bin") {
        // The 4 characters cut off are "/bin": "/usr/bin" gives "/usr/share/tonvik". If that
        // folder is missing, the executable's own folder is used.
        const std::string Candidate = ExeFolder.substr(0, ExeFolder.size() - 4) + "/share/tonvik";
        if (DirectoryExists(Candidate)) DataFolder = Candidate;
    }
    Names.push_back(DataFolder + FileName);
    const std::string BuildFolder = BuildDriverFolder();
    if (!BuildFolder.empty()) Names.push_back(BuildFolder + FileName);
    std::string Config;
    // A relative or unset XDG_CONFIG_HOME falls back to the home folder. If HOME is not absolute
    // either, no user file is listed.
    if (const char* Xdg = std::getenv("XDG_CONFIG_HOME"); Xdg && Xdg[0] == '/') {
        Config = Xdg;
    } else if (const char* Home = std::getenv("HOME"); Home && Home[0] == '/') {
        Config = std::string(Home) + "/.config";
    }
    if (!Config.empty()) Names.push_back(Config + "/Tonvik" + FileName);
    return Names;
#endif
}

namespace {

std::mutex RegistryMutex;
std::shared_ptr<const IKEPRegistry> CurrentRegistry;
// Kept apart from CurrentRegistry, because a registry made on first use is non-null as well but is
// no override.
bool RegistryOverridden = false;

} // namespace

std::shared_ptr<const IKEPRegistry> KEPRegistry() {
    // The lock is held while the files load, so simultaneous first callers wait and share one
    // instance. The returned shared_ptr keeps a registry alive for its holder even after
    // KEPSetRegistry has replaced it.
    std::lock_guard Lock(RegistryMutex);
    if (!CurrentRegistry) {
#ifdef _WIN32
        CurrentRegistry = std::make_shared<TKEPSystemRegistry>();
#else
        auto Registry = std::make_shared<TKEPMemoryRegistry>();
        for (const auto& Name : KEPRegistryFileNames()) Registry->LoadFromFile(Name);
        CurrentRegistry = std::move(Registry);
#endif
    }
    return CurrentRegistry;
}

// A null pointer ends the override and drops the current instance; the next KEPRegistry call then
// builds the default again, rereading its files on POSIX.
void KEPSetRegistry(std::shared_ptr<const IKEPRegistry> Registry) {
    std::lock_guard Lock(RegistryMutex);
    RegistryOverridden = Registry != nullptr;
    CurrentRegistry = std::move(Registry);
}

bool KEPRegistryIsOverridden() {
    std::lock_guard Lock(RegistryMutex);
    return RegistryOverridden;
}

#ifdef _WIN32

namespace {

// An open key, closed however the caller's step ends.
class TOpenKey {
public:
    TOpenKey() = default;
    ~TOpenKey() {
        if (FKey) RegCloseKey(FKey);
    }
    // A copy would close the same handle a second time.
    TOpenKey(const TOpenKey&) = delete;
    TOpenKey& operator=(const TOpenKey&) = delete;

    // Opens Path read-only under the root its first component chooses; false when it cannot.
    bool Open(const std::string& Path) {
        const std::vector<std::string> Parts = SplitPath(Path);
        HKEY Root = HKEY_LOCAL_MACHINE;
        std::wstring Sub;
        for (std::size_t i = 0; i < Parts.size(); ++i) {
            // "CLSID\x" opens under HKEY_CLASSES_ROOT with CLSID kept in the subpath, since it is
            // a subkey there. Other paths, such as "SOFTWARE\ASIO", go to HKEY_LOCAL_MACHINE.
            if (i == 0 && Lower(Parts[0]) == "clsid") Root = HKEY_CLASSES_ROOT;
            if (!Sub.empty()) Sub += L'\\';
            const std::wstring Part = Utf8ToWide(Parts[i]);
            if (Part.empty()) return false; // not UTF-8
            Sub += Part;
        }
        // The root keys are not part of the tree this registry shows.
        if (Sub.empty()) return false;
        // Use one object for one Open: a second success would overwrite the first handle without
        // closing it.
        return RegOpenKeyExW(Root, Sub.c_str(), 0, KEY_READ, &FKey) == ERROR_SUCCESS;
    }
    HKEY Handle() const { return FKey; }

private:
    HKEY FKey = nullptr;
};

} // namespace

bool TKEPSystemRegistry::KeyExists(const std::string& Path) const {
    TOpenKey Key;
    // True means the key can be opened for reading; one that exists but denies access gives false.
    return Key.Open(Path);
}

bool TKEPSystemRegistry::GetKeyNames(const std::string& Path, std::vector<std::string>& Names) const {
    Names.clear();
    TOpenKey Key;
    if (!Key.Open(Path)) return false;
    // Key names are at most 255 characters.
    wchar_t Buffer[256];
    for (DWORD Index = 0;; ++Index) {
        // Set anew each round, because RegEnumKeyExW takes the buffer size here, terminator
        // included, and returns the name's length without it.
        DWORD Length = 256;
        const LSTATUS Status =
            RegEnumKeyExW(Key.Handle(), Index, Buffer, &Length, nullptr, nullptr, nullptr, nullptr);
        if (Status == ERROR_NO_MORE_ITEMS) break;
        if (Status != ERROR_SUCCESS) continue;
        std::string Name = WideToUtf8(std::wstring(Buffer, Length));
        if (!Name.empty()) Names.push_back(std::move(Name));
    }
    return true;
}

bool TKEPSystemRegistry::ReadString(const std::string& Path, const std::string& Name,
                                    std::string& Value) const {
    TOpenKey Key;
    if (!Key.Open(Path)) return false;
    const std::wstring WideName = Utf8ToWide(Name);
    // A name that cannot be converted must fail here; passed on as an empty string it would read
    // the key's default value.
    if (!Name.empty() && WideName.empty()) return false;
    const wchar_t* ValueName = Name.empty() ? nullptr : WideName.c_str();
    DWORD Type = 0;
    DWORD Bytes = 0;
    // This first call asks only for type and size, so that other types and oversized values are
    // refused before memory is allocated.
    if (RegQueryValueExW(Key.Handle(), ValueName, nullptr, &Type, nullptr, &Bytes) != ERROR_SUCCESS)
        return false;
    if (Type != REG_SZ && Type != REG_EXPAND_SZ) return false;
    if (Bytes > RegistryValueLimit * sizeof(wchar_t)) return false;
    // One spare character: a stored text need not end in a terminator.
    std::vector<wchar_t> Buffer((Bytes + sizeof(wchar_t) - 1) / sizeof(wchar_t) + 1, L'\0');
    // Leaves the spare character out of the size offered. For 7 stored bytes the buffer has 5
    // characters and 8 bytes are offered. If the value has outgrown that since the first call, the
    // second one fails; its type is checked again for the same reason.
    DWORD Read = static_cast<DWORD>((Buffer.size() - 1) * sizeof(wchar_t));
    if (RegQueryValueExW(Key.Handle(), ValueName, nullptr, &Type, reinterpret_cast<BYTE*>(Buffer.data()),
                         &Read) != ERROR_SUCCESS ||
        (Type != REG_SZ && Type != REG_EXPAND_SZ))
        return false;
    std::size_t Length = std::min<std::size_t>(Read / sizeof(wchar_t), Buffer.size() - 1);
    // The text ends at its first terminator, whether the value stored one or not.
    for (std::size_t i = 0; i < Length; ++i)
        if (Buffer[i] == L'\0') {
            Length = i;
            break;
        }
    std::wstring Text(Buffer.data(), Length);
    if (Type == REG_EXPAND_SZ && !Text.empty()) {
        const DWORD Needed = ExpandEnvironmentStringsW(Text.c_str(), nullptr, 0);
        // Needed counts the terminator, hence the one above the limit.
        if (Needed == 0 || Needed > RegistryValueLimit + 1) return false;
        std::vector<wchar_t> Expanded(Needed, L'\0');
        const DWORD Done = ExpandEnvironmentStringsW(Text.c_str(), Expanded.data(), Needed);
        // Done exceeds Needed when the environment grew between the two calls; the buffer then
        // does not hold the whole text.
        if (Done == 0 || Done > Needed) return false;
        Text.assign(Expanded.data());
    }
    Value = WideToUtf8(Text);
    // An empty result from non-empty text means the conversion failed; a value that is really
    // empty succeeds.
    return Value.empty() == Text.empty();
}

#endif
