// The driver interface as drivers built elsewhere see it: a driver module written in C (a table
// of function pointers, no class of ours) loaded and driven by the host through a whole session,
// and C++ objects of ours called through that C table slot by slot.
#include "KEP_AsioHost.h"
#include "KEP_CDriver.h"
#include "KEP_PlatformRegistry.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// The records a C driver declares for itself are ours, byte for byte.
static_assert(sizeof(KEPCGuid) == sizeof(TGUID));
static_assert(sizeof(KEPCClockSource) == sizeof(ASIOClockSource));
static_assert(sizeof(KEPCChannelInfo) == sizeof(ASIOChannelInfo) &&
              offsetof(KEPCChannelInfo, type) == offsetof(ASIOChannelInfo, type) &&
              offsetof(KEPCChannelInfo, name) == offsetof(ASIOChannelInfo, name));
static_assert(sizeof(KEPCBufferInfo) == sizeof(ASIOBufferInfo) &&
              offsetof(KEPCBufferInfo, buffers) == offsetof(ASIOBufferInfo, buffers));
static_assert(sizeof(KEPCTime) == sizeof(ASIOTime) &&
              offsetof(KEPCTime, timeCode) == offsetof(ASIOTime, timeCode) &&
              offsetof(KEPCTimeInfo, flags) == offsetof(AsioTimeInfo, flags));
static_assert(sizeof(KEPCCallbacks) == sizeof(ASIOCallbacks) &&
              offsetof(KEPCCallbacks, bufferSwitchTimeInfo) == offsetof(ASIOCallbacks, bufferSwitchTimeInfo));
// The table: the lifetime operations in slots 0-2, init in 3, outputReady in 23; an object of
// the interface is one table pointer and is never deleted through it.
static_assert(offsetof(KEPCAsioVtbl, init) == 3 * sizeof(void*));
static_assert(offsetof(KEPCAsioVtbl, outputReady) == 23 * sizeof(void*));
static_assert(sizeof(KEPCAsioVtbl) == 24 * sizeof(void*));
static_assert(sizeof(IStdCallAsio) == sizeof(void*) && sizeof(IKEPUnknown) == sizeof(void*));
static_assert(!std::has_virtual_destructor_v<IKEPUnknown> && !std::has_virtual_destructor_v<IStdCallAsio>);

// One step of a 16-bit sample as a float: the converter scales by 1/32767, not 1/32768.
constexpr float Int16Step = 1.0f / 32767.0f;

constexpr TGUID DriverClass = KEPC_CLSID_DRIVER_INIT;
constexpr TGUID ProbeClass = KEPC_CLSID_PROBE_INIT;

// The designed slots, by name.
enum ESlot : int32_t {
    QueryInterfaceSlot,
    AddRefSlot,
    ReleaseSlot,
    InitSlot,
    GetDriverNameSlot,
    GetDriverVersionSlot,
    GetErrorMessageSlot,
    StartSlot,
    StopSlot,
    GetChannelsSlot,
    GetLatenciesSlot,
    GetBufferSizeSlot,
    CanSampleRateSlot,
    GetSampleRateSlot,
    SetSampleRateSlot,
    GetClockSourcesSlot,
    SetClockSourceSlot,
    GetSamplePositionSlot,
    GetChannelInfoSlot,
    CreateBuffersSlot,
    DisposeBuffersSlot,
    ControlPanelSlot,
    FutureSlot,
    OutputReadySlot
};

// A C++ object of the interface that notes which of its operations ran.
class TSlotRecorder final : public IStdCallAsio {
public:
    virtual ~TSlotRecorder() = default;
    std::vector<int32_t> Ran;

