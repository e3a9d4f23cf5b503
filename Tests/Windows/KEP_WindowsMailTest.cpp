// The Simple MAPI hand-off on Windows: MAPI32.DLL is used only once the system declares Simple
// MAPI in the registry, and the message reaches it field for field. The MAPI32.DLL found is the
// stand-in beside this program (FakeMapi), which records its calls.
#include "KEP_FakeMapi.h"
#include "KEP_PlatformMail.h"
#include "KEP_WindowsTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Takes the mail calls from logon through send to logoff, first with the declaration absent or
// "0", then with it set to "1". The undeclared rounds have to come first, because they expect
// MAPI32.DLL not to be in the process yet. After the first successful logon the library's own
// record is the shared state: the test reads from it what arrived and writes into it the answers
// for the next calls. The fixture puts the machine-wide declaration back at the end.
constexpr const wchar_t* MessagingKey = L"SOFTWARE\\Microsoft\\Windows Messaging Subsystem";

// Sets (or with nullopt removes) the declaration of Simple MAPI support.
void DeclareMapi(const std::optional<std::wstring>& Value) {
    HKEY Key = nullptr;
    // This call opens the key if it exists and creates it otherwise, so a system without the key
    // works too. A failing ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, MessagingKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &Key,
                              nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and counts the terminator: L"1" has one character, so (1 + 1) * 2 = 4
    // bytes are written. Removing a value that is already absent only yields an error code, which
    // is ignored.
    if (Value)
        RegSetValueExW(Key, L"MAPI", 0, REG_SZ, reinterpret_cast<const BYTE*>(Value->c_str()),
                       static_cast<DWORD>((Value->size() + 1) * sizeof(wchar_t)));
    else
        RegDeleteValueW(Key, L"MAPI");
    RegCloseKey(Key);
}

std::optional<std::wstring> DeclaredMapi() {
    wchar_t Buffer[64] = {};
    // Offers 126 of the 128 bytes, so the last wchar_t of Buffer stays zero.
    DWORD Bytes = sizeof Buffer - sizeof(wchar_t);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, MessagingKey, L"MAPI", RRF_RT_REG_SZ, nullptr, Buffer, &Bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(Buffer);
}

