// The real program asked to end by a signal (a kill request, Ctrl+C, a session logout) in each
// of its states, and closed while its event log cannot be written: it ends within the budget,
// with status 0, having saved what its close box saves. The program is a portable copy of the
// binary with the null driver, driven into each state by the state driver (TONVIKstatedriver.cpp).
#include "KEP_PlatformPassword.h"
#include "KEP_PlatformProfile.h"
#include "KEP_TonvikEventLog.h"
#include "KEP_TonvikFiles.h"
#include "KEP_TonvikResults.h"
#include "TONVIKtestpattern.h"
#include "TONVIKwindowfixture.h"

#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// A signal must end the program within 2 s in every state. The sanitizer builds need longer for
// their own exit work (the leak check walks the whole heap).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int ExitBudgetMs = 6000;
#else
constexpr int ExitBudgetMs = 2000;
#endif
// Reaching a state takes one full test at most (20 answers, each followed by a 500 ms lock).
constexpr int ReachStateMs = 90000;

const std::string CarriedLine = "07:00:00 - Trial 1: Correct (10)";

class RealProgram : public TonvikWindowTest {
protected:
    std::string Exe, ReadyFile;
    QProcess P;

    void SetUp() override {
        TonvikWindowTest::SetUp();
        Exe = File("Tonvik");
        fs::copy_file(TONVIK_BINARY, Exe);
        WriteFileText(File(PortableMarkerName), "");
        // The null driver alone, chosen: a full test has its sound.
        WriteFileText(File("asio-drivers.reg"),
                      "[software\\asio\\KEP Null]\nclsid={4B45504E-554C-4C00-8A5D-0000000000A1}\n"
                      "description=KEP Null\n"
                      "[clsid\\{4b45504e-554c-4c00-8a5d-0000000000a1}\\InprocServer32]\n@=" +
                          std::string(TONVIK_NULL_DRIVER) + "\n");
        WriteFileText(File("TOVNIK.ini"), "[Setup]\r\nASIO Driver=0\r\n");
        WriteFileText(File("Temp.log"), CarriedLine + "\r\n");
        InstallMailDouble();
        ReadyFile = File("ready");
    }
    void TearDown() override {
        if (P.state() != QProcess::NotRunning) {
            P.kill();
            P.waitForFinished(10000);
        }
        TonvikWindowTest::TearDown();
    }

    void Start(const std::string& State) {
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.insert("QT_QPA_PLATFORM", "offscreen");
        Env.insert("PATH", QString::fromStdString(Root + "/bin"));
        Env.insert("HOME", QString::fromStdString(Root));
        Env.insert("XDG_CONFIG_HOME", QString::fromStdString(Root + "/config"));
        Env.insert("XDG_DATA_HOME", QString::fromStdString(Root + "/data"));
        Env.insert("LD_PRELOAD", TONVIK_STATE_DRIVER);
        // The driver is loaded before a sanitizer's runtime; the sanitizers accept that.
        const QString Asan = Env.value("ASAN_OPTIONS");
        Env.insert("ASAN_OPTIONS", (Asan.isEmpty() ? "" : Asan + ":") + "verify_asan_link_order=0");
        Env.insert("TONVIK_DRIVE_STATE", QString::fromStdString(State));
        Env.insert("TONVIK_DRIVE_READY", QString::fromStdString(ReadyFile));
        Env.insert("TONVIK_DRIVE_FILE", QString::fromStdString(File("Old.TVK")));
        P.setProcessEnvironment(Env);
        P.setProgram(QString::fromStdString(Exe));
        P.start();
        ASSERT_TRUE(P.waitForStarted(10000));
        ASSERT_TRUE(
            WaitFor([&] { return fs::exists(ReadyFile) || P.state() == QProcess::NotRunning; }, ReachStateMs))
            << "state " << State << " not reached; output: " << P.readAllStandardError().toStdString()
            << "; log: " << ReadFileText(File("Temp.log"));
        ASSERT_TRUE(fs::exists(ReadyFile))
            << "the program ended early: " << P.readAllStandardError().toStdString();
    }

    // Sends Signal and answers how long the program took to end (-1: it did not end in 30 s).
    qint64 SignalAndWait(int Signal) {
        QElapsedTimer T;
        T.start();
        ::kill(static_cast<pid_t>(P.processId()), Signal);
        if (!P.waitForFinished(30000)) return -1;
        return T.elapsed();
    }

    std::vector<std::string> ResultsFiles() const {
        std::vector<std::string> Out;
        for (const auto& E : fs::directory_iterator(Root))
            if (E.path().extension() == ".TVK" && E.path().filename().string().rfind("Test-", 0) == 0)
                Out.push_back(E.path().string());
        return Out;
    }
};

struct TStateCase {
    const char* State;
    int Signal;
};

std::string CaseName(const TStateCase& C) {
    const char* Signal = C.Signal == SIGTERM ? "SIGTERM" : C.Signal == SIGINT ? "SIGINT" : "SIGHUP";
    return std::string(C.State) + "_" + Signal;
}
void PrintTo(const TStateCase& C, std::ostream* Out) { *Out << CaseName(C); }

class SignalInStateTest : public RealProgram, public ::testing::WithParamInterface<TStateCase> {};

