#include "KEP_AsioPortAudioDriver.h"

#include "KEP_AsioPortAudioPanel.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* DriverName = "KEP PortAudio";

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Keeps this library, and with it PortAudio, ALSA and libjack, loaded for the rest of the
// process. Those libraries keep process-wide state and threads that do not survive being
// unloaded (configuration caches, JACK client threads, exit handlers), and a thread of ours may
// still run our code after the host released the driver from inside a reset request.
void PinLibrary() {
    static std::once_flag Once;
    std::call_once(Once, [] {
        Dl_info Info{};
        if (dladdr(reinterpret_cast<void*>(&PinLibrary), &Info) && Info.dli_fname)
            (void)dlopen(Info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    });
}

void CopyText(char* Target, std::size_t Size, const char* Text) { std::snprintf(Target, Size, "%s", Text); }

} // namespace

TKEPAsioPortAudioDriver::TKEPAsioPortAudioDriver(const TGUID& ClassId) : TKEPAsioDriverBase(ClassId) {}

TKEPAsioPortAudioDriver::~TKEPAsioPortAudioDriver() {
    FAlive->store(false);
    {
        std::lock_guard Lock(FControl);
        StopStream();
        CloseStream();
    }
    JoinWatchdog();
    if (FWatchdog.joinable()) FWatchdog.detach(); // released from inside its own reset request
    // Terminating would close the abandoned stream and wait for its dead server.
    if (FPortAudioUp && !FStreamAbandoned) Pa_Terminate();
}

void TKEPAsioPortAudioDriver::SetError(const char* Text) { CopyText(FError, sizeof FError, Text); }

ASIOBool TKEPAsioPortAudioDriver::init(void*) {
    std::lock_guard Lock(FControl);
    PinLibrary();
    if (!FPortAudioUp) {
        // A client must not start a JACK server of its own choosing.
        setenv("JACK_NO_START_SERVER", "1", 0);
        if (Pa_Initialize() != paNoError) {
            SetError("PortAudio could not be initialised");
            return ASIOFalse;
        }
        FPortAudioUp = true;
    }
    FSettings = KEPLoadPortAudioSettings();
    FDevice = KEPChoosePortAudioDevice(FSettings.Device);
    if (FDevice.Index < 0) {
        SetError("No audio output device found");
        return ASIOFalse;
    }
    if (FSettings.SampleRate > 0.0 && KEPDeviceSupportsRate(FDevice, FSettings.SampleRate))
        FSampleRate = FSettings.SampleRate;
    else if (KEPDeviceSupportsRate(FDevice, FDevice.DefaultSampleRate))
        FSampleRate = FDevice.DefaultSampleRate;
    else if (const std::vector<double> Rates = KEPSupportedSampleRates(FDevice); !Rates.empty())
        FSampleRate = Rates.front();
    else {
        SetError("The audio device plays no 32-bit float format");
        return ASIOFalse;
    }
    return ASIOTrue;
}

void TKEPAsioPortAudioDriver::getDriverName(char* name) {
    if (name) CopyText(name, 32, DriverName);
}

void TKEPAsioPortAudioDriver::getErrorMessage(char* string) {
    if (string) CopyText(string, 124, FError);
}

ASIOError TKEPAsioPortAudioDriver::getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) {
    if (!numInputChannels || !numOutputChannels) return ASE_InvalidParameter;
    if (FDevice.Index < 0) return ASE_NotPresent;
    *numInputChannels = 0;
    *numOutputChannels = FDevice.OutputChannels;
    return ASE_OK;
}

ASIOError TKEPAsioPortAudioDriver::getLatencies(int32_t* inputLatency, int32_t* outputLatency) {
    if (!inputLatency || !outputLatency) return ASE_InvalidParameter;
    *inputLatency = 0;
    *outputLatency = FLatency.load();
    return ASE_OK;
}

