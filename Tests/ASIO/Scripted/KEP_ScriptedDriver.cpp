/*
 * A scripted ASIO driver that logs the host's calls as text and answers most of them from a case
 * table instead of real hardware. The factory at the end creates driver objects, and they all
 * share one static control block, which a test reaches through the exported accessor. A test fills
 * in the case before the host calls in, then reads back the call log and the buffers.
 * createBuffers stores the host's callbacks and the sample memory there, and the thread runners
 * later use those callbacks to play the audio thread. One non-recursive mutex guards this state,
 * so a method either holds it and appends directly or calls Record, never both.
 */
#include "KEP_ScriptedDriver.h"

#include "KEP_AsioDriverBase.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// Bytes per sample, used to size the buffers. Every type not listed counts as 4 bytes, so the
// 32-bit formats need no case of their own.
std::size_t BytesOf(TAsioSampleType Type) {
    switch (Type) {
    case TAsioSampleType::ASIOSTInt16MSB:
    case TAsioSampleType::ASIOSTInt16LSB:
        return 2;
    case TAsioSampleType::ASIOSTInt24MSB:
    case TAsioSampleType::ASIOSTInt24LSB:
        return 3;
    case TAsioSampleType::ASIOSTFloat64MSB:
    case TAsioSampleType::ASIOSTFloat64LSB:
        return 8;
    default:
        return 4;
    }
}

// The empty test must come first, because size() - 1 would wrap around on an empty list. With two
// types, channel 5 gives min(5, 1) = 1, the last entry.
TAsioSampleType TypeOf(const std::vector<TAsioSampleType>& Types, int32_t Channel) {
    if (Types.empty()) return TAsioSampleType::ASIOSTInt16LSB;
    return Types[std::min(static_cast<std::size_t>(Channel), Types.size() - 1)];
}

class TControl final : public TScriptedControl {
public:
    void RunOnDriverThread(const std::function<void()>& Action) override {
        // The join lets Action capture the caller's locals by reference. The caller must not hold
        // Mutex here: an Action that calls the driver would wait for it forever.
        std::thread Worker(Action);
        Worker.join();
    }
    void RunSwitchesOnThreads(int Threads, int SwitchesEach, bool TimeInfo) override {
        ASIOCallbacks Host{};
        int32_t Size = 0;
        double Rate = 0.0;
        {
            // Copies what the workers need and lets go of the lock before any callback runs. A
            // host may call the driver from inside its buffer switch, and those methods take the
            // same mutex.
            std::lock_guard Lock(Mutex);
            Host = Callbacks;
            Size = BufferSize;
            Rate = Case.SampleRate;
        }
        std::atomic<int> Ready{0};
        std::atomic<bool> Go{false};
        std::vector<std::thread> Workers;
        for (int t = 0; t < Threads; ++t)
            Workers.emplace_back([&, t] {
                // Each worker reports in and then spins until Go, so no thread can finish its loop
                // before the last one has been created.
                Ready.fetch_add(1);
                while (!Go.load()) std::this_thread::yield();
                for (int i = 0; i < SwitchesEach; ++i) {
                    // Thread 0 asks for halves 0, 1, 0 and thread 1 for 1, 0, 1, so neighbouring
                    // threads at the same step work on opposite halves.
                    const int32_t Half = (i + t) % 2;
                    // A host without bufferSwitchTimeInfo gets the plain bufferSwitch even when
                    // TimeInfo is set; with neither callback the loop does nothing.
                    if (TimeInfo && Host.bufferSwitchTimeInfo) {
                        ASIOTime Time{};
                        // Widened before the multiplication so that long runs don't overflow 32
                        // bits. With 256 frames, step 3 gives position 768. Each thread counts
                        // from 0, so positions repeat across threads.
                        Time.timeInfo.samplePosition = Int64ToASIOSamples(int64_t{i} * Size);
                        Time.timeInfo.sampleRate = Rate;
                        Host.bufferSwitchTimeInfo(&Time, Half, ASIOTrue);
                    } else if (Host.bufferSwitch) {
                        Host.bufferSwitch(Half, ASIOTrue);
                    }
                }
            });
        while (Ready.load() < Threads) std::this_thread::yield();
        Go.store(true);
        for (auto& W : Workers) W.join();
    }
};

