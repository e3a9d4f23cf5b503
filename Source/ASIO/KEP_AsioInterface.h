// The ASIO driver interface: the SDK's types, constants and records, the driver interface
// IStdCallAsio with its lifetime operations and the 21 driver operations in table order, and
// the wrapper TStdCallAsio that holds one driver instance.
//
// The records keep the SDK's field names; its 32-bit "long" fields are int32_t here so that a
// record means the same on every platform. Driver modules include this header only (no link
// dependency); they export KEPCreateInstance (KEP_PlatformModule.h) and answer for their own
// class identifier as interface identifier.
#pragma once

#include "KEP_PlatformModule.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// The calling convention of the 21 driver operations: on 32-bit Windows drivers implement them
// as plain member functions of their compiler (__thiscall: the object in ECX, the callee removes
// the arguments); there is one convention elsewhere. Every override repeats it.
#if defined(_WIN32) && !defined(_WIN64)
#define KEP_ASIOCALL __thiscall
#else
#define KEP_ASIOCALL
#endif

// Drivers for Windows are built with their records aligned to at most 4 bytes; the records here
// follow them there (it changes the size of ASIOTime and ASIOTimeCode only). Elsewhere the
// records keep their natural alignment.
#if defined(_WIN32)
#pragma pack(push, 4)
#endif

using ASIOBool = int32_t;
constexpr ASIOBool ASIOFalse = 0;
constexpr ASIOBool ASIOTrue = 1;

using ASIOError = int32_t;
constexpr ASIOError ASE_OK = 0;
constexpr ASIOError ASE_SUCCESS = 0x3F4847A0;
constexpr ASIOError ASE_NotPresent = -1000;
constexpr ASIOError ASE_HWMalfunction = -999;
constexpr ASIOError ASE_InvalidParameter = -998;
constexpr ASIOError ASE_InvalidMode = -997;
constexpr ASIOError ASE_SPNotAdvancing = -996;
constexpr ASIOError ASE_NoClock = -995;
constexpr ASIOError ASE_NoMemory = -994;

using ASIOSampleRate = double;

// A 64-bit count split into two 32-bit halves, high half first.
struct ASIOSamples {
    uint32_t hi = 0;
    uint32_t lo = 0;
};
using ASIOTimeStamp = ASIOSamples;

inline int64_t ASIOSamplesToInt64(const ASIOSamples& S) {
    return static_cast<int64_t>((static_cast<uint64_t>(S.hi) << 32) | S.lo);
}
inline ASIOSamples Int64ToASIOSamples(int64_t V) {
    const auto U = static_cast<uint64_t>(V);
    return ASIOSamples{static_cast<uint32_t>(U >> 32), static_cast<uint32_t>(U & 0xFFFFFFFFu)};
}

// Sample types of a driver channel (ASIOChannelInfo.type). A driver may report any value; only
// the listed ones have converters.
enum class TAsioSampleType : int32_t {
    ASIOSTInt16MSB = 0,
    ASIOSTInt24MSB = 1,
    ASIOSTInt32MSB = 2,
    ASIOSTFloat32MSB = 3,
    ASIOSTFloat64MSB = 4,
    ASIOSTInt32MSB16 = 8,
    ASIOSTInt32MSB18 = 9,
    ASIOSTInt32MSB20 = 10,
    ASIOSTInt32MSB24 = 11,
    ASIOSTInt16LSB = 16,
    ASIOSTInt24LSB = 17,
    ASIOSTInt32LSB = 18,
    ASIOSTFloat32LSB = 19,
    ASIOSTFloat64LSB = 20,
    ASIOSTInt32LSB16 = 24,
    ASIOSTInt32LSB18 = 25,
    ASIOSTInt32LSB20 = 26,
    ASIOSTInt32LSB24 = 27,
    ASIOSTDSDInt8LSB1 = 32,
    ASIOSTDSDInt8MSB1 = 33,
    ASIOSTDSDInt8NER8 = 40,
    ASIOSTLastEntry = 41
};
using ASIOSampleType = TAsioSampleType;

struct ASIOClockSource {
    int32_t index = 0;
    int32_t associatedChannel = 0;
    int32_t associatedGroup = 0;
    ASIOBool isCurrentSource = ASIOFalse;
    char name[32] = {};
};

struct ASIOChannelInfo {
    int32_t channel = 0;   // in: channel number, counted from 0 per direction
    ASIOBool isInput = 0;  // in
    ASIOBool isActive = 0; // out
    int32_t channelGroup = 0;
    TAsioSampleType type = TAsioSampleType::ASIOSTInt16MSB;
    char name[32] = {};
};

