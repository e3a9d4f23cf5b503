#include "KEP_PlatformModule.h"

#include "KEP_PlatformPaths.h"
#include "KEP_PlatformRegistry.h"
#include "KEP_Types.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <dlfcn.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The in-process server library: one dlopen reference, dropped by the destructor.
class TKEPInProcModule {
public:
    explicit TKEPInProcModule(void* Handle) : FHandle(Handle) {}
    ~TKEPInProcModule() { dlclose(FHandle); }
    TKEPInProcModule(const TKEPInProcModule&) = delete;
    TKEPInProcModule& operator=(const TKEPInProcModule&) = delete;
    void* Handle() const { return FHandle; }

private:
    void* FHandle;
};

namespace {

int HexValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

std::mutex FolderMutex;
std::string SystemDirectoryOverride;
std::string WindowsDirectoryOverride;

} // namespace

TGUID StringToGUID(const std::string& Text) {
    // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}: 38 characters, dashes at fixed places.
    const auto Fail = [&]() { throw EKEPError("'" + Text + "' is not a valid GUID value"); };
    if (Text.size() != 38 || Text.front() != '{' || Text.back() != '}') Fail();
    uint8_t Bytes[16] = {};
    std::size_t Pos = 1;
    for (int i = 0; i < 16; ++i) {
        if (Pos == 9 || Pos == 14 || Pos == 19 || Pos == 24) {
            if (Text[Pos] != '-') Fail();
            ++Pos;
        }
        const int High = HexValue(Text[Pos]);
        const int Low = HexValue(Text[Pos + 1]);
        if (High < 0 || Low < 0) Fail();
        Bytes[i] = static_cast<uint8_t>(High * 16 + Low);
        Pos += 2;
    }
    TGUID Guid;
    Guid.D1 = (uint32_t{Bytes[0]} << 24) | (uint32_t{Bytes[1]} << 16) | (uint32_t{Bytes[2]} << 8) | Bytes[3];
    Guid.D2 = static_cast<uint16_t>((Bytes[4] << 8) | Bytes[5]);
    Guid.D3 = static_cast<uint16_t>((Bytes[6] << 8) | Bytes[7]);
    std::copy(Bytes + 8, Bytes + 16, Guid.D4);
    return Guid;
}

std::string GUIDToString(const TGUID& Guid) {
    char Buffer[40];
    std::snprintf(Buffer, sizeof Buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(Guid.D1), static_cast<unsigned>(Guid.D2),
                  static_cast<unsigned>(Guid.D3), Guid.D4[0], Guid.D4[1], Guid.D4[2], Guid.D4[3], Guid.D4[4],
                  Guid.D4[5], Guid.D4[6], Guid.D4[7]);
    return Buffer;
}

std::string KEPWindowsDirectory() {
    {
        std::lock_guard Lock(FolderMutex);
        if (!WindowsDirectoryOverride.empty()) return WindowsDirectoryOverride;
    }
    return ExecutableFolder();
}

std::string KEPSystemDirectory() {
    {
        std::lock_guard Lock(FolderMutex);
        if (!SystemDirectoryOverride.empty()) return SystemDirectoryOverride;
    }
    const std::string Build = BuildDriverFolder();
    if (!Build.empty()) return Build;
    const std::string Exe = ExecutableFolder();
    if (ExtractFileName(Exe) == "bin") {
        const std::string Installed = Exe.substr(0, Exe.size() - 4) + "/lib/tonvik/asio-drivers";
        if (DirectoryExists(Installed)) return Installed;
    }
    return Exe;
}

void KEPSetDriverFolders(const std::string& SystemDirectory, const std::string& WindowsDirectory) {
    std::lock_guard Lock(FolderMutex);
    SystemDirectoryOverride = SystemDirectory;
    WindowsDirectoryOverride = WindowsDirectory;
}

std::string KEPFindInProcServer(const TGUID& ClassId) {
    std::string Text = GUIDToString(ClassId);
    std::transform(Text.begin(), Text.end(), Text.begin(),
                   [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    std::string Registered;
    if (!KEPRegistry()->ReadString("clsid\\" + Text + "\\InprocServer32", "", Registered)) return {};
    // Only absolute paths are taken as they are: a bare name must not reach the loader's search.
    if (!Registered.empty() && Registered[0] == '/' && FileExists(Registered)) return Registered;
    const std::string Name = ExtractFileName(Registered);
    if (Name.empty()) return {};
    for (const auto& Folder : {KEPSystemDirectory(), KEPWindowsDirectory()}) {
        const std::string Candidate = Folder + "/" + Name;
        if (FileExists(Candidate)) return Candidate;
    }
    return {};
}

int32_t KEPCreateInProcInstance(const TGUID& ClassId, const TGUID& InterfaceId, void** Object,
                                TKEPModuleRef& Module) {
    Module.reset();
    if (!Object) return KEP_E_FAIL;
    *Object = nullptr;
    try {
        const std::string Path = KEPFindInProcServer(ClassId);
        if (Path.empty()) return KEP_REGDB_E_CLASSNOTREG;
        void* Handle = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!Handle) return KEP_E_FAIL;
        auto Loaded = std::make_shared<TKEPInProcModule>(Handle);
        auto Factory = reinterpret_cast<TKEPCreateInstanceFunc>(dlsym(Handle, KEPCreateInstanceName));
        if (!Factory) return KEP_E_FAIL;
        void* Created = nullptr;
        const int32_t Result = Factory(&ClassId, &InterfaceId, &Created);
        if (Result != KEP_S_OK || !Created) {
            // A factory that failed must not hand out an object; one that did anyway is ignored
            // rather than trusted (its library is about to be unloaded).
            return Result != KEP_S_OK ? Result : KEP_E_FAIL;
        }
        *Object = Created;
        Module = std::move(Loaded);
        return KEP_S_OK;
    } catch (...) {
        *Object = nullptr;
        Module.reset();
        return KEP_E_FAIL;
    }
}

bool KEPIsLibraryLoaded(const std::string& Path) {
    void* Handle = dlopen(Path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!Handle) return false;
    dlclose(Handle);
    return true;
}
