// The null driver module, found through the build tree's registry file and run in real time.
#include "KEP_AsioHost.h"
#include "KEP_PlatformRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Switches counted against the wall-clock time the host ran. The driver keeps an absolute
// schedule, so only the start-up of its thread (a fraction of a block) and the last block in
// progress at the stop separate the count from elapsed time / period; the slack also allows
// for a loaded machine whose catch-up is still in flight when the test stops.
constexpr double SwitchCountSlackBlocks = 3.0;
constexpr double SwitchCountLowFactor = 0.97;

class NullDriverThreads : public ::testing::Test {
protected:
    void SetUp() override {
        KEPSetRegistry(nullptr); // the program's own registry files
        Host = std::make_unique<TAsioHost>();
        const auto& Names = Host->DriverList();
        const auto It = std::find(Names.begin(), Names.end(), "KEP Null");
        ASSERT_NE(It, Names.end()) << "KEP Null is not registered in " << KEPRegistryFileNames().size()
                                   << " registry files; build the kep_asio_null target";
        Index = static_cast<int>(It - Names.begin());
    }

    std::unique_ptr<TAsioHost> Host;
    int Index = -1;
};

TEST_F(NullDriverThreads, RunsTheHostAtTheSampleRateInTheDocumentedShape) {
    std::atomic<int> Switches{0};
    std::atomic<bool> ShapeOk{true};
    Host->SetPreventClipping(TPreventClipping::pcDigital);
    Host->SetOnBufferSwitch32([&](TObject*, TKEPArrayOfSingleFixedArray In, TKEPArrayOfSingleFixedArray Out) {
        if (In.size() != 2 || Out.size() != 8) ShapeOk = false;
        for (std::size_t C = 0; C < Out.size(); ++C) std::fill_n(Out[C], 512, C == 3 ? 0.5f : 0.0f);
        Out[5][7] = 4.0f; // clipped to full scale before the driver sees it
        Switches.fetch_add(1, std::memory_order_relaxed);
    });
    Host->SetDriverIndex(Index);
    ASSERT_EQ(Host->DriverIndex(), Index);
    EXPECT_EQ(Host->DriverName(), "KEP Null");
    EXPECT_EQ(Host->InputChannelCount(), 2);
    EXPECT_EQ(Host->OutputChannelCount(), 8);
    ASSERT_EQ(Host->BufferSize(), 512u);
    EXPECT_EQ(Host->SampleRate(), 44100.0);
    EXPECT_STREQ(Host->OutputChannelInfos(7).name, "Null Out 8");
    EXPECT_TRUE(Host->CanDos().Contains(TAsioCanDo::acdOutputMeter));

    const auto Started = std::chrono::steady_clock::now();
    Host->SetActive(true);
    ASSERT_TRUE(Host->Active());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    Host->SetActive(false);
    const double Elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count();
    const int Count = Switches.load();
    const double Expected = Elapsed * 44100.0 / 512.0;
    EXPECT_GE(Count, SwitchCountLowFactor * Expected - SwitchCountSlackBlocks)
        << Count << " switches in " << Elapsed << " s";
    EXPECT_LE(Count, Expected + 1.0) << Count << " switches in " << Elapsed << " s";
    EXPECT_TRUE(ShapeOk.load());
    // The driver's meter saw what the host converted: 0.5 on output 3, full scale on 5, silence on 0.
    EXPECT_NEAR(Host->GetOutputMeter(3), 0x40000000, 2);
    EXPECT_EQ(Host->GetOutputMeter(5), 0x7FFFFFFF);
    EXPECT_EQ(Host->GetOutputMeter(0), 0);
    const int AfterStop = Switches.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Switches.load(), AfterStop) << "no switch after stop returned";
}

TEST_F(NullDriverThreads, WithoutTimeInfoSupportThePositionComesFromTheDriverEveryHalf) {
    Host->SetSupports(TAsioSupports{});
    std::vector<int64_t> Positions;
    Positions.reserve(1000);
    std::atomic<int> Count{0};
    Host->OnUpdateSamplePos = [&](TObject*, int64_t Position) {
        if (Positions.size() < Positions.capacity()) Positions.push_back(Position);
        Count.fetch_add(1);
    };
    Host->SetDriverIndex(Index);
    ASSERT_EQ(Host->DriverIndex(), Index);
    Host->SetActive(true);
    for (int i = 0; i < 200 && Count.load() < 10; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Host->SetActive(false);
    ASSERT_GE(Positions.size(), 10u);
    for (std::size_t i = 0; i < Positions.size(); ++i)
        EXPECT_EQ(Positions[i], static_cast<int64_t>(i) * 512) << i;
    // The plain switch fills the host's own time record from getSamplePosition; the time-info
    // switch would have left it untouched.
    EXPECT_EQ(Host->AsioTime().SamplePos(), static_cast<int64_t>(Count.load() - 1) * 512);
    EXPECT_TRUE(Host->AsioTime().Flags().Contains(TATFlag::atSamplePositionValid));
}

TEST_F(NullDriverThreads, PropertyChangesWhileRunningDoNotRaceTheDriverThread) {
    std::atomic<int64_t> Switches{0};
    std::atomic<int64_t> LastPosition{-1};
    Host->OnUpdateSamplePos = [&](TObject*, int64_t Position) { LastPosition.store(Position); };
    Host->SetOnBufferSwitch32(
        [&](TObject* Sender, TKEPArrayOfSingleFixedArray, TKEPArrayOfSingleFixedArray Out) {
            const auto N = static_cast<TAsioHost*>(Sender)->BufferSize();
            for (float* Block : Out) std::fill_n(Block, N, 0.25f);
            Switches.fetch_add(1);
        });
    Host->SetDriverIndex(Index);
    ASSERT_EQ(Host->DriverIndex(), Index);
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int Round = 0;
    while (std::chrono::steady_clock::now() < Deadline) {
        Host->SetActive(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        Host->SetSampleRate(Round % 2 ? 48000.0 : 96000.0);
        (void)Host->GetOutputMeter(Round % 8);
        (void)Host->OutputChannelInfos(Round % 8);
        if (Round % 10 == 9) {
            // Reselecting while running: stop, release, load, start again.
            Host->SetDriverIndex(-1);
            Host->SetDriverIndex(Index);
            ASSERT_EQ(Host->DriverIndex(), Index);
        }
        Host->SetActive(false);
        ++Round;
    }
    EXPECT_GT(Switches.load(), 20);
    EXPECT_GE(LastPosition.load(), 0);
    Host->SetActive(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Host.reset(); // destruction while running
}

} // namespace
