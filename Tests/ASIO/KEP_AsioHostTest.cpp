/*
 * Runs a host against a scripted driver whose answers a test sets in Control->Case, then compares
 * the logged driver calls, the fired events and the bytes in the driver's buffer halves. Calls()
 * returns the log and empties it, so a bare Calls() discards what came before and the next
 * comparison sees just the step under test. Script changes reach the host when it next asks the
 * driver, usually at a load or a Reset. The later groups push blocks through SwitchTimeInfo or the
 * raw callbacks, and send reset requests from a second thread for the owner's thread to carry out.
 */
#include "KEP_AsioHostTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ostream>
#include <thread>

namespace {

using Strings = std::vector<std::string>;

// The order in which a host questions a driver with two inputs and two outputs. Buffers can be
// created only once size and channel facts are known: createBuffers(4,256) is 2 + 2 channels at
// the preferred size of 256, and latencies are read after that.
const Strings LoadCalls2x2 = {"init",
                              "getBufferSize",
                              "getSampleRate",
                              "getChannels",
                              "getChannelInfo(in,0)",
                              "getChannelInfo(in,1)",
                              "getChannelInfo(out,0)",
                              "getChannelInfo(out,1)",
                              "createBuffers(4,256)",
                              "getLatencies"};

// A is taken by value, so appending to it leaves the shared call lists unchanged and calls can be
// nested.
Strings Concat(Strings A, const Strings& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

// What the host asks once the buffers exist when a driver is selected. Kept apart from the load
// calls because a reload after a reset request runs those without these.
const Strings IdentityCalls = {
    "getDriverName", "getDriverVersion", "future(10)", "future(11)", "future(12)",
    "future(13)",    "future(14)",       "future(15)", "future(16)", "getClockSources(4,zeroed)"};

// The scripted capabilities decide the CanDos set, and the three events come in a fixed order:
// buffers, latency, driver.
TEST_F(ScriptedHostTest, SelectingADriverRunsTheLoadSequenceAndReadsItsFacts) {
    Control->Case.FutureSuccess = {kAsioCanTimeInfo, kAsioCanInputMeter, kAsioCanOutputGain};
    TAsioHost Host;
    Strings Events;
    // Size and rate are read inside the handler, so the recorded text proves both are already set
    // when the event fires.
    Host.OnBuffersCreate = [&](TObject*) {
        Events.push_back("BuffersCreate " + std::to_string(Host.BufferSize()) + " " +
                         std::to_string(static_cast<int>(Host.SampleRate())));
    };
    Host.OnLatencyChanged = [&](TObject*) { Events.push_back("LatencyChanged"); };
    Host.OnDriverChanged = [&](TObject*) { Events.push_back("DriverChanged"); };
    ASSERT_EQ(Host.DriverList(), (Strings{"Scripted List Name", "Scripted Again", "Refusing"}));
    EXPECT_EQ(Host.GetNumDrivers(), 3);

    Host.SetDriverIndex(0);
    EXPECT_EQ(Calls(), Concat(LoadCalls2x2, IdentityCalls));
    EXPECT_EQ(Events, (Strings{"BuffersCreate 256 48000", "LatencyChanged", "DriverChanged"}));
    EXPECT_EQ(Host.DriverIndex(), 0);
    EXPECT_EQ(Host.DriverName(), "Scripted Driver"); // the driver's own name replaces the list entry
    EXPECT_EQ(Host.DriverVersion(), 7);
    EXPECT_EQ(Host.BufferSize(), 256u);
    EXPECT_EQ(Host.BufferMinimum(), 64);
    EXPECT_EQ(Host.BufferMaximum(), 2048);
    EXPECT_EQ(Host.BufferGranularity(), -1);
    EXPECT_EQ(Host.SampleRate(), 48000.0);
    EXPECT_EQ(Host.AsioTime().SampleRate(), 48000.0);
    EXPECT_EQ(Host.InputLatency(), 300);
    EXPECT_EQ(Host.OutputLatency(), 400);
    EXPECT_EQ(Host.InputChannelCount(), 2);
    EXPECT_EQ(Host.OutputChannelCount(), 2);
    EXPECT_EQ(Host.CanDos(),
              (TAsioCanDos{TAsioCanDo::acdTimeInfo, TAsioCanDo::acdInputMeter, TAsioCanDo::acdOutputGain}));
    EXPECT_EQ(Control->LastSysHandle, Host.SystemHandle());
    EXPECT_FALSE(Host.Active());

    // The same index again: nothing at all.
    Events.clear();
    Host.SetDriverIndex(0);
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(Events.empty());
}

// One entry of each sample width shows that stopping clears exactly the bytes a half uses: entry 0
// is the 64-bit input, entries 1 and 2 are the 24-bit and 16-bit outputs.
TEST_F(ScriptedHostTest, StartStopAndTheZeroingOfEveryHalf) {
    Control->Case.Inputs = 1;
    Control->Case.Outputs = 2;
    Control->Case.InputTypes = {TAsioSampleType::ASIOSTFloat64LSB};
    Control->Case.OutputTypes = {TAsioSampleType::ASIOSTInt24LSB, TAsioSampleType::ASIOSTInt16MSB};
    TAsioHost Host;
    Host.SetActive(true);
    EXPECT_FALSE(Host.Active()) << "no driver: stays inactive";
    EXPECT_TRUE(Calls().empty());
    Host.SetDriverIndex(0);
    Calls();
    Host.SetActive(true);
    EXPECT_TRUE(Host.Active());
    EXPECT_EQ(Calls(), Strings{"start"});
    // Fills everything before the guard bytes with a nonzero value, so a later zero can only come
    // from the stop.
    for (auto& H : Control->Halves) std::fill(H.begin(), H.end() - ScriptedGuardBytes, 0x33);
    Host.SetActive(false);
    EXPECT_FALSE(Host.Active());
    EXPECT_EQ(Calls(), Strings{"stop"});
    const std::size_t N = Host.BufferSize();
    // Bytes per sample times samples per block. With 256 samples the halves take 2048, 768 and 512
    // bytes; what lies beyond must stay nonzero.
    const std::size_t Bytes[] = {8 * N, 3 * N, 2 * N};
    for (std::size_t Entry = 0; Entry < 3; ++Entry)
        for (int Index = 0; Index < 2; ++Index) {
            const auto& H = Half(Entry, Index);
            EXPECT_TRUE(std::all_of(H.begin(), H.begin() + static_cast<long>(Bytes[Entry]),
                                    [](unsigned char B) { return B == 0; }))
                << "entry " << Entry << " half " << Index;
            EXPECT_TRUE(std::all_of(H.begin() + static_cast<long>(Bytes[Entry]), H.end(),
                                    [](unsigned char B) { return B != 0; }))
                << "bytes past the half were touched, entry " << Entry;
        }
}

// A start that fails is still followed by a stop, and the reason is kept in LastLoadError instead
// of being thrown.
TEST_F(ScriptedHostTest, FailedStartLeavesTheHostInactiveWithoutError) {
    Control->Case.StartResult = ASE_HWMalfunction;
    TAsioHost Host;
    Host.SetDriverIndex(0);
    Calls();
    EXPECT_NO_THROW(Host.SetActive(true));
    EXPECT_FALSE(Host.Active());
    EXPECT_EQ(Calls(), (Strings{"start", "stop"}));
    EXPECT_EQ(Host.LastLoadError(), "the driver did not start");
}

// Counts the change events through a load, a swap, an unload and three indexes out of range: 1, 2,
// 3 and finally 6.
TEST_F(ScriptedHostTest, ChangingDriversWhileRunningStopsReleasesReloadsAndRunsAgain) {
    TAsioHost Host;
    int Changed = 0;
    Host.OnDriverChanged = [&](TObject*) {
        ++Changed;
        // Holds for the swap of a running driver too: the host is inactive during the event, and
        // the start comes last in the log.
        EXPECT_FALSE(Host.Active()) << "the running state comes back only after the event";
    };
    Host.SetDriverIndex(0);
    Host.SetActive(true);
    Calls();
    Host.SetDriverIndex(1);
    // The old driver is stopped, stripped of its buffers and released before init of the next one,
    // so two instances do not coexist during the swap.
    EXPECT_EQ(Calls(), Concat(Concat(Strings{"stop", "disposeBuffers", "Release"}, LoadCalls2x2),
                              Concat(IdentityCalls, Strings{"start"})));
    EXPECT_TRUE(Host.Active());
    EXPECT_EQ(Host.DriverIndex(), 1);
    EXPECT_EQ(Changed, 2);

    Host.SetDriverIndex(-1);
    EXPECT_EQ(Calls(), (Strings{"stop", "disposeBuffers", "Release"}));
    EXPECT_EQ(Changed, 3);
    EXPECT_FALSE(Host.Active());
    EXPECT_EQ(Host.DriverName(), "");
    EXPECT_EQ(Host.BufferSize(), 0u);
    EXPECT_EQ(Host.OutputChannelCount(), 0);
    EXPECT_EQ(Host.InputLatency(), 0);
    EXPECT_EQ(Control->Instances, 0);

    // Out of range counts as -1: the change event fires even with nothing loaded.
    for (int Index : {-5, 3, 1000}) {
        // The list has three entries, so 3 is the first index past its end. Nothing is loaded at
        // this point, so the driver log stays empty while the event still fires each time.
        Host.SetDriverIndex(Index);
        EXPECT_EQ(Host.DriverIndex(), -1);
    }
    EXPECT_EQ(Changed, 6);
    EXPECT_TRUE(Calls().empty());
}

// The name is matched against the list, but DriverName answers with the driver's own name once it
// is loaded. The two can differ, so reading the name and writing it back is not a neutral step.
TEST_F(ScriptedHostTest, DriverNameSelectsByListNameIgnoringCase) {
    TAsioHost Host;
    Host.SetDriverName("scripted AGAIN");
    EXPECT_EQ(Host.DriverIndex(), 1);
    EXPECT_EQ(Host.DriverName(), "Scripted Driver");
    // Writing back the driver's own name, which is not a list entry, unloads.
    Host.SetDriverName(Host.DriverName());
    EXPECT_EQ(Host.DriverIndex(), -1);
    EXPECT_EQ(Control->Instances, 0);
}

// One way for a load to fail. Script changes the driver's answers; Text is what Reset throws.
// InstancesAfter is 0 when init itself fails, as the object is released at once, and 1 when a
// later step fails, as the driver then stays loaded without buffers.
struct TFailureCase {
    const char* Name;
    std::function<void(TScriptCase&)> Script;
    const char* Text;
    int InstancesAfter; // driver objects left alive after the failed load
};

// GoogleTest finds this overload by argument lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const TFailureCase& Case, std::ostream* Out) { *Out << Case.Name; }

class ScriptedHostLoadFailureTest : public ScriptedHostTest,
                                    public ::testing::WithParamInterface<TFailureCase> {};

// Each failure is met twice: selecting by index swallows it and leaves nothing selected, while
// Reset throws it to the caller.
TEST_P(ScriptedHostLoadFailureTest, HasItsTextAndLeavesTheDocumentedState) {
    const TFailureCase& Case = GetParam();
    // Through DriverIndex: no error, nothing selected, no change event.
    {
        Control->Reset();
        // The script must be in place before the host selects the driver, as the answers are read
        // during the load.
        Case.Script(Control->Case);
        TAsioHost Host;
        int Changed = 0;
        Host.OnDriverChanged = [&](TObject*) { ++Changed; };
        EXPECT_NO_THROW(Host.SetDriverIndex(0));
        EXPECT_EQ(Host.DriverIndex(), -1);
        EXPECT_EQ(Host.DriverName(), "");
        EXPECT_EQ(Host.InputChannelCount(), 0);
        EXPECT_EQ(Host.OutputChannelCount(), 0);
        EXPECT_EQ(Host.BufferSize(), 0u);
        EXPECT_EQ(Host.OutputLatency(), 0);
        EXPECT_FALSE(Host.Active());
        EXPECT_EQ(Changed, 0);
        EXPECT_EQ(Control->Instances, Case.InstancesAfter);
        Host.SetActive(true);
        // With an instance still alive this holds whatever Active answers; it demands an inactive
        // host for the rows that leave no instance.
        EXPECT_FALSE(Host.Active() && Case.InstancesAfter == 0);
    }
    EXPECT_EQ(Control->Instances, 0) << "destruction releases a driver left without buffers";
    // Through Reset after a good load: the text reaches the caller.
    {
        // Drops the failing script of the first half, so that the load below succeeds and the
        // failure is met by Reset alone.
        Control->Reset();
        TAsioHost Host;
        Host.SetDriverIndex(0);
        ASSERT_EQ(Host.DriverIndex(), 0);
        Case.Script(Control->Case);
        try {
            Host.Reset();
            // Reached only if Reset returns normally, which would mean the failure was lost.
            ADD_FAILURE() << "Reset must raise";
        } catch (const EKEPError& E) {
            EXPECT_STREQ(E.what(), Case.Text);
        }
        EXPECT_FALSE(Host.Active());
    }
}

// The second row answers init with a nonzero error code, so a mere test for nonzero would take it
// for success. The rows from CreateBuffersFails on fail after init has worked, hence their one
// remaining instance.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptedHostLoadFailureTest,
    ::testing::Values(
        TFailureCase{"InitAnswersFalse", [](TScriptCase& C) { C.InitAnswer = ASIOFalse; },
                     "Asio driver failed!", 0},
        TFailureCase{"InitAnswersAnErrorCode", [](TScriptCase& C) { C.InitAnswer = ASE_HWMalfunction; },
                     "Asio driver failed!", 0},
        TFailureCase{"CreateBuffersFails", [](TScriptCase& C) { C.CreateBuffersResult = ASE_NoMemory; },
                     "Asio buffers could not be created!", 1},
        TFailureCase{"DsdOutput",
                     [](TScriptCase& C) { C.OutputTypes = {TAsioSampleType::ASIOSTDSDInt8LSB1}; },
                     "Converter type unknown", 1},
        TFailureCase{"UnknownInputType",
                     [](TScriptCase& C) { C.InputTypes = {static_cast<TAsioSampleType>(5)}; },
                     "Converter type unknown", 1},
        TFailureCase{"PreferredSizeZero", [](TScriptCase& C) { C.PreferredSize = 0; },
                     "Prefered buffer size invalid!", 1},
        TFailureCase{"NegativeChannelCount", [](TScriptCase& C) { C.Outputs = -3; },
                     "Asio buffers could not be created!", 1}),
    [](const ::testing::TestParamInfo<TFailureCase>& Info) { return std::string(Info.param.Name); });

// The text has to be fetched between the failed init and the Release, since afterwards there is no
// object left to ask.
TEST_F(ScriptedHostTest, TheDriversOwnInitErrorTextIsKeptAsTheLoadError) {
    Control->Case.InitAnswer = ASIOFalse;
    TAsioHost Host;
    Host.SetDriverIndex(0);
    const Strings Seen = Calls();
    EXPECT_EQ(Seen, (Strings{"init", "getErrorMessage", "Release"}));
    EXPECT_EQ(Host.LastLoadError(), "Scripted init refused");
    // A load that works clears it.
    Control->Case.InitAnswer = ASIOTrue;
    // The failed attempt left the index at -1, so selecting 0 again is a real load and not the
    // ignored repeat of the current index.
    Host.SetDriverIndex(0);
    EXPECT_EQ(Host.DriverIndex(), 0);
    EXPECT_EQ(Host.LastLoadError(), "");
}

// When minimum and maximum agree there is one possible size, so the preferred value is not
// consulted: 0 passes here and 512 is reported as preferred. With differing limits a preferred
// size of 0 makes the load fail.
TEST_F(ScriptedHostTest, BufferSizeRuleWhenMinimumEqualsMaximum) {
    Control->Case.MinSize = 512;
    Control->Case.MaxSize = 512;
    Control->Case.PreferredSize = 0;
    TAsioHost Host;
    Host.SetDriverIndex(0);
    EXPECT_EQ(Host.DriverIndex(), 0);
    EXPECT_EQ(Host.BufferSize(), 512u);
    EXPECT_EQ(Host.BufferPreferredSize(), 512);
}

// Covers the refusal through the host and through CreateStdCallAsio directly, which reports it by
// its result and by a null pointer.
TEST_F(ScriptedHostTest, RefusedInterfaceMeansTheDriverFailed) {
    TProbeHost Host;
    Host.SetDriverIndex(2);
    EXPECT_EQ(Host.DriverIndex(), -1);
    EXPECT_EQ(Control->Instances, 0);
    // A non-null marker that is not dereferenced. It shows that a failed creation overwrites the
    // caller's pointer with null instead of leaving it as it was.
    IStdCallAsio* Driver = reinterpret_cast<IStdCallAsio*>(1);
    EXPECT_FALSE(CreateStdCallAsio(CLSID_KEPScriptedRefusing, Driver));
    EXPECT_EQ(Driver, nullptr);
    EXPECT_TRUE(CreateStdCallAsio(CLSID_KEPScripted, Driver));
    ASSERT_NE(Driver, nullptr);
    EXPECT_EQ(Driver->getDriverVersion(), 7);
    // The caller owns the one reference it was given; the count of 0 says this Release ended the
    // object.
    EXPECT_EQ(Driver->Release(), 0u);
    EXPECT_EQ(Control->Instances, 0);
}

// Pins down how a written rate is normalised, when the driver is asked, and when it is actually
// told to change.
TEST_F(ScriptedHostTest, SampleRateRules) {
    Control->Case.SampleRate = 44100.0;
    Control->Case.AcceptedRates = {44100.0, 48000.0};
    TAsioHost Host;
    Host.SetSampleRate(96000.0);
    EXPECT_EQ(Host.SampleRate(), 44100.0) << "without a driver nothing changes";
    EXPECT_EQ(Host.CanSampleRate(48000.0), ASE_NotPresent);
    Host.SetDriverIndex(0);
    Calls();
    // The rows run in order and each starts from the rate the row before left. -48000 is taken as
    // 48000; writing 48000 again asks but does not set. 0, 2000000, 1048576 and NaN all fall back
    // to 44100, and setSampleRate follows only where that differs from the current rate. 22050 is
    // refused, so 44100 stays.
    struct {
        double Written;
        Strings Expected;
        double After;
    } const Cases[] = {
        {-48000.0, {"canSampleRate(48000)", "setSampleRate(48000)"}, 48000.0},
        {48000.0, {"canSampleRate(48000)"}, 48000.0},
        {0.0, {"canSampleRate(44100)", "setSampleRate(44100)"}, 44100.0},
        {22050.0, {"canSampleRate(22050)"}, 44100.0},
        {2e6, {"canSampleRate(44100)"}, 44100.0},
        {1048575.0 + 1.0, {"canSampleRate(44100)"}, 44100.0},
        {std::nan(""), {"canSampleRate(44100)"}, 44100.0},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Written);
        Host.SetSampleRate(Case.Written);
        EXPECT_EQ(Calls(), Case.Expected);
        EXPECT_EQ(Host.SampleRate(), Case.After);
        // The rate is held in two places, the host and its time record, and both must move
        // together or stay together.
        EXPECT_EQ(Host.AsioTime().SampleRate(), Case.After);
    }
    EXPECT_EQ(Host.CanSampleRate(96000.0), ASE_NoClock);
}

