// The host keeps the rule that buffer switches never overlap, whatever the driver does: a switch
// called from inside a running one or from a second thread at the same time is not passed on,
// is counted and reported once, and the driver's half it asked for is silenced where the
// running switch does not fill it.
#include "KEP_AsioHostTestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr int32_t Outputs = 4;

// The host loaded with the scripted driver (no inputs, four 32-bit integer outputs), an event
// counter on the fault notice, and a handler that writes Value into every output block.
class SwitchGuardTest : public ScriptedHostTest {
protected:
    void SetUp() override {
        ScriptedHostTest::SetUp();
        if (HasFatalFailure()) return;
        Control->Case.Inputs = 0;
        Control->Case.Outputs = Outputs;
        Control->Case.OutputTypes = {TAsioSampleType::ASIOSTInt32LSB};
        Host = std::make_unique<TAsioHost>();
        Host->OnBufferSwitchFault = [this](TObject* Sender) {
            EXPECT_EQ(Sender, Host.get());
            ++Faults;
        };
        Host->SetDriverIndex(0);
        ASSERT_EQ(Host->DriverIndex(), 0);
        N = Host->BufferSize();
    }
    void TearDown() override {
        Host.reset();
        ScriptedHostTest::TearDown();
    }
    // Whether every sample of half Index of every output is Value (32-bit integers), and the
    // guard bytes after it are as the driver left them.
    bool OutputHalvesAre(int Index, int32_t Value) {
        for (std::size_t Entry = 0; Entry < static_cast<std::size_t>(Outputs); ++Entry) {
            const auto& H = Half(Entry, Index);
            for (std::size_t K = 0; K < N; ++K) {
                int32_t Sample = 0;
                std::memcpy(&Sample, H.data() + 4 * K, 4);
                if (Sample != Value) return false;
            }
            if (!std::all_of(H.end() - ScriptedGuardBytes, H.end(),
                             [](unsigned char B) { return B == ScriptedGuardValue; }))
                return false;
        }
        return true;
    }
    void FillOutputHalves(int Index, unsigned char Byte) {
        for (std::size_t Entry = 0; Entry < static_cast<std::size_t>(Outputs); ++Entry)
            std::fill_n(Half(Entry, Index).begin(), 4 * N, Byte);
    }
    std::size_t CountCalls(const std::string& Name) {
        const auto All = Calls();
        return static_cast<std::size_t>(std::count(All.begin(), All.end(), Name));
    }

    std::unique_ptr<TAsioHost> Host;
    std::atomic<int> Faults{0};
    std::size_t N = 0;
};

TEST_F(SwitchGuardTest, ASwitchCalledFromInsideASwitchIsNotPassedOnAndItsHalfIsSilenced) {
    int Blocks = 0;
    Host->SetOnBufferSwitch32([&](TObject*, TKEPArrayOfSingleFixedArray, TKEPArrayOfSingleFixedArray Out) {
        ++Blocks;
        if (Blocks == 1) {
            // The driver calls again from inside the switch: for the other half, and for the
            // half being filled.
            SwitchTimeInfo(1);
            SwitchTimeInfo(0);
        }
        for (float* Block : Out) std::fill_n(Block, N, 0.5f);
    });
    Host->SetActive(true);
    FillOutputHalves(0, 0x22);
    FillOutputHalves(1, 0x11);
    Calls();
    SwitchTimeInfo(0);
    EXPECT_EQ(Blocks, 1) << "the nested calls never reached the handler";
    EXPECT_EQ(Host->RejectedBufferSwitches(), 2u);
    EXPECT_EQ(Faults.load(), 1);
    EXPECT_EQ(CountCalls("outputReady"), 1u) << "only the switch that ran tells the driver";
    EXPECT_TRUE(OutputHalvesAre(1, 0)) << "the other half asked for is silence, not what it held";
    EXPECT_TRUE(OutputHalvesAre(0, 0x3FFFFFFF) || OutputHalvesAre(0, 0x40000000))
        << "the running switch filled its own half undisturbed";

    // Switches that keep the rule run as before; the fault is not reported again.
    SwitchTimeInfo(1);
    EXPECT_EQ(Blocks, 2);
    EXPECT_EQ(Host->RejectedBufferSwitches(), 2u);
    EXPECT_EQ(Faults.load(), 1);

    // A fresh instance of the driver starts with a clean record.
    Host->SetDriverIndex(-1);
    Host->SetDriverIndex(0);
    EXPECT_EQ(Host->RejectedBufferSwitches(), 0u);
}

class SwitchGuardThreadsTest : public SwitchGuardTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SwitchGuardThreadsTest, SwitchesFromFourThreadsAtOnceNeverOverlap) {
    constexpr int Threads = 4;
    constexpr int SwitchesEach = 200;
    std::atomic<int> Running{0};
    std::atomic<int> Overlaps{0};
    std::atomic<int> Blocks{0};
    Host->SetOnBufferSwitch32([&](TObject*, TKEPArrayOfSingleFixedArray, TKEPArrayOfSingleFixedArray Out) {
        if (Running.fetch_add(1) != 0) ++Overlaps;
        for (float* Block : Out) std::fill_n(Block, N, 0.25f);
        // A block takes its time, as real work does: the other threads come in meanwhile.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        Running.fetch_sub(1);
        ++Blocks;
    });
    Host->SetActive(true);
    Calls();
    Control->RunSwitchesOnThreads(Threads, SwitchesEach, GetParam());
    EXPECT_EQ(Overlaps.load(), 0);
    EXPECT_GT(Host->RejectedBufferSwitches(), 0u) << "the threads did meet";
    EXPECT_EQ(static_cast<uint64_t>(Blocks.load()) + Host->RejectedBufferSwitches(),
              static_cast<uint64_t>(Threads * SwitchesEach));
    EXPECT_EQ(CountCalls("outputReady"), static_cast<std::size_t>(Blocks.load()));
    EXPECT_EQ(Faults.load(), 1) << "reported once";
    // Whatever was rejected or run last, no half holds anything but a block or silence.
    for (int Index = 0; Index < 2; ++Index) {
        const bool Played = OutputHalvesAre(Index, 0x1FFFFFFF) || OutputHalvesAre(Index, 0x20000000);
        EXPECT_TRUE(Played || OutputHalvesAre(Index, 0)) << Index;
    }
    Host->SetActive(false);
}

INSTANTIATE_TEST_SUITE_P(Callbacks, SwitchGuardThreadsTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                             return Info.param ? std::string("TimeInfo") : std::string("Plain");
                         });

} // namespace
