#include "KEP_AsioPortAudioSettings.h"

#include "KEP_PlatformAtomicWrite.h"
#include "KEP_Types.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::atomic<bool> JackServerLost{false};

bool IsJackDevice(int Index) {
    const PaDeviceInfo* Info = Pa_GetDeviceInfo(Index);
    const PaHostApiInfo* Api = Info ? Pa_GetHostApiInfo(Info->hostApi) : nullptr;
    return Api && Api->type == paJACK;
}

std::string Trim(const std::string& S) {
    const auto B = S.find_first_not_of(" \t\r\n");
    if (B == std::string::npos) return {};
    const auto E = S.find_last_not_of(" \t\r\n");
    return S.substr(B, E - B + 1);
}

std::string DeviceName(int Index) {
    const PaDeviceInfo* Info = Pa_GetDeviceInfo(Index);
    if (!Info) return {};
    const PaHostApiInfo* Api = Pa_GetHostApiInfo(Info->hostApi);
    return std::string(Api ? Api->name : "?") + ": " + (Info->name ? Info->name : "?");
}

bool TakesChannels(int Index, int Channels, double Rate) {
    const PaDeviceInfo* Info = Pa_GetDeviceInfo(Index);
    if (!Info) return false;
    PaStreamParameters Out{};
    Out.device = Index;
    Out.channelCount = Channels;
    Out.sampleFormat = paFloat32 | paNonInterleaved;
    Out.suggestedLatency = Info->defaultLowOutputLatency;
    return Pa_IsFormatSupported(nullptr, &Out, Rate) == paFormatIsSupported;
}

// The channel range an ALSA device takes itself (PortAudio would pad a narrower request up to
// the device's minimum, so only ALSA can tell). False when the device does not open.
bool AlsaChannelRange(const char* Pcm, unsigned& Min, unsigned& Max) {
    snd_pcm_t* Handle = nullptr;
    if (snd_pcm_open(&Handle, Pcm, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
    snd_pcm_hw_params_t* Params = nullptr;
    bool Known = snd_pcm_hw_params_malloc(&Params) >= 0 && snd_pcm_hw_params_any(Handle, Params) >= 0 &&
                 snd_pcm_hw_params_get_channels_min(Params, &Min) >= 0 &&
                 snd_pcm_hw_params_get_channels_max(Params, &Max) >= 0;
    if (Params) snd_pcm_hw_params_free(Params);
    snd_pcm_close(Handle);
    return Known;
}

// The output channels a device really plays. A JACK device has the server's playback ports, a
// hardware device ("... (hw:0,0)") its own channels, and a plugin set to a count that count. A
// software device that takes any count from one channel up (the PipeWire plugin says 64, the
// PulseAudio plugin 32) hands the stream to a sound server, which places the channels on its
// sink by position and drops the ones it cannot place; how many the sink has is not visible
// here. Such a device is played as stereo, the layout every server takes unchanged onto its
// sink's front pair.
int32_t PlayableOutputChannels(const PaDeviceInfo& Info) {
    constexpr int32_t ServerLayout = 2;
    const int32_t Reported = Info.maxOutputChannels;
    const PaHostApiInfo* Api = Pa_GetHostApiInfo(Info.hostApi);
    if (Reported <= ServerLayout || !Api || Api->type != paALSA || !Info.name) return Reported;
    if (std::strstr(Info.name, "(hw:")) return Reported;
    unsigned Min = 0, Max = 0;
    return AlsaChannelRange(Info.name, Min, Max) && Min <= 1 ? ServerLayout : Reported;
}

TKEPPortAudioDevice Describe(int Index) {
    TKEPPortAudioDevice D;
    const PaDeviceInfo* Info = Pa_GetDeviceInfo(Index);
    if (!Info || Info->maxOutputChannels < 1) return D;
    if (JackServerLost.load() && IsJackDevice(Index)) return D;
    D.Index = Index;
    D.Name = DeviceName(Index);
    D.OutputChannels = PlayableOutputChannels(*Info);
    D.DefaultSampleRate = Info->defaultSampleRate;
    return D;
}

} // namespace

void KEPMarkJackServerLost() { JackServerLost.store(true); }
bool KEPJackServerLost() { return JackServerLost.load(); }

std::string KEPPortAudioSettingsPath() {
    std::filesystem::path Folder;
    if (const char* Config = std::getenv("XDG_CONFIG_HOME"); Config && *Config)
        Folder = Config;
    else if (const char* Home = std::getenv("HOME"); Home && *Home)
        Folder = std::filesystem::path(Home) / ".config";
    else
        return {};
    return (Folder / "Tonvik" / "kep-portaudio.ini").string();
}

TKEPPortAudioSettings KEPLoadPortAudioSettings() {
    TKEPPortAudioSettings S;
    const std::string Path = KEPPortAudioSettingsPath();
    if (Path.empty()) return S;
    std::ifstream In(Path);
    std::string Line;
    while (std::getline(In, Line)) {
        const auto Eq = Line.find('=');
        if (Eq == std::string::npos) continue;
        const std::string Key = Trim(Line.substr(0, Eq)), Value = Trim(Line.substr(Eq + 1));
        try {
            if (Key == "Device") {
                S.Device = Value;
            } else if (Key == "SampleRate") {
                const double R = std::stod(Value);
                S.SampleRate = (R >= 8000.0 && R <= 384000.0) ? R : 0.0;
            } else if (Key == "BufferSize") {
                const long B = std::stol(Value);
                if (B >= TKEPPortAudioSettings::MinBufferSize && B <= TKEPPortAudioSettings::MaxBufferSize)
                    S.BufferSize = static_cast<int32_t>(B);
            }
        } catch (const std::exception&) {
            // A value that does not parse keeps its default.
        }
    }
    return S;
}

bool KEPSavePortAudioSettings(const TKEPPortAudioSettings& Settings) {
    const std::string Path = KEPPortAudioSettingsPath();
    if (Path.empty()) return false;
    std::error_code Error;
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path(), Error);
    std::ostringstream Out;
    Out.imbue(std::locale::classic());
    Out << "Device=" << Settings.Device << "\n";
    Out << "SampleRate=" << Settings.SampleRate << "\n";
    Out << "BufferSize=" << Settings.BufferSize << "\n";
    try {
        WriteFileAtomically(Path, Out.str());
    } catch (const EKEPError&) {
        return false;
    }
    return true;
}

