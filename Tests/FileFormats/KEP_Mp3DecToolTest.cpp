// kep-mp3dec as a user runs it: output formats, the printed stream facts, and failures.
#include "KEP_PlatformSystem.h"
#include "MpegTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

using namespace mpegtest;

struct TRun {
    int ExitCode = -1;
    std::string Output; // stdout and stderr
};

// Each argument reaches the tool as it is given.
TRun RunTool(const std::vector<std::string>& Arguments) {
    std::vector<std::string> command = {KEP_MP3DEC};
    command.insert(command.end(), Arguments.begin(), Arguments.end());
    const TProcessRun run = RunProcess(command);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed start is recorded
    // here and the caller still gets a result to check.
    EXPECT_TRUE(run.Started) << KEP_MP3DEC << ": " << run.Output;
    return TRun{run.ExitCode, run.Output};
}

// Gives each test a directory of its own for output files, created before the test body and
// removed with its contents afterwards.
class TMp3DecToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        FDir = std::filesystem::temp_directory_path() /
               ("kep_mp3dec_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(FDir);
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a failed removal leaves files behind
        // without failing the test.
        std::error_code ec;
        std::filesystem::remove_all(FDir, ec);
    }
    std::filesystem::path FDir;
};

const std::string Stereo = std::string(KEP_TEST_FIXTURES) + "/mpeg/l3_44k_128_stereo.mp3";

} // namespace

