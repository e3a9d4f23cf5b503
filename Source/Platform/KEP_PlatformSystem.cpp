/*
 * Wraps the system services that differ between Windows and POSIX in two sets of definitions, of
 * which the preprocessor keeps one. The Windows half converts between UTF-8 and UTF-16 around the
 * wide-character calls. Both forms of RunProcess take the same path: make a pipe, start the child
 * with its output and error on the write end, close the parent's copy of that end, read to the end
 * of the pipe, and only then wait for the exit code. Failures come back as values: an empty
 * optional, null, false, or a message in Output.
 */
#include "KEP_PlatformSystem.h"

#include <cstdlib>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program; posix_spawn below hands it to the
// child as its environment.
extern char** environ;
#endif

#ifdef _WIN32

std::wstring Utf8ToWide(const std::string& Text) {
    if (Text.empty()) return {};
    // The first call only measures and the second fills. The length is passed explicitly, so no
    // terminating zero is counted and a zero inside the text survives.
    const int Size = MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
    if (Size <= 0) return {};
    std::wstring Wide(static_cast<std::size_t>(Size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Wide.data(), Size);
    return Wide;
}

std::string WideToUtf8(const std::wstring& Text) {
    if (Text.empty()) return {};
    // For CP_UTF8 the last two arguments have to be null, otherwise the call fails.
    const int Size = WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0,
                                         nullptr, nullptr);
    if (Size <= 0) return {};
    std::string Narrow(static_cast<std::size_t>(Size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), Narrow.data(), Size, nullptr,
                        nullptr);
    return Narrow;
}

std::optional<std::string> EnvironmentValue(const std::string& Name) {
    // The C runtime's table, which _wputenv_s keeps in step with the system's block.
    const wchar_t* Value = _wgetenv(Utf8ToWide(Name).c_str());
    if (!Value) return std::nullopt;
    return WideToUtf8(Value);
}

bool SetEnvironmentValue(const std::string& Name, const std::string& Value) {
    return _wputenv_s(Utf8ToWide(Name).c_str(), Utf8ToWide(Value).c_str()) == 0;
}

// The C runtime treats an empty value as a request to remove the variable.
bool ClearEnvironmentValue(const std::string& Name) { return _wputenv_s(Utf8ToWide(Name).c_str(), L"") == 0; }

std::tm LocalTime(std::time_t Time) {
    std::tm Local{};
    // A failed conversion may leave Local partly written, so a fresh zeroed value is returned in
    // its place.
    if (localtime_s(&Local, &Time) != 0) return std::tm{};
    return Local;
}

bool FilePermissionsBindThisProcess() { return false; }

void* OpenLibrary(const std::string& Path) {
    std::wstring Wide = Utf8ToWide(Path);
    // The loader takes only '\\' as a separator; an absolute path also lets the library's own
    // folder serve its dependencies.
    for (wchar_t& C : Wide)
        if (C == L'/') C = L'\\';
    // The altered search order is meant for full paths only. "C:/x/y.dll" has become "C:\x\y.dll"
    // and gets the flag; a bare "y.dll" goes through the normal search.
    const bool Rooted = !Wide.empty() && (Wide[0] == L'\\' || (Wide.size() > 2 && Wide[1] == L':'));
    return reinterpret_cast<void*>(
        LoadLibraryExW(Wide.c_str(), nullptr, Rooted ? LOAD_WITH_ALTERED_SEARCH_PATH : 0));
}

void* LibrarySymbol(void* Library, const char* Name) {
    if (!Library) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(Library), Name));
}

void CloseLibrary(void* Library) {
    if (Library) FreeLibrary(static_cast<HMODULE>(Library));
}

namespace {

// One argument as the C runtime's command-line parser reads it back: in quotes, a quote
// escaped by a backslash, and backslashes doubled only where a quote follows them.
void AppendQuoted(std::wstring& Line, const std::wstring& Argument) {
    // The quotes are written even where nothing needs them, so an empty argument still arrives, as
    // "".
    Line += L'"';
    std::size_t Backslashes = 0;
    for (const wchar_t C : Argument) {
        if (C == L'\\') {
            ++Backslashes;
            continue;
        }
        // Backslashes are held back until the next character shows what they mean. Before a quote
        // they are doubled and one more is added: one backslash and a quote become three
        // backslashes and a quote.
        if (C == L'"') Backslashes = Backslashes * 2 + 1;
        Line.append(Backslashes, L'\\');
        Backslashes = 0;
        Line += C;
    }
    Line.append(Backslashes * 2, L'\\');
    Line += L'"';
}

std::string SystemMessage(DWORD Code) {
    wchar_t* Text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in Text, hence the
    // cast of a pointer to a pointer and the LocalFree below. IGNORE_INSERTS leaves placeholders
    // such as %1 alone, as there are no arguments for them.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, Code, 0, reinterpret_cast<wchar_t*>(&Text), 0, nullptr);
    std::string Message = Text ? WideToUtf8(Text) : "error " + std::to_string(Code);
    if (Text) LocalFree(Text);
    while (!Message.empty() && (Message.back() == '\n' || Message.back() == '\r')) Message.pop_back();
    return Message;
}

} // namespace