    int32_t KEP_STDCALL QueryInterface(const TGUID&, void** Object) override {
        Ran.push_back(QueryInterfaceSlot);
        *Object = nullptr;
        return KEP_E_NOINTERFACE;
    }
    uint32_t KEP_STDCALL AddRef() override { return static_cast<uint32_t>(Note(AddRefSlot, 2)); }
    uint32_t KEP_STDCALL Release() override { return static_cast<uint32_t>(Note(ReleaseSlot, 1)); }
    ASIOBool KEP_ASIOCALL init(void*) override { return Note(InitSlot, ASIOTrue); }
    void KEP_ASIOCALL getDriverName(char*) override { Ran.push_back(GetDriverNameSlot); }
    int32_t KEP_ASIOCALL getDriverVersion() override { return Note(GetDriverVersionSlot, 0); }
    void KEP_ASIOCALL getErrorMessage(char*) override { Ran.push_back(GetErrorMessageSlot); }
    ASIOError KEP_ASIOCALL start() override { return Note(StartSlot); }
    ASIOError KEP_ASIOCALL stop() override { return Note(StopSlot); }
    ASIOError KEP_ASIOCALL getChannels(int32_t*, int32_t*) override { return Note(GetChannelsSlot); }
    ASIOError KEP_ASIOCALL getLatencies(int32_t*, int32_t*) override { return Note(GetLatenciesSlot); }
    ASIOError KEP_ASIOCALL getBufferSize(int32_t*, int32_t*, int32_t*, int32_t*) override {
        return Note(GetBufferSizeSlot);
    }
    ASIOError KEP_ASIOCALL canSampleRate(ASIOSampleRate Rate) override {
        return Note(CanSampleRateSlot, Rate == 96000.0 ? ASE_OK : ASE_NoClock);
    }
    ASIOError KEP_ASIOCALL getSampleRate(ASIOSampleRate*) override { return Note(GetSampleRateSlot); }
    ASIOError KEP_ASIOCALL setSampleRate(ASIOSampleRate Rate) override {
        return Note(SetSampleRateSlot, Rate == 96000.0 ? ASE_OK : ASE_NoClock);
    }
    ASIOError KEP_ASIOCALL getClockSources(ASIOClockSource*, int32_t*) override {
        return Note(GetClockSourcesSlot);
    }
    ASIOError KEP_ASIOCALL setClockSource(int32_t) override { return Note(SetClockSourceSlot); }
    ASIOError KEP_ASIOCALL getSamplePosition(ASIOSamples*, ASIOTimeStamp*) override {
        return Note(GetSamplePositionSlot);
    }
    ASIOError KEP_ASIOCALL getChannelInfo(ASIOChannelInfo*) override { return Note(GetChannelInfoSlot); }
    ASIOError KEP_ASIOCALL createBuffers(ASIOBufferInfo*, int32_t, int32_t, ASIOCallbacks*) override {
        return Note(CreateBuffersSlot);
    }
    ASIOError KEP_ASIOCALL disposeBuffers() override { return Note(DisposeBuffersSlot); }
    ASIOError KEP_ASIOCALL controlPanel() override { return Note(ControlPanelSlot); }
    ASIOError KEP_ASIOCALL future(int32_t Selector, void*) override {
        return Note(FutureSlot, Selector == 77 ? ASE_SUCCESS : ASE_InvalidParameter);
    }
    ASIOError KEP_ASIOCALL outputReady() override { return Note(OutputReadySlot); }

private:
    int32_t Note(int32_t Slot, int32_t Answer = ASE_OK) {
        Ran.push_back(Slot);
        return Answer;
    }
};

// A C++ object seen through the C table, as a driver's caller written in C sees it.
KEPCAsio* AsC(IStdCallAsio* Object) { return reinterpret_cast<KEPCAsio*>(Object); }