ASIOError TKEPAsioPortAudioDriver::getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                                 int32_t* granularity) {
    if (!minSize || !maxSize || !preferredSize || !granularity) return ASE_InvalidParameter;
    *minSize = TKEPPortAudioSettings::MinBufferSize;
    *maxSize = TKEPPortAudioSettings::MaxBufferSize;
    *preferredSize = FSettings.BufferSize;
    *granularity = 1;
    return ASE_OK;
}

ASIOError TKEPAsioPortAudioDriver::canSampleRate(ASIOSampleRate sampleRate) {
    std::lock_guard Lock(FControl);
    if (FDevice.Index < 0) return ASE_NotPresent;
    return KEPDeviceSupportsRate(FDevice, sampleRate) ? ASE_OK : ASE_NoClock;
}

ASIOError TKEPAsioPortAudioDriver::getSampleRate(ASIOSampleRate* sampleRate) {
    if (!sampleRate) return ASE_InvalidParameter;
    if (FDevice.Index < 0) return ASE_NotPresent;
    *sampleRate = FSampleRate;
    return ASE_OK;
}

ASIOError TKEPAsioPortAudioDriver::setSampleRate(ASIOSampleRate sampleRate) {
    std::lock_guard Lock(FControl);
    if (FDevice.Index < 0) return ASE_NotPresent;
    if (!KEPDeviceSupportsRate(FDevice, sampleRate)) return ASE_NoClock;
    if (sampleRate == FSampleRate) return ASE_OK;
    // A new rate needs a new stream; a running one continues at the new rate.
    const bool WasRunning = FRunning.load();
    const bool HadStream = FStream != nullptr;
    StopStream();
    CloseStream();
    FSampleRate = sampleRate;
    if (HadStream) {
        if (const ASIOError E = OpenStream(); E != ASE_OK) return E;
        if (WasRunning && Pa_StartStream(FStream) == paNoError) FRunning.store(true);
    }
    return ASE_OK;
}

ASIOError TKEPAsioPortAudioDriver::getClockSources(ASIOClockSource* clocks, int32_t* numSources) {
    if (!clocks || !numSources) return ASE_InvalidParameter;
    if (*numSources < 1) return ASE_InvalidParameter;
    clocks[0] = ASIOClockSource{};
    clocks[0].index = 0;
    clocks[0].associatedChannel = -1;
    clocks[0].associatedGroup = -1;
    clocks[0].isCurrentSource = ASIOTrue;
    CopyText(clocks[0].name, sizeof clocks[0].name, "Internal");
    *numSources = 1;
    return ASE_OK;
}

ASIOError TKEPAsioPortAudioDriver::setClockSource(int32_t reference) {
    return reference == 0 ? ASE_OK : ASE_InvalidParameter;
}

ASIOError TKEPAsioPortAudioDriver::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) {
    if (!sPos || !tStamp) return ASE_InvalidParameter;
    if (!FRunning.load(std::memory_order_acquire)) return ASE_SPNotAdvancing;
    *sPos = Int64ToASIOSamples(FSamplePosition.load(std::memory_order_relaxed));
    *tStamp = Int64ToASIOSamples(FSystemTimeNs.load(std::memory_order_relaxed));
    return ASE_OK;
}

ASIOError TKEPAsioPortAudioDriver::getChannelInfo(ASIOChannelInfo* info) {
    if (!info) return ASE_InvalidParameter;
    if (FDevice.Index < 0) return ASE_NotPresent;
    if (info->isInput || info->channel < 0 || info->channel >= FDevice.OutputChannels)
        return ASE_InvalidParameter;
    info->isActive = FSlotOfChannel.size() > static_cast<std::size_t>(info->channel) &&
                             FSlotOfChannel[static_cast<std::size_t>(info->channel)] >= 0
                         ? ASIOTrue
                         : ASIOFalse;
    info->channelGroup = 0;
    info->type = TAsioSampleType::ASIOSTFloat32LSB;
    const std::string Name = "Out " + std::to_string(info->channel + 1);
    CopyText(info->name, sizeof info->name, Name.c_str());
    return ASE_OK;
}