// A rate reported by the driver takes the same path as one written by the user: asked, set, then
// announced. The handler already sees the new value.
TEST_F(ScriptedHostTest, SampleRateChangeFromTheDriverAsksAndNotifies) {
    TAsioHost Host;
    int Notified = 0;
    Host.OnSampleRateChanged = [&](TObject*) {
        ++Notified;
        EXPECT_EQ(Host.SampleRate(), 96000.0);
    };
    Host.SetDriverIndex(0);
    Calls();
    Control->Callbacks.sampleRateDidChange(96000.0);
    EXPECT_EQ(Calls(), (Strings{"canSampleRate(96000)", "setSampleRate(96000)"}));
    EXPECT_EQ(Notified, 1);
}

// Valid indexes run from 0 to the channel count less one, so before a load even 0 is out of
// bounds.
TEST_F(ScriptedHostTest, ChannelInfosAreBoundedAndTerminated) {
    Control->Case.Outputs = 8;
    TAsioHost Host;
    EXPECT_THROW(Host.OutputChannelInfos(0), EKEPError);
    Host.SetDriverIndex(0);
    ASSERT_EQ(Host.OutputChannelCount(), 8);
    EXPECT_STREQ(Host.OutputChannelInfos(7).name, "Out 7");
    EXPECT_EQ(Host.OutputChannelInfos(7).channel, 7);
    EXPECT_EQ(Host.OutputChannelInfos(7).isInput, ASIOFalse);
    // The name field has 32 bytes, which leaves 31 characters and the terminator. The host has to
    // guarantee that last zero whatever the driver wrote.
    EXPECT_EQ(std::string(Host.OutputChannelInfos(6).name), std::string(31, 'x')) << "cut to 31 characters";
    // 8 is the first index past eight channels. The exception text carries the offending index,
    // negative ones included.
    for (int Bad : {8, -1, 1000}) {
        try {
            Host.OutputChannelInfos(Bad);
            ADD_FAILURE() << Bad;
        } catch (const EKEPError& E) {
            EXPECT_EQ(std::string(E.what()), "Index out of bounds " + std::to_string(Bad));
        }
    }
}

