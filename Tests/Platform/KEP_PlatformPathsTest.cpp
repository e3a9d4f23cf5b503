#include "KEP_PlatformPaths.h"

#include <gtest/gtest.h>

namespace {

TEST(PathsTest, FileNameHelpers) {
    EXPECT_EQ(ExtractFileName("/music/song.mp3"), "song.mp3");
    EXPECT_EQ(ExtractFileName("song.mp3"), "song.mp3");
    EXPECT_EQ(ExtractFileName("/music/"), "");
    EXPECT_EQ(ChangeFileExt("/r/Test-2009-3-7-9-5.TVK", ".log"), "/r/Test-2009-3-7-9-5.log");
    EXPECT_EQ(ChangeFileExt("/r.d/Test", ".log"), "/r.d/Test.log");
    EXPECT_EQ(ChangeFileExt("a.b.TVK", ".log"), "a.b.log");
}

TEST(PathsTest, TestRootHoldsEveryFile) {
    SetFileRootForTesting("/tmp/tonvik-root");
    EXPECT_EQ(SettingsFileName(), "/tmp/tonvik-root/TOVNIK.ini");
    EXPECT_EQ(TempLogFileName(), "/tmp/tonvik-root/Temp.log");
    EXPECT_EQ(InstallationSettingsFileName(), "/tmp/tonvik-root/TonvikInstall.ini");
    SetFileRootForTesting("");
    // The test program's folder is writable, so it is a portable install.
    EXPECT_EQ(SettingsFolder(), ExecutableFolder());
    EXPECT_EQ(DataFolder(), ExecutableFolder());
}

} // namespace
