/*
 * Turns class identifiers into live objects served by shared libraries. KEPCreateInProcInstance
 * asks KEPFindInProcServer for the server file, which turns the identifier into a registry key,
 * reads the registered path and has KEPResolveServerFile check it against the system and Windows
 * folders. On Windows the object then comes from COM or from the library's class factory,
 * elsewhere from an exported C function reached through dlopen. The module reference handed out
 * with the object owns what was loaded, so it has to outlive the object. The folder overrides are
 * the state kept here between calls, guarded by one mutex.
 */
#include "KEP_PlatformModule.h"

#include "KEP_PlatformPaths.h"
#include "KEP_PlatformRegistry.h"
#include "KEP_PlatformSystem.h"
#include "KEP_Types.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <objbase.h>
#include <unknwn.h>
#include <windows.h>

// What an object made through COM needs kept: the calling thread's COM initialisation (balanced
// by one CoUninitialize) and, when the server was loaded by us rather than by COM, its library.
// The destructor runs after the object's last Release; the library goes before COM is left.
class TKEPInProcModule {
public:
    TKEPInProcModule(HMODULE Library, bool Uninitialize) : FLibrary(Library), FUninitialize(Uninitialize) {}
    ~TKEPInProcModule() {
        if (FLibrary) FreeLibrary(FLibrary);
        // CoUninitialize acts on the calling thread, so the last module reference has to be
        // dropped on the thread that created the object.
        if (FUninitialize) CoUninitialize();
    }
    // A copy would free the library and leave COM a second time.
    TKEPInProcModule(const TKEPInProcModule&) = delete;
    TKEPInProcModule& operator=(const TKEPInProcModule&) = delete;

private:
    HMODULE FLibrary;
    bool FUninitialize;
};
#else
#include <dlfcn.h>

// The in-process server library: one dlopen reference, dropped by the destructor.
class TKEPInProcModule {
public:
    // Takes over a handle that must not be null, because the destructor passes it to dlclose
    // unchecked; the caller tests dlopen's answer first.
    explicit TKEPInProcModule(void* Handle) : FHandle(Handle) {}
    ~TKEPInProcModule() { dlclose(FHandle); }
    TKEPInProcModule(const TKEPInProcModule&) = delete;
    TKEPInProcModule& operator=(const TKEPInProcModule&) = delete;
    void* Handle() const { return FHandle; }

private:
    void* FHandle;
};
#endif

namespace {

// The value 0 to 15 of a hex digit in either case, for example 'c' gives 2 + 10 = 12; -1 marks any
// other character.
int HexValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
}

// Guards both override strings below; an empty string means that no override is set.
std::mutex FolderMutex;
std::string SystemDirectoryOverride;
std::string WindowsDirectoryOverride;

} // namespace

TGUID StringToGUID(const std::string& Text) {
    // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}: 38 characters, dashes at fixed places.
    const auto Fail = [&]() { throw EKEPError("'" + Text + "' is not a valid GUID value"); };
    // The length is tested first, so front and back are not asked of an empty text and each index
    // used below lies inside it. Fail always throws, so nothing after it runs on bad text.
    if (Text.size() != 38 || Text.front() != '{' || Text.back() != '}') Fail();
    uint8_t Bytes[16] = {};
    std::size_t Pos = 1;
    // Two digits make a byte, and a dash is stepped over wherever Pos lands on one. The first four
    // bytes take positions 1 to 8, the dash is at 9, and the sixteenth byte ends at 36, just
    // before the closing brace at 37.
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
    // The text has the highest byte first, so bytes 01 02 03 04 become 0x01020304 on any machine.
    // Widening before the shift keeps a first byte of 80 or more out of an int's sign bit.
    Guid.D1 = (uint32_t{Bytes[0]} << 24) | (uint32_t{Bytes[1]} << 16) | (uint32_t{Bytes[2]} << 8) | Bytes[3];
    Guid.D2 = static_cast<uint16_t>((Bytes[4] << 8) | Bytes[5]);
    Guid.D3 = static_cast<uint16_t>((Bytes[6] << 8) | Bytes[7]);
    std::copy(Bytes + 8, Bytes + 16, Guid.D4);
    return Guid;
}

std::string GUIDToString(const TGUID& Guid) {
    // The text needs 38 characters and the terminator, 39 in all.
    char Buffer[40];
    // Fixed widths keep leading zeros, so the result has the length and dash positions
    // StringToGUID demands.
    std::snprintf(Buffer, sizeof Buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(Guid.D1), static_cast<unsigned>(Guid.D2),
                  static_cast<unsigned>(Guid.D3), Guid.D4[0], Guid.D4[1], Guid.D4[2], Guid.D4[3], Guid.D4[4],
                  Guid.D4[5], Guid.D4[6], Guid.D4[7]);
    return Buffer;
}

