// The universal driver: plays the host's output channels through PortAudio to the system's
// sound output (ALSA devices, and the JACK server when one runs). Every output channel the
// chosen device really plays (see TKEPPortAudioDevice::OutputChannels) is one ASIOSTFloat32LSB
// channel with two buffer halves; there are no inputs. The stream opens the channels up to the
// highest one the host created buffers for (all of them where the device insists).
//
// Device, sample rate and buffer size come from the driver's settings file (see
// KEP_AsioPortAudioSettings.h) and are chosen in its control panel; a change there asks the
// host for a reset once the dialog has closed, and the reloaded driver uses the new settings.
// canSampleRate answers from what the device supports.
//
// Threads. The control operations run on the host's thread. PortAudio's real-time thread runs
// the stream callback, which calls the host's buffer switch for one half and then hands that
// half to PortAudio; it allocates nothing and takes no lock. A watchdog thread notices a device
// that goes away while running (the stream stops on its own or its clock stands still), ends
// the stream and asks the host for a reset (kAsioResetRequest) from that thread. Because the
// host may release the driver inside that request, and because PortAudio and the libraries under
// it do not survive being unloaded, the library keeps itself loaded once a driver was initialised.
// A stream on a JACK server that went away cannot be stopped or closed (PortAudio would wait for
// the dead server for ever); it is abandoned, PortAudio stays initialised, and later instances
// choose among the other host APIs' devices (KEPJackServerLost).
#pragma once

#include "KEP_AsioDriverBase.h"
#include "KEP_AsioPortAudioSettings.h"

#include <portaudio.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// {7A3C5E10-4B2D-4F7E-9C61-2D8E5B1A0F01}
inline constexpr TGUID CLSID_KEPAsioPortAudio{
    0x7A3C5E10, 0x4B2D, 0x4F7E, {0x9C, 0x61, 0x2D, 0x8E, 0x5B, 0x1A, 0x0F, 0x01}};

class TKEPAsioPortAudioDriver final : public TKEPAsioShippedDriver {
public:
    explicit TKEPAsioPortAudioDriver(const TGUID& ClassId);

    ASIOBool KEP_ASIOCALL init(void* sysHandle) override;
    ASIOError KEP_ASIOCALL start() override;
    ASIOError KEP_ASIOCALL stop() override;
    ASIOError KEP_ASIOCALL getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) override;
    ASIOError KEP_ASIOCALL getLatencies(int32_t* inputLatency, int32_t* outputLatency) override;
    ASIOError KEP_ASIOCALL getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                         int32_t* granularity) override;
    ASIOError KEP_ASIOCALL canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError KEP_ASIOCALL getSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError KEP_ASIOCALL setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError KEP_ASIOCALL getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError KEP_ASIOCALL createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                                         ASIOCallbacks* callbacks) override;
    ASIOError KEP_ASIOCALL disposeBuffers() override;
    ASIOError KEP_ASIOCALL controlPanel() override;
    ASIOError KEP_ASIOCALL future(int32_t selector, void* opt) override;

private:
    ~TKEPAsioPortAudioDriver() override;

    static int StreamCallback(const void* Input, void* Output, unsigned long Frames,
                              const PaStreamCallbackTimeInfo* TimeInfo, PaStreamCallbackFlags StatusFlags,
                              void* User);
    void Process(float* const* Output, unsigned long Frames);
    int32_t StreamChannelsFor(const ASIOBufferInfo* bufferInfos, int32_t numChannels) const;
    ASIOError OpenStream();
    void CloseStream();
    void StopStream();
    void StartWatchdog();
    void JoinWatchdog();
    void Watch();
    bool DeviceLost();

    std::mutex FControl; // control operations against each other and the watchdog
    bool FPortAudioUp = false;
    TKEPPortAudioSettings FSettings;
    TKEPPortAudioDevice FDevice;
    double FSampleRate = 44100.0;

    TKEPAsioOutputHalves FHalves; // for every device output channel
    int32_t FStreamChannels = 0;  // channels of the open stream: 0 .. this-1 of the device
    PaStream* FStream = nullptr;
    bool FStreamAbandoned = false; // a stream of a lost JACK server was left to PortAudio

    std::atomic<int32_t> FHalf{0};
    std::atomic<int32_t> FLatency{0};

    std::thread FWatchdog;
    std::atomic<bool> FWatchStop{false};
    // Shared with work posted to the user-interface thread, which may outlive the driver.
    std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);
};
