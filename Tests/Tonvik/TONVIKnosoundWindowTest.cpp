// No sound never looks like sound, on a real set-up: the program starts with the universal
// driver while no sound server is reachable (ALSA's default device is the PipeWire plugin, as on
// a Debian desktop, and no JACK server answers), shows why there is no sound, refuses a full
// test, and plays once a PipeWire server has been started, without a restart.
#include "KEP_PlatformRegistry.h"
#include "TONVIKwindowfixture.h"

#include <QMessageBox>
#include <QProcess>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// ALSA unloads its PipeWire plugin with the last device that used it; kept loaded, what the
// plugin leaks keeps its name for the leak checker (Tests/lsan.supp).
void KeepPipeWirePluginLoaded() {
    for (const char* Folder : {"/usr/lib/x86_64-linux-gnu/alsa-lib", "/usr/lib/aarch64-linux-gnu/alsa-lib",
                               "/usr/lib64/alsa-lib", "/usr/lib/alsa-lib"})
        if (dlopen((std::string(Folder) + "/libasound_module_pcm_pipewire.so").c_str(),
                   RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))
            return;
}

class NoSoundWindowTest : public TonvikWindowTest {
protected:
    std::string Server;
    void SetUp() override {
        TonvikWindowTest::SetUp();
        KEPSetRegistry(nullptr); // the build tree's real drivers, the universal one among them
        Server = Root + "/pipewire";
        Keep("XDG_RUNTIME_DIR", Server + "/run");
        Keep("PIPEWIRE_RUNTIME_DIR", Server + "/run");
        Keep("ALSA_CONFIG_PATH", Root + "/asound.conf");
        Keep("XDG_CONFIG_HOME", Root + "/config");
        Keep("JACK_NO_START_SERVER", "1");
        Keep("JACK_DEFAULT_SERVER", "kep-no-server-" + std::to_string(getpid()));
        WriteFileText(Root + "/asound.conf",
                      "pcm.!default {\n    type pipewire\n    playback_node \"-1\"\n"
                      "    capture_node \"-1\"\n}\nctl.!default {\n    type pipewire\n}\n");
        KeepPipeWirePluginLoaded();
    }
    void TearDown() override {
        TonvikWindowTest::TearDown();
        if (fs::exists(Server)) RunServerScript("stop");
        for (auto It = Saved.rbegin(); It != Saved.rend(); ++It)
            if (It->second.first)
                setenv(It->first.c_str(), It->second.second.c_str(), 1);
            else
                unsetenv(It->first.c_str());
    }
    void Keep(const std::string& Name, const std::string& Value) {
        const char* Old = std::getenv(Name.c_str());
        Saved.emplace_back(Name, std::make_pair(Old != nullptr, Old ? std::string(Old) : std::string()));
        setenv(Name.c_str(), Value.c_str(), 1);
    }
    // Scripts/pipewire-server.sh with the private folder; the machine's PATH for its tools.
    int RunServerScript(const char* Command) {
        QProcess P;
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.insert("PATH", QString::fromStdString(OldPath));
        Env.insert("KEP_PIPEWIRE_DIR", QString::fromStdString(Server));
        P.setProcessEnvironment(Env);
        P.start(QStringLiteral("/bin/bash"),
                {QStringLiteral(KEP_SOURCE_DIR "/Scripts/pipewire-server.sh"), Command});
        if (!P.waitForFinished(60000)) return -1;
        Output = P.readAllStandardOutput().toStdString() + P.readAllStandardError().toStdString();
        return P.exitCode();
    }
    std::string Output;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> Saved;
};

TEST_F(NoSoundWindowTest, NoServerIsReportedAndAServerStartedLaterPlays) {
    StartProgram(false);
    const std::string Reason = "No audio output device found";
    EXPECT_EQ(Main->AsioHost->DriverIndex(), -1);
    EXPECT_EQ(Main->LbInformation->Caption(), "No sound: KEP PortAudio could not be loaded (" + Reason + ")");
    // The window at rest shows no information line; the notice strip carries the message there,
    // and the client area keeps its designed height.
    EXPECT_TRUE(Main->NoticeVisible());
    EXPECT_EQ(Main->Notice(), Main->LbInformation->Caption());
    EXPECT_EQ(Main->ClientHeight(), Main->BtMedia->Top() + Main->BtMedia->Height() + 4);
    EXPECT_TRUE(Setup->LbDriverState->Visible());
    EXPECT_EQ(Setup->LbDriverState->Caption(), "Not working: " + Reason);
    EXPECT_EQ(Setup->SbChannels->Items().size(), 0u);

    // The play button does not pretend.
    QTest::mouseClick(Main->BtMedia, Qt::LeftButton);
    EXPECT_FALSE(Main->AsioHost->Active());
    EXPECT_EQ(Main->BtMedia->ButtonState(), TMediaButtonState::mbsPlay);

    // A full test does not start; the message says why.
    std::string Shown;
    OnNextModal([&](QWidget* Modal) {
        auto* Box = dynamic_cast<QMessageBox*>(Modal);
        if (!Box) return false;
        Shown = Box->text().toStdString();
        Box->accept();
        return true;
    });
    Main->MiTestStart->trigger();
    EXPECT_NE(Shown.find("No sound: KEP PortAudio could not be loaded (" + Reason + ")"), std::string::npos)
        << Shown;
    for (const std::string& Line : Main->EventLog().Lines())
        EXPECT_EQ(Line.find("Full test started"), std::string::npos) << Line;
    // Training may still be opened.
    Main->MiTestTrainingGain->trigger();
    ASSERT_FALSE(Main->EventLog().Lines().empty());
    EXPECT_NE(Main->EventLog().Lines().back().find("Program: Tonvik"), std::string::npos);

    // The server comes: the program finds it on its own and plays through it.
    ASSERT_EQ(RunServerScript("start"), 0) << Output;
    ASSERT_TRUE(WaitFor([&] { return Main->AsioHost->DriverIndex() >= 0; }, 15000))
        << Main->AsioHost->LastLoadError();
    EXPECT_EQ(Main->AsioHost->DriverName(), "KEP PortAudio");
    EXPECT_EQ(Main->LbInformation->Caption().rfind("No sound", 0), std::string::npos)
        << Main->LbInformation->Caption();
    EXPECT_FALSE(Main->NoticeVisible()) << Main->Notice();
    EXPECT_FALSE(Setup->LbDriverState->Visible());
    EXPECT_GE(Setup->SbChannels->Items().size(), 1u);
    QTest::mouseClick(Main->BtMedia, Qt::LeftButton);
    EXPECT_TRUE(Main->AsioHost->Active());
    EXPECT_EQ(Main->BtMedia->ButtonState(), TMediaButtonState::mbsPause);
    EXPECT_TRUE(WaitFor([&] { return Main->Engine().MaxPeak() > 0; }, 10000))
        << "no block reached the server";
    QTest::mouseClick(Main->BtMedia, Qt::LeftButton);
}

} // namespace
