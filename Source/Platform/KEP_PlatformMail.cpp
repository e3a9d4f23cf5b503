/*
 * Hands a mail message over in three steps, logon, send and logoff, built in one of two ways. On
 * Windows each step fetches the table of MAPI32.DLL functions, converts any texts and returns the
 * library's own result. Elsewhere logon stores the path of xdg-email under a new session number,
 * send looks that path up, builds the arguments and runs the program, and logoff removes the
 * entry. The function table and the session map are static and have no lock, so calls must stay on
 * one thread.
 */
#include "KEP_PlatformMail.h"

#ifdef _WIN32

#include "KEP_PlatformRegistry.h"
#include "KEP_PlatformSystem.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Simple MAPI's records and entry points as MAPI32.DLL has them, declared here: the system's
// mapi.h defines macros of the same names as our constants.
struct TSystemRecipDesc {
    // The order and types of these fields must match the library's memory layout, because it reads
    // the records directly; the same holds for the two records below.
    ULONG ulReserved;
    ULONG ulRecipClass;
    LPSTR lpszName;
    LPSTR lpszAddress;
    ULONG ulEIDSize;
    LPVOID lpEntryID;
};

struct TSystemFileDesc {
    ULONG ulReserved;
    ULONG flFlags;
    ULONG nPosition;
    LPSTR lpszPathName;
    LPSTR lpszFileName;
    LPVOID lpFileType;
};

struct TSystemMessage {
    ULONG ulReserved;
    LPSTR lpszSubject;
    LPSTR lpszNoteText;
    LPSTR lpszMessageType;
    LPSTR lpszDateReceived;
    LPSTR lpszConversationID;
    ULONG flFlags;
    TSystemRecipDesc* lpOriginator;
    ULONG nRecipCount;
    TSystemRecipDesc* lpRecips;
    ULONG nFileCount;
    TSystemFileDesc* lpFiles;
};

using TSystemLogon = ULONG(WINAPI*)(ULONG_PTR UIParam, LPSTR ProfileName, LPSTR Password, ULONG Flags,
                                    ULONG Reserved, ULONG_PTR* Session);
using TSystemSendMail = ULONG(WINAPI*)(ULONG_PTR Session, ULONG_PTR UIParam, TSystemMessage* Message,
                                       ULONG Flags, ULONG Reserved);
using TSystemLogoff = ULONG(WINAPI*)(ULONG_PTR Session, ULONG_PTR UIParam, ULONG Flags, ULONG Reserved);

// The three entry points are used only as a complete set; MapiLibrary never hands out a partly
// filled table.
struct TMapiLibrary {
    TSystemLogon Logon = nullptr;
    TSystemSendMail SendMail = nullptr;
    TSystemLogoff Logoff = nullptr;
};

// Looks up one exported function and stores its address in a typed pointer. The bytes are copied
// because FARPROC is a different function type, and the assertion makes sure both pointers have
// the same size. Function keeps its old value when the name is missing.
template <typename TFunction> bool Bind(HMODULE Library, const char* Name, TFunction& Function) {
    const FARPROC Proc = GetProcAddress(Library, Name);
    if (!Proc) return false;
    static_assert(sizeof Function == sizeof Proc);
    std::memcpy(&Function, &Proc, sizeof Proc);
    return true;
}

// MAPI32.DLL's functions, loaded on first use and kept for the process; nullptr while the
// system declares no Simple MAPI or the library or one of its functions is missing (asked again
// on the next call).
const TMapiLibrary* MapiLibrary() {
    static TMapiLibrary Library;
    static bool Loaded = false;
    if (Loaded) return &Library;
    std::string Declared;
    if (!TKEPSystemRegistry().ReadString("software\\microsoft\\windows messaging subsystem", "MAPI",
                                         Declared) ||
        Declared != "1")
        return nullptr;
    const HMODULE Module = LoadLibraryW(L"MAPI32.DLL");
    if (!Module) return nullptr;
    // Filled apart from the static table, which is overwritten only after all three names were
    // found.
    TMapiLibrary Found;
    if (!Bind(Module, "MAPILogon", Found.Logon) || !Bind(Module, "MAPISendMail", Found.SendMail) ||
        !Bind(Module, "MAPILogoff", Found.Logoff)) {
        // Gives back the reference LoadLibraryW took; without this, every repeated attempt would
        // add another one.
        FreeLibrary(Module);
        return nullptr;
    }
    Library = Found;
    Loaded = true;
    return &Library;
}

