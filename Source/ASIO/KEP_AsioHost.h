// The ASIO host component: driver selection and lifecycle, the driver's callbacks, buffers in
// the driver's formats (TCustomAsioHostBasic) and the float block pipeline on top of them
// (TCustomAsioHost); TAsioHost publishes both.
//
// Threads. The owner's thread (normally the user-interface thread) constructs and destroys the
// host, writes its properties, loads and unloads drivers, starts and stops. The driver calls
// back on its own threads: the buffer switch (with OnUpdateSamplePos, OnBufferSwitchNative,
// OnBufferSwitch32/64 and the generator) runs on the driver's audio thread; a sample-rate
// change or a latency notification runs on whatever thread the driver uses. A reset request
// (reset or buffer size change) is only noted there and announced by OnResetRequest; the reload
// itself runs on the owner's thread in HandleResetRequest, because the instance that asks is
// still executing its request and must be released before the new instance is created (many
// drivers allow one instance only). Buffer switches never overlap: a switch the driver calls
// while another is still running (from inside it or from a second thread) is not passed on,
// only counted (RejectedBufferSwitches) and noted once (OnBufferSwitchFault). Nothing else is
// queued or locked: handlers synchronise with the application themselves. The
// pipeline state (convert method, pre-fill, monitor, clipping, events, generator) is read by
// the running buffer switch without a lock, so the application changes it while inactive.
//
// Failures. Writing DriverIndex or DriverName never raises: a failed load leaves DriverIndex
// -1, DriverName empty, counts, latencies and BufferSize 0, the host inactive and fires no
// OnDriverChanged. Reset and the protected operations raise EKEPError with the texts
// "Asio driver failed!", "Asio buffers could not be created!", "Converter type unknown" and
// "Prefered buffer size invalid!". HandleResetRequest never raises: a failed reload leaves
// the host as a failed load does, keeps the text in LastResetError and fires OnResetFailed.
//
// Callbacks carry no context: they reach CurrentHost, the most recently created host; the
// destruction of any host clears it.
#pragma once

#include "KEP_AsioConvert.h"
#include "KEP_AsioGenerator.h"
#include "KEP_AsioInterface.h"
#include "KEP_AsioList.h"
#include "KEP_Types.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// A set of the members of a small enumeration.
template <typename E> class TAsioEnumSet {
public:
    constexpr TAsioEnumSet() = default;
    constexpr TAsioEnumSet(std::initializer_list<E> Members) {
        for (auto M : Members) Include(M);
    }
    constexpr bool Contains(E M) const { return (FBits & Bit(M)) != 0; }
    constexpr void Include(E M) { FBits |= Bit(M); }
    constexpr void Exclude(E M) { FBits &= ~Bit(M); }
    constexpr uint32_t Bits() const { return FBits; }
    static constexpr TAsioEnumSet FromBits(uint32_t Bits) {
        TAsioEnumSet S;
        S.FBits = Bits;
        return S;
    }
    constexpr bool Empty() const { return FBits == 0; }
    friend constexpr bool operator==(TAsioEnumSet, TAsioEnumSet) = default;

private:
    static constexpr uint32_t Bit(E M) { return 1u << static_cast<unsigned>(M); }
    uint32_t FBits = 0;
};

enum class TAsioSupport { assSupportsTimeInfo, assSupportsTimeCode, assSupportsInputMonitor };
using TAsioSupports = TAsioEnumSet<TAsioSupport>;

enum class TAsioCanDo {
    acdInputMonitor,
    acdTimeInfo,
    acdTimeCode,
    acdTransport,
    acdInputGain,
    acdInputMeter,
    acdOutputGain,
    acdOutputMeter
};
using TAsioCanDos = TAsioEnumSet<TAsioCanDo>;

// Member n corresponds to bit 2^n of AsioTimeInfo.flags.
enum class TATFlag {
    atSystemTimeValid,
    atSamplePositionValid,
    atSampleRateValid,
    atSpeedValid,
    atSampleRateChanged,
    atClockSourceChanged
};
using TATFlags = TAsioEnumSet<TATFlag>;

enum class TConvertMethod { cmNone, cm32, cm64 };
enum class TBufferPreFill { bpfNone, bpfZero, bpfNoise, bpfCustom };
enum class TPreventClipping { pcNone, pcDigital, pcAnalog };

