#include "KEP_PlatformPaths.h"

#include "KEP_PlatformModule.h"
#include "KEP_Types.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdlib>
#include <unistd.h>

namespace {

std::string& TestRoot() {
    static std::string Root;
    return Root;
}

std::string EnsureFolder(const QString& Path) {
    if (!QDir().mkpath(Path)) throw EKEPError("Cannot create folder " + Path.toStdString());
    return QDir::cleanPath(Path).toStdString();
}

bool Portable() { return !TestRoot().empty() || PortableMode(); }

QString XdgFolder(const char* Variable, const char* Fallback) {
    const char* Value = std::getenv(Variable);
    // Relative values are invalid by the XDG rules and are ignored.
    if (Value && Value[0] == '/') return QString::fromLocal8Bit(Value);
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(Fallback);
}

} // namespace

void SetFileRootForTesting(const std::string& Root) { TestRoot() = Root; }

std::string ExecutableFolder() {
    if (!TestRoot().empty()) return TestRoot();
    QString Dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    if (Dir.isEmpty())
        Dir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section('/', 0, -2);
    return Dir.toStdString();
}

bool PortableMode() {
    if (!KEPBuildDriverFolder().empty()) return true;
    const std::string Folder = ExecutableFolder();
    return FileExists(Folder + "/TOVNIK.ini") || FileExists(Folder + "/" + PortableMarkerName);
}

std::string SettingsFolder() {
    if (Portable()) return ExecutableFolder();
    return EnsureFolder(XdgFolder("XDG_CONFIG_HOME", ".config") + QStringLiteral("/Tonvik"));
}

std::string DataFolder() {
    if (Portable()) return ExecutableFolder();
    return EnsureFolder(XdgFolder("XDG_DATA_HOME", ".local/share") + QStringLiteral("/Tonvik"));
}

std::string InstallationDataFolder() {
    const QString Exe = QString::fromStdString(ExecutableFolder());
    if (TestRoot().empty() && QFileInfo(Exe).fileName() == QStringLiteral("bin")) {
        const QString Share = QDir::cleanPath(Exe + QStringLiteral("/../share/tonvik"));
        if (QFileInfo(Share).isDir()) return Share.toStdString();
    }
    return Exe.toStdString();
}

std::string SettingsFileName() { return SettingsFolder() + "/TOVNIK.ini"; }
std::string TempLogFileName() { return DataFolder() + "/Temp.log"; }
std::string InstallationSettingsFileName() { return InstallationDataFolder() + "/TonvikInstall.ini"; }

std::string ExtractFileName(const std::string& Path) {
    const std::size_t Slash = Path.find_last_of('/');
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

std::string ChangeFileExt(const std::string& Path, const std::string& NewExtension) {
    const std::size_t Slash = Path.find_last_of('/');
    const std::size_t Dot = Path.find_last_of('.');
    if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return Path + NewExtension;
    return Path.substr(0, Dot) + NewExtension;
}

bool FileExists(const std::string& Path) {
    return !Path.empty() && QFileInfo(QString::fromStdString(Path)).isFile();
}
