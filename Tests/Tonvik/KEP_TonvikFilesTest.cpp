/*
 * Checks where the program's files live and which permission bits they get. The first test
 * redirects the file root and then clears the redirect; the second runs once per umask, writes the
 * files through the classes that own them and compares their bits afterwards. The root is shared
 * by the whole test process, so a test that sets it has to clear it again before it ends.
 */
#include "KEP_TonvikFiles.h"
#include "KEP_PlatformPaths.h"
#include "KEP_PlatformProfile.h"
#include "KEP_TestUmask.h"
#include "KEP_TonvikEventLog.h"
#include "KEP_TonvikResults.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

namespace {

TEST(TonvikFilesTest, TestRootHoldsEveryFile) {
    SetFileRootForTesting("/tmp/tonvik-root");
    EXPECT_EQ(ProgramFolder(), "/tmp/tonvik-root");
    EXPECT_EQ(SettingsFileName(), "/tmp/tonvik-root/TOVNIK.ini");
    EXPECT_EQ(TempLogFileName(), "/tmp/tonvik-root/Temp.log");
    EXPECT_EQ(InstallationSettingsFileName(), "/tmp/tonvik-root/TonvikInstall.ini");
    SetFileRootForTesting("");
    // The test program runs in its build tree, so it is portable.
    EXPECT_EQ(ProgramFolder(), ExecutableFolder());
    EXPECT_EQ(SettingsFolder(), ExecutableFolder());
    EXPECT_EQ(DataFolder(), ExecutableFolder());
    EXPECT_EQ(InstallationDataFolder(), ExecutableFolder());
}

struct TUmaskCase {
    const char* Name;
    mode_t Mask;
};
void PrintTo(const TUmaskCase& C, std::ostream* Out) { *Out << C.Name; }

class TonvikFilesUmask : public ::testing::TestWithParam<TUmaskCase> {};

// Every kind of file the program writes beside itself, made the way the program makes it, gets
// read and write for everyone less the umask: results carry a listener's survey answers.
TEST_P(TonvikFilesUmask, EveryFileTheProgramWritesFollowsTheUmask) {
    QTemporaryDir Root;
    SetFileRootForTesting(Root.path().toStdString());
    // A mask bit removes the matching permission: 0666 less 077 leaves 0600, and 0666 less 027
    // leaves 0640.
    const int Expected = 0666 & ~static_cast<int>(GetParam().Mask);
    std::tm Moment{};
    // tm_year counts from 1900 and tm_mon stays 0, which is January, so this is midnight on
    // 2026-1-1.
    Moment.tm_year = 2026 - 1900;
    Moment.tm_mday = 1;
    // Declared outside the block because the names are still needed once Umask has gone out of
    // scope.
    std::string Results, Expanded;
    {
        TUmaskScope Umask(GetParam().Mask);
        TKEPProfile(SettingsFileName()).WriteString("Test", "File", "a.mp3");
        TTonvikEventLog Log;
        Log.TakeOver(TempLogFileName());
        Log.Add("Age: 30");
        EXPECT_EQ(PermissionBits(TempLogFileName()), Expected) << "journal";
        Results = WriteNewResultsFile(ResultsBaseName(DataFolder(), Moment), Log.Text());
        Expanded = ExpandResultsFileToLog(Results);
        Log.SaveToFile(DataFolder() + "/Test-2026-1-1-0-1.log");
        Log.CloseJournal();
        // The journal is closed before its name is saved to again. The check after the block reads
        // this second writing, while the one above read the open journal.
        Log.SaveToFile(TempLogFileName());
    }
    EXPECT_EQ(PermissionBits(SettingsFileName()), Expected) << "settings";
    EXPECT_EQ(PermissionBits(TempLogFileName()), Expected) << "event log at exit";
    EXPECT_EQ(PermissionBits(Results), Expected) << "results";
    EXPECT_EQ(PermissionBits(Expanded), Expected) << "expanded results";
    EXPECT_EQ(PermissionBits(DataFolder() + "/Test-2026-1-1-0-1.log"), Expected) << "log of a training";
    SetFileRootForTesting("");
}

INSTANTIATE_TEST_SUITE_P(Masks, TonvikFilesUmask,
                         ::testing::Values(TUmaskCase{"private", 077}, TUmaskCase{"group", 027}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