std::vector<TKEPPortAudioDevice> KEPPortAudioOutputDevices() {
    std::vector<TKEPPortAudioDevice> List;
    const int Count = Pa_GetDeviceCount();
    for (int i = 0; i < Count; ++i)
        if (TKEPPortAudioDevice D = Describe(i); D.Index >= 0) List.push_back(D);
    return List;
}

TKEPPortAudioDevice KEPChoosePortAudioDevice(const std::string& Name) {
    if (!Name.empty())
        for (const TKEPPortAudioDevice& D : KEPPortAudioOutputDevices())
            if (D.Name == Name) return D;
    const PaHostApiIndex Jack = JackServerLost.load() ? -1 : Pa_HostApiTypeIdToHostApiIndex(paJACK);
    if (Jack >= 0)
        if (const PaHostApiInfo* Api = Pa_GetHostApiInfo(Jack); Api && Api->defaultOutputDevice != paNoDevice)
            if (TKEPPortAudioDevice D = Describe(Api->defaultOutputDevice); D.Index >= 0) return D;
    if (Pa_GetDefaultOutputDevice() != paNoDevice)
        if (TKEPPortAudioDevice D = Describe(Pa_GetDefaultOutputDevice()); D.Index >= 0) return D;
    const std::vector<TKEPPortAudioDevice> All = KEPPortAudioOutputDevices();
    return All.empty() ? TKEPPortAudioDevice{} : All.front();
}

bool KEPDeviceSupportsRate(const TKEPPortAudioDevice& Device, double Rate) {
    if (Device.Index < 0 || !(Rate > 0.0)) return false;
    return TakesChannels(Device.Index, Device.OutputChannels, Rate);
}

bool KEPDeviceTakesChannels(const TKEPPortAudioDevice& Device, int32_t Channels, double Rate) {
    if (Device.Index < 0 || Channels < 1 || !(Rate > 0.0)) return false;
    return TakesChannels(Device.Index, Channels, Rate);
}

std::vector<double> KEPSupportedSampleRates(const TKEPPortAudioDevice& Device) {
    std::vector<double> Rates;
    for (double R :
         {8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0})
        if (KEPDeviceSupportsRate(Device, R)) Rates.push_back(R);
    return Rates;
}