// The driver is scripted to have input meters and output gains but not their counterparts. A meter
// that is not available reads -1, and a gain that is not available is dropped without a call.
TEST_F(ScriptedHostTest, MetersAndGainsFollowTheCapabilities) {
    Control->Case.FutureSuccess = {kAsioCanInputMeter, kAsioCanOutputGain};
    TAsioHost Host;
    // No driver is loaded yet, so the answer is the same -1 as for a missing capability.
    EXPECT_EQ(Host.GetInputMeter(0), -1);
    Host.SetDriverIndex(0);
    Calls();
    EXPECT_EQ(Host.GetInputMeter(1), 1112);
    EXPECT_EQ(Calls(), Strings{"future(6,ptr)"});
    EXPECT_EQ(Host.GetOutputMeter(1), -1);
    Host.SetInputGain(1, 5);
    EXPECT_TRUE(Calls().empty()) << "no output meter and no input gain: the driver is not asked";
    Host.SetOutputGain(1, 0x7FFF);
    EXPECT_EQ(Calls(), Strings{"future(7,ptr)"});
    EXPECT_EQ(Control->LastGain, 0x7FFF);
    EXPECT_EQ(Control->LastGainChannel, 1);
    EXPECT_FALSE(Control->LastGainIsInput);
    Host.ControlPanel();
    EXPECT_EQ(Calls(), Strings{"controlPanel"});
}