TControl GControl;

class TScriptedDriver final : public TKEPAsioDriverBase {
public:
    explicit TScriptedDriver(const TGUID& ClassId) : TKEPAsioDriverBase(ClassId) {
        std::lock_guard Lock(GControl.Mutex);
        // Counted at construction, not in init, so an instance whose init was refused still counts
        // until it is destroyed.
        ++GControl.Instances;
    }

    ASIOBool KEP_ASIOCALL init(void* sysHandle) override {
        std::lock_guard Lock(GControl.Mutex);
        GControl.Calls.push_back("init");
        GControl.LastSysHandle = sysHandle;
        // The calling instance is already in the count. With MaxInstances = 1 the first init sees
        // 1 > 1 and passes, while a second live object sees 2 > 1 and is refused.
        if (GControl.Case.MaxInstances > 0 && GControl.Instances > GControl.Case.MaxInstances)
            return ASIOFalse;
        return GControl.Case.InitAnswer;
    }
    void KEP_ASIOCALL getDriverName(char* name) override {
        std::lock_guard Lock(GControl.Mutex);
        GControl.Calls.push_back("getDriverName");
        // The 32 bytes include the terminator, so a longer case name is cut to 31 characters.
        std::snprintf(name, 32, "%s", GControl.Case.Name.c_str());
    }
    int32_t KEP_ASIOCALL getDriverVersion() override {
        std::lock_guard Lock(GControl.Mutex);
        GControl.Calls.push_back("getDriverVersion");
        return GControl.Case.Version;
    }
    void KEP_ASIOCALL getErrorMessage(char* string) override {
        GControl.Record("getErrorMessage");
        std::snprintf(string, 124, "%s", "Scripted init refused");
    }
    ASIOError KEP_ASIOCALL start() override {
        std::lock_guard Lock(GControl.Mutex);
        GControl.Calls.push_back("start");
        return GControl.Case.StartResult;
    }
    ASIOError KEP_ASIOCALL stop() override {
        GControl.Record("stop");
        return ASE_OK;
    }
    ASIOError KEP_ASIOCALL getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) override {
        std::lock_guard Lock(GControl.Mutex);
        GControl.Calls.push_back("getChannels");
        *numInputChannels = GControl.Case.Inputs;
        *numOutputChannels = GControl.Case.Outputs;
        return ASE_OK;
    }
    ASIOError KEP_ASIOCALL getLatencies(int32_t* inputLatency, int32_t* outputLatency) override {
        std::lock_guard Lock(GControl.Mutex);
        GControl.Calls.push_back("getLatencies");
        *inputLatency = GControl.Case.InputLatency;
        *outputLatency = GControl.Case.OutputLatency;
        return ASE_OK;
    }
    ASIOError KEP_ASIOCALL getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                         int32_t* granularity) override {
        std::lock_guard Lock(GControl.Mutex);
        GControl.Calls.push_back("getBufferSize");
        *minSize = GControl.Case.MinSize;
        *maxSize = GControl.Case.MaxSize;
        *preferredSize = GControl.Case.PreferredSize;
        *granularity = GControl.Case.Granularity;
        return ASE_OK;
    }
    ASIOError KEP_ASIOCALL canSampleRate(ASIOSampleRate sampleRate) override {
        std::lock_guard Lock(GControl.Mutex);
        GControl.Calls.push_back("canSampleRate(" + std::to_string(static_cast<int>(sampleRate)) + ")");
        // An exact match on the double, while the log entry above drops any fraction: 44100.5 is
        // logged as 44100 but isn't found in the set.
        return GControl.Case.AcceptedRates.count(sampleRate) ? ASE_OK : ASE_NoClock;
    }
    ASIOError KEP_ASIOCALL getSampleRate(ASIOSampleRate* sampleRate) override {
        std::lock_guard Lock(GControl.Mutex);
        GControl.Calls.push_back("getSampleRate");
        *sampleRate = GControl.Case.SampleRate;
        return ASE_OK;
    }
    ASIOError KEP_ASIOCALL setSampleRate(ASIOSampleRate sampleRate) override {
        std::lock_guard Lock(GControl.Mutex);
        GControl.Calls.push_back("setSampleRate(" + std::to_string(static_cast<int>(sampleRate)) + ")");
        // Taken without consulting AcceptedRates. The new rate overwrites the case itself, so
        // getSampleRate and the time info of later switches report it until the case is reset.
        GControl.Case.SampleRate = sampleRate;
        return ASE_OK;
    }
    ASIOError KEP_ASIOCALL getClockSources(ASIOClockSource* clocks, int32_t* numSources) override {
        std::lock_guard Lock(GControl.Mutex);
        // Notes in the log whether the host cleared its array before the call, judged by the index
        // and the first name byte of each entry. A count of 0 skips the loop and logs as zeroed.
        bool Zeroed = true;
        for (int i = 0; i < *numSources; ++i)
            Zeroed = Zeroed && clocks[i].index == 0 && clocks[i].name[0] == 0;
        GControl.Calls.push_back("getClockSources(" + std::to_string(*numSources) +
                                 (Zeroed ? ",zeroed)" : ")"));
        return ASE_OK;
    }
    ASIOError KEP_ASIOCALL setClockSource(int32_t) override {
        GControl.Record("setClockSource");
        return ASE_OK;
    }
    ASIOError KEP_ASIOCALL getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) override {
        std::lock_guard Lock(GControl.Mutex);
        GControl.Calls.push_back("getSamplePosition");
        *sPos = Int64ToASIOSamples(GControl.Case.SamplePosition);
        *tStamp = Int64ToASIOSamples(12345);
        // The result is returned after both outputs are written, so a scripted error still comes
        // with filled-in values.
        return GControl.Case.SamplePositionResult;
    }
    ASIOError KEP_ASIOCALL getChannelInfo(ASIOChannelInfo* info) override {
        std::lock_guard Lock(GControl.Mutex);
        const bool In = info->isInput != 0;
        GControl.Calls.push_back(std::string("getChannelInfo(") + (In ? "in," : "out,") +
                                 std::to_string(info->channel) + ")");
        // The host passes channel and isInput in the same struct that receives the answer, so both
        // are read before type and name are filled in.
        info->type = TypeOf(In ? GControl.Case.InputTypes : GControl.Case.OutputTypes, info->channel);
        std::snprintf(info->name, sizeof info->name, "%s %d", In ? "In" : "Out",
                      static_cast<int>(info->channel));
        // Output 6 gets a full-length name without terminator: the host must cope.
        if (!In && info->channel == 6) std::memset(info->name, 'x', sizeof info->name);
        return ASE_OK;
    }
    ASIOError KEP_ASIOCALL createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                                         ASIOCallbacks* callbacks) override {
        std::lock_guard Lock(GControl.Mutex);
        GControl.Calls.push_back("createBuffers(" + std::to_string(numChannels) + "," +
                                 std::to_string(bufferSize) + ")");
        // A scripted refusal returns before any state changes, so buffers and callbacks of an
        // earlier success stay in place.
        if (GControl.Case.CreateBuffersResult != ASE_OK) return GControl.Case.CreateBuffersResult;
        GControl.Halves.clear();
        // Sized once, before any pointer is handed out. Clearing first frees the previous buffers,
        // so pointers from an earlier createBuffers are dead from here on.
        GControl.Halves.resize(static_cast<std::size_t>(numChannels) * 2);
        for (int32_t i = 0; i < numChannels; ++i) {
            const bool In = bufferInfos[i].isInput != 0;
            const auto Type =
                TypeOf(In ? GControl.Case.InputTypes : GControl.Case.OutputTypes, bufferInfos[i].channelNum);
            for (int h = 0; h < 2; ++h) {
                auto& Half = GControl.Halves[static_cast<std::size_t>(i) * 2 + static_cast<std::size_t>(h)];
                // The whole block gets the guard value, samples included, so bytes nobody wrote
                // can be recognised. 256 frames of Int16 take 512 + 16 = 528 bytes, with the guard
                // directly after the last sample.
                Half.assign(BytesOf(Type) * static_cast<std::size_t>(bufferSize) + ScriptedGuardBytes,
                            ScriptedGuardValue);
                bufferInfos[i].buffers[h] = Half.data();
            }
        }
        // Copied after the loop so that the entries carry the buffer pointers just assigned.
        GControl.Infos.assign(bufferInfos, bufferInfos + numChannels);
        GControl.Callbacks = *callbacks;
        GControl.BufferSize = bufferSize;
        return ASE_OK;
    }
    ASIOError KEP_ASIOCALL disposeBuffers() override {
        // Only logged: the buffers and callbacks stay, so a test can still inspect the guard bytes
        // after the host has disposed of them.
        GControl.Record("disposeBuffers");
        return ASE_OK;
    }
    ASIOError KEP_ASIOCALL controlPanel() override {
        GControl.Record("controlPanel");
        return ASE_OK;
    }
    ASIOError KEP_ASIOCALL future(int32_t selector, void* opt) override {
        std::lock_guard Lock(GControl.Mutex);
        GControl.Calls.push_back("future(" + std::to_string(selector) + (opt ? ",ptr)" : ")"));
        auto* Controls = static_cast<ASIOChannelControls*>(opt);
        switch (selector) {
        case kAsioGetInputMeter:
            // Adding the channel shows whether the host passed the right one: with the default
            // case, input channel 3 reads 1111 + 3 = 1114.
            if (Controls) Controls->meter = GControl.Case.InputMeter + Controls->channel;
            return ASE_SUCCESS;
        case kAsioGetOutputMeter:
            if (Controls) Controls->meter = GControl.Case.OutputMeter + Controls->channel;
            return ASE_SUCCESS;
        case kAsioSetInputGain:
        case kAsioSetOutputGain:
            if (Controls) {
                GControl.LastGain = Controls->gain;
                GControl.LastGainChannel = Controls->channel;
                // Taken from the struct, not from the selector, so a test can see when the two
                // disagree.
                GControl.LastGainIsInput = Controls->isInput != 0;
            }
            return ASE_SUCCESS;
        default:
            // FutureSuccess is consulted only for selectors without a case above; the meter and
            // gain selectors succeed whatever it holds.
            return GControl.Case.FutureSuccess.count(selector) ? ASE_SUCCESS : ASE_InvalidParameter;
        }
    }
    ASIOError KEP_ASIOCALL outputReady() override {
        GControl.Record("outputReady");
        return ASE_OK;
    }

