/*
 * Stores content in two stages: it is written and flushed to a randomly named file beside the
 * target, which is then renamed over the old one. A move that must not replace anything tries up
 * to three ways in turn, going on only when one is reported as unsupported; an existing target
 * ends the search and other errors throw. Errno is saved before each cleanup call, because close
 * and unlink may overwrite it.
 */
#include "KEP_PlatformAtomicWrite.h"
#include "KEP_PlatformAtomicWritePosix.h"

#include "KEP_Types.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const std::string& FileName, int Err) {
    throw EKEPError("Cannot write " + FileName + ": " + std::strerror(Err));
}

std::string RandomSuffix() {
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 Generator{(static_cast<uint64_t>(std::random_device{}()) << 32) ^
                                           static_cast<uint64_t>(::getpid())};
    // The bounds are inclusive and sizeof counts the terminating zero, so the last index is 63 - 2
    // = 61, the digit 9.
    std::uniform_int_distribution<std::size_t> Pick(0, sizeof Letters - 2);
    std::string S(8, 'x');
    for (char& C : S) C = Letters[Pick(Generator)];
    return S;
}

// The mode 0666 is handed to the kernel, which takes the umask away; O_EXCL also refuses a
// symbolic link planted under the chosen name.
int CreateUniqueFile(const std::string& FileName, std::string& Name) {
    for (int Attempt = 0; Attempt < 64; ++Attempt) {
        Name = FileName + "." + RandomSuffix();
        const int Fd = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (Fd >= 0) return Fd;
        // Only a taken name is worth another draw; after 64 of them the call fails with EEXIST.
        if (errno != EEXIST) Fail(FileName, errno);
    }
    Fail(FileName, EEXIST);
}

// 0 or the errno of the failed write.
int WriteAll(int Fd, const char* Data, std::size_t Size) {
    std::size_t Done = 0;
    while (Done < Size) {
        // The system may accept only part of the data, so each round goes on from Done; a call
        // interrupted before it wrote anything is repeated unchanged.
        const ssize_t N = ::write(Fd, Data + Done, Size - Done);
        if (N < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        Done += static_cast<std::size_t>(N);
    }
    return 0;
}

std::string WriteTemporary(const std::string& FileName, const std::string& Content, const struct stat* Keep) {
    std::string Name;
    const int Fd = CreateUniqueFile(FileName, Name);
    int Err = 0;
    // fchmod ignores the umask: an old mode of 0666 survives a umask of 022, where open alone
    // would have left 0644.
    if (Keep && ::fchmod(Fd, Keep->st_mode & 07777) != 0) Err = errno;
    if (!Err) Err = WriteAll(Fd, Content.data(), Content.size());
    // The flush must come before the caller's rename, or after a crash the final name could stand
    // for data that never reached the disk.
    if (!Err && ::fsync(Fd) != 0) Err = errno;
    // The descriptor is closed whatever happened before, but a close error counts only when there
    // was no earlier one, so the first cause is reported.
    if (::close(Fd) != 0 && !Err) Err = errno;
    if (Err) {
        ::unlink(Name.c_str());
        Fail(FileName, Err);
    }
    return Name;
}

enum class TAttempt { atMoved, atExists, atUnsupported };

bool Unsupported(int Err) { return Err == EINVAL || Err == ENOSYS || Err == EOPNOTSUPP || Err == ENOTSUP; }

TAttempt RenameNoReplace(const std::string& From, const std::string& To, int& Err) {
    if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0)
        return TAttempt::atMoved;
    Err = errno;
    if (Err == EEXIST) return TAttempt::atExists;
    if (Unsupported(Err)) return TAttempt::atUnsupported;
    Fail(To, Err);
}

TAttempt LinkThenUnlink(const std::string& From, const std::string& To, int& Err) {
    if (::link(From.c_str(), To.c_str()) == 0) {
        // The content is in place under To; should the old name refuse to go, a stray second
        // name of the same file is the lesser harm than reporting a stored file as lost.
        ::unlink(From.c_str());
        return TAttempt::atMoved;
    }
    Err = errno;
    if (Err == EEXIST) return TAttempt::atExists;
    // EPERM is how file systems without hard links (FAT, many network shares) refuse.
    if (Unsupported(Err) || Err == EPERM || Err == EMLINK) return TAttempt::atUnsupported;
    Fail(To, Err);
}