// Asks the host's message callback with a host loaded, with changed settings, and after the host
// has been destroyed.
TEST_F(ScriptedHostTest, AsioMessageAnswers) {
    auto Host = std::make_unique<TAsioHost>();
    Host->SetDriverIndex(0);
    // Copied now because it is called again after the host is gone; the function must therefore
    // not depend on a live host.
    auto Message = Control->Callbacks.asioMessage;
    ASSERT_NE(Message, nullptr);
    EXPECT_EQ(Message(kAsioSelectorSupported, 12345, nullptr, nullptr), 1);
    EXPECT_EQ(Message(kAsioEngineVersion, 0, nullptr, nullptr), 2);
    EXPECT_EQ(Message(10, 0, nullptr, nullptr), 0);
    EXPECT_EQ(Message(kAsioSupportsTimeInfo, 0, nullptr, nullptr), 1);
    EXPECT_EQ(Message(kAsioSupportsTimeCode, 0, nullptr, nullptr), 1);
    EXPECT_EQ(Message(kAsioInputMonitorQuery, 0, nullptr, nullptr), 0);
    // The new set replaces the old one and is not added to it: input monitoring turns on while
    // time info and time code turn off.
    Host->SetSupports(TAsioSupports{TAsioSupport::assSupportsInputMonitor});
    EXPECT_EQ(Message(kAsioSupportsTimeInfo, 0, nullptr, nullptr), 0);
    EXPECT_EQ(Message(kAsioSupportsTimeCode, 0, nullptr, nullptr), 0);
    EXPECT_EQ(Message(kAsioInputMonitorQuery, 0, nullptr, nullptr), 1);

    // Latency change: read again, then the event.
    Calls();
    int Latency = 0;
    // Reads the latency inside the event, which shows that the host asks the driver first and
    // announces afterwards.
    Host->OnLatencyChanged = [&](TObject*) { Latency = Host->OutputLatency(); };
    Control->Case.OutputLatency = 999;
    EXPECT_EQ(Message(kAsioLatenciesChanged, 0, nullptr, nullptr), 1);
    EXPECT_EQ(Latency, 999);
    EXPECT_EQ(Calls(), Strings{"getLatencies"});
    Control->Case.InputLatency = 17;
    // A resync request is answered by reading the latencies again, just as a latency change is.
    EXPECT_EQ(Message(kAsioResyncRequest, 0, nullptr, nullptr), 1);
    EXPECT_EQ(Host->InputLatency(), 17);
    EXPECT_EQ(Calls(), Strings{"getLatencies"});
    int Created = 0;
    Host->OnCreate = [&](TObject*) { ++Created; };
    Host->Loaded();
    EXPECT_EQ(Created, 1);

    Host.reset();
    EXPECT_EQ(TCustomAsioHostBasic::CurrentHost(), nullptr);
    // With no host left the callback still gives fixed answers. Selectors 3 to 6 now get 0, as
    // there is nobody to carry out a request, and 7 to 9 get 1 regardless of what the last host
    // supported.
    EXPECT_EQ(Message(kAsioSelectorSupported, 0, nullptr, nullptr), 1);
    EXPECT_EQ(Message(kAsioEngineVersion, 0, nullptr, nullptr), 2);
    for (int32_t Selector : {7, 8, 9}) EXPECT_EQ(Message(Selector, 0, nullptr, nullptr), 1);
    for (int32_t Selector : {3, 4, 5, 6, 10, -1}) EXPECT_EQ(Message(Selector, 0, nullptr, nullptr), 0);
    EXPECT_EQ(Calls(), (Strings{"disposeBuffers", "Release"})) << "destruction only, no reload";
    EXPECT_EQ(Control->Instances, 0);
}

// Compares the two kinds of switch: the plain one carries no position, so the host has to ask for
// it, while the time-info one brings it along.
TEST_F(ScriptedHostTest, ThePlainBufferSwitchAsksForThePosition) {
    TAsioHost Host;
    Host.SetDriverIndex(0);
    std::vector<int64_t> Positions;
    Host.OnUpdateSamplePos = [&](TObject*, int64_t P) { Positions.push_back(P); };
    Calls();
    Control->Callbacks.bufferSwitch(0, ASIOTrue);
    Control->Callbacks.bufferSwitch(1, ASIOFalse);
    Control->Callbacks.bufferSwitch(0, 2); // neither direct nor indirect: ignored
    EXPECT_EQ(Calls(), (Strings{"getSamplePosition", "outputReady", "getSamplePosition", "outputReady"}));
    // Two positions for three calls, as the third was ignored. The value is a high word of 1 and a
    // low word of 2 joined: 1 * 2^32 + 2.
    EXPECT_EQ(Positions, (std::vector<int64_t>{0x100000002LL, 0x100000002LL}));
    EXPECT_TRUE(Host.AsioTime().Flags().Contains(TATFlag::atSamplePositionValid));

    // The time-info switch takes the driver's record: no position request.
    SwitchTimeInfo(1, 777);
    EXPECT_EQ(Calls(), Strings{"outputReady"});
    EXPECT_EQ(Positions.back(), 777);
    EXPECT_EQ(Host.AsioTime().SamplePos(), 0x100000002LL)
        << "a direct time-info switch leaves AsioTime alone";
    ASIOTime Time{};
    Time.timeInfo.samplePosition = Int64ToASIOSamples(5555);
    Time.timeInfo.speed = 2.0;
    // Not direct this time, so the driver's record is taken over into AsioTime, position and speed
    // alike. The callback returns null here.
    EXPECT_EQ(Control->Callbacks.bufferSwitchTimeInfo(&Time, 0, ASIOFalse), nullptr);
    EXPECT_EQ(Host.AsioTime().SamplePos(), 5555);
    EXPECT_EQ(Host.AsioTime().Speed(), 2.0);
    EXPECT_EQ(Positions.back(), 5555);
    Calls();
    // A half index no driver may give: ignored entirely.
    SwitchTimeInfo(2);
    SwitchTimeInfo(-1);
    EXPECT_TRUE(Calls().empty());
}

// ASIO callbacks carry no context pointer, so a single current host receives them. Destroying a
// host clears that place even when another host holds it, as Second does here.
TEST_F(ScriptedHostTest, DestructionOrderAndTheCurrentHost) {
    auto First = std::make_unique<TAsioHost>();
    EXPECT_EQ(TCustomAsioHostBasic::CurrentHost(), First.get());
    First->SetDriverIndex(0);
    First->SetActive(true);
    Calls();
    Strings Events;
    First->OnDestroy = [&](TObject*) { Events.push_back("Destroy"); };
    First->OnBuffersDispose = [&](TObject*) { Events.push_back("BuffersDispose"); };
    auto Second = std::make_unique<TAsioHost>();
    EXPECT_EQ(TCustomAsioHostBasic::CurrentHost(), Second.get()) << "the newest host receives the callbacks";
    First.reset();
    EXPECT_EQ(Calls(), (Strings{"stop", "disposeBuffers", "Release"}));
    // OnDestroy comes before the buffers go, so a handler still finds the host with its buffers.
    EXPECT_EQ(Events, (Strings{"Destroy", "BuffersDispose"}));
    EXPECT_EQ(TCustomAsioHostBasic::CurrentHost(), nullptr) << "destroying any host leaves no receiver";
}

// Checks the time record's defaults, its split 64-bit position, the mapping between raw flag bits
// and the set, and when OnChanged fires.
TEST(AsioTimeSub, DefaultsFlagsAndAssignment) {
    TAsioTimeSub Time;
    EXPECT_EQ(Time.Speed(), 1.0);
    EXPECT_EQ(Time.SampleRate(), 44100.0);
    EXPECT_EQ(Time.SamplePos(), 0);
    EXPECT_EQ(Time.Flags(), (TATFlags{TATFlag::atSystemTimeValid, TATFlag::atSamplePositionValid,
                                      TATFlag::atSampleRateValid, TATFlag::atSpeedValid}));
    int Changes = 0;
    Time.OnChanged = [&](TObject*) { ++Changes; };
    Time.SetSamplePos(0x123456789ALL);
    // The position is stored as two 32-bit words: 0x123456789A becomes 0x12 in the high word and
    // 0x3456789A in the low one.
    EXPECT_EQ(Time.Record().timeInfo.samplePosition.hi, 0x12u);
    EXPECT_EQ(Time.Record().timeInfo.samplePosition.lo, 0x3456789Au);
    Time.SetSamplePos(0x123456789ALL);
    EXPECT_EQ(Changes, 1) << "an unchanged value is ignored";
    // Sets the bits from 6 upwards along with one known flag. Reading must drop bits that have no
    // member in the set.
    Time.Record().timeInfo.flags = 0xFFFFFFC0u | kSampleRateChanged;
    EXPECT_EQ(Time.Flags(), TATFlags{TATFlag::atSampleRateChanged});
    // Writes the whole word, so the unknown high bits set above do not survive.
    Time.SetFlags(TATFlags{TATFlag::atClockSourceChanged});
    EXPECT_EQ(Time.Record().timeInfo.flags, kClockSourceChanged);
    TAsioTimeSub Copy;
    int CopyChanges = 0;
    Copy.OnChanged = [&](TObject*) { ++CopyChanges; };
    // Copies the whole record and fires the target's event once, not once per field.
    Copy.Assign(Time);
    EXPECT_EQ(CopyChanges, 1);
    EXPECT_EQ(Copy.SamplePos(), 0x123456789ALL);
    EXPECT_EQ(Copy.Flags(), Time.Flags());
}

