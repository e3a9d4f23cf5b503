#include "KEP_PlatformPaths.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::string ExecutableFolder() {
    std::vector<char> Buffer(4096);
    const ssize_t Length = ::readlink("/proc/self/exe", Buffer.data(), Buffer.size() - 1);
    if (Length <= 0) return ".";
    const std::string Path(Buffer.data(), static_cast<std::size_t>(Length));
    const auto Slash = Path.rfind('/');
    if (Slash == std::string::npos) return ".";
    return Slash == 0 ? std::string("/") : Path.substr(0, Slash);
}

std::string BuildDriverFolder() {
#if defined(KEP_BUILD_ROOT) && defined(KEP_BUILD_DRIVER_FOLDER)
    const std::string Root = KEP_BUILD_ROOT;
    const std::string Exe = ExecutableFolder() + "/";
    if (Exe.compare(0, Root.size() + 1, Root + "/") == 0) return KEP_BUILD_DRIVER_FOLDER;
#endif
    return {};
}

std::string ExtractFileName(const std::string& Path) {
    const auto Sep = Path.find_last_of("/\\");
    return Sep == std::string::npos ? Path : Path.substr(Sep + 1);
}

std::string ChangeFileExt(const std::string& Path, const std::string& NewExtension) {
    const std::size_t Slash = Path.find_last_of('/');
    const std::size_t Dot = Path.find_last_of('.');
    if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return Path + NewExtension;
    return Path.substr(0, Dot) + NewExtension;
}

bool FileExists(const char* Path) {
    struct stat Info {};
    return Path && Path[0] != '\0' && ::stat(Path, &Info) == 0 && S_ISREG(Info.st_mode);
}

bool DirectoryExists(const std::string& Path) {
    struct stat Info {};
    return !Path.empty() && ::stat(Path.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode);
}

TFileRead ReadWholeFile(const std::string& FileName, std::string& Content, std::size_t Limit) {
    Content.clear();
    std::FILE* File = FileName.empty() ? nullptr : std::fopen(FileName.c_str(), "rb");
    if (!File) return FileExists(FileName) ? TFileRead::frFailed : TFileRead::frMissing;
    struct stat Info {};
    if (::fstat(::fileno(File), &Info) != 0 || !S_ISREG(Info.st_mode)) {
        std::fclose(File);
        return S_ISDIR(Info.st_mode) ? TFileRead::frMissing : TFileRead::frFailed;
    }
    if (static_cast<std::size_t>(Info.st_size) > Limit) {
        std::fclose(File);
        return TFileRead::frTooLarge;
    }
    // The size is only a hint: the file may grow or shrink while it is read.
    std::string Text;
    char Buffer[65536];
    bool Failed = false;
    for (;;) {
        const std::size_t N = std::fread(Buffer, 1, sizeof Buffer, File);
        if (Text.size() + N > Limit) {
            std::fclose(File);
            return TFileRead::frTooLarge;
        }
        Text.append(Buffer, N);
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
