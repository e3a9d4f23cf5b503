/*
 * Locates the program's and the user's folders and opens, tests and reads files, with one set of
 * functions for Windows and one for POSIX. Names are UTF-8 throughout; the Windows set converts
 * them to UTF-16 just before each system call. The functions after the platform split are shared
 * and build on either set: ReadWholeFile opens with OpenFile, measures with RegularFileSize and
 * uses the existence tests to tell a missing file from an unreadable one.
 */
#include "KEP_PlatformPaths.h"

#include "KEP_PlatformSystem.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <shlobj.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#endif

#ifdef _WIN32

std::string ExecutableFolder() {
    std::wstring Buffer(MAX_PATH, L'\0');
    for (;;) {
        // A path that does not fit is cut and the answer equals the buffer size, so only a smaller
        // answer is complete.
        const DWORD Length = GetModuleFileNameW(nullptr, Buffer.data(), static_cast<DWORD>(Buffer.size()));
        if (Length == 0) return ".";
        if (Length < Buffer.size()) {
            Buffer.resize(Length);
            break;
        }
        // Doubling from 260 reaches 33280, past the longest path Windows allows, so a buffer that
        // is still full then ends the search.
        if (Buffer.size() >= 32768) return ".";
        Buffer.resize(Buffer.size() * 2);
    }
    const std::string Path = WideToUtf8(Buffer);
    const auto Sep = Path.find_last_of(PathSeparators);
    if (Sep == std::string::npos) return ".";
    // "C:\prog.exe" lies in the drive's root, which keeps its separator.
    return Sep == 2 && Path[1] == ':' ? Path.substr(0, 3) : Path.substr(0, Sep);
}

bool IsAbsolutePath(const std::string& Path) {
    // "X:\..." or "X:/..." on a drive, "\\server\share\..." on the network. A path relative to a
    // drive's current folder ("X:name", "\name") is not absolute.
    const auto IsSep = [](char C) { return C == '/' || C == '\\'; };
    // The length is tested before the characters are indexed. A colon after something other than a
    // letter, as in "1:\x", is no drive.
    if (Path.size() >= 3 && Path[1] == ':' && IsSep(Path[2])) {
        const char Drive = Path[0];
        return (Drive >= 'A' && Drive <= 'Z') || (Drive >= 'a' && Drive <= 'z');
    }
    return Path.size() >= 3 && IsSep(Path[0]) && IsSep(Path[1]) && !IsSep(Path[2]);
}

namespace {

// %APPDATA% first (the system sets it to the known folder; a caller may point it elsewhere, as
// XDG_CONFIG_HOME on POSIX), then the known folder itself.
std::string RoamingAppDataFolder() {
    std::string Result;
    // A relative APPDATA is passed over, as it would depend on the current folder.
    if (const auto AppData = EnvironmentValue("APPDATA"); AppData && IsAbsolutePath(*AppData))
        Result = *AppData;
    if (Result.empty()) {
        wchar_t* Folder = nullptr;
        if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &Folder) == S_OK &&
            Folder)
            Result = WideToUtf8(Folder);
        // The buffer has to be freed whether or not the call succeeded; a null pointer is allowed.
        CoTaskMemFree(Folder);
    }
    if (Result.empty()) return ".";
    while (Result.size() > 3 && (Result.back() == '\\' || Result.back() == '/')) Result.pop_back();
    return Result;
}

// The path as UTF-16 in Buffer when it fits (no allocation), else in Long.
const wchar_t* WidePath(const char* Path, wchar_t (&Buffer)[1024], std::wstring& Long) {
    // Length -1 converts the terminator too, so Buffer is a complete string. Zero means that it
    // did not fit or failed. The result points into Buffer or Long, so the caller has to keep both
    // alive while using it.
    const int N = MultiByteToWideChar(CP_UTF8, 0, Path, -1, Buffer, 1024);
    if (N > 0) return Buffer;
    Long = Utf8ToWide(Path);
    return Long.c_str();
}

