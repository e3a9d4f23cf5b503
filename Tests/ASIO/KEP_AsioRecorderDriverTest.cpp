// The recorder driver module, found through the build tree's registry file, run by the host in
// real time; the WAV files it writes are read back and compared with what the host played.
#include "KEP_AsioHost.h"
#include "KEP_PlatformRegistry.h"
#include "KEP_PlatformSystem.h"
#include "KEP_TestFolder.h"
#ifndef _WIN32
#include "KEP_TestUmask.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;

// The variable that names the base of the user's data folder, where recordings go.
#ifdef _WIN32
constexpr const char* DataHomeVariable = "LOCALAPPDATA";
#else
constexpr const char* DataHomeVariable = "XDG_DATA_HOME";
#endif

// Frames produced against the wall-clock time the host ran.
constexpr double ClockLowFactor = 0.75;
constexpr double ClockHighFactor = 1.05;

struct TWav {
    int Format = 0;
    int Channels = 0;
    uint32_t Rate = 0;
    int Bits = 0;
    uint32_t FactFrames = 0;
    uint32_t RiffSize = 0;
    std::vector<float> Samples; // interleaved
};

uint32_t Get32(const unsigned char* P) { return P[0] | (P[1] << 8) | (P[2] << 16) | (uint32_t{P[3]} << 24); }
uint16_t Get16(const unsigned char* P) { return static_cast<uint16_t>(P[0] | (P[1] << 8)); }

