// A stand-in for the system's MAPI32.DLL, loaded from the mail test's own folder: it declares
// Simple MAPI's three calls exactly as the system's mapi.h does, records what it was given and
// answers what the test asks for. No mail client runs in CI, so this stands in for one.
#include "KEP_FakeMapi.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <mapi.h>

#include <cstdio>

namespace {

TFakeMapiRecord Record{};

void Copy(char* Target, std::size_t Size, const char* Text) {
    std::snprintf(Target, Size, "%s", Text ? Text : "");
}

} // namespace

extern "C" TFakeMapiRecord* KEPFakeMapiRecord() { return &Record; }

extern "C" ULONG WINAPI MAPILogon(ULONG_PTR UIParam, LPSTR ProfileName, LPSTR Password, FLAGS Flags, ULONG,
                                  LPLHANDLE Session) {
    (void)Password;
    ++Record.LogonCalls;
    Record.LogonUIParam = UIParam;
    Record.LogonFlags = Flags;
    Record.ProfileGiven = ProfileName != nullptr;
    Copy(Record.Profile, sizeof Record.Profile, ProfileName);
    if (Record.LogonAnswer != SUCCESS_SUCCESS) return Record.LogonAnswer;
    *Session = FakeMapiSession;
    return SUCCESS_SUCCESS;
}

extern "C" ULONG WINAPI MAPISendMail(LHANDLE Session, ULONG_PTR UIParam, lpMapiMessage Message, FLAGS Flags,
                                     ULONG) {
    ++Record.SendCalls;
    Record.SendSession = Session;
    Record.SendUIParam = UIParam;
    Record.SendFlags = Flags;
    Record.SubjectGiven = Message->lpszSubject != nullptr;
    Copy(Record.Subject, sizeof Record.Subject, Message->lpszSubject);
    Record.NoteGiven = Message->lpszNoteText != nullptr;
    Copy(Record.Note, sizeof Record.Note, Message->lpszNoteText);
    Record.RecipCount = Message->nRecipCount;
    if (Message->nRecipCount > 0) {
        Record.RecipClass = Message->lpRecips[0].ulRecipClass;
        Copy(Record.RecipName, sizeof Record.RecipName, Message->lpRecips[0].lpszName);
        Copy(Record.RecipAddress, sizeof Record.RecipAddress, Message->lpRecips[0].lpszAddress);
    }
    Record.FileCount = Message->nFileCount;
    if (Message->nFileCount > 0) {
        Record.FilePosition = Message->lpFiles[0].nPosition;
        Copy(Record.FilePath, sizeof Record.FilePath, Message->lpFiles[0].lpszPathName);
        Copy(Record.FileName, sizeof Record.FileName, Message->lpFiles[0].lpszFileName);
    }
    return Record.SendAnswer;
}

extern "C" ULONG WINAPI MAPILogoff(LHANDLE Session, ULONG_PTR, FLAGS, ULONG) {
    ++Record.LogoffCalls;
    Record.LogoffSession = Session;
    return SUCCESS_SUCCESS;
}
