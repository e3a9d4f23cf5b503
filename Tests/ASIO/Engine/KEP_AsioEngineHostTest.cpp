// The host with the listening test's engine as its block handler, as the application binds it,
// under a driver that calls the buffer switch from four threads at once: with either signal
// (pink noise, an MP3 file through the player) the engine never runs two blocks at the same
// time, the program survives and what reaches the driver is sound or silence.
#include "KEP_AsioHostTestSupport.h"
#include "KEP_DspBufferedMp3Player.h"
#include "KEP_DspLibrary.h"
#include "KEP_TonvikEngine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

namespace {

enum class ESignal { PinkNoise, Mp3 };

const std::string Sine44 = std::string(KEP_TEST_FIXTURES) + "/Player/sine_44k_1k_1k5.mp3";

class EngineHostThreadsTest : public ScriptedHostTest, public ::testing::WithParamInterface<ESignal> {
protected:
    static void SetUpTestSuite() { KepDspLibraryStartup(); }
};

TEST_P(EngineHostThreadsTest, FourDriverThreadsAtOnceRunOneBlockAtATime) {
    Control->Case.Inputs = 0;
    Control->Case.Outputs = 2;
    Control->Case.OutputTypes = {TAsioSampleType::ASIOSTFloat32LSB};
    Control->Case.SampleRate = 44100.0;
    TTonvikAudioEngine Engine;
    TBufferedMP3FilePlayer Player;
    if (GetParam() == ESignal::Mp3) {
        Player.SetInterpolation(TBufferInterpolation::biBSpline6Point5thOrder);
        Player.SetLoop(true);
        Player.SetBufferSize(65536);
        Player.SetBlockSize(4096);
        Player.SetFilename(Sine44);
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Player.BufferFill() < 50.0f && std::chrono::steady_clock::now() < Deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(Player.BufferFill(), 50.0f) << "the decoding thread did not fill the buffer";
        Engine.SetFilePlayer(&Player);
    }
    Engine.SetBankGains(-3, 3);
    Engine.SetVolumeFactor(0.5);
    std::atomic<int> Faults{0};
    {
        TAsioHost Host;
        Host.SetPreventClipping(TPreventClipping::pcDigital);
        Host.OnBuffersCreate = [&](TObject*) {
            Engine.Prepare(static_cast<int>(Host.BufferSize()), Host.OutputChannelCount(), Host.SampleRate());
        };
        Host.OnBufferSwitchFault = [&](TObject*) { ++Faults; };
        // The engine's handler as the application binds it, with the loudest sample it wrote.
        std::atomic<float> Loudest{0.0f};
        std::atomic<int> Running{0}, Overlaps{0};
        Host.SetOnBufferSwitch32(
            [&](TObject* Sender, TKEPArrayOfSingleFixedArray In, TKEPArrayOfSingleFixedArray Out) {
                if (Running.fetch_add(1) != 0) ++Overlaps;
                Engine.AsioHostBufferSwitch32(Sender, In, Out);
                Running.fetch_sub(1);
                float Peak = Loudest.load();
                for (const float* Block : Out)
                    for (std::size_t K = 0; K < Host.BufferSize(); ++K)
                        Peak = std::max(Peak, std::fabs(Block[K]));
                Loudest.store(Peak);
            });
        Host.SetDriverIndex(0);
        ASSERT_EQ(Host.DriverIndex(), 0);
        Host.SetActive(true);
        constexpr int Threads = 4;
        constexpr int SwitchesEach = 150;
        Control->RunSwitchesOnThreads(Threads, SwitchesEach, true);
        EXPECT_EQ(Overlaps.load(), 0) << "two blocks ran in the engine at once";
        EXPECT_GT(Host.RejectedBufferSwitches(), 0u) << "the threads did meet";
        EXPECT_LT(Host.RejectedBufferSwitches(), static_cast<uint64_t>(Threads * SwitchesEach));
        EXPECT_EQ(Faults.load(), 1);
        EXPECT_GT(Loudest.load(), 0.01f) << "the signal played";
        // Each driver half holds a block of the signal or silence: finite samples within the
        // clipped range.
        for (std::size_t Entry = 0; Entry < 2; ++Entry)
            for (int Index = 0; Index < 2; ++Index) {
                const auto& H = Half(Entry, Index);
                for (std::size_t K = 0; K < Host.BufferSize(); ++K) {
                    float Sample = 0.0f;
                    std::memcpy(&Sample, H.data() + 4 * K, 4);
                    ASSERT_TRUE(std::isfinite(Sample) && std::fabs(Sample) <= 1.0f) << Entry << " " << K;
                }
            }
        Host.SetActive(false);
    }
    Engine.SetFilePlayer(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Signals, EngineHostThreadsTest, ::testing::Values(ESignal::PinkNoise, ESignal::Mp3),
                         [](const ::testing::TestParamInfo<ESignal>& Info) {
                             return Info.param == ESignal::Mp3 ? std::string("Mp3")
                                                               : std::string("PinkNoise");
                         });

} // namespace
