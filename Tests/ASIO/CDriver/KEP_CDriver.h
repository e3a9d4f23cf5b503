/* The driver interface as a driver written in C sees it, with no C++ declaration of ours: an
 * object is a struct whose first member points to a table of function pointers, the three
 * lifetime operations first and then the 21 driver operations in their table order; the
 * records are declared anew, field for field. The C driver module of the tests (KEP_CDriver.c)
 * implements it, and the C++ tests call C++ objects through the same table.
 *
 * The module serves two classes through the ordinary factory of an in-process server:
 * KEPC_CLSID_Driver, the driver, and KEPC_CLSID_Probe, an object that lets a test read what
 * the driver received and make the driver run buffer switches through the host's callbacks.
 * Everything runs on the calling thread; the module has no threads and no locks, so a test
 * calls it from one thread at a time. */
#ifndef KEP_CDRIVER_H
#define KEP_CDRIVER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* On 32-bit Windows the driver operations take the object in ECX (__thiscall), the lifetime
 * operations on the stack (__stdcall). GCC applies __thiscall to plain functions as well and
 * only remarks, when pedantic, that they are no class members. */
#if defined(_WIN32) && !defined(_WIN64)
#define KEPC_STDCALL __stdcall
#define KEPC_THISCALL __thiscall
#if defined(__GNUC__) && !defined(__cplusplus)
#pragma GCC diagnostic ignored "-Wattributes"
#endif
#else
#define KEPC_STDCALL
#define KEPC_THISCALL
#endif

#if defined(_WIN32)
#define KEPC_EXPORT __declspec(dllexport)
#pragma pack(push, 4)
#else
#define KEPC_EXPORT __attribute__((visibility("default")))
#endif

typedef struct KEPCGuid {
    uint32_t D1;
    uint16_t D2;
    uint16_t D3;
    uint8_t D4[8];
} KEPCGuid;

typedef struct KEPCSamples {
    uint32_t hi;
    uint32_t lo;
} KEPCSamples;

typedef struct KEPCClockSource {
    int32_t index;
    int32_t associatedChannel;
    int32_t associatedGroup;
    int32_t isCurrentSource;
    char name[32];
} KEPCClockSource;

typedef struct KEPCChannelInfo {
    int32_t channel;
    int32_t isInput;
    int32_t isActive;
    int32_t channelGroup;
    int32_t type;
    char name[32];
} KEPCChannelInfo;

typedef struct KEPCBufferInfo {
    int32_t isInput;
    int32_t channelNum;
    void* buffers[2];
} KEPCBufferInfo;

typedef struct KEPCTimeInfo {
    double speed;
    KEPCSamples systemTime;
    KEPCSamples samplePosition;
    double sampleRate;
    uint32_t flags;
    char reserved[12];
} KEPCTimeInfo;

typedef struct KEPCTimeCode {
    double speed;
    KEPCSamples timeCodeSamples;
    uint32_t flags;
    char future[64];
} KEPCTimeCode;

typedef struct KEPCTime {
    int32_t reserved[4];
    KEPCTimeInfo timeInfo;
    KEPCTimeCode timeCode;
} KEPCTime;

typedef struct KEPCCallbacks {
    void (*bufferSwitch)(int32_t doubleBufferIndex, int32_t directProcess);
    void (*sampleRateDidChange)(double sRate);
    int32_t (*asioMessage)(int32_t selector, int32_t value, void* message, double* opt);
    KEPCTime* (*bufferSwitchTimeInfo)(KEPCTime* params, int32_t doubleBufferIndex, int32_t directProcess);
} KEPCCallbacks;

#if defined(_WIN32)
#pragma pack(pop)
#endif

typedef struct KEPCAsio KEPCAsio;

/* Slot i of the table is member i in this order. */
typedef struct KEPCAsioVtbl {
    int32_t(KEPC_STDCALL* QueryInterface)(KEPCAsio* This, const KEPCGuid* InterfaceId, void** Object);
    uint32_t(KEPC_STDCALL* AddRef)(KEPCAsio* This);
    uint32_t(KEPC_STDCALL* Release)(KEPCAsio* This);
    int32_t(KEPC_THISCALL* init)(KEPCAsio* This, void* sysHandle);
    void(KEPC_THISCALL* getDriverName)(KEPCAsio* This, char* name);
    int32_t(KEPC_THISCALL* getDriverVersion)(KEPCAsio* This);
    void(KEPC_THISCALL* getErrorMessage)(KEPCAsio* This, char* string);
    int32_t(KEPC_THISCALL* start)(KEPCAsio* This);
    int32_t(KEPC_THISCALL* stop)(KEPCAsio* This);
    int32_t(KEPC_THISCALL* getChannels)(KEPCAsio* This, int32_t* numInputChannels,
                                        int32_t* numOutputChannels);
    int32_t(KEPC_THISCALL* getLatencies)(KEPCAsio* This, int32_t* inputLatency, int32_t* outputLatency);
    int32_t(KEPC_THISCALL* getBufferSize)(KEPCAsio* This, int32_t* minSize, int32_t* maxSize,
                                          int32_t* preferredSize, int32_t* granularity);
    int32_t(KEPC_THISCALL* canSampleRate)(KEPCAsio* This, double sampleRate);
    int32_t(KEPC_THISCALL* getSampleRate)(KEPCAsio* This, double* sampleRate);
    int32_t(KEPC_THISCALL* setSampleRate)(KEPCAsio* This, double sampleRate);
    int32_t(KEPC_THISCALL* getClockSources)(KEPCAsio* This, KEPCClockSource* clocks, int32_t* numSources);
    int32_t(KEPC_THISCALL* setClockSource)(KEPCAsio* This, int32_t reference);
    int32_t(KEPC_THISCALL* getSamplePosition)(KEPCAsio* This, KEPCSamples* sPos, KEPCSamples* tStamp);
    int32_t(KEPC_THISCALL* getChannelInfo)(KEPCAsio* This, KEPCChannelInfo* info);
    int32_t(KEPC_THISCALL* createBuffers)(KEPCAsio* This, KEPCBufferInfo* bufferInfos, int32_t numChannels,
                                          int32_t bufferSize, KEPCCallbacks* callbacks);
    int32_t(KEPC_THISCALL* disposeBuffers)(KEPCAsio* This);
    int32_t(KEPC_THISCALL* controlPanel)(KEPCAsio* This);
    int32_t(KEPC_THISCALL* future)(KEPCAsio* This, int32_t selector, void* opt);
    int32_t(KEPC_THISCALL* outputReady)(KEPCAsio* This);
} KEPCAsioVtbl;