TEST(AsioForeignDriver, EverySlotOfACppObjectIsItsDesignedOperation) {
    TSlotRecorder Recorder;
    KEPCAsio* C = AsC(&Recorder);
    const KEPCAsioVtbl* T = C->lpVtbl;
    void* Object = &Recorder;
    KEPCGuid Id{};
    char Text[256] = {};
    int32_t A = 0, B = 0, D = 0, E = 0;
    double Rate = 0.0;
    KEPCClockSource Clocks[4] = {};
    KEPCSamples Position{}, Stamp{};
    KEPCChannelInfo Info{};
    KEPCBufferInfo Buffers[1] = {};
    KEPCCallbacks Callbacks{};
    // Each call goes through its slot of the C table; the answers that carry a value show that
    // the arguments arrived as well (a double by value included).
    EXPECT_EQ(T->QueryInterface(C, &Id, &Object), KEP_E_NOINTERFACE);
    EXPECT_EQ(T->AddRef(C), 2u);
    EXPECT_EQ(T->Release(C), 1u);
    EXPECT_EQ(T->init(C, nullptr), ASIOTrue);
    T->getDriverName(C, Text);
    EXPECT_EQ(T->getDriverVersion(C), 0);
    T->getErrorMessage(C, Text);
    EXPECT_EQ(T->start(C), ASE_OK);
    EXPECT_EQ(T->stop(C), ASE_OK);
    EXPECT_EQ(T->getChannels(C, &A, &B), ASE_OK);
    EXPECT_EQ(T->getLatencies(C, &A, &B), ASE_OK);
    EXPECT_EQ(T->getBufferSize(C, &A, &B, &D, &E), ASE_OK);
    EXPECT_EQ(T->canSampleRate(C, 96000.0), ASE_OK);
    EXPECT_EQ(T->getSampleRate(C, &Rate), ASE_OK);
    EXPECT_EQ(T->setSampleRate(C, 44100.0), ASE_NoClock);
    EXPECT_EQ(T->getClockSources(C, Clocks, &A), ASE_OK);
    EXPECT_EQ(T->setClockSource(C, 0), ASE_OK);
    EXPECT_EQ(T->getSamplePosition(C, &Position, &Stamp), ASE_OK);
    EXPECT_EQ(T->getChannelInfo(C, &Info), ASE_OK);
    EXPECT_EQ(T->createBuffers(C, Buffers, 1, 64, &Callbacks), ASE_OK);
    EXPECT_EQ(T->disposeBuffers(C), ASE_OK);
    EXPECT_EQ(T->controlPanel(C), ASE_OK);
    EXPECT_EQ(T->future(C, 77, nullptr), ASE_SUCCESS);
    EXPECT_EQ(T->outputReady(C), ASE_OK);
    std::vector<int32_t> Designed(24);
    for (int32_t i = 0; i < 24; ++i) Designed[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(Recorder.Ran, Designed);
}

// The fixture lists the C driver in a registry of the test's own, as an installation lists its
// drivers, and reaches the module's probe through the ordinary in-process loading.
class AsioForeignDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto Registry = std::make_shared<TKEPMemoryRegistry>();
        Registry->WriteString("software\\asio\\KEP C Driver", "clsid", GUIDToString(DriverClass));
        Registry->WriteString("software\\asio\\KEP C Driver", "description", "KEP C Driver");
        for (const TGUID& Class : {DriverClass, ProbeClass})
            Registry->WriteString("clsid\\" + Lower(GUIDToString(Class)) + "\\InprocServer32", "",
                                  KEP_CDRIVER_PATH);
        KEPSetRegistry(Registry);
        void* Object = nullptr;
        ASSERT_EQ(KEPCreateInProcInstance(ProbeClass, ProbeClass, &Object, ProbeModule), KEP_S_OK)
            << "C driver module not loadable: " << KEP_CDRIVER_PATH;
        Probe = static_cast<KEPCDriverProbe*>(Object);
        Probe->lpVtbl->Clear(Probe);
        Log = Probe->lpVtbl->Log(Probe);
    }
    void TearDown() override {
        if (Probe) Probe->lpVtbl->Release(Probe);
        ProbeModule.reset();
        KEPSetRegistry(nullptr);
    }
    static std::string Lower(std::string Text) {
        for (char& Ch : Text) Ch = static_cast<char>(std::tolower(static_cast<unsigned char>(Ch)));
        return Text;
    }
    std::vector<int32_t> TakeSlots() {
        std::vector<int32_t> Slots(Log->Slots, Log->Slots + std::min(Log->CallCount, KEPC_MAX_CALLS));
        Log->CallCount = 0;
        return Slots;
    }

    KEPCDriverProbe* Probe = nullptr;
    TKEPModuleRef ProbeModule;
    KEPCDriverLog* Log = nullptr;
};