// ---------------------------------------------------------------------------------------------
// The block pipeline

int16_t ReadInt16LSB(const std::vector<unsigned char>& H, std::size_t K) {
    // Low byte first, K counting samples and not bytes. The cast restores the sign: FF 7F gives
    // 32767, and 01 80 gives -32767.
    return static_cast<int16_t>(H[2 * K] | (H[2 * K + 1] << 8));
}
// The inverse of ReadInt16LSB: -32768 is stored as 00 80, whatever the byte order of the machine.
void WriteInt16LSB(std::vector<unsigned char>& H, std::size_t K, int16_t V) {
    H[2 * K] = static_cast<unsigned char>(V & 0xFF);
    H[2 * K + 1] = static_cast<unsigned char>((V >> 8) & 0xFF);
}
// The bytes are copied because a float pointer into a byte vector would break the aliasing rules.
// They are read in the machine's own order.
float ReadFloat32(const std::vector<unsigned char>& H, std::size_t K) {
    float V;
    std::memcpy(&V, H.data() + 4 * K, 4);
    return V;
}

// Holds a loaded host and its block size N. Loading is left to each test, not done in SetUp, since
// the sample types must be scripted before the driver is selected.
class PipelineTest : public ScriptedHostTest {
protected:
    // 2 inputs and 8 outputs of 16-bit samples unless a test says otherwise.
    void Load(std::vector<TAsioSampleType> OutTypes = {TAsioSampleType::ASIOSTInt16LSB}) {
        // The script must be complete before SetDriverIndex reads it. The preferred size of 64
        // becomes N, and a single sample type serves all channels of its direction.
        Control->Case.Inputs = 2;
        Control->Case.Outputs = 8;
        Control->Case.PreferredSize = 64;
        Control->Case.InputTypes = {TAsioSampleType::ASIOSTInt16LSB};
        Control->Case.OutputTypes = std::move(OutTypes);
        Host = std::make_unique<TAsioHost>();
        Host->SetDriverIndex(0);
        // A failed assertion here leaves Load but not the calling test, and N then stays 0.
        ASSERT_EQ(Host->DriverIndex(), 0);
        N = Host->BufferSize();
        Calls();
    }
    // The driver's buffer list has the inputs first, so with two inputs output channel 0 is entry
    // 2 and channel 7 is entry 9.
    std::vector<unsigned char>& OutHalf(std::size_t Channel, int Index) { return Half(2 + Channel, Index); }

    std::unique_ptr<TAsioHost> Host;
    std::size_t N = 0;
};

// Assigning a handler picks the block format. With both handlers set the 64-bit one wins, and
// removing it falls back to the 32-bit handler that is still assigned.
TEST_F(PipelineTest, ConvertMethodFollowsTheAssignedEvents) {
    Load();
    int Calls32 = 0, Calls64 = 0;
    EXPECT_EQ(Host->ConvertMethod(), TConvertMethod::cmNone);
    Host->SetOnBufferSwitch32([&](TObject*, TKEPArrayOfSingleFixedArray In, TKEPArrayOfSingleFixedArray Out) {
        ++Calls32;
        EXPECT_EQ(In.size(), 2u);
        EXPECT_EQ(Out.size(), 8u);
    });
    EXPECT_EQ(Host->ConvertMethod(), TConvertMethod::cm32);
    EXPECT_EQ(Host->OutputBlocks32().size(), 8u) << "blocks exist as soon as the method leaves cmNone";
    SwitchTimeInfo(0);
    Host->SetOnBufferSwitch64([&](TObject*, TKEPArrayOfDoubleFixedArray In, TKEPArrayOfDoubleFixedArray Out) {
        ++Calls64;
        EXPECT_EQ(In.size(), 2u);
        EXPECT_EQ(Out.size(), 8u);
    });
    EXPECT_EQ(Host->ConvertMethod(), TConvertMethod::cm64);
    // Blocks exist for the chosen format alone, so a change of method drops the others. Pointers
    // taken from them earlier must not be kept.
    EXPECT_TRUE(Host->OutputBlocks32().empty());
    SwitchTimeInfo(1);
    EXPECT_EQ(Calls32, 1);
    EXPECT_EQ(Calls64, 1);
    Host->SetOnBufferSwitch64(nullptr);
    EXPECT_EQ(Host->ConvertMethod(), TConvertMethod::cm32);
    SwitchTimeInfo(0);
    EXPECT_EQ(Calls32, 2);
    EXPECT_EQ(Calls64, 1);

    // cmNone: no block event, but the native event and outputReady still come.
    Host->SetOnBufferSwitch32(nullptr);
    EXPECT_EQ(Host->ConvertMethod(), TConvertMethod::cmNone);
    int Native = 0;
    // Receives the driver's own buffer list, inputs first, and the index of the half in use; it
    // needs no converted blocks.
    Host->OnBufferSwitchNative = [&](TObject*, PAsioBufferList List, int32_t Index) {
        ++Native;
        EXPECT_EQ(List[0].isInput, ASIOTrue);
        EXPECT_EQ(List[2].isInput, ASIOFalse);
        EXPECT_EQ(Index, 1);
    };
    Calls();
    SwitchTimeInfo(1);
    EXPECT_EQ(Native, 1);
    EXPECT_EQ(Calls(), Strings{"outputReady"});
    EXPECT_EQ(Calls32, 2);
}

// Clipping is tested with 1.5 and -3.0 so that both limits are passed. Channel 0 is 16-bit and
// channel 1 is float, which shows the clipped value itself.
TEST_F(PipelineTest, ClippingHappensBeforeConversionOnlyWhenAsked) {
    Load({TAsioSampleType::ASIOSTInt16LSB, TAsioSampleType::ASIOSTFloat32LSB});
    Host->SetOnBufferSwitch32([&](TObject*, TKEPArrayOfSingleFixedArray, TKEPArrayOfSingleFixedArray Out) {
        for (float* Block : Out) std::fill_n(Block, N, 1.5f);
        Out[0][1] = -3.0f;
    });
    Host->SetPreventClipping(TPreventClipping::pcDigital);
    SwitchTimeInfo(0);
    EXPECT_EQ(ReadInt16LSB(OutHalf(0, 0), 0), 32767);
    EXPECT_EQ(OutHalf(0, 0)[0], 0xFF);
    EXPECT_EQ(OutHalf(0, 0)[1], 0x7F);
    // -3.0 is limited to -1.0 and scaled by 32767, which gives -32767; the 16-bit minimum of
    // -32768 is not reached.
    EXPECT_EQ(ReadInt16LSB(OutHalf(0, 0), 1), -32767);
    EXPECT_EQ(ReadFloat32(OutHalf(1, 0), 0), 1.0f);
    Host->SetPreventClipping(TPreventClipping::pcAnalog);
    SwitchTimeInfo(1);
    // The analog curve for x = 1.5 is 2x(x + 3) / (6 + x(x + 3)) = 13.5 / 12.75, about 1.059. It
    // bends the signal softly and can still pass 1.
    EXPECT_FLOAT_EQ(ReadFloat32(OutHalf(1, 1), 0), 2.0f * 1.5f * 4.5f / (6.0f + 1.5f * 4.5f));
    Host->SetPreventClipping(TPreventClipping::pcNone);
    SwitchTimeInfo(0);
    EXPECT_EQ(ReadFloat32(OutHalf(1, 0), 0), 1.5f)
        << "without clipping the converter gets the value unlimited";
    // The inputs are clipped too: -32768 reads as just below -1.
    Host->SetPreventClipping(TPreventClipping::pcDigital);
    float Seen = 0.0f;
    Host->SetOnBufferSwitch32(
        [&](TObject*, TKEPArrayOfSingleFixedArray In, TKEPArrayOfSingleFixedArray) { Seen = In[0][0]; });
    // -32768 / 32767 is slightly below -1, so this one sample tells a clipped input from an
    // unclipped one.
    WriteInt16LSB(Half(0, 1), 0, -32768);
    SwitchTimeInfo(1);
    EXPECT_EQ(Seen, -1.0f);
    Host->SetPreventClipping(TPreventClipping::pcNone);
    SwitchTimeInfo(1);
    EXPECT_LT(Seen, -1.0f);
}

