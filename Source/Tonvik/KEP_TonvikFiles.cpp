/*
 * Turns the choice between a portable program, an installed one and a test root into concrete
 * folder and file names. Settings and log names pass through Portable(), which leads either to
 * ProgramFolder() or to a per-user folder that EnsureFolder creates during the call. The test root
 * is shared state: while it is set it counts as portable and replaces the executable's folder.
 */
#include "KEP_TonvikFiles.h"

#include "KEP_PlatformPaths.h"
#include "KEP_Types.h"

#include <filesystem>
#include <system_error>

namespace {

constexpr const char* FolderName = "Tonvik";

std::string& TestRoot() {
    static std::string Root;
    return Root;
}

// Path without "." and ".." components, doubled separators or a trailing separator.
std::string CleanPath(const std::string& Path) {
    // The work is purely textual: "/usr/bin/../share/tonvik/" becomes "/usr/share/tonvik", without
    // looking at links on the disk.
    std::string Clean = std::filesystem::path(Path).lexically_normal().string();
    while (Clean.size() > 1 && Clean.back() == '/') Clean.pop_back();
    return Clean;
}

std::string EnsureFolder(const std::string& Path) {
    std::error_code Error;
    std::filesystem::create_directories(Path, Error);
    // Error is not consulted; whether the folder is there afterwards decides.
    if (!DirectoryExists(Path)) throw EKEPError("Cannot create folder " + Path);
    return CleanPath(Path);
}

bool Portable() { return !TestRoot().empty() || PortableMode(); }

} // namespace

void SetFileRootForTesting(const std::string& Root) { TestRoot() = Root; }

std::string ProgramFolder() { return TestRoot().empty() ? ExecutableFolder() : TestRoot(); }

bool PortableMode() {
    if (!BuildDriverFolder().empty()) return true;
    const std::string Folder = ExecutableFolder();
    return FileExists(Folder + "/TOVNIK.ini") || FileExists(Folder + "/" + PortableMarkerName);
}

std::string SettingsFolder() {
    if (Portable()) return ProgramFolder();
    return EnsureFolder(UserSettingsBaseFolder() + "/" + FolderName);
}

std::string DataFolder() {
    if (Portable()) return ProgramFolder();
    return EnsureFolder(UserDataBaseFolder() + "/" + FolderName);
}

std::string InstallationDataFolder() {
    const std::string Exe = ProgramFolder();
    // A test root skips this step, so tests get that root even when its name is "bin".
    if (TestRoot().empty() && ExtractFileName(Exe) == "bin") {
        const std::string Share = CleanPath(Exe + "/../share/tonvik");
        if (DirectoryExists(Share)) return Share;
    }
    return Exe;
}

std::string SettingsFileName() { return SettingsFolder() + "/TOVNIK.ini"; }
std::string TempLogFileName() { return DataFolder() + "/Temp.log"; }
std::string InstallationSettingsFileName() { return InstallationDataFolder() + "/TonvikInstall.ini"; }
