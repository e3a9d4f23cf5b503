/*
 * Runs the audio engine one block at a time into plain memory, with no driver or window, and
 * checks samples, routing, peak metering and allocations. Expected values come from a second
 * computation: the global random seeds are set to the same numbers, then fresh generators and
 * filters rebuild the block the engine should have written. This works only for an engine's first
 * block, so the tests that compare samples create a new engine for each case. The last test leaves
 * fixed seeds aside and changes parameters from one thread while another processes blocks.
 */
#include "TONVIKengine.h"
#include "KEP_Common.h"
#include "KEP_DspFilterBasics.h"
#include "KEP_DspLibrary.h"
#include "KEP_DspPinkNoiseGenerator.h"
#include "TONVIKtestalloc.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

constexpr int N = 256;
// Marks samples nobody wrote. It is a whole number that a float holds exactly, so comparing with
// == is reliable.
constexpr float Untouched = 12345.0f;

// One buffer of N samples per channel, plus the pointer table the engine takes. Ptrs points into
// Data and Span() points into Ptrs, so the object must outlive the call, and a copy would still
// point at the original's samples.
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
    // The seeds are global, so the order of draws matters: the whole left block comes first, then
    // the right.
    for (int Ch = 0; Ch < 2; ++Ch)
        for (int k = 0; k < N; ++k) Out[Ch][k] = static_cast<float>(Gen[Ch].GenerateDouble());
    for (int Ch = 0; Ch < 2; ++Ch) {
        TBasicPeakFilter F;
        F.SetFrequency(1000);
        F.SetBandwidth(1);
        F.SetGain(Bank == 0 ? GainA : GainB);
        // The tests compare floats exactly, so the rounding steps count: noise is rounded to float
        // before the filter, and the factor is applied in double before the final rounding.
        for (int k = 0; k < N; ++k) Out[Ch][k] = static_cast<float>(F.ProcessDouble(Out[Ch][k]) * Factor);
    }
    return Out;
}

class EngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { KepDspLibraryStartup(); }
    TTonvikAudioEngine Engine;
    void SetUp() override { Engine.Prepare(N, 44100); }
    // Reseeds before each block, but Engine carries its own state, such as the held peak, from one
    // call to the next.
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
        Fresh.Prepare(N, 44100);
        Fresh.SetBankGains(-6, 6);
        Fresh.SetLevelFactor(0.5);
        Fresh.SetVolumeFactor(0.8);
        Fresh.SetPlayedBank(Bank);
        Fresh.SetChannelPairOffset(2);
        TOutput Out(8);
        SetGeneralRandomSeed(7);
        SetFastRandomSeed(11);
        Fresh.ProcessBlock(Out.Span(), 8, N);
        // Both factors multiply to 0.4; bank 0 is filtered at -6 dB and bank 1 at +6 dB.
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

TEST_F(EngineTest, RoutingNeverLeavesTheDriversChannels) {
    struct Case {
        int Channels, Offset;
        std::vector<int> Written;
    };
    // With 3 channels and offset 2, channel 2 exists but 3 does not, so only the left side is
    // written. Out has 8 buffers in every case, so a write past the stated channel count lands in
    // memory the loop below inspects.
    const Case Cases[] = {{8, 0, {0, 1}}, {8, 6, {6, 7}}, {1, 0, {0}}, {2, 2, {}}, {8, 8, {}}, {3, 2, {2}}};
    for (const Case& C : Cases) {
        TTonvikAudioEngine Fresh;
        Fresh.Prepare(N, 44100);
        Fresh.SetChannelPairOffset(C.Offset);
        TOutput Out(8);
        SetGeneralRandomSeed(7);
        SetFastRandomSeed(11);
        Fresh.ProcessBlock(Out.Span(), C.Channels, N);
        for (int Ch = 0; Ch < 8; ++Ch) {
            const bool Written = std::find(C.Written.begin(), C.Written.end(), Ch) != C.Written.end();
            EXPECT_EQ(Out.Data[Ch][5] != Untouched, Written) << C.Channels << "/" << C.Offset << " ch " << Ch;
        }
        if (C.Written.size() == 1) {
            // A lone first channel gets the left signal.
            const auto Want = Expected(7, 11, 0, 0, 0, 1.0);
            EXPECT_EQ(Out.Data[C.Written[0]], Want[0]);
        }
    }
    Engine.SetChannelPairOffset(6);
    Engine.SetChannelPairOffset(-2);
    EXPECT_EQ(Engine.ChannelPairOffset(), 6) << "a negative offset keeps the old one";
    Engine.SetPlayedBank(-1);
    EXPECT_EQ(Engine.PlayedBank(), 0);
}

