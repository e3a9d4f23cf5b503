#include "KEP_TonvikFiles.h"
#include "KEP_PlatformPaths.h"

#include <gtest/gtest.h>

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

} // namespace
