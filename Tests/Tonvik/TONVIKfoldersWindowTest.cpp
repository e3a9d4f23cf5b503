// Where the real program keeps its files: a copy of the binary outside the build tree, started
// with private XDG folders, asked to end (it saves its settings), and the files looked for. The
// tests run as root, as the README's commands do, so a writable folder is no reason to be
// portable.
#include "KEP_TonvikFiles.h"
#include "TONVIKwindowfixture.h"

#include <QProcess>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

struct TFolderCase {
    const char* Name;
    const char* Beside; // a file put beside the executable first ("" = none)
    bool Portable;      // the files are expected beside the executable, else in the XDG folders
};

void PrintTo(const TFolderCase& C, std::ostream* Out) { *Out << C.Name; }

class FolderChoiceWindowTest : public TonvikWindowTest, public ::testing::WithParamInterface<TFolderCase> {};

TEST_P(FolderChoiceWindowTest, PortableOnlyWithAMarkerBesideTheExecutable) {
    const TFolderCase& C = GetParam();
    const fs::path Exe = fs::path(Root) / "app" / "bin";
    const fs::path Config = fs::path(Root) / "config", Data = fs::path(Root) / "data";
    fs::create_directories(Exe);
    fs::copy_file(TONVIK_BINARY, Exe / "Tonvik");
    if (*C.Beside) WriteFileText((Exe / C.Beside).string(), "");

    QProcess P;
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert("QT_QPA_PLATFORM", "offscreen");
    Env.insert("XDG_CONFIG_HOME", QString::fromStdString(Config.string()));
    Env.insert("XDG_DATA_HOME", QString::fromStdString(Data.string()));
    Env.insert("HOME", QString::fromStdString(Root));
    P.setProcessEnvironment(Env);
    P.setProgram(QString::fromStdString((Exe / "Tonvik").string()));
    P.start();
    ASSERT_TRUE(P.waitForStarted(10000));
    // The event log's journal is the first file the program makes.
    const fs::path Folder = C.Portable ? Exe : Data / "Tonvik";
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Folder / "Temp.log"); }, 30000))
        << "no Temp.log in " << Folder << "; output: " << P.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(P.processId()), SIGTERM);
    ASSERT_TRUE(P.waitForFinished(30000));
    if (C.Portable) {
        EXPECT_TRUE(fs::exists(Exe / "TOVNIK.ini"));
        EXPECT_FALSE(fs::exists(Config / "Tonvik" / "TOVNIK.ini"));
        EXPECT_FALSE(fs::exists(Data / "Tonvik" / "Temp.log"));
    } else {
        EXPECT_TRUE(fs::exists(Config / "Tonvik" / "TOVNIK.ini"));
        EXPECT_FALSE(fs::exists(Exe / "TOVNIK.ini")) << "an installed program wrote into its bin folder";
        EXPECT_FALSE(fs::exists(Exe / "Temp.log"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderChoiceWindowTest,
                         ::testing::Values(TFolderCase{"WritableFolderAloneIsInstalled", "", false},
                                           TFolderCase{"SettingsFileBesideIsPortable", "TOVNIK.ini", true},
                                           TFolderCase{"MarkerBesideIsPortable", PortableMarkerName, true}),
                         [](const ::testing::TestParamInfo<TFolderCase>& Info) {
                             return std::string(Info.param.Name);
                         });

} // namespace