// Fixes the order within a switch: pre-fill, then the monitor copy, then the handler, then
// conversion. If the zero fill came after the copy, the first two outputs would be silent.
TEST_F(PipelineTest, InputMonitorCopiesInputsOverTheFirstOutputsBeforeTheEvent) {
    Load();
    Host->SetInputMonitor(true);
    Host->SetPreFillOutBuffer(TBufferPreFill::bpfZero);
    for (std::size_t K = 0; K < N; ++K) {
        WriteInt16LSB(Half(0, 0), K, 1000);
        WriteInt16LSB(Half(1, 0), K, -2000);
    }
    std::vector<float> SeenFirst(8);
    // Looks at the blocks without writing to them, so what reaches the driver is what the monitor
    // and the pre-fill left there.
    Host->SetOnBufferSwitch32([&](TObject*, TKEPArrayOfSingleFixedArray, TKEPArrayOfSingleFixedArray Out) {
        for (std::size_t C = 0; C < 8; ++C) SeenFirst[C] = Out[C][0];
    });
    SwitchTimeInfo(0);
    EXPECT_FLOAT_EQ(SeenFirst[0], 1000.0f / 32767.0f);
    EXPECT_FLOAT_EQ(SeenFirst[1], -2000.0f / 32767.0f);
    for (std::size_t C = 2; C < 8; ++C) EXPECT_EQ(SeenFirst[C], 0.0f) << C;
    EXPECT_EQ(ReadInt16LSB(OutHalf(0, 0), N - 1), 1000);
    EXPECT_EQ(ReadInt16LSB(OutHalf(1, 0), N - 1), -2000);
    EXPECT_EQ(ReadInt16LSB(OutHalf(2, 0), 0), 0);
}

// Without a pre-fill the host does not clear the output blocks, so a handler that skips a channel
// repeats its previous block. A handler must write each block or ask for zero fill.
TEST_F(PipelineTest, OutputBlocksAreKeptBetweenSwitchesUnlessZeroFilled) {
    Load();
    int Switch = 0;
    Host->SetOnBufferSwitch32([&](TObject*, TKEPArrayOfSingleFixedArray, TKEPArrayOfSingleFixedArray Out) {
        // Writes channel 3 in the first switch and nothing afterwards.
        if (Switch++ == 0)
            for (std::size_t K = 0; K < N; ++K) Out[3][K] = 0.25f;
    });
    SwitchTimeInfo(0);
    SwitchTimeInfo(1);
    // 0.25 * 32767 is 8191.75, which rounds to 8192. It is read from half 1, which was filled by
    // the second switch, when the handler wrote nothing.
    EXPECT_EQ(ReadInt16LSB(OutHalf(3, 1), N - 1), 8192) << "the previous block is sent again";
    EXPECT_EQ(ReadInt16LSB(OutHalf(4, 1), 0), 0) << "a channel never written sends silence";
    Host->SetPreFillOutBuffer(TBufferPreFill::bpfZero);
    SwitchTimeInfo(0);
    EXPECT_EQ(ReadInt16LSB(OutHalf(3, 0), 0), 0);
    // The guard bytes after every half stay as the driver left them.
    for (auto& H : Control->Halves)
        EXPECT_TRUE(std::all_of(H.end() - ScriptedGuardBytes, H.end(),
                                [](unsigned char B) { return B == ScriptedGuardValue; }));
}

// A pre-fill replaces the converted input: the driver's half holds 16384 throughout, yet after the
// first switch it no longer shows.
TEST_F(PipelineTest, InputPreFillModes) {
    Load();
    for (std::size_t K = 0; K < N; ++K) WriteInt16LSB(Half(0, 0), K, 16384);
    std::vector<float> Seen;
    Host->SetOnBufferSwitch32([&](TObject*, TKEPArrayOfSingleFixedArray In, TKEPArrayOfSingleFixedArray) {
        // Copied out because the host uses the same block again for the next switch.
        Seen.assign(In[0], In[0] + N);
    });
    SwitchTimeInfo(0);
    EXPECT_FLOAT_EQ(Seen[0], 16384.0f / 32767.0f);
    Host->SetPreFillInBuffer(TBufferPreFill::bpfZero);
    SwitchTimeInfo(0);
    EXPECT_TRUE(std::all_of(Seen.begin(), Seen.end(), [](float X) { return X == 0.0f; }));
    Host->SetPreFillInBuffer(TBufferPreFill::bpfNoise);
    SwitchTimeInfo(0);
    EXPECT_TRUE(std::all_of(Seen.begin(), Seen.end(), [](float X) { return X >= -1.0f && X < 1.0f; }));
    // Both signs must occur among the samples, so a constant or one-sided fill would not pass as
    // noise.
    EXPECT_GT(std::count_if(Seen.begin(), Seen.end(), [](float X) { return X < 0.0f; }), 0);
    EXPECT_GT(std::count_if(Seen.begin(), Seen.end(), [](float X) { return X > 0.0f; }), 0);
    // bpfCustom without a generator leaves the blocks as they are (here: the noise).
    const std::vector<float> Before = Seen;
    Host->SetPreFillInBuffer(TBufferPreFill::bpfCustom);
    SwitchTimeInfo(0);
    EXPECT_EQ(Seen, Before);
    TASIOGenerator Generator;
    Generator.SetSampleRate(8000.0);
    Host->SetCustomGenerator(&Generator);
    // Attaching the generator gives it the host's block size and sample rate; the 8000 set just
    // before is overwritten.
    EXPECT_EQ(Generator.BlockSize(), N);
    EXPECT_EQ(Generator.SampleRate(), Host->SampleRate());
    SwitchTimeInfo(0);
    EXPECT_TRUE(std::all_of(Seen.begin(), Seen.end(), [](float X) { return X == 0.0f; }))
        << "base generator: silence";
    // The host keeps a plain pointer, and the generator ends with this test while the host lives
    // on in the fixture, so it must be detached first.
    Host->SetCustomGenerator(nullptr);
}

// A generator that tells input from output blocks.
class TMarkGenerator : public TASIOGenerator {
public:
    // Inputs start at -0.5 and outputs at 0.5, plus 0.01 per channel, so a value names its
    // direction and channel: input 1 is -0.49 and output 2 is 0.52.
    void ProcessBuffer32(TKEPArrayOfSingleFixedArray Buffer, bool Output) override {
        ++Calls;
        for (std::size_t C = 0; C < Buffer.size(); ++C)
            for (uint32_t K = 0; K < BlockSize(); ++K)
                Buffer[C][K] = (Output ? 0.5f : -0.5f) + 0.01f * static_cast<float>(C);
    }
    int Calls = 0;
};