// The attributes of what Path names, symbolic links followed; INVALID_FILE_ATTRIBUTES when
// nothing is there.
DWORD FollowedAttributes(const char* Path) {
    wchar_t Buffer[1024];
    std::wstring Long;
    const wchar_t* Wide = WidePath(Path, Buffer, Long);
    const DWORD Attributes = GetFileAttributesW(Wide);
    // Anything but a reparse point is answered without opening it.
    if (Attributes == INVALID_FILE_ATTRIBUTES || !(Attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return Attributes;
    // A link: opening follows it to its target (a dangling one fails).
    const HANDLE Handle = CreateFileW(Wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // Access 0 asks for no right to the contents, and the backup flag is what lets a directory be
    // opened as well.
    if (Handle == INVALID_HANDLE_VALUE) return INVALID_FILE_ATTRIBUTES;
    BY_HANDLE_FILE_INFORMATION Info{};
    const BOOL Ok = GetFileInformationByHandle(Handle, &Info);
    CloseHandle(Handle);
    return Ok ? Info.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

} // namespace

// Settings and data share one folder here, while the POSIX versions keep them apart.
std::string UserSettingsBaseFolder() { return RoamingAppDataFolder(); }
std::string UserDataBaseFolder() { return RoamingAppDataFolder(); }

std::FILE* OpenFile(const std::string& Name, const char* Mode) {
    return _wfopen(Utf8ToWide(Name).c_str(), Utf8ToWide(Mode).c_str());
}

// CREATE_NEW tests and creates in one step, so two callers cannot both make the same file. Exists
// is set only when the name was already taken; any other failure leaves it false.
std::FILE* CreateNewFile(const std::string& Name, bool& Exists) {
    Exists = false;
    const HANDLE Handle = CreateFileW(Utf8ToWide(Name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (Handle == INVALID_HANDLE_VALUE) {
        const DWORD Code = GetLastError();
        Exists = Code == ERROR_FILE_EXISTS || Code == ERROR_ALREADY_EXISTS;
        return nullptr;
    }
    // Ownership moves from handle to descriptor to stream. Each failure closes only the current
    // owner, since closing the descriptor also closes the handle beneath it.
    const int Descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(Handle), _O_WRONLY | _O_BINARY);
    if (Descriptor < 0) {
        CloseHandle(Handle);
        return nullptr;
    }
    std::FILE* File = _fdopen(Descriptor, "wb");
    if (!File) _close(Descriptor);
    return File;
}

bool SeekFile(std::FILE* File, std::int64_t Offset, int Origin) {
    // The 64-bit call is needed because long has 32 bits on Windows, which would stop at 2 GB.
    return _fseeki64(File, Offset, Origin) == 0;
}
std::int64_t TellFile(std::FILE* File) { return _ftelli64(File); }

bool FileExists(const char* Path) {
    if (!Path || Path[0] == '\0') return false;
    const DWORD Attributes = FollowedAttributes(Path);
    // Whatever exists and is not a directory counts as a file here; the POSIX version asks for a
    // regular file.
    return Attributes != INVALID_FILE_ATTRIBUTES && !(Attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& Path) {
    if (Path.empty()) return false;
    const DWORD Attributes = FollowedAttributes(Path.c_str());
    return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

// The size of the regular file open as File; false when it is no regular file.
bool RegularFileSize(std::FILE* File, unsigned long long& Size) {
    struct _stat64 Info {};
    if (_fstat64(_fileno(File), &Info) != 0 || (Info.st_mode & _S_IFMT) != _S_IFREG) return false;
    Size = static_cast<unsigned long long>(Info.st_size);
    return true;
}

} // namespace

#else

std::string ExecutableFolder() {
    std::vector<char> Buffer(4096);
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t Length = ::readlink("/proc/self/exe", Buffer.data(), Buffer.size() - 1);
    if (Length <= 0) return ".";
    const std::string Path(Buffer.data(), static_cast<std::size_t>(Length));
    const auto Slash = Path.rfind('/');
    if (Slash == std::string::npos) return ".";
    // A program directly in the root, such as /prog, has its slash at 0; the root itself is
    // returned, not an empty text.
    return Slash == 0 ? std::string("/") : Path.substr(0, Slash);
}

bool IsAbsolutePath(const std::string& Path) { return !Path.empty() && Path[0] == '/'; }

namespace {

// HOME wins if it is absolute, then the user database is asked, and the root is the last resort,
// so the result is always absolute.
std::string HomeFolder() {
    if (const char* Home = std::getenv("HOME"); Home && Home[0] == '/') return Home;
    if (const passwd* User = ::getpwuid(::getuid()); User && User->pw_dir && User->pw_dir[0] == '/')
        return User->pw_dir;
    return "/";
}

std::string XdgFolder(const char* Variable, const char* Fallback) {
    const char* Value = std::getenv(Variable);
    // Relative values are invalid by the XDG rules and are ignored.
    if (Value && Value[0] == '/') return Value;
    // With HOME set to /home/u and the fallback .config this gives /home/u/.config.
    return HomeFolder() + "/" + Fallback;
}

} // namespace

std::string UserSettingsBaseFolder() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }
std::string UserDataBaseFolder() { return XdgFolder("XDG_DATA_HOME", ".local/share"); }

std::FILE* OpenFile(const std::string& Name, const char* Mode) { return std::fopen(Name.c_str(), Mode); }

std::FILE* CreateNewFile(const std::string& Name, bool& Exists) {
    Exists = false;
    // O_EXCL makes the call fail if the name exists, so nothing is overwritten. O_CLOEXEC keeps
    // the descriptor from programs started later, and the mode 0666 is reduced by the process's
    // umask.
    const int Descriptor = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (Descriptor < 0) {
        // errno is read at once, before another call can change it.
        Exists = errno == EEXIST;
        return nullptr;
    }
    std::FILE* File = ::fdopen(Descriptor, "wb");
    // fdopen takes over the descriptor only when it succeeds.
    if (!File) ::close(Descriptor);
    return File;
}

bool SeekFile(std::FILE* File, std::int64_t Offset, int Origin) {
    return ::fseeko(File, static_cast<off_t>(Offset), Origin) == 0;
}
std::int64_t TellFile(std::FILE* File) { return static_cast<std::int64_t>(::ftello(File)); }

bool FileExists(const char* Path) {
    struct stat Info {};
    // stat follows symbolic links, so a link to a regular file counts and a dangling one does not.
    return Path && Path[0] != '\0' && ::stat(Path, &Info) == 0 && S_ISREG(Info.st_mode);
}

bool DirectoryExists(const std::string& Path) {
    struct stat Info {};
    return !Path.empty() && ::stat(Path.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
}

namespace {

// Asks the open stream and not the name, so replacing the file at that name meanwhile cannot alter
// the answer.
bool RegularFileSize(std::FILE* File, unsigned long long& Size) {
    struct stat Info {};
    if (::fstat(::fileno(File), &Info) != 0 || !S_ISREG(Info.st_mode)) return false;
    Size = static_cast<unsigned long long>(Info.st_size);
    return true;
}

} // namespace

#endif

#if defined(KEP_BUILD_ROOT) && defined(KEP_BUILD_DRIVER_FOLDER)
namespace {

#ifdef _WIN32
// A path for comparison: absolute (a root without drive is on the current drive, as a
// cross-built program sees its build tree's names), '/' as separator, ASCII letters in lower case.
std::string ComparablePath(const std::string& Path) {
    const std::wstring Wide = Utf8ToWide(Path);
    std::wstring Full(32768, L'\0');
    const DWORD N = GetFullPathNameW(Wide.c_str(), static_cast<DWORD>(Full.size()), Full.data(), nullptr);
    // An answer of 0 is a failure and one as large as the buffer means it did not fit; both leave
    // Full empty, and the text as given is used instead.
    Full.resize(N > 0 && N < Full.size() ? N : 0);
    std::string Text = Full.empty() ? Path : WideToUtf8(Full);
    // After this step C:\Build\Bin reads c:/build/bin.
    for (char& C : Text) {
        if (C == '\\') C = '/';
        if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    }
    return Text;
}
#else
// Names are case-sensitive here and have one separator, so they compare as they are.
std::string ComparablePath(const std::string& Path) { return Path; }
#endif

} // namespace
#endif

std::string BuildDriverFolder() {
#if defined(KEP_BUILD_ROOT) && defined(KEP_BUILD_DRIVER_FOLDER)
    // The slash added to both sides makes the prefix end at a folder name: /src/build/ matches
    // /src/build/bin/ but not /src/build2/.
    const std::string Root = ComparablePath(KEP_BUILD_ROOT) + "/";
    const std::string Exe = ComparablePath(ExecutableFolder()) + "/";
    if (Exe.compare(0, Root.size(), Root) == 0) return KEP_BUILD_DRIVER_FOLDER;
#endif
    return {};
}

std::string ExtractFileName(const std::string& Path) {
    // Both separators count on every platform, so C:\drv\a.dll gives a.dll on POSIX too. A path
    // ending in a separator gives an empty name.
    const auto Sep = Path.find_last_of("/\\");
    return Sep == std::string::npos ? Path : Path.substr(Sep + 1);
}

std::string ChangeFileExt(const std::string& Path, const std::string& NewExtension) {
    const std::size_t Slash = Path.find_last_of(PathSeparators);
    const std::size_t Dot = Path.find_last_of('.');
    // A dot before the last separator belongs to a folder: a.d/file with .txt becomes
    // a.d/file.txt, while a/b.wav becomes a/b.txt. NewExtension brings its own dot.
    if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return Path + NewExtension;
    return Path.substr(0, Dot) + NewExtension;
}

// Content is emptied first and filled only on frOk, so a failed read never leaves part of a file
// in it.
TFileRead ReadWholeFile(const std::string& FileName, std::string& Content, std::size_t Limit) {
    Content.clear();
    std::FILE* File = FileName.empty() ? nullptr : OpenFile(FileName, "rb");
    // A file that exists but cannot be opened has failed; anything else, a folder or an empty name
    // included, is missing.
    if (!File) return FileExists(FileName) ? TFileRead::frFailed : TFileRead::frMissing;
    unsigned long long Size = 0;
    if (!RegularFileSize(File, Size)) {
        std::fclose(File);
        // Some systems let a folder be opened for reading; it is reported as missing, just as when
        // opening it fails.
        return DirectoryExists(FileName) ? TFileRead::frMissing : TFileRead::frFailed;
    }
    if (Size > Limit) {
        std::fclose(File);
        return TFileRead::frTooLarge;
    }
    // The size is only a hint: the file may grow or shrink while it is read.
    std::string Text;
    char Buffer[65536];
    bool Failed = false;
    for (;;) {
        const std::size_t N = std::fread(Buffer, 1, sizeof Buffer, File);
        // Tested before appending, so Text never grows past Limit; a file of exactly Limit bytes
        // is still accepted.
        if (Text.size() + N > Limit) {
            std::fclose(File);
            return TFileRead::frTooLarge;
        }
        Text.append(Buffer, N);
        // A short read means the end or an error, and ferror has to tell which before the stream
        // is closed. A file of exactly 65536 bytes takes a second read, which returns 0.
        if (N < sizeof Buffer) {
            Failed = std::ferror(File) != 0;
            break;
        }
    }
    std::fclose(File);
    if (Failed) return TFileRead::frFailed;
    Content = std::move(Text);
    return TFileRead::frOk;
}