struct KEPCAsio {
    const KEPCAsioVtbl* lpVtbl;
};

/* The driver's shape: 2 inputs (16-bit integers, little endian), 2 outputs (32-bit floats,
 * little endian), blocks of KEPC_BUFFER_SIZE samples at 48000 Hz. Every input half it hands
 * the host holds KEPC_INPUT_VALUE(channel) in every sample. */
#define KEPC_INPUTS 2
#define KEPC_OUTPUTS 2
#define KEPC_BUFFER_SIZE 128
#define KEPC_INPUT_VALUE(channel) ((int16_t)((channel) == 0 ? 8192 : -16384))
#define KEPC_MAX_CALLS 512
#define KEPC_MAX_SWITCHES 16

/* What the driver received. Slots holds the table slot of every call in order (the lifetime
 * operations included), as far as KEPC_MAX_CALLS; CallCount counts them all. */
typedef struct KEPCDriverLog {
    int32_t Slots[KEPC_MAX_CALLS];
    int32_t CallCount;
    int32_t Instances;           /* live driver objects */
    void* SysHandle;             /* of the last init */
    int32_t BufferSize;          /* of the last createBuffers */
    int32_t ChannelCount;        /* of the last createBuffers */
    int32_t HostTimeInfo;        /* the host said it takes time information */
    int32_t Started;             /* between start and stop */
    int32_t Switches;            /* buffer switches made so far */
    int32_t OutputReadyInSwitch; /* outputReady calls that came inside a buffer switch */
    /* Per switch, per output channel: the first and the last sample the host left in the half. */
    float First[KEPC_MAX_SWITCHES][KEPC_OUTPUTS];
    float Last[KEPC_MAX_SWITCHES][KEPC_OUTPUTS];
} KEPCDriverLog;

typedef struct KEPCDriverProbe KEPCDriverProbe;

typedef struct KEPCDriverProbeVtbl {
    int32_t(KEPC_STDCALL* QueryInterface)(KEPCDriverProbe* This, const KEPCGuid* InterfaceId, void** Object);
    uint32_t(KEPC_STDCALL* AddRef)(KEPCDriverProbe* This);
    uint32_t(KEPC_STDCALL* Release)(KEPCDriverProbe* This);
    /* The module's log; Clear empties it (the live instance count stays). */
    KEPCDriverLog*(KEPC_STDCALL* Log)(KEPCDriverProbe* This);
    void(KEPC_STDCALL* Clear)(KEPCDriverProbe* This);
    /* Runs Count buffer switches of the live, started driver, alternating the halves from 0,
     * the even ones through bufferSwitchTimeInfo (when the host takes time information) and the
     * odd ones through the plain bufferSwitch. Answers the number made, -1 when the driver has
     * no buffers or is not started. */
    int32_t(KEPC_STDCALL* Tick)(KEPCDriverProbe* This, int32_t Count);
} KEPCDriverProbeVtbl;

struct KEPCDriverProbe {
    const KEPCDriverProbeVtbl* lpVtbl;
};

/* {4B455043-4452-5600-8000-0000000000C1} and ...C2 */
#define KEPC_CLSID_DRIVER_INIT                                                                               \
    {                                                                                                        \
        0x4B455043u, 0x4452u, 0x5600u, { 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC1 }                    \
    }
#define KEPC_CLSID_PROBE_INIT                                                                                \
    {                                                                                                        \
        0x4B455043u, 0x4452u, 0x5600u, { 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC2 }                    \
    }

/* The factory of the module: the driver for KEPC_CLSID_Driver asked as its own class id, the
 * probe for KEPC_CLSID_Probe likewise; 0 and the object (one reference), or a failure code. */
KEPC_EXPORT int32_t KEPCreateInstance(const KEPCGuid* ClassId, const KEPCGuid* InterfaceId, void** Object);

#ifdef __cplusplus
}
#endif

#endif
