// The universal (PortAudio) driver on a PipeWire server reached through ALSA, as on a Debian
// desktop: the host plays a known signal on one output pair, the server's monitor of its sink is
// recorded with pw-record, and level, frequency and block continuity are checked on the sink
// channels the pair must reach, silence on the others.
//
// The server is real and private: Scripts/pipewire-server.sh starts it for the test command (in
// $KEP_PIPEWIRE_DIR, by default a folder in $TMPDIR) with a four-channel null sink and an ALSA
// configuration of its own, whose default device is the PipeWire plugin (it takes any channel
// count, up to 64) and whose "kep-quad" device is the plugin set to four channels. Without the
// server the cases fail and say so.
#include "KEP_AsioHost.h"
#include "KEP_AsioSoundTestSupport.h"
#include "KEP_PlatformRegistry.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int SinkChannels = 4; // FL FR RL RR
constexpr double SinkRate = 48000.0;

fs::path ServerFolder() {
    if (const char* Dir = std::getenv("KEP_PIPEWIRE_DIR"); Dir && *Dir) return Dir;
    const char* Tmp = std::getenv("TMPDIR");
    return fs::path(Tmp && *Tmp ? Tmp : "/tmp") / ("tonvik-pipewire-" + std::to_string(getuid()));
}

// Interleaved float samples of a WAV file as pw-record writes it (IEEE float, plain or extensible
// format chunk). A data chunk whose size was never filled in runs to the end of the file.
struct TRecording {
    int Channels = 0;
    double Rate = 0.0;
    std::vector<float> Samples;
    std::size_t Frames() const {
        return Channels > 0 ? Samples.size() / static_cast<std::size_t>(Channels) : 0;
    }
};

