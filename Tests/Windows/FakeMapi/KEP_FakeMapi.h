// What the stand-in MAPI32.DLL of the mail tests saw of its last calls, and the answers it
// gives. The record lives in the stand-in; the test reads and sets it through KEPFakeMapiRecord.
#pragma once

#include <cstdint>

struct TFakeMapiRecord {
    // Answers of the next calls (SUCCESS_SUCCESS = 0 at first).
    unsigned long LogonAnswer;
    unsigned long SendAnswer;

    int LogonCalls;
    std::uintptr_t LogonUIParam;
    unsigned long LogonFlags;
    int ProfileGiven; // a profile name pointer was passed
    char Profile[64];

    int SendCalls;
    std::uintptr_t SendSession;
    std::uintptr_t SendUIParam;
    unsigned long SendFlags;
    int SubjectGiven;
    char Subject[256];
    int NoteGiven;
    char Note[256];
    unsigned long RecipCount;
    unsigned long RecipClass;
    char RecipName[128];
    char RecipAddress[128];
    unsigned long FileCount;
    unsigned long FilePosition;
    char FilePath[260];
    char FileName[260];

    int LogoffCalls;
    std::uintptr_t LogoffSession;
};

// The session handle the stand-in's MAPILogon hands out.
inline constexpr std::uintptr_t FakeMapiSession = 0x5E55;

using TKEPFakeMapiRecordFunc = TFakeMapiRecord* (*)();