int CopyFile(int In, int Out) {
    char Buffer[65536];
    for (;;) {
        const ssize_t N = ::read(In, Buffer, sizeof Buffer);
        if (N < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (N == 0) return 0;
        if (const int Err = WriteAll(Out, Buffer, static_cast<std::size_t>(N))) return Err;
    }
}

TAttempt ExclusiveCreate(const std::string& From, const std::string& To) {
    const int In = ::open(From.c_str(), O_RDONLY | O_CLOEXEC);
    if (In < 0) Fail(To, errno);
    struct stat Source {};
    if (::fstat(In, &Source) != 0) {
        const int Err = errno;
        ::close(In);
        Fail(To, Err);
    }
    const int Out = ::open(To.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Source.st_mode & 0777);
    if (Out < 0) {
        const int Err = errno;
        ::close(In);
        if (Err == EEXIST) return TAttempt::atExists;
        Fail(To, Err);
    }
    int Err = CopyFile(In, Out);
    ::close(In);
    // From is removed only after this flush and the close have succeeded, so a failed copy leaves
    // it intact.
    if (!Err && ::fsync(Out) != 0) Err = errno;
    if (::close(Out) != 0 && !Err) Err = errno;
    if (Err) {
        // Made exclusively by this call a moment ago: removing it harms nobody's file.
        ::unlink(To.c_str());
        Fail(To, Err);
    }
    ::unlink(From.c_str());
    return TAttempt::atMoved;
}

// Callers must have dealt with atUnsupported already, since it would come out as mrTargetExists
// here.
TMoveResult Result(TAttempt A) {
    return A == TAttempt::atMoved ? TMoveResult::mrMoved : TMoveResult::mrTargetExists;
}

} // namespace

std::string WriteTemporaryFile(const std::string& FileName, const std::string& Content) {
    return WriteTemporary(FileName, Content, nullptr);
}

void WriteFileAtomically(const std::string& FileName, const std::string& Content) {
    struct stat Old {};
    // Only a file's permissions carry over; whatever else stands there makes the move fail.
    const bool Keep = ::stat(FileName.c_str(), &Old) == 0 && S_ISREG(Old.st_mode);
    const std::string Name = WriteTemporary(FileName, Content, Keep ? &Old : nullptr);
    // rename replaces the old file in one step, so a reader opening the name finds either the old
    // content or the new.
    if (::rename(Name.c_str(), FileName.c_str()) != 0) {
        const int Err = errno;
        ::unlink(Name.c_str());
        Fail(FileName, Err);
    }
}

TMoveResult MoveFileNoReplaceBy(TNoReplaceMethod Method, const std::string& From, const std::string& To) {
    int Err = 0;
    TAttempt A = TAttempt::atUnsupported;
    switch (Method) {
    case TNoReplaceMethod::nrRenameNoReplace:
        A = RenameNoReplace(From, To, Err);
        break;
    case TNoReplaceMethod::nrLinkThenUnlink:
        A = LinkThenUnlink(From, To, Err);
        break;
    case TNoReplaceMethod::nrExclusiveCreate:
        A = ExclusiveCreate(From, To);
        break;
    }
    // Err holds the reason left by the chosen way; ExclusiveCreate takes no Err because it never
    // returns atUnsupported.
    if (A == TAttempt::atUnsupported) Fail(To, Err);
    return Result(A);
}

TMoveResult MoveFileNoReplace(const std::string& From, const std::string& To) {
    int Err = 0;
    TAttempt A = RenameNoReplace(From, To, Err);
    if (A == TAttempt::atUnsupported) A = LinkThenUnlink(From, To, Err);
    // The copy comes last because it alone makes To visible before its content is complete.
    if (A == TAttempt::atUnsupported) A = ExclusiveCreate(From, To);
    return Result(A);
}