// UTF-8 inside, the system's ANSI code page at Simple MAPI's calls; what that page cannot hold
// becomes its default character.
std::string ToAnsi(const std::string& Text) {
    const std::wstring Wide = Utf8ToWide(Text);
    if (Wide.empty()) return {};
    const int WideSize = static_cast<int>(Wide.size());
    // This first call has no buffer and only returns the byte count, which can exceed the number
    // of wide characters in a multi-byte code page. The explicit length leaves the terminator out
    // of the count; std::string supplies its own.
    const int Size = WideCharToMultiByte(CP_ACP, 0, Wide.data(), WideSize, nullptr, 0, nullptr, nullptr);
    if (Size <= 0) return {};
    std::string Result(static_cast<std::size_t>(Size), '\0');
    WideCharToMultiByte(CP_ACP, 0, Wide.data(), WideSize, Result.data(), Size, nullptr, nullptr);
    return Result;
}

// The owner window of MAPI's dialogs, or none: anything that is not a window is not passed on.
ULONG_PTR WindowParam(void* UIParam) {
    const auto Window = static_cast<HWND>(UIParam);
    return Window && IsWindow(Window) ? reinterpret_cast<ULONG_PTR>(Window) : 0;
}

// Texts handed to MAPI as writable, terminated strings that live as long as this object.
class TAnsiTexts {
public:
    LPSTR Add(const std::string& Utf8) {
        FTexts.push_back(std::make_unique<std::string>(ToAnsi(Utf8)));
        return FTexts.back()->data();
    }
    LPSTR AddIfNotEmpty(const std::string& Utf8) { return Utf8.empty() ? nullptr : Add(Utf8); }

private:
    // Each string has its own heap object, so pointers already handed out stay valid when the
    // vector grows. Strings held directly in the vector would move, and a short text stored inside
    // its string object would move with it.
    std::vector<std::unique_ptr<std::string>> FTexts;
};

} // namespace

unsigned long MAPILogon(void* UIParam, const std::string& ProfileName, const std::string& Password,
                        unsigned long Flags, unsigned long Reserved, LHANDLE& Session) {
    Session = 0;
    const TMapiLibrary* Library = MapiLibrary();
    if (!Library) return MAPI_E_LOGIN_FAILURE;
    TAnsiTexts Texts;
    ULONG_PTR Handle = 0;
    // Profile name and password are passed as strings even when empty, unlike the optional message
    // texts, which become null pointers.
    const ULONG Result = Library->Logon(WindowParam(UIParam), Texts.Add(ProfileName), Texts.Add(Password),
                                        Flags, Reserved, &Handle);
    if (Result == SUCCESS_SUCCESS) Session = Handle;
    return Result;
}

unsigned long MAPISendMail(LHANDLE Session, void* UIParam, const TMapiMessage& Message, unsigned long Flags,
                           unsigned long Reserved) {
    const TMapiLibrary* Library = MapiLibrary();
    if (!Library) return MAPI_E_INVALID_SESSION;
    // The record counts are ULONG, 32 bits wide on Windows, while size() can be 64 bits; a larger
    // count would be cut off by the casts below.
    if (Message.lpRecips.size() > std::numeric_limits<ULONG>::max() ||
        Message.lpFiles.size() > std::numeric_limits<ULONG>::max())
        return MAPI_E_FAILURE;
    // Must live until SendMail has returned, since the records below hold bare pointers into it.
    TAnsiTexts Texts;
    std::vector<TSystemRecipDesc> Recips;
    for (const TMapiRecipDesc& R : Message.lpRecips)
        Recips.push_back({R.ulReserved, R.ulRecipClass, Texts.AddIfNotEmpty(R.lpszName),
                          Texts.AddIfNotEmpty(R.lpszAddress), 0, nullptr});
    std::vector<TSystemFileDesc> Files;
    for (const TMapiFileDesc& F : Message.lpFiles)
        // A position of -1 is MAPI's "not placed in the text" (0xFFFFFFFF).
        Files.push_back({F.ulReserved, F.flFlags, static_cast<ULONG>(F.nPosition), Texts.Add(F.lpszPathName),
                         Texts.AddIfNotEmpty(F.lpszFileName), nullptr});
    // Zero-initialised, so the fields not set below, such as the originator, message type and
    // date, reach MAPI as null.
    TSystemMessage System{};
    System.ulReserved = Message.ulReserved;
    System.lpszSubject = Texts.AddIfNotEmpty(Message.lpszSubject);
    System.lpszNoteText = Texts.AddIfNotEmpty(Message.lpszNoteText);
    System.flFlags = Message.flFlags;
    System.nRecipCount = static_cast<ULONG>(Recips.size());
    // The array pointers are taken only now that both vectors are complete, because push_back can
    // move their records.
    System.lpRecips = Recips.empty() ? nullptr : Recips.data();
    System.nFileCount = static_cast<ULONG>(Files.size());
    System.lpFiles = Files.empty() ? nullptr : Files.data();
    return Library->SendMail(Session, WindowParam(UIParam), &System, Flags, Reserved);
}

