/*
 * Stands in for a sound device without any hardware: a thread paced by the steady clock calls the
 * host's buffer switch block after block. The host calls init, then createBuffers, which allocates
 * two halves per channel and hands out their addresses, then start, which launches Run. Each pass
 * of Run offers the host one half, measures the output peaks left in it and advances the sample
 * position. Clearing FRunning ends that loop, and FClockMutex guards the thread object FClock.
 * Rate, position and peaks pass between threads as atomics.
 */
#include "KEP_AsioNullDriver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

TKEPAsioNullDriver::TKEPAsioNullDriver(const TGUID& ClassId) : TKEPAsioShippedDriver(ClassId, "KEP Null") {
    SetError("No error");
    for (auto& Peak : FOutputPeaks) Peak.store(0, std::memory_order_relaxed);
}

TKEPAsioNullDriver::~TKEPAsioNullDriver() {
    // Cleared before the join, which would otherwise wait for a loop that has no reason to end.
    FRunning.store(false, std::memory_order_release);
    std::lock_guard Lock(FClockMutex);
    if (FClock.joinable()) {
        if (FClock.get_id() == std::this_thread::get_id())
            FClock.detach();
        else
            FClock.join();
    }
}

ASIOBool KEP_ASIOCALL TKEPAsioNullDriver::init(void* /*sysHandle*/) {
    FInitialised = true;
    return ASIOTrue;
}

// Waits for Run to return; the caller clears FRunning first. Called from within a buffer switch it
// does nothing, since a thread cannot join itself, and FClock then stays joinable until a later
// call from another thread.
void TKEPAsioNullDriver::JoinClock() {
    std::lock_guard Lock(FClockMutex);
    if (FClock.joinable() && FClock.get_id() != std::this_thread::get_id()) FClock.join();
}

ASIOError KEP_ASIOCALL TKEPAsioNullDriver::start() {
    // Buffers created for zero channels still have a size, so the clock can run without channels.
    if (FChannels.empty() && FBufferSize == 0) return ASE_InvalidMode;
    if (FRunning.load(std::memory_order_acquire)) return ASE_OK;
    // Collects a thread left over from a stop made inside a buffer switch. JoinClock takes
    // FClockMutex itself, so it has to come before the lock below.
    JoinClock();
    std::lock_guard Lock(FClockMutex);
    if (FClock.joinable()) return ASE_InvalidMode; // a stop from the clock thread is still unwinding
    // Set before the thread exists: Run tests it first and would return at once if it were still
    // false.
    FRunning.store(true, std::memory_order_release);
    try {
        FClock = std::thread([this] { Run(); });
    } catch (...) {
        FRunning.store(false, std::memory_order_release);
        return ASE_HWMalfunction;
    }
    return ASE_OK;
}

ASIOError KEP_ASIOCALL TKEPAsioNullDriver::stop() {
    FRunning.store(false, std::memory_order_release);
    JoinClock();
    return ASE_OK;
}

void TKEPAsioNullDriver::Run() {
    // Real-time priority when the system grants it; the clock works without it too.
    KEPAsioRequestRealTime(0);

    using Clock = std::chrono::steady_clock;
    auto Next = Clock::now();
    int Half = 0;
    while (FRunning.load(std::memory_order_acquire)) {
        const double Rate = FSampleRate.load(std::memory_order_relaxed);
        // Worked out afresh on each pass, so a new sample rate takes effect with the next block.
        // 512 samples at 48000 Hz give about 10.67 ms.
        const auto Period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(FBufferSize) / Rate));
        Next += Period;
        // Sleeping until an absolute time keeps the time spent in the host's callback from adding
        // up as drift.
        std::this_thread::sleep_until(Next);
        // A stop may have arrived during the sleep; the host then gets no further block.
        if (!FRunning.load(std::memory_order_acquire)) break;
        const int64_t Position = FSamplePosition.load(std::memory_order_relaxed);
        const int64_t SwitchTimeNs = KEPAsioNowNs();
        FSystemTimeNs.store(SwitchTimeNs, std::memory_order_relaxed);
        SwitchBuffers(Half, Position, SwitchTimeNs, Rate);
        // Measured after the switch, because the host fills the outputs of this half during that
        // call.
        MeasureOutputs(Half);
        FSamplePosition.store(Position + FBufferSize, std::memory_order_relaxed);
        Half ^= 1;
        // Behind schedule (a loaded machine woke the thread late): the next blocks follow at
        // once, so the position keeps up with the clock. After a stall of more than a second the
        // schedule starts afresh instead.
        const auto Now = Clock::now();
        // With 10 ms blocks, a 300 ms delay is made up by some 30 blocks in a row; after a 1.5 s
        // stall the missed blocks are dropped.
        if (Now > Next + std::chrono::seconds(1)) Next = Now;
    }
}