struct ASIOBufferInfo {
    ASIOBool isInput = 0;
    int32_t channelNum = 0;
    void* buffers[2] = {nullptr, nullptr}; // the two halves, filled by the driver
};
using PAsioBufferInfo = ASIOBufferInfo*;
using PAsioBufferList = ASIOBufferInfo*;

// Flags of AsioTimeInfo.flags.
constexpr uint32_t kSystemTimeValid = 1;
constexpr uint32_t kSamplePositionValid = 2;
constexpr uint32_t kSampleRateValid = 4;
constexpr uint32_t kSpeedValid = 8;
constexpr uint32_t kSampleRateChanged = 16;
constexpr uint32_t kClockSourceChanged = 32;

struct AsioTimeInfo {
    double speed = 0.0;
    ASIOTimeStamp systemTime;
    ASIOSamples samplePosition;
    ASIOSampleRate sampleRate = 0.0;
    uint32_t flags = 0;
    char reserved[12] = {};
};

struct ASIOTimeCode {
    double speed = 0.0;
    ASIOSamples timeCodeSamples;
    uint32_t flags = 0;
    char future[64] = {};
};

struct ASIOTime {
    int32_t reserved[4] = {};
    AsioTimeInfo timeInfo;
    ASIOTimeCode timeCode;
};
using PASIOTime = ASIOTime*;

// The host's callbacks, in the SDK's order. They carry no context: the host routes them to
// its current receiver.
struct ASIOCallbacks {
    void (*bufferSwitch)(int32_t doubleBufferIndex, ASIOBool directProcess) = nullptr;
    void (*sampleRateDidChange)(ASIOSampleRate sRate) = nullptr;
    int32_t (*asioMessage)(int32_t selector, int32_t value, void* message, double* opt) = nullptr;
    ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, int32_t doubleBufferIndex,
                                      ASIOBool directProcess) = nullptr;
};

// Selectors of asioMessage.
constexpr int32_t kAsioSelectorSupported = 1;
constexpr int32_t kAsioEngineVersion = 2;
constexpr int32_t kAsioResetRequest = 3;
constexpr int32_t kAsioBufferSizeChange = 4;
constexpr int32_t kAsioResyncRequest = 5;
constexpr int32_t kAsioLatenciesChanged = 6;
constexpr int32_t kAsioSupportsTimeInfo = 7;
constexpr int32_t kAsioSupportsTimeCode = 8;
constexpr int32_t kAsioInputMonitorQuery = 9; // answered from assSupportsInputMonitor

// Selectors of future.
constexpr int32_t kAsioEnableTimeCodeRead = 1;
constexpr int32_t kAsioDisableTimeCodeRead = 2;
constexpr int32_t kAsioSetInputMonitor = 3;
constexpr int32_t kAsioTransport = 4;
constexpr int32_t kAsioSetInputGain = 5;
constexpr int32_t kAsioGetInputMeter = 6;
constexpr int32_t kAsioSetOutputGain = 7;
constexpr int32_t kAsioGetOutputMeter = 8;
constexpr int32_t kAsioCanInputMonitor = 9;
constexpr int32_t kAsioCanTimeInfo = 10;
constexpr int32_t kAsioCanTimeCode = 11;
constexpr int32_t kAsioCanTransport = 12;
constexpr int32_t kAsioCanInputGain = 13;
constexpr int32_t kAsioCanInputMeter = 14;
constexpr int32_t kAsioCanOutputGain = 15;
constexpr int32_t kAsioCanOutputMeter = 16;

// Record of the meter and gain requests (future selectors 5 to 8).
struct ASIOChannelControls {
    int32_t channel = 0;
    ASIOBool isInput = 0;
    int32_t gain = 0;
    int32_t meter = 0;
    char future[32] = {};
};

#if defined(_WIN32)
#pragma pack(pop)
#endif

// The records as drivers see them.
static_assert(sizeof(ASIOSamples) == 8 && sizeof(ASIOBool) == 4 && sizeof(TAsioSampleType) == 4);
static_assert(sizeof(ASIOClockSource) == 48 && sizeof(ASIOChannelInfo) == 52);
static_assert(sizeof(ASIOBufferInfo) == 8 + 2 * sizeof(void*) && offsetof(ASIOBufferInfo, buffers) == 8);
static_assert(sizeof(AsioTimeInfo) == 48 && offsetof(ASIOTime, timeInfo) == 16 &&
              offsetof(ASIOTime, timeCode) == 64);
static_assert(sizeof(ASIOCallbacks) == 4 * sizeof(void*) && sizeof(ASIOChannelControls) == 48);
#if defined(_WIN32)
static_assert(sizeof(ASIOTimeCode) == 84 && sizeof(ASIOTime) == 148);
#endif

