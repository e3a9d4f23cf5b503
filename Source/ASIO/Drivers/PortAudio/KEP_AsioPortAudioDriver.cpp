/*
 * Drives one PortAudio output stream for the ASIO host. init picks device and rate, createBuffers
 * allocates the halves and opens the stream, start sets it running, and each PortAudio callback
 * then lets the host fill one half and copies it out. FRunning gates that callback: it is set
 * before the stream starts and cleared before it is aborted. FControl serialises the operations
 * that change the stream and is released before the watchdog thread is joined or the host is asked
 * for a reset, because either can lead back to code that takes it.
 */
#include "KEP_AsioPortAudioDriver.h"

#include "KEP_AsioPortAudioPanel.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Keeps this library, and with it PortAudio, ALSA and libjack, loaded for the rest of the
// process. Those libraries keep process-wide state and threads that do not survive being
// unloaded (configuration caches, JACK client threads, exit handlers), and a thread of ours may
// still run our code after the host released the driver from inside a reset request.
void PinLibrary() {
    // RTLD_NOLOAD only finds the library that is already loaded, and RTLD_NODELETE marks it so
    // that later closes do not unmap it. The returned handle is dropped on purpose, since nothing
    // will ever close it. Further calls cost nothing because of the once flag.
    static std::once_flag Once;
    std::call_once(Once, [] {
        Dl_info Info{};
        if (dladdr(reinterpret_cast<void*>(&PinLibrary), &Info) && Info.dli_fname)
            (void)dlopen(Info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    });
}

} // namespace

TKEPAsioPortAudioDriver::TKEPAsioPortAudioDriver(const TGUID& ClassId)
    : TKEPAsioShippedDriver(ClassId, "KEP PortAudio") {}

// The order matters: posted work is disarmed first, then the stream ends, then the watchdog, and
// PortAudio goes last because the stream belongs to it.
TKEPAsioPortAudioDriver::~TKEPAsioPortAudioDriver() {
    // A reset request still queued by controlPanel checks this flag and then leaves the host's
    // callback alone.
    FAlive->store(false);
    {
        std::lock_guard Lock(FControl);
        StopStream();
        CloseStream();
    }
    // Joined only after FControl is released: Watch takes that mutex, so joining while holding it
    // could wait for ever.
    JoinWatchdog();
    if (FWatchdog.joinable()) FWatchdog.detach(); // released from inside its own reset request
    // Terminating would close the abandoned stream and wait for its dead server.
    if (FPortAudioUp && !FStreamAbandoned) Pa_Terminate();
}

