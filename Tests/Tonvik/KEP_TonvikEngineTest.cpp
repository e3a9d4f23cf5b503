#include "KEP_TonvikEngine.h"
#include "KEP_Common.h"
#include "KEP_DspBufferedMp3Player.h"
#include "KEP_DspFilterBasics.h"
#include "KEP_DspLibrary.h"
#include "KEP_DspPinkNoiseGenerator.h"
#include "KEP_MpegAudio.h"
#include "KEP_TonvikTestAlloc.h"

#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int N = 256;
constexpr float Untouched = 12345.0f;

struct TOutput {
    explicit TOutput(int Channels)
        : Data(static_cast<std::size_t>(Channels), std::vector<float>(N, Untouched)) {
        for (auto& C : Data) Ptrs.push_back(C.data());
    }
    std::vector<std::vector<float>> Data;
    std::vector<float*> Ptrs;
    TKEPArrayOfSingleFixedArray Span() const { return {Ptrs.data(), Ptrs.size()}; }
};

// The block the engine must produce, computed from fresh generators and filters.
std::vector<std::vector<float>> Expected(uint32_t Seed, uint32_t FastSeed, int Bank, double GainA,
                                         double GainB, double Factor) {
    SetGeneralRandomSeed(Seed);
    SetFastRandomSeed(FastSeed);
    std::vector<std::vector<float>> Out(2, std::vector<float>(N));
    TFastPinkNoiseGenerator Gen[2];
    for (int Ch = 0; Ch < 2; ++Ch)
        for (int k = 0; k < N; ++k) Out[Ch][k] = static_cast<float>(Gen[Ch].GenerateDouble());
    for (int Ch = 0; Ch < 2; ++Ch) {
        TBasicPeakFilter F;
        F.SetFrequency(1000);
        F.SetBandwidth(1);
        F.SetGain(Bank == 0 ? GainA : GainB);
        for (int k = 0; k < N; ++k) Out[Ch][k] = static_cast<float>(F.ProcessDouble(Out[Ch][k]) * Factor);
    }
    return Out;
}

class EngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { KepDspLibraryStartup(); }
    TTonvikAudioEngine Engine;
    void SetUp() override { Engine.Prepare(N, 8, 44100); }
    void Run(TOutput& Out, int Channels, uint32_t Seed = 7, uint32_t FastSeed = 11) {
        SetGeneralRandomSeed(Seed);
        SetFastRandomSeed(FastSeed);
        Engine.ProcessBlock(Out.Span(), Channels, N);
    }
};

TEST_F(EngineTest, PairCarriesThePlayedBankWithTheFactorsApplied) {
    Engine.SetBankGains(-6, 6);
    Engine.SetLevelFactor(0.5);
    Engine.SetVolumeFactor(0.8);
    for (int Bank = 0; Bank < 2; ++Bank) {
        TTonvikAudioEngine Fresh;
        Fresh.Prepare(N, 8, 44100);
        Fresh.SetBankGains(-6, 6);
        Fresh.SetLevelFactor(0.5);
        Fresh.SetVolumeFactor(0.8);
        Fresh.SetPlayedBank(Bank);
        Fresh.SetChannelPairOffset(2);
        TOutput Out(8);
        SetGeneralRandomSeed(7);
        SetFastRandomSeed(11);
        Fresh.ProcessBlock(Out.Span(), 8, N);
        const auto Want = Expected(7, 11, Bank, -6, 6, 0.8 * 0.5);
        EXPECT_EQ(Out.Data[2], Want[0]) << "bank " << Bank;
        EXPECT_EQ(Out.Data[3], Want[1]) << "bank " << Bank;
        for (int Ch : {0, 1, 4, 5, 6, 7}) EXPECT_EQ(Out.Data[Ch], std::vector<float>(N, Untouched)) << Ch;
        // Both banks are metered, the heard one and the other.
        EXPECT_GT(Fresh.Peak(0, 0), 0);
        EXPECT_GT(Fresh.Peak(1, 1), 0);
        EXPECT_NE(Fresh.Peak(0, 0), Fresh.Peak(1, 0));
    }
}

struct TRoutingCase {
    const char* Name;
    int Channels, Offset;
    std::vector<int> Written;
};

class EngineRoutingTest : public ::testing::TestWithParam<TRoutingCase> {
protected:
    static void SetUpTestSuite() { KepDspLibraryStartup(); }
};

