// The universal (PortAudio) driver module on a real sound server: the host plays a known signal
// through it to the JACK server, a JACK client of the test records what arrives, and level,
// frequency and waveform are compared. A second case runs the driver on a private JACK server
// and takes that server away while playing: the driver must ask for a reset and the reloaded
// driver must play on another device.
//
// The server is real: Scripts/sound-server.sh starts one for the test command. Without one the
// cases fail and say so.
#include "KEP_AsioHost.h"
#include "KEP_AsioSoundTestSupport.h"
#include "KEP_PlatformRegistry.h"

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The few libjack entry points the recording client needs, looked up at run time so that the
// test links nothing but what the rest of the folder links.
struct TJackApi {
    void* Library = nullptr;
    decltype(&jack_client_open) ClientOpen = nullptr;
    decltype(&jack_client_close) ClientClose = nullptr;
    decltype(&jack_port_register) PortRegister = nullptr;
    decltype(&jack_port_get_buffer) PortGetBuffer = nullptr;
    decltype(&jack_port_name) PortName = nullptr;
    decltype(&jack_set_process_callback) SetProcessCallback = nullptr;
    decltype(&jack_activate) Activate = nullptr;
    decltype(&jack_deactivate) Deactivate = nullptr;
    decltype(&jack_get_ports) GetPorts = nullptr;
    decltype(&jack_free) Free = nullptr;
    decltype(&jack_connect) Connect = nullptr;
    decltype(&jack_get_sample_rate) GetSampleRate = nullptr;

    bool Load() {
        Library = dlopen("libjack.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!Library) return false;
        auto Get = [this](auto& Fn, const char* Name) {
            Fn = reinterpret_cast<std::remove_reference_t<decltype(Fn)>>(dlsym(Library, Name));
            return Fn != nullptr;
        };
        return Get(ClientOpen, "jack_client_open") && Get(ClientClose, "jack_client_close") &&
               Get(PortRegister, "jack_port_register") && Get(PortGetBuffer, "jack_port_get_buffer") &&
               Get(PortName, "jack_port_name") && Get(SetProcessCallback, "jack_set_process_callback") &&
               Get(Activate, "jack_activate") && Get(Deactivate, "jack_deactivate") &&
               Get(GetPorts, "jack_get_ports") && Get(Free, "jack_free") && Get(Connect, "jack_connect") &&
               Get(GetSampleRate, "jack_get_sample_rate");
    }
};

TJackApi& Jack() {
    static TJackApi Api;
    static const bool Loaded = Api.Load();
    (void)Loaded;
    return Api;
}

// Records two input ports into preallocated buffers while Recording is set. The JACK process
// thread is the only writer; Frames publishes how much is valid.
class TCapture {
public:
    static constexpr std::size_t Capacity = 48000 * 8;

    bool Open(std::string& Error) {
        if (!Jack().ClientOpen) {
            Error = "libjack.so.0 could not be loaded";
            return false;
        }
        jack_status_t Status{};
        const std::string Name = "kep-capture-" + std::to_string(getpid());
        Client = Jack().ClientOpen(Name.c_str(), JackNoStartServer, &Status);
        if (!Client) {
            Error = "no JACK server answers (start one with 'bash Scripts/sound-server.sh start')";
            return false;
        }
        for (int c = 0; c < 2; ++c) {
            Ports[c] = Jack().PortRegister(Client, c == 0 ? "in_l" : "in_r", JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsInput, 0);
            Data[c].assign(Capacity, 0.0f);
        }
        Jack().SetProcessCallback(Client, &TCapture::Process, this);
        return Ports[0] && Ports[1] && Jack().Activate(Client) == 0;
    }
    ~TCapture() {
        if (!Client) return;
        Jack().Deactivate(Client);
        Jack().ClientClose(Client);
    }

    double SampleRate() const { return Client ? Jack().GetSampleRate(Client) : 0.0; }

