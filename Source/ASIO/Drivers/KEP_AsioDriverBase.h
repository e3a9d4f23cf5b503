// Common ground of the driver modules we ship: the reference count and QueryInterface of an
// in-process driver object (TKEPAsioDriverBase), the factory every driver library exports, and
// the answers, buffer bookkeeping and buffer switch call our drivers share
// (TKEPAsioShippedDriver, TKEPAsioOutputHalves). Everything is inline: each driver is a module
// of its own and carries its copy.
//
// A driver object starts with one reference; its last Release deletes it. The destructor of a
// driver must have stopped and joined all its threads, because the library may be unloaded
// right after the last Release returns.
#pragma once

#include "KEP_AsioInterface.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <utility>
#include <vector>

// Driver objects of this module alive now. Each module has its own count (the header is
// compiled into every driver); the module may be unloaded only while it is 0.
inline std::atomic<long> KEPAsioLiveDrivers{0};

class TKEPAsioDriverBase : public IStdCallAsio {
public:
    explicit TKEPAsioDriverBase(const TGUID& ClassId) : FClassId(ClassId) { ++KEPAsioLiveDrivers; }

    // Answers for the driver's own class identifier and for the (all-zero) interface id.
    int32_t KEP_STDCALL QueryInterface(const TGUID& InterfaceId, void** Object) override {
        if (!Object) return KEP_E_NOINTERFACE;
        if (InterfaceId == FClassId || InterfaceId == IID_IStdCallAsio) {
            AddRef();
            *Object = static_cast<IStdCallAsio*>(this);
            return KEP_S_OK;
        }
        *Object = nullptr;
        return KEP_E_NOINTERFACE;
    }
    uint32_t KEP_STDCALL AddRef() override { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t KEP_STDCALL Release() override {
        const uint32_t Remaining = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (Remaining == 0) delete this;
        return Remaining;
    }

    const TGUID& ClassId() const { return FClassId; }

protected:
    // Virtual for the Release above; declared here, below the interface, its table slots follow
    // outputReady and leave the interface's layout as it is.
    virtual ~TKEPAsioDriverBase() { --KEPAsioLiveDrivers; }

private:
    TGUID FClassId;
    std::atomic<uint32_t> FRefCount{1};
};

// Text into a fixed-size field of the driver interface, always terminated; a null target is left
// alone.
inline void KEPAsioCopyText(char* Target, std::size_t Size, const char* Text) {
    if (!Target || Size == 0) return;
    std::snprintf(Target, Size, "%s", Text);
}

// The steady clock in nanoseconds: the system time of a driver's time stamps.
inline int64_t KEPAsioNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Asks for FIFO real-time scheduling of the calling thread, AboveMinimum steps above the lowest
// such priority (at least 1). Where the system refuses, the thread keeps its normal scheduling.
inline void KEPAsioRequestRealTime(int AboveMinimum) {
    sched_param Param{};
    Param.sched_priority = std::max(1, sched_get_priority_min(SCHED_FIFO) + AboveMinimum);
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &Param);
}

// True when a createBuffers request of an output-only driver is well formed: buffer and callback
// records given, both the buffer switch and the message callback set, a channel count of at least
// 0 and a buffer size in MinSize .. MaxSize. The channels themselves are checked by
// TKEPAsioOutputHalves::Create.
inline bool KEPAsioOutputRequestValid(const ASIOBufferInfo* bufferInfos, int32_t numChannels,
                                      int32_t bufferSize, const ASIOCallbacks* callbacks, int32_t MinSize,
                                      int32_t MaxSize) {
    return bufferInfos && callbacks && callbacks->bufferSwitch && callbacks->asioMessage &&
           numChannels >= 0 && bufferSize >= MinSize && bufferSize <= MaxSize;
}