// A plain RIFF walk; any inconsistency fails the calling test.
TWav ReadWav(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    const std::vector<unsigned char> B((std::istreambuf_iterator<char>(In)),
                                       std::istreambuf_iterator<char>());
    TWav W;
    EXPECT_GE(B.size(), 12u);
    if (B.size() < 12) return W;
    EXPECT_EQ(std::memcmp(B.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(B.data() + 8, "WAVE", 4), 0);
    W.RiffSize = Get32(B.data() + 4);
    EXPECT_EQ(W.RiffSize + 8, B.size());
    std::size_t At = 12;
    while (At + 8 <= B.size()) {
        const uint32_t Size = Get32(B.data() + At + 4);
        const unsigned char* Body = B.data() + At + 8;
        EXPECT_LE(At + 8 + Size, B.size());
        if (At + 8 + Size > B.size()) break;
        if (std::memcmp(B.data() + At, "fmt ", 4) == 0) {
            W.Format = Get16(Body);
            W.Channels = Get16(Body + 2);
            W.Rate = Get32(Body + 4);
            EXPECT_EQ(Get32(Body + 8), W.Rate * static_cast<uint32_t>(W.Channels) * 4u); // byte rate
            EXPECT_EQ(Get16(Body + 12), W.Channels * 4);                                 // block align
            W.Bits = Get16(Body + 14);
        } else if (std::memcmp(B.data() + At, "fact", 4) == 0) {
            W.FactFrames = Get32(Body);
        } else if (std::memcmp(B.data() + At, "data", 4) == 0) {
            W.Samples.resize(Size / 4);
            std::memcpy(W.Samples.data(), Body, W.Samples.size() * 4);
        }
        At += 8 + Size + (Size & 1);
    }
    return W;
}

std::vector<fs::path> Recordings(const fs::path& Folder) {
    std::vector<fs::path> List;
    std::error_code Error;
    for (const auto& E : fs::directory_iterator(Folder, Error))
        if (E.path().extension() == ".wav") List.push_back(E.path());
    std::sort(List.begin(), List.end());
    return List;
}

// What the test plays: a 441 Hz sine of amplitude 0.5 on the left, a sawtooth counting the
// frames on the right, so a lost or repeated block shows as a break in the count.
float Left(int64_t Frame) {
    return static_cast<float>(
        0.5 * std::sin(2.0 * std::numbers::pi * 441.0 * static_cast<double>(Frame) / 44100.0));
}
float Right(int64_t Frame) { return static_cast<float>(Frame % 1000) / 1000.0f; }

class AsioRecorderThreads : public ::testing::Test {
protected:
    void SetUp() override {
        Folder = std::make_unique<TTestFolder>("kep-recorder-test");
        Root = Folder->FsPath();
        ASSERT_FALSE(Root.empty());
        OldDataHome = EnvironmentValue(DataHomeVariable);
        SetEnvironmentValue(DataHomeVariable, Folder->Path());
        KEPSetRegistry(nullptr); // the build tree's registry file
        Host = std::make_unique<TAsioHost>();
        const auto& Names = Host->DriverList();
        const auto It = std::find(Names.begin(), Names.end(), "KEP Recorder");
        ASSERT_NE(It, Names.end()) << "KEP Recorder is not registered; build the kep_asio_recorder target";
        Index = static_cast<int>(It - Names.begin());
    }
    void TearDown() override {
        Host.reset();
        if (OldDataHome)
            SetEnvironmentValue(DataHomeVariable, *OldDataHome);
        else
            ClearEnvironmentValue(DataHomeVariable);
        Folder.reset();
    }

    // Plays for about Seconds and returns the number of frames the host produced.
    int64_t Play(double Seconds) {
        Host->SetActive(true);
        EXPECT_TRUE(Host->Active());
        std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
        Host->SetActive(false);
        return Produced.load();
    }

    void InstallSignal() {
        Host->SetPreventClipping(TPreventClipping::pcDigital);
        Host->SetOnBufferSwitch32(
            [this](TObject*, TKEPArrayOfSingleFixedArray, TKEPArrayOfSingleFixedArray Out) {
                const int64_t Start = Produced.load(std::memory_order_relaxed);
                const int64_t N = static_cast<int64_t>(Host->BufferSize());
                for (int64_t i = 0; i < N; ++i) {
                    Out[0][i] = Left(Start + i);
                    Out[1][i] = Right(Start + i);
                }
                if (Start == 0) Out[0][3] = 1.5f; // the host's clipping reaches the file
                Produced.store(Start + N, std::memory_order_relaxed);
            });
    }

    std::unique_ptr<TTestFolder> Folder;
    fs::path Root;
    std::optional<std::string> OldDataHome;
    std::unique_ptr<TAsioHost> Host;
    int Index = -1;
    std::atomic<int64_t> Produced{0};
};

TEST_F(AsioRecorderThreads, WritesExactlyWhatTheHostPlayedToAFloatWavFile) {
    InstallSignal();
    Host->SetDriverIndex(Index);
    ASSERT_EQ(Host->DriverIndex(), Index);
    EXPECT_EQ(Host->OutputChannelCount(), 2);
    EXPECT_EQ(Host->InputChannelCount(), 0);
    EXPECT_EQ(Host->OutputChannelInfos(0).type, TAsioSampleType::ASIOSTFloat32LSB);
    EXPECT_EQ(Host->CanSampleRate(48000.0), ASE_OK);
    EXPECT_NE(Host->CanSampleRate(1000.0), ASE_OK);
    ASSERT_EQ(Host->BufferSize(), 512u);
    ASSERT_EQ(Host->SampleRate(), 44100.0);

    const auto Started = std::chrono::steady_clock::now();
    const int64_t Frames = Play(1.5);
    const double Elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count();
    // The driver's own clock runs at the sample rate (a loaded machine delays wake-ups, and the
    // clock then starts a new schedule instead of bursting, so it may fall short but not run ahead).
    EXPECT_GE(Frames, ClockLowFactor * Elapsed * 44100.0);
    EXPECT_LE(Frames, ClockHighFactor * Elapsed * 44100.0 + 512);
    const std::vector<fs::path> Files = Recordings(Root / "Tonvik" / "recordings");
    ASSERT_EQ(Files.size(), 1u);
    EXPECT_EQ(Files[0].filename().string().rfind("Recording-", 0), 0u) << Files[0];

    const TWav W = ReadWav(Files[0]);
    EXPECT_EQ(W.Format, 3);
    EXPECT_EQ(W.Channels, 2);
    EXPECT_EQ(W.Rate, 44100u);
    EXPECT_EQ(W.Bits, 32);
    ASSERT_EQ(static_cast<int64_t>(W.Samples.size()), 2 * Frames) << "every block played is in the file";
    EXPECT_EQ(W.FactFrames, static_cast<uint32_t>(Frames));
    int64_t Mismatches = 0;
    for (int64_t f = 0; f < Frames; ++f) {
        const float L = f == 3 ? 1.0f : Left(f);
        if (W.Samples[static_cast<std::size_t>(2 * f)] != L ||
            W.Samples[static_cast<std::size_t>(2 * f + 1)] != Right(f))
            ++Mismatches;
    }
    EXPECT_EQ(Mismatches, 0);
}

TEST_F(AsioRecorderThreads, EveryStartBeginsANewFileAndKeepsTheOldOne) {
    InstallSignal();
    Host->SetDriverIndex(Index);
    ASSERT_EQ(Host->DriverIndex(), Index);
    const int64_t First = Play(0.3);
    const int64_t Second = Play(0.3) - First;
    const std::vector<fs::path> Files = Recordings(Root / "Tonvik" / "recordings");
    ASSERT_EQ(Files.size(), 2u);
    std::vector<std::size_t> Sizes;
    for (const fs::path& F : Files) Sizes.push_back(ReadWav(F).Samples.size() / 2);
    std::sort(Sizes.begin(), Sizes.end());
    std::vector<std::size_t> Expected = {static_cast<std::size_t>(First), static_cast<std::size_t>(Second)};
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(Sizes, Expected);
}

// Windows has no umask and no permission bits.
#ifndef _WIN32
// A recording is the listener's own sound: it gets the permissions the umask allows, not more.
TEST_F(AsioRecorderThreads, RecordingsFollowTheUmask) {
    InstallSignal();
    Host->SetDriverIndex(Index);
    ASSERT_EQ(Host->DriverIndex(), Index);
    for (const mode_t Mask : {mode_t{077}, mode_t{027}}) {
        SCOPED_TRACE(Mask);
        std::error_code Error;
        fs::remove_all(Root / "Tonvik", Error);
        {
            TUmaskScope Umask(Mask);
            Play(0.1);
        }
        const std::vector<fs::path> Files = Recordings(Root / "Tonvik" / "recordings");
        ASSERT_EQ(Files.size(), 1u);
        EXPECT_EQ(PermissionBits(Files[0].string()), 0666 & ~static_cast<int>(Mask));
    }
}
#endif

TEST_F(AsioRecorderThreads, AStartWithoutAWritableFolderFailsAndLeavesTheHostInactive) {
    // The data folder is a plain file: no recordings folder can be made in it.
    const fs::path Blocker = Root / "not-a-folder";
    std::ofstream(Blocker) << "x";
    SetEnvironmentValue(DataHomeVariable, Blocker.string());
    InstallSignal();
    Host->SetDriverIndex(Index);
    ASSERT_EQ(Host->DriverIndex(), Index);
    Host->SetActive(true);
    EXPECT_FALSE(Host->Active());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Produced.load(), 0);
}

} // namespace