TEST_F(EngineTest, LevelFactorZeroSilencesTheOutput) {
    Engine.SetLevelFactor(0);
    TOutput Out(2);
    Run(Out, 2);
    // Zeros must really be written: a skipped block would leave the Untouched marker. A negative
    // zero also compares equal here.
    EXPECT_EQ(Out.Data[0], std::vector<float>(N, 0.0f));
    EXPECT_EQ(Out.Data[1], std::vector<float>(N, 0.0f));
}

TEST_F(EngineTest, ReleaseFactorAndPeakDecay) {
    Engine.Prepare(512, 44100);
    Engine.SetPeakReleaseTime(5);
    // The release time is a half-life: 512 samples at 44100 Hz with 5 s give 2^(-512/220500),
    // about 0.99839 per block.
    EXPECT_NEAR(Engine.ReleaseFactor(), std::pow(2.0, -512.0 / (5 * 44100.0)), 1e-4);
    EXPECT_NEAR(Engine.ReleaseFactor(), 0.99839, 5e-5);
    Engine.SetPeakReleaseTime(0);
    EXPECT_EQ(Engine.ReleaseFactor(), 0.0);
    // Release 0: each block's own peak only.
    Engine.Prepare(N, 44100);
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
    // At volume 0 the new block adds no peak of its own, so exactly one decay step of the held
    // value remains.
    Engine.SetVolumeFactor(0);
    Run(Out, 2);
    EXPECT_NEAR(Engine.MaxPeak(), Held * Engine.ReleaseFactor(), 1e-12);
}

TEST(EngineClipTest, BrightnessCurve) {
    struct Case {
        double Peak, Percent, Tolerance;
    };
    // Above 1.0 the curve is 100 * (Peak - 1)^0.01, capped at 100 from 2.0 on. The tiny exponent
    // makes it jump: 1.001 already gives 10^-0.03, about 93.3 percent.
    const Case Cases[] = {{0, 0, 0},        {1.0, 0, 0},      {1.001, 100 * std::pow(0.001, 0.01), 1e-9},
                          {2.0, 100, 1e-9}, {7.0, 100, 1e-9}, {1.5, 100 * std::pow(0.5, 0.01), 1e-9}};
    for (const Case& C : Cases)
        EXPECT_NEAR(TTonvikAudioEngine::ClipBrightness(C.Peak), C.Percent, C.Tolerance) << C.Peak;
    EXPECT_NEAR(TTonvikAudioEngine::ClipBrightness(1.001), 93.3, 0.1);
}

TEST_F(EngineTest, BlockHandlerAllocatesNothing) {
    Engine.SetPeakReleaseTime(5);
    TOutput Out(8);
    Run(Out, 8); // first call outside the count
    TAllocationCounter Count;
    for (int i = 0; i < 50; ++i) {
        Engine.SetChannelPairOffset((i % 4) * 2);
        Engine.ProcessBlock(Out.Span(), 8, N);
    }
    EXPECT_EQ(Count.Allocations(), 0u);
}

// Guards the test above: a count of zero means something only if the counter does notice
// allocations. The vector object and its storage make two.
TEST_F(EngineTest, CountingSeesAllocations) {
    TAllocationCounter Count;
    std::vector<int>* V = new std::vector<int>(10);
    delete V;
    EXPECT_GE(Count.Allocations(), 2u);
}

TEST(EngineThreadsTest, ParametersChangeWhileBlocksRun) {
    KepDspLibraryStartup();
    TTonvikAudioEngine Engine;
    Engine.Prepare(N, 44100);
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
    // Goes on until both 2000 rounds and 200 blocks are done; otherwise this loop could finish
    // before the audio thread had overlapped with it.
    for (int i = 0; i < 2000 || Blocks.load() < 200; ++i) {
        // D runs from 10 down to about 0.04 and starts over every 20 rounds; at 10 the gains are
        // -5 and +5 and the level factor is about 0.56.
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
    // The thread uses Engine and the flags by reference, so it must end before they are checked
    // and destroyed.
    Audio.join();
    EXPECT_FALSE(Bad.load());
    EXPECT_GE(Blocks.load(), 200);
}

} // namespace