std::string Ansi(const std::wstring& Text) {
    // The first call only measures, the second converts. Using the running system's code page
    // keeps the expected text right on any locale.
    const int Size = WideCharToMultiByte(CP_ACP, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string Result(static_cast<std::size_t>(Size), '\0');
    WideCharToMultiByte(CP_ACP, 0, Text.data(), static_cast<int>(Text.size()), Result.data(), Size, nullptr,
                        nullptr);
    return Result;
}

TMapiMessage ResultsMessage() {
    TMapiMessage Message;
    Message.lpszSubject = "TVK Equalizer Test Results";
    Message.lpszNoteText = "This is an automated message containing the test results";
    Message.lpRecips.push_back({0, MAPI_TO, "results@example.org", "SMTP:results@example.org", 0});
    // The position -1 is looked for in the record as 0xFFFFFFFF, its unsigned 32-bit form.
    Message.lpFiles.push_back({0, 0, -1, "C:\\Tonvik\\Test-2010-1-2-8-7.TVK", "Test-2010-1-2-8-7.TVK"});
    return Message;
}

class WindowsMail : public ::testing::Test {
protected:
    void SetUp() override { Saved = DeclaredMapi(); }
    void TearDown() override { DeclareMapi(Saved); }

    // Empty if there was no readable declaration; TearDown then removes the value.
    std::optional<std::wstring> Saved;
};

// One case: MAPI32.DLL, once loaded, stays loaded for the process.
TEST_F(WindowsMail, SimpleMapiIsLoadedOnceDeclaredAndGetsTheMessageFieldForField) {
    for (const std::optional<std::wstring>& Undeclared :
         {std::optional<std::wstring>(), std::optional<std::wstring>(L"0")}) {
        DeclareMapi(Undeclared);
        // A nonzero start value, so that the check for 0 proves the failed logon wrote to it.
        LHANDLE Session = 99;
        EXPECT_EQ(MAPILogon(nullptr, "", "", MAPI_LOGON_UI | MAPI_NEW_SESSION, 0, Session),
                  MAPI_E_LOGIN_FAILURE);
        EXPECT_EQ(Session, 0u);
        EXPECT_EQ(MAPISendMail(1, nullptr, ResultsMessage(), MAPI_DIALOG, 0), MAPI_E_INVALID_SESSION);
        EXPECT_EQ(MAPILogoff(1, nullptr, 0, 0), MAPI_E_INVALID_SESSION);
        EXPECT_EQ(GetModuleHandleW(L"MAPI32.DLL"), nullptr) << "not loaded while the system declares no MAPI";
    }

    DeclareMapi(L"1");
    LHANDLE Session = 0;
    ASSERT_EQ(MAPILogon(nullptr, "", "", MAPI_LOGON_UI | MAPI_NEW_SESSION, 0, Session), SUCCESS_SUCCESS);
    // GetModuleHandleW never loads anything, so a handle here shows that the logon did.
    const HMODULE Library = GetModuleHandleW(L"MAPI32.DLL");
    ASSERT_NE(Library, nullptr);
    const FARPROC Proc = GetProcAddress(Library, "KEPFakeMapiRecord");
    ASSERT_NE(Proc, nullptr) << "the stand-in beside the test, not the system's MAPI32.DLL";
    TKEPFakeMapiRecordFunc RecordOf = nullptr;
    // Copies the pointer's bits, which avoids a cast between unrelated function pointer types.
    std::memcpy(&RecordOf, &Proc, sizeof Proc);
    TFakeMapiRecord& R = *RecordOf();
    EXPECT_EQ(Session, FakeMapiSession);
    EXPECT_EQ(R.LogonCalls, 1);
    // MAPI_LOGON_UI is 1 and MAPI_NEW_SESSION is 2, together 3.
    EXPECT_EQ(R.LogonFlags, 3u);
    EXPECT_EQ(R.LogonUIParam, 0u);
    // An empty profile arrives as an empty string, unlike an empty subject, which arrives as none.
    EXPECT_TRUE(R.ProfileGiven);
    EXPECT_STREQ(R.Profile, "");

    int NotAWindow = 0;
    EXPECT_EQ(MAPISendMail(Session, &NotAWindow, ResultsMessage(), MAPI_DIALOG, 0), SUCCESS_SUCCESS);
    EXPECT_EQ(R.SendCalls, 1);
    EXPECT_EQ(R.SendSession, FakeMapiSession);
    EXPECT_EQ(R.SendUIParam, 0u) << "what is not a window is passed as none";
    EXPECT_EQ(R.SendFlags, MAPI_DIALOG);
    EXPECT_STREQ(R.Subject, "TVK Equalizer Test Results");
    EXPECT_STREQ(R.Note, "This is an automated message containing the test results");
    ASSERT_EQ(R.RecipCount, 1u);
    EXPECT_EQ(R.RecipClass, MAPI_TO);
    EXPECT_STREQ(R.RecipName, "results@example.org");
    EXPECT_STREQ(R.RecipAddress, "SMTP:results@example.org");
    ASSERT_EQ(R.FileCount, 1u);
    EXPECT_EQ(R.FilePosition, 0xFFFFFFFFu);
    EXPECT_STREQ(R.FilePath, "C:\\Tonvik\\Test-2010-1-2-8-7.TVK");
    EXPECT_STREQ(R.FileName, "Test-2010-1-2-8-7.TVK");

    // Texts arrive in the ANSI code page; empty ones as none; MAPI's answer comes back unchanged.
    TMapiMessage Other;
    // The literal is split because a hex escape takes every hex digit that follows: "\x9Fe" would
    // be read as one escape.
    Other.lpszNoteText = "Gr\xC3\xB6\xC3\x9F"
                         "e";
    R.SendAnswer = MAPI_USER_ABORT;
    EXPECT_EQ(MAPISendMail(Session, nullptr, Other, MAPI_DIALOG, 0), MAPI_USER_ABORT);
    EXPECT_FALSE(R.SubjectGiven);
    EXPECT_TRUE(R.NoteGiven);
    EXPECT_EQ(std::string(R.Note), Ansi(L"Gr\u00F6\u00DFe"));
    EXPECT_EQ(R.RecipCount, 0u);
    EXPECT_EQ(R.FileCount, 0u);
    R.SendAnswer = MAPI_E_FAILURE;
    EXPECT_EQ(MAPISendMail(Session, nullptr, ResultsMessage(), MAPI_DIALOG, 0), MAPI_E_FAILURE);

    // Logging off still succeeds after the two sends that did not.
    EXPECT_EQ(MAPILogoff(Session, nullptr, 0, 0), SUCCESS_SUCCESS);
    EXPECT_EQ(R.LogoffCalls, 1);
    EXPECT_EQ(R.LogoffSession, FakeMapiSession);

    // A refused logon hands out no session.
    R.LogonAnswer = MAPI_E_LOGIN_FAILURE;
    Session = 99;
    EXPECT_EQ(MAPILogon(nullptr, "", "", 3, 0, Session), MAPI_E_LOGIN_FAILURE);
    EXPECT_EQ(Session, 0u);
    R.LogonAnswer = SUCCESS_SUCCESS;
}

} // namespace