#ifdef _WIN32
namespace {

// The system or Windows directory as the system names it.
std::string SystemFolder(UINT(WINAPI* Ask)(LPWSTR, UINT)) {
    wchar_t Buffer[MAX_PATH + 1] = {};
    const UINT Length = Ask(Buffer, MAX_PATH);
    // On success the count leaves out the terminator; when the buffer is too small it is the size
    // needed, terminator included. A path of 260 characters would answer 261 and is refused here.
    if (Length == 0 || Length > MAX_PATH) return {};
    std::string Folder = WideToUtf8(std::wstring(Buffer, Length));
    while (Folder.size() > 3 && (Folder.back() == '\\' || Folder.back() == '/')) Folder.pop_back();
    return Folder;
}

GUID ToSystemGuid(const TGUID& Id) {
    GUID Result{};
    Result.Data1 = Id.D1;
    Result.Data2 = Id.D2;
    Result.Data3 = Id.D3;
    std::copy(Id.D4, Id.D4 + 8, Result.Data4);
    return Result;
}

} // namespace
#endif

std::string KEPWindowsDirectory() {
    {
        // The returned copy is made while the lock is held; the block ends before the default
        // folder is worked out, so that runs unlocked.
        std::lock_guard Lock(FolderMutex);
        if (!WindowsDirectoryOverride.empty()) return WindowsDirectoryOverride;
    }
#ifdef _WIN32
    return SystemFolder(GetWindowsDirectoryW);
#else
    return ExecutableFolder();
#endif
}

std::string KEPSystemDirectory() {
    {
        std::lock_guard Lock(FolderMutex);
        if (!SystemDirectoryOverride.empty()) return SystemDirectoryOverride;
    }
#ifdef _WIN32
    return SystemFolder(GetSystemDirectoryW);
#else
    // The build tree comes first, then the installed layout, then the executable's own folder.
    const std::string Build = BuildDriverFolder();
    if (!Build.empty()) return Build;
    const std::string Exe = ExecutableFolder();
    if (ExtractFileName(Exe) == "bin") {
        // Cutting four characters removes "/bin": /opt/app/bin leaves /opt/app as the prefix.
        const std::string Installed = Exe.substr(0, Exe.size() - 4) + "/lib/tonvik/asio-drivers";
        if (DirectoryExists(Installed)) return Installed;
    }
    return Exe;
#endif
}

void KEPSetDriverFolders(const std::string& SystemDirectory, const std::string& WindowsDirectory) {
    std::lock_guard Lock(FolderMutex);
    SystemDirectoryOverride = SystemDirectory;
    WindowsDirectoryOverride = WindowsDirectory;
}

std::string KEPResolveServerFile(const std::string& Registered) {
    // Only absolute paths are taken as they are: a bare name must not reach the loader's search.
    if (IsAbsolutePath(Registered) && FileExists(Registered)) return Registered;
    // An absolute path whose file is gone also gets here, so a registration of
    // /old/place/driver.so is still found if driver.so lies in one of the two folders.
    const std::string Name = ExtractFileName(Registered);
    // A path ending in a separator leaves no name, and the dot names stand for folders, so there
    // is nothing to look for.
    if (Name.empty() || Name == "." || Name == "..") return {};
#ifdef _WIN32
    constexpr char Separator = '\\';
#else
    constexpr char Separator = '/';
#endif
    // The system directory is first and wins when both folders hold the name.
    for (const auto& Folder : {KEPSystemDirectory(), KEPWindowsDirectory()}) {
        // Joining an empty folder would give "/name", a file in the root.
        if (Folder.empty()) continue;
        const std::string Candidate = Folder + Separator + Name;
        if (FileExists(Candidate)) return Candidate;
    }
    return {};
}