using TSamplePositionUpdateEvent = std::function<void(TObject* Sender, int64_t SamplePosition)>;
using TBufferSwitchEvent32 = std::function<void(TObject* Sender, TKEPArrayOfSingleFixedArray InBuffer,
                                                TKEPArrayOfSingleFixedArray OutBuffer)>;
using TBufferSwitchEvent64 = std::function<void(TObject* Sender, TKEPArrayOfDoubleFixedArray InBuffer,
                                                TKEPArrayOfDoubleFixedArray OutBuffer)>;
using TBufferSwitchEventNative =
    std::function<void(TObject* Sender, PAsioBufferList BufferInfo, int32_t BufferIndex)>;
using TSample2Event = std::function<void(TObject* Sender, float Sample)>;

// One ASIOTime record with typed access to parts of it.
class TAsioTimeSub : public TObject {
public:
    TAsioTimeSub();

    int64_t SamplePos() const { return ASIOSamplesToInt64(FRecord.timeInfo.samplePosition); }
    void SetSamplePos(int64_t Value);
    double Speed() const { return FRecord.timeInfo.speed; }
    void SetSpeed(double Value);
    double SampleRate() const { return FRecord.timeInfo.sampleRate; }
    void SetSampleRate(double Value);
    // Only the six known bits are read; writing clears all others.
    TATFlags Flags() const { return TATFlags::FromBits(FRecord.timeInfo.flags & 0x3Fu); }
    void SetFlags(TATFlags Value);

    // Copies the whole record and calls Changed.
    void Assign(const TAsioTimeSub& Source);

    ASIOTime& Record() { return FRecord; }
    const ASIOTime& Record() const { return FRecord; }

    TNotifyEvent OnChanged;

protected:
    virtual void Changed();

private:
    ASIOTime FRecord;
};

// A component base with nothing of its own.
class TCustomAudioDevice : public TObject {
public:
    explicit TCustomAudioDevice(TObject* AOwner) : FOwner(AOwner) {}
    TObject* Owner() const { return FOwner; }

private:
    TObject* FOwner;
};

// Identifiers of the host's synchronous notifications.
constexpr uint32_t PM_ASIO = 2676;
constexpr uint32_t PM_UpdateSamplePos = 2677;
constexpr uint32_t PM_BufferSwitch = 2678;
constexpr uint32_t PM_BufferSwitchTimeInfo = 2679;

struct TAsioNotification {
    uint32_t Msg = 0;
    int64_t WParam = 0;
    int64_t LParam = 0;
};

class TCustomAsioHostBasic : public TCustomAudioDevice {
public:
    explicit TCustomAsioHostBasic(TObject* AOwner = nullptr);
    ~TCustomAsioHostBasic() override;
    TCustomAsioHostBasic(const TCustomAsioHostBasic&) = delete;
    TCustomAsioHostBasic& operator=(const TCustomAsioHostBasic&) = delete;

    bool Active() const { return FActive.load(std::memory_order_acquire); }
    virtual void SetActive(bool Value);
    int DriverIndex() const { return FDriverIndex; }
    virtual void SetDriverIndex(int Value);
    const std::string& DriverName() const { return FDriverName; }
    virtual void SetDriverName(const std::string& Value);
    double SampleRate() const { return FSampleRate; }
    virtual void SetSampleRate(double Value);

