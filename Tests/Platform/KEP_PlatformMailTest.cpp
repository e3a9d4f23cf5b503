#include "KEP_PlatformMail.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace {

// Puts a stand-in "xdg-email" first on PATH: it writes each argument on a line of its own to
// args.txt and exits with the code in exit.txt (0 when missing).
class MailTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    // Read while the fixture is built, before a test changes PATH. A std::string can't be made
    // from a null pointer, hence the check.
    std::string OldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::string Folder() const { return Dir.path().toStdString(); }

    void InstallDouble(bool Executable = true) {
        const std::string Script = Folder() + "/xdg-email";
        std::ofstream Out(Script);
        // Lines are appended, so several runs add up in args.txt until it is removed. cat has its
        // full path because PATH holds just the test folder.
        Out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << Folder() << "/args.txt'; done\n"
            << "[ -f '" << Folder() << "/exit.txt' ] && exit $(/bin/cat '" << Folder()
            << "/exit.txt')\nexit 0\n";
        // Closed before the script can run: buffered text must reach the file, and Linux refuses
        // to execute a file still open for writing.
        Out.close();
        ::chmod(Script.c_str(), Executable ? 0755 : 0644);
    }
    void UseOnlyTestPath() { setenv("PATH", Folder().c_str(), 1); }
    void TearDown() override { setenv("PATH", OldPath.c_str(), 1); }
    // Gives "" when args.txt is missing, which is how a test sees that the program was not
    // started.
    std::string Args() const {
        std::ifstream In(Folder() + "/args.txt");
        std::stringstream S;
        S << In.rdbuf();
        return S.str();
    }
    std::string Attachment() const {
        const std::string Name = Folder() + "/Test-2026-12-22-1-5.TVK";
        std::ofstream(Name) << "x";
        return Name;
    }
};

TEST_F(MailTest, LogonFailsWithoutAnExecutableXdgEmail) {
    UseOnlyTestPath();
    // Starts nonzero, so the check for 0 shows that a failed logon resets the handle.
    LHANDLE Session = 99;
    EXPECT_EQ(MAPILogon(nullptr, "", "", MAPI_LOGON_UI | MAPI_NEW_SESSION, 0, Session), MAPI_E_LOGIN_FAILURE);
    EXPECT_EQ(Session, 0u);
    InstallDouble(false);
    EXPECT_EQ(MAPILogon(nullptr, "", "", 3, 0, Session), MAPI_E_LOGIN_FAILURE);
}

TEST_F(MailTest, SendHandsEveryFieldAsOneArgument) {
    InstallDouble();
    UseOnlyTestPath();
    LHANDLE Session = 0;
    ASSERT_EQ(MAPILogon(nullptr, "", "", 3, 0, Session), SUCCESS_SUCCESS);
    TMapiMessage M;
    M.lpszSubject = "TVK Equalizer Test Results";
    // A shell would act on the quotes, the command substitution and the line break; they must
    // arrive unchanged in one argument.
    M.lpszNoteText = "Body with 'quotes'; $(rm -rf /) and\nnew line";
    M.lpRecips.push_back({0, MAPI_TO, "results@example.org", "SMTP:results@example.org", 0});
    const std::string File = Attachment();
    M.lpFiles.push_back({0, 0, -1, File, "Test-2026-12-22-1-5.TVK"});
    EXPECT_EQ(MAPISendMail(Session, nullptr, M, MAPI_DIALOG, 0), SUCCESS_SUCCESS);
    EXPECT_EQ(Args(),
              "--utf8\n--subject\nTVK Equalizer Test Results\n--body\nBody with 'quotes'; $(rm -rf /) and\n"
              "new line\n--attach\n" +
                  File + "\nresults@example.org\n");
    EXPECT_EQ(MAPILogoff(Session, nullptr, 0, 0), SUCCESS_SUCCESS);
    EXPECT_EQ(MAPISendMail(Session, nullptr, M, MAPI_DIALOG, 0), MAPI_E_INVALID_SESSION);
}

TEST_F(MailTest, FailuresAndRefusedMessages) {
    InstallDouble();
    UseOnlyTestPath();
    LHANDLE Session = 0;
    ASSERT_EQ(MAPILogon(nullptr, "", "", 3, 0, Session), SUCCESS_SUCCESS);
    std::ofstream(Folder() + "/exit.txt") << "3";
    TMapiMessage M;
    M.lpszSubject = "S";
    EXPECT_EQ(MAPISendMail(Session, nullptr, M, MAPI_DIALOG, 0), MAPI_E_FAILURE);
    QFile::remove(QString::fromStdString(Folder() + "/exit.txt"));
    // The failed send above did start the script, so its record must go before the check for no
    // arguments below.
    QFile::remove(QString::fromStdString(Folder() + "/args.txt"));

    TMapiMessage BadTo;
    // The mail program would take an address with a leading dash as an option.
    BadTo.lpRecips.push_back({0, MAPI_TO, "--help", "SMTP:--help", 0});
    EXPECT_EQ(MAPISendMail(Session, nullptr, BadTo, MAPI_DIALOG, 0), MAPI_E_INVALID_RECIPS);
    BadTo.lpRecips[0].lpszAddress = "SMTP:a b@example.org";
    EXPECT_EQ(MAPISendMail(Session, nullptr, BadTo, MAPI_DIALOG, 0), MAPI_E_INVALID_RECIPS);
    TMapiMessage BadFile;
    BadFile.lpFiles.push_back({0, 0, -1, Folder() + "/missing.TVK", "missing.TVK"});
    EXPECT_EQ(MAPISendMail(Session, nullptr, BadFile, MAPI_DIALOG, 0), MAPI_E_ATTACHMENT_NOT_FOUND);
    EXPECT_EQ(Args(), "") << "a refused message must not start the mail program";
    MAPILogoff(Session, nullptr, 0, 0);
}

TEST_F(MailTest, EmptyFieldsAreLeftOut) {
    unsigned long Result = 99;
    EXPECT_EQ(MailArguments(TMapiMessage{}, Result), std::vector<std::string>{"--utf8"});
    EXPECT_EQ(Result, SUCCESS_SUCCESS);
}

} // namespace
