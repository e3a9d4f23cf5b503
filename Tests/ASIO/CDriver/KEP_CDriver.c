/* A driver written in plain C against the binary driver interface (KEP_CDriver.h): what a
 * driver built by somebody else, with no header of ours, looks like to the host. Every
 * operation notes its own table slot in the module's log. */
#include "KEP_CDriver.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* OK and SUCCESS are both good answers: only DriverFuture returns SUCCESS, and a host must not
   test that one against 0. */
enum {
    OK = 0,
    SUCCESS = 0x3F4847A0,
    NOT_PRESENT = -1000,
    INVALID_PARAMETER = -998,
    INVALID_MODE = -997,
    NO_CLOCK = -995,
    NO_MEMORY = -994,
    TYPE_INT16LSB = 16,
    TYPE_FLOAT32LSB = 19,
    SELECTOR_SUPPORTED = 1,
    SUPPORTS_TIME_INFO = 7,
    CAN_TIME_INFO = 10
};

/* Each id serves as class id and interface id at once, in the factory as well as in
   QueryInterface. */
static const KEPCGuid DriverClass = KEPC_CLSID_DRIVER_INIT;
static const KEPCGuid ProbeClass = KEPC_CLSID_PROBE_INIT;

/* A byte comparison is enough because the record has no padding: 4 + 2 + 2 + 8 = 16 bytes. */
static int SameGuid(const KEPCGuid* A, const KEPCGuid* B) { return memcmp(A, B, sizeof *A) == 0; }

/* The driver object: the table pointer first, then its own state. */
typedef struct CDriver {
    KEPCAsio Base;
    uint32_t References;
    double SampleRate;
    /* Set by DriverInit; DriverCreateBuffers refuses to work while it is 0. */
    int32_t Initialised;
    KEPCCallbacks Callbacks;
    /* 0 means no buffers. DriverStart and ProbeTick test it, so it is set only once every half has
       been allocated. */
    int32_t Channels;
    KEPCBufferInfo Infos[KEPC_INPUTS + KEPC_OUTPUTS];
    /* Indexed by position in the host's array, like Infos, not by channel number; the second index
       is the buffer half. */
    void* Halves[KEPC_INPUTS + KEPC_OUTPUTS][2];
} CDriver;

/* One log for the whole module: all driver objects write to it, and it outlives them, so a test
   can still read it after the last Release. */
static KEPCDriverLog Log;
static CDriver* Live; /* the instance that created buffers last */
/* 1 while ProbeTick is inside a host callback; DriverOutputReady reads it to tell calls made there
   from others. */
static int32_t InSwitch;

/* The count runs on when the table is full: after 513 calls 512 slots are stored and CallCount is
   513. */
static void Note(int32_t Slot) {
    if (Log.CallCount < KEPC_MAX_CALLS) Log.Slots[Log.CallCount] = Slot;
    ++Log.CallCount;
}

/* The cast holds because Base is the first member, so the object and its table pointer share one
   address. */
static CDriver* Self(KEPCAsio* This) { return (CDriver*)This; }

/* Walks all entries, not just Channels of them, because Channels is still 0 when
   DriverCreateBuffers gives up halfway. Entries never allocated are NULL, which free ignores, and
   clearing the pointers lets it run again without freeing twice. */
static void FreeHalves(CDriver* D) {
    int32_t i;
    for (i = 0; i < KEPC_INPUTS + KEPC_OUTPUTS; ++i) {
        free(D->Halves[i][0]);
        free(D->Halves[i][1]);
        D->Halves[i][0] = D->Halves[i][1] = NULL;
    }
    D->Channels = 0;
    /* Another instance may have created buffers since; its claim on Live must stay. */
    if (Live == D) Live = NULL;
}

static int32_t KEPC_STDCALL DriverQueryInterface(KEPCAsio* This, const KEPCGuid* InterfaceId, void** Object) {
    Note(0);
    if (!Object) return (int32_t)0x80004002u;
    /* Only the driver's own id is answered, and with a new reference the caller has to release.
       Any other id, or a null one, gives a failure code and a null object. */
    if (InterfaceId && SameGuid(InterfaceId, &DriverClass)) {
        ++Self(This)->References;
        *Object = This;
        return OK;
    }
    *Object = NULL;
    return (int32_t)0x80004002u;
}

static uint32_t KEPC_STDCALL DriverAddRef(KEPCAsio* This) {
    Note(1);
    return ++Self(This)->References;
}