TEST_F(AsioForeignDriverTest, HostRunsAWholeSessionWithADriverWrittenInC) {
    std::vector<float> SeenInputs;
    std::vector<int64_t> Positions;
    int Blocks = 0;
    {
        TAsioHost Host;
        ASSERT_EQ(Host.DriverList(), std::vector<std::string>{"KEP C Driver"});
        Host.OnUpdateSamplePos = [&](TObject*, int64_t Position) { Positions.push_back(Position); };
        Host.SetOnBufferSwitch32(
            [&](TObject*, TKEPArrayOfSingleFixedArray In, TKEPArrayOfSingleFixedArray Out) {
                SeenInputs.push_back(In[0][0]);
                SeenInputs.push_back(In[1][KEPC_BUFFER_SIZE - 1]);
                ++Blocks;
                for (int k = 0; k < KEPC_BUFFER_SIZE; ++k) {
                    Out[0][k] = 0.125f * static_cast<float>(Blocks);
                    Out[1][k] = -0.0625f * static_cast<float>(Blocks);
                }
            });

        // Loading: instantiation, init, buffer size, rate, channels, every channel's info,
        // buffers, latencies, then name, version, the seven capability queries, clock sources.
        Host.SetDriverName("KEP C Driver");
        ASSERT_EQ(Host.DriverIndex(), 0) << Host.LastLoadError();
        EXPECT_EQ(TakeSlots(),
                  (std::vector<int32_t>{
                      InitSlot,           GetBufferSizeSlot,  GetSampleRateSlot,  GetChannelsSlot,
                      GetChannelInfoSlot, GetChannelInfoSlot, GetChannelInfoSlot, GetChannelInfoSlot,
                      CreateBuffersSlot,  GetLatenciesSlot,   GetDriverNameSlot,  GetDriverVersionSlot,
                      FutureSlot,         FutureSlot,         FutureSlot,         FutureSlot,
                      FutureSlot,         FutureSlot,         FutureSlot,         GetClockSourcesSlot}));
        EXPECT_EQ(Log->Instances, 1);
        EXPECT_EQ(Log->SysHandle, Host.SystemHandle());
        EXPECT_EQ(Host.DriverName(), "KEP C Driver");
        EXPECT_EQ(Host.DriverVersion(), 3);
        EXPECT_EQ(Host.InputChannelCount(), KEPC_INPUTS);
        EXPECT_EQ(Host.OutputChannelCount(), KEPC_OUTPUTS);
        EXPECT_EQ(Host.BufferSize(), static_cast<uint32_t>(KEPC_BUFFER_SIZE));
        EXPECT_EQ(Host.SampleRate(), 48000.0);
        EXPECT_EQ(Host.InputLatency(), KEPC_BUFFER_SIZE);
        EXPECT_EQ(Host.OutputLatency(), 2 * KEPC_BUFFER_SIZE);
        EXPECT_EQ(Host.OutputChannelInfos(1).name, std::string("C Out 2"));
        EXPECT_TRUE(Host.CanDos().Contains(TAsioCanDo::acdTimeInfo));
        EXPECT_FALSE(Host.CanDos().Contains(TAsioCanDo::acdOutputMeter));
        EXPECT_EQ(Log->ChannelCount, KEPC_INPUTS + KEPC_OUTPUTS);
        EXPECT_EQ(Log->BufferSize, KEPC_BUFFER_SIZE);
        EXPECT_EQ(Log->HostTimeInfo, 1);

        // A rate change passes a double by value through the table.
        Host.SetSampleRate(44100.0);
        EXPECT_EQ(TakeSlots(), (std::vector<int32_t>{CanSampleRateSlot, SetSampleRateSlot}));
        EXPECT_EQ(Host.SampleRate(), 44100.0);
        Host.SetSampleRate(12345.0);
        EXPECT_EQ(TakeSlots(), (std::vector<int32_t>{CanSampleRateSlot}));
        EXPECT_EQ(Host.SampleRate(), 44100.0);

        Host.SetActive(true);
        ASSERT_TRUE(Host.Active());
        EXPECT_EQ(TakeSlots(), (std::vector<int32_t>{StartSlot}));

        // Four switches through the host's callbacks: time info, plain (the host then asks the
        // position), time info, plain; each ends with outputReady inside the switch.
        constexpr int Switches = 4;
        ASSERT_EQ(Probe->lpVtbl->Tick(Probe, Switches), Switches);
        EXPECT_EQ(TakeSlots(),
                  (std::vector<int32_t>{OutputReadySlot, GetSamplePositionSlot, OutputReadySlot,
                                        OutputReadySlot, GetSamplePositionSlot, OutputReadySlot}));
        EXPECT_EQ(Log->OutputReadyInSwitch, Switches);
        EXPECT_EQ(Blocks, Switches);
        EXPECT_EQ(Positions,
                  (std::vector<int64_t>{0, KEPC_BUFFER_SIZE, 2 * KEPC_BUFFER_SIZE, 3 * KEPC_BUFFER_SIZE}));
        for (int s = 0; s < Switches; ++s) {
            // The 16-bit inputs arrive as floats; the handler's outputs reach the driver's half.
            EXPECT_NEAR(SeenInputs[static_cast<std::size_t>(2 * s)], 0.25f, Int16Step) << s;
            EXPECT_NEAR(SeenInputs[static_cast<std::size_t>(2 * s + 1)], -0.5f, Int16Step) << s;
            EXPECT_FLOAT_EQ(Log->First[s][0], 0.125f * static_cast<float>(s + 1)) << s;
            EXPECT_FLOAT_EQ(Log->Last[s][0], 0.125f * static_cast<float>(s + 1)) << s;
            EXPECT_FLOAT_EQ(Log->Last[s][1], -0.0625f * static_cast<float>(s + 1)) << s;
        }

        Host.SetActive(false);
        EXPECT_FALSE(Host.Active());
        EXPECT_EQ(TakeSlots(), (std::vector<int32_t>{StopSlot}));
        EXPECT_EQ(Probe->lpVtbl->Tick(Probe, 1), -1) << "the driver is stopped";

        // Unloading: buffers disposed, the instance released; nothing else.
        Host.SetDriverIndex(-1);
        EXPECT_EQ(TakeSlots(), (std::vector<int32_t>{DisposeBuffersSlot, ReleaseSlot}));
        EXPECT_EQ(Log->Instances, 0);
    }
    EXPECT_EQ(TakeSlots(), std::vector<int32_t>{}) << "the host's end calls nothing of a released driver";
}

