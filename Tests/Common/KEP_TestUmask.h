// Files in tests: the process's umask set for one scope and the permission bits of a file.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// Sets the umask for the lifetime of the object and restores the previous one after. The umask
// is the process's: use it only where no other thread creates files meanwhile.
class TUmaskScope {
public:
    explicit TUmaskScope(mode_t Mask) : FOld(::umask(Mask)) {}
    ~TUmaskScope() { ::umask(FOld); }
    TUmaskScope(const TUmaskScope&) = delete;
    TUmaskScope& operator=(const TUmaskScope&) = delete;

private:
    mode_t FOld;
};

// The permission bits (07777) of the file itself (a link is not followed); -1 when it is missing.
inline int PermissionBits(const std::string& Name) {
    struct stat Info {};
    return ::lstat(Name.c_str(), &Info) == 0 ? static_cast<int>(Info.st_mode & 07777) : -1;
}