static uint32_t KEPC_STDCALL DriverRelease(KEPCAsio* This) {
    CDriver* D = Self(This);
    uint32_t Remaining;
    Note(2);
    Remaining = --D->References;
    if (Remaining == 0) {
        /* The halves go first, as their only pointers are in the object; this also clears Live if
           it points here, so ProbeTick cannot reach freed memory. */
        FreeHalves(D);
        free(D);
        --Log.Instances;
    }
    return Remaining;
}

static int32_t KEPC_THISCALL DriverInit(KEPCAsio* This, void* SysHandle) {
    Note(3);
    Log.SysHandle = SysHandle;
    Self(This)->Initialised = 1;
    /* Here 1 means success, unlike the operations that answer OK, which is 0. */
    return 1;
}

static void KEPC_THISCALL DriverGetDriverName(KEPCAsio* This, char* Name) {
    (void)This;
    Note(4);
    if (Name) snprintf(Name, 32, "%s", "KEP C Driver");
}

static int32_t KEPC_THISCALL DriverGetDriverVersion(KEPCAsio* This) {
    (void)This;
    Note(5);
    return 3;
}

static void KEPC_THISCALL DriverGetErrorMessage(KEPCAsio* This, char* Text) {
    (void)This;
    Note(6);
    if (Text) snprintf(Text, 124, "%s", "no error");
}

static int32_t KEPC_THISCALL DriverStart(KEPCAsio* This) {
    Note(7);
    /* Buffers must exist before the start, so the order is init, createBuffers, start. */
    if (Self(This)->Channels == 0) return INVALID_MODE;
    Log.Started = 1;
    return OK;
}

static int32_t KEPC_THISCALL DriverStop(KEPCAsio* This) {
    (void)This;
    Note(8);
    Log.Started = 0;
    return OK;
}

static int32_t KEPC_THISCALL DriverGetChannels(KEPCAsio* This, int32_t* Inputs, int32_t* Outputs) {
    (void)This;
    Note(9);
    if (!Inputs || !Outputs) return INVALID_PARAMETER;
    *Inputs = KEPC_INPUTS;
    *Outputs = KEPC_OUTPUTS;
    return OK;
}

static int32_t KEPC_THISCALL DriverGetLatencies(KEPCAsio* This, int32_t* Input, int32_t* Output) {
    (void)This;
    Note(10);
    if (!Input || !Output) return INVALID_PARAMETER;
    *Input = KEPC_BUFFER_SIZE;
    *Output = 2 * KEPC_BUFFER_SIZE;
    return OK;
}

static int32_t KEPC_THISCALL DriverGetBufferSize(KEPCAsio* This, int32_t* Min, int32_t* Max,
                                                 int32_t* Preferred, int32_t* Granularity) {
    (void)This;
    Note(11);
    if (!Min || !Max || !Preferred || !Granularity) return INVALID_PARAMETER;
    *Min = 32;
    *Max = 1024;
    *Preferred = KEPC_BUFFER_SIZE;
    *Granularity = -1;
    return OK;
}

static int32_t KEPC_THISCALL DriverCanSampleRate(KEPCAsio* This, double Rate) {
    (void)This;
    Note(12);
    return (Rate == 44100.0 || Rate == 48000.0) ? OK : NO_CLOCK;
}

static int32_t KEPC_THISCALL DriverGetSampleRate(KEPCAsio* This, double* Rate) {
    Note(13);
    if (!Rate) return INVALID_PARAMETER;
    *Rate = Self(This)->SampleRate;
    return OK;
}

static int32_t KEPC_THISCALL DriverSetSampleRate(KEPCAsio* This, double Rate) {
    Note(14);
    /* The same two rates as in DriverCanSampleRate; change both together. A refused rate leaves
       the current one in place. */
    if (Rate != 44100.0 && Rate != 48000.0) return NO_CLOCK;
    Self(This)->SampleRate = Rate;
    return OK;
}

static int32_t KEPC_THISCALL DriverGetClockSources(KEPCAsio* This, KEPCClockSource* Clocks, int32_t* Count) {
    (void)This;
    Note(15);
    /* Count works both ways: on entry the room in the host's array, on return the number of
       entries written, here 1. */
    if (!Clocks || !Count || *Count < 1) return INVALID_PARAMETER;
    /* Zeroing also sets index to 0, the one reference DriverSetClockSource accepts. */
    memset(&Clocks[0], 0, sizeof Clocks[0]);
    Clocks[0].associatedChannel = -1;
    Clocks[0].associatedGroup = -1;
    Clocks[0].isCurrentSource = 1;
    snprintf(Clocks[0].name, sizeof Clocks[0].name, "%s", "Internal");
    *Count = 1;
    return OK;
}