TEST_F(AsioForeignDriverTest, ACppDriverOfOursAnswersThroughTheCTable) {
    // The null driver we ship, reached as a host written in C would reach it.
    auto Registry = std::make_shared<TKEPMemoryRegistry>();
    const TGUID NullClass = StringToGUID("{4B45504E-554C-4C00-8A5D-0000000000A1}");
    Registry->WriteString("clsid\\" + Lower(GUIDToString(NullClass)) + "\\InprocServer32", "",
                          KEP_NULL_DRIVER_PATH);
    KEPSetRegistry(Registry);
    void* Object = nullptr;
    TKEPModuleRef Module;
    ASSERT_EQ(KEPCreateInProcInstance(NullClass, NullClass, &Object, Module), KEP_S_OK);
    auto* C = static_cast<KEPCAsio*>(Object);
    const KEPCAsioVtbl* T = C->lpVtbl;
    EXPECT_EQ(T->AddRef(C), 2u);
    EXPECT_EQ(T->Release(C), 1u);
    EXPECT_NE(T->init(C, nullptr), 0);
    char Name[256] = {};
    T->getDriverName(C, Name);
    EXPECT_STREQ(Name, "KEP Null");
    int32_t Inputs = -1, Outputs = -1;
    EXPECT_EQ(T->getChannels(C, &Inputs, &Outputs), ASE_OK);
    EXPECT_EQ(Inputs, 2);
    EXPECT_EQ(Outputs, 8);
    EXPECT_EQ(T->canSampleRate(C, 48000.0), ASE_OK);
    EXPECT_NE(T->canSampleRate(C, -1.0), ASE_OK);
    EXPECT_EQ(T->outputReady(C), ASE_OK);
    EXPECT_EQ(T->Release(C), 0u);
    Module.reset();
}

} // namespace