// The buffer halves of an output-only driver: one block of two halves per created channel (a
// "slot"), laid out [slot][half][sample] in one allocation, and for each output channel of the
// driver the slot it plays from, or -1. Not thread-safe: created and cleared by the control
// operations while no buffer switch runs; read by the thread that runs the buffer switch.
class TKEPAsioOutputHalves {
public:
    // Checks that every one of the numChannels records names an output channel below
    // OutputCount, none twice (else ASE_InvalidParameter, nothing changed), then allocates
    // bufferSize samples per half, all silent, and points each record's two buffers at its
    // slot's halves. Throws std::bad_alloc when memory runs out.
    ASIOError Create(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                     int32_t OutputCount) {
        std::vector<int> Slots(static_cast<std::size_t>(OutputCount), -1);
        for (int32_t i = 0; i < numChannels; ++i) {
            const ASIOBufferInfo& B = bufferInfos[i];
            if (B.isInput || B.channelNum < 0 || B.channelNum >= OutputCount ||
                Slots[static_cast<std::size_t>(B.channelNum)] >= 0)
                return ASE_InvalidParameter;
            Slots[static_cast<std::size_t>(B.channelNum)] = i;
        }
        FSize = static_cast<std::size_t>(bufferSize);
        FSamples.assign(static_cast<std::size_t>(numChannels) * 2 * FSize, 0.0f);
        for (int32_t i = 0; i < numChannels; ++i)
            for (int h = 0; h < 2; ++h) bufferInfos[i].buffers[h] = Half(i, h);
        FSlotOfChannel = std::move(Slots);
        return ASE_OK;
    }
    // Back to no buffers.
    void Clear() {
        FSamples.clear();
        FSlotOfChannel.clear();
        FSize = 0;
    }
    // All halves silent again.
    void Silence() { std::fill(FSamples.begin(), FSamples.end(), 0.0f); }
    // No samples held: no buffers created, or created for no channel.
    bool Empty() const { return FSamples.empty(); }
    // Output channels the halves were created for (0 when cleared).
    std::size_t ChannelCount() const { return FSlotOfChannel.size(); }
    // Slot of an output channel, -1 when it has no buffers.
    int SlotOf(std::size_t Channel) const {
        return Channel < FSlotOfChannel.size() ? FSlotOfChannel[Channel] : -1;
    }
    // Half 0 or 1 of a slot: FSize samples.
    float* Half(int Slot, int HalfIndex) {
        return FSamples.data() +
               (static_cast<std::size_t>(Slot) * 2 + static_cast<std::size_t>(HalfIndex)) * FSize;
    }

private:
    std::vector<float> FSamples;
    std::vector<int> FSlotOfChannel;
    std::size_t FSize = 0;
};

// The part that the drivers we ship answer alike: name, version and error text, the single
// internal clock source, the sample position of a running driver, no control panel of its own,
// and the buffer switch call with or without time information.
//
// Threads: FRunning, FSamplePosition and FSystemTimeNs may be written by the driver's real-time
// thread and read from any thread; the other members belong to the control operations, which
// change them only while no buffer switch runs. The error text is read without a lock: a driver
// sets it from its control operations only.
class TKEPAsioShippedDriver : public TKEPAsioDriverBase {
public:
    // Name: the driver's name (a literal, at most 31 characters), answered by getDriverName.
    TKEPAsioShippedDriver(const TGUID& ClassId, const char* Name)
        : TKEPAsioDriverBase(ClassId), FName(Name) {}

    void KEP_ASIOCALL getDriverName(char* name) override { KEPAsioCopyText(name, 32, FName); }
    int32_t KEP_ASIOCALL getDriverVersion() override { return 1; }
    void KEP_ASIOCALL getErrorMessage(char* string) override { KEPAsioCopyText(string, 124, FError); }
    // One clock source, index 0 "Internal", always current; fails with ASE_InvalidParameter for
    // a missing record or room for none.
    ASIOError KEP_ASIOCALL getClockSources(ASIOClockSource* clocks, int32_t* numSources) override {
        if (!clocks || !numSources || *numSources < 1) return ASE_InvalidParameter;
        clocks[0] = ASIOClockSource{};
        clocks[0].index = 0;
        clocks[0].associatedChannel = -1;
        clocks[0].associatedGroup = -1;
        clocks[0].isCurrentSource = ASIOTrue;
        KEPAsioCopyText(clocks[0].name, sizeof clocks[0].name, "Internal");
        *numSources = 1;
        return ASE_OK;
    }
    ASIOError KEP_ASIOCALL setClockSource(int32_t reference) override {
        return reference == 0 ? ASE_OK : ASE_InvalidParameter;
    }
    // Position of the next block and the system time (ns) of the last buffer switch while
    // running; ASE_SPNotAdvancing otherwise.
    ASIOError KEP_ASIOCALL getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) override {
        if (!sPos || !tStamp) return ASE_InvalidParameter;
        if (!FRunning.load(std::memory_order_acquire)) return ASE_SPNotAdvancing;
        *sPos = Int64ToASIOSamples(FSamplePosition.load(std::memory_order_relaxed));
        *tStamp = Int64ToASIOSamples(FSystemTimeNs.load(std::memory_order_relaxed));
        return ASE_OK;
    }
    ASIOError KEP_ASIOCALL controlPanel() override { return ASE_OK; }
    ASIOError KEP_ASIOCALL outputReady() override { return ASE_OK; }