private:
    // Private, so code outside the class can't delete a driver directly or put one on the stack.
    // "Release" is logged when the object is really destroyed.
    ~TScriptedDriver() override {
        std::lock_guard Lock(GControl.Mutex);
        GControl.Calls.push_back("Release");
        --GControl.Instances;
    }
};

} // namespace

// The test reaches the control block by name; on Windows the module's COM server calls the
// factory from inside the module.
#ifdef _WIN32
#define KEP_SCRIPTED_EXPORT __declspec(dllexport)
#else
#define KEP_SCRIPTED_EXPORT __attribute__((visibility("default")))
#endif

// The C linkage keeps the name unmangled for lookup by name. The block is a static of this module,
// so the pointer is good only while the module stays loaded.
extern "C" KEP_SCRIPTED_EXPORT TScriptedControl* KEPScriptedControl() { return &GControl; }

// Clears *Object before the ids are checked, so a refused call leaves null behind. The new driver
// is converted to IStdCallAsio before it becomes void*, so that casting it back to that type gives
// the right address.
extern "C" KEP_SCRIPTED_EXPORT int32_t KEPCreateInstance(const TGUID* ClassId, const TGUID* InterfaceId,
                                                         void** Object) {
    if (!Object) return KEP_E_FAIL;
    *Object = nullptr;
    if (!ClassId || !InterfaceId) return KEP_E_FAIL;
    // Must come before the general class test, which would report this id as an unknown class
    // instead of a refused interface.
    if (*ClassId == CLSID_KEPScriptedRefusing) return KEP_E_NOINTERFACE;
    if (!(*ClassId == CLSID_KEPScripted)) return KEP_CLASS_E_CLASSNOTAVAILABLE;
    // ASIO defines no interface id of its own; by convention the host passes the class id twice.
    if (!(*InterfaceId == CLSID_KEPScripted)) return KEP_E_NOINTERFACE;
    *Object = static_cast<IStdCallAsio*>(new TScriptedDriver(*ClassId));
    return KEP_S_OK;
}
