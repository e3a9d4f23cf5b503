#include "KEP_TonvikFiles.h"
#include "TONVIKtestpattern.h"
#include "TONVIKwindowfixture.h"

#include <QProcess>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utility>

namespace {

using CarryOverWindowTest = TonvikWindowTest;

// Identity of a file's current incarnation: its inode and change time (a freed inode number can
// come back at once, the change time of a new file cannot).
std::pair<ino_t, long long> Inode(const std::string& Name) {
    struct stat S {};
    if (::stat(Name.c_str(), &S) != 0) return {0, 0};
    return {S.st_ino, static_cast<long long>(S.st_ctim.tv_sec) * 1000000000LL + S.st_ctim.tv_nsec};
}

TEST_F(CarryOverWindowTest, TempLogContinuesAcrossARestart) {
    WriteFileText(File("Temp.log"), "08:00:00 - Full test started\r\nold line\r\n");
    StartProgram(false);
    EXPECT_EQ(Main->EventLog().Lines(),
              (std::vector<std::string>{"08:00:00 - Full test started", "old line"}));
    Main->MiTestTrainingGain->trigger();
    StopProgram();
    auto L = Lines(File("Temp.log"));
    ASSERT_EQ(L.size(), 4u);
    EXPECT_TRUE(ContainsPattern(L[2], " - training test started$")) << L[2];
    EXPECT_TRUE(ContainsPattern(L[3], " - Program: Tonvik ")) << L[3];
    StartProgram(false);
    EXPECT_EQ(Main->EventLog().Count(), 4u);
    StopProgram();
}

// The program itself: a portable copy of the binary in the temporary folder keeps every file there.
class RealBinaryTest : public TonvikWindowTest {
protected:
    std::string Binary;
    void SetUp() override {
        TonvikWindowTest::SetUp();
        Binary = File("Tonvik");
        std::filesystem::copy_file(TONVIK_BINARY, Binary);
        WriteFileText(File(PortableMarkerName), ""); // a portable copy: its files stay beside it
    }
    qint64 Start(QProcess& P) {
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.insert("QT_QPA_PLATFORM", "offscreen");
        Env.insert("PATH", QString::fromStdString(Root + "/bin"));
        P.setProcessEnvironment(Env);
        P.setProgram(QString::fromStdString(Binary));
        P.start();
        EXPECT_TRUE(P.waitForStarted(10000));
        return P.processId();
    }
};

TEST_F(RealBinaryTest, TempLogSurvivesATerminateAndAKill) {
    const std::string Log = File("Temp.log");
    WriteFileText(Log, "07:00:00 - Full test started\r\n07:00:05 - Trial 1: Correct (10)\r\n");
    for (int Signal : {SIGTERM, SIGKILL}) {
        const auto Before = Inode(Log);
        QTest::qWait(20);
        QProcess P;
        const qint64 Pid = Start(P);
        // Once the log has been taken over, the file is the program's journal (a new file).
        ASSERT_TRUE(WaitFor([&] { return Inode(Log) != Before && Inode(Log).first != 0; }, 30000))
            << P.readAllStandardError().toStdString() << " state " << P.state();
        ::kill(static_cast<pid_t>(Pid), Signal);
        ASSERT_TRUE(P.waitForFinished(30000));
        if (Signal == SIGTERM) {
            EXPECT_EQ(P.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(P.exitCode(), 0);
            EXPECT_TRUE(std::filesystem::exists(File("TOVNIK.ini")))
                << "a terminate request saves the settings";
        }
        EXPECT_EQ(Lines(Log), (std::vector<std::string>{"07:00:00 - Full test started",
                                                        "07:00:05 - Trial 1: Correct (10)"}))
            << "after signal " << Signal;
    }
}

// Killed in the middle of a test: a child copy of this test program runs the real windows,
// answers five trials and waits to be killed.
TEST_F(CarryOverWindowTest, TempLogSurvivesAKillInTheMiddleOfATest) {
    QProcess Child;
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert("QT_QPA_PLATFORM", "offscreen");
    Env.insert("TONVIK_CHILD_ROOT", QString::fromStdString(Root));
    Child.setProcessEnvironment(Env);
    Child.setProgram(QStringLiteral("/proc/self/exe"));
    Child.setProgram(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    Child.setArguments(
        {"--gtest_also_run_disabled_tests", "--gtest_filter=ChildProcess.DISABLED_RunUntilKilled"});
    Child.start();
    ASSERT_TRUE(Child.waitForStarted(10000));
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(File("child-ready")); }, 60000))
        << Child.readAllStandardOutput().toStdString();
    ::kill(static_cast<pid_t>(Child.processId()), SIGKILL);
    ASSERT_TRUE(Child.waitForFinished(30000));
    // The reference bandwidth's line, the start, the program line and five trials, all on disk
    // at the kill.
    const auto L = Lines(File("Temp.log"));
    ASSERT_EQ(L.size(), 8u);
    EXPECT_TRUE(ContainsPattern(L[0], " - Bandwidth changed: 1$")) << L[0];
    EXPECT_TRUE(ContainsPattern(L[1], " - Full test started$")) << L[1];
    EXPECT_TRUE(ContainsPattern(L[2], " - Program: Tonvik ")) << L[2];
    EXPECT_TRUE(ContainsPattern(L[7], " - Trial 5: Skipped \\(")) << L[7];
    // The next start continues the log.
    StartProgram(false);
    EXPECT_EQ(Main->EventLog().Lines(), L);
    Main->MiTestStart->trigger();
    EXPECT_GT(Main->EventLog().Count(), 8u);
    const auto Now = Main->EventLog().Lines();
    EXPECT_TRUE(ContainsPattern(Now[Now.size() - 2], " - Full test started$"));
    EXPECT_TRUE(ContainsPattern(Now.back(), " - Program: Tonvik "));
}

TEST(ChildProcess, DISABLED_RunUntilKilled) {
    const char* Root = std::getenv("TONVIK_CHILD_ROOT");
    ASSERT_NE(Root, nullptr);
    SetFileRootForTesting(Root);
    SetErrorPresenter([](const std::string&) {});
    TFmTONVIK Main;
    Main.show();
    Main.MiTestStart->trigger();
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(TonvikWindowTest::WaitFor([&] { return !Main.AnswersLocked(); }, 3000));
        QTest::mouseClick(Main.PnSkip, Qt::LeftButton);
    }
    WriteFileText(std::string(Root) + "/child-ready", "1");
    for (;;) QTest::qWait(1000);
}

} // namespace
