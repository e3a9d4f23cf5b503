// In-process object loading: the stand-in for COM's class lookup and CoCreateInstance.
//
// A class identifier names an in-process server in the registry (clsid\{...}\InprocServer32,
// default value = path of a shared library). Creating an instance loads that library with
// dlopen and calls its exported C factory
//
//   extern "C" int32_t KEPCreateInstance(const TGUID* ClassId, const TGUID* InterfaceId,
//                                        void** Object);
//
// which answers KEP_S_OK and an object (reference count 1) or a failure code and nothing.
// The caller keeps the returned module reference for as long as it holds the object and drops
// it only after its last Release: the library is unloaded when the last reference goes.
//
// On Windows the servers are COM in-process servers (exports DllGetClassObject,
// DllCanUnloadNow, DllRegisterServer, DllUnregisterServer). The calling thread's COM is
// initialised (CoInitialize) and the object made by CoCreateInstance with CLSCTX_INPROC_SERVER
// from the system registry; the module reference then stands for that initialisation, and its
// end calls CoUninitialize once. While a registry of the caller's own is set (KEPSetRegistry),
// which COM cannot see, the server file found through it is loaded with LoadLibraryExW and its
// class factory (DllGetClassObject, IClassFactory::CreateInstance) asked instead, as COM itself
// would; the reference then also holds that library.
//
// TGUID, IKEPUnknown and the result codes are header-only so that driver modules need no
// library of ours; everything else lives in kep_platform. All functions run on any thread, but
// the registry and folder overrides are meant to be set up before other threads use them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// A 128-bit class or interface identifier, laid out as the usual GUID record.
struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    uint8_t D4[8] = {0, 0, 0, 0, 0, 0, 0, 0};

    friend bool operator==(const TGUID& A, const TGUID& B) {
        if (A.D1 != B.D1 || A.D2 != B.D2 || A.D3 != B.D3) return false;
        for (int i = 0; i < 8; ++i)
            if (A.D4[i] != B.D4[i]) return false;
        return true;
    }
};

// Result codes of the in-process object calls (HRESULT values).
constexpr int32_t KEP_S_OK = 0;
constexpr int32_t KEP_E_NOINTERFACE = static_cast<int32_t>(0x80004002u);
constexpr int32_t KEP_E_FAIL = static_cast<int32_t>(0x80004005u);
constexpr int32_t KEP_CLASS_E_CLASSNOTAVAILABLE = static_cast<int32_t>(0x80040111u);
constexpr int32_t KEP_REGDB_E_CLASSNOTREG = static_cast<int32_t>(0x80040154u);

// The calling convention of the lifetime operations: __stdcall on 32-bit Windows, as every COM
// interface declares them; the one convention of the platform elsewhere. Every override repeats
// it.
#if defined(_WIN32) && !defined(_WIN64)
#define KEP_STDCALL __stdcall
#else
#define KEP_STDCALL
#endif

// The three lifetime operations every in-process object offers, in table slots 0, 1 and 2. The
// layout is the binary one of a COM interface, shared with objects built by other compilers and
// in other languages: a pointer to a table of these functions and then those of the derived
// interface, nothing else. So there is no virtual destructor (it would take table slots of its
// own): an object is destroyed by its last Release, never by delete from outside, and the
// destructor is protected so that nobody can try.
class IKEPUnknown {
public:
    virtual int32_t KEP_STDCALL QueryInterface(const TGUID& InterfaceId, void** Object) = 0;
    virtual uint32_t KEP_STDCALL AddRef() = 0;
    virtual uint32_t KEP_STDCALL Release() = 0;

protected:
    IKEPUnknown() = default;
    IKEPUnknown(const IKEPUnknown&) = default;
    IKEPUnknown& operator=(const IKEPUnknown&) = default;
    ~IKEPUnknown() = default;
};

// Signature of the factory every in-process server library exports under this name.
using TKEPCreateInstanceFunc = int32_t (*)(const TGUID* ClassId, const TGUID* InterfaceId, void** Object);
inline constexpr const char* KEPCreateInstanceName = "KEPCreateInstance";

// A loaded in-process server library; dlclose happens when the last reference goes.
class TKEPInProcModule;
using TKEPModuleRef = std::shared_ptr<TKEPInProcModule>;

// Parses the braced text form "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (hex digits in either
// case, surrounding blanks not allowed). Raises EKEPError "'<text>' is not a valid GUID value"
// on any other text.
TGUID StringToGUID(const std::string& Text);
// The braced form with upper-case hex digits.
std::string GUIDToString(const TGUID& Guid);

// The folder of the running executable (the "Windows directory" of driver lookup) and the
// folder of the installed driver modules (the "system directory": <prefix>/lib/tonvik/asio-drivers
// for an executable in <prefix>/bin, the build tree's driver folder inside the build tree, the
// executable's folder otherwise). Both without a trailing '/'. On Windows they are the system's
// own Windows and system directories (GetWindowsDirectoryW, GetSystemDirectoryW).
std::string KEPWindowsDirectory();
std::string KEPSystemDirectory();
// Replaces both folders (tests); empty texts restore the defaults.
void KEPSetDriverFolders(const std::string& SystemDirectory, const std::string& WindowsDirectory);

// The server file of a registered path: the path itself when it is absolute (IsAbsolutePath) and a file
// exists there, else the system directory and then the Windows directory joined (with the platform's
// separator) to its file-name part, the first that exists; empty when none does.
std::string KEPResolveServerFile(const std::string& Registered);
// Resolves the in-process server of ClassId through the current registry (KEPRegistry()) with
// KEPResolveServerFile; empty when the class is not registered or no file exists.
std::string KEPFindInProcServer(const TGUID& ClassId);

// Creates an object of class ClassId asking for InterfaceId. On KEP_S_OK, Object holds the
// interface (reference count 1) and Module keeps the library loaded. On any failure Object is
// nullptr, Module is empty, and the result tells why: KEP_REGDB_E_CLASSNOTREG (no server file),
// KEP_E_FAIL (library or factory not loadable), or the factory's own answer. Never throws.
int32_t KEPCreateInProcInstance(const TGUID& ClassId, const TGUID& InterfaceId, void** Object,
                                TKEPModuleRef& Module);

// True while the library at Path is loaded in this process (diagnostics and tests).
bool KEPIsLibraryLoaded(const std::string& Path);