    // Output ports of other clients than the server's own and ours, sorted by name.
    std::vector<std::string> ForeignOutputs() const {
        std::vector<std::string> Names;
        const char** List = Jack().GetPorts(Client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        for (const char** P = List; P && *P; ++P) {
            const std::string Name = *P;
            if (Name.rfind("system:", 0) != 0 && Name.rfind("kep-capture", 0) != 0) Names.push_back(Name);
        }
        if (List) Jack().Free(List);
        std::sort(Names.begin(), Names.end());
        return Names;
    }
    bool ConnectFrom(const std::string& Source, int Channel) {
        return Jack().Connect(Client, Source.c_str(), Jack().PortName(Ports[Channel])) == 0;
    }

    std::atomic<bool> Recording{false};
    std::atomic<std::size_t> Frames{0};
    std::vector<float> Data[2];

private:
    static int Process(jack_nframes_t N, void* Arg) {
        auto* Self = static_cast<TCapture*>(Arg);
        if (!Self->Recording.load(std::memory_order_acquire)) return 0;
        const std::size_t At = Self->Frames.load(std::memory_order_relaxed);
        const std::size_t Count = std::min<std::size_t>(N, Capacity - At);
        for (int c = 0; c < 2; ++c) {
            const auto* In = static_cast<const float*>(Jack().PortGetBuffer(Self->Ports[c], N));
            std::copy(In, In + Count, Self->Data[c].begin() + static_cast<std::ptrdiff_t>(At));
        }
        Self->Frames.store(At + Count, std::memory_order_release);
        return 0;
    }

    jack_client_t* Client = nullptr;
    jack_port_t* Ports[2] = {nullptr, nullptr};
};

// The signal: channel 0 a 1000 Hz sine of amplitude 0.5, channel 1 a 1500 Hz sine of 0.25.
constexpr double Frequencies[2] = {1000.0, 1500.0};
constexpr double Amplitudes[2] = {0.5, 0.25};
float Signal(int Channel, int64_t Frame, double Rate) {
    return static_cast<float>(Amplitudes[Channel] * std::sin(2.0 * M_PI * Frequencies[Channel] *
                                                             static_cast<double>(Frame) / Rate));
}

// Level within 1 % (the path is float end to end), frequency by the Goertzel power at the tone
// against 200 Hz beside it, waveform sample by sample once aligned.
constexpr double LevelTolerance = 0.01;
constexpr double NeighbourRatio = 0.01;
constexpr float WaveformTolerance = 1e-6f;

class AsioUniversalDriver : public ::testing::Test {
protected:
    void SetUp() override {
        char Template[] = "/tmp/kep-universal-test-XXXXXX";
        ASSERT_NE(mkdtemp(Template), nullptr);
        Root = Template;
        Env.Set("XDG_CONFIG_HOME", Root.string()); // no saved settings: the default device
        Env.Set("JACK_NO_START_SERVER", "1");
        // ALSA gets a configuration with one null device: the test is about the JACK server, and
        // the machine's ALSA plugins (which PortAudio probes) leak memory when ALSA unloads them,
        // which LeakSanitizer can no longer attribute.
        const fs::path AlsaConfig = Root / "asound.conf";
        std::ofstream(AlsaConfig) << "pcm.!default { type null }\n";
        Env.Set("ALSA_CONFIG_PATH", AlsaConfig.string());
        KEPSetRegistry(nullptr);
    }
    void TearDown() override {
        std::error_code Error;
        fs::remove_all(Root, Error);
    }

    int IndexOf(TAsioHost& Host, const std::string& Name) {
        const auto& Names = Host.DriverList();
        const auto It = std::find(Names.begin(), Names.end(), Name);
        return It == Names.end() ? -1 : static_cast<int>(It - Names.begin());
    }

    void PlaySignal(TAsioHost& Host) {
        Host.SetPreventClipping(TPreventClipping::pcDigital);
        Host.SetOnBufferSwitch32(
            [this, &Host](TObject*, TKEPArrayOfSingleFixedArray, TKEPArrayOfSingleFixedArray Out) {
                const int64_t Start = Produced.load(std::memory_order_relaxed);
                const auto N = static_cast<int64_t>(Host.BufferSize());
                const double Rate = Host.SampleRate();
                for (std::size_t c = 0; c < Out.size() && c < 2; ++c)
                    for (int64_t i = 0; i < N; ++i) Out[c][i] = Signal(static_cast<int>(c), Start + i, Rate);
                Produced.store(Start + N, std::memory_order_relaxed);
            });
    }