static int32_t KEPC_THISCALL DriverSetClockSource(KEPCAsio* This, int32_t Reference) {
    (void)This;
    Note(16);
    return Reference == 0 ? OK : INVALID_PARAMETER;
}

static int32_t KEPC_THISCALL DriverGetSamplePosition(KEPCAsio* This, KEPCSamples* Position,
                                                     KEPCSamples* Stamp) {
    uint64_t Samples = (uint64_t)Log.Switches * KEPC_BUFFER_SIZE;
    (void)This;
    Note(17);
    if (!Position || !Stamp) return INVALID_PARAMETER;
    Position->hi = (uint32_t)(Samples >> 32);
    Position->lo = (uint32_t)(Samples & 0xFFFFFFFFu);
    Stamp->hi = 0;
    Stamp->lo = 1000u * (uint32_t)Log.Switches;
    return OK;
}

static int32_t KEPC_THISCALL DriverGetChannelInfo(KEPCAsio* This, KEPCChannelInfo* Info) {
    (void)This;
    Note(18);
    /* The host fills in channel and isInput beforehand; the direction picks the limit the channel
       is checked against. */
    if (!Info || Info->channel < 0 || Info->channel >= (Info->isInput ? KEPC_INPUTS : KEPC_OUTPUTS))
        return INVALID_PARAMETER;
    Info->isActive = 1;
    Info->channelGroup = 0;
    Info->type = Info->isInput ? TYPE_INT16LSB : TYPE_FLOAT32LSB;
    /* Names count from 1: input channel 0 becomes "C In 1". */
    snprintf(Info->name, sizeof Info->name, "C %s %d", Info->isInput ? "In" : "Out", (int)Info->channel + 1);
    return OK;
}

static int32_t KEPC_THISCALL DriverCreateBuffers(KEPCAsio* This, KEPCBufferInfo* Infos, int32_t Count,
                                                 int32_t Size, KEPCCallbacks* Callbacks) {
    CDriver* D = Self(This);
    int32_t i, h;
    Note(19);
    /* These checks come before anything is freed, so a call refused here leaves earlier buffers
       usable. A bad channel number is found only in the loop below, when the old buffers are
       already gone. */
    if (!D->Initialised || !Infos || !Callbacks || !Callbacks->bufferSwitch || !Callbacks->asioMessage ||
        Count < 0 || Count > KEPC_INPUTS + KEPC_OUTPUTS || Size < 32 || Size > 1024)
        return INVALID_PARAMETER;
    FreeHalves(D);
    for (i = 0; i < Count; ++i) {
        const int32_t Limit = Infos[i].isInput ? KEPC_INPUTS : KEPC_OUTPUTS;
        /* The sample type follows the direction, as DriverGetChannelInfo reports it: 128 samples
           take 256 bytes for an input and 512 for an output. */
        const size_t Bytes = (size_t)Size * (Infos[i].isInput ? sizeof(int16_t) : sizeof(float));
        if (Infos[i].channelNum < 0 || Infos[i].channelNum >= Limit) {
            FreeHalves(D);
            return INVALID_PARAMETER;
        }
        for (h = 0; h < 2; ++h) {
            /* Zeroed memory, so an output the host never writes is noted as 0. */
            D->Halves[i][h] = calloc(1, Bytes);
            if (!D->Halves[i][h]) {
                FreeHalves(D);
                return NO_MEMORY;
            }
            Infos[i].buffers[h] = D->Halves[i][h];
        }
        /* Copied after both pointers are filled in; FillInputs and NoteOutputs later take
           direction and channel from this copy. */
        D->Infos[i] = Infos[i];
    }
    D->Channels = Count;
    /* The table is copied, so the host's own record is not needed after this call, though the
       functions it points to are. */
    D->Callbacks = *Callbacks;
    Live = D;
    Log.BufferSize = Size;
    Log.ChannelCount = Count;
    /* The order matters: the pointer must exist, then the host must know the selector, and only
       then is it asked for its answer. The host therefore gets asioMessage calls before
       createBuffers has returned. */
    Log.HostTimeInfo = Callbacks->bufferSwitchTimeInfo &&
                       Callbacks->asioMessage(SELECTOR_SUPPORTED, SUPPORTS_TIME_INFO, NULL, NULL) == 1 &&
                       Callbacks->asioMessage(SUPPORTS_TIME_INFO, 0, NULL, NULL) == 1;
    return OK;
}