TEST_F(PipelineTest, CustomGeneratorFillsOutputsBeforeTheEvent) {
    Load({TAsioSampleType::ASIOSTFloat32LSB});
    TMarkGenerator Generator;
    Host->SetCustomGenerator(&Generator);
    Host->SetPreFillInBuffer(TBufferPreFill::bpfCustom);
    Host->SetPreFillOutBuffer(TBufferPreFill::bpfCustom);
    float SeenIn = 0.0f, SeenOut = 0.0f;
    Host->SetOnBufferSwitch32([&](TObject*, TKEPArrayOfSingleFixedArray In, TKEPArrayOfSingleFixedArray Out) {
        SeenIn = In[1][N - 1];
        SeenOut = Out[2][0];
        // Changes one sample after the generator has run. The driver then gets 0 there and the
        // generator's 0.52 in the rest of the block.
        Out[2][0] = 0.0f;
    });
    SwitchTimeInfo(0);
    EXPECT_FLOAT_EQ(SeenIn, -0.49f);
    EXPECT_FLOAT_EQ(SeenOut, 0.52f);
    EXPECT_EQ(ReadFloat32(OutHalf(2, 0), 0), 0.0f) << "the event's changes are converted";
    EXPECT_FLOAT_EQ(ReadFloat32(OutHalf(2, 0), N - 1), 0.52f);
    // A generator whose block would overrun the host's blocks is not called.
    EXPECT_EQ(Generator.Calls, 2);
    // The size can be changed after attaching, so the host has to compare it at each switch. N + 1
    // samples would write past the end of its blocks.
    Generator.SetBlockSize(static_cast<uint32_t>(N) + 1);
    SwitchTimeInfo(1);
    EXPECT_EQ(Generator.Calls, 2);
    Host->SetCustomGenerator(nullptr);
}

// The callbacks are called by driver code that cannot be expected to handle a C++ exception. All
// three ways in are tried: time info, plain direct and plain indirect.
TEST_F(PipelineTest, AnExceptionFromTheEventNeverReachesTheDriver) {
    Load();
    Host->SetOnBufferSwitch32([&](TObject*, TKEPArrayOfSingleFixedArray, TKEPArrayOfSingleFixedArray) {
        throw EKEPError("handler");
    });
    EXPECT_NO_THROW(SwitchTimeInfo(0));
    EXPECT_NO_THROW(Control->Callbacks.bufferSwitch(1, ASIOTrue));
    EXPECT_NO_THROW(Control->Callbacks.bufferSwitch(1, ASIOFalse));
}

TEST_F(PipelineTest, DoublePathUsesTheDoubleRoutines) {
    Load({TAsioSampleType::ASIOSTFloat64LSB});
    // Has more digits than a float can hold, so a detour through 32-bit blocks would alter it and
    // the exact comparison would fail.
    const double Value = 0.1234567890123456789;
    Host->SetOnBufferSwitch64([&](TObject*, TKEPArrayOfDoubleFixedArray, TKEPArrayOfDoubleFixedArray Out) {
        for (double* Block : Out) std::fill_n(Block, N, Value);
    });
    SwitchTimeInfo(1);
    double Written = 0.0;
    // The last sample of the last channel, so a block converted too short or a channel left out
    // would show.
    std::memcpy(&Written, OutHalf(7, 1).data() + 8 * (N - 1), 8);
    EXPECT_EQ(Written, Value) << "a double block reaches a 64-bit float channel bit for bit";
}

TEST_F(PipelineTest, BlocksFollowTheBufferSizeOfEveryCreation) {
    Load();
    // Choosing the method by hand creates the blocks without any handler being assigned.
    Host->SetConvertMethod(TConvertMethod::cm32);
    ASSERT_EQ(Host->InputBlocks32().size(), 2u);
    // Leaves a mark in the old block. Finding 0 in its place after the Reset shows that the blocks
    // were made anew and cleared.
    Host->InputBlocks32()[0][0] = 0.5f;
    Control->Case.PreferredSize = 128;
    Control->Case.Outputs = 3;
    // The scripted size and channel count take effect here, as the reload asks the driver for both
    // again.
    Host->Reset();
    EXPECT_EQ(Host->BufferSize(), 128u);
    EXPECT_EQ(Host->OutputBlocks32().size(), 3u);
    EXPECT_EQ(Host->InputBlocks32()[0][0], 0.0f) << "blocks are zero-filled at creation";
    Host->SetConvertMethod(TConvertMethod::cmNone);
    EXPECT_TRUE(Host->InputBlocks32().empty());
}

// Each channel is bound to its conversion routines when the buffers are created, so a new dither
// setting waits for the next creation.
TEST_F(PipelineTest, DitherAndOptimizationSettingsRebindForTheNextCreation) {
    Load({TAsioSampleType::ASIOSTInt16LSB});
    Host->SetOnBufferSwitch32([&](TObject*, TKEPArrayOfSingleFixedArray, TKEPArrayOfSingleFixedArray Out) {
        // A quarter of one 16-bit step. Plain rounding turns it into 0 throughout, so a 1 can come
        // only from added noise.
        for (float* Block : Out) std::fill_n(Block, N, 0.25f / 32767.0f);
    });
    Host->SetOutputDither(TAsioOutputDither::odUDF);
    SwitchTimeInfo(0);
    for (std::size_t K = 0; K < N; ++K)
        ASSERT_EQ(ReadInt16LSB(OutHalf(0, 0), K), 0) << "channels keep their pair";
    Host->Reset();
    int Ones = 0;
    // 20 blocks of 64 samples give 1280 chances for a 1. Noise of up to half a step moves 0.25 to
    // between -0.25 and 0.75, which rounds to 0 or 1; any other value fails.
    for (int Round = 0; Round < 20; ++Round) {
        SwitchTimeInfo(0);
        for (std::size_t K = 0; K < N; ++K) {
            const int16_t V = ReadInt16LSB(OutHalf(0, 0), K);
            ASSERT_TRUE(V == 0 || V == 1) << V;
            Ones += V;
        }
    }
    EXPECT_GT(Ones, 0) << "after the next creation the dithered routine runs";
    Host->SetOutputDither(TAsioOutputDither::odNone);
    Host->SetConvertOptimizations(TConvertOptimizations{});
    EXPECT_EQ(Host->ConvertOptimizations(), TConvertOptimizations{});
}

// ---------------------------------------------------------------------------------------------
// Requests from the driver's own thread

class ScriptedHostThreadsTest : public ScriptedHostTest {};

// One pattern of reset requests. Running decides whether the expected reload is framed by stop and
// start, and MaxInstances whether a reload that creates before it releases could work at all.
struct TResetCase {
    const char* Name;
    int32_t Selector;
    bool Running;
    int RequestsPerRound; // requests the driver sends before the owner gets to them
    int MaxInstances;     // the driver's own limit (0: none)
};

void PrintTo(const TResetCase& Case, std::ostream* Out) { *Out << Case.Name; }

class ScriptedHostThreadsResetTest : public ScriptedHostTest,
                                     public ::testing::WithParamInterface<TResetCase> {};

