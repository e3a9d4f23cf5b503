// The null driver: no hardware, 2 inputs and 8 outputs of ASIOSTFloat32LSB, clocked by its own
// thread at the sample rate. Inputs deliver silence; outputs are discarded after their peak is
// taken, which the host can read through the output meter request (future kAsioGetOutputMeter,
// 0 .. 0x7FFFFFFF for 0 .. full scale).
//
// Threads: the clock thread calls the host's buffer switch once per block period on an absolute
// schedule: blocks delayed by a late wake-up follow at once, so the sample position keeps pace
// with the clock (a stall of more than a second restarts the schedule). stop may be called from any thread,
// also from inside a callback; the thread is joined by the next start, disposeBuffers or the
// destructor when stop ran on the clock thread itself.
#pragma once

#include "KEP_AsioDriverBase.h"

#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

inline constexpr TGUID CLSID_KEPAsioNull{
    0x4B45504E, 0x554C, 0x4C00, {0x8A, 0x5D, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA1}};

class TKEPAsioNullDriver final : public TKEPAsioShippedDriver {
public:
    static constexpr int32_t InputCount = 2;
    static constexpr int32_t OutputCount = 8;
    static constexpr int32_t MinBufferSize = 16;
    static constexpr int32_t MaxBufferSize = 8192;
    static constexpr int32_t PreferredBufferSize = 512;

    explicit TKEPAsioNullDriver(const TGUID& ClassId);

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
    ASIOError KEP_ASIOCALL future(int32_t selector, void* opt) override;

private:
    ~TKEPAsioNullDriver() override;

    void Run();
    void JoinClock();
    void MeasureOutputs(int Half);

    bool FInitialised = false;
    std::atomic<double> FSampleRate{44100.0};
    // Per channel, inputs first: the two halves, each FBufferSize floats.
    std::vector<std::vector<float>> FHalves[2];
    struct TChannel {
        bool IsInput;
        int32_t Number;
    };
    std::vector<TChannel> FChannels;
    std::array<std::atomic<int32_t>, OutputCount> FOutputPeaks{};
    std::thread FClock;
    std::mutex FClockMutex; // guards FClock between start/stop/dispose on different threads
};