static int32_t KEPC_THISCALL DriverDisposeBuffers(KEPCAsio* This) {
    Note(20);
    FreeHalves(Self(This));
    return OK;
}

static int32_t KEPC_THISCALL DriverControlPanel(KEPCAsio* This) {
    (void)This;
    Note(21);
    return OK;
}

static int32_t KEPC_THISCALL DriverFuture(KEPCAsio* This, int32_t Selector, void* Opt) {
    (void)This;
    (void)Opt;
    Note(22);
    return Selector == CAN_TIME_INFO ? SUCCESS : INVALID_PARAMETER;
}

static int32_t KEPC_THISCALL DriverOutputReady(KEPCAsio* This) {
    (void)This;
    Note(23);
    /* Calls outside a switch still appear in Slots but are not counted here. */
    if (InSwitch) ++Log.OutputReadyInSwitch;
    return OK;
}

/* Filled by position: the order must match KEPCAsioVtbl, and each function's place here is the
   number it passes to Note, from 0 to 23. */
static const KEPCAsioVtbl DriverTable = {DriverQueryInterface,
                                         DriverAddRef,
                                         DriverRelease,
                                         DriverInit,
                                         DriverGetDriverName,
                                         DriverGetDriverVersion,
                                         DriverGetErrorMessage,
                                         DriverStart,
                                         DriverStop,
                                         DriverGetChannels,
                                         DriverGetLatencies,
                                         DriverGetBufferSize,
                                         DriverCanSampleRate,
                                         DriverGetSampleRate,
                                         DriverSetSampleRate,
                                         DriverGetClockSources,
                                         DriverSetClockSource,
                                         DriverGetSamplePosition,
                                         DriverGetChannelInfo,
                                         DriverCreateBuffers,
                                         DriverDisposeBuffers,
                                         DriverControlPanel,
                                         DriverFuture,
                                         DriverOutputReady};

/* The probe: a lifetime of its own, no state. */
typedef struct CProbe {
    KEPCDriverProbe Base;
    uint32_t References;
} CProbe;

/* The probe's own calls are not noted, so using it leaves the driver's call log undisturbed. */
static int32_t KEPC_STDCALL ProbeQueryInterface(KEPCDriverProbe* This, const KEPCGuid* InterfaceId,
                                                void** Object) {
    if (!Object) return (int32_t)0x80004002u;
    if (InterfaceId && SameGuid(InterfaceId, &ProbeClass)) {
        ++((CProbe*)This)->References;
        *Object = This;
        return OK;
    }
    *Object = NULL;
    return (int32_t)0x80004002u;
}

static uint32_t KEPC_STDCALL ProbeAddRef(KEPCDriverProbe* This) { return ++((CProbe*)This)->References; }

static uint32_t KEPC_STDCALL ProbeRelease(KEPCDriverProbe* This) {
    const uint32_t Remaining = --((CProbe*)This)->References;
    if (Remaining == 0) free(This);
    return Remaining;
}

static KEPCDriverLog* KEPC_STDCALL ProbeLog(KEPCDriverProbe* This) {
    (void)This;
    /* The live log, not a copy: a pointer fetched once also shows later calls. */
    return &Log;
}

static void KEPC_STDCALL ProbeClear(KEPCDriverProbe* This) {
    /* The count is carried over the wipe because DriverRelease will still decrement it for objects
       alive now. Started is wiped too, so ProbeTick answers -1 right after a clear. */
    const int32_t Instances = Log.Instances;
    (void)This;
    memset(&Log, 0, sizeof Log);
    Log.Instances = Instances;
}

static void FillInputs(CDriver* D, int32_t Half) {
    int32_t i, k;
    for (i = 0; i < D->Channels; ++i) {
        if (!D->Infos[i].isInput) continue;
        /* Both limits apply: a host that chose blocks of 64 has only 64 samples per half. */
        for (k = 0; k < KEPC_BUFFER_SIZE && k < Log.BufferSize; ++k)
            ((int16_t*)D->Halves[i][Half])[k] = KEPC_INPUT_VALUE(D->Infos[i].channelNum);
    }
}

