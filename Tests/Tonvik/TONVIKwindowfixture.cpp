/*
 * Gives each window test a temporary file root, a PATH with a single folder, an in-memory driver
 * registry and a list that collects error messages. SetUp puts these in place before StartProgram
 * builds the windows on them; TearDown closes the windows first and only then undoes the global
 * settings. The script doubles report through files in the same root, which Lines reads back.
 */
#include "TONVIKwindowfixture.h"

#include "KEP_PlatformModule.h"
#include "KEP_PlatformPaths.h"
#include "KEP_PlatformProfile.h"
#include "KEP_PlatformRegistry.h"
#include "KEP_TonvikFiles.h"

#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

// A file that cannot be opened gives an empty string, just like an empty file.
std::string ReadFileText(const std::string& Name) {
    std::ifstream In(Name, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

void WriteFileText(const std::string& Name, const std::string& Text) {
    std::ofstream Out(Name, std::ios::binary);
    Out << Text;
}

void TonvikWindowTest::SetUp() {
    Root = Dir.path().toStdString();
    SetFileRootForTesting(Root);
    OldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::filesystem::create_directories(Root + "/bin");
    // Only the stand-ins and the system's own tools: a real mail client never starts.
    setenv("PATH", (Root + "/bin").c_str(), 1);
    // The presenter captures this fixture, so TearDown must clear it before the fixture is
    // destroyed.
    SetErrorPresenter([this](const std::string& M) { Errors.push_back(M); });
    // The drivers the windows see: the null driver under its own name and under the universal
    // driver's name, so the default choice is exercised without a sound device.
    const std::string Module = BuildDriverFolder() + "/libkep_asio_null.so";
    const std::string Clsid = "{4B45504E-554C-4C00-8A5D-0000000000A1}";
    auto Registry = std::make_shared<TKEPMemoryRegistry>();
    for (const char* Name : {"KEP Null", UniversalDriverName}) {
        Registry->WriteString(std::string("software\\asio\\") + Name, "clsid", Clsid);
        Registry->WriteString(std::string("software\\asio\\") + Name, "description", Name);
    }
    Registry->WriteString("clsid\\{4b45504e-554c-4c00-8a5d-0000000000a1}\\InprocServer32", "", Module);
    KEPSetRegistry(Registry);
}

void TonvikWindowTest::TearDown() {
    StopProgram();
    SetErrorPresenter({});
    KEPSetRegistry(nullptr);
    SetFileRootForTesting("");
    setenv("PATH", OldPath.c_str(), 1);
}

void TonvikWindowTest::StartProgram(bool UseNullDriver, bool Show) {
    Main = std::make_unique<TFmTONVIK>();
    if (UseNullDriver) {
        const auto& Names = Main->AsioHost->DriverList();
        const auto It = std::find(Names.begin(), Names.end(), "KEP Null");
        ASSERT_NE(It, Names.end()) << "the null driver is not registered in the build tree";
        const TKEPProfile Ini(SettingsFileName());
        // The setting holds a position in the driver list, not a name: if "KEP Null" is second, 1
        // is written. A choice stored earlier is kept, so a test can preset one.
        if (!Ini.ValueExists("Setup", "ASIO Driver"))
            Ini.WriteInteger("Setup", "ASIO Driver", static_cast<int>(It - Names.begin()));
    }
    Setup = std::make_unique<TFmSetup>(*Main);
    Main->SetSetupDialog(Setup.get());
    if (!Show) {
        // The restore of the first show, without painting (Qt's painting runs thread pools that
        // the thread checker cannot see into).
        Main->FormShow();
        return;
    }
    Main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
    QApplication::processEvents();
}

// Does nothing without a main window, so a test may stop the program itself before TearDown does.
// Setup was built on a reference to Main, so Main forgets the dialog first, then the dialog goes,
// then Main.
void TonvikWindowTest::StopProgram() {
    if (!Main) return;
    Main->close();
    QApplication::processEvents();
    Main->SetSetupDialog(nullptr);
    Setup.reset();
    Main.reset();
}

namespace {
void WriteScript(const std::string& Name, const std::string& Output) {
    WriteFileText(Name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + Output +
                            ".tmp'; done\n"
                            "/bin/mv '" +
                            Output + ".tmp' '" + Output + "'\nexit 0\n");
    ::chmod(Name.c_str(), 0755);
}
} // namespace

void TonvikWindowTest::InstallMailDouble() { WriteScript(Root + "/bin/xdg-email", Root + "/mail-args.txt"); }
void TonvikWindowTest::InstallOpenDouble() { WriteScript(Root + "/bin/xdg-open", Root + "/open-args.txt"); }

std::vector<std::string> TonvikWindowTest::Lines(const std::string& Name) const {
    std::vector<std::string> Out;
    std::istringstream In(ReadFileText(Name));
    for (std::string L; std::getline(In, L);) {
        if (!L.empty() && L.back() == '\r') L.pop_back();
        Out.push_back(L);
    }
    return Out;
}

bool TonvikWindowTest::WaitFor(const std::function<bool()>& Condition, int TimeoutMs) {
    QElapsedTimer T;
    T.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0.
    while (!Condition()) {
        if (T.elapsed() > TimeoutMs) return false;
        QTest::qWait(5);
    }
    return true;
}

// Call this before the step that opens the dialog: a modal dialog blocks its caller, while this
// timer keeps firing in the dialog's event loop. Running out of time ends the polling without
// reporting a failure.
void TonvikWindowTest::OnNextModal(std::function<bool(QWidget*)> Action) {
    auto* Poll = new QTimer(qApp);
    auto Started = std::make_shared<QElapsedTimer>();
    Started->start();
    QObject::connect(Poll, &QTimer::timeout, Poll, [Poll, Action, Started] {
        if (QWidget* Modal = QApplication::activeModalWidget(); Modal && Action(Modal)) {
            Poll->stop();
            Poll->deleteLater();
        } else if (Started->elapsed() > 20000) {
            Poll->stop();
            Poll->deleteLater();
        }
    });
    Poll->start(10);
}

std::string TonvikWindowTest::PictureFolder() {
    const std::string Folder = TONVIK_PICTURE_DIR;
    std::filesystem::create_directories(Folder);
    return Folder;
}
