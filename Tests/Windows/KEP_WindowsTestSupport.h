// Helpers of the tests that run against Windows itself (under wine in CI): text conversion,
// the build tree's paths in the form the system reports them, a temporary folder, and calling
// a module's exported functions.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>

inline std::string KEPNarrow(const std::wstring& Text) {
    if (Text.empty()) return {};
    const int Size = WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string Result(static_cast<std::size_t>(std::max(Size, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Result.data(), Size, nullptr,
                        nullptr);
    return Result;
}

inline std::wstring KEPWiden(const std::string& Text) {
    if (Text.empty()) return {};
    const int Size = MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
    std::wstring Result(static_cast<std::size_t>(std::max(Size, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Result.data(), Size);
    return Result;
}

// A path of the build as the system names it. The build runs on the cross-compiling host, so a
// path the build gave as "/..." is reached through wine's drive Z: (the host's root).
inline std::string KEPSystemPath(std::string Path) {
    if (!Path.empty() && Path[0] == '/') Path = "Z:" + Path;
    std::replace(Path.begin(), Path.end(), '/', '\\');
    return Path;
}

// Paths compare as the file system does: without regard to letter case or separator kind.
inline bool KEPSamePath(std::string A, std::string B) {
    for (std::string* S : {&A, &B})
        for (char& C : *S)
            C = C == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return A == B;
}

// A new empty folder under the system's temporary folder, removed with everything in it when
// the object goes.
class TKEPTemporaryFolder {
public:
    TKEPTemporaryFolder() {
        wchar_t Base[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH, Base);
        for (unsigned n = 0; n < 1000 && FPath.empty(); ++n) {
            const std::filesystem::path Candidate =
                std::filesystem::path(Base) /
                (L"kep-windows-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(n));
            if (CreateDirectoryW(Candidate.c_str(), nullptr)) FPath = Candidate;
        }
    }
    ~TKEPTemporaryFolder() {
        std::error_code Error;
        if (!FPath.empty()) std::filesystem::remove_all(FPath, Error);
    }
    TKEPTemporaryFolder(const TKEPTemporaryFolder&) = delete;
    TKEPTemporaryFolder& operator=(const TKEPTemporaryFolder&) = delete;
    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

// Calls a module's exported HRESULT function without arguments (DllRegisterServer and the like);
// E_FAIL when the module or the function cannot be found.
inline HRESULT KEPCallModuleExport(const std::string& Module, const char* Name) {
    const HMODULE Library = LoadLibraryW(KEPWiden(Module).c_str());
    if (!Library) return E_FAIL;
    HRESULT Result = E_FAIL;
    if (const FARPROC Proc = GetProcAddress(Library, Name)) {
        HRESULT(STDAPICALLTYPE * Function)();
        std::memcpy(&Function, &Proc, sizeof Proc);
        Result = Function();
    }
    FreeLibrary(Library);
    return Result;
}
