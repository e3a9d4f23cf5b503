#include "KEP_PlatformShell.h"

#ifdef _WIN32

#include "KEP_PlatformSystem.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

#include <vector>

bool ShellOpenFile(const std::string& Path) {
    if (Path.empty() || Path.find('"') != std::string::npos) return false;
    // A name that is not valid UTF-8 is refused rather than opened with replacement characters.
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, Path.data(), static_cast<int>(Path.size()),
                            nullptr, 0) <= 0)
        return false;
    const std::wstring Wide = Utf8ToWide(Path);
    const DWORD FullSize = GetFullPathNameW(Wide.c_str(), 0, nullptr, nullptr);
    if (FullSize == 0) return false;
    std::vector<wchar_t> Full(FullSize, L'\0');
    const DWORD Length = GetFullPathNameW(Wide.c_str(), FullSize, Full.data(), nullptr);
    if (Length == 0 || Length >= FullSize) return false;
    const std::wstring Parameter = L"\"" + std::wstring(Full.data(), Length) + L"\"";
    // ShellExecuteW's result is a number dressed as a handle: above 32 means started.
    const auto Result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", L"notepad.exe", Parameter.c_str(), nullptr, SW_SHOWNORMAL));
    return Result > 32;
}

#else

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

#endif