// The driver interface, laid out as the driver's own table: the three lifetime operations in
// slots 0 to 2, then the 21 driver operations in slots 3 (init) to 23 (outputReady), and nothing
// else: no virtual destructor (a driver ends through its last Release), no further virtual
// operation before or between them. A driver built by any compiler or written in C as a table of
// function pointers in this order is called correctly. Text buffers: getDriverName writes at
// most 32 characters plus terminator into the caller's buffer (the host passes 256 bytes),
// getErrorMessage at most 124 plus terminator (the host passes 128 bytes).
//
// Threads: init, the queries, createBuffers, disposeBuffers, start, stop and controlPanel are
// called from the host's thread (normally the user-interface thread); getSamplePosition and
// outputReady from inside the driver's own callbacks; canSampleRate/setSampleRate also from a
// sampleRateDidChange callback.
class IStdCallAsio : public IKEPUnknown {
public:
    virtual ASIOBool KEP_ASIOCALL init(void* sysHandle) = 0;     // slot 3
    virtual void KEP_ASIOCALL getDriverName(char* name) = 0;     // 4
    virtual int32_t KEP_ASIOCALL getDriverVersion() = 0;         // 5
    virtual void KEP_ASIOCALL getErrorMessage(char* string) = 0; // 6
    virtual ASIOError KEP_ASIOCALL start() = 0;                  // 7
    virtual ASIOError KEP_ASIOCALL stop() = 0;                   // 8
    virtual ASIOError KEP_ASIOCALL getChannels(int32_t* numInputChannels,
                                               int32_t* numOutputChannels) = 0; // 9
    virtual ASIOError KEP_ASIOCALL getLatencies(int32_t* inputLatency,
                                                int32_t* outputLatency) = 0; // 10
    virtual ASIOError KEP_ASIOCALL getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                                 int32_t* granularity) = 0;       // 11
    virtual ASIOError KEP_ASIOCALL canSampleRate(ASIOSampleRate sampleRate) = 0;  // 12
    virtual ASIOError KEP_ASIOCALL getSampleRate(ASIOSampleRate* sampleRate) = 0; // 13
    virtual ASIOError KEP_ASIOCALL setSampleRate(ASIOSampleRate sampleRate) = 0;  // 14
    virtual ASIOError KEP_ASIOCALL getClockSources(ASIOClockSource* clocks,
                                                   int32_t* numSources) = 0; // 15
    virtual ASIOError KEP_ASIOCALL setClockSource(int32_t reference) = 0;    // 16
    virtual ASIOError KEP_ASIOCALL getSamplePosition(ASIOSamples* sPos,
                                                     ASIOTimeStamp* tStamp) = 0; // 17
    virtual ASIOError KEP_ASIOCALL getChannelInfo(ASIOChannelInfo* info) = 0;    // 18
    virtual ASIOError KEP_ASIOCALL createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels,
                                                 int32_t bufferSize,
                                                 ASIOCallbacks* callbacks) = 0; // 19
    virtual ASIOError KEP_ASIOCALL disposeBuffers() = 0;                        // 20
    virtual ASIOError KEP_ASIOCALL controlPanel() = 0;                          // 21
    virtual ASIOError KEP_ASIOCALL future(int32_t selector, void* opt) = 0;     // 22
    virtual ASIOError KEP_ASIOCALL outputReady() = 0;                           // 23

protected:
    IStdCallAsio() = default;
    IStdCallAsio(const IStdCallAsio&) = default;
    IStdCallAsio& operator=(const IStdCallAsio&) = default;
    ~IStdCallAsio() = default;
};

// The interface carries no identifier of its own.
inline constexpr TGUID IID_IStdCallAsio{};

// The driver behind the wrapper is often no C++ object of ours (a driver built by another
// compiler, or written in C as a table of functions): the calls into it are made through its
// table alone and are not checked against our C++ type information.
#if defined(__GNUC__)
#define KEP_FOREIGN_CALL [[gnu::no_sanitize("vptr")]]
#else
#define KEP_FOREIGN_CALL
#endif

// Reference-counted wrapper around one driver instance; reached only through IStdCallAsio.
// Construction instantiates the driver of ClassId (asking for ClassId as interface) and reports
// through Obtained whether it got one. Its last Release releases the driver and then lets the
// driver's library go. The wrapper adds no locking: every operation is one forwarding call.
class TStdCallAsio final : public IStdCallAsio {
public:
    TStdCallAsio(const TGUID& ClassId, bool& Obtained);
    TStdCallAsio(const TStdCallAsio&) = delete;
    TStdCallAsio& operator=(const TStdCallAsio&) = delete;

    int32_t KEP_STDCALL QueryInterface(const TGUID& InterfaceId, void** Object) override;
    uint32_t KEP_STDCALL AddRef() override;
    uint32_t KEP_STDCALL Release() override;

