/*
 * Connects one driver at a time to the host's events: it loads the driver, creates its double
 * buffers and turns buffer switches into event calls and sample conversion. The driver calls
 * static callbacks, which find the host through GCurrentHost, admit one switch at a time and pass
 * it on. A driver must be open before SetActive can start it, and it is stopped before its buffers
 * are disposed of and it is released. FBufferInfos lists the inputs first and the outputs after
 * them. The derived host adds float blocks and runs pre-fill, conversion, monitoring, the user
 * event and clipping over them.
 */
#include "KEP_AsioHost.h"

#include "KEP_Common.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The callbacks get no user pointer, so they reach the host through this one. A callback that
// loads it with acquire also sees the fields written before the release store.
std::atomic<TCustomAsioHostBasic*> GCurrentHost{nullptr};
static_assert(std::atomic<TCustomAsioHostBasic*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

// A driver reporting more than this per direction is treated as failing buffer creation
// rather than trusted with the allocation.
constexpr int32_t MaxChannelsPerDirection = 1024;
// Largest block the host accepts from a driver, in samples.
constexpr int32_t MaxBufferSize = 1 << 20;

// Bytes one sample takes in a driver half, by the SDK's type numbers: 0 and 16 are 16-bit, 1 and
// 17 packed 24-bit, 3 and 19 32-bit float, 4 and 20 64-bit float. The rest are taken as 32-bit
// containers. The clearing code multiplies this by FBufferSize, so too large a result would write
// past the half: 512 samples of type 17 are 1536 bytes.
int SampleBytes(TAsioSampleType Type) {
    switch (static_cast<int32_t>(Type)) {
    case 0:
    case 16:
        return 2;
    case 1:
    case 17:
        return 3;
    case 3:
    case 19:
        return 4;
    case 4:
    case 20:
        return 8;
    default:
        return 4;
    }
}

void FireNotify(const TNotifyEvent& Event, TObject* Sender) {
    if (Event) Event(Sender);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TAsioTimeSub

TAsioTimeSub::TAsioTimeSub() {
    FRecord.timeInfo.speed = 1.0;
    FRecord.timeInfo.sampleRate = 44100.0;
    FRecord.timeInfo.samplePosition = ASIOSamples{};
    FRecord.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid | kSpeedValid;
}

void TAsioTimeSub::SetSamplePos(int64_t Value) {
    if (Value == SamplePos()) return;
    FRecord.timeInfo.samplePosition = Int64ToASIOSamples(Value);
    Changed();
}

void TAsioTimeSub::SetSpeed(double Value) {
    if (Value == FRecord.timeInfo.speed) return;
    FRecord.timeInfo.speed = Value;
    Changed();
}

void TAsioTimeSub::SetSampleRate(double Value) {
    if (Value == FRecord.timeInfo.sampleRate) return;
    FRecord.timeInfo.sampleRate = Value;
    Changed();
}

// Only the low six bits are kept, and the comparison comes after the masking, so a value that
// differs just in higher bits counts as unchanged.
void TAsioTimeSub::SetFlags(TATFlags Value) {
    const uint32_t Bits = Value.Bits() & 0x3Fu;
    if (Bits == FRecord.timeInfo.flags) return;
    FRecord.timeInfo.flags = Bits;
    Changed();
}

void TAsioTimeSub::Assign(const TAsioTimeSub& Source) {
    FRecord = Source.FRecord;
    Changed();
}

void TAsioTimeSub::Changed() { FireNotify(OnChanged, this); }

// ---------------------------------------------------------------------------------------------
// Driver callbacks

struct TAsioHostCallbacks {
    // Admits one buffer switch at a time (TCustomAsioHostBasic::EnterSwitch) for its lifetime.
    class TSwitchGuard {
    public:
        // The answer of EnterSwitch is kept because a rejected call must not run LeaveSwitch: that
        // would clear the running bit of the switch that was admitted.
        TSwitchGuard(TCustomAsioHostBasic& Host, int32_t Index)
            : FHost(Host), FAdmitted(Host.EnterSwitch(Index)) {}
        ~TSwitchGuard() {
            if (FAdmitted) FHost.LeaveSwitch();
        }
        TSwitchGuard(const TSwitchGuard&) = delete;
        TSwitchGuard& operator=(const TSwitchGuard&) = delete;
        bool Admitted() const { return FAdmitted; }

    private:
        TCustomAsioHostBasic& FHost;
        bool FAdmitted;
    };

    // An exception thrown by an event handler must not unwind into the driver's thread (that
    // would end the process); the switch is dropped instead.
    static void BufferSwitch(int32_t Index, ASIOBool DirectProcess) {
        TCustomAsioHostBasic* Host = GCurrentHost.load(std::memory_order_acquire);
        if (!Host) return;
        const TSwitchGuard Guard(*Host, Index);
        if (!Guard.Admitted()) return;
        try {
            // DirectProcess 0 goes through Dispatch as a notification and 1 calls the switch
            // directly; another value processes nothing.
            if (DirectProcess == 0) {
                Host->Dispatch(TAsioNotification{PM_BufferSwitch, 1, Index});
            } else if (DirectProcess == 1) {
                Host->BufferSwitch(Index);
            }
        } catch (...) {
        }
    }

    static ASIOTime* BufferSwitchTimeInfo(ASIOTime* Params, int32_t Index, ASIOBool DirectProcess) {
        TCustomAsioHostBasic* Host = GCurrentHost.load(std::memory_order_acquire);
        if (!Host) return nullptr;
        const TSwitchGuard Guard(*Host, Index);
        if (!Guard.Admitted()) return nullptr;
        try {
            if (DirectProcess == 0) {
                // The notification carries no time record, so the driver's record is parked in
                // FAsioTime, where PMBufferSwitchTimeInfo picks it up.
                if (Params) Host->FAsioTime->Record() = *Params;
                Host->Dispatch(TAsioNotification{PM_BufferSwitchTimeInfo, 2, Index});
            } else if (DirectProcess == 1) {
                Host->BufferSwitchTimeInfo(Index, Params ? *Params : Host->FAsioTime->Record());
            }
        } catch (...) {
        }
        return nullptr;
    }

    static void SampleRateDidChange(ASIOSampleRate Rate) {
        TCustomAsioHostBasic* Host = GCurrentHost.load(std::memory_order_acquire);
        if (!Host) return;
        try {
            Host->SetSampleRate(Rate);
            FireNotify(Host->OnSampleRateChanged, Host);
        } catch (...) {
            // Nothing may propagate into the driver.
        }
    }

    // Answers the driver's questions and turns its requests into PM_ASIO codes: a reset or buffer
    // size change becomes 0, a resync or latency change becomes 3. The 1 returned for a request
    // means it was taken, even if a handler raised or a load in progress dropped it.
    static int32_t AsioMessage(int32_t Selector, int32_t /*Value*/, void* /*Message*/, double* /*Opt*/) {
        TCustomAsioHostBasic* Host = GCurrentHost.load(std::memory_order_acquire);
        // Without a host the capability questions get fixed answers, while requests get 0 because
        // nothing could act on them.
        if (!Host) {
            switch (Selector) {
            case kAsioSelectorSupported:
                return 1;
            case kAsioEngineVersion:
                return 2;
            case kAsioSupportsTimeInfo:
            case kAsioSupportsTimeCode:
            case kAsioInputMonitorQuery:
                return 1;
            default:
                return 0;
            }
        }
        switch (Selector) {
        case kAsioSelectorSupported:
            return 1;
        case kAsioEngineVersion:
            return Host->FEngineVersion;
        case kAsioResetRequest:
        case kAsioBufferSizeChange:
            Send(Host, 0);
            return 1;
        case kAsioResyncRequest:
        case kAsioLatenciesChanged:
            Send(Host, 3);
            return 1;
        case kAsioSupportsTimeInfo:
            return Host->FSupports.Contains(TAsioSupport::assSupportsTimeInfo) ? 1 : 0;
        case kAsioSupportsTimeCode:
            return Host->FSupports.Contains(TAsioSupport::assSupportsTimeCode) ? 1 : 0;
        case kAsioInputMonitorQuery:
            return Host->FSupports.Contains(TAsioSupport::assSupportsInputMonitor) ? 1 : 0;
        default:
            return 0;
        }
    }

    static void Send(TCustomAsioHostBasic* Host, int64_t Code) {
        try {
            Host->Dispatch(TAsioNotification{PM_ASIO, Code, 0});
        } catch (...) {
            // Nothing a handler raises may reach the driver.
        }
    }
};

// ---------------------------------------------------------------------------------------------
// TCustomAsioHostBasic

TCustomAsioHostBasic::TCustomAsioHostBasic(TObject* AOwner) : TCustomAudioDevice(AOwner) {
    // Drivers may only compare the handle; it names this host.
    FSystemHandle = this;
    FAsioTime = std::make_unique<TAsioTimeSub>();
    FCallbacks.bufferSwitch = &TAsioHostCallbacks::BufferSwitch;
    FCallbacks.sampleRateDidChange = &TAsioHostCallbacks::SampleRateDidChange;
    FCallbacks.asioMessage = &TAsioHostCallbacks::AsioMessage;
    FCallbacks.bufferSwitchTimeInfo = &TAsioHostCallbacks::BufferSwitchTimeInfo;
    FDriverList = std::make_unique<TKEPAsioDriverList>();
    try {
        FDriverList->UpdateList();
    } catch (...) {
        // A malformed registry entry ends the scan; the drivers found before it stay listed.
    }
    // Published last: from here on a callback may use FAsioTime and the other members, which it
    // does without testing them.
    GCurrentHost.store(this, std::memory_order_release);
}

TCustomAsioHostBasic::~TCustomAsioHostBasic() { ShutDown(); }

void TCustomAsioHostBasic::ShutDown() {
    if (FShutDown) return;
    FShutDown = true;
    // Cleared before anything is torn down, so that new callbacks find no host while OnDestroy
    // runs and the driver closes.
    GCurrentHost.store(nullptr, std::memory_order_release);
    try {
        FireNotify(OnDestroy, this);
    } catch (...) {
    }
    try {
        if (Active()) SetActive(false);
        CloseDriver();
    } catch (...) {
        // Destruction goes on whatever the driver does.
    }
    ReleaseDriver();
    FResetRequested.store(false, std::memory_order_release);
}

TCustomAsioHostBasic* TCustomAsioHostBasic::CurrentHost() {
    return GCurrentHost.load(std::memory_order_acquire);
}

std::string TCustomAsioHostBasic::LastResetError() const { return FLastResetError; }

void TCustomAsioHostBasic::Loaded() { FireNotify(OnCreate, this); }

// Runs the handler at once on the calling thread. Nothing is queued, so a notification sent from a
// callback is finished when Dispatch returns.
void TCustomAsioHostBasic::Dispatch(const TAsioNotification& Notification) {
    switch (Notification.Msg) {
    case PM_ASIO:
        PMAsio(Notification);
        break;
    case PM_UpdateSamplePos:
        PMUpdateSamplePos(Notification);
        break;
    case PM_BufferSwitch:
        PMBufferSwitch(Notification);
        break;
    case PM_BufferSwitchTimeInfo:
        PMBufferSwitchTimeInfo(Notification);
        break;
    default:
        break;
    }
}

void TCustomAsioHostBasic::PMAsio(const TAsioNotification& Notification) {
    if (!FDriver) return;
    switch (Notification.WParam) {
    case 0:
        DriverRequestedReset();
        break;
    case 1:
        BufferSwitch(static_cast<int32_t>(Notification.LParam));
        break;
    case 2:
        BufferSwitchTimeInfo(static_cast<int32_t>(Notification.LParam), FAsioTime->Record());
        break;
    case 3:
        ReadLatencies();
        FireNotify(OnLatencyChanged, this);
        break;
    default:
        break;
    }
}

// Joins the two 32-bit halves of the position. The casts to uint32_t drop any sign extension,
// which would otherwise spoil the upper half: High 1 and Low 0x80000000 give 6442450944.
void TCustomAsioHostBasic::PMUpdateSamplePos(const TAsioNotification& Notification) {
    const auto High = static_cast<uint64_t>(static_cast<uint32_t>(Notification.WParam));
    const auto Low = static_cast<uint64_t>(static_cast<uint32_t>(Notification.LParam));
    if (OnUpdateSamplePos) OnUpdateSamplePos(this, static_cast<int64_t>((High << 32) | Low));
}

void TCustomAsioHostBasic::PMBufferSwitch(const TAsioNotification& Notification) {
    BufferSwitch(static_cast<int32_t>(Notification.LParam));
}

void TCustomAsioHostBasic::PMBufferSwitchTimeInfo(const TAsioNotification& Notification) {
    BufferSwitchTimeInfo(static_cast<int32_t>(Notification.LParam), FAsioTime->Record());
}

void TCustomAsioHostBasic::DriverRequestedReset() {
    // A reset arriving while the host is itself loading (a driver asking from inside init or
    // createBuffers) is dropped: the load in progress creates fresh buffers anyway, and a
    // driver that asks on every init would otherwise be reloaded for ever.
    if (FLoading.load(std::memory_order_acquire)) return;
    // Only marks the request. A reload here would release the driver whose call is still on the
    // stack, so it is left to HandleResetRequest. The flag is set before the event fires so that a
    // handler already finds it.
    FResetRequested.store(true, std::memory_order_release);
    FireNotify(OnResetRequest, this);
}

namespace {

// FSwitchState packs the running switch and the silencing work into one word, so that one
// compare-and-exchange decides on both. Bit 0 says a switch runs, bit 1 that it runs on half 1,
// bits 2 and 3 that half 0 or 1 is being silenced. A switch on half 1 with half 0 being silenced
// is 3 + 4 = 7.
constexpr uint32_t SwitchRunning = 1u;
constexpr uint32_t SwitchHalfOne = 2u;
constexpr uint32_t SilencingHalf(uint32_t Half) { return 4u << Half; }
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free);

} // namespace

// Tries to become the running switch. It fails while another switch runs or while a rejected call
// is writing silence into the same half; silencing of the other half does not hinder it. An index
// other than 1 counts as half 0 here.
bool TCustomAsioHostBasic::EnterSwitch(int32_t Index) {
    const uint32_t Half = Index == 1 ? 1u : 0u;
    uint32_t State = FSwitchState.load(std::memory_order_relaxed);
    while ((State & SwitchRunning) == 0 && (State & SilencingHalf(Half)) == 0) {
        // The weak exchange can fail without a cause and reloads State, so the loop tests both
        // conditions again. Acquire pairs with the release in LeaveSwitch and makes the previous
        // switch's writes visible.
        if (FSwitchState.compare_exchange_weak(State, State | SwitchRunning | (Half ? SwitchHalfOne : 0u),
                                               std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    }
    RejectSwitch(Index);
    return false;
}

// Clears only the two bits of the running switch; a silencing bit that a rejected call set
// meanwhile must survive, hence the atomic AND instead of a plain store.
void TCustomAsioHostBasic::LeaveSwitch() {
    FSwitchState.fetch_and(~(SwitchRunning | SwitchHalfOne), std::memory_order_release);
}

void TCustomAsioHostBasic::RejectSwitch(int32_t Index) {
    FRejectedSwitches.fetch_add(1, std::memory_order_relaxed);
    // The exchange lets only the first rejected call since the driver was loaded fire the event;
    // later ones are just counted.
    if (!FSwitchFaultNoted.exchange(true, std::memory_order_acq_rel)) {
        try {
            FireNotify(OnBufferSwitchFault, this);
        } catch (...) {
            // Nothing a handler raises may reach the driver.
        }
    }
    // The driver wants this half filled: it gets silence rather than what it held, unless the
    // running switch fills that very half or another rejected call is silencing it already.
    if (Index != 0 && Index != 1) return;
    const auto Half = static_cast<uint32_t>(Index);
    uint32_t State = FSwitchState.load(std::memory_order_relaxed);
    for (;;) {
        // Bit 1 has a meaning only while bit 0 is set: state 1 is a switch on half 0, state 3 one
        // on half 1. A rejected call for half 1 returns in state 3 but goes on in state 1.
        const bool RunningOnHalf =
            (State & SwitchRunning) != 0 && ((State & SwitchHalfOne) != 0) == (Half == 1);
        if (RunningOnHalf || (State & SilencingHalf(Half)) != 0) return;
        // Claiming the half also keeps EnterSwitch from admitting a switch on it until the silence
        // is written.
        if (FSwitchState.compare_exchange_weak(State, State | SilencingHalf(Half), std::memory_order_acquire,
                                               std::memory_order_relaxed))
            break;
    }
    SilenceOutputHalf(Index);
    FSwitchState.fetch_and(~SilencingHalf(Half), std::memory_order_release);
}

// Zero bytes mean silence in the integer and the float formats alike, so the sample type matters
// only for the byte count.
void TCustomAsioHostBasic::SilenceOutputHalf(int32_t Index) {
    if (!FDriver || !FBuffersCreated) return;
    const std::size_t First = FInputChannelInfos.size();
    for (std::size_t i = 0; i < FOutputChannelInfos.size() && First + i < FBufferInfos.size(); ++i) {
        void* Half = FBufferInfos[First + i].buffers[Index];
        if (Half)
            std::memset(Half, 0,
                        static_cast<std::size_t>(SampleBytes(FOutputChannelInfos[i].type)) * FBufferSize);
    }
}

// Carries out a reset the driver asked for; several requests collapse into one reload. Returns
// false when none was pending or no driver is loaded, and true once a reload was tried, even if it
// failed.
bool TCustomAsioHostBasic::HandleResetRequest() {
    if (!FResetRequested.exchange(false, std::memory_order_acq_rel)) return false;
    if (!FDriver) return false;
    try {
        OpenDriver();
        FLastResetError.clear();
        FireNotify(OnReset, this);
    } catch (const std::exception& E) {
        FLastResetError = E.what();
    } catch (...) {
        FLastResetError = "Asio driver failed!";
    }
    if (!FLastResetError.empty()) {
        try {
            // Index -1 lets the same driver be chosen again, since SetDriverIndex ignores a value
            // equal to the current one.
            FDriverIndex = -1;
            ClearDriverInfo();
            FireNotify(OnResetFailed, this);
        } catch (...) {
        }
    }
    return true;
}

void TCustomAsioHostBasic::ClearDriverInfo() {
    FDriverName.clear();
    FInputLatency = 0;
    FOutputLatency = 0;
    FInputChannelCount = 0;
    FOutputChannelCount = 0;
    FBufferSize = 0;
}

// The member is emptied before Release is called, so code that runs meanwhile and tests FDriver
// finds no driver. A second call does nothing.
void TCustomAsioHostBasic::ReleaseDriver() {
    IStdCallAsio* Old = FDriver;
    FDriver = nullptr;
    if (Old) Old->Release();
}

// Starts or stops the driver. A request for the present state is ignored, and without a driver any
// request counts as a stop. A failed start does not throw: Active stays false and FLastLoadError
// tells why.
void TCustomAsioHostBasic::SetActive(bool Value) {
    if (!FDriver) Value = false;
    if (Value == Active()) return;
    if (Value) {
        const bool Started = FDriver->start() == ASE_OK;
        FActive.store(Started, std::memory_order_release);
        if (!Started) {
            FLastLoadError = "the driver did not start";
            FDriver->stop();
        } else {
            FLastLoadError.clear();
        }
        return;
    }
    // The flag falls first, then the driver stops, and only then are the buffers wiped, so that
    // the wipe does not touch halves the driver is still playing.
    FActive.store(false, std::memory_order_release);
    if (FDriver) FDriver->stop();
    if (FBuffersCreated) {
        try {
            ClearDriverBuffers();
        } catch (...) {
        }
    }
}

// Zeroes both halves of the channels in both directions, so that the next start does not play what
// the last run left behind.
void TCustomAsioHostBasic::ClearDriverBuffers() {
    const auto Clear = [&](const std::vector<ASIOChannelInfo>& Infos, std::size_t First) {
        for (std::size_t i = 0; i < Infos.size() && First + i < FBufferInfos.size(); ++i) {
            const std::size_t Bytes = static_cast<std::size_t>(SampleBytes(Infos[i].type)) * FBufferSize;
            for (void* Half : FBufferInfos[First + i].buffers)
                if (Half) std::memset(Half, 0, Bytes);
        }
    };
    Clear(FOutputChannelInfos, FInputChannelInfos.size());
    Clear(FInputChannelInfos, 0);
}

// Changes the driver: stop, close, open, read the driver's own name and abilities, fire
// OnDriverChanged, restore the running state. A value outside the list becomes -1, meaning no
// driver. If loading fails, the index falls back to -1 and the method returns without firing
// OnDriverChanged.
void TCustomAsioHostBasic::SetDriverIndex(int Value) {
    if (Value == FDriverIndex) return;
    // Remembered because the stop below makes OpenDriver see an inactive host. OpenDriver
    // therefore does not restart the driver; the last step of this method does.
    const bool WasActive = Active();
    try {
        SetActive(false);
    } catch (...) {
    }
    // A request of the instance being replaced is answered by the change itself.
    FResetRequested.store(false, std::memory_order_release);
    FDriverIndex = (Value >= -1 && Value < GetNumDrivers()) ? Value : -1;
    if (FDriverIndex == -1) {
        ClearDriverInfo();
        try {
            CloseDriver();
        } catch (...) {
        }
    } else {
        try {
            CloseDriver();
            FDriverName = FDriverList->Items(FDriverIndex).Name;
            OpenDriver();
        } catch (const std::exception& E) {
            // OpenDriver may have stored a more exact text than the exception carries, such as the
            // driver's own message, so that one is kept.
            if (FLastLoadError.empty()) FLastLoadError = E.what();
            FDriverIndex = -1;
            ClearDriverInfo();
            return;
        } catch (...) {
            if (FLastLoadError.empty()) FLastLoadError = "Asio driver failed!";
            FDriverIndex = -1;
            ClearDriverInfo();
            return;
        }
    }
    if (FDriver) {
        try {
            char Name[256] = {};
            FDriver->getDriverName(Name);
            Name[sizeof Name - 1] = '\0';
            if (Name[0] != '\0') FDriverName = Name;
            FDriverVersion = FDriver->getDriverVersion();
            UpdateCanDos();
            ProbeClockSources();
        } catch (...) {
        }
    }
    FireNotify(OnDriverChanged, this);
    try {
        SetActive(WasActive);
    } catch (...) {
    }
}

void TCustomAsioHostBasic::SetDriverName(const std::string& Value) {
    SetDriverIndex(FDriverList->IndexOfName(Value));
}

// Loads the driver at FDriverIndex anew, closing a loaded one first, and creates its buffers. The
// host runs again afterwards if it ran before. Throws when the driver cannot be created or
// initialised, or when it gets no buffers.
void TCustomAsioHostBasic::OpenDriver() {
    // Puts the former value back when the scope ends, by exception too, so a nested load does not
    // lower the flag of the outer one.
    struct TLoadingFlag {
        std::atomic<bool>& Flag;
        bool Previous;
        explicit TLoadingFlag(std::atomic<bool>& F) : Flag(F), Previous(F.exchange(true)) {}
        ~TLoadingFlag() { Flag.store(Previous); }
    };
    // Requests of the instance being closed are answered by this load, too.
    TLoadingFlag Loading(FLoading);
    const bool WasActive = Active();
    if (FDriver) {
        try {
            SetActive(false);
            CloseDriver();
        } catch (...) {
        }
        // Covers the case that SetActive threw and CloseDriver was not reached; otherwise FDriver
        // is already null.
        ReleaseDriver();
    }
    FLastLoadError.clear();
    if (FDriverIndex >= 0) {
        try {
            IStdCallAsio* Created = nullptr;
            if (CreateStdCallAsio(FDriverList->Items(FDriverIndex).Guid, Created)) {
                FRejectedSwitches.store(0, std::memory_order_relaxed);
                FSwitchFaultNoted.store(false, std::memory_order_release);
                FDriver = Created;
                // Three kinds of answer are told apart: 0 is a failure for which the driver has a
                // message, a value in the SDK's error range of -1000 to -994 is a failure without
                // one, and any other value, such as 1, is success.
                const ASIOBool Answer = FDriver->init(FSystemHandle);
                if (Answer == 0) {
                    char Message[128] = {};
                    FDriver->getErrorMessage(Message);
                    Message[sizeof Message - 1] = '\0';
                    FLastLoadError = Message;
                    ReleaseDriver();
                } else if (Answer >= ASE_NotPresent && Answer <= ASE_NoMemory) {
                    ReleaseDriver();
                }
            }
        } catch (...) {
            ReleaseDriver();
        }
    }
    if (!FDriver) {
        if (FLastLoadError.empty()) FLastLoadError = "Asio driver failed!";
        throw EKEPError("Asio driver failed!");
    }
    const bool Created = CreateBuffers();
    if (!Created) {
        FLastLoadError = "Asio buffers could not be created!";
        throw EKEPError("Asio buffers could not be created!");
    }
    FLastLoadError.clear();
    SetActive(WasActive && Created);
}

// The buffers belong to the driver, so they go before the release. An exception on the way is
// swallowed so that the release still happens.
void TCustomAsioHostBasic::CloseDriver() {
    if (FDriver) {
        try {
            if (FBuffersCreated) DisposeBuffers();
        } catch (...) {
        }
        ReleaseDriver();
    }
    FInputLatency = 0;
    FOutputLatency = 0;
    FInputChannelCount = 0;
    FOutputChannelCount = 0;
}

// Takes the driver's preferred size as block size. If minimum and maximum agree there is just one
// legal size, and it replaces the one reported as preferred. A size outside 1 to 1048576 throws
// before anything is allocated with it.
void TCustomAsioHostBasic::DetermineBufferSize() {
    FDriver->getBufferSize(&FBufferMinimum, &FBufferMaximum, &FBufferPreferredSize, &FBufferGranularity);
    if (FBufferMinimum == FBufferMaximum) FBufferPreferredSize = FBufferMinimum;
    if (FBufferPreferredSize < 1 || FBufferPreferredSize > MaxBufferSize)
        throw EKEPError("Prefered buffer size invalid!");
    FBufferSize = static_cast<uint32_t>(FBufferPreferredSize);
}

void TCustomAsioHostBasic::ReadSampleRate() {
    double Rate = FSampleRate;
    FDriver->getSampleRate(&Rate);
    // A rate the driver cannot tell (not finite, not positive) keeps the one known before.
    if (std::isfinite(Rate) && Rate > 0.0) FSampleRate = Rate;
    FAsioTime->SetSampleRate(FSampleRate);
}

void TCustomAsioHostBasic::ReadLatencies() {
    if (!FDriver) return;
    int32_t In = 0, Out = 0;
    FDriver->getLatencies(&In, &Out);
    FInputLatency = In;
    FOutputLatency = Out;
}

// Builds the channel tables and asks the driver for its double buffers, after disposing of
// existing ones. Returns false for a channel count outside 0 to 1024 or when the driver refuses,
// and throws for an invalid block size or a sample type without a converter.
bool TCustomAsioHostBasic::CreateBuffers() {
    if (!FDriver) return false;
    if (FBuffersCreated) DisposeBuffers();
    DetermineBufferSize();
    ReadSampleRate();
    int32_t Inputs = 0, Outputs = 0;
    FDriver->getChannels(&Inputs, &Outputs);
    if (Inputs < 0 || Outputs < 0 || Inputs > MaxChannelsPerDirection || Outputs > MaxChannelsPerDirection) {
        FInputChannelCount = 0;
        FOutputChannelCount = 0;
        return false;
    }
    FInputChannelCount = Inputs;
    FOutputChannelCount = Outputs;

    // One array serves both directions: with 2 inputs and 4 outputs, outputs 0 to 3 are entries 2
    // to 5. createBuffers fills in the half pointers.
    FBufferInfos.assign(static_cast<std::size_t>(Inputs + Outputs), ASIOBufferInfo{});
    FInputChannelInfos.assign(static_cast<std::size_t>(Inputs), ASIOChannelInfo{});
    FOutputChannelInfos.assign(static_cast<std::size_t>(Outputs), ASIOChannelInfo{});
    FInConverters.assign(static_cast<std::size_t>(Inputs), TConverterPair{});
    FOutConverters.assign(static_cast<std::size_t>(Outputs), TConverterPair{});
    const auto Describe = [&](bool IsInput, int32_t Channel, ASIOChannelInfo& Info, TConverterPair& Pair,
                              ASIOBufferInfo& Entry) {
        Info = ASIOChannelInfo{};
        Info.channel = Channel;
        Info.isInput = IsInput ? ASIOTrue : ASIOFalse;
        FDriver->getChannelInfo(&Info);
        Info.name[sizeof Info.name - 1] = '\0';
        const TConverterTable& Table = IsInput ? InputConverters : OutputConverters;
        // Tested before the driver creates anything, so a throw here leaves no new driver buffers
        // behind.
        if (!Table.Contains(Info.type)) throw EKEPError("Converter type unknown");
        Pair = Table[Info.type];
        Entry = ASIOBufferInfo{};
        Entry.isInput = IsInput ? ASIOTrue : ASIOFalse;
        Entry.channelNum = Channel;
    };
    for (int32_t i = 0; i < Inputs; ++i)
        Describe(true, i, FInputChannelInfos[static_cast<std::size_t>(i)],
                 FInConverters[static_cast<std::size_t>(i)], FBufferInfos[static_cast<std::size_t>(i)]);
    for (int32_t i = 0; i < Outputs; ++i)
        Describe(false, i, FOutputChannelInfos[static_cast<std::size_t>(i)],
                 FOutConverters[static_cast<std::size_t>(i)],
                 FBufferInfos[static_cast<std::size_t>(Inputs + i)]);

    // The driver gets the address of the member FCallbacks, which must stay valid for as long as
    // the driver may call back.
    const ASIOError Result = FDriver->createBuffers(FBufferInfos.data(), Inputs + Outputs,
                                                    static_cast<int32_t>(FBufferSize), &FCallbacks);
    FBuffersCreated = Result == ASE_OK;
    if (FBuffersCreated) {
        FireNotify(OnBuffersCreate, this);
        // Read after the creation because latencies depend on the block size in use.
        ReadLatencies();
        FireNotify(OnLatencyChanged, this);
        SeedGeneralRandom();
    }
    return FBuffersCreated;
}

// OnBuffersDispose fires while the halves still exist. The pointers are then dropped before the
// driver frees the memory behind them.
void TCustomAsioHostBasic::DisposeBuffers() {
    if (!FDriver || !FBuffersCreated) return;
    FireNotify(OnBuffersDispose, this);
    FBufferInfos.clear();
    FBufferInfos.shrink_to_fit();
    try {
        FDriver->disposeBuffers();
    } catch (...) {
    }
    FBuffersCreated = false;
    FInputChannelInfos.clear();
    FOutputChannelInfos.clear();
}

// Normalises the rate first: -48000 becomes 48000, while 0, NaN or a value above 1048575 becomes
// 44100. The call changes nothing when the driver refuses the rate, when it is already set or when
// no driver is loaded.
void TCustomAsioHostBasic::SetSampleRate(double Value) {
    double Rate = std::fabs(Value);
    if (!(Rate > 0.0) || Rate > 1048575.0) Rate = 44100.0; // also catches NaN
    if (FDriver && FDriver->canSampleRate(Rate) != ASE_OK) return;
    if (Rate == FSampleRate) return;
    if (!FDriver) return;
    FDriver->setSampleRate(Rate);
    FSampleRate = Rate;
    FAsioTime->SetSampleRate(Rate);
}

ASIOError TCustomAsioHostBasic::CanSampleRate(double Value) {
    return FDriver ? FDriver->canSampleRate(Value) : ASE_NotPresent;
}

void TCustomAsioHostBasic::ControlPanel() {
    if (FDriver) FDriver->controlPanel();
}

// Reloads at the caller's demand, which also answers a pending driver request. Unlike in
// HandleResetRequest, errors of OpenDriver pass to the caller.
void TCustomAsioHostBasic::Reset() {
    FResetRequested.store(false, std::memory_order_release);
    OpenDriver();
    FireNotify(OnReset, this);
}

// Both bounds are needed: DisposeBuffers empties the vector but leaves the channel count. The
// result is a copy, so it stays valid when the buffers are created anew.
ASIOChannelInfo TCustomAsioHostBasic::OutputChannelInfos(int Index) const {
    if (Index < 0 || Index >= FOutputChannelCount ||
        static_cast<std::size_t>(Index) >= FOutputChannelInfos.size())
        throw EKEPError("Index out of bounds " + std::to_string(Index));
    return FOutputChannelInfos[static_cast<std::size_t>(Index)];
}

ASIOChannelInfo TCustomAsioHostBasic::InputChannelInfos(int Index) const {
    if (Index < 0 || Index >= FInputChannelCount ||
        static_cast<std::size_t>(Index) >= FInputChannelInfos.size())
        throw EKEPError("Index out of bounds " + std::to_string(Index));
    return FInputChannelInfos[static_cast<std::size_t>(Index)];
}

void TCustomAsioHostBasic::UpdateCanDos() {
    FCanDos = TAsioCanDos{};
    if (!FDriver) return;
    const std::pair<int32_t, TAsioCanDo> Probes[] = {
        {kAsioCanTimeInfo, TAsioCanDo::acdTimeInfo},      {kAsioCanTimeCode, TAsioCanDo::acdTimeCode},
        {kAsioCanTransport, TAsioCanDo::acdTransport},    {kAsioCanInputGain, TAsioCanDo::acdInputGain},
        {kAsioCanInputMeter, TAsioCanDo::acdInputMeter},  {kAsioCanOutputGain, TAsioCanDo::acdOutputGain},
        {kAsioCanOutputMeter, TAsioCanDo::acdOutputMeter}};
    for (const auto& [Selector, Member] : Probes) {
        // The driver's future call reports success with ASE_SUCCESS, a value of its own, and not
        // with ASE_OK.
        if (FDriver->future(Selector, nullptr) == ASE_SUCCESS)
            FCanDos.Include(Member);
        else
            FCanDos.Exclude(Member);
    }
}

void TCustomAsioHostBasic::ProbeClockSources() {
    ASIOClockSource Clocks[4] = {};
    int32_t Count = 4;
    FDriver->getClockSources(Clocks, &Count);
}

// Returns -1 when no driver is loaded or UpdateCanDos found no input meter. Otherwise it returns
// the driver's value, or 0 if the driver leaves the zeroed record alone.
int32_t TCustomAsioHostBasic::GetInputMeter(int32_t Channel) {
    if (!FDriver || !FCanDos.Contains(TAsioCanDo::acdInputMeter)) return -1;
    ASIOChannelControls Controls{};
    Controls.channel = Channel;
    Controls.isInput = ASIOTrue;
    FDriver->future(kAsioGetInputMeter, &Controls);
    return Controls.meter;
}

int32_t TCustomAsioHostBasic::GetOutputMeter(int32_t Channel) {
    if (!FDriver || !FCanDos.Contains(TAsioCanDo::acdOutputMeter)) return -1;
    ASIOChannelControls Controls{};
    Controls.channel = Channel;
    Controls.isInput = ASIOFalse;
    FDriver->future(kAsioGetOutputMeter, &Controls);
    return Controls.meter;
}

void TCustomAsioHostBasic::SetInputGain(int32_t Channel, int32_t Gain) {
    if (!FDriver || !FCanDos.Contains(TAsioCanDo::acdInputGain)) return;
    ASIOChannelControls Controls{};
    Controls.channel = Channel;
    Controls.isInput = ASIOTrue;
    Controls.gain = Gain;
    FDriver->future(kAsioSetInputGain, &Controls);
}

void TCustomAsioHostBasic::SetOutputGain(int32_t Channel, int32_t Gain) {
    if (!FDriver || !FCanDos.Contains(TAsioCanDo::acdOutputGain)) return;
    ASIOChannelControls Controls{};
    Controls.channel = Channel;
    Controls.isInput = ASIOFalse;
    Controls.gain = Gain;
    FDriver->future(kAsioSetOutputGain, &Controls);
}

// Serves drivers that call back without time information: it asks for the sample position and
// builds the record that BufferSwitchTimeInfo expects. Writing to the record directly fires no
// OnChanged.
void TCustomAsioHostBasic::BufferSwitch(int32_t Index) {
    if (!FDriver) return;
    ASIOTime& Record = FAsioTime->Record();
    Record.timeCode = ASIOTimeCode{};
    if (FDriver->getSamplePosition(&Record.timeInfo.samplePosition, &Record.timeInfo.systemTime) == ASE_OK)
        Record.timeInfo.flags |= kSystemTimeValid | kSamplePositionValid;
    BufferSwitchTimeInfo(Index, Record);
}

void TCustomAsioHostBasic::BufferSwitchTimeInfo(int32_t /*Index*/, const ASIOTime& Params) {
    if (!FDriver) return;
    const ASIOSamples& Pos = Params.timeInfo.samplePosition;
    Dispatch(TAsioNotification{PM_UpdateSamplePos, Pos.hi, Pos.lo});
    FDriver->outputReady();
}

// ---------------------------------------------------------------------------------------------
// TCustomAsioHost

TCustomAsioHost::TCustomAsioHost(TObject* AOwner) : TCustomAsioHostBasic(AOwner) { FClipPair = ClipDigital; }

TCustomAsioHost::~TCustomAsioHost() {
    // The driver is stopped and closed before the blocks it might still be converting go.
    ShutDown();
    FreeBlocks();
}

void TCustomAsioHost::SetConvertMethod(TConvertMethod Value) {
    if (Value == FConvertMethod) return;
    FConvertMethod = Value;
    ConvertMethodChanged();
}

void TCustomAsioHost::ConvertMethodChanged() { AllocateBlocks(); }

void TCustomAsioHost::SetConvertOptimizations(TConvertOptimizations Value) {
    if (Value == FConvertOptimizations) return;
    FConvertOptimizations = Value;
    ConvertOptimizationsChanged();
}

void TCustomAsioHost::ConvertOptimizationsChanged() {
    RebindConverters(FConvertOptimizations, TAsioOutputDither::odNone);
}

// Rewrites the process-wide tables. Channels whose buffers exist keep the pairs copied in
// CreateBuffers, so the new dither is heard only after the buffers are created again.
void TCustomAsioHost::SetOutputDither(TAsioOutputDither Value) {
    if (Value == FOutputDither) return;
    FOutputDither = Value;
    RebindConverters(FConvertOptimizations, FOutputDither);
}

void TCustomAsioHost::SetPreventClipping(TPreventClipping Value) {
    if (Value == FPreventClipping) return;
    FPreventClipping = Value;
    PreventClippingChanged();
}

// With pcNone the pair keeps its last value; RunPipeline tests the mode before clipping, so the
// pair is not used then.
void TCustomAsioHost::PreventClippingChanged() {
    if (FPreventClipping == TPreventClipping::pcDigital) FClipPair = ClipDigital;
    if (FPreventClipping == TPreventClipping::pcAnalog) FClipPair = ClipAnalog;
}

// Only the pointer is kept and the destructor does not free it, so the generator must stay alive
// while it is set here.
void TCustomAsioHost::SetCustomGenerator(TASIOGenerator* Value) {
    if (Value == FCustomGenerator) return;
    FCustomGenerator = Value;
    CustomGeneratorChanged();
}

void TCustomAsioHost::CustomGeneratorChanged() {
    if (!FCustomGenerator) return;
    // Needed at once because RunPipeline passes over a generator whose block is longer than the
    // host's, such as the default of 2048 against 512.
    FCustomGenerator->SetBlockSize(BufferSize());
    FCustomGenerator->SetSampleRate(SampleRate());
}

void TCustomAsioHost::SetOnBufferSwitch32(TBufferSwitchEvent32 Value) {
    FOnBufferSwitch32 = std::move(Value);
    UpdateConvertMethodFromEvents();
}

void TCustomAsioHost::SetOnBufferSwitch64(TBufferSwitchEvent64 Value) {
    FOnBufferSwitch64 = std::move(Value);
    UpdateConvertMethodFromEvents();
}

// The method follows from the handlers. If both are set the 64-bit event wins and the 32-bit one
// is not called; with neither, conversion is switched off.
void TCustomAsioHost::UpdateConvertMethodFromEvents() {
    if (FOnBufferSwitch64)
        SetConvertMethod(TConvertMethod::cm64);
    else if (FOnBufferSwitch32)
        SetConvertMethod(TConvertMethod::cm32);
    else
        SetConvertMethod(TConvertMethod::cmNone);
}

void TCustomAsioHost::DetermineBufferSize() {
    TCustomAsioHostBasic::DetermineBufferSize();
    if (FCustomGenerator) FCustomGenerator->SetBlockSize(BufferSize());
}

// The blocks need the channel counts and the block size that the base call finds out, so they come
// second. OnBuffersCreate therefore fires before the blocks have their new size.
bool TCustomAsioHost::CreateBuffers() {
    const bool Result = TCustomAsioHostBasic::CreateBuffers();
    if (Result) AllocateBlocks();
    return Result;
}

namespace {

// Gives Count zeroed blocks and a parallel table of raw pointers to them. The pointers are taken
// after assign, which may move a block, and hold only until the next resize or drop.
template <typename T>
void ResizeBlocks(std::vector<std::vector<T>>& Blocks, std::vector<T*>& Pointers, std::size_t Count,
                  std::size_t Length) {
    Blocks.resize(Count);
    Pointers.resize(Count);
    for (std::size_t i = 0; i < Count; ++i) {
        Blocks[i].assign(Length, T(0));
        Pointers[i] = Blocks[i].data();
    }
}

template <typename T> void DropBlocks(std::vector<std::vector<T>>& Blocks, std::vector<T*>& Pointers) {
    Blocks.clear();
    Blocks.shrink_to_fit();
    Pointers.clear();
    Pointers.shrink_to_fit();
}

} // namespace

void TCustomAsioHost::FreeBlocks() {
    DropBlocks(FIn32, FIn32Ptrs);
    DropBlocks(FOut32, FOut32Ptrs);
    DropBlocks(FIn64, FIn64Ptrs);
    DropBlocks(FOut64, FOut64Ptrs);
}

// Sizes the blocks of the chosen precision and drops those of the other, so that only one set
// takes up memory. While the block size is 0 it leaves them alone; CreateBuffers calls it again
// later.
void TCustomAsioHost::AllocateBlocks() {
    if (BufferSize() == 0) return;
    const auto Inputs = static_cast<std::size_t>(std::max(InputChannelCount(), 0));
    const auto Outputs = static_cast<std::size_t>(std::max(OutputChannelCount(), 0));
    switch (FConvertMethod) {
    case TConvertMethod::cm32:
        ResizeBlocks(FIn32, FIn32Ptrs, Inputs, BufferSize());
        ResizeBlocks(FOut32, FOut32Ptrs, Outputs, BufferSize());
        DropBlocks(FIn64, FIn64Ptrs);
        DropBlocks(FOut64, FOut64Ptrs);
        break;
    case TConvertMethod::cm64:
        ResizeBlocks(FIn64, FIn64Ptrs, Inputs, BufferSize());
        ResizeBlocks(FOut64, FOut64Ptrs, Outputs, BufferSize());
        DropBlocks(FIn32, FIn32Ptrs);
        DropBlocks(FOut32, FOut32Ptrs);
        break;
    case TConvertMethod::cmNone:
        FreeBlocks();
        break;
    }
}

// Runs the position event, the native event on the raw driver halves, the float pipeline and then
// outputReady. Since the pipeline follows the native event, its output conversion overwrites what
// a native handler wrote to the output halves, unless the method is cmNone.
void TCustomAsioHost::BufferSwitchTimeInfo(int32_t Index, const ASIOTime& Params) {
    if (!Driver()) return;
    // Only the two halves exist; any other index from a driver is ignored.
    if (Index != 0 && Index != 1) return;
    const ASIOSamples& Pos = Params.timeInfo.samplePosition;
    Dispatch(TAsioNotification{PM_UpdateSamplePos, Pos.hi, Pos.lo});
    if (OnBufferSwitchNative)
        OnBufferSwitchNative(this, const_cast<PAsioBufferList>(BufferInfos().data()), Index);
    if (BuffersCreated()) {
        if (FConvertMethod == TConvertMethod::cm32)
            Pipeline32(Index);
        else if (FConvertMethod == TConvertMethod::cm64)
            Pipeline64(Index);
    }
    // Comes last because it tells the driver that the output half is complete.
    Driver()->outputReady();
}

namespace {

// One pass of the pipeline for either float precision; Routine selects Routine32 or Routine64.
template <typename T, typename TGen, typename TEvent, typename TClip, typename TPick>
void RunPipeline(TCustomAsioHost& Host, int32_t Index, std::vector<T*>& In, std::vector<T*>& Out,
                 const std::vector<ASIOBufferInfo>& Infos, const std::vector<TConverterPair>& InPairs,
                 const std::vector<TConverterPair>& OutPairs, TGen Generate, const TEvent& Event, TClip Clip,
                 TPick Pick) {
    const auto N = static_cast<int32_t>(Host.BufferSize());
    // The smallest table bounds the loops. The lengths can differ: DisposeBuffers empties the
    // buffer infos but leaves the converter pairs.
    const std::size_t InCount = std::min({In.size(), InPairs.size(), Infos.size()});
    const std::size_t OutCount = std::min(Out.size(), OutPairs.size());
    const std::size_t OutBase = InPairs.size();
    TASIOGenerator* Generator = Host.CustomGenerator();
    // A generator fills its own BlockSize and not N samples, so one with a longer block would
    // write past the end and is not called.
    const bool GeneratorFits = Generator && Generator->BlockSize() <= Host.BufferSize();

    // Returns true when the mode takes charge of the blocks and false for bpfNone. In custom mode
    // that holds without a usable generator too; the blocks then keep what they held.
    const auto PreFill = [&](TBufferPreFill Mode, std::vector<T*>& Blocks, std::size_t Count, bool Output) {
        switch (Mode) {
        case TBufferPreFill::bpfZero:
            for (std::size_t c = 0; c < Count; ++c) std::fill_n(Blocks[c], N, T(0));
            return true;
        case TBufferPreFill::bpfNoise:
            // Maps a random value of 0 to -1, 0.5 to 0 and 0.75 to 0.5.
            for (std::size_t c = 0; c < Count; ++c)
                for (int32_t k = 0; k < N; ++k) Blocks[c][k] = static_cast<T>(2.0 * GeneralRandom() - 1.0);
            return true;
        case TBufferPreFill::bpfCustom:
            if (GeneratorFits) Generate(Generator, std::span<T* const>(Blocks.data(), Count), Output);
            return true;
        case TBufferPreFill::bpfNone:
            break;
        }
        return false;
    };

    // A pre-filled input stands in for the driver's samples, whose halves are then not converted
    // at all.
    if (!PreFill(Host.PreFillInBuffer(), In, InCount, false)) {
        for (std::size_t c = 0; c < InCount; ++c)
            if (void* Half = Infos[c].buffers[Index]) Pick(InPairs[c])(Half, In[c], N);
    }
    const bool Clipping = Host.PreventClipping() != TPreventClipping::pcNone && Clip;
    if (Clipping)
        for (std::size_t c = 0; c < InCount; ++c) Clip(In[c], N);
    // The result is not needed: with bpfNone the output blocks still hold the previous switch's
    // samples until the monitor or the event writes over them.
    PreFill(Host.PreFillOutBuffer(), Out, OutCount, true);
    // Copies the input, clipped if clipping is on, over the pre-fill: with 2 inputs and 4 outputs,
    // outputs 2 and 3 keep theirs. It runs before the event, so a handler finds the monitored
    // signal in its output blocks and can mix into it or replace it.
    if (Host.InputMonitor()) {
        const std::size_t Count = std::min(InCount, OutCount);
        for (std::size_t c = 0; c < Count; ++c) std::copy_n(In[c], N, Out[c]);
    }
    if (Event)
        Event(&Host, std::span<T* const>(In.data(), In.size()), std::span<T* const>(Out.data(), Out.size()));
    // Done after the event because a handler may write any value and the converters do not limit.
    if (Clipping)
        for (std::size_t c = 0; c < OutCount; ++c) Clip(Out[c], N);
    for (std::size_t c = 0; c < OutCount && OutBase + c < Infos.size(); ++c)
        if (void* Half = Infos[OutBase + c].buffers[Index]) Pick(OutPairs[c])(Out[c], Half, N);
}

} // namespace

// The clip routine is handed over as a plain pointer, so one pass uses the same routine for inputs
// and outputs even if FClipPair changes meanwhile.
void TCustomAsioHost::Pipeline32(int32_t Index) {
    RunPipeline<float>(
        *this, Index, FIn32Ptrs, FOut32Ptrs, BufferInfos(), InConverters(), OutConverters(),
        [](TASIOGenerator* G, TKEPArrayOfSingleFixedArray B, bool O) { G->ProcessBuffer32(B, O); },
        FOnBufferSwitch32, FClipPair.Routine32, [](const TConverterPair& P) { return P.Routine32; });
}

void TCustomAsioHost::Pipeline64(int32_t Index) {
    RunPipeline<double>(
        *this, Index, FIn64Ptrs, FOut64Ptrs, BufferInfos(), InConverters(), OutConverters(),
        [](TASIOGenerator* G, TKEPArrayOfDoubleFixedArray B, bool O) { G->ProcessBuffer64(B, O); },
        FOnBufferSwitch64, FClipPair.Routine64, [](const TConverterPair& P) { return P.Routine64; });
}
