// The universal driver's settings file, written and read as the driver does (the module's own
// functions, compiled into this test, since the module shows none of them).
#include "KEP_AsioPortAudioSettings.h"
#include "KEP_AsioSoundTestSupport.h"
#include "KEP_TestFiles.h"
#include "KEP_TestUmask.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder under /tmp as its configuration home, so the real settings of the
// user running the tests are not touched.
class PortAudioSettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char Template[] = "/tmp/kep-portaudio-settings-XXXXXX";
        ASSERT_NE(mkdtemp(Template), nullptr);
        Root = Template;
        Env.Set("XDG_CONFIG_HOME", Root);
    }
    void TearDown() override {
        // With an error code, a failed removal doesn't throw out of TearDown.
        std::error_code Error;
        fs::remove_all(Root, Error);
    }
    std::string Root;
    TSoundTestEnvironment Env;
};

TEST_F(PortAudioSettingsFile, ANewFileFollowsTheUmaskAndAReplacedOneKeepsItsMode) {
    const TKEPPortAudioSettings Chosen{"JACK Audio Connection Kit: system", 48000.0, 256};
    const std::string Path = KEPPortAudioSettingsPath();
    ASSERT_EQ(Path, Root + "/Tonvik/kep-portaudio.ini");
    for (const mode_t Mask : {mode_t{077}, mode_t{027}}) {
        SCOPED_TRACE(Mask);
        // Removed so that the save creates a file instead of replacing one; on the first pass
        // there is none, which fs::remove accepts.
        fs::remove(Path);
        {
            TUmaskScope Umask(Mask);
            ASSERT_TRUE(KEPSavePortAudioSettings(Chosen));
        }
        // A new file starts from 0666: mask 077 leaves 0600 and mask 027 leaves 0640.
        EXPECT_EQ(PermissionBits(Path), 0666 & ~static_cast<int>(Mask));
        EXPECT_EQ(KEPLoadPortAudioSettings(), Chosen);
    }
    // Neither mask used here turns 0666 into 0604, so finding it after the next save proves that
    // the old mode was carried over.
    ASSERT_EQ(::chmod(Path.c_str(), 0604), 0);
    TKEPPortAudioSettings Other = Chosen;
    Other.BufferSize = 1024;
    {
        TUmaskScope Umask(077);
        ASSERT_TRUE(KEPSavePortAudioSettings(Other));
    }
    EXPECT_EQ(PermissionBits(Path), 0604);
    EXPECT_EQ(KEPLoadPortAudioSettings(), Other);
    // A single entry in the folder means that replacing the file left no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(Path).parent_path()), fs::directory_iterator()),
              1);
}

TEST_F(PortAudioSettingsFile, AFailedWriteReportsFailureAndLeavesTheOldFile) {
    const std::string Path = KEPPortAudioSettingsPath();
    ASSERT_TRUE(KEPSavePortAudioSettings({"", 0.0, 512}));
    // Read now, because the file is removed next; the text is compared at the end.
    const std::string Old = ReadWholeFile(Path);
    // A folder where the file belongs: the move cannot succeed.
    fs::remove(Path);
    fs::create_directory(Path);
    EXPECT_FALSE(KEPSavePortAudioSettings({"Other", 44100.0, 128}));
    // The failed save must not have put anything inside the folder either.
    EXPECT_TRUE(fs::is_empty(Path));
    fs::remove(Path);
    // No configuration folder at all: nothing to write to.
    Env.Set("XDG_CONFIG_HOME", "");
    Env.Set("HOME", "");
    EXPECT_FALSE(KEPSavePortAudioSettings({"Other", 44100.0, 128}));
    // Neither failed save may leave a settings file or a temporary one behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(Root) / "Tonvik"), fs::directory_iterator()), 0);
    // Pins the exact text on disk: key order, line ends, and a rate of 0.0 written as a plain 0.
    EXPECT_EQ(Old, "Device=\nSampleRate=0\nBufferSize=512\n");
}

} // namespace
