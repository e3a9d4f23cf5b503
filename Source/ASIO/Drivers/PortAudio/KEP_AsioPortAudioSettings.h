// Settings of the universal (PortAudio) driver and the devices it can play to.
//
// The settings live in "kep-portaudio.ini" in the user's configuration folder
// ($XDG_CONFIG_HOME/Tonvik, else ~/.config/Tonvik) as "Key=Value" lines: Device (the device's
// "<host API>: <device name>" text, empty = the default device), SampleRate (Hz, 0 = the
// device's default) and BufferSize (samples). Reading never fails: a missing file or a value out
// of range gives the default. Writing replaces the file atomically (temporary file and rename)
// and reports failure by its result; the old file is then unchanged.
//
// The device functions need an initialised PortAudio (Pa_Initialize) and run on the thread that
// controls the driver; none of this is real-time safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TKEPPortAudioSettings {
    static constexpr int32_t MinBufferSize = 32;
    static constexpr int32_t MaxBufferSize = 8192;
    static constexpr int32_t DefaultBufferSize = 512;

    std::string Device;
    double SampleRate = 0.0;
    int32_t BufferSize = DefaultBufferSize;

    friend bool operator==(const TKEPPortAudioSettings&, const TKEPPortAudioSettings&) = default;
};

// Full path of the settings file; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::string KEPPortAudioSettingsPath();
TKEPPortAudioSettings KEPLoadPortAudioSettings();
bool KEPSavePortAudioSettings(const TKEPPortAudioSettings& Settings);

struct TKEPPortAudioDevice {
    int Index = -1;   // PortAudio device index
    std::string Name; // "<host API>: <device name>"
    // The channels the device really plays, at most what PortAudio reports: a software device
    // that takes any count (a sound server's plugin) counts as stereo.
    int32_t OutputChannels = 0;
    double DefaultSampleRate = 0.0;
};

// After a JACK server went away under a running stream, PortAudio cannot let go of that stream
// (stopping, closing or terminating would wait for the dead server forever), so it stays
// initialised with its JACK client dead: from then on the device functions leave the JACK
// host API out. Process-wide; the library keeps itself loaded once this happened.
void KEPMarkJackServerLost();
bool KEPJackServerLost();

// Every device with at least one output channel.
std::vector<TKEPPortAudioDevice> KEPPortAudioOutputDevices();
// The device named in the settings when it exists; otherwise the default output device of the
// JACK host API when a JACK server runs, otherwise PortAudio's default output device. Index -1
// when there is no output device at all.
TKEPPortAudioDevice KEPChoosePortAudioDevice(const std::string& Name);
// The rates among the common ones (8 kHz ... 192 kHz) that the device can play with Channels
// output channels of 32-bit floats.
std::vector<double> KEPSupportedSampleRates(const TKEPPortAudioDevice& Device);
bool KEPDeviceSupportsRate(const TKEPPortAudioDevice& Device, double Rate);
// True when the device opens a stream of Channels 32-bit float outputs at Rate.
bool KEPDeviceTakesChannels(const TKEPPortAudioDevice& Device, int32_t Channels, double Rate);