unsigned long MAPILogoff(LHANDLE Session, void* UIParam, unsigned long Flags, unsigned long Reserved) {
    const TMapiLibrary* Library = MapiLibrary();
    if (!Library) return MAPI_E_INVALID_SESSION;
    return Library->Logoff(Session, WindowParam(UIParam), Flags, Reserved);
}

#else

#include "KEP_PlatformApplication.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <map>

namespace {

// Maps each open session number to the program path found at its logon.
std::map<LHANDLE, QString>& Sessions() {
    static std::map<LHANDLE, QString> S;
    return S;
}

// A leading '-' would make the address look like an option to xdg-email. The bytes are compared as
// unsigned char, so UTF-8 bytes above 0x7F do not turn negative and get refused as control
// characters.
bool AcceptableAddress(const std::string& Address) {
    if (Address.empty() || Address.front() == '-') return false;
    for (unsigned char C : Address)
        if (C <= ' ' || C == 0x7F) return false;
    return true;
}

} // namespace

// Builds options first and recipients last. Subject "Hi", no body, one file and the recipient
// "SMTP:sales" give --utf8, --subject, Hi, --attach, the absolute path, sales. The first bad file
// or address ends the work and drops everything collected, so callers must check Result before
// using the list.
std::vector<std::string> MailArguments(const TMapiMessage& Message, unsigned long& Result) {
    Result = SUCCESS_SUCCESS;
    std::vector<std::string> Args{"--utf8"};
    if (!Message.lpszSubject.empty()) Args.insert(Args.end(), {"--subject", Message.lpszSubject});
    if (!Message.lpszNoteText.empty()) Args.insert(Args.end(), {"--body", Message.lpszNoteText});
    for (const TMapiFileDesc& File : Message.lpFiles) {
        const QFileInfo Info(QString::fromStdString(File.lpszPathName));
        // isFile is also false for a directory, which is therefore refused like a missing file.
        if (File.lpszPathName.empty() || !Info.isFile()) {
            Result = MAPI_E_ATTACHMENT_NOT_FOUND;
            return {};
        }
        // Absolute, so the path can never be read as an option.
        Args.insert(Args.end(), {"--attach", Info.absoluteFilePath().toStdString()});
    }
    for (const TMapiRecipDesc& Recip : Message.lpRecips) {
        // A recipient without an address is reached by its name, which then has to pass the same
        // checks.
        std::string Address = Recip.lpszAddress.empty() ? Recip.lpszName : Recip.lpszAddress;
        if (Address.size() >= 5 &&
            (Address.compare(0, 5, "SMTP:") == 0 || Address.compare(0, 5, "smtp:") == 0))
            Address.erase(0, 5);
        // Checked after the prefix is removed, so a bare "SMTP:" is refused as empty and "SMTP:-x"
        // for its leading '-'.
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
    // Numbers start at 1 and are not reused after a logoff, so the 0 set on failure does not match
    // a session.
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
    // A program that reads its input gets end of file at once instead of waiting on an open pipe.
    Process.setStandardInputFile(QProcess::nullDevice());
    Process.start();
    if (!Process.waitForStarted(-1)) return MAPI_E_FAILURE;
    if (Process.state() == QProcess::Running) {
        // The compose step may take a while: keep windows painting, not taking input.
        QEventLoop Loop;
        QObject::connect(&Process, &QProcess::finished, &Loop, &QEventLoop::quit);
        // The state is tested again after connecting: if the program has already ended, no
        // finished signal would come to leave the loop.
        if (Process.state() == QProcess::Running) Loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // A program asked to end meanwhile (the loop above has returned early) does not wait on.
    if (Process.state() != QProcess::NotRunning)
        Process.waitForFinished(ApplicationEndRequested() ? 1000 : -1);
    // Still running here means the wait gave up, for example after the 1000 ms allowed while the
    // application is ending. Process is a local object, and its destructor kills a program that is
    // still running.
    if (Process.state() != QProcess::NotRunning) return MAPI_E_FAILURE;
    // The exit code only has meaning after a normal exit, so a crash is tested first and counts as
    // failure.
    if (Process.exitStatus() != QProcess::NormalExit || Process.exitCode() != 0) return MAPI_E_FAILURE;
    return SUCCESS_SUCCESS;
}

unsigned long MAPILogoff(LHANDLE Session, void*, unsigned long, unsigned long) {
    // erase returns the number of entries removed, 1 or 0, so a second logoff of the same session
    // reports it as invalid.
    return Sessions().erase(Session) ? SUCCESS_SUCCESS : MAPI_E_INVALID_SESSION;
}

#endif