void TKEPAsioNullDriver::MeasureOutputs(int Half) {
    for (std::size_t c = 0; c < FChannels.size(); ++c) {
        if (FChannels[c].IsInput) continue;
        const auto& Block = FHalves[Half][c];
        float Peak = 0.0f;
        for (float X : Block) Peak = std::max(Peak, std::fabs(X));
        if (!(Peak <= 1.0f)) Peak = 1.0f; // also NaN
        // Full scale 1.0 becomes 2147483647 and 0.5 becomes 1073741824. The product is formed in
        // double because float would round the factor up to 2^31, beyond int32_t.
        FOutputPeaks[static_cast<std::size_t>(FChannels[c].Number)].store(
            static_cast<int32_t>(std::lround(static_cast<double>(Peak) * 2147483647.0)),
            std::memory_order_relaxed);
    }
}

ASIOError KEP_ASIOCALL TKEPAsioNullDriver::getChannels(int32_t* numInputChannels,
                                                       int32_t* numOutputChannels) {
    if (numInputChannels) *numInputChannels = InputCount;
    if (numOutputChannels) *numOutputChannels = OutputCount;
    return ASE_OK;
}

ASIOError KEP_ASIOCALL TKEPAsioNullDriver::getLatencies(int32_t* inputLatency, int32_t* outputLatency) {
    // One block of delay each way; before createBuffers the preferred size serves as the estimate.
    const int32_t Latency = FBufferSize > 0 ? FBufferSize : PreferredBufferSize;
    if (inputLatency) *inputLatency = Latency;
    if (outputLatency) *outputLatency = Latency;
    return ASE_OK;
}

ASIOError KEP_ASIOCALL TKEPAsioNullDriver::getBufferSize(int32_t* minSize, int32_t* maxSize,
                                                         int32_t* preferredSize, int32_t* granularity) {
    if (minSize) *minSize = MinBufferSize;
    if (maxSize) *maxSize = MaxBufferSize;
    if (preferredSize) *preferredSize = PreferredBufferSize;
    if (granularity) *granularity = -1; // powers of two
    return ASE_OK;
}

ASIOError KEP_ASIOCALL TKEPAsioNullDriver::canSampleRate(ASIOSampleRate sampleRate) {
    // Both limits are included, and NaN fails both comparisons. Run divides by the rate, so this
    // range also keeps zero out of that division.
    return (sampleRate >= 8000.0 && sampleRate <= 384000.0) ? ASE_OK : ASE_NoClock;
}

ASIOError KEP_ASIOCALL TKEPAsioNullDriver::getSampleRate(ASIOSampleRate* sampleRate) {
    if (!sampleRate) return ASE_InvalidParameter;
    *sampleRate = FSampleRate.load(std::memory_order_relaxed);
    return ASE_OK;
}

ASIOError KEP_ASIOCALL TKEPAsioNullDriver::setSampleRate(ASIOSampleRate sampleRate) {
    if (canSampleRate(sampleRate) != ASE_OK) return ASE_NoClock;
    FSampleRate.store(sampleRate, std::memory_order_relaxed);
    return ASE_OK;
}

