#include "KEP_PlatformAtomicWrite.h"

#include "KEP_Types.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

void WriteFileAtomically(const std::string& FileName, const std::string& Content) {
    std::string Template = FileName + ".XXXXXX";
    std::vector<char> Name(Template.begin(), Template.end());
    Name.push_back('\0');
    const int Fd = mkstemp(Name.data());
    if (Fd < 0) throw EKEPError("Cannot write " + FileName + ": " + std::strerror(errno));
    auto Fail = [&](int Err) {
        ::close(Fd);
        ::unlink(Name.data());
        throw EKEPError("Cannot write " + FileName + ": " + std::strerror(Err));
    };
    struct stat Old {};
    ::fchmod(Fd, ::stat(FileName.c_str(), &Old) == 0 ? (Old.st_mode & 07777) : 0644);
    std::size_t Done = 0;
    while (Done < Content.size()) {
        const ssize_t N = ::write(Fd, Content.data() + Done, Content.size() - Done);
        if (N < 0) {
            if (errno == EINTR) continue;
            Fail(errno);
        }
        Done += static_cast<std::size_t>(N);
    }
    if (::fsync(Fd) != 0) Fail(errno);
    if (::close(Fd) != 0) {
        const int Err = errno;
        ::unlink(Name.data());
        throw EKEPError("Cannot write " + FileName + ": " + std::strerror(Err));
    }
    if (::rename(Name.data(), FileName.c_str()) != 0) {
        const int Err = errno;
        ::unlink(Name.data());
        throw EKEPError("Cannot write " + FileName + ": " + std::strerror(Err));
    }
}
