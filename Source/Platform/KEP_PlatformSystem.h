// The few services of the operating system that differ between POSIX and Windows and that the
// plain layers, their tools and their tests need: environment variables, the local time, child
// processes, shared libraries, whether file permissions bind this process, and (on Windows) the
// conversion between the UTF-8 text used inside the program and the UTF-16 text of the system's
// interface.
//
// Texts are UTF-8 on every system. This module needs no other library of ours (a driver module
// may compile it into itself).
//
// Thread: any, except that changing the environment while another thread reads it is a race
// (as with the C library's own functions); tests change it before they start threads.
// Failure: nothing here throws except where noted.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

// The value of the environment variable Name; nullopt when it is not set (an empty value is a
// value).
std::optional<std::string> EnvironmentValue(const std::string& Name);
// Sets Name to Value for this process and the processes it starts. An empty Value removes the
// variable on Windows, where an empty variable cannot exist. False when the system refused.
bool SetEnvironmentValue(const std::string& Name, const std::string& Value);
// Removes Name from the environment; true also when it was not set.
bool ClearEnvironmentValue(const std::string& Name);

// Time in the local time zone (the thread-safe form of std::localtime); all fields zero when
// the system cannot convert Time.
std::tm LocalTime(std::time_t Time);

// Whether taking away a file's read permission keeps this process from reading it: true for an
// ordinary user on POSIX; false for the superuser, and on Windows, where the permission bits
// only set a file's read-only attribute.
bool FilePermissionsBindThisProcess();

struct TProcessRun {
    bool Started = false; // false: the program could not be started (Output then tells why)
    int ExitCode = -1;    // the program's exit code; -1 when it ended by a signal
    std::string Output;   // what it wrote to its standard output and standard error, interleaved
};

// Runs Arguments[0] with the further arguments, each handed over as one argument exactly as
// given (no shell, no quoting by the caller), standard input empty, and waits for its end.
// Arguments[0] is a path to the program (no search of PATH).
TProcessRun RunProcess(const std::vector<std::string>& Arguments);

// A shared library (a .so, a DLL) loaded by its path, with its symbols bound now and kept to
// itself; nullptr when it cannot be loaded. Every successful OpenLibrary is balanced by one
// CloseLibrary. LibrarySymbol: the exported function or object Name, nullptr when absent.
void* OpenLibrary(const std::string& Path);
void* LibrarySymbol(void* Library, const char* Name);
void CloseLibrary(void* Library);

#ifdef _WIN32
// UTF-8 <-> UTF-16 at the system's interface. Invalid sequences become U+FFFD.
std::wstring Utf8ToWide(const std::string& Text);
std::string WideToUtf8(const std::wstring& Text);
#endif