TEST_P(SignalInStateTest, EndsInTimeAndSavesAsTheCloseBoxDoes) {
    const TStateCase& C = GetParam();
    const std::string State = C.State;
    if (State == "password") {
        WriteFileText(File("TonvikInstall.ini"),
                      "[Viewer]\r\nPassword Hash=" + MakePasswordHash("not typed", 1000) + "\r\n");
        WriteFileText(File("Old.TVK"), "x");
    }
    ASSERT_NO_FATAL_FAILURE(Start(State));
    const qint64 Took = SignalAndWait(C.Signal);
    const std::string Output = P.readAllStandardError().toStdString();
    ASSERT_GE(Took, 0) << "still running 30 s after the signal; output: " << Output;
    EXPECT_LE(Took, ExitBudgetMs) << Output;
    EXPECT_EQ(P.exitStatus(), QProcess::NormalExit) << Output;
    EXPECT_EQ(P.exitCode(), 0) << Output;

    // The close box's saves: the main window's settings and the setup dialog's keys.
    const TKEPProfile Ini(File("TOVNIK.ini"));
    EXPECT_TRUE(Ini.ValueExists("Test", "Volume")) << "the main window's settings were not saved";
    EXPECT_TRUE(Ini.ValueExists("Layout", "Setup Top")) << "the setup dialog's keys were not saved";
    EXPECT_EQ(Ini.ReadInteger("Setup", "ASIO Driver", -1), 0);

    const std::vector<std::string> Log = Lines(File("Temp.log"));
    if (State == "survey") {
        // Closing the survey any way gives what its OK gives: the answers given, no others; the
        // results are written and the log emptied. Nobody is there to send a mail.
        EXPECT_TRUE(Log.empty()) << Log.front();
        const auto Files = ResultsFiles();
        ASSERT_EQ(Files.size(), 1u);
        const auto Results = TTonvikEventLog::SplitLines(ExpandResults(ReadFileText(Files.front())));
        ASSERT_GE(Results.size(), 24u);
        EXPECT_EQ(Results.front(), CarriedLine);
        EXPECT_TRUE(ContainsPattern(Results[Results.size() - 3], " - Trial 20: Skipped \\("));
        EXPECT_EQ(Results[Results.size() - 2], "Age: 33");
        EXPECT_EQ(Results.back(), "Setup: Headphones");
        EXPECT_FALSE(fs::exists(File("mail-args.txt"))) << "a mail client was started while ending";
    } else {
        ASSERT_FALSE(Log.empty());
        EXPECT_EQ(Log.front(), CarriedLine);
        EXPECT_TRUE(ResultsFiles().empty());
        if (State == "training") {
            EXPECT_TRUE(std::any_of(Log.begin(), Log.end(), [](const std::string& L) {
                return ContainsPattern(L, " - training test started$");
            }));
        } else {
            EXPECT_EQ(Log.size(), 1u) << Log.back();
        }
    }
}

std::vector<TStateCase> AllStateCases() {
    std::vector<TStateCase> Out;
    for (const char* State : {"main", "training", "survey", "setup", "filedialog", "password", "messagebox"})
        for (int Signal : {SIGTERM, SIGINT, SIGHUP}) Out.push_back({State, Signal});
    return Out;
}

INSTANTIATE_TEST_SUITE_P(States, SignalInStateTest, ::testing::ValuesIn(AllStateCases()),
                         [](const ::testing::TestParamInfo<TStateCase>& Info) {
                             return CaseName(Info.param);
                         });

// The event log cannot be written at the end (its file has become a folder): the failure is
// reported, the program ends normally and the folder is left as it is, with no temporary file.
using UnwritableLogTest = RealProgram;

TEST_F(UnwritableLogTest, SignalReportsOnTheErrorStreamAndEndsNormally) {
    ASSERT_NO_FATAL_FAILURE(Start("main"));
    fs::remove(File("Temp.log"));
    fs::create_directory(File("Temp.log"));
    const qint64 Took = SignalAndWait(SIGTERM);
    const std::string Output = P.readAllStandardError().toStdString();
    ASSERT_GE(Took, 0) << Output;
    EXPECT_LE(Took, ExitBudgetMs);
    EXPECT_EQ(P.exitStatus(), QProcess::NormalExit) << Output;
    EXPECT_EQ(P.exitCode(), 0) << Output;
    EXPECT_NE(Output.find("Cannot write " + File("Temp.log") + ": Is a directory"), std::string::npos)
        << Output;
    EXPECT_TRUE(fs::is_directory(File("Temp.log")));
    for (const auto& E : fs::directory_iterator(Root))
        EXPECT_EQ(E.path().filename().string().rfind("Temp.log.", 0), std::string::npos) << E.path();
}

TEST_F(UnwritableLogTest, ExitShowsTheFailureAndEndsNormally) {
    ASSERT_NO_FATAL_FAILURE(Start("exit"));
    fs::remove(File("Temp.log"));
    fs::create_directory(File("Temp.log"));
    WriteFileText(ReadyFile + ".go", "");
    ASSERT_TRUE(P.waitForFinished(30000)) << P.readAllStandardError().toStdString();
    const std::string Output = P.readAllStandardError().toStdString();
    EXPECT_EQ(P.exitStatus(), QProcess::NormalExit) << Output;
    EXPECT_EQ(P.exitCode(), 0) << Output;
    EXPECT_EQ(Lines(ReadyFile + ".dialogs"),
              (std::vector<std::string>{"Cannot write " + File("Temp.log") + ": Is a directory"}))
        << Output;
    EXPECT_TRUE(Lines(File("TOVNIK.ini")).size() > 2) << "the settings were not saved";
}

} // namespace
