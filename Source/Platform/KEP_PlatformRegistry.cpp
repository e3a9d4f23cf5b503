#include "KEP_PlatformRegistry.h"

#include "KEP_PlatformPaths.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/stat.h>

namespace {

std::string Lower(const std::string& Text) {
    std::string Result = Text;
    std::transform(Result.begin(), Result.end(), Result.begin(),
                   [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    return Result;
}

std::string Trim(const std::string& Text) {
    const auto Begin = Text.find_first_not_of(" \t\r\n");
    if (Begin == std::string::npos) return {};
    const auto End = Text.find_last_not_of(" \t\r\n");
    return Text.substr(Begin, End - Begin + 1);
}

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

struct TKEPMemoryRegistry::TKey {
    std::string Name;
    std::vector<std::unique_ptr<TKey>> SubKeys; // enumeration order
    std::map<std::string, std::string> Values;  // lower-case name -> value

    TKey* Find(const std::string& SubName) const {
        const std::string Wanted = Lower(SubName);
        for (const auto& Sub : SubKeys)
            if (Lower(Sub->Name) == Wanted) return Sub.get();
        return nullptr;
    }
};

TKEPMemoryRegistry::TKEPMemoryRegistry() : FRoot(std::make_unique<TKey>()) {}
TKEPMemoryRegistry::~TKEPMemoryRegistry() = default;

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
    Names.clear();
    const TKey* Key = FindKey(Path);
    if (!Key) return false;
    for (const auto& Sub : Key->SubKeys) Names.push_back(Sub->Name);
    return true;
}

bool TKEPMemoryRegistry::ReadString(const std::string& Path, const std::string& Name,
                                    std::string& Value) const {
    const TKey* Key = FindKey(Path);
    if (!Key) return false;
    const auto It = Key->Values.find(Lower(Name));
    if (It == Key->Values.end()) return false;
    Value = It->second;
    return true;
}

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
    Key->Values[Lower(Name)] = Value;
}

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
                HaveSection = false;
                continue;
            }
            Section = Trim(T.substr(1, T.size() - 2));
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
        if (Name == "@") Name.clear();
        if (Value.size() >= 2 && Value.front() == '"' && Value.back() == '"')
            Value = Value.substr(1, Value.size() - 2);
        WriteString(Section, Name, Value);
    }
    return Skipped;
}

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

std::vector<std::string> KEPRegistryFileNames() {
    constexpr const char* FileName = "/asio-drivers.reg";
    std::vector<std::string> Names;
    const std::string ExeFolder = ExecutableFolder();
    // <prefix>/bin/ -> <prefix>/share/tonvik/, as for the other installation data.
    std::string DataFolder = ExeFolder;
    if (ExtractFileName(ExeFolder) == "bin") {
        const std::string Candidate = ExeFolder.substr(0, ExeFolder.size() - 4) + "/share/tonvik";
        if (DirectoryExists(Candidate)) DataFolder = Candidate;
    }
    Names.push_back(DataFolder + FileName);
    const std::string BuildFolder = BuildDriverFolder();
    if (!BuildFolder.empty()) Names.push_back(BuildFolder + FileName);
    std::string Config;
    if (const char* Xdg = std::getenv("XDG_CONFIG_HOME"); Xdg && Xdg[0] == '/') {
        Config = Xdg;
    } else if (const char* Home = std::getenv("HOME"); Home && Home[0] == '/') {
        Config = std::string(Home) + "/.config";
    }
    if (!Config.empty()) Names.push_back(Config + "/Tonvik" + FileName);
    return Names;
}

namespace {

std::mutex RegistryMutex;
std::shared_ptr<const IKEPRegistry> CurrentRegistry;

} // namespace

std::shared_ptr<const IKEPRegistry> KEPRegistry() {
    std::lock_guard Lock(RegistryMutex);
    if (!CurrentRegistry) {
        auto Registry = std::make_shared<TKEPMemoryRegistry>();
        for (const auto& Name : KEPRegistryFileNames()) Registry->LoadFromFile(Name);
        CurrentRegistry = std::move(Registry);
    }
    return CurrentRegistry;
}

void KEPSetRegistry(std::shared_ptr<const IKEPRegistry> Registry) {
    std::lock_guard Lock(RegistryMutex);
    CurrentRegistry = std::move(Registry);
}
