// Mail hand-off through Simple MAPI: logon, send and logoff with its message fields and result
// codes.
//
// On Windows these are the system's own Simple MAPI calls of "MAPI32.DLL", loaded on the first
// call once the system declares Simple MAPI support (the text value "MAPI" = "1" under
// HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows Messaging Subsystem) and kept loaded from then
// on. While it declares none, or the library or one of the three functions is missing, MAPILogon
// returns MAPI_E_LOGIN_FAILURE, and MAPISendMail and MAPILogoff MAPI_E_INVALID_SESSION; otherwise
// every result is the library's. Texts go to MAPI in the system's ANSI code page (UTF-8 here);
// an empty subject, note text, name or address is passed as none. UIParam is the owner window's
// handle (HWND) or nullptr; a value that is not a window is passed as none.
//
// Elsewhere the calls are carried out by the desktop's "xdg-email" (found on PATH), which
// opens the user's mail client with a filled-in compose window.
//
// MAPILogon succeeds when an executable "xdg-email" is found; otherwise it returns
// MAPI_E_LOGIN_FAILURE. MAPISendMail runs it directly with an argument vector (no shell, so no
// text of the message can change what runs): "--utf8", "--subject" S, "--body" B, "--attach" P
// for every file, then the recipients' addresses ("SMTP:" prefixes removed). It waits for the
// program to end while the user-interface events keep being processed, and returns
// SUCCESS_SUCCESS for exit code 0, MAPI_E_FAILURE otherwise or when it cannot start,
// MAPI_E_INVALID_RECIPS for an address that could be taken for an option or holds blanks or
// control characters, and MAPI_E_ATTACHMENT_NOT_FOUND for a file that does not exist. Nothing
// is started in those two cases.
//
// Thread: user-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using LHANDLE = std::uintptr_t;

inline constexpr unsigned long SUCCESS_SUCCESS = 0;
inline constexpr unsigned long MAPI_USER_ABORT = 1;
inline constexpr unsigned long MAPI_E_FAILURE = 2;
inline constexpr unsigned long MAPI_E_LOGIN_FAILURE = 3;
inline constexpr unsigned long MAPI_E_INSUFFICIENT_MEMORY = 5;
inline constexpr unsigned long MAPI_E_ATTACHMENT_NOT_FOUND = 11;
inline constexpr unsigned long MAPI_E_INVALID_SESSION = 19;
inline constexpr unsigned long MAPI_E_INVALID_RECIPS = 25;

inline constexpr unsigned long MAPI_LOGON_UI = 0x1;
inline constexpr unsigned long MAPI_NEW_SESSION = 0x2;
inline constexpr unsigned long MAPI_DIALOG = 0x8;

inline constexpr unsigned long MAPI_ORIG = 0;
inline constexpr unsigned long MAPI_TO = 1;
inline constexpr unsigned long MAPI_CC = 2;
inline constexpr unsigned long MAPI_BCC = 3;

struct TMapiRecipDesc {
    unsigned long ulReserved = 0;
    unsigned long ulRecipClass = MAPI_TO;
    std::string lpszName;
    std::string lpszAddress; // "SMTP:" + address, or the address alone
    unsigned long ulEIDSize = 0;
};

struct TMapiFileDesc {
    unsigned long ulReserved = 0;
    unsigned long flFlags = 0;
    long nPosition = -1;
    std::string lpszPathName;
    std::string lpszFileName;
};

struct TMapiMessage {
    unsigned long ulReserved = 0;
    std::string lpszSubject;
    std::string lpszNoteText;
    unsigned long flFlags = 0;
    std::vector<TMapiRecipDesc> lpRecips; // nRecipCount = lpRecips.size()
    std::vector<TMapiFileDesc> lpFiles;   // nFileCount = lpFiles.size()
};

unsigned long MAPILogon(void* UIParam, const std::string& ProfileName, const std::string& Password,
                        unsigned long Flags, unsigned long Reserved, LHANDLE& Session);
unsigned long MAPISendMail(LHANDLE Session, void* UIParam, const TMapiMessage& Message, unsigned long Flags,
                           unsigned long Reserved);
unsigned long MAPILogoff(LHANDLE Session, void* UIParam, unsigned long Flags, unsigned long Reserved);

#ifndef _WIN32
// The argument vector MAPISendMail hands to xdg-email, or an empty vector with Result set when
// the message is refused (see above).
std::vector<std::string> MailArguments(const TMapiMessage& Message, unsigned long& Result);
#endif