std::string KEPFindInProcServer(const TGUID& ClassId) {
    std::string Text = GUIDToString(ClassId);
    // The key is built in lower case while GUIDToString writes upper case. The parameter is
    // unsigned char because tolower is undefined for negative values.
    std::transform(Text.begin(), Text.end(), Text.begin(),
                   [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    std::string Registered;
    // An unreadable registration and a missing file both end as an empty string, which
    // KEPCreateInProcInstance reports as KEP_REGDB_E_CLASSNOTREG.
    if (!KEPRegistry()->ReadString("clsid\\" + Text + "\\InprocServer32", "", Registered)) return {};
    return KEPResolveServerFile(Registered);
}

#ifdef _WIN32

namespace {

// Asks the server's class factory for the object, the way COM does for an in-process server.
int32_t CreateThroughFactory(HMODULE Library, const GUID& Class, const GUID& Interface, void** Object) {
    using TGetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);
    const FARPROC Proc = GetProcAddress(Library, "DllGetClassObject");
    if (!Proc) return KEP_E_FAIL;
    TGetClassObject GetClassObject;
    static_assert(sizeof GetClassObject == sizeof Proc);
    // The address is copied bytewise instead of being cast between unrelated function pointer
    // types; the assertion above ensures that both have the same size.
    std::memcpy(&GetClassObject, &Proc, sizeof Proc);
    IClassFactory* Factory = nullptr;
    HRESULT Result = GetClassObject(Class, IID_IClassFactory, reinterpret_cast<void**>(&Factory));
    // A server may claim success and still leave the pointer null; that counts as KEP_E_FAIL.
    if (FAILED(Result) || !Factory) return FAILED(Result) ? static_cast<int32_t>(Result) : KEP_E_FAIL;
    Result = Factory->CreateInstance(nullptr, Interface, Object);
    // Released before the result is looked at, so success and failure both give the factory back;
    // a created object holds its own reference.
    Factory->Release();
    if (FAILED(Result) || !*Object) {
        *Object = nullptr;
        return FAILED(Result) ? static_cast<int32_t>(Result) : KEP_E_FAIL;
    }
    return KEP_S_OK;
}

} // namespace

// Finds the server file, enters COM, creates the object by one of two routes and only then wraps
// what must be undone later in Module. Until that point each failure path has to undo it by hand.
int32_t KEPCreateInProcInstance(const TGUID& ClassId, const TGUID& InterfaceId, void** Object,
                                TKEPModuleRef& Module) {
    Module.reset();
    if (!Object) return KEP_E_FAIL;
    *Object = nullptr;
    try {
        // The server file must exist where the driver list looks for it, whoever loads it.
        const std::string Path = KEPFindInProcServer(ClassId);
        if (Path.empty()) return KEP_REGDB_E_CLASSNOTREG;
        const HRESULT Init = CoInitialize(nullptr);
        // RPC_E_CHANGED_MODE: the thread already lives in another apartment; COM works, but this
        // call took no reference that a CoUninitialize could balance.
        if (FAILED(Init) && Init != RPC_E_CHANGED_MODE) return static_cast<int32_t>(Init);
        // CoInitialize answers S_FALSE when the thread was already initialised; that is a success
        // too and needs its own CoUninitialize.
        const bool Uninitialize = SUCCEEDED(Init);
        const GUID Class = ToSystemGuid(ClassId);
        const GUID Interface = ToSystemGuid(InterfaceId);
        // Stays null on the COM route, where COM owns the library and there is nothing for us to
        // free.
        HMODULE Library = nullptr;
        int32_t Result = KEP_S_OK;
        if (KEPRegistryIsOverridden()) {
            // A registry of the caller's own is not the one COM reads: load the server found
            // through it and ask its class factory, as COM would.
            const std::wstring WidePath = Utf8ToWide(Path);
            Library = WidePath.empty() ? nullptr : LoadLibraryExW(WidePath.c_str(), nullptr, 0);
            Result = Library ? CreateThroughFactory(Library, Class, Interface, Object) : KEP_E_FAIL;
        } else {
            // COM does its own lookup by class; Path has only shown that a server file exists.
            const HRESULT Created = CoCreateInstance(Class, nullptr, CLSCTX_INPROC_SERVER, Interface, Object);
            Result = FAILED(Created) ? static_cast<int32_t>(Created) : (*Object ? KEP_S_OK : KEP_E_FAIL);
        }
        if (Result != KEP_S_OK) {
            *Object = nullptr;
            // Same order as in the destructor: the library goes first, then COM.
            if (Library) FreeLibrary(Library);
            if (Uninitialize) CoUninitialize();
            return Result;
        }
        Module = std::make_shared<TKEPInProcModule>(Library, Uninitialize);
        return KEP_S_OK;
    } catch (...) {
        *Object = nullptr;
        Module.reset();
        return KEP_E_FAIL;
    }
}

// The flag leaves the reference count alone, so asking does not keep the library loaded. A path
// that converts to nothing counts as not loaded.
bool KEPIsLibraryLoaded(const std::string& Path) {
    const std::wstring WidePath = Utf8ToWide(Path);
    HMODULE Handle = nullptr;
    return !WidePath.empty() &&
           GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, WidePath.c_str(), &Handle) &&
           Handle;
}

#else

// Loads the server, asks its exported factory for the object and publishes object and module only
// when both are good.
int32_t KEPCreateInProcInstance(const TGUID& ClassId, const TGUID& InterfaceId, void** Object,
                                TKEPModuleRef& Module) {
    Module.reset();
    if (!Object) return KEP_E_FAIL;
    *Object = nullptr;
    try {
        const std::string Path = KEPFindInProcServer(ClassId);
        if (Path.empty()) return KEP_REGDB_E_CLASSNOTREG;
        // RTLD_NOW makes an unresolved symbol fail here and not in a later call. RTLD_LOCAL keeps
        // the symbols of this server out of other libraries' lookups, as every server exports the
        // same factory name.
        void* Handle = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!Handle) return KEP_E_FAIL;
        // Owns the handle from here on, so each early return or exception below unloads the
        // library.
        auto Loaded = std::make_shared<TKEPInProcModule>(Handle);
        auto Factory = reinterpret_cast<TKEPCreateInstanceFunc>(dlsym(Handle, KEPCreateInstanceName));
        if (!Factory) return KEP_E_FAIL;
        // The factory writes to a local, so the caller's pointer stays null unless everything
        // succeeded.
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
    // RTLD_NOLOAD gives a handle only if the library is already loaded, but that handle counts as
    // a reference and has to be closed again.
    void* Handle = dlopen(Path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!Handle) return false;
    dlclose(Handle);
    return true;
}

#endif
