// A driver for tests: it records every call the host makes and answers from a case table.
// Built as a loadable module; the test reaches the shared control block through the exported
// function KEPScriptedControl after loading the same module with dlopen.
#pragma once

#include "KEP_AsioInterface.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

inline constexpr TGUID CLSID_KEPScripted{
    0x5C81D2A4, 0x1E3B, 0x4F60, {0x9A, 0x27, 0x3D, 0x4C, 0x5B, 0x6A, 0x79, 0x01}};
// A second class of the same module whose factory refuses its own class id as interface id.
inline constexpr TGUID CLSID_KEPScriptedRefusing{
    0x5C81D2A4, 0x1E3B, 0x4F60, {0x9A, 0x27, 0x3D, 0x4C, 0x5B, 0x6A, 0x79, 0x02}};

struct TScriptCase {
    int32_t Inputs = 2;
    int32_t Outputs = 2;
    int32_t MinSize = 64;
    int32_t MaxSize = 2048;
    int32_t PreferredSize = 256;
    int32_t Granularity = -1;
    // Per channel; a channel past the end of its list uses the list's last entry
    // (ASIOSTInt16LSB when the list is empty).
    std::vector<TAsioSampleType> InputTypes;
    std::vector<TAsioSampleType> OutputTypes;
    ASIOBool InitAnswer = ASIOTrue;
    // init answers false while more than this many instances are alive, as a driver of a device
    // that only one client may open does (0: no limit).
    int MaxInstances = 0;
    ASIOError CreateBuffersResult = ASE_OK;
    ASIOError StartResult = ASE_OK;
    ASIOError SamplePositionResult = ASE_OK;
    double SampleRate = 48000.0;
    std::set<double> AcceptedRates{44100.0, 48000.0, 96000.0};
    std::set<int32_t> FutureSuccess; // selectors that answer ASE_SUCCESS
    int32_t InputMeter = 1111;
    int32_t OutputMeter = 2222;
    int32_t InputLatency = 300;
    int32_t OutputLatency = 400;
    std::string Name = "Scripted Driver";
    int32_t Version = 7;
    int64_t SamplePosition = 0x100000002LL;
};

class TScriptedControl {
public:
    std::mutex Mutex;
    TScriptCase Case;
    std::vector<std::string> Calls;
    // State of the live instance (the latest one that created buffers).
    ASIOCallbacks Callbacks{};
    std::vector<ASIOBufferInfo> Infos;              // what createBuffers handed back
    std::vector<std::vector<unsigned char>> Halves; // [entry * 2 + half], with guard bytes
    int32_t BufferSize = 0;
    int32_t LastGain = 0;
    int32_t LastGainChannel = -1;
    bool LastGainIsInput = false;
    int Instances = 0; // live driver objects
    void* LastSysHandle = nullptr;
    std::string SeenErrorMessageRequest;

    void Record(const std::string& Call) {
        std::lock_guard Lock(Mutex);
        Calls.push_back(Call);
    }
    std::vector<std::string> TakeCalls() {
        std::lock_guard Lock(Mutex);
        auto Result = std::move(Calls);
        Calls.clear();
        return Result;
    }
    void Reset() {
        std::lock_guard Lock(Mutex);
        Case = TScriptCase{};
        Calls.clear();
        Callbacks = ASIOCallbacks{};
        Infos.clear();
        Halves.clear();
        BufferSize = 0;
    }
    // Runs Action on a thread of the driver module and waits for it.
    virtual void RunOnDriverThread(const std::function<void()>& Action) = 0;
    // Misbehaves as a driver with a threading bug does: Threads threads of the module, released
    // at once, each call the live instance's buffer switch SwitchesEach times (halves alternating,
    // through bufferSwitchTimeInfo when TimeInfo, else through bufferSwitch), all at the same
    // time; returns when all are done.
    virtual void RunSwitchesOnThreads(int Threads, int SwitchesEach, bool TimeInfo) = 0;

protected:
    ~TScriptedControl() = default;
};

// Bytes after every half that the host must never touch.
inline constexpr std::size_t ScriptedGuardBytes = 16;
inline constexpr unsigned char ScriptedGuardValue = 0xA5;

extern "C" TScriptedControl* KEPScriptedControl();