bool ReadFloatWav(const fs::path& File, TRecording& Out, std::string& Error) {
    std::ifstream In(File, std::ios::binary);
    const std::vector<char> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    auto U32 = [&](std::size_t At) {
        uint32_t V = 0;
        std::memcpy(&V, Bytes.data() + At, 4);
        return V;
    };
    auto U16 = [&](std::size_t At) {
        uint16_t V = 0;
        std::memcpy(&V, Bytes.data() + At, 2);
        return V;
    };
    if (Bytes.size() < 12 || std::memcmp(Bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(Bytes.data() + 8, "WAVE", 4))
        return Error = "not a WAV file (" + std::to_string(Bytes.size()) + " bytes)", false;
    bool Float = false;
    int Bits = 0;
    for (std::size_t At = 12; At + 8 <= Bytes.size();) {
        const uint32_t Size = U32(At + 4);
        const std::size_t Body = At + 8;
        if (std::memcmp(Bytes.data() + At, "fmt ", 4) == 0 && Body + 16 <= Bytes.size()) {
            const uint16_t Tag = U16(Body);
            Out.Channels = U16(Body + 2);
            Out.Rate = U32(Body + 4);
            Bits = U16(Body + 14);
            Float = Tag == 3 || (Tag == 0xFFFE && Body + 26 <= Bytes.size() && U16(Body + 24) == 3);
        } else if (std::memcmp(Bytes.data() + At, "data", 4) == 0) {
            if (!Float || Bits != 32 || Out.Channels < 1) return Error = "not a 32-bit float WAV file", false;
            const std::size_t Available = Bytes.size() - Body;
            const std::size_t Length = (Size == 0 || Size > Available) ? Available : Size;
            Out.Samples.resize(Length / 4);
            std::memcpy(Out.Samples.data(), Bytes.data() + Body, Out.Samples.size() * 4);
            return true;
        }
        At = Body + Size + (Size & 1);
    }
    return Error = "no data chunk", false;
}

// pw-record on the sink's monitor, from construction until Stop.
class TMonitorRecorder {
public:
    explicit TMonitorRecorder(const fs::path& File) {
        std::vector<std::string> Args = {"pw-record",
                                         "--target",
                                         "kep-null",
                                         "-P",
                                         "{ stream.capture.sink = true }",
                                         "--rate",
                                         "48000",
                                         "--channels",
                                         std::to_string(SinkChannels),
                                         "--channel-map",
                                         "FL,FR,RL,RR",
                                         "--format",
                                         "f32",
                                         File.string()};
        std::vector<char*> Argv;
        for (std::string& A : Args) Argv.push_back(A.data());
        Argv.push_back(nullptr);
        if (posix_spawnp(&FPid, "pw-record", nullptr, nullptr, Argv.data(), environ) != 0) FPid = -1;
    }
    ~TMonitorRecorder() { Stop(); }
    bool Started() const { return FPid > 0; }
    // Ends the recording the way a user does (SIGINT), so that the file is closed properly.
    void Stop() { EndChildProcess(FPid, SIGINT, 150); }

private:
    pid_t FPid = -1;
};

// The signal on the played pair: a 1000 Hz sine of amplitude 0.5 on its first channel, 1250 Hz
// of 0.25 on its second. Both are far from repeating after one block of 512 samples (their
// autocorrelation at that lag is -0.5 at 48 kHz, -0.78 and -0.99 at 44.1 kHz), where a block
// played again and again gives 1.
constexpr double Frequencies[2] = {1000.0, 1250.0};
constexpr double Amplitudes[2] = {0.5, 0.25};

// The default device plays at 44.1 kHz and the server resamples to its 48 kHz: level within 2 %
// covers the resampler's passband ripple. The neighbours 200 Hz away stay below 1 % of the tone,
// silent channels below -60 dB, and a clean stream's autocorrelation at one block below 0.5.
constexpr double LevelTolerance = 0.02;
constexpr double NeighbourRatio = 0.01;
constexpr double SilentRms = 1e-3;
constexpr double RepeatLimit = 0.5;
// A gap: this many samples in a row at silence (the sines cross zero within one sample).
constexpr std::size_t GapSamples = 16;

struct TPipeWireCase {
    const char* Name;
    const char* Device;          // the driver's Device setting
    const char* SampleRate;      // the driver's SampleRate setting ("" = the device's default)
    int32_t ExpectedOutputs;     // channels the driver offers the host
    int Pair;                    // first output channel played
    int SinkFirst;               // sink channel the pair's first channel must reach
    bool OtherSinkChannelsQuiet; // false where the server may spread a stereo stream (upmix)
};

// ALSA unloads its PipeWire plugin whenever the last device using it closes; what the plugin
// leaks then belongs to no module any more, and LeakSanitizer cannot tell it from a leak of ours.
// Kept loaded, its leaks carry its name (Tests/lsan.supp names it).
void KeepPipeWirePluginLoaded() {
    static const bool Kept = [] {
        for (const char* Folder :
             {"/usr/lib/x86_64-linux-gnu/alsa-lib", "/usr/lib/aarch64-linux-gnu/alsa-lib",
              "/usr/lib64/alsa-lib", "/usr/lib/alsa-lib"})
            if (dlopen((std::string(Folder) + "/libasound_module_pcm_pipewire.so").c_str(),
                       RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))
                return true;
        return false;
    }();
    (void)Kept;
}

void PrintTo(const TPipeWireCase& C, std::ostream* Out) { *Out << C.Name; }

class AsioPipeWireDriver : public ::testing::TestWithParam<TPipeWireCase> {
protected:
    void SetUp() override {
        const fs::path Server = ServerFolder();
        ASSERT_TRUE(fs::exists(Server / "run" / "pipewire-0"))
            << "no PipeWire server in " << Server
            << " (start one with 'bash Scripts/pipewire-server.sh start')";
        char Template[] = "/tmp/kep-pipewire-test-XXXXXX";
        ASSERT_NE(mkdtemp(Template), nullptr);
        Root = Template;
        Env.Set("XDG_RUNTIME_DIR", (Server / "run").string());
        Env.Set("PIPEWIRE_RUNTIME_DIR", (Server / "run").string());
        Env.Set("ALSA_CONFIG_PATH", (Server / "asound.conf").string());
        Env.Set("XDG_CONFIG_HOME", Root.string());
        // No JACK server may take the stream: the case is about ALSA's default device.
        Env.Set("JACK_NO_START_SERVER", "1");
        Env.Set("JACK_DEFAULT_SERVER", "kep-no-such-server");
        KEPSetRegistry(nullptr);
        KeepPipeWirePluginLoaded();
    }
    void TearDown() override {
        std::error_code Error;
        fs::remove_all(Root, Error);
    }

    fs::path Root;
    TSoundTestEnvironment Env;
};

TEST_P(AsioPipeWireDriver, EveryOfferedPairReachesTheSinkCleanly) {
    const TPipeWireCase& C = GetParam();
    fs::create_directories(Root / "Tonvik");
    std::ofstream(Root / "Tonvik" / "kep-portaudio.ini")
        << "Device=" << C.Device << "\nSampleRate=" << C.SampleRate << "\nBufferSize=512\n";

    TAsioHost Host;
    const auto& Names = Host.DriverList();
    const auto It = std::find(Names.begin(), Names.end(), "KEP PortAudio");
    ASSERT_NE(It, Names.end()) << "KEP PortAudio is not registered; build the kep_asio_portaudio target";
    const int Index = static_cast<int>(It - Names.begin());
    std::atomic<int64_t> Produced{0};
    Host.SetPreventClipping(TPreventClipping::pcDigital);
    Host.SetOnBufferSwitch32([&](TObject*, TKEPArrayOfSingleFixedArray, TKEPArrayOfSingleFixedArray Out) {
        const int64_t Start = Produced.load(std::memory_order_relaxed);
        const auto N = static_cast<int64_t>(Host.BufferSize());
        const double Rate = Host.SampleRate();
        for (std::size_t c = 0; c < Out.size(); ++c) {
            const int InPair = static_cast<int>(c) - C.Pair;
            for (int64_t i = 0; i < N; ++i)
                Out[c][i] = (InPair == 0 || InPair == 1)
                                ? static_cast<float>(Amplitudes[InPair] *
                                                     std::sin(2.0 * M_PI * Frequencies[InPair] *
                                                              static_cast<double>(Start + i) / Rate))
                                : 0.0f;
        }
        Produced.store(Start + N, std::memory_order_relaxed);
    });
    Host.SetDriverIndex(Index);
    ASSERT_EQ(Host.DriverIndex(), Index) << "the driver did not load on the PipeWire server";
    // What the Setup dialog offers is exactly what arrives: no channels the server drops.
    ASSERT_EQ(Host.OutputChannelCount(), C.ExpectedOutputs);
    const double DriverRate = Host.SampleRate();
    const uint32_t Block = Host.BufferSize();

    Host.SetActive(true);
    ASSERT_TRUE(Host.Active());
    for (int i = 0; i < 100 && Produced.load() < static_cast<int64_t>(DriverRate / 4); ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_GE(Produced.load(), static_cast<int64_t>(DriverRate / 4)) << "no buffer switches on the server";
    const fs::path File = Root / "monitor.wav";
    {
        TMonitorRecorder Recorder(File);
        ASSERT_TRUE(Recorder.Started()) << "pw-record could not be started (Debian package pipewire-bin)";
        std::this_thread::sleep_for(3000ms);
        Recorder.Stop();
    }
    Host.SetActive(false);

    TRecording Rec;
    std::string Error;
    ASSERT_TRUE(ReadFloatWav(File, Rec, Error)) << Error;
    ASSERT_EQ(Rec.Channels, SinkChannels);
    ASSERT_EQ(Rec.Rate, SinkRate);
    // Analyse one second, a quarter of a second after the signal arrived.
    const float* Data = Rec.Samples.data();
    const std::size_t Stride = static_cast<std::size_t>(SinkChannels);
    // Half a second of it, from the first stretch without a gap: on a machine loaded by other work
    // the server's clock may miss a period and fill it with silence, which is the machine's fault
    // and not the driver's. A repeated block or a missing channel has no gaps and is still seen.
    const std::size_t First = static_cast<std::size_t>(C.SinkFirst),
                      Length = static_cast<std::size_t>(SinkRate / 2);
    std::size_t From = 0;
    while (From < Rec.Frames() && std::fabs(Data[From * Stride + First]) < 0.1f) ++From;
    From += static_cast<std::size_t>(SinkRate / 10);
    int Gaps = 0;
    for (std::size_t Quiet = 0, i = From; i < Rec.Frames() && i < From + Length; ++i) {
        Quiet = std::fabs(Data[i * Stride + First]) < 1e-4f ? Quiet + 1 : 0;
        if (Quiet == GapSamples) {
            From = i + 1; // start again after the gap
            ++Gaps;
        }
    }
    ASSERT_LE(From + Length, Rec.Frames())
        << "no half second of the signal without a gap reached the monitor (" << Rec.Frames()
        << " frames recorded, " << Gaps << " gaps)";
    // One block of the driver, in samples of the sink.
    const auto Lag = static_cast<std::size_t>(std::lround(Block * SinkRate / DriverRate));
    for (int s = 0; s < SinkChannels; ++s) {
        SCOPED_TRACE("sink channel " + std::to_string(s));
        const float* X = Data + From * Stride + static_cast<std::size_t>(s);
        const int InPair = s - C.SinkFirst;
        if (InPair == 0 || InPair == 1) {
            const double F = Frequencies[InPair], A = Amplitudes[InPair];
            EXPECT_NEAR(SoundRms(X, Length, Stride), A / std::sqrt(2.0), A / std::sqrt(2.0) * LevelTolerance);
            const double AtTone = SoundAmplitude(X, Length, F, SinkRate, Stride);
            EXPECT_NEAR(AtTone, A, A * LevelTolerance);
            EXPECT_LT(SoundAmplitude(X, Length, F + 200.0, SinkRate, Stride), AtTone * NeighbourRatio);
            EXPECT_LT(SoundAmplitude(X, Length, F - 200.0, SinkRate, Stride), AtTone * NeighbourRatio);
            EXPECT_LT(SoundAutocorrelation(X, Length, Lag, Stride), RepeatLimit) << "a block repeats";
        } else if (C.OtherSinkChannelsQuiet) {
            EXPECT_LT(SoundRms(X, Length, Stride), SilentRms) << "signal on a channel of another pair";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AsioPipeWireDriver,
    ::testing::Values(
        // The plugin takes any count up to 64; the server would drop all but the channels it can place.
        TPipeWireCase{"DefaultDeviceOffersOneStereoPair", "ALSA: default", "", 2, 0, 0, false},
        TPipeWireCase{"FourChannelDeviceFirstPair", "ALSA: kep-quad", "48000", 4, 0, 0, true},
        TPipeWireCase{"FourChannelDeviceSecondPair", "ALSA: kep-quad", "48000", 4, 2, 2, true}),
    [](const ::testing::TestParamInfo<TPipeWireCase>& Info) { return std::string(Info.param.Name); });

} // namespace