    fs::path Root;
    TSoundTestEnvironment Env;
    std::atomic<int64_t> Produced{0};
};

TEST_F(AsioUniversalDriver, PlaysAKnownSignalToTheSoundServer) {
    TCapture Capture;
    std::string Error;
    ASSERT_TRUE(Capture.Open(Error)) << "The real-sound test needs a JACK server: " << Error;
    const double ServerRate = Capture.SampleRate();

    TAsioHost Host;
    const int Index = IndexOf(Host, "KEP PortAudio");
    ASSERT_GE(Index, 0) << "KEP PortAudio is not registered; build the kep_asio_portaudio target";
    PlaySignal(Host);
    // The driver's ports are those that appear once it has loaded (ports of other programs on the
    // same server were there before).
    const std::vector<std::string> Before = Capture.ForeignOutputs();
    Host.SetDriverIndex(Index);
    ASSERT_EQ(Host.DriverIndex(), Index) << "the driver did not load on this machine's sound server";
    EXPECT_EQ(Host.DriverName(), "KEP PortAudio");
    ASSERT_GE(Host.OutputChannelCount(), 2);
    EXPECT_EQ(Host.InputChannelCount(), 0);
    EXPECT_EQ(Host.OutputChannelInfos(0).type, TAsioSampleType::ASIOSTFloat32LSB);
    EXPECT_EQ(Host.SampleRate(), ServerRate);
    // The server runs at one rate only, and the driver says so.
    EXPECT_EQ(Host.CanSampleRate(ServerRate), ASE_OK);
    EXPECT_NE(Host.CanSampleRate(ServerRate == 48000.0 ? 44100.0 : 48000.0), ASE_OK);
    EXPECT_EQ(Host.BufferSize(), 512u);

    Host.SetActive(true);
    ASSERT_TRUE(Host.Active());
    std::vector<std::string> Outputs;
    for (int i = 0; i < 50 && Outputs.size() < 2; ++i) {
        std::this_thread::sleep_for(50ms);
        Outputs.clear();
        for (const std::string& Name : Capture.ForeignOutputs())
            if (std::find(Before.begin(), Before.end(), Name) == Before.end()) Outputs.push_back(Name);
    }
    ASSERT_GE(Outputs.size(), 2u) << "the driver's JACK ports did not appear";
    ASSERT_TRUE(Capture.ConnectFrom(Outputs[0], 0)) << Outputs[0];
    ASSERT_TRUE(Capture.ConnectFrom(Outputs[1], 1)) << Outputs[1];
    std::this_thread::sleep_for(200ms); // let the connections settle
    Capture.Recording.store(true, std::memory_order_release);
    const std::size_t Wanted = static_cast<std::size_t>(ServerRate); // one second
    for (int i = 0; i < 100 && Capture.Frames.load(std::memory_order_acquire) < Wanted; ++i)
        std::this_thread::sleep_for(50ms);
    Capture.Recording.store(false);
    Host.SetActive(false);
    const std::size_t Frames = Capture.Frames.load(std::memory_order_acquire);
    ASSERT_GE(Frames, Wanted) << "the server delivered too little in 5 s";
    EXPECT_GT(Produced.load(), static_cast<int64_t>(Wanted));

    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const float* X = Capture.Data[c].data();
        const double Expected = Amplitudes[c] / std::sqrt(2.0);
        EXPECT_NEAR(SoundRms(X, Frames), Expected, Expected * LevelTolerance);
        const double AtTone = SoundAmplitude(X, Frames, Frequencies[c], ServerRate);
        EXPECT_NEAR(AtTone, Amplitudes[c], Amplitudes[c] * LevelTolerance);
        EXPECT_LT(SoundAmplitude(X, Frames, Frequencies[c] + 200.0, ServerRate), AtTone * NeighbourRatio);
        EXPECT_LT(SoundAmplitude(X, Frames, Frequencies[c] - 200.0, ServerRate), AtTone * NeighbourRatio);
        // Waveform: find the phase of the first sample, then every sample must follow. A lost or
        // repeated block (512 samples, not a whole number of periods) breaks the alignment.
        const int Period = static_cast<int>(ServerRate / Frequencies[c] * 2); // covers both tones
        int Best = -1;
        for (int p = 0; p < Period * 4 && Best < 0; ++p) {
            bool Same = true;
            for (int i = 0; i < 64 && Same; ++i)
                Same = std::fabs(X[i] - Signal(c, p + i, ServerRate)) < WaveformTolerance;
            if (Same) Best = p;
        }
        ASSERT_GE(Best, 0) << "the recorded waveform matches no phase of the signal";
        std::size_t Off = 0;
        for (std::size_t i = 0; i < Frames; ++i)
            if (std::fabs(X[i] - Signal(c, Best + static_cast<int64_t>(i), ServerRate)) >= WaveformTolerance)
                ++Off;
        EXPECT_EQ(Off, 0u) << "samples that differ from the signal";
    }
}

// The driver's settings file: what it names is used when the device can do it, anything else
// falls back to the defaults.
struct TSettingsCase {
    const char* Name;
    std::string Content;
    uint32_t BufferSize;
};

TEST_F(AsioUniversalDriver, SavedSettingsChooseTheBufferSizeAndFallBackWhenUnusable) {
    TCapture Capture;
    std::string Error;
    ASSERT_TRUE(Capture.Open(Error)) << "The real-sound test needs a JACK server: " << Error;
    const std::string Jack = "JACK Audio Connection Kit: system";
    static const char Garbage[] = "\0\xff\xfe=\n\x80\x81"
                                  "BufferSize\0=128\n";
    const TSettingsCase Cases[] = {
        {"named device and size", "Device=" + Jack + "\nBufferSize=256\nSampleRate=48000\n", 256},
        {"unknown device, unplayable rate", "Device=No Such Device\nSampleRate=44100\nBufferSize=1024\n",
         1024},
        {"size below the minimum", "BufferSize=5\n", 512},
        {"size above the maximum", "BufferSize=100000\n", 512},
        {"values that do not parse", "BufferSize=abc\nSampleRate=\x01\x02\nDevice\n=\n", 512},
        {"truncated line", "BufferSize=2", 512},
        {"binary garbage", std::string(Garbage, sizeof Garbage - 1), 512},
        {"no file", "", 512},
    };
    const fs::path Folder = Root / "Tonvik";
    fs::create_directories(Folder);
    for (const TSettingsCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const fs::path File = Folder / "kep-portaudio.ini";
        fs::remove(File);
        if (!C.Content.empty()) std::ofstream(File, std::ios::binary) << C.Content;
        TAsioHost Host;
        const int Index = IndexOf(Host, "KEP PortAudio");
        ASSERT_GE(Index, 0);
        Host.SetDriverIndex(Index);
        ASSERT_EQ(Host.DriverIndex(), Index);
        EXPECT_EQ(Host.BufferSize(), C.BufferSize);
        EXPECT_EQ(Host.SampleRate(), Capture.SampleRate()); // the only rate the server plays
        EXPECT_GE(Host.OutputChannelCount(), 2);
    }
}

// Starts a JACK server of its own under a private name and ends it on request.
class TPrivateServer {
public:
    explicit TPrivateServer(std::string ServerName) : FName(std::move(ServerName)) {
        std::vector<std::string> Args = {"jackd", "--no-realtime", "-n", FName, "-d", "dummy",
                                         "-r",    "48000",         "-p", "256"};
        std::vector<char*> Argv;
        for (std::string& A : Args) Argv.push_back(A.data());
        Argv.push_back(nullptr);
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&FPid, "jackd", &Actions, nullptr, Argv.data(), environ) != 0) FPid = -1;
        posix_spawn_file_actions_destroy(&Actions);
    }
    ~TPrivateServer() { Kill(); }
    bool Started() const { return FPid > 0; }
    // SIGTERM lets the server leave JACK's table of servers (it has room for eight, and an
    // entry of a killed server stays until a server of the same name starts).
    void Kill() { EndChildProcess(FPid, SIGTERM, 100); }