    KEP_FOREIGN_CALL ASIOBool KEP_ASIOCALL init(void* sysHandle) override { return FDriver->init(sysHandle); }
    KEP_FOREIGN_CALL void KEP_ASIOCALL getDriverName(char* name) override { FDriver->getDriverName(name); }
    KEP_FOREIGN_CALL int32_t KEP_ASIOCALL getDriverVersion() override { return FDriver->getDriverVersion(); }
    KEP_FOREIGN_CALL void KEP_ASIOCALL getErrorMessage(char* string) override {
        FDriver->getErrorMessage(string);
    }
    KEP_FOREIGN_CALL ASIOError KEP_ASIOCALL start() override { return FDriver->start(); }
    KEP_FOREIGN_CALL ASIOError KEP_ASIOCALL stop() override { return FDriver->stop(); }
    KEP_FOREIGN_CALL ASIOError KEP_ASIOCALL getChannels(int32_t* numInputChannels,
                                                        int32_t* numOutputChannels) override {
        return FDriver->getChannels(numInputChannels, numOutputChannels);
    }
    KEP_FOREIGN_CALL ASIOError KEP_ASIOCALL getLatencies(int32_t* inputLatency,
                                                         int32_t* outputLatency) override {
        return FDriver->getLatencies(inputLatency, outputLatency);
    }
    KEP_FOREIGN_CALL ASIOError KEP_ASIOCALL getBufferSize(int32_t* minSize, int32_t* maxSize,
                                                          int32_t* preferredSize,
                                                          int32_t* granularity) override {
        return FDriver->getBufferSize(minSize, maxSize, preferredSize, granularity);
    }
    KEP_FOREIGN_CALL ASIOError KEP_ASIOCALL canSampleRate(ASIOSampleRate sampleRate) override {
        return FDriver->canSampleRate(sampleRate);
    }
    KEP_FOREIGN_CALL ASIOError KEP_ASIOCALL getSampleRate(ASIOSampleRate* sampleRate) override {
        return FDriver->getSampleRate(sampleRate);
    }
    KEP_FOREIGN_CALL ASIOError KEP_ASIOCALL setSampleRate(ASIOSampleRate sampleRate) override {
        return FDriver->setSampleRate(sampleRate);
    }
    KEP_FOREIGN_CALL ASIOError KEP_ASIOCALL getClockSources(ASIOClockSource* clocks,
                                                            int32_t* numSources) override {
        return FDriver->getClockSources(clocks, numSources);
    }
    KEP_FOREIGN_CALL ASIOError KEP_ASIOCALL setClockSource(int32_t reference) override {
        return FDriver->setClockSource(reference);
    }
    KEP_FOREIGN_CALL ASIOError KEP_ASIOCALL getSamplePosition(ASIOSamples* sPos,
                                                              ASIOTimeStamp* tStamp) override {
        return FDriver->getSamplePosition(sPos, tStamp);
    }
    KEP_FOREIGN_CALL ASIOError KEP_ASIOCALL getChannelInfo(ASIOChannelInfo* info) override {
        return FDriver->getChannelInfo(info);
    }
    KEP_FOREIGN_CALL ASIOError KEP_ASIOCALL createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels,
                                                          int32_t bufferSize,
                                                          ASIOCallbacks* callbacks) override {
        return FDriver->createBuffers(bufferInfos, numChannels, bufferSize, callbacks);
    }
    KEP_FOREIGN_CALL ASIOError KEP_ASIOCALL disposeBuffers() override { return FDriver->disposeBuffers(); }
    KEP_FOREIGN_CALL ASIOError KEP_ASIOCALL controlPanel() override { return FDriver->controlPanel(); }
    KEP_FOREIGN_CALL ASIOError KEP_ASIOCALL future(int32_t selector, void* opt) override {
        return FDriver->future(selector, opt);
    }
    KEP_FOREIGN_CALL ASIOError KEP_ASIOCALL outputReady() override { return FDriver->outputReady(); }

private:
    // Reached only through the last Release (the class is final: no virtual destructor needed).
    KEP_FOREIGN_CALL ~TStdCallAsio();

    IStdCallAsio* FDriver = nullptr; // owned reference
    TKEPModuleRef FModule;           // keeps the driver's library loaded
    std::atomic<uint32_t> FRefCount{1};
};

// Instantiates the driver of ClassId and hands out its wrapped interface (reference count 1;
// the caller releases it). True when Driver is set; on any failure Driver is nullptr and the
// result is False. Never throws.
bool CreateStdCallAsio(const TGUID& ClassId, IStdCallAsio*& Driver);

// The text of an ASIO error code (-1000 ... -994); empty for any other code.
const char* AsioErrorText(ASIOError Code);