// The request is only noted on the driver's thread; the owner's thread then runs the designed
// sequence, releasing the instance that asked before it creates the next one, so exactly one
// instance is ever alive after a reload, however many requests there were.
TEST_P(ScriptedHostThreadsResetTest, ARequestedResetReleasesTheOldInstanceBeforeCreatingTheNext) {
    const TResetCase& Case = GetParam();
    // Has to be set before the first load, so that the limit already applies to the instance that
    // will ask for the reset.
    Control->Case.MaxInstances = Case.MaxInstances;
    TAsioHost Host;
    Host.SetDriverIndex(0);
    ASSERT_EQ(Host.DriverIndex(), 0);
    Host.SetActive(Case.Running);
    ASSERT_EQ(Host.Active(), Case.Running);
    ASSERT_EQ(Control->Instances, 1);
    Calls();
    Strings Events;
    // Atomic because the handler runs on the driver's thread while the test reads the count on its
    // own.
    std::atomic<int> Announced{0};
    // Starts true and is cleared by a call on the owner's thread. It would stay true with no call
    // at all, so the count is checked beside it.
    std::atomic<bool> AnnouncedElsewhere{true};
    const std::thread::id Owner = std::this_thread::get_id();
    Host.OnResetRequest = [&](TObject*) {
        Announced.fetch_add(1);
        if (std::this_thread::get_id() == Owner) AnnouncedElsewhere.store(false);
    };
    Host.OnBuffersDispose = [&](TObject*) { Events.push_back("BuffersDispose"); };
    Host.OnBuffersCreate = [&](TObject*) { Events.push_back("BuffersCreate"); };
    // Samples Active inside the event, which shows that a host that was running has been started
    // again before OnReset fires.
    Host.OnReset = [&](TObject*) { Events.push_back(Host.Active() ? "Reset running" : "Reset stopped"); };
    // Differs from the size in use, so the reload is proved to have asked the driver again.
    Control->Case.PreferredSize = 128;
    const Strings Stop = Case.Running ? Strings{"stop"} : Strings{};
    const Strings Start = Case.Running ? Strings{"start"} : Strings{};
    // A reload does not repeat the questions on name, version, capabilities and clock sources;
    // they belong to a selection.
    const Strings Reload =
        Concat(Concat(Stop, Strings{"disposeBuffers", "Release"}),
               Concat(Strings{"init", "getBufferSize", "getSampleRate", "getChannels", "getChannelInfo(in,0)",
                              "getChannelInfo(in,1)", "getChannelInfo(out,0)", "getChannelInfo(out,1)",
                              "createBuffers(4,128)", "getLatencies"},
                      Start));
    // Repeated to show that a served request leaves nothing behind that would hinder or double the
    // next one.
    for (int Round = 0; Round < 3; ++Round) {
        SCOPED_TRACE("round " + std::to_string(Round));
        Events.clear();
        Announced.store(0);
        // Fetched again each round, because the last reload handed the driver a new set of
        // callbacks.
        const auto Message = Control->Callbacks.asioMessage;
        for (int R = 0; R < Case.RequestsPerRound; ++R) {
            int32_t Answer = 0;
            // Answer is a plain integer read right afterwards, so the call on the driver's thread
            // must have ended before RunOnDriverThread returns.
            Control->RunOnDriverThread([&] { Answer = Message(Case.Selector, 0, nullptr, nullptr); });
            EXPECT_EQ(Answer, 1);
        }
        EXPECT_EQ(Announced.load(), Case.RequestsPerRound);
        EXPECT_TRUE(AnnouncedElsewhere.load()) << "OnResetRequest fires on the thread of the request";
        EXPECT_TRUE(Host.ResetRequested());
        EXPECT_EQ(Calls(), Strings{}) << "the request itself leaves the driver alone";
        EXPECT_EQ(Host.Active(), Case.Running);

        // Runs on the owner's thread, where the driver may be released; on the driver's thread
        // this would destroy the instance whose call is still in progress.
        EXPECT_TRUE(Host.HandleResetRequest());
        EXPECT_EQ(Calls(), Reload);
        EXPECT_EQ(Events, (Strings{"BuffersDispose", "BuffersCreate",
                                   Case.Running ? "Reset running" : "Reset stopped"}));
        EXPECT_EQ(Control->Instances, 1);
        EXPECT_EQ(Host.Active(), Case.Running);
        EXPECT_EQ(Host.BufferSize(), 128u);
        EXPECT_EQ(Host.DriverIndex(), 0);
        EXPECT_EQ(Host.LastResetError(), "");
        EXPECT_FALSE(Host.ResetRequested());
        EXPECT_FALSE(Host.HandleResetRequest()) << "one reload serves every request before it";
        EXPECT_EQ(Calls(), Strings{});
    }
    Host.SetDriverIndex(-1);
    EXPECT_EQ(Control->Instances, 0);
}

// The rows with a limit of 1 succeed only if the old instance is released before the new one runs
// init. Two and three requests in a round still expect a single reload.
INSTANTIATE_TEST_SUITE_P(
    Requests, ScriptedHostThreadsResetTest,
    ::testing::Values(TResetCase{"ResetRequestWhileRunning", kAsioResetRequest, true, 1, 0},
                      TResetCase{"BufferSizeChangeWhileStopped", kAsioBufferSizeChange, false, 1, 0},
                      TResetCase{"ThreeRequestsBeforeTheOwnerGetsToThem", kAsioResetRequest, true, 3, 0},
                      TResetCase{"DriverThatAllowsOneInstance", kAsioResetRequest, true, 1, 1},
                      TResetCase{"DriverThatAllowsOneInstanceStopped", kAsioBufferSizeChange, false, 2, 1}),
    [](const ::testing::TestParamInfo<TResetCase>& Info) { return std::string(Info.param.Name); });

TEST_F(ScriptedHostThreadsTest, TheOneInstanceDriverReallyRefusesASecondInstance) {
    // Without this the one-instance rows above could pass against a driver that allows any number.
    Control->Case.MaxInstances = 1;
    TAsioHost Host;
    Host.SetDriverIndex(0);
    ASSERT_EQ(Host.DriverIndex(), 0);
    IStdCallAsio* Second = nullptr;
    // The limit is applied in init and not at creation, so the object is obtained first and
    // refuses afterwards.
    ASSERT_TRUE(CreateStdCallAsio(CLSID_KEPScripted, Second));
    EXPECT_EQ(Second->init(nullptr), ASIOFalse);
    // A refused init does not free the object. Without this Release the second instance would stay
    // counted.
    Second->Release();
    EXPECT_EQ(Control->Instances, 1);
}

// A reload by other means already does what the request wanted, so a pending one is cleared;
// otherwise the owner would reload a second time for nothing.
TEST_F(ScriptedHostThreadsTest, ARequestIsDroppedWhenTheDriverIsChangedOrResetFirst) {
    TAsioHost Host;
    Host.SetDriverIndex(0);
    const auto Request = [&] {
        const auto Message = Control->Callbacks.asioMessage;
        Control->RunOnDriverThread([&] { Message(kAsioResetRequest, 0, nullptr, nullptr); });
        // A fatal failure here leaves only the lambda, not the test that calls it.
        ASSERT_TRUE(Host.ResetRequested());
    };
    Request();
    Host.Reset();
    EXPECT_FALSE(Host.ResetRequested());
    Request();
    Host.SetDriverIndex(1);
    EXPECT_FALSE(Host.ResetRequested());
    Calls();
    EXPECT_FALSE(Host.HandleResetRequest());
    EXPECT_EQ(Calls(), Strings{});
    EXPECT_EQ(Control->Instances, 1);
}

// HandleResetRequest reports a failed reload by an event and a text, unlike Reset, which throws
// the same text.
TEST_F(ScriptedHostThreadsTest, AFailingRequestedReloadNeverRaises) {
    TAsioHost Host;
    Host.SetDriverIndex(0);
    Host.SetActive(true);
    int Failed = 0;
    Host.OnResetFailed = [&](TObject*) { ++Failed; };
    // Set after the good load, so that the first createBuffers to fail is the one in the requested
    // reload.
    Control->Case.CreateBuffersResult = ASE_HWMalfunction;
    int32_t Answer = 0;
    const auto Message = Control->Callbacks.asioMessage;
    Control->RunOnDriverThread([&] { Answer = Message(kAsioResetRequest, 0, nullptr, nullptr); });
    EXPECT_EQ(Answer, 1);
    EXPECT_EQ(Failed, 0) << "nothing is reloaded on the driver's thread";
    bool Ran = false;
    EXPECT_NO_THROW(Ran = Host.HandleResetRequest());
    // True means that a pending request was handled, not that the reload worked; OnResetFailed and
    // LastResetError tell that.
    EXPECT_TRUE(Ran);
    EXPECT_EQ(Failed, 1);
    EXPECT_EQ(Host.LastResetError(), "Asio buffers could not be created!");
    // Nothing counts as selected although one instance is still alive, so the index alone does not
    // tell whether a driver object is held.
    EXPECT_EQ(Host.DriverIndex(), -1);
    EXPECT_FALSE(Host.Active());
    EXPECT_EQ(Host.BufferSize(), 0u);
    EXPECT_EQ(Control->Instances, 1) << "the new instance stays loaded without buffers";
    // A later selection recovers.
    Control->Case.CreateBuffersResult = ASE_OK;
    Host.SetDriverIndex(0);
    EXPECT_EQ(Host.DriverIndex(), 0);
    // Still 1 and not 2: the instance left over from the failed reload was released when the
    // driver was selected again.
    EXPECT_EQ(Control->Instances, 1);
}

} // namespace