ASIOError KEP_ASIOCALL TKEPAsioNullDriver::getChannelInfo(ASIOChannelInfo* info) {
    if (!info) return ASE_InvalidParameter;
    const int32_t Count = info->isInput ? InputCount : OutputCount;
    if (info->channel < 0 || info->channel >= Count) return ASE_InvalidParameter;
    bool Active = false;
    for (const auto& C : FChannels)
        if (C.IsInput == (info->isInput != 0) && C.Number == info->channel) Active = true;
    char Name[32];
    // Channel numbers count from 0, the names from 1: output channel 0 is "Null Out 1".
    std::snprintf(Name, sizeof Name, "Null %s %d", info->isInput ? "In" : "Out",
                  static_cast<int>(info->channel + 1));
    FillChannelInfo(info, Active, Name);
    return ASE_OK;
}

ASIOError KEP_ASIOCALL TKEPAsioNullDriver::createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels,
                                                         int32_t bufferSize, ASIOCallbacks* callbacks) {
    if (!FInitialised) return ASE_NotPresent;
    if (FRunning.load(std::memory_order_acquire)) return ASE_InvalidMode;
    if (!bufferInfos || !callbacks || numChannels < 0 || numChannels > InputCount + OutputCount ||
        bufferSize < MinBufferSize || bufferSize > MaxBufferSize)
        return ASE_InvalidParameter;
    // All records are checked before disposeBuffers, so a refused request leaves the existing
    // buffers and a running state untouched.
    for (int32_t i = 0; i < numChannels; ++i) {
        const int32_t Count = bufferInfos[i].isInput ? InputCount : OutputCount;
        if (bufferInfos[i].channelNum < 0 || bufferInfos[i].channelNum >= Count) return ASE_InvalidParameter;
    }
    disposeBuffers();
    try {
        FChannels.clear();
        for (auto& Halves : FHalves)
            Halves.assign(static_cast<std::size_t>(numChannels),
                          std::vector<float>(static_cast<std::size_t>(bufferSize), 0.0f));
        for (int32_t i = 0; i < numChannels; ++i) {
            FChannels.push_back(TChannel{bufferInfos[i].isInput != 0, bufferInfos[i].channelNum});
            // These addresses stay valid until disposeBuffers, as the sample vectors are not
            // resized after this point.
            bufferInfos[i].buffers[0] = FHalves[0][static_cast<std::size_t>(i)].data();
            bufferInfos[i].buffers[1] = FHalves[1][static_cast<std::size_t>(i)].data();
        }
    } catch (...) {
        disposeBuffers();
        return ASE_NoMemory;
    }
    FBufferSize = bufferSize;
    SetCallbacks(*callbacks);
    // Only new buffers reset the position; a stop followed by start carries on counting.
    FSamplePosition.store(0, std::memory_order_relaxed);
    return ASE_OK;
}

ASIOError KEP_ASIOCALL TKEPAsioNullDriver::disposeBuffers() {
    FRunning.store(false, std::memory_order_release);
    // The clock thread reads the halves, the channel list and the callbacks, so it must have ended
    // before they are cleared.
    JoinClock();
    FChannels.clear();
    for (auto& Halves : FHalves) Halves.clear();
    FBufferSize = 0;
    FCallbacks = ASIOCallbacks{};
    return ASE_OK;
}

ASIOError KEP_ASIOCALL TKEPAsioNullDriver::future(int32_t selector, void* opt) {
    switch (selector) {
    case kAsioCanOutputMeter:
        return ASE_SUCCESS;
    case kAsioGetOutputMeter: {
        auto* Controls = static_cast<ASIOChannelControls*>(opt);
        if (!Controls || Controls->isInput || Controls->channel < 0 || Controls->channel >= OutputCount)
            return ASE_InvalidParameter;
        // The peak of the last measured block, not a held maximum; it keeps its value after stop.
        Controls->meter =
            FOutputPeaks[static_cast<std::size_t>(Controls->channel)].load(std::memory_order_relaxed);
        return ASE_SUCCESS;
    }
    default:
        return ASE_InvalidParameter;
    }
}

KEP_ASIO_DRIVER_FACTORY(TKEPAsioNullDriver, CLSID_KEPAsioNull)