    TAsioTimeSub& AsioTime() { return *FAsioTime; }
    int32_t BufferGranularity() const { return FBufferGranularity; }
    int32_t BufferMaximum() const { return FBufferMaximum; }
    int32_t BufferMinimum() const { return FBufferMinimum; }
    int32_t BufferPreferredSize() const { return FBufferPreferredSize; }
    uint32_t BufferSize() const { return FBufferSize; }
    TAsioCanDos CanDos() const { return FCanDos; }
    const std::vector<std::string>& DriverList() const { return FDriverList->DriverNames(); }
    int32_t DriverVersion() const { return FDriverVersion; }
    int32_t InputChannelCount() const { return FInputChannelCount; }
    int32_t InputLatency() const { return FInputLatency; }
    int32_t OutputChannelCount() const { return FOutputChannelCount; }
    int32_t OutputLatency() const { return FOutputLatency; }
    TAsioSupports Supports() const { return FSupports; }
    void SetSupports(TAsioSupports Value) { FSupports = Value; }
    // The handle passed to the driver's init: an opaque value identifying this host.
    void* SystemHandle() const { return FSystemHandle; }
    // The text of the last failed driver-requested reload (empty after a successful one).
    std::string LastResetError() const;
    // Why the last load of a driver failed, in the driver's own words where it gave some (its
    // error message after a failed init), else the host's text ("the driver did not start"
    // after a failed start); empty after a successful load or start.
    std::string LastLoadError() const { return FLastLoadError; }
    // Buffer-switch calls that the host did not pass on because another switch was still
    // running: a call made from inside a switch or from a second thread at once (the driver broke
    // the rule that its switches never overlap). The output halves of such a call are filled
    // with silence unless the running switch is filling that half. Counted from the load of the
    // current driver instance; any thread.
    uint64_t RejectedBufferSwitches() const { return FRejectedSwitches.load(std::memory_order_relaxed); }
    // True from a driver's reset request until HandleResetRequest, a driver change or Reset
    // takes it up. Any thread.
    bool ResetRequested() const { return FResetRequested.load(std::memory_order_acquire); }
    // Carries out a pending driver reset request on the owner's thread: stop (when running),
    // dispose, release; then create, init, buffers, and start again when the host was running;
    // then OnReset. Requests that arrived since the last call are served by one reload. Returns
    // whether a reload ran; false when nothing was pending or no driver is loaded. Never raises.
    bool HandleResetRequest();

    virtual ASIOError CanSampleRate(double Value);
    virtual int GetNumDrivers() const { return FDriverList->Count(); }
    virtual void ControlPanel();
    virtual void Reset();
    // Copy of an output channel's info; raises "Index out of bounds <index>" outside
    // 0 .. OutputChannelCount-1.
    ASIOChannelInfo OutputChannelInfos(int Index) const;
    ASIOChannelInfo InputChannelInfos(int Index) const;
    virtual int32_t GetInputMeter(int32_t Channel);
    virtual int32_t GetOutputMeter(int32_t Channel);
    virtual void SetInputGain(int32_t Channel, int32_t Gain);
    virtual void SetOutputGain(int32_t Channel, int32_t Gain);

    // The host that receives the driver's callbacks (nullptr when none).
    static TCustomAsioHostBasic* CurrentHost();

    TNotifyEvent OnBuffersCreate;
    TNotifyEvent OnBuffersDispose;
    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;
    TNotifyEvent OnDriverChanged;
    TNotifyEvent OnLatencyChanged;
    TNotifyEvent OnReset;
    // Driver's thread, when a reset request was noted: the owner arranges for
    // HandleResetRequest to run on its own thread soon (the handler must not reload itself).
    TNotifyEvent OnResetRequest;
    TNotifyEvent OnResetFailed; // in HandleResetRequest, after a failed reload
    // On the rejecting thread (a driver's), once per loaded driver instance, at its first rejected
    // buffer switch (RejectedBufferSwitches): the owner reports it on its own thread.
    TNotifyEvent OnBufferSwitchFault;
    TNotifyEvent OnSampleRateChanged;             // driver's thread
    TSamplePositionUpdateEvent OnUpdateSamplePos; // driver's audio thread, first in every switch

    // Raises OnCreate, as reading the component's stored properties finishes.
    void Loaded();

    // Dispatches a notification synchronously to its handler (any thread).
    void Dispatch(const TAsioNotification& Notification);

protected:
    virtual bool CreateBuffers();
    virtual void DisposeBuffers();
    virtual void DetermineBufferSize();
    virtual void OpenDriver();
    virtual void CloseDriver();
    virtual void BufferSwitch(int32_t Index);
    virtual void BufferSwitchTimeInfo(int32_t Index, const ASIOTime& Params);

    virtual void PMAsio(const TAsioNotification& Notification);
    virtual void PMUpdateSamplePos(const TAsioNotification& Notification);
    virtual void PMBufferSwitch(const TAsioNotification& Notification);
    virtual void PMBufferSwitchTimeInfo(const TAsioNotification& Notification);