private:
    std::string FName;
    pid_t FPid = -1;
};

TEST_F(AsioUniversalDriver, ASoundServerThatGoesAwayWhilePlayingMakesTheDriverAskForAReset) {
    const std::string Name = "kep-loss-" + std::to_string(getpid());
    TPrivateServer Server(Name);
    ASSERT_TRUE(Server.Started()) << "jackd could not be started (Debian package jackd2)";
    Env.Set("JACK_DEFAULT_SERVER", Name);
    {
        // Wait until the private server answers.
        bool Up = false;
        for (int i = 0; i < 100 && !Up; ++i) {
            std::this_thread::sleep_for(50ms);
            jack_status_t Status{};
            if (jack_client_t* C = Jack().ClientOpen
                                       ? Jack().ClientOpen("kep-probe", JackNoStartServer, &Status)
                                       : nullptr) {
                Jack().ClientClose(C);
                Up = true;
            }
        }
        ASSERT_TRUE(Up) << "the private JACK server did not answer";
    }

    TAsioHost Host;
    const int Index = IndexOf(Host, "KEP PortAudio");
    ASSERT_GE(Index, 0);
    std::atomic<int> Resets{0}, FailedResets{0};
    Host.OnReset = [&](TObject*) { Resets.fetch_add(1); };
    Host.OnResetFailed = [&](TObject*) { FailedResets.fetch_add(1); };
    PlaySignal(Host);
    Host.SetDriverIndex(Index);
    ASSERT_EQ(Host.DriverIndex(), Index);
    ASSERT_EQ(Host.SampleRate(), 48000.0);
    Host.SetActive(true);
    ASSERT_TRUE(Host.Active());
    for (int i = 0; i < 100 && Produced.load() < 48000 / 4; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_GE(Produced.load(), 48000 / 4) << "no buffer switches on the private server";

    Server.Kill();
    // The driver's watchdog asks on its own thread; the reload runs here, as on the owner's
    // thread of an application.
    for (int i = 0; i < 200 && !Host.HandleResetRequest(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(Resets.load() + FailedResets.load(), 1) << "the host was not asked for a reset";
    // The reloaded driver leaves the lost server alone and takes the other device there is (the
    // test's ALSA null device), and the host runs on: blocks keep coming.
    EXPECT_EQ(Resets.load(), 1) << Host.LastResetError();
    EXPECT_TRUE(Host.Active());
    EXPECT_EQ(Host.DriverIndex(), Index);
    const int64_t After = Produced.load();
    for (int i = 0; i < 100 && Produced.load() < After + 4096; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_GE(Produced.load(), After + 4096) << "no blocks after the reload";
    Host.SetActive(false);
}

} // namespace