ASIOError TKEPAsioPortAudioDriver::createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels,
                                                 int32_t bufferSize, ASIOCallbacks* callbacks) {
    std::lock_guard Lock(FControl);
    if (FDevice.Index < 0) return ASE_NotPresent;
    if (FStream || FRunning.load()) return ASE_InvalidMode;
    if (!bufferInfos || !callbacks || !callbacks->bufferSwitch || !callbacks->asioMessage ||
        numChannels < 0 || bufferSize < TKEPPortAudioSettings::MinBufferSize ||
        bufferSize > TKEPPortAudioSettings::MaxBufferSize)
        return ASE_InvalidParameter;
    std::vector<int> Slots(static_cast<std::size_t>(FDevice.OutputChannels), -1);
    for (int32_t i = 0; i < numChannels; ++i) {
        const ASIOBufferInfo& B = bufferInfos[i];
        if (B.isInput || B.channelNum < 0 || B.channelNum >= FDevice.OutputChannels ||
            Slots[static_cast<std::size_t>(B.channelNum)] >= 0)
            return ASE_InvalidParameter;
        Slots[static_cast<std::size_t>(B.channelNum)] = i;
    }
    FHalves.assign(static_cast<std::size_t>(numChannels) * 2 * static_cast<std::size_t>(bufferSize), 0.0f);
    for (int32_t i = 0; i < numChannels; ++i)
        for (int h = 0; h < 2; ++h)
            bufferInfos[i].buffers[h] =
                FHalves.data() + (static_cast<std::size_t>(i) * 2 + static_cast<std::size_t>(h)) *
                                     static_cast<std::size_t>(bufferSize);
    FSlotOfChannel = std::move(Slots);
    FBufferSize = bufferSize;
    FCallbacks = *callbacks;
    FUseTimeInfo =
        FCallbacks.bufferSwitchTimeInfo &&
        FCallbacks.asioMessage(kAsioSelectorSupported, kAsioSupportsTimeInfo, nullptr, nullptr) == 1 &&
        FCallbacks.asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
    if (const ASIOError E = OpenStream(); E != ASE_OK) {
        for (int32_t i = 0; i < numChannels; ++i)
            bufferInfos[i].buffers[0] = bufferInfos[i].buffers[1] = nullptr;
        FHalves.clear();
        FSlotOfChannel.clear();
        FBufferSize = 0;
        return E;
    }
    return ASE_OK;
}

ASIOError TKEPAsioPortAudioDriver::disposeBuffers() {
    {
        std::lock_guard Lock(FControl);
        StopStream();
        if (!FStream && FHalves.empty()) return ASE_InvalidMode;
        CloseStream();
        FHalves.clear();
        FSlotOfChannel.clear();
        FBufferSize = 0;
        FCallbacks = {};
    }
    JoinWatchdog();
    return ASE_OK;
}

ASIOError TKEPAsioPortAudioDriver::OpenStream() {
    PaStreamParameters Out{};
    Out.device = FDevice.Index;
    Out.channelCount = FDevice.OutputChannels;
    Out.sampleFormat = paFloat32 | paNonInterleaved;
    const PaDeviceInfo* Info = Pa_GetDeviceInfo(FDevice.Index);
    if (!Info) return ASE_NotPresent;
    Out.suggestedLatency = Info->defaultLowOutputLatency;
    PaStream* Stream = nullptr;
    const PaError E = Pa_OpenStream(&Stream, nullptr, &Out, FSampleRate,
                                    static_cast<unsigned long>(FBufferSize), paNoFlag, &StreamCallback, this);
    if (E != paNoError || !Stream) {
        SetError(Pa_GetErrorText(E));
        return ASE_HWMalfunction;
    }
    FStream = Stream;
    const PaStreamInfo* SI = Pa_GetStreamInfo(Stream);
    FLatency.store(FBufferSize + (SI ? static_cast<int32_t>(SI->outputLatency * FSampleRate) : 0));
    return ASE_OK;
}