TProcessRun RunProcess(const std::vector<std::string>& Arguments) {
    TProcessRun Run;
    if (Arguments.empty()) return Run;
    std::wstring Line;
    for (const std::string& A : Arguments) {
        if (!Line.empty()) Line += L' ';
        AppendQuoted(Line, Utf8ToWide(A));
    }
    SECURITY_ATTRIBUTES Inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE ReadEnd = nullptr, WriteEnd = nullptr;
    if (!CreatePipe(&ReadEnd, &WriteEnd, &Inherit, 0)) {
        Run.Output = SystemMessage(GetLastError());
        return Run;
    }
    // Both ends were created inheritable; the child needs only the write end, so the read end is
    // taken out of inheritance before it starts.
    SetHandleInformation(ReadEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE Null = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &Inherit,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW Startup{};
    Startup.cb = sizeof Startup;
    Startup.dwFlags = STARTF_USESTDHANDLES;
    Startup.hStdInput = Null;
    Startup.hStdOutput = WriteEnd;
    Startup.hStdError = WriteEnd;
    PROCESS_INFORMATION Process{};
    const std::wstring Program = Utf8ToWide(Arguments[0]);
    // CreateProcessW may write into the command line, so it gets Line's own buffer. Naming the
    // program separately keeps the system from guessing it out of the command line.
    const BOOL Created = CreateProcessW(Program.c_str(), Line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &Startup, &Process);
    // Fetched at once, because the CloseHandle calls below may overwrite the thread's last error.
    const DWORD CreateError = GetLastError();
    // Only the child may hold the write end now, so the reads below end with the child.
    CloseHandle(WriteEnd);
    if (Null != INVALID_HANDLE_VALUE) CloseHandle(Null);
    if (!Created) {
        CloseHandle(ReadEnd);
        Run.Output = SystemMessage(CreateError);
        return Run;
    }
    Run.Started = true;
    char Buffer[4096];
    DWORD Read = 0;
    // Reading comes before waiting: a child that fills the pipe blocks until someone reads, and
    // waiting first would then never end.
    while (ReadFile(ReadEnd, Buffer, sizeof Buffer, &Read, nullptr) && Read > 0)
        Run.Output.append(Buffer, Read);
    CloseHandle(ReadEnd);
    WaitForSingleObject(Process.hProcess, INFINITE);
    DWORD Code = 0;
    // Codes above the range of int turn negative: 0xC0000005 becomes -1073741819.
    if (GetExitCodeProcess(Process.hProcess, &Code)) Run.ExitCode = static_cast<int>(Code);
    CloseHandle(Process.hThread);
    CloseHandle(Process.hProcess);
    return Run;
}

#else

std::optional<std::string> EnvironmentValue(const std::string& Name) {
    // The text is copied because a later change of the environment may invalidate the pointer.
    const char* Value = std::getenv(Name.c_str());
    if (!Value) return std::nullopt;
    return std::string(Value);
}

bool SetEnvironmentValue(const std::string& Name, const std::string& Value) {
    return ::setenv(Name.c_str(), Value.c_str(), 1) == 0;
}

bool ClearEnvironmentValue(const std::string& Name) { return ::unsetenv(Name.c_str()) == 0; }

std::tm LocalTime(std::time_t Time) {
    std::tm Local{};
    if (!::localtime_r(&Time, &Local)) return std::tm{};
    return Local;
}

bool FilePermissionsBindThisProcess() { return ::geteuid() != 0; }

void* OpenLibrary(const std::string& Path) { return ::dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* LibrarySymbol(void* Library, const char* Name) { return Library ? ::dlsym(Library, Name) : nullptr; }

void CloseLibrary(void* Library) {
    if (Library) ::dlclose(Library);
}

TProcessRun RunProcess(const std::vector<std::string>& Arguments) {
    TProcessRun Run;
    if (Arguments.empty()) return Run;
    int Pipe[2];
    // The close-on-exec flag shuts both original ends in the child. The copies made by adddup2 do
    // not carry it, so descriptors 1 and 2 stay open there.
    if (::pipe2(Pipe, O_CLOEXEC) != 0) {
        Run.Output = std::strerror(errno);
        return Run;
    }
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 1);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 2);
    // The pointers lead into the strings of Arguments, which outlive the call, and the list has to
    // end with a null pointer.
    std::vector<char*> Argv;
    for (const std::string& A : Arguments) Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);
    pid_t Child = 0;
    // posix_spawn returns the error number itself, so the message below is made from Error and not
    // from errno.
    const int Error = ::posix_spawn(&Child, Argv[0], &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    // Only the child may hold the write end now, so the reads below end with the child.
    ::close(Pipe[1]);
    if (Error != 0) {
        ::close(Pipe[0]);
        Run.Output = std::strerror(Error);
        return Run;
    }
    Run.Started = true;
    char Buffer[4096];
    for (;;) {
        // A read interrupted by a signal is repeated; the end of the pipe or another error leaves
        // the loop.
        const ssize_t N = ::read(Pipe[0], Buffer, sizeof Buffer);
        if (N > 0) {
            Run.Output.append(Buffer, static_cast<std::size_t>(N));
        } else if (N == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(Pipe[0]);
    int Status = 0;
    while (::waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
    }
    // An exit with code 3 gives 3, while a child killed by a signal gives -1.
    Run.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    return Run;
}

#endif
