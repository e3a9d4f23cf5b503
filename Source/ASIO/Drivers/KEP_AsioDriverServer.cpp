// The COM in-process server of a driver module on Windows: the four exports every such server
// has (named in KEP_AsioDriverServer.def), around the module's own factory KEPCreateInstance.
//
// The module's registration comes from its build: KEP_DRIVER_CLSID (braced class identifier),
// KEP_DRIVER_KEY (subkey of the driver list) and KEP_DRIVER_DESCRIPTION (the list's display
// name), all UTF-8. DllRegisterServer writes
//   HKEY_CLASSES_ROOT\CLSID\{...}                 (default) = description
//   HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32  (default) = this module's full path,
//                                                 ThreadingModel = "Apartment"
//   HKEY_LOCAL_MACHINE\SOFTWARE\ASIO\<key>        CLSID = {...}, Description = description
// and DllUnregisterServer removes those keys again. A module built without them (a test
// driver) serves any class its factory accepts and registers nothing.
//
// The server is unloadable (DllCanUnloadNow answers S_OK) while none of its driver objects lives
// and no client holds a server lock.

#include "KEP_AsioDriverBase.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <objbase.h>
#include <olectl.h>
#include <unknwn.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>

extern "C" int32_t KEPCreateInstance(const TGUID* ClassId, const TGUID* InterfaceId, void** Object);