void TKEPAsioPortAudioDriver::StopStream() {
    if (!FRunning.exchange(false)) return;
    // Abort: the halves the host filled last need not be played out, and abort does not wait
    // for a device that no longer takes data.
    if (FStream) Pa_AbortStream(FStream);
}

void TKEPAsioPortAudioDriver::CloseStream() {
    if (!FStream) return;
    Pa_CloseStream(FStream);
    FStream = nullptr;
}

ASIOError TKEPAsioPortAudioDriver::start() {
    {
        std::lock_guard Lock(FControl);
        if (!FStream) return ASE_InvalidMode;
        if (FRunning.load()) return ASE_OK;
        std::fill(FHalves.begin(), FHalves.end(), 0.0f);
        FHalf.store(0);
        FSamplePosition.store(0);
        FSystemTimeNs.store(NowNs());
        FRunning.store(true, std::memory_order_release);
        if (const PaError E = Pa_StartStream(FStream); E != paNoError) {
            FRunning.store(false);
            SetError(Pa_GetErrorText(E));
            return ASE_HWMalfunction;
        }
    }
    JoinWatchdog();
    StartWatchdog();
    return ASE_OK;
}

ASIOError TKEPAsioPortAudioDriver::stop() {
    {
        std::lock_guard Lock(FControl);
        StopStream();
    }
    JoinWatchdog();
    return ASE_OK;
}

int TKEPAsioPortAudioDriver::StreamCallback(const void*, void* Output, unsigned long Frames,
                                            const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
                                            void* User) {
    static_cast<TKEPAsioPortAudioDriver*>(User)->Process(static_cast<float* const*>(Output), Frames);
    return paContinue;
}

void TKEPAsioPortAudioDriver::Process(float* const* Output, unsigned long Frames) {
    const auto Channels = FSlotOfChannel.size();
    if (!FRunning.load(std::memory_order_acquire) || Frames != static_cast<unsigned long>(FBufferSize)) {
        for (std::size_t c = 0; c < Channels; ++c) std::memset(Output[c], 0, Frames * sizeof(float));
        return;
    }
    const int32_t Half = FHalf.load(std::memory_order_relaxed);
    const int64_t Position = FSamplePosition.load(std::memory_order_relaxed);
    const int64_t Now = NowNs();
    FSystemTimeNs.store(Now, std::memory_order_relaxed);
    if (FUseTimeInfo) {
        ASIOTime Time{};
        Time.timeInfo.speed = 1.0;
        Time.timeInfo.samplePosition = Int64ToASIOSamples(Position);
        Time.timeInfo.systemTime = Int64ToASIOSamples(Now);
        Time.timeInfo.sampleRate = FSampleRate;
        Time.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid | kSpeedValid;
        FCallbacks.bufferSwitchTimeInfo(&Time, Half, ASIOTrue);
    } else {
        FCallbacks.bufferSwitch(Half, ASIOTrue);
    }
    const std::size_t Size = static_cast<std::size_t>(FBufferSize);
    for (std::size_t c = 0; c < Channels; ++c) {
        const int Slot = FSlotOfChannel[c];
        if (Slot < 0)
            std::memset(Output[c], 0, Size * sizeof(float));
        else
            std::memcpy(Output[c],
                        FHalves.data() +
                            (static_cast<std::size_t>(Slot) * 2 + static_cast<std::size_t>(Half)) * Size,
                        Size * sizeof(float));
    }
    FHalf.store(1 - Half, std::memory_order_relaxed);
    FSamplePosition.store(Position + FBufferSize, std::memory_order_release);
}