ASIOBool KEP_ASIOCALL TKEPAsioPortAudioDriver::init(void*) {
    std::lock_guard Lock(FControl);
    PinLibrary();
    // Pa_Initialize counts its calls, so a repeated init must not raise the count again; the
    // destructor terminates only once.
    if (!FPortAudioUp) {
        // A client must not start a JACK server of its own choosing.
        setenv("JACK_NO_START_SERVER", "1", 0);
        if (Pa_Initialize() != paNoError) {
            SetError("PortAudio could not be initialised");
            return ASIOFalse;
        }
        FPortAudioUp = true;
    }
    // Read anew on each init, which is how a reloaded driver picks up what the control panel
    // saved.
    FSettings = KEPLoadPortAudioSettings();
    FDevice = KEPChoosePortAudioDevice(FSettings.Device);
    if (FDevice.Index < 0) {
        SetError("No audio output device found");
        return ASIOFalse;
    }
    // The saved rate wins if the device takes it, then the device's own default, then the lowest
    // rate of the supported list. A saved rate of 0 means no choice and falls through to the
    // default.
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

ASIOError KEP_ASIOCALL TKEPAsioPortAudioDriver::getChannels(int32_t* numInputChannels,
                                                            int32_t* numOutputChannels) {
    return AnswerOutputsOnly(numInputChannels, numOutputChannels, FDevice.Index >= 0, FDevice.OutputChannels);
}

// The value comes from OpenStream, so it is 0 until createBuffers has opened a stream.
ASIOError KEP_ASIOCALL TKEPAsioPortAudioDriver::getLatencies(int32_t* inputLatency, int32_t* outputLatency) {
    return AnswerOutputsOnly(inputLatency, outputLatency, true, FLatency.load());
}

ASIOError KEP_ASIOCALL TKEPAsioPortAudioDriver::getBufferSize(int32_t* minSize, int32_t* maxSize,
                                                              int32_t* preferredSize, int32_t* granularity) {
    return AnswerBufferSize(minSize, maxSize, preferredSize, granularity,
                            TKEPPortAudioSettings::MinBufferSize, TKEPPortAudioSettings::MaxBufferSize,
                            FSettings.BufferSize);
}

ASIOError KEP_ASIOCALL TKEPAsioPortAudioDriver::canSampleRate(ASIOSampleRate sampleRate) {
    std::lock_guard Lock(FControl);
    if (FDevice.Index < 0) return ASE_NotPresent;
    return KEPDeviceSupportsRate(FDevice, sampleRate) ? ASE_OK : ASE_NoClock;
}

ASIOError KEP_ASIOCALL TKEPAsioPortAudioDriver::getSampleRate(ASIOSampleRate* sampleRate) {
    if (!sampleRate) return ASE_InvalidParameter;
    if (FDevice.Index < 0) return ASE_NotPresent;
    *sampleRate = FSampleRate;
    return ASE_OK;
}

// Replaces the stream but keeps the halves, so the buffer pointers the host got from createBuffers
// stay valid. Without a stream only the rate is recorded, for the next createBuffers.
ASIOError KEP_ASIOCALL TKEPAsioPortAudioDriver::setSampleRate(ASIOSampleRate sampleRate) {
    std::lock_guard Lock(FControl);
    if (FDevice.Index < 0) return ASE_NotPresent;
    if (!KEPDeviceSupportsRate(FDevice, sampleRate)) return ASE_NoClock;
    // Setting the current rate again must not interrupt a running stream.
    if (sampleRate == FSampleRate) return ASE_OK;
    // A new rate needs a new stream; a running one continues at the new rate.
    const bool WasRunning = FRunning.load();
    // Both states are noted before StopStream and CloseStream clear them.
    const bool HadStream = FStream != nullptr;
    StopStream();
    CloseStream();
    FSampleRate = sampleRate;
    if (HadStream) {
        if (const ASIOError E = OpenStream(); E != ASE_OK) return E;
        // FRunning is set only after a successful start; blocks PortAudio requests before that are
        // filled with silence by Process. Unlike start, this leaves half and sample position
        // alone, so both carry on from where they were.
        if (WasRunning && Pa_StartStream(FStream) == paNoError) FRunning.store(true);
    }
    return ASE_OK;
}

ASIOError KEP_ASIOCALL TKEPAsioPortAudioDriver::getChannelInfo(ASIOChannelInfo* info) {
    if (!info) return ASE_InvalidParameter;
    if (FDevice.Index < 0) return ASE_NotPresent;
    if (info->isInput || info->channel < 0 || info->channel >= FDevice.OutputChannels)
        return ASE_InvalidParameter;
    const std::string Name = "Out " + std::to_string(info->channel + 1);
    // A channel counts as active when createBuffers gave it a slot in the halves.
    FillChannelInfo(info, FHalves.SlotOf(static_cast<std::size_t>(info->channel)) >= 0, Name.c_str());
    return ASE_OK;
}

ASIOError KEP_ASIOCALL TKEPAsioPortAudioDriver::createBuffers(ASIOBufferInfo* bufferInfos,
                                                              int32_t numChannels, int32_t bufferSize,
                                                              ASIOCallbacks* callbacks) {
    std::lock_guard Lock(FControl);
    if (FDevice.Index < 0) return ASE_NotPresent;
    // Buffers of an open stream have to go through disposeBuffers before new ones can be made.
    if (FStream || FRunning.load()) return ASE_InvalidMode;
    if (!KEPAsioOutputRequestValid(bufferInfos, numChannels, bufferSize, callbacks,
                                   TKEPPortAudioSettings::MinBufferSize,
                                   TKEPPortAudioSettings::MaxBufferSize))
        return ASE_InvalidParameter;
    if (const ASIOError E = FHalves.Create(bufferInfos, numChannels, bufferSize, FDevice.OutputChannels);
        E != ASE_OK)
        return E;
    // OpenStream reads the block size and channel count from these fields, and the callbacks have
    // to be in place before the stream can call them.
    FBufferSize = bufferSize;
    FStreamChannels = StreamChannelsFor(bufferInfos, numChannels);
    SetCallbacks(*callbacks);
    // A failed open undoes everything above, including the pointers already handed to the host,
    // which would otherwise point into cleared halves.
    if (const ASIOError E = OpenStream(); E != ASE_OK) {
        for (int32_t i = 0; i < numChannels; ++i)
            bufferInfos[i].buffers[0] = bufferInfos[i].buffers[1] = nullptr;
        FHalves.Clear();
        FBufferSize = 0;
        FStreamChannels = 0;
        return E;
    }
    return ASE_OK;
}

int32_t TKEPAsioPortAudioDriver::StreamChannelsFor(const ASIOBufferInfo* bufferInfos,
                                                   int32_t numChannels) const {
    // Channels above the highest one the host plays stay closed; a device that only opens with
    // all of its channels gets them all.
    int32_t Highest = 0;
    for (int32_t i = 0; i < numChannels; ++i) Highest = std::max(Highest, bufferInfos[i].channelNum + 1);
    // At least two channels are opened where the device has them. On a device with 8 outputs,
    // buffers for channels 0 and 3 give Highest 4 and a stream of 4; channel 0 alone gives Highest
    // 1, raised to 2. On a mono device the lower bound is 1.
    const int32_t Wanted =
        std::clamp(Highest, std::min<int32_t>(2, FDevice.OutputChannels), FDevice.OutputChannels);
    return KEPDeviceTakesChannels(FDevice, Wanted, FSampleRate) ? Wanted : FDevice.OutputChannels;
}

ASIOError KEP_ASIOCALL TKEPAsioPortAudioDriver::disposeBuffers() {
    {
        std::lock_guard Lock(FControl);
        StopStream();
        // The halves are checked as well as the stream: after the watchdog has ended a stream
        // FStream is null, yet the host must still be able to dispose its buffers.
        if (!FStream && FHalves.Empty()) return ASE_InvalidMode;
        CloseStream();
        FHalves.Clear();
        FBufferSize = 0;
        FStreamChannels = 0;
        FCallbacks = {};
    }
    JoinWatchdog();
    return ASE_OK;
}

// Needs FStreamChannels, FBufferSize and FSampleRate to be set; called with FControl held. On
// failure FStream stays as it was, which is null for both callers.
ASIOError TKEPAsioPortAudioDriver::OpenStream() {
    PaStreamParameters Out{};
    Out.device = FDevice.Index;
    Out.channelCount = FStreamChannels;
    // Non-interleaved makes PortAudio pass an array with one pointer per channel, the form Process
    // expects.
    Out.sampleFormat = paFloat32 | paNonInterleaved;
    const PaDeviceInfo* Info = Pa_GetDeviceInfo(FDevice.Index);
    if (!Info) return ASE_NotPresent;
    Out.suggestedLatency = Info->defaultLowOutputLatency;
    PaStream* Stream = nullptr;
    // Asking for exactly FBufferSize frames makes one callback correspond to one buffer half.
    const PaError E = Pa_OpenStream(&Stream, nullptr, &Out, FSampleRate,
                                    static_cast<unsigned long>(FBufferSize), paNoFlag, &StreamCallback, this);
    if (E != paNoError || !Stream) {
        SetError(Pa_GetErrorText(E));
        return ASE_HWMalfunction;
    }
    FStream = Stream;
    const PaStreamInfo* SI = Pa_GetStreamInfo(Stream);
    // Latency in samples is one block plus what PortAudio reports in seconds: 512 samples and
    // 0.125 s at 48000 Hz give 512 + 6000 = 6512.
    FLatency.store(FBufferSize + (SI ? static_cast<int32_t>(SI->outputLatency * FSampleRate) : 0));
    return ASE_OK;
}

void TKEPAsioPortAudioDriver::StopStream() {
    // The exchange lets only the first caller abort the stream, and clears the flag beforehand so
    // that callbacks beginning from now on write silence instead of calling the host.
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

ASIOError KEP_ASIOCALL TKEPAsioPortAudioDriver::start() {
    {
        std::lock_guard Lock(FControl);
        if (!FStream) return ASE_InvalidMode;
        if (FRunning.load()) return ASE_OK;
        FHalves.Silence();
        FHalf.store(0);
        FSamplePosition.store(0);
        // Stamped now because the watchdog measures its stall from this time; a value left from an
        // earlier run could look like a dead device at once.
        FSystemTimeNs.store(KEPAsioNowNs());
        // Set before Pa_StartStream, since the first callback may come before that call returns.
        // The release pairs with the acquire in Process, so the callback sees the silenced halves
        // and the reset counters.
        FRunning.store(true, std::memory_order_release);
        if (const PaError E = Pa_StartStream(FStream); E != paNoError) {
            FRunning.store(false);
            SetError(Pa_GetErrorText(E));
            return ASE_HWMalfunction;
        }
    }
    // Any watchdog of an earlier run is retired first, because old and new would share FWatchStop.
    JoinWatchdog();
    StartWatchdog();
    return ASE_OK;
}

ASIOError KEP_ASIOCALL TKEPAsioPortAudioDriver::stop() {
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

// Runs on PortAudio's real-time thread. The host fills the half inside SwitchBuffers, so the copy
// must follow it for the block to go out in the same callback.
void TKEPAsioPortAudioDriver::Process(float* const* Output, unsigned long Frames) {
    const auto Channels = static_cast<std::size_t>(FStreamChannels);
    // A block of another length does not fit a half, so it is played as silence and the host is
    // not called.
    if (!FRunning.load(std::memory_order_acquire) || Frames != static_cast<unsigned long>(FBufferSize)) {
        for (std::size_t c = 0; c < Channels; ++c) std::memset(Output[c], 0, Frames * sizeof(float));
        return;
    }
    const int32_t Half = FHalf.load(std::memory_order_relaxed);
    const int64_t Position = FSamplePosition.load(std::memory_order_relaxed);
    const int64_t Now = KEPAsioNowNs();
    FSystemTimeNs.store(Now, std::memory_order_relaxed);
    SwitchBuffers(Half, Position, Now, FSampleRate);
    const std::size_t Size = static_cast<std::size_t>(FBufferSize);
    for (std::size_t c = 0; c < Channels; ++c) {
        const int Slot = FHalves.SlotOf(c);
        // Channels without a host buffer are cleared explicitly, because the output memory must be
        // written in full.
        if (Slot < 0)
            std::memset(Output[c], 0, Size * sizeof(float));
        else
            std::memcpy(Output[c], FHalves.Half(Slot, Half), Size * sizeof(float));
    }
    // With blocks of 512 the callbacks use half 0 at position 0, half 1 at 512, half 0 at 1024 and
    // so on.
    FHalf.store(1 - Half, std::memory_order_relaxed);
    FSamplePosition.store(Position + FBufferSize, std::memory_order_release);
}

void TKEPAsioPortAudioDriver::StartWatchdog() {
    FWatchStop.store(false);
    // Assigning to a std::thread that is still joinable would end the process.
    if (FWatchdog.joinable()) FWatchdog.detach(); // still unwinding from a reset request it made
    FWatchdog = std::thread([this] { Watch(); });
}

// Call without holding FControl, which the watchdog may be waiting for. An idle watchdog sees the
// flag after at most about one 50 ms sleep.
void TKEPAsioPortAudioDriver::JoinWatchdog() {
    FWatchStop.store(true);
    // On the watchdog itself (the host stops or disposes from inside our reset request) the
    // thread is left to end on its own; the next join from another thread collects it.
    if (FWatchdog.joinable() && FWatchdog.get_id() != std::this_thread::get_id()) FWatchdog.join();
}

bool TKEPAsioPortAudioDriver::DeviceLost() {
    // The clock counts as standing still when no block came for this long.
    constexpr auto StallLimit = std::chrono::seconds(2);
    // Only tries the lock: while a control operation holds it the answer is no, and the next poll
    // looks again.
    std::unique_lock Lock(FControl, std::try_to_lock);
    if (!Lock.owns_lock() || !FRunning.load() || !FStream) return false;
    // 1 means active; 0 for a stream that ended and a negative error code both count as lost.
    if (Pa_IsStreamActive(FStream) != 1) return true;
    // Process stamps this time at every block. With 512 samples at 48000 Hz a block is due about
    // every 10.7 ms, so the limit is some 187 missed blocks.
    const int64_t Last = FSystemTimeNs.load(std::memory_order_relaxed);
    return KEPAsioNowNs() - Last > std::chrono::duration_cast<std::chrono::nanoseconds>(StallLimit).count();
}

// Polls every 50 ms and ends after the first loss, so one run makes at most one reset request; the
// next start creates a new watchdog.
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
                // With the pointer gone, later StopStream and CloseStream calls leave the dead
                // stream alone, and FStreamAbandoned keeps the destructor from terminating
                // PortAudio.
                FStream = nullptr;
                FStreamAbandoned = true;
                KEPMarkJackServerLost();
            } else {
                StopStream();
                CloseStream();
            }
            // Copied under the lock so that the request below needs neither the lock nor the
            // object; the host may call stop or disposeBuffers from inside it, and both take
            // FControl.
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

// The dialog edits a copy and runs without FControl, so the watchdog and other control calls are
// not held up while it is open.
ASIOError KEP_ASIOCALL TKEPAsioPortAudioDriver::controlPanel() {
    TKEPPortAudioSettings Chosen;
    {
        std::lock_guard Lock(FControl);
        if (!FPortAudioUp) return ASE_NotPresent;
        Chosen = FSettings;
    }
    const TKEPPanelResult Result = KEPShowPortAudioPanel(Chosen);
    if (Result == TKEPPanelResult::Unavailable) return ASE_NotPresent;
    // Unchanged settings are neither saved nor followed by a reset.
    if (Result == TKEPPanelResult::Cancelled || Chosen == FSettings) return ASE_OK;
    if (!KEPSavePortAudioSettings(Chosen)) return ASE_HWMalfunction;
    FSettings = Chosen;
    // The host reloads the driver on a reset request, which it may only do once this call has
    // returned: the request goes out from the user-interface thread's event loop.
    if (FCallbacks.asioMessage) {
        PinLibrary();
        // Captures the shared flag and the function pointer, not this, because the driver may be
        // destroyed before the event loop gets to the work.
        KEPPostToUserInterface([Alive = FAlive, Message = FCallbacks.asioMessage] {
            if (Alive->load() && Message(kAsioSelectorSupported, kAsioResetRequest, nullptr, nullptr) == 1)
                Message(kAsioResetRequest, 0, nullptr, nullptr);
        });
    }
    return ASE_OK;
}

ASIOError KEP_ASIOCALL TKEPAsioPortAudioDriver::future(int32_t selector, void*) {
    switch (selector) {
    case kAsioCanTimeInfo:
        return ASE_SUCCESS;
    default:
        return ASE_InvalidParameter;
    }
}

KEP_ASIO_DRIVER_FACTORY(TKEPAsioPortAudioDriver, CLSID_KEPAsioPortAudio)
