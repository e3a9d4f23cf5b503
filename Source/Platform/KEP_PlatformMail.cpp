#include "KEP_PlatformMail.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <map>

namespace {

std::map<LHANDLE, QString>& Sessions() {
    static std::map<LHANDLE, QString> S;
    return S;
}

bool AcceptableAddress(const std::string& Address) {
    if (Address.empty() || Address.front() == '-') return false;
    for (unsigned char C : Address)
        if (C <= ' ' || C == 0x7F) return false;
    return true;
}

} // namespace

std::vector<std::string> MailArguments(const TMapiMessage& Message, unsigned long& Result) {
    Result = SUCCESS_SUCCESS;
    std::vector<std::string> Args{"--utf8"};
    if (!Message.lpszSubject.empty()) Args.insert(Args.end(), {"--subject", Message.lpszSubject});
    if (!Message.lpszNoteText.empty()) Args.insert(Args.end(), {"--body", Message.lpszNoteText});
    for (const TMapiFileDesc& File : Message.lpFiles) {
        const QFileInfo Info(QString::fromStdString(File.lpszPathName));
        if (File.lpszPathName.empty() || !Info.isFile()) {
            Result = MAPI_E_ATTACHMENT_NOT_FOUND;
            return {};
        }
        // Absolute, so the path can never be read as an option.
        Args.insert(Args.end(), {"--attach", Info.absoluteFilePath().toStdString()});
    }
    for (const TMapiRecipDesc& Recip : Message.lpRecips) {
        std::string Address = Recip.lpszAddress.empty() ? Recip.lpszName : Recip.lpszAddress;
        if (Address.size() >= 5 &&
            (Address.compare(0, 5, "SMTP:") == 0 || Address.compare(0, 5, "smtp:") == 0))
            Address.erase(0, 5);
        if (!AcceptableAddress(Address)) {
            Result = MAPI_E_INVALID_RECIPS;
            return {};
        }
        Args.push_back(Address);
    }
    return Args;
}

unsigned long MAPILogon(void*, const std::string&, const std::string&, unsigned long, unsigned long,
                        LHANDLE& Session) {
    Session = 0;
    const QString Program = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
    if (Program.isEmpty() || !QFileInfo(Program).isExecutable()) return MAPI_E_LOGIN_FAILURE;
    static LHANDLE Next = 0;
    Session = ++Next;
    Sessions()[Session] = Program;
    return SUCCESS_SUCCESS;
}

unsigned long MAPISendMail(LHANDLE Session, void*, const TMapiMessage& Message, unsigned long,
                           unsigned long) {
    const auto It = Sessions().find(Session);
    if (It == Sessions().end()) return MAPI_E_INVALID_SESSION;
    unsigned long Result = SUCCESS_SUCCESS;
    const std::vector<std::string> Args = MailArguments(Message, Result);
    if (Result != SUCCESS_SUCCESS) return Result;
    QStringList List;
    for (const std::string& A : Args) List << QString::fromStdString(A);

    QProcess Process;
    Process.setProgram(It->second);
    Process.setArguments(List);
    Process.setStandardInputFile(QProcess::nullDevice());
    Process.start();
    if (!Process.waitForStarted(-1)) return MAPI_E_FAILURE;
    if (Process.state() == QProcess::Running) {
        // The compose step may take a while: keep windows painting, not taking input.
        QEventLoop Loop;
        QObject::connect(&Process, &QProcess::finished, &Loop, &QEventLoop::quit);
        if (Process.state() == QProcess::Running) Loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (Process.state() != QProcess::NotRunning) Process.waitForFinished(-1);
    if (Process.exitStatus() != QProcess::NormalExit || Process.exitCode() != 0) return MAPI_E_FAILURE;
    return SUCCESS_SUCCESS;
}

unsigned long MAPILogoff(LHANDLE Session, void*, unsigned long, unsigned long) {
    return Sessions().erase(Session) ? SUCCESS_SUCCESS : MAPI_E_INVALID_SESSION;
}