static void NoteOutputs(CDriver* D, int32_t Half, int32_t Switch) {
    int32_t i;
    for (i = 0; i < D->Channels; ++i) {
        const float* Samples = (const float*)D->Halves[i][Half];
        const int32_t Channel = D->Infos[i].channelNum;
        /* Switches past the table are still run and counted, but their samples are not kept. */
        if (D->Infos[i].isInput || Switch >= KEPC_MAX_SWITCHES) continue;
        /* Stored by channel number: with two inputs listed first, output 0 sits at i = 2 but lands
           in column 0. */
        Log.First[Switch][Channel] = Samples[0];
        Log.Last[Switch][Channel] = Samples[Log.BufferSize - 1];
    }
}

static int32_t KEPC_STDCALL ProbeTick(KEPCDriverProbe* This, int32_t Count) {
    CDriver* D = Live;
    int32_t n;
    (void)This;
    if (!D || D->Channels == 0 || !Log.Started) return -1;
    for (n = 0; n < Count; ++n) {
        /* The count lives in the log, so the halves go on alternating across calls: after a Tick
           of 3 the next one begins with half 1. */
        const int32_t Switch = Log.Switches;
        const int32_t Half = Switch % 2;
        /* Inputs must be in place before the callback, and outputs can be read only after it. */
        FillInputs(D, Half);
        InSwitch = 1;
        if (Switch % 2 == 0 && Log.HostTimeInfo) {
            KEPCTime Time;
            /* The block's first sample: switch 4 with blocks of 128 starts at 512. The 64-bit
               value is then split into two 32-bit words. */
            const uint64_t Position = (uint64_t)Switch * (uint64_t)Log.BufferSize;
            memset(&Time, 0, sizeof Time);
            Time.timeInfo.speed = 1.0;
            Time.timeInfo.samplePosition.hi = (uint32_t)(Position >> 32);
            Time.timeInfo.samplePosition.lo = (uint32_t)(Position & 0xFFFFFFFFu);
            Time.timeInfo.sampleRate = D->SampleRate;
            Time.timeInfo.flags = 1u | 2u | 4u | 8u;
            /* The record lives on this stack frame, so the host may use it only during the
               callback; the returned pointer is ignored. */
            D->Callbacks.bufferSwitchTimeInfo(&Time, Half, 1);
        } else {
            D->Callbacks.bufferSwitch(Half, 1);
        }
        InSwitch = 0;
        NoteOutputs(D, Half, Switch);
        /* Counted after the callback, so a getSamplePosition call from inside it sees only the
           finished switches. */
        ++Log.Switches;
    }
    return Count;
}

static const KEPCDriverProbeVtbl ProbeTable = {ProbeQueryInterface, ProbeAddRef, ProbeRelease, ProbeLog,
                                               ProbeClear,          ProbeTick};

/* Object is cleared before the ids are looked at, so each failure after that leaves it null. Null
   arguments, an unknown class, a wrong interface and lack of memory have different codes. */
int32_t KEPCreateInstance(const KEPCGuid* ClassId, const KEPCGuid* InterfaceId, void** Object) {
    if (!Object) return (int32_t)0x80004005u;
    *Object = NULL;
    if (!ClassId || !InterfaceId) return (int32_t)0x80004005u;
    if (SameGuid(ClassId, &DriverClass)) {
        CDriver* D;
        if (!SameGuid(InterfaceId, &DriverClass)) return (int32_t)0x80004002u;
        /* FreeHalves relies on the zeroed object: the first createBuffers calls it before any half
           exists. */
        D = (CDriver*)calloc(1, sizeof *D);
        if (!D) return (int32_t)0x8007000Eu;
        D->Base.lpVtbl = &DriverTable;
        /* The caller owns this first reference, and one Release without further AddRef destroys
           the object. */
        D->References = 1;
        D->SampleRate = 48000.0;
        ++Log.Instances;
        *Object = D;
        return OK;
    }
    if (SameGuid(ClassId, &ProbeClass)) {
        CProbe* P;
        if (!SameGuid(InterfaceId, &ProbeClass)) return (int32_t)0x80004002u;
        /* Probes are not counted in Log.Instances, which covers driver objects only. */
        P = (CProbe*)calloc(1, sizeof *P);
        if (!P) return (int32_t)0x8007000Eu;
        P->Base.lpVtbl = &ProbeTable;
        P->References = 1;
        *Object = P;
        return OK;
    }
    return (int32_t)0x80040111u;
}