TEST_F(TMp3DecToolTest, WritesFloatWavAndRawWithTheReadersSamples) {
    // Decoding the same file inside the test process gives the reference that the tool's output
    // must match exactly.
    const TDecoded expected = DecodeFile(Stereo);
    const std::string wav = (FDir / "out.wav").string();
    const std::string raw = (FDir / "out.f32").string();
    const TRun a = RunTool({Stereo, wav});
    ASSERT_EQ(a.ExitCode, 0) << a.Output;
    EXPECT_NE(a.Output.find("layer 3"), std::string::npos) << a.Output;
    EXPECT_NE(a.Output.find("MPEG-1"), std::string::npos);
    EXPECT_NE(a.Output.find("44100 Hz"), std::string::npos);
    EXPECT_NE(a.Output.find("stereo"), std::string::npos);
    // 41 frames, the first the Info frame; one second of tone once the LAME delays are trimmed.
    EXPECT_NE(a.Output.find("40 frames"), std::string::npos) << a.Output;
    EXPECT_NE(a.Output.find("1.000 s"), std::string::npos);
    ASSERT_EQ(RunTool({Stereo, raw}).ExitCode, 0);

    const auto wavBytes = ReadFile(wav);
    const auto rawBytes = ReadFile(raw);
    // Left and right floats alternate, so one sample pair takes 8 bytes. The size checks are
    // ASSERTs because the memcmp calls below would otherwise read past the end of a shorter
    // buffer.
    ASSERT_EQ(rawBytes.size(), expected.Left.size() * 8);
    // The sample data starts after 58 header bytes: the "data" tag is at 50 and its 4-byte size at
    // 54.
    ASSERT_EQ(wavBytes.size(), rawBytes.size() + 58);
    EXPECT_EQ(std::memcmp(wavBytes.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(wavBytes.data() + 8, "WAVEfmt ", 8), 0);
    // RIFF fields are little-endian, so this is the low byte of the format tag, and byte 22 is
    // that of the channel count.
    EXPECT_EQ(wavBytes[20], 3) << "IEEE float";
    EXPECT_EQ(wavBytes[22], 2) << "two channels";
    EXPECT_EQ(std::memcmp(wavBytes.data() + 50, "data", 4), 0);
    EXPECT_EQ(std::memcmp(wavBytes.data() + 58, rawBytes.data(), rawBytes.size()), 0);
    // A stride of 997 compares 45 of the 44100 pairs. The WAV file needs no loop of its own, as
    // its samples were just found equal to the raw bytes.
    for (std::size_t i = 0; i < expected.Left.size(); i += 997) {
        float l, r;
        std::memcpy(&l, rawBytes.data() + 8 * i, 4);
        std::memcpy(&r, rawBytes.data() + 8 * i + 4, 4);
        ASSERT_EQ(l, expected.Left[i]) << i;
        ASSERT_EQ(r, expected.Right[i]) << i;
    }
}

// --raw keeps every sample of the 40 audio frames; the default output is the same samples
// without the encoder delay plus the decoder's own (576 + 529) and the padding.
TEST_F(TMp3DecToolTest, RawKeepsEveryDecodedSample) {
    const std::string trimmed = (FDir / "trimmed.f32").string();
    const std::string raw = (FDir / "raw.f32").string();
    ASSERT_EQ(RunTool({Stereo, trimmed}).ExitCode, 0);
    const TRun r = RunTool({"--raw", Stereo, raw});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    // 40 frames of 1152 samples are 46080 samples, which at 44100 Hz last 1.045 s.
    EXPECT_NE(r.Output.find("1.045 s"), std::string::npos) << r.Output;
    const auto t = ReadFile(trimmed);
    const auto all = ReadFile(raw);
    ASSERT_EQ(all.size(), std::size_t(40 * 1152 * 8));
    ASSERT_EQ(t.size(), std::size_t(44100 * 8));
    // The trimmed output begins 1105 samples into the raw one, at byte 8840. After its 44100
    // samples, 875 are left over as the padding.
    EXPECT_EQ(std::memcmp(all.data() + (576 + 529) * 8, t.data(), t.size()), 0);
}

TEST_F(TMp3DecToolTest, DashAndDevNullDecodeWithoutWriting) {
    for (const char* target : {"-", "/dev/null"}) {
        const TRun r = RunTool({Stereo, target});
        EXPECT_EQ(r.ExitCode, 0) << target << ": " << r.Output;
        EXPECT_NE(r.Output.find("40 frames"), std::string::npos);
    }
    // A tool that took the dash for a file name would have left a file called "-" in the working
    // directory.
    EXPECT_FALSE(std::filesystem::exists("-"));
}

TEST_F(TMp3DecToolTest, FailuresExitNonZeroWithTheErrorText) {
    const std::string junk = (FDir / "junk.mp3").string();
    {
        std::FILE* f = std::fopen(junk.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // A frame header starts with eleven set bits in a row; 0x55 alternates zeros and ones, so
        // no position in this file can look like one.
        for (int i = 0; i < 3000; ++i) std::fputc(0x55, f);
        // Closing flushes the buffered bytes, which must be on disk before the tool opens the
        // file.
        std::fclose(f);
    }
    const TRun none = RunTool({junk, "-"});
    EXPECT_EQ(none.ExitCode, 1);
    EXPECT_NE(none.Output.find("No MPEG audio frame found"), std::string::npos) << none.Output;

    auto cut = ReadFile(Stereo);
    cut.resize(300); // the first (Info) frame is 417 bytes
    const std::string truncated = (FDir / "cut.mp3").string();
    {
        std::FILE* f = std::fopen(truncated.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(cut.data(), 1, cut.size(), f);
        std::fclose(f);
    }
    // An incomplete first frame does not count as a frame, so the message is the same as for junk.
    const TRun bad = RunTool({truncated, "-"});
    EXPECT_EQ(bad.ExitCode, 1);
    EXPECT_NE(bad.Output.find("No MPEG audio frame found"), std::string::npos) << bad.Output;

    const TRun missing = RunTool({(FDir / "missing.mp3").string(), "-"});
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_NE(missing.Output.find("missing.mp3"), std::string::npos);

    // The input is good and the parent directories do not exist, so only opening the output can
    // fail.
    const TRun unwritable = RunTool({Stereo, (FDir / "no" / "such" / "dir.wav").string()});
    EXPECT_EQ(unwritable.ExitCode, 1);
    EXPECT_NE(unwritable.Output.find("Cannot write file"), std::string::npos);

    // Exit code 2 sets a wrong command line apart from the 1 that decoding and file errors give.
    EXPECT_EQ(RunTool({}).ExitCode, 2) << "usage";
}