namespace {

HMODULE ServerModule = nullptr;
std::atomic<long> ServerLocks{0};

TGUID FromSystemGuid(const GUID& Id) {
    TGUID Result;
    Result.D1 = Id.Data1;
    Result.D2 = Id.Data2;
    Result.D3 = Id.Data3;
    std::memcpy(Result.D4, Id.Data4, 8);
    return Result;
}

#ifdef KEP_DRIVER_CLSID
std::wstring Widen(const char* Text) {
    const int Size = MultiByteToWideChar(CP_UTF8, 0, Text, -1, nullptr, 0);
    if (Size <= 1) return {};
    std::wstring Result(static_cast<std::size_t>(Size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, Text, -1, Result.data(), Size);
    Result.resize(static_cast<std::size_t>(Size - 1));
    return Result;
}

bool OwnClass(const GUID& Class, GUID& Own) {
    const std::wstring Text = Widen(KEP_DRIVER_CLSID);
    return SUCCEEDED(CLSIDFromString(Text.c_str(), &Own)) && IsEqualCLSID(Class, Own);
}
#endif

// One factory per DllGetClassObject request, for the class it was asked for. A COM interface has
// no virtual destructor by design: its objects end through their last Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class TDriverClassFactory final : public IClassFactory {
public:
    explicit TDriverClassFactory(const GUID& Class) : FClass(FromSystemGuid(Class)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Interface, void** Object) override {
        if (!Object) return E_POINTER;
        if (IsEqualIID(Interface, IID_IUnknown) || IsEqualIID(Interface, IID_IClassFactory)) {
            *Object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *Object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++FCount); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long Remaining = --FCount;
        if (Remaining == 0) delete this;
        return static_cast<ULONG>(Remaining);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* Outer, REFIID Interface, void** Object) override {
        if (!Object) return E_POINTER;
        *Object = nullptr;
        if (Outer) return CLASS_E_NOAGGREGATION;
        // A driver answers for its own class identifier; IUnknown is the same object.
        const TGUID Wanted = IsEqualIID(Interface, IID_IUnknown) ? FClass : FromSystemGuid(Interface);
        return static_cast<HRESULT>(KEPCreateInstance(&FClass, &Wanted, Object));
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL Lock) override {
        if (Lock)
            ++ServerLocks;
        else
            --ServerLocks;
        return S_OK;
    }

private:
    ~TDriverClassFactory() = default;

    TGUID FClass;
    std::atomic<long> FCount{1};
};
#pragma GCC diagnostic pop

#ifdef KEP_DRIVER_CLSID
// Writes one text value, creating the key; false on any failure.
bool WriteText(HKEY Root, const std::wstring& Path, const wchar_t* Name, const std::wstring& Value) {
    HKEY Key = nullptr;
    if (RegCreateKeyExW(Root, Path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &Key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const auto Bytes = static_cast<DWORD>((Value.size() + 1) * sizeof(wchar_t));
    const bool Done = RegSetValueExW(Key, Name, 0, REG_SZ, reinterpret_cast<const BYTE*>(Value.c_str()),
                                     Bytes) == ERROR_SUCCESS;
    RegCloseKey(Key);
    return Done;
}

std::wstring ModulePath() {
    std::wstring Path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD Length = GetModuleFileNameW(ServerModule, Path.data(), static_cast<DWORD>(Path.size()));
        if (Length == 0) return {};
        if (Length < Path.size()) {
            Path.resize(Length);
            return Path;
        }
        if (Path.size() >= 32768) return {};
        Path.resize(Path.size() * 2);
    }
}

std::wstring ClassKey() { return L"CLSID\\" + Widen(KEP_DRIVER_CLSID); }
std::wstring DriverKey() { return L"SOFTWARE\\ASIO\\" + Widen(KEP_DRIVER_KEY); }
#endif

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE Instance, DWORD Reason, LPVOID) {
    if (Reason == DLL_PROCESS_ATTACH) {
        ServerModule = Instance;
        DisableThreadLibraryCalls(Instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID Class, REFIID Interface, LPVOID* Object) {
    if (!Object) return E_POINTER;
    *Object = nullptr;
#ifdef KEP_DRIVER_CLSID
    GUID Own{};
    if (!OwnClass(Class, Own)) return CLASS_E_CLASSNOTAVAILABLE;
#endif
    auto* Factory = new (std::nothrow) TDriverClassFactory(Class);
    if (!Factory) return E_OUTOFMEMORY;
    const HRESULT Result = Factory->QueryInterface(Interface, Object);
    Factory->Release();
    return Result;
}

STDAPI DllCanUnloadNow() {
    return KEPAsioLiveDrivers.load() == 0 && ServerLocks.load() == 0 ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer() {
#ifdef KEP_DRIVER_CLSID
    const std::wstring Path = ModulePath();
    const std::wstring Class = Widen(KEP_DRIVER_CLSID);
    const std::wstring Description = Widen(KEP_DRIVER_DESCRIPTION);
    if (Path.empty() || Class.empty() || Description.empty()) return SELFREG_E_CLASS;
    const bool Done =
        WriteText(HKEY_CLASSES_ROOT, ClassKey(), nullptr, Description) &&
        WriteText(HKEY_CLASSES_ROOT, ClassKey() + L"\\InprocServer32", nullptr, Path) &&
        WriteText(HKEY_CLASSES_ROOT, ClassKey() + L"\\InprocServer32", L"ThreadingModel", L"Apartment") &&
        WriteText(HKEY_LOCAL_MACHINE, DriverKey(), L"CLSID", Class) &&
        WriteText(HKEY_LOCAL_MACHINE, DriverKey(), L"Description", Description);
    return Done ? S_OK : SELFREG_E_CLASS;
#else
    return SELFREG_E_CLASS;
#endif
}

STDAPI DllUnregisterServer() {
#ifdef KEP_DRIVER_CLSID
    // A key that is already gone is no failure.
    const auto Remove = [](HKEY Root, const std::wstring& Path) {
        const LSTATUS Status = RegDeleteTreeW(Root, Path.c_str());
        return Status == ERROR_SUCCESS || Status == ERROR_FILE_NOT_FOUND;
    };
    const bool Done = Remove(HKEY_LOCAL_MACHINE, DriverKey()) & Remove(HKEY_CLASSES_ROOT, ClassKey());
    return Done ? S_OK : SELFREG_E_CLASS;
#else
    return SELFREG_E_CLASS;
#endif
}
