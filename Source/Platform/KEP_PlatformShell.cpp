#include "KEP_PlatformShell.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

bool ShellOpenFile(const std::string& Path) {
    if (Path.empty()) return false;
    const QString Program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (Program.isEmpty()) return false;
    // An absolute path begins with '/', so it can never be taken for an option.
    const QString Absolute = QFileInfo(QString::fromStdString(Path)).absoluteFilePath();
    return QProcess::startDetached(Program, {Absolute});
}
