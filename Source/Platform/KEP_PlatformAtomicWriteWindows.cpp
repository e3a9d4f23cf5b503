// The Windows bodies of KEP_PlatformAtomicWrite.h: the temporary file is created exclusively
// (CREATE_NEW), flushed with FlushFileBuffers and moved over the old file by MoveFileExW, which
// replaces it in one step and returns only once the move is on the disk. Windows has no umask:
// new files get the folder's inherited access rules, a replaced file those of its replacement.
#include "KEP_PlatformAtomicWrite.h"

#include "KEP_PlatformSystem.h"
#include "KEP_Types.h"

#include <random>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

std::string SystemReason(DWORD Code) {
    wchar_t* Text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, Code, 0, reinterpret_cast<wchar_t*>(&Text), 0, nullptr);
    std::string Reason = Text ? WideToUtf8(Text) : "error " + std::to_string(Code);
    if (Text) LocalFree(Text);
    while (!Reason.empty() && (Reason.back() == '\n' || Reason.back() == '\r' || Reason.back() == '.'))
        Reason.pop_back();
    return Reason;
}

[[noreturn]] void Fail(const std::string& FileName, DWORD Code) {
    throw EKEPError("Cannot write " + FileName + ": " + SystemReason(Code));
}

std::string RandomSuffix() {
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 Generator{(static_cast<uint64_t>(std::random_device{}()) << 32) ^
                                           static_cast<uint64_t>(GetCurrentProcessId())};
    std::uniform_int_distribution<std::size_t> Pick(0, sizeof Letters - 2);
    std::string S(8, 'x');
    for (char& C : S) C = Letters[Pick(Generator)];
    return S;
}

// A new file beside FileName that did not exist before (CREATE_NEW is exclusive, also against
// another process choosing the same name), open for writing.
HANDLE CreateUniqueFile(const std::string& FileName, std::string& Name) {
    for (int Attempt = 0; Attempt < 64; ++Attempt) {
        Name = FileName + "." + RandomSuffix();
        const HANDLE Handle = CreateFileW(Utf8ToWide(Name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (Handle != INVALID_HANDLE_VALUE) return Handle;
        const DWORD Code = GetLastError();
        if (Code != ERROR_FILE_EXISTS && Code != ERROR_ALREADY_EXISTS) Fail(FileName, Code);
    }
    Fail(FileName, ERROR_FILE_EXISTS);
}

// 0 or the system's error code.
DWORD WriteAll(HANDLE Handle, const std::string& Content) {
    std::size_t Done = 0;
    while (Done < Content.size()) {
        const DWORD Chunk = static_cast<DWORD>(std::min<std::size_t>(Content.size() - Done, 1u << 30));
        DWORD Written = 0;
        if (!WriteFile(Handle, Content.data() + Done, Chunk, &Written, nullptr)) return GetLastError();
        Done += Written;
    }
    return 0;
}

} // namespace

namespace {

std::string WriteTemporary(const std::string& FileName, const std::string& Content) {
    std::string Name;
    const HANDLE Handle = CreateUniqueFile(FileName, Name);
    DWORD Code = WriteAll(Handle, Content);
    if (!Code && !FlushFileBuffers(Handle)) Code = GetLastError();
    if (!CloseHandle(Handle) && !Code) Code = GetLastError();
    if (Code) {
        DeleteFileW(Utf8ToWide(Name).c_str());
        Fail(FileName, Code);
    }
    return Name;
}

} // namespace

std::string WriteTemporaryFile(const std::string& FileName, const std::string& Content) {
    return WriteTemporary(FileName, Content);
}

void WriteFileAtomically(const std::string& FileName, const std::string& Content) {
    const std::wstring Temporary = Utf8ToWide(WriteTemporary(FileName, Content));
    if (!MoveFileExW(Temporary.c_str(), Utf8ToWide(FileName).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD Code = GetLastError();
        DeleteFileW(Temporary.c_str());
        Fail(FileName, Code);
    }
}

TMoveResult MoveFileNoReplace(const std::string& From, const std::string& To) {
    // Without MOVEFILE_REPLACE_EXISTING the move refuses any existing target in the same step
    // (within one volume, which a move in one folder is).
    if (MoveFileExW(Utf8ToWide(From).c_str(), Utf8ToWide(To).c_str(), MOVEFILE_WRITE_THROUGH))
        return TMoveResult::mrMoved;
    const DWORD Code = GetLastError();
    if (Code == ERROR_ALREADY_EXISTS || Code == ERROR_FILE_EXISTS) return TMoveResult::mrTargetExists;
    // A folder under the name refuses as "access denied"; it is something under the name all the same.
    if (Code == ERROR_ACCESS_DENIED &&
        GetFileAttributesW(Utf8ToWide(To).c_str()) != INVALID_FILE_ATTRIBUTES &&
        GetFileAttributesW(Utf8ToWide(From).c_str()) != INVALID_FILE_ATTRIBUTES)
        return TMoveResult::mrTargetExists;
    Fail(To, Code);
}