protected:
    ~TKEPAsioShippedDriver() override = default;

    void SetError(const char* Text) { KEPAsioCopyText(FError, sizeof FError, Text); }

    // Takes the host's callbacks and asks it once whether it wants time information with
    // its buffer switches.
    void SetCallbacks(const ASIOCallbacks& Callbacks) {
        FCallbacks = Callbacks;
        FUseTimeInfo =
            FCallbacks.asioMessage && FCallbacks.bufferSwitchTimeInfo &&
            FCallbacks.asioMessage(kAsioSelectorSupported, kAsioSupportsTimeInfo, nullptr, nullptr) == 1 &&
            FCallbacks.asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
    }

    // Calls the host's buffer switch for Half (0 or 1), with time information when the host
    // asked for it: Position (samples) at the start of the block, SystemTimeNs from
    // KEPAsioNowNs, SampleRate in Hz. Real-time safe; runs on the driver's real-time thread.
    void SwitchBuffers(int32_t Half, int64_t Position, int64_t SystemTimeNs, double SampleRate) {
        if (FUseTimeInfo && FCallbacks.bufferSwitchTimeInfo) {
            ASIOTime Time{};
            Time.timeInfo.speed = 1.0;
            Time.timeInfo.samplePosition = Int64ToASIOSamples(Position);
            Time.timeInfo.systemTime = Int64ToASIOSamples(SystemTimeNs);
            Time.timeInfo.sampleRate = SampleRate;
            Time.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid | kSpeedValid;
            FCallbacks.bufferSwitchTimeInfo(&Time, Half, ASIOTrue);
        } else if (FCallbacks.bufferSwitch) {
            FCallbacks.bufferSwitch(Half, ASIOTrue);
        }
    }

    // The parts of a channel record every one of our channels shares (a float channel of group
    // 0); Name is cut to the record's 31 characters.
    static void FillChannelInfo(ASIOChannelInfo* info, bool Active, const char* Name) {
        info->isActive = Active ? ASIOTrue : ASIOFalse;
        info->channelGroup = 0;
        info->type = TAsioSampleType::ASIOSTFloat32LSB;
        KEPAsioCopyText(info->name, sizeof info->name, Name);
    }

    // getChannels or getLatencies of a driver without inputs: fails with ASE_InvalidParameter
    // when a record is missing, then with ASE_NotPresent unless Present; else answers 0 for the
    // inputs and OutputValue for the outputs.
    static ASIOError AnswerOutputsOnly(int32_t* Input, int32_t* Output, bool Present, int32_t OutputValue) {
        if (!Input || !Output) return ASE_InvalidParameter;
        if (!Present) return ASE_NotPresent;
        *Input = 0;
        *Output = OutputValue;
        return ASE_OK;
    }

    // getBufferSize of a driver that wants every record: fails with ASE_InvalidParameter when
    // one is missing, else answers the given sizes and a granularity of 1.
    static ASIOError AnswerBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                      int32_t* granularity, int32_t Min, int32_t Max, int32_t Preferred) {
        if (!minSize || !maxSize || !preferredSize || !granularity) return ASE_InvalidParameter;
        *minSize = Min;
        *maxSize = Max;
        *preferredSize = Preferred;
        *granularity = 1;
        return ASE_OK;
    }

    int32_t FBufferSize = 0; // samples per half; 0 without buffers
    ASIOCallbacks FCallbacks{};
    bool FUseTimeInfo = false;
    std::atomic<bool> FRunning{false};
    std::atomic<int64_t> FSamplePosition{0}; // samples, at the start of the next block
    std::atomic<int64_t> FSystemTimeNs{0};   // of the last buffer switch (or of start)

private:
    const char* FName;
    char FError[124] = {};
};

// Defines the exported factory for a driver class constructible from its class id. The
// factory refuses other classes and any interface identifier but the class's own.
#define KEP_ASIO_DRIVER_FACTORY(DriverClass, ClassIdValue)                                                   \
    extern "C" __attribute__((visibility("default"))) int32_t KEPCreateInstance(                             \
        const TGUID* ClassId, const TGUID* InterfaceId, void** Object) {                                     \
        if (!Object) return KEP_E_FAIL;                                                                      \
        *Object = nullptr;                                                                                   \
        if (!ClassId || !InterfaceId || !(*ClassId == (ClassIdValue))) return KEP_CLASS_E_CLASSNOTAVAILABLE; \
        if (!(*InterfaceId == (ClassIdValue))) return KEP_E_NOINTERFACE;                                     \
        try {                                                                                                \
            *Object = static_cast<IStdCallAsio*>(new DriverClass(ClassIdValue));                             \
            return KEP_S_OK;                                                                                 \
        } catch (...) {                                                                                      \
            return KEP_E_FAIL;                                                                               \
        }                                                                                                    \
    }