    // Stops, closes and releases everything. The most derived destructor calls it first (a
    // subclass of its own must do the same), so that no callback runs while the object is
    // being taken apart; the base destructors call it again (then a no-op).
    void ShutDown();
    // Notes a reload the driver asks for (reset or buffer size change) and fires OnResetRequest;
    // runs on the thread of the request and touches neither the driver nor the buffers.
    void DriverRequestedReset();

    IStdCallAsio* Driver() const { return FDriver; }
    bool BuffersCreated() const { return FBuffersCreated; }
    const std::vector<ASIOBufferInfo>& BufferInfos() const { return FBufferInfos; }
    const std::vector<TConverterPair>& InConverters() const { return FInConverters; }
    const std::vector<TConverterPair>& OutConverters() const { return FOutConverters; }

private:
    friend struct TAsioHostCallbacks;

    void ClearDriverInfo();
    void ClearDriverBuffers();
    void ReadSampleRate();
    void UpdateCanDos();
    void ProbeClockSources();
    void ReleaseDriver();
    void ReadLatencies();
    // The rule that buffer switches never overlap: EnterSwitch admits a call when no other runs
    // (and nobody is silencing its half) and marks it running until LeaveSwitch; a call it does
    // not admit is counted and its half silenced where that is safe. Lock-free.
    bool EnterSwitch(int32_t Index);
    void LeaveSwitch();
    void RejectSwitch(int32_t Index);
    void SilenceOutputHalf(int32_t Index);

    std::atomic<bool> FActive{false};
    int FDriverIndex = -1;
    std::string FDriverName;
    double FSampleRate = 44100.0;
    std::unique_ptr<TAsioTimeSub> FAsioTime;
    int32_t FBufferGranularity = 0;
    int32_t FBufferMaximum = 0;
    int32_t FBufferMinimum = 0;
    int32_t FBufferPreferredSize = 0;
    uint32_t FBufferSize = 0;
    TAsioCanDos FCanDos;
    int32_t FDriverVersion = 0;
    int32_t FInputChannelCount = 0;
    int32_t FInputLatency = 0;
    int32_t FOutputChannelCount = 0;
    int32_t FOutputLatency = 0;
    TAsioSupports FSupports{TAsioSupport::assSupportsTimeInfo, TAsioSupport::assSupportsTimeCode};

    void* FSystemHandle = nullptr;
    int32_t FEngineVersion = 2;
    IStdCallAsio* FDriver = nullptr;
    std::atomic<bool> FResetRequested{false};
    std::atomic<bool> FLoading{false}; // inside OpenDriver: a reset request then is dropped
    // Bit 0: a switch runs; bit 1: it fills half 1 (else half 0); bits 2 and 3: a rejected call
    // is silencing half 0 or half 1. Whoever holds a half's bit alone touches that half.
    std::atomic<uint32_t> FSwitchState{0};
    std::atomic<uint64_t> FRejectedSwitches{0};
    std::atomic<bool> FSwitchFaultNoted{false};
    bool FBuffersCreated = false;
    std::vector<ASIOBufferInfo> FBufferInfos; // inputs first, then outputs
    std::vector<ASIOChannelInfo> FInputChannelInfos;
    std::vector<ASIOChannelInfo> FOutputChannelInfos;
    std::vector<TConverterPair> FInConverters;
    std::vector<TConverterPair> FOutConverters;
    ASIOCallbacks FCallbacks;
    std::unique_ptr<TKEPAsioDriverList> FDriverList;
    std::string FLastResetError;
    std::string FLastLoadError;
    bool FShutDown = false;
};

class TCustomAsioHost : public TCustomAsioHostBasic {
public:
    explicit TCustomAsioHost(TObject* AOwner = nullptr);
    ~TCustomAsioHost() override;