void TKEPAsioPortAudioDriver::StartWatchdog() {
    FWatchStop.store(false);
    if (FWatchdog.joinable()) FWatchdog.detach(); // still unwinding from a reset request it made
    FWatchdog = std::thread([this] { Watch(); });
}

void TKEPAsioPortAudioDriver::JoinWatchdog() {
    FWatchStop.store(true);
    // On the watchdog itself (the host stops or disposes from inside our reset request) the
    // thread is left to end on its own; the next join from another thread collects it.
    if (FWatchdog.joinable() && FWatchdog.get_id() != std::this_thread::get_id()) FWatchdog.join();
}

bool TKEPAsioPortAudioDriver::DeviceLost() {
    // The clock counts as standing still when no block came for this long.
    constexpr auto StallLimit = std::chrono::seconds(2);
    std::unique_lock Lock(FControl, std::try_to_lock);
    if (!Lock.owns_lock() || !FRunning.load() || !FStream) return false;
    if (Pa_IsStreamActive(FStream) != 1) return true;
    const int64_t Last = FSystemTimeNs.load(std::memory_order_relaxed);
    return NowNs() - Last > std::chrono::duration_cast<std::chrono::nanoseconds>(StallLimit).count();
}

void TKEPAsioPortAudioDriver::Watch() {
    while (!FWatchStop.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (FWatchStop.load() || !DeviceLost()) continue;
        ASIOCallbacks Callbacks;
        {
            std::lock_guard Lock(FControl);
            const PaDeviceInfo* Info = Pa_GetDeviceInfo(FDevice.Index);
            const PaHostApiInfo* Api = Info ? Pa_GetHostApiInfo(Info->hostApi) : nullptr;
            if (Api && Api->type == paJACK) {
                FRunning.store(false);
                FStream = nullptr;
                FStreamAbandoned = true;
                KEPMarkJackServerLost();
            } else {
                StopStream();
                CloseStream();
            }
            Callbacks = FCallbacks;
        }
        PinLibrary();
        // From here on the host may stop, dispose and release this driver: nothing below
        // touches the object any more.
        if (Callbacks.asioMessage &&
            Callbacks.asioMessage(kAsioSelectorSupported, kAsioResetRequest, nullptr, nullptr) == 1)
            Callbacks.asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
        return;
    }
}

ASIOError TKEPAsioPortAudioDriver::controlPanel() {
    TKEPPortAudioSettings Chosen;
    {
        std::lock_guard Lock(FControl);
        if (!FPortAudioUp) return ASE_NotPresent;
        Chosen = FSettings;
    }
    const TKEPPanelResult Result = KEPShowPortAudioPanel(Chosen);
    if (Result == TKEPPanelResult::Unavailable) return ASE_NotPresent;
    if (Result == TKEPPanelResult::Cancelled || Chosen == FSettings) return ASE_OK;
    if (!KEPSavePortAudioSettings(Chosen)) return ASE_HWMalfunction;
    FSettings = Chosen;
    // The host reloads the driver on a reset request, which it may only do once this call has
    // returned: the request goes out from the user-interface thread's event loop.
    if (FCallbacks.asioMessage) {
        PinLibrary();
        KEPPostToUserInterface([Alive = FAlive, Message = FCallbacks.asioMessage] {
            if (Alive->load() && Message(kAsioSelectorSupported, kAsioResetRequest, nullptr, nullptr) == 1)
                Message(kAsioResetRequest, 0, nullptr, nullptr);
        });
    }
    return ASE_OK;
}

ASIOError TKEPAsioPortAudioDriver::future(int32_t selector, void*) {
    switch (selector) {
    case kAsioCanTimeInfo:
        return ASE_SUCCESS;
    default:
        return ASE_InvalidParameter;
    }
}

KEP_ASIO_DRIVER_FACTORY(TKEPAsioPortAudioDriver, CLSID_KEPAsioPortAudio)