TEST_P(EngineRoutingTest, RoutingNeverLeavesTheDriversChannels) {
    const TRoutingCase& C = GetParam();
    TTonvikAudioEngine Fresh;
    Fresh.Prepare(N, 8, 44100);
    Fresh.SetChannelPairOffset(C.Offset);
    TOutput Out(8);
    SetGeneralRandomSeed(7);
    SetFastRandomSeed(11);
    Fresh.ProcessBlock(Out.Span(), C.Channels, N);
    for (int Ch = 0; Ch < 8; ++Ch) {
        const bool Written = std::find(C.Written.begin(), C.Written.end(), Ch) != C.Written.end();
        EXPECT_EQ(Out.Data[Ch][5] != Untouched, Written) << "channel " << Ch;
    }
    if (C.Written.size() == 1) {
        // A lone first channel gets the left signal.
        const auto Want = Expected(7, 11, 0, 0, 0, 1.0);
        EXPECT_EQ(Out.Data[C.Written[0]], Want[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, EngineRoutingTest,
                         ::testing::Values(TRoutingCase{"FirstPairOfEight", 8, 0, {0, 1}},
                                           TRoutingCase{"LastPairOfEight", 8, 6, {6, 7}},
                                           TRoutingCase{"OneChannelGetsTheLeft", 1, 0, {0}},
                                           TRoutingCase{"PairBeyondTwoChannels", 2, 2, {}},
                                           TRoutingCase{"PairBeyondEightChannels", 8, 8, {}},
                                           TRoutingCase{"PairCutByTheLastChannel", 3, 2, {2}}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(EngineTest, RefusedOffsetsAndBanksKeepTheOldValue) {
    Engine.SetChannelPairOffset(6);
    Engine.SetChannelPairOffset(-2);
    EXPECT_EQ(Engine.ChannelPairOffset(), 6) << "a negative offset keeps the old one";
    Engine.SetPlayedBank(1);
    Engine.SetPlayedBank(-1);
    Engine.SetPlayedBank(2);
    EXPECT_EQ(Engine.PlayedBank(), 1);
}

TEST_F(EngineTest, LevelFactorZeroSilencesTheOutput) {
    Engine.SetLevelFactor(0);
    TOutput Out(2);
    Run(Out, 2);
    EXPECT_EQ(Out.Data[0], std::vector<float>(N, 0.0f));
    EXPECT_EQ(Out.Data[1], std::vector<float>(N, 0.0f));
}

TEST_F(EngineTest, ReleaseFactorAndPeakDecay) {
    Engine.Prepare(512, 8, 44100);
    Engine.SetPeakReleaseTime(5);
    EXPECT_NEAR(Engine.ReleaseFactor(), std::pow(2.0, -512.0 / (5 * 44100.0)), 1e-4);
    EXPECT_NEAR(Engine.ReleaseFactor(), 0.99839, 5e-5);
    Engine.SetPeakReleaseTime(0);
    EXPECT_EQ(Engine.ReleaseFactor(), 0.0);
    // Release 0: each block's own peak only.
    Engine.Prepare(N, 8, 44100);
    Engine.SetVolumeFactor(8);
    TOutput Out(2);
    Run(Out, 2);
    EXPECT_GT(Engine.MaxPeak(), 1.0);
    Engine.SetVolumeFactor(0.01);
    Run(Out, 2);
    EXPECT_LT(Engine.MaxPeak(), 0.02);
    // With a release time the held peak only decays by the factor per block.
    Engine.SetPeakReleaseTime(5);
    Engine.SetVolumeFactor(8);
    Run(Out, 2);
    const double Held = Engine.MaxPeak();
    Engine.SetVolumeFactor(0);
    Run(Out, 2);
    EXPECT_NEAR(Engine.MaxPeak(), Held * Engine.ReleaseFactor(), 1e-12);
}

struct TBrightnessCase {
    const char* Name;
    double Peak, Percent, Tolerance;
};

class EngineClipTest : public ::testing::TestWithParam<TBrightnessCase> {};

TEST_P(EngineClipTest, BrightnessCurve) {
    const TBrightnessCase& C = GetParam();
    EXPECT_NEAR(TTonvikAudioEngine::ClipBrightness(C.Peak), C.Percent, C.Tolerance);
}

// Tolerance of the curve's own values: rounding of pow, in percent.
constexpr double CurveTolerance = 1e-9;
INSTANTIATE_TEST_SUITE_P(
    Peaks, EngineClipTest,
    ::testing::Values(TBrightnessCase{"Silence", 0, 0, 0}, TBrightnessCase{"FullScaleIsDark", 1.0, 0, 0},
                      TBrightnessCase{"JustOver", 1.001, 100 * std::pow(0.001, 0.01), CurveTolerance},
                      TBrightnessCase{"JustOverIsNearlyFull", 1.001, 93.3, 0.1},
                      TBrightnessCase{"HalfOver", 1.5, 100 * std::pow(0.5, 0.01), CurveTolerance},
                      TBrightnessCase{"TwiceFullScale", 2.0, 100, CurveTolerance},
                      TBrightnessCase{"FarOver", 7.0, 100, CurveTolerance}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(EngineTest, BlockHandlerAllocatesNothing) {
    Engine.SetPeakReleaseTime(5);
    TOutput Out(8);
    Run(Out, 8); // first call outside the count
    TAllocationCounter Count;
    for (int i = 0; i < 50; ++i) {
        Engine.SetChannelPairOffset((i % 4) * 2);
        // Instant switches, then fades across block borders and reversals.
        if (i == 20) Engine.SetSwitchCrossfade(10);
        Engine.SetPlayedBank((i / 3) % 2);
        // Filter jumps and new trials: fades between two sets of filters, without and with
        // the switch fade.
        if (i % 4 == 1) Engine.SetFilterFrequency(i % 8 == 1 ? 20 : 20000);
        if (i % 6 == 2) {
            const TTonvikAudioEngine::TUpdate Update(Engine);
            Engine.SetBankGains(-0.1 * i, 0.1 * i);
            Engine.SetLevelFactor(1.0 - 0.01 * i);
        }
        Engine.ProcessBlock(Out.Span(), 8, N);
    }
    EXPECT_EQ(Count.Allocations(), 0u);
}

TEST_F(EngineTest, CountingSeesAllocations) {
    TAllocationCounter Count;
    std::vector<int>* V = new std::vector<int>(10);
    delete V;
    EXPECT_GE(Count.Allocations(), 2u);
}

TEST(EngineThreadsTest, ParametersChangeWhileBlocksRun) {
    KepDspLibraryStartup();
    TTonvikAudioEngine Engine;
    Engine.Prepare(N, 8, 44100);
    Engine.SetPeakReleaseTime(1);
    std::atomic<bool> Stop{false};
    std::atomic<int> Blocks{0};
    std::atomic<bool> Bad{false};
    std::thread Audio([&] {
        TOutput Out(8);
        while (!Stop.load()) {
            Engine.ProcessBlock(Out.Span(), 8, N);
            for (const auto& C : Out.Data)
                for (float V : C)
                    if (!std::isfinite(V) || (V != Untouched && std::fabs(V) > 50)) Bad = true;
            Blocks.fetch_add(1);
        }
    });
    for (int i = 0; i < 2000 || Blocks.load() < 200; ++i) {
        const double D = 10 * std::pow(0.75, i % 20);
        Engine.SetBankGains(-D / 2, D / 2);
        Engine.SetLevelFactor(std::pow(10, -D / 40));
        Engine.SetVolumeFactor(0.5 + (i % 3) * 0.25);
        Engine.SetPlayedBank(i % 2);
        Engine.SetChannelPairOffset((i % 4) * 2);
        Engine.SetFilterFrequency(500 + i % 1000);
        Engine.SetFilterBandwidth(0.5 + (i % 10) * 0.1);
        (void)Engine.MaxPeak();
    }
    Stop = true;
    Audio.join();
    EXPECT_FALSE(Bad.load());
    EXPECT_GE(Blocks.load(), 200);
}

// One whole set per block.

// Everything a trial sets, applied as one update.
struct TTrial {
    const char* Name;
    int Bank;
    double GainA, GainB, Frequency, Bandwidth, Level, Volume;
    int Pair;
    double FadeMs;
};

void ApplyTrial(TTonvikAudioEngine& E, const TTrial& T) {
    const TTonvikAudioEngine::TUpdate Update(E);
    E.SetBankGains(T.GainA, T.GainB);
    E.SetFilterFrequency(T.Frequency);
    E.SetFilterBandwidth(T.Bandwidth);
    E.SetLevelFactor(T.Level);
    E.SetVolumeFactor(T.Volume);
    E.SetChannelPairOffset(T.Pair);
    E.SetSwitchCrossfade(T.FadeMs);
    E.SetPlayedBank(T.Bank);
}

// Trials that differ in every value a block reads, so that a block mixing two of them differs
// from a block of either.
const TTrial Trials[] = {
    {"A quiet low", 0, -5, 5, 800, 1.0, 0.9, 0.5, 0, 0},
    {"B loud high", 1, -2, 2, 3000, 0.5, 1.0, 1.2, 2, 0},
    {"A cut deep", 0, -9, 9, 1500, 2.0, 0.7, 0.8, 2, 3},
    {"B boost wide", 1, -1, 1, 500, 3.0, 0.95, 1.0, 0, 3},
    {"A narrow", 0, -7, 7, 1000, 0.3, 0.8, 0.6, 0, 1},
    {"B fade", 1, -12, 12, 2200, 1.5, 0.6, 1.1, 2, 1},
};

TEST(EngineThreadsTest, EveryBlockPlaysExactlyOnePublishedSet) {
    // The control side switches trials at random moments while the audio thread runs blocks.
    // A second engine, on the audio thread only, is given for each block the one trial the
    // first engine says it used and runs the same block from the same random seeds: every
    // output sample and every peak must be equal. A block that took any value from another set
    // (one channel's gain, one bank's coefficients, the level, the bank or the pair) differs.
    KepDspLibraryStartup();
    // At least MinBlocks blocks and MinSwitches changes of the set between blocks; at most
    // MaxBlocks blocks.
    constexpr int Channels = 4, MinBlocks = 3000, MinSwitches = 200, MaxBlocks = 200000;
    constexpr std::size_t MaxSerials = 1 << 20;
    TTonvikAudioEngine Engine, Shadow;
    for (TTonvikAudioEngine* E : {&Engine, &Shadow}) {
        E->SetPeakReleaseTime(0.05);
        E->Prepare(N, Channels, 44100);
        ApplyTrial(*E, Trials[0]);
    }
    // The trial behind each serial; written before the set is published.
    std::vector<std::atomic<int>> TrialOfSerial(MaxSerials);
    for (auto& T : TrialOfSerial) T.store(-1, std::memory_order_relaxed);
    TrialOfSerial[Engine.PublishedSerial()].store(0, std::memory_order_relaxed);

    std::atomic<bool> Done{false};
    std::atomic<int> Published{0};
    std::thread Control([&] {
        std::mt19937 Random(1234);
        std::uniform_int_distribution<int> PickTrial(0, std::size(Trials) - 1);
        std::uniform_int_distribution<int> Pause(0, 400); // microseconds
        while (!Done.load() && Engine.PublishedSerial() + 1 < MaxSerials) {
            const int T = PickTrial(Random);
            TrialOfSerial[Engine.PublishedSerial() + 1].store(T, std::memory_order_relaxed);
            ApplyTrial(Engine, Trials[T]);
            Published.fetch_add(1);
            const int Wait = Pause(Random);
            // Short pauses are spun, so that changes also land in the middle of a block.
            const auto Until = std::chrono::steady_clock::now() + std::chrono::microseconds(Wait);
            if (Wait > 200)
                std::this_thread::sleep_until(Until);
            else
                while (std::chrono::steady_clock::now() < Until) {
                }
        }
    });

    int Mismatches = 0, Switches = 0, UnknownSerials = 0, BackInTime = 0;
    std::string FirstMismatch;
    uint64_t Previous = Engine.BlockSettingsSerial();
    uint64_t ShadowSerial = 0;
    TOutput Out(Channels), Want(Channels);
    for (int b = 0; (b < MinBlocks || Switches < MinSwitches) && b < MaxBlocks; ++b) {
        for (auto& C : Out.Data) std::fill(C.begin(), C.end(), Untouched);
        for (auto& C : Want.Data) std::fill(C.begin(), C.end(), Untouched);
        SetGeneralRandomSeed(static_cast<uint32_t>(100 + b));
        SetFastRandomSeed(static_cast<uint32_t>(900 + b));
        Engine.ProcessBlock(Out.Span(), Channels, N);
        const uint64_t Serial = Engine.BlockSettingsSerial();
        if (Serial < Previous) ++BackInTime;
        if (Serial != Previous) ++Switches;
        Previous = Serial;
        const int T = Serial < MaxSerials ? TrialOfSerial[Serial].load(std::memory_order_relaxed) : -1;
        if (T < 0) {
            ++UnknownSerials;
            break;
        }
        if (Serial != ShadowSerial) {
            ApplyTrial(Shadow, Trials[T]);
            ShadowSerial = Serial;
        }
        SetGeneralRandomSeed(static_cast<uint32_t>(100 + b));
        SetFastRandomSeed(static_cast<uint32_t>(900 + b));
        Shadow.ProcessBlock(Want.Span(), Channels, N);
        bool Same = Out.Data == Want.Data;
        for (int Bank = 0; Bank < 2; ++Bank)
            for (int Ch = 0; Ch < 2; ++Ch) Same = Same && Engine.Peak(Bank, Ch) == Shadow.Peak(Bank, Ch);
        if (!Same && Mismatches++ == 0)
            FirstMismatch = "block " + std::to_string(b) + " (trial " + Trials[T].Name + ")";
    }
    Done = true;
    Control.join();

    EXPECT_EQ(UnknownSerials, 0) << "a block used a set that no trial published";
    EXPECT_EQ(Mismatches, 0) << "first at " << FirstMismatch;
    EXPECT_EQ(BackInTime, 0) << "a block went back to an older set";
    EXPECT_GE(Switches, MinSwitches) << "too few trial changes reached the blocks (" << Published.load()
                                     << " published)";
}

// The MP3 source.

const std::string Sine44 =
    std::string(KEP_TEST_FIXTURES) + "/Player/sine_44k_1k_1k5.mp3"; // L 1 kHz, R 1.5 kHz
const std::string Sine48 = std::string(KEP_TEST_FIXTURES) + "/Player/sine_48k_1k_1k5.mp3"; // 0.5 s

// The window's player settings; waits until the decoding thread has filled the ring.
void OpenAndFill(TBufferedMP3FilePlayer& Player, const std::string& File) {
    Player.SetInterpolation(TBufferInterpolation::biBSpline6Point5thOrder);
    Player.SetLoop(true);
    Player.SetBufferSize(65536);
    Player.SetBlockSize(4096);
    Player.SetFilename(File);
    const float Full = 100.0f * (1.0f - 4096.0f / 65536.0f);
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Player.BufferFill() < Full && std::chrono::steady_clock::now() < Deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(Player.BufferFill(), Full) << "the decoding thread did not fill the buffer";
}

double Rms(const float* X, int Count) {
    double S = 0;
    for (int k = 0; k < Count; ++k) S += static_cast<double>(X[k]) * X[k];
    return std::sqrt(S / Count);
}

TEST_F(EngineTest, FileSourceFeedsBothBanksAndLeavesTheNoiseGeneratorsAlone) {
    TBufferedMP3FilePlayer Player;
    ASSERT_NO_FATAL_FAILURE(OpenAndFill(Player, Sine44));
    ASSERT_EQ(Player.ReadRatio(), 1.0f) << "file and output at 44.1 kHz: samples pass unchanged";
    Engine.SetFilePlayer(&Player);
    // d = 10 dB at the file's left tone: the banks differ by 10 dB there.
    const double GainA = -5, GainB = 5, Volume = 0.7, Level = std::pow(10.0, -10.0 / 40);
    Engine.SetBankGains(GainA, GainB);
    Engine.SetVolumeFactor(Volume);
    Engine.SetLevelFactor(Level);
    constexpr int Blocks = 24;

    // The reference: the file decoded straight through the reader, then each bank's filters.
    TMpegAudio Reader(Sine44);
    std::vector<float> In[2] = {std::vector<float>(Blocks * N), std::vector<float>(Blocks * N)};
    Reader.GetSamples(In[0].data(), In[1].data(), Blocks * N);
    std::vector<float> Want[2][2];
    for (int Bank = 0; Bank < 2; ++Bank)
        for (int Ch = 0; Ch < 2; ++Ch) {
            TBasicPeakFilter F;
            F.SetFrequency(1000);
            F.SetBandwidth(1);
            F.SetGain(Bank == 0 ? GainA : GainB);
            for (float X : In[Ch])
                Want[Bank][Ch].push_back(static_cast<float>(F.ProcessDouble(X) * (Volume * Level)));
        }

    TOutput Out(2);
    for (int b = 0; b < Blocks; ++b) {
        Engine.SetPlayedBank(b % 2);
        Engine.ProcessBlock(Out.Span(), 2, N);
        for (int Ch = 0; Ch < 2; ++Ch) {
            const auto From = Want[b % 2][Ch].begin() + b * N;
            ASSERT_TRUE(std::equal(Out.Data[Ch].begin(), Out.Data[Ch].end(), From))
                << "block " << b << " channel " << Ch;
            const float* Other = Engine.BankBlock(1 - b % 2, Ch);
            ASSERT_TRUE(std::equal(Other, Other + N, Want[1 - b % 2][Ch].begin() + b * N))
                << "unheard bank, block " << b << " channel " << Ch;
        }
    }
    // The banks differ as the filters say: 10 dB at 1 kHz on the left, less at 1.5 kHz.
    const int Tail = 8 * N;
    const double Left = 20 * std::log10(Rms(&Want[1][0][Blocks * N - Tail], Tail) /
                                        Rms(&Want[0][0][Blocks * N - Tail], Tail));
    const double Right = 20 * std::log10(Rms(&Want[1][1][Blocks * N - Tail], Tail) /
                                         Rms(&Want[0][1][Blocks * N - Tail], Tail));
    EXPECT_NEAR(Left, 10, 0.2);
    EXPECT_GT(Right, 3);
    EXPECT_LT(Right, Left - 1);

    // The generators were not advanced: their next values are those of fresh ones.
    SetGeneralRandomSeed(7);
    SetFastRandomSeed(11);
    TFastPinkNoiseGenerator Fresh;
    std::vector<double> Expect(N), Got(N);
    for (double& V : Expect) V = Fresh.GenerateDouble();
    SetGeneralRandomSeed(7);
    SetFastRandomSeed(11);
    for (double& V : Got) V = Engine.NoiseGenerator(0).GenerateDouble();
    EXPECT_EQ(Got, Expect);
}

TEST(EngineSourceTest, OnlyAnExistingRegularFileCounts) {
    QTemporaryDir Dir;
    const std::string Root = Dir.path().toStdString();
    std::filesystem::copy_file(Sine44, Root + "/song.mp3");
    std::filesystem::create_directory(Root + "/folder.mp3");
    std::filesystem::create_symlink(Root + "/song.mp3", Root + "/link.mp3");
    std::filesystem::create_symlink(Root + "/gone.mp3", Root + "/dangling.mp3");
    struct Case {
        std::string Name;
        bool Exists;
    };
    const Case Cases[] = {{"", false},
                          {Root + "/song.mp3", true},
                          {Root + "/link.mp3", true},
                          {Root + "/dangling.mp3", false},
                          {Root + "/folder.mp3", false},
                          {Root + "/gone.mp3", false},
                          {Root + "/song.mp3/", false}};
    for (const Case& C : Cases)
        EXPECT_EQ(TTonvikAudioEngine::SourceFileExists(C.Name.c_str()), C.Exists) << C.Name;
    EXPECT_FALSE(TTonvikAudioEngine::SourceFileExists(nullptr));

    // The decision is made anew per block: renamed away, the blocks are pink noise and the
    // player is not asked; renamed back, the file goes on where it stopped.
    KepDspLibraryStartup();
    TTonvikAudioEngine Engine; // gain 0: the filters pass the input through
    Engine.Prepare(N, 8, 44100);
    TBufferedMP3FilePlayer Player;
    ASSERT_NO_FATAL_FAILURE(OpenAndFill(Player, Root + "/song.mp3"));
    Engine.SetFilePlayer(&Player);
    TMpegAudio Reader(Sine44);
    std::vector<float> L(16 * N), R(16 * N);
    Reader.GetSamples(L.data(), R.data(), 16 * N);
    constexpr float Tolerance = 1e-5f; // rounding of a 0 dB peak filter
    int Played = 0;
    auto Block = [&] {
        TOutput Out(2);
        Engine.ProcessBlock(Out.Span(), 2, N);
        bool File = true;
        for (int k = 0; k < N; ++k)
            File = File && std::fabs(Out.Data[0][k] - L[Played * N + k]) <= Tolerance &&
                   std::fabs(Out.Data[1][k] - R[Played * N + k]) <= Tolerance;
        Played += File ? 1 : 0;
        return File ? 'M' : 'N';
    };
    std::string Seen;
    for (int b = 0; b < 3; ++b) Seen += Block();
    std::filesystem::rename(Root + "/song.mp3", Root + "/away.mp3");
    for (int b = 0; b < 3; ++b) Seen += Block();
    std::filesystem::rename(Root + "/away.mp3", Root + "/song.mp3");
    for (int b = 0; b < 3; ++b) Seen += Block();
    Player.SetFilename("");
    Seen += Block();
    EXPECT_EQ(Seen, "MMMNNNMMMN");
}

TEST_F(EngineTest, BlockHandlerWithAnMp3SourceAllocatesNothing) {
    // The 48 kHz file at 44.1 kHz goes through the resampler.
    TBufferedMP3FilePlayer Player;
    ASSERT_NO_FATAL_FAILURE(OpenAndFill(Player, Sine48));
    ASSERT_NE(Player.ReadRatio(), 1.0f);
    Engine.SetFilePlayer(&Player);
    Engine.SetPeakReleaseTime(5);
    TOutput Out(8);
    Engine.ProcessBlock(Out.Span(), 8, N); // first call outside the count
    TAllocationCounter Count;
    for (int i = 0; i < 50; ++i) Engine.ProcessBlock(Out.Span(), 8, N);
    EXPECT_EQ(Count.Allocations(), 0u);
    EXPECT_GT(Engine.Peak(0, 0), 0.1) << "the blocks carried the file";
}

// Switching between the banks.

// Several blocks of one engine's routed pair (channels 0 and 1) with the two bank blocks
// beside it, in one stream per channel.
struct TStream {
    std::vector<float> Out[2], A[2], B[2];
    void Append(const TOutput& O, const TTonvikAudioEngine& E, int Count) {
        for (int Ch = 0; Ch < 2; ++Ch) {
            Out[Ch].insert(Out[Ch].end(), O.Data[Ch].begin(), O.Data[Ch].begin() + Count);
            A[Ch].insert(A[Ch].end(), E.BankBlock(0, Ch), E.BankBlock(0, Ch) + Count);
            B[Ch].insert(B[Ch].end(), E.BankBlock(1, Ch), E.BankBlock(1, Ch) + Count);
        }
    }
    // Bank B's share of output sample k, where the banks differ by more than MinDifference
    // (NaN elsewhere).
    double Weight(int Ch, std::size_t k, double MinDifference = 0.02) const {
        const double D = static_cast<double>(B[Ch][k]) - A[Ch][k];
        return std::fabs(D) > MinDifference ? (Out[Ch][k] - static_cast<double>(A[Ch][k])) / D : NAN;
    }
};

// The raised-cosine weight of bank B after Position of Length samples.
double FadeCurve(int Position, int Length) {
    return 0.5 - 0.5 * std::cos(std::numbers::pi * Position / Length);
}

TEST_F(EngineTest, WithoutACrossfadeEveryBlockIsThePlayedBanksOwnFromSampleZero) {
    // Per block: the played bank and the cross-fade time set before it (NaN: left as it is).
    struct Step {
        int Bank;
        double Ms;
    };
    struct Case {
        const char* Name;
        std::vector<Step> Steps;
    };
    const Case Cases[] = {
        {"never set", {{0, NAN}, {1, NAN}, {1, NAN}, {0, NAN}, {1, NAN}, {0, NAN}}},
        {"set to 0", {{0, 0}, {1, NAN}, {0, NAN}, {0, NAN}, {1, NAN}, {0, NAN}}},
        {"refused times", {{0, -4}, {1, NAN}, {0, NAN}, {0, NAN}, {1, NAN}, {0, -1e9}}},
        // Turned off in the middle of a fade: the next block is the played bank's at once.
        {"0 during a fade", {{0, 10}, {1, NAN}, {1, 0}, {0, NAN}, {1, NAN}, {0, NAN}}},
    };
    for (const Case& C : Cases) {
        TTonvikAudioEngine Fading, Reference; // Reference never hears of a cross-fade
        for (TTonvikAudioEngine* E : {&Fading, &Reference}) {
            E->Prepare(N, 8, 44100);
            E->SetBankGains(-10, 10);
        }
        for (std::size_t b = 0; b < C.Steps.size(); ++b) {
            const Step& S = C.Steps[b];
            if (!std::isnan(S.Ms)) Fading.SetSwitchCrossfade(S.Ms);
            TOutput Out(2), Want(2);
            for (auto [E, O] : {std::pair{&Fading, &Out}, std::pair{&Reference, &Want}}) {
                E->SetPlayedBank(S.Bank);
                SetGeneralRandomSeed(static_cast<uint32_t>(7 + b));
                SetFastRandomSeed(static_cast<uint32_t>(11 + b));
                E->ProcessBlock(O->Span(), 2, N);
            }
            // Metering is the banks' own, fade or not.
            for (int Bank = 0; Bank < 2; ++Bank)
                for (int Ch = 0; Ch < 2; ++Ch)
                    EXPECT_EQ(Fading.Peak(Bank, Ch), Reference.Peak(Bank, Ch)) << C.Name << " block " << b;
            const bool Faded = std::string(C.Name) == "0 during a fade" && b == 1;
            if (Faded) {
                EXPECT_NE(Out.Data[0], Want.Data[0]) << "the 10 ms fade runs in this block";
                continue;
            }
            for (int Ch = 0; Ch < 2; ++Ch) {
                EXPECT_EQ(Out.Data[Ch], Want.Data[Ch]) << C.Name << " block " << b << " channel " << Ch;
                const float* Own = Fading.BankBlock(S.Bank, Ch);
                EXPECT_TRUE(std::equal(Out.Data[Ch].begin(), Out.Data[Ch].end(), Own))
                    << C.Name << " block " << b << " channel " << Ch;
            }
        }
        EXPECT_EQ(Fading.SwitchCrossfadeSamples(), 0) << C.Name;
        EXPECT_EQ(Fading.SwitchCrossfade(), 0) << C.Name;
    }
    // The first block itself is the independently computed filter output.
    TTonvikAudioEngine Fresh;
    Fresh.Prepare(N, 8, 44100);
    Fresh.SetBankGains(-10, 10);
    Fresh.SetPlayedBank(1);
    TOutput Out(2);
    SetGeneralRandomSeed(7);
    SetFastRandomSeed(11);
    Fresh.ProcessBlock(Out.Span(), 2, N);
    EXPECT_EQ(Out.Data[0], Expected(7, 11, 1, -10, 10, 1.0)[0]);
}

TEST_F(EngineTest, CrossfadeLengthFollowsTheTimeAndTheSampleRate) {
    struct Case {
        double Ms, Rate;
        bool ViaSetSampleRate; // Prepare at 44.1 kHz, then the rate change; else Prepare at Rate
        double EffectiveMs;
        int Samples;
    };
    const Case Cases[] = {
        {5, 44100, false, 5, 221}, // 220.5 rounds up
        {5, 48000, false, 5, 240},
        {5, 48000, true, 5, 240},
        {10, 44100, false, 10, 441},
        {10, 48000, true, 10, 480},
        {2.5, 44100, false, 2.5, 110},
        {5, 96000, true, 5, 480},
        {0.001, 44100, false, 0.001, 1}, // a single sample: the new bank at once
        {100, 48000, false, 100, 4800},
        {250, 48000, false, 100, 4800},                                 // limited to 100 ms
        {std::numeric_limits<double>::infinity(), 44100, false, 0, 0},  // refused
        {std::numeric_limits<double>::quiet_NaN(), 44100, false, 0, 0}, // refused
        {-5, 44100, false, 0, 0},                                       // refused
    };
    for (const Case& C : Cases) {
        const std::string Name = std::to_string(C.Ms) + " ms at " + std::to_string(C.Rate) +
                                 (C.ViaSetSampleRate ? " (rate changed)" : "");
        TTonvikAudioEngine E;
        E.SetBankGains(-10, 10);
        if (C.ViaSetSampleRate) {
            E.Prepare(N, 8, 44100);
            E.SetSwitchCrossfade(C.Ms);
            E.SetSampleRate(C.Rate);
        } else {
            E.SetSwitchCrossfade(C.Ms);
            E.Prepare(N, 8, C.Rate);
        }
        EXPECT_EQ(E.SwitchCrossfade(), C.EffectiveMs) << Name;
        ASSERT_EQ(E.SwitchCrossfadeSamples(), C.Samples) << Name;
        if (C.Samples == 0 || C.Samples > 1000) continue;

        // Two blocks of A, then B long enough for the fade and a block more.
        TOutput Out(2);
        TStream S;
        const int Blocks = 2 + (C.Samples + N - 1) / N + 1;
        for (int b = 0; b < Blocks; ++b) {
            E.SetPlayedBank(b < 2 ? 0 : 1);
            E.ProcessBlock(Out.Span(), 2, N);
            S.Append(Out, E, N);
        }
        for (int Ch = 0; Ch < 2; ++Ch) {
            int Checked = 0;
            for (std::size_t k = 0; k < S.Out[Ch].size(); ++k) {
                const int j = static_cast<int>(k) - 2 * N; // samples since the switch
                if (j < 0) {
                    ASSERT_EQ(S.Out[Ch][k], S.A[Ch][k]) << Name << " sample " << k;
                } else if (j >= C.Samples - 1) {
                    ASSERT_EQ(S.Out[Ch][k], S.B[Ch][k]) << Name << " sample " << j << " after the switch";
                } else {
                    const double W = S.Weight(Ch, k);
                    if (std::isnan(W)) continue;
                    ++Checked;
                    ASSERT_NEAR(W, FadeCurve(j + 1, C.Samples), 1e-4) << Name << " sample " << j;
                }
            }
            if (C.Samples > 10) {
                EXPECT_GT(Checked, C.Samples / 4) << Name << ": the banks differed too rarely";
            }
        }
    }
}

TEST_F(EngineTest, ASwitchBackDuringAFadeTurnsRoundFromTheCurrentMix) {
    // 600 samples at 48 kHz; 256-sample blocks: up, up, back, up again to the end.
    Engine.Prepare(N, 8, 48000);
    Engine.SetBankGains(-10, 10);
    Engine.SetSwitchCrossfade(12.5);
    ASSERT_EQ(Engine.SwitchCrossfadeSamples(), 600);
    const int Banks[] = {0, 1, 1, 0, 1, 1, 1};
    TOutput Out(2);
    TStream S;
    std::vector<int> Position; // the expected position of each sample on the fade's curve
    int P = 0;
    for (int Bank : Banks) {
        Engine.SetPlayedBank(Bank);
        Engine.ProcessBlock(Out.Span(), 2, N);
        S.Append(Out, Engine, N);
        for (int k = 0; k < N; ++k) Position.push_back(P = std::clamp(P + (Bank == 1 ? 1 : -1), 0, 600));
    }
    ASSERT_EQ(Position[3 * N - 1], 512);
    ASSERT_EQ(Position[4 * N - 1], 256);
    const double MaxStep = std::numbers::pi / 2 / 600; // the curve's steepest step
    for (int Ch = 0; Ch < 2; ++Ch) {
        double Previous = NAN;
        int Compared = 0;
        for (std::size_t k = 0; k < S.Out[Ch].size(); ++k) {
            if (Position[k] == 0) {
                ASSERT_EQ(S.Out[Ch][k], S.A[Ch][k]) << k;
            } else if (Position[k] == 600) {
                ASSERT_EQ(S.Out[Ch][k], S.B[Ch][k]) << k;
            }
            const double W = S.Weight(Ch, k);
            if (!std::isnan(W)) {
                ASSERT_NEAR(W, FadeCurve(Position[k], 600), 1e-4) << "sample " << k;
            }
            // No jump in the mix anywhere, also not at the reversals and block borders.
            if (!std::isnan(W) && !std::isnan(Previous)) {
                ASSERT_LE(std::fabs(W - Previous), MaxStep + 1e-4) << "sample " << k;
                ++Compared;
            }
            Previous = W;
        }
        EXPECT_GT(Compared, 500);
    }
}

// The largest sample-to-sample step of the routed left and right output at the switches (from
// the step into a switch's first sample to a little past its fade) and elsewhere, for a
// 1 kHz / 1.5 kHz sine through banks 20 dB apart at 1 kHz.
struct TSwitchSteps {
    double AtSwitch = 0, Ordinary = 0;
};
TSwitchSteps MeasureSwitchSteps(double Ms, TBufferedMP3FilePlayer& Player) {
    TTonvikAudioEngine E;
    E.Prepare(N, 8, 44100);
    E.SetBankGains(-10, 10);
    E.SetSwitchCrossfade(Ms);
    E.SetFilePlayer(&Player);
    const int Fade = E.SwitchCrossfadeSamples();
    constexpr int Lead = 24, Every = 5, Switches = 16; // blocks: before the first switch, between
    TOutput Out(2);
    TStream S;
    std::vector<bool> NearSwitch;
    for (int b = 0; b < Lead + Every * Switches; ++b) {
        const bool Switch = b >= Lead && (b - Lead) % Every == 0;
        E.SetPlayedBank(b < Lead ? 1 : ((b - Lead) / Every) % 2);
        E.ProcessBlock(Out.Span(), 2, N);
        S.Append(Out, E, N);
        for (int k = 0; k < N; ++k) NearSwitch.push_back(Switch && k <= Fade + 8);
    }
    TSwitchSteps R;
    // The decoder's start is left out.
    for (std::size_t k = Lead * N; k < S.Out[0].size(); ++k)
        for (int Ch = 0; Ch < 2; ++Ch) {
            const double Step = std::fabs(static_cast<double>(S.Out[Ch][k]) - S.Out[Ch][k - 1]);
            double& Max = NearSwitch[k] ? R.AtSwitch : R.Ordinary;
            Max = std::max(Max, Step);
        }
    return R;
}

TEST_F(EngineTest, AFiveMillisecondCrossfadeRemovesTheStepAtTheSwitch) {
    TSwitchSteps Instant, Faded;
    {
        TBufferedMP3FilePlayer Player;
        ASSERT_NO_FATAL_FAILURE(OpenAndFill(Player, Sine44));
        Instant = MeasureSwitchSteps(0, Player);
    }
    {
        TBufferedMP3FilePlayer Player;
        ASSERT_NO_FATAL_FAILURE(OpenAndFill(Player, Sine44));
        Faded = MeasureSwitchSteps(5, Player);
    }
    ASSERT_GT(Instant.Ordinary, 0.05) << "the file reached the output";
    // The measure sees the click of the instant switch...
    EXPECT_GT(Instant.AtSwitch, 2 * Instant.Ordinary)
        << "instant: " << Instant.AtSwitch << " at the switches, ordinary " << Instant.Ordinary;
    // ...and none with the fade: its steps are the signal's own.
    EXPECT_LE(Faded.AtSwitch, Faded.Ordinary)
        << "5 ms: " << Faded.AtSwitch << " at the switches, ordinary " << Faded.Ordinary;
    EXPECT_NEAR(Faded.Ordinary, Instant.Ordinary, 0.01 * Instant.Ordinary) << "the same signal";
    std::printf("largest step at switch / ordinary: instant %.4f / %.4f, 5 ms %.4f / %.4f\n",
                Instant.AtSwitch, Instant.Ordinary, Faded.AtSwitch, Faded.Ordinary);
}

TEST(EngineThreadsTest, CrossfadeSettingAndRateChangeWhileBlocksRun) {
    KepDspLibraryStartup();
    TTonvikAudioEngine Engine;
    Engine.Prepare(N, 8, 44100);
    Engine.SetBankGains(-10, 10);
    std::atomic<bool> Stop{false};
    std::atomic<int> Blocks{0};
    std::atomic<int> Outside{0};
    std::thread Audio([&] {
        TOutput Out(2);
        while (!Stop.load()) {
            Engine.ProcessBlock(Out.Span(), 2, N);
            // Whatever the length does meanwhile, each sample is a mix of the two banks.
            for (int Ch = 0; Ch < 2; ++Ch)
                for (int k = 0; k < N; ++k) {
                    const float A = Engine.BankBlock(0, Ch)[k], B = Engine.BankBlock(1, Ch)[k];
                    const float V = Out.Data[Ch][k], Slack = 1e-6f * (std::fabs(A) + std::fabs(B));
                    if (!(V >= std::min(A, B) - Slack && V <= std::max(A, B) + Slack)) Outside.fetch_add(1);
                }
            Blocks.fetch_add(1);
        }
    });
    const double Times[] = {0, 1, 5, 100, -1, 20, 0.01};
    const double Rates[] = {44100, 48000, 96000, 22050};
    for (int i = 0; i < 3000 || Blocks.load() < 300; ++i) {
        Engine.SetPlayedBank((i / 3) % 2);
        if (i % 7 == 0) Engine.SetSwitchCrossfade(Times[(i / 7) % 7]);
        if (i % 11 == 0) Engine.SetSampleRate(Rates[(i / 11) % 4]);
        (void)Engine.SwitchCrossfadeSamples();
        if (i % 50 == 0) std::this_thread::yield();
    }
    Stop = true;
    Audio.join();
    EXPECT_EQ(Outside.load(), 0);
    EXPECT_GE(Blocks.load(), 300);
}

} // namespace

// Filter changes and new trials.

namespace {

// The three filter sliders' values, applied to all four filters at once.
struct TFilterSetting {
    double Gain, Frequency, Bandwidth;
};

void ApplySetting(TTonvikAudioEngine& E, const TFilterSetting& S) {
    const TTonvikAudioEngine::TUpdate Update(E);
    E.SetFilterGain(S.Gain);
    E.SetFilterFrequency(S.Frequency);
    E.SetFilterBandwidth(S.Bandwidth);
}

// Runs one block of each engine on the same input (pink noise from the block's own seeds) and
// hands each engine's left and right output to Use(engine index, left, right).
template <typename TUse>
void RunSideBySide(std::initializer_list<TTonvikAudioEngine*> Engines, int Block, TOutput& Out, TUse Use) {
    int i = 0;
    for (TTonvikAudioEngine* E : Engines) {
        SetGeneralRandomSeed(static_cast<uint32_t>(100 + Block));
        SetFastRandomSeed(static_cast<uint32_t>(900 + Block));
        E->ProcessBlock(Out.Span(), 2, N);
        Use(i++, Out.Data[0].data(), Out.Data[1].data());
    }
}

double BlockPeak(const float* L, const float* R) {
    double P = 0;
    for (int k = 0; k < N; ++k)
        P = std::max({P, std::fabs(static_cast<double>(L[k])), std::fabs(static_cast<double>(R[k]))});
    return P;
}

struct TJumpCase {
    const char* Name;
    TFilterSetting From, To;
    double FadeMs;
};

void PrintTo(const TJumpCase& C, std::ostream* Os) { *Os << C.Name; }

class EngineJumpTest : public ::testing::TestWithParam<TJumpCase> {
protected:
    static void SetUpTestSuite() { KepDspLibraryStartup(); }
};

// The new filters of a jump start from a bounded stretch of past input, so where the filter
// rings longer than that stretch their output is not quite the steady one: relative slack on
// the steady peak.
constexpr double PeakSlack = 0.002;

TEST_P(EngineJumpTest, AJumpBetweenTheSlidersExtremesStaysWithinTheSteadyPeaks) {
    // One engine jumps from one setting to the other; two more hold either setting for the
    // whole run on the same input. After the jump no sample may be louder than the louder of
    // the two steady outputs' peaks (taken from the jump on), and the jumping engine must end
    // up playing the new setting.
    const TJumpCase& C = GetParam();
    TTonvikAudioEngine Jumping, Before, After;
    for (TTonvikAudioEngine* E : {&Jumping, &Before, &After}) {
        E->Prepare(N, 2, 44100);
        E->SetSwitchCrossfade(C.FadeMs);
    }
    ApplySetting(Jumping, C.From);
    ApplySetting(Before, C.From);
    ApplySetting(After, C.To);
    constexpr int Settle = 2 * 44100 / N, Run = 3 * 44100 / N; // blocks before and after the jump
    double Peak[3] = {}, LastDifference = 0, LastPeak = 0;
    TOutput Out(2);
    std::vector<float> Left(N), Right(N);
    for (int b = 0; b < Settle + Run; ++b) {
        if (b == Settle) ApplySetting(Jumping, C.To);
        RunSideBySide({&Jumping, &Before, &After}, b, Out, [&](int i, const float* L, const float* R) {
            if (b >= Settle) Peak[i] = std::max(Peak[i], BlockPeak(L, R));
            if (i == 0) {
                std::copy(L, L + N, Left.begin());
                std::copy(R, R + N, Right.begin());
            } else if (i == 2 && b == Settle + Run - 1) {
                LastPeak = BlockPeak(L, R);
                for (int k = 0; k < N; ++k)
                    LastDifference = std::max({LastDifference, std::fabs(static_cast<double>(L[k]) - Left[k]),
                                               std::fabs(static_cast<double>(R[k]) - Right[k])});
            }
        });
    }
    const double Steady = std::max(Peak[1], Peak[2]);
    EXPECT_LE(Peak[0], Steady * (1 + PeakSlack))
        << "after the jump " << Peak[0] << ", steady " << Peak[1] << " before and " << Peak[2] << " after";
    EXPECT_LT(LastDifference, 1e-3 * LastPeak) << "3 s after the jump the new setting is heard";
}

// The sliders span gain -15..15 dB, frequency 20 Hz..20 kHz, bandwidth 0.1..10.
INSTANTIATE_TEST_SUITE_P(
    Jumps, EngineJumpTest,
    ::testing::Values(TJumpCase{"FrequencyDownAsSeen", {15, 12400, 3}, {15, 20, 3}, 0},
                      TJumpCase{"FrequencyTopToBottom", {15, 20000, 3}, {15, 20, 3}, 0},
                      TJumpCase{"FrequencyBottomToTop", {15, 20, 3}, {15, 20000, 3}, 0},
                      TJumpCase{"FrequencyTopToBottomWideBoost", {15, 20000, 10}, {15, 20, 10}, 0},
                      TJumpCase{"FrequencyBottomToTopWideBoost", {15, 20, 10}, {15, 20000, 10}, 0},
                      TJumpCase{"FrequencyTopToBottomNarrowBoost", {15, 20000, 0.1}, {15, 20, 0.1}, 0},
                      TJumpCase{"FrequencyTopToBottomCut", {-15, 20000, 3}, {-15, 20, 3}, 0},
                      TJumpCase{"FrequencyBottomToTopCut", {-15, 20, 3}, {-15, 20000, 3}, 0},
                      TJumpCase{"BandwidthWideToNarrowAtTheBottom", {15, 20, 10}, {15, 20, 0.1}, 0},
                      TJumpCase{"BandwidthNarrowToWideAtTheBottom", {15, 20, 0.1}, {15, 20, 10}, 0},
                      TJumpCase{"BandwidthWideToNarrowAtTheTop", {15, 20000, 10}, {15, 20000, 0.1}, 0},
                      TJumpCase{"GainCutToBoostNarrowAtTheBottom", {-15, 20, 0.1}, {15, 20, 0.1}, 0},
                      TJumpCase{"GainBoostToCutNarrowAtTheBottom", {15, 20, 0.1}, {-15, 20, 0.1}, 0},
                      TJumpCase{"GainCutToBoostWideAtTheTop", {-15, 20000, 10}, {15, 20000, 10}, 0},
                      TJumpCase{"GainBoostToCutWideAtTheBottom", {15, 20, 10}, {-15, 20, 10}, 0},
                      TJumpCase{"FrequencyDownWithA5msSwitchFade", {15, 12400, 3}, {15, 20, 3}, 5},
                      TJumpCase{"FrequencyDownWithA100msSwitchFade", {15, 20000, 10}, {15, 20, 10}, 100},
                      TJumpCase{"FrequencyUpWithA100msSwitchFade", {15, 20, 3}, {15, 20000, 3}, 100}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The input the engines of RunSideBySide get: Blocks blocks of pink noise from the blocks' own
// seeds, one stream per channel.
std::array<std::vector<float>, 2> NoiseInput(int Blocks) {
    std::array<std::vector<float>, 2> In;
    TFastPinkNoiseGenerator Gen[2];
    for (int b = 0; b < Blocks; ++b) {
        SetGeneralRandomSeed(static_cast<uint32_t>(100 + b));
        SetFastRandomSeed(static_cast<uint32_t>(900 + b));
        for (int Ch = 0; Ch < 2; ++Ch)
            for (int k = 0; k < N; ++k) In[Ch].push_back(static_cast<float>(Gen[Ch].GenerateDouble()));
    }
    return In;
}

TEST_F(EngineTest, FilterStepsSmallInPlaceLargeFadedFromTheOldFiltersToTheNewOnes) {
    // Against plain filters on the same input. A small step: one filter per channel changes its
    // parameters at the block border, state carried over. A large step: the old filter runs on
    // unchanged, the new one starts at rest PrerollTime before the change, and the output
    // fades from the old one's to the new one's over the default 5 ms on the raised cosine.
    struct Case {
        const char* Name;
        TFilterSetting From, To;
        bool Faded;
    };
    const Case Cases[] = {
        {"small step in place", {6, 1000, 1}, {6.4, 1000 * 1.01, 1.05}, false},
        {"small step near the bottom", {-9, 30, 0.2}, {-9.5, 30.3, 0.21}, false},
        {"gain step faded", {6, 1000, 1}, {7, 1000, 1}, true},
        {"frequency step faded", {6, 1000, 1}, {6, 1030, 1}, true},
        {"bandwidth step faded", {6, 1000, 1}, {6, 1000, 1.1}, true},
        {"jump faded", {15, 12400, 3}, {15, 20, 3}, true},
    };
    constexpr int Before = 40, After = 4; // blocks
    const auto In = NoiseInput(Before + After);
    const auto Change = static_cast<std::size_t>(Before) * N;
    const auto Fade =
        static_cast<std::size_t>(std::lround(TTonvikAudioEngine::DefaultParameterCrossfade * 44.1));
    const auto Preroll = static_cast<std::size_t>(std::lround(TTonvikAudioEngine::PrerollTime * 44100));
    ASSERT_LT(Preroll, Change) << "the engine remembers real input only";
    // Float rounding of the mix, on outputs of magnitude up to about 3.
    constexpr double MixTolerance = 2e-6;
    for (const Case& C : Cases) {
        TTonvikAudioEngine E;
        E.Prepare(N, 2, 44100);
        ApplySetting(E, C.From);
        std::array<std::vector<float>, 2> Out;
        TOutput Block(2);
        for (int b = 0; b < Before + After; ++b) {
            if (b == Before) ApplySetting(E, C.To);
            RunSideBySide({&E}, b, Block, [&](int, const float* L, const float* R) {
                Out[0].insert(Out[0].end(), L, L + N);
                Out[1].insert(Out[1].end(), R, R + N);
            });
        }
        for (int Ch = 0; Ch < 2; ++Ch) {
            TBasicPeakFilter Old, New;
            for (TBasicPeakFilter* F : {&Old, &New}) {
                const TFilterSetting& S = F == &Old ? C.From : C.To;
                F->SetGain(S.Gain);
                F->SetFrequency(S.Frequency);
                F->SetBandwidth(S.Bandwidth);
            }
            int Mixed = 0;
            for (std::size_t k = 0; k < In[Ch].size(); ++k) {
                if (k == Change && !C.Faded) {
                    Old.SetGain(C.To.Gain);
                    Old.SetFrequency(C.To.Frequency);
                    Old.SetBandwidth(C.To.Bandwidth);
                }
                const auto A = static_cast<float>(Old.ProcessDouble(In[Ch][k]));
                const auto B =
                    k + Preroll >= Change ? static_cast<float>(New.ProcessDouble(In[Ch][k])) : 0.0f;
                const float V = Out[Ch][k];
                if (k < Change || !C.Faded) {
                    ASSERT_EQ(V, A) << C.Name << ", channel " << Ch << ", sample " << k;
                } else if (k - Change + 1 >= Fade) {
                    ASSERT_EQ(V, B) << C.Name << ", channel " << Ch << ", " << k - Change
                                    << " after the change";
                } else {
                    const double W = FadeCurve(static_cast<int>(k - Change + 1), static_cast<int>(Fade));
                    ASSERT_NEAR(V, A + W * (B - A), MixTolerance)
                        << C.Name << ", channel " << Ch << ", " << k - Change << " after the change";
                    Mixed += std::fabs(B - A) > 100 * MixTolerance ? 1 : 0;
                }
            }
            if (C.Faded) {
                EXPECT_GT(Mixed, static_cast<int>(Fade) / 2) << C.Name << ": old and new differed too rarely";
            }
        }
    }
}

// The energy above 12 kHz of the routed output of a tonal file (1 kHz left, 1.5 kHz right)
// through a series of trials, in 64-sample windows: the largest near a trial change (from a
// window before it to a little past its fade) and the largest elsewhere.
struct TTrialEnergy {
    double NearChange = 0, Elsewhere = 0;
};
TTrialEnergy MeasureTrialChanges(double FadeMs, TBufferedMP3FilePlayer& Player) {
    TTonvikAudioEngine E;
    E.Prepare(N, 2, 44100);
    E.SetSwitchCrossfade(FadeMs);
    E.SetFilePlayer(&Player);
    // Blocks before the first trial (the decoder's start is left out), between trials.
    constexpr int Lead = 24, Every = 6, TrialCount = 16, Window = 64;
    const int Reach = std::max(E.SwitchCrossfadeSamples(), 1) + 2 * Window;
    TOutput Out(2);
    std::array<std::vector<float>, 2> Stream;
    std::vector<bool> Near;
    double D = 8; // the procedure's difference in dB
    int Last = -1000000;
    for (int b = 0; b < Lead + Every * TrialCount; ++b) {
        if (b >= Lead - Every && (b - Lead) % Every == 0) {
            // As the procedure: gains -d/2 and +d/2, the level lowered by d/2, X drawn anew.
            const TTonvikAudioEngine::TUpdate Update(E);
            E.SetBankGains(-D / 2, D / 2);
            E.SetLevelFactor(DecibelToAmplitude(static_cast<float>(-D / 2)));
            E.SetPlayedBank((b / Every) % 3 == 0 ? 0 : 1);
            D *= (b / Every) % 4 == 3 ? 3.1 : 0.75;
            Last = b * N;
        }
        E.ProcessBlock(Out.Span(), 2, N);
        for (int Ch = 0; Ch < 2; ++Ch)
            Stream[Ch].insert(Stream[Ch].end(), Out.Data[Ch].begin(), Out.Data[Ch].end());
        for (int k = 0; k < N; ++k) Near.push_back(b * N + k - Last < Reach);
    }
    TTrialEnergy R;
    for (int Ch = 0; Ch < 2; ++Ch) {
        // Four high-pass sections at 12 kHz take the tone down by far more than the clicks.
        TBasicLowcutFilter HighPass[4];
        for (auto& F : HighPass) F.SetFrequency(12000);
        std::vector<double> High;
        for (float V : Stream[Ch]) {
            double X = V;
            for (auto& F : HighPass) X = F.ProcessDouble(X);
            High.push_back(X);
        }
        for (std::size_t w = static_cast<std::size_t>(Lead) * N; w + Window <= High.size(); w += Window) {
            double Energy = 0;
            bool Close = false;
            // A window is near a change when any of its samples or the window before it is.
            for (std::size_t k = w - Window; k < w + Window; ++k) Close = Close || Near[k];
            for (std::size_t k = w; k < w + Window; ++k) Energy += High[k] * High[k];
            double& Max = Close ? R.NearChange : R.Elsewhere;
            Max = std::max(Max, Energy);
        }
    }
    return R;
}

TEST_F(EngineTest, WithTheFadeOnANewTrialAddsNoEnergyAbove12kHz) {
    TTrialEnergy Instant, Faded;
    {
        TBufferedMP3FilePlayer Player;
        ASSERT_NO_FATAL_FAILURE(OpenAndFill(Player, Sine44));
        Instant = MeasureTrialChanges(0, Player);
    }
    {
        TBufferedMP3FilePlayer Player;
        ASSERT_NO_FATAL_FAILURE(OpenAndFill(Player, Sine44));
        Faded = MeasureTrialChanges(5, Player);
    }
    auto Db = [](double Near, double Elsewhere) { return 10 * std::log10(Near / Elsewhere); };
    std::printf("energy above 12 kHz near trial changes against elsewhere: instant %+.1f dB, 5 ms %+.1f dB\n",
                Db(Instant.NearChange, Instant.Elsewhere), Db(Faded.NearChange, Faded.Elsewhere));
    ASSERT_GT(Faded.Elsewhere, 0) << "the file reached the output";
    // The measure hears the clicks of the instant switch of the played bank...
    EXPECT_GT(Db(Instant.NearChange, Instant.Elsewhere), 20);
    // ...and, with the fade, nothing above the file's own level around the changes.
    EXPECT_LT(Db(Faded.NearChange, Faded.Elsewhere), 3);
}

TEST_F(EngineTest, EverySessionAndEveryTrialStartsFromASettledMix) {
    // The window's order: X is drawn once when the window is made, the engine is prepared when
    // the driver loads, the 100 ms fade is read from the settings, and the test then sets its
    // first trial (gains, level, X drawn anew), before the first block or while audio runs. No
    // sample of the fade-length after it may carry the bank X is not: before the test both
    // banks are the same (0 dB), and afterwards every sample is X's own bank's.
    struct Case {
        const char* Name;
        int FirstDraw, X, BlocksBefore;
    };
    const Case Cases[] = {
        {"drawn B, X is B", 1, 1, 0},          {"drawn B, X is A", 1, 0, 0},
        {"drawn A, X is B", 0, 1, 0},          {"drawn A, X is A", 0, 0, 0},
        {"running, drawn B, X is A", 1, 0, 3}, {"running, drawn A, X is B", 0, 1, 3},
    };
    for (const Case& C : Cases) {
        TTonvikAudioEngine E;
        E.SetPlayedBank(C.FirstDraw);
        E.Prepare(N, 2, 44100);
        E.SetSwitchCrossfade(100);
        TOutput Out(2);
        int Differ = 0;
        const int Blocks = C.BlocksBefore + (4410 + N - 1) / N + 1;
        for (int b = 0; b < Blocks; ++b) {
            if (b == C.BlocksBefore) {
                const TTonvikAudioEngine::TUpdate Update(E);
                E.SetBankGains(-4, 4);
                E.SetLevelFactor(DecibelToAmplitude(-4.0f));
                E.SetPlayedBank(C.X);
            }
            E.ProcessBlock(Out.Span(), 2, N);
            const int Heard = b < C.BlocksBefore ? C.FirstDraw : C.X;
            for (int Ch = 0; Ch < 2; ++Ch)
                for (int k = 0; k < N; ++k) {
                    ASSERT_EQ(Out.Data[Ch][k], E.BankBlock(Heard, Ch)[k])
                        << C.Name << ", block " << b << ", sample " << k;
                    Differ += std::fabs(E.BankBlock(0, Ch)[k] - E.BankBlock(1, Ch)[k]) > 0.01f ? 1 : 0;
                }
        }
        EXPECT_GT(Differ, 1000) << C.Name << ": the banks differed too rarely to tell";
    }
}

TEST_F(EngineTest, ATrialDuringASwitchEndsOnTheNewTrialsBankAtTheFadesEnd) {
    // The listener switched from X (B) to A a moment before answering: the old set is still
    // fading between its banks when the next trial (X is B again) arrives. One fade-length
    // after the trial the output is the new set's B alone.
    Engine.SetSwitchCrossfade(10); // 441 samples
    const int Fade = Engine.SwitchCrossfadeSamples();
    ASSERT_EQ(Fade, 441);
    auto Trial = [&](double D, int X) {
        const TTonvikAudioEngine::TUpdate Update(Engine);
        Engine.SetBankGains(-D / 2, D / 2);
        Engine.SetLevelFactor(DecibelToAmplitude(static_cast<float>(-D / 2)));
        Engine.SetPlayedBank(X);
    };
    Trial(8, 1);
    TOutput Out(2);
    int TrialStart = 0;
    for (int b = 0; b < 12; ++b) {
        if (b == 4) Engine.SetPlayedBank(0);
        if (b == 5) {
            Trial(6, 1);
            TrialStart = b * N;
        }
        Engine.ProcessBlock(Out.Span(), 2, N);
        for (int k = 0; k < N; ++k)
            if (b * N + k >= TrialStart + Fade - 1 && b >= 5) {
                ASSERT_EQ(Out.Data[0][k], Engine.BankBlock(1, 0)[k]) << "block " << b << ", sample " << k;
                ASSERT_EQ(Out.Data[1][k], Engine.BankBlock(1, 1)[k]) << "block " << b << ", sample " << k;
            }
    }
}

} // namespace