    TConvertMethod ConvertMethod() const { return FConvertMethod; }
    void SetConvertMethod(TConvertMethod Value);
    TConvertOptimizations ConvertOptimizations() const { return FConvertOptimizations; }
    void SetConvertOptimizations(TConvertOptimizations Value);
    TASIOGenerator* CustomGenerator() const { return FCustomGenerator; }
    void SetCustomGenerator(TASIOGenerator* Value);
    bool InputMonitor() const { return FInputMonitor; }
    void SetInputMonitor(bool Value) { FInputMonitor = Value; }
    TAsioOutputDither OutputDither() const { return FOutputDither; }
    void SetOutputDither(TAsioOutputDither Value);
    TBufferPreFill PreFillInBuffer() const { return FPreFillInBuffer; }
    void SetPreFillInBuffer(TBufferPreFill Value) { FPreFillInBuffer = Value; }
    TBufferPreFill PreFillOutBuffer() const { return FPreFillOutBuffer; }
    void SetPreFillOutBuffer(TBufferPreFill Value) { FPreFillOutBuffer = Value; }
    TPreventClipping PreventClipping() const { return FPreventClipping; }
    void SetPreventClipping(TPreventClipping Value);

    // Assigning a block event also sets ConvertMethod: cm64 while OnBufferSwitch64 is assigned,
    // else cm32 while OnBufferSwitch32 is assigned, else cmNone. Both fire on the driver's
    // audio thread; the blocks belong to the host and must not be kept beyond the call.
    const TBufferSwitchEvent32& OnBufferSwitch32() const { return FOnBufferSwitch32; }
    void SetOnBufferSwitch32(TBufferSwitchEvent32 Value);
    const TBufferSwitchEvent64& OnBufferSwitch64() const { return FOnBufferSwitch64; }
    void SetOnBufferSwitch64(TBufferSwitchEvent64 Value);

    TBufferSwitchEventNative OnBufferSwitchNative; // driver's audio thread
    TSample2Event OnInput2Sample;                  // never raised
    TSample2Event OnSample2Output;                 // never raised

    // The current float blocks (empty for the precision not in use).
    TKEPArrayOfSingleFixedArray InputBlocks32() const { return FIn32Ptrs; }
    TKEPArrayOfSingleFixedArray OutputBlocks32() const { return FOut32Ptrs; }
    TKEPArrayOfDoubleFixedArray InputBlocks64() const { return FIn64Ptrs; }
    TKEPArrayOfDoubleFixedArray OutputBlocks64() const { return FOut64Ptrs; }

protected:
    bool CreateBuffers() override;
    void DetermineBufferSize() override;
    void BufferSwitchTimeInfo(int32_t Index, const ASIOTime& Params) override;

    virtual void ConvertMethodChanged();
    virtual void ConvertOptimizationsChanged();
    virtual void CustomGeneratorChanged();
    virtual void PreventClippingChanged();
    virtual void AllocateBlocks();

private:
    void UpdateConvertMethodFromEvents();
    void FreeBlocks();
    void Pipeline32(int32_t Index);
    void Pipeline64(int32_t Index);

    TConvertMethod FConvertMethod = TConvertMethod::cmNone;
    TConvertOptimizations FConvertOptimizations{TConvertOptimization::coSSE, TConvertOptimization::co3DNow};
    TASIOGenerator* FCustomGenerator = nullptr; // not owned
    bool FInputMonitor = false;
    TAsioOutputDither FOutputDither = TAsioOutputDither::odNone;
    TBufferPreFill FPreFillInBuffer = TBufferPreFill::bpfNone;
    TBufferPreFill FPreFillOutBuffer = TBufferPreFill::bpfNone;
    TPreventClipping FPreventClipping = TPreventClipping::pcNone;
    TClipPair FClipPair;
    TBufferSwitchEvent32 FOnBufferSwitch32;
    TBufferSwitchEvent64 FOnBufferSwitch64;

    std::vector<std::vector<float>> FIn32, FOut32;
    std::vector<std::vector<double>> FIn64, FOut64;
    std::vector<float*> FIn32Ptrs, FOut32Ptrs;
    std::vector<double*> FIn64Ptrs, FOut64Ptrs;
};

// Publishes the properties of both layers; adds nothing.
class TAsioHost final : public TCustomAsioHost {
public:
    explicit TAsioHost(TObject* AOwner = nullptr) : TCustomAsioHost(AOwner) {}
    // Stops the driver before any part of the object goes: a switch still running on the
    // driver's thread must not see a half-destroyed host.
    ~TAsioHost() override { ShutDown(); }
};
