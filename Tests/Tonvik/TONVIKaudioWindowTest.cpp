#include "KEP_PlatformProfile.h"
#include "KEP_TonvikFiles.h"
#include "KEP_TonvikTestAlloc.h"
#include "TONVIKtestpattern.h"
#include "TONVIKwindowfixture.h"

#include <QSignalSpy>
#include <QThread>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Observes the blocks the window's handler produces on the driver's thread: each block is
// compared with the engine's bank blocks right after the handler ran, and the allocations
// made inside the handler are counted.
struct TBlockProbe {
    static constexpr int Channels = 8;
    std::atomic<int> Blocks{0};
    std::atomic<int> Mismatches{0};
    std::atomic<int> WrongBank{0};
    std::atomic<std::size_t> Allocations{0};
    std::atomic<int> ExpectedBank{-1};
    std::atomic<int> ExpectedFirst{0};
    std::atomic<int> NonZeroOutside{0};
    std::atomic<int> NonZeroInside{0};
    std::atomic<int> ChangedOutside{0};
    // With WatchOld/WatchNew set (the first channels of two pairs): blocks with sound on the
    // new pair, and those of them with sound on the old pair as well.
    std::atomic<int> WatchOld{-1};
    std::atomic<int> WatchNew{-1};
    std::atomic<int> NewPairBlocks{0};
    std::atomic<int> OldPairHeard{0};
    std::array<std::vector<float>, Channels> Last;

    void Attach(TFmTONVIK& Main) {
        for (auto& L : Last) L.assign(8192, 0.0f);
        // The handler the window installed, run as the host runs it.
        Main.AsioHost->SetOnBufferSwitch32(
            [this, &Main, Handler = Main.AsioHost->OnBufferSwitch32()](
                TObject* Sender, TKEPArrayOfSingleFixedArray In, TKEPArrayOfSingleFixedArray Out) {
                const int N = static_cast<int>(Main.AsioHost->BufferSize());
                {
                    TAllocationCounter Count;
                    Handler(Sender, In, Out);
                    Allocations += Count.Allocations();
                }
                const int Bank = ExpectedBank.load();
                const int First = ExpectedFirst.load();
                TTonvikAudioEngine& E = Main.Engine();
                std::array<bool, Channels> Sound{};
                for (int Ch = 0; Ch < static_cast<int>(Out.size()) && Ch < Channels; ++Ch) {
                    const bool InPair = Ch == First || Ch == First + 1;
                    bool Any = false, Changed = false;
                    for (int k = 0; k < N && k < 8192; ++k) {
                        Any |= Out[Ch][k] != 0.0f;
                        Changed |= Out[Ch][k] != Last[Ch][k];
                        Last[Ch][k] = Out[Ch][k];
                    }
                    Sound[static_cast<std::size_t>(Ch)] = Any;
                    if (InPair && Any) ++NonZeroInside;
                    if (!InPair && Any) ++NonZeroOutside;
                    if (!InPair && Changed) ++ChangedOutside;
                    if (InPair && Bank >= 0) {
                        const float* Want = E.BankBlock(Bank, Ch - First);
                        const float* Other = E.BankBlock(1 - Bank, Ch - First);
                        if (!std::equal(Out[Ch], Out[Ch] + N, Want)) ++Mismatches;
                        if (std::equal(Out[Ch], Out[Ch] + N, Other)) ++WrongBank;
                    }
                }
                const int Old = WatchOld.load(), New = WatchNew.load();
                const auto Heard = [&](int Pair) {
                    return Sound[static_cast<std::size_t>(Pair)] || Sound[static_cast<std::size_t>(Pair + 1)];
                };
                if (Old >= 0 && New >= 0 && Heard(New)) {
                    ++NewPairBlocks;
                    if (Heard(Old)) ++OldPairHeard;
                }
                ++Blocks;
            });
    }
    void Reset() {
        Blocks = 0;
        Mismatches = 0;
        WrongBank = 0;
        NonZeroOutside = 0;
        NonZeroInside = 0;
        ChangedOutside = 0;
    }
};

using AudioWindowTest = TonvikWindowTest;

TEST_F(AudioWindowTest, BlocksCarryTheStateOnTheChosenPairOnly) {
    StartProgram();
    ASSERT_EQ(Main->AsioHost->OutputChannelCount(), 8);
    ASSERT_EQ(Setup->SbChannels->Items().size(), 4u);
    EXPECT_EQ(Setup->SbChannels->ItemIndex(), 0);
    TBlockProbe Probe;
    Probe.Attach(*Main);
    struct TStopAudio {
        TFmTONVIK& M;
        ~TStopAudio() { M.AsioHost->SetActive(false); }
    } StopAudio{*Main};
    Main->MiTestStart->trigger();
    QTest::mouseClick(Main->PnSelectorB, Qt::LeftButton);
    Probe.ExpectedBank = 1;
    Main->BtMediaClick();
    ASSERT_TRUE(Main->AsioHost->Active());
    EXPECT_EQ(Main->BtMedia->ButtonState(), TMediaButtonState::mbsPause);
    ASSERT_TRUE(WaitFor([&] { return Probe.Blocks.load() >= 10; }));
    EXPECT_EQ(Probe.Mismatches.load(), 0);
    EXPECT_EQ(Probe.WrongBank.load(), 0);
    EXPECT_EQ(Probe.NonZeroOutside.load(), 0);
    EXPECT_GT(Probe.NonZeroInside.load(), 0);

    // Bank A while running; the other bank is still metered.
    Probe.ExpectedBank = -1;
    QTest::mouseClick(Main->PnSelectorA, Qt::LeftButton);
    Probe.Reset();
    Probe.ExpectedBank = 0;
    ASSERT_TRUE(WaitFor([&] { return Probe.Blocks.load() >= 10; }));
    EXPECT_LE(Probe.Mismatches.load(), 2) << "at most the blocks around the switch";
    EXPECT_GT(Main->Engine().Peak(1, 0), 0);

    // Another pair: only it is written from then on, and the old pair is silent from the first
    // block that plays the new one (it does not repeat its last block).
    Probe.ExpectedBank = -1;
    Probe.WatchOld = 0;
    Probe.WatchNew = 4;
    Setup->SbChannels->SetItemIndex(2);
    EXPECT_EQ(Main->Engine().ChannelPairOffset(), 4);
    ASSERT_TRUE(WaitFor([&] { return Probe.NewPairBlocks.load() >= 5; }));
    EXPECT_EQ(Probe.OldPairHeard.load(), 0) << "the pair left behind still sounds";
    Probe.WatchOld = -1;
    Probe.WatchNew = -1;
    Probe.ExpectedFirst = 4;
    Probe.Reset();
    Probe.ExpectedBank = 0;
    ASSERT_TRUE(WaitFor([&] { return Probe.Blocks.load() >= 10; }));
    EXPECT_EQ(Probe.Mismatches.load(), 0);
    EXPECT_EQ(Probe.ChangedOutside.load(), 0);

    // d of 800 and more: silence.
    Probe.ExpectedBank = -1;
    // Wrong answers only: 10 * 3.1^4 > 800 long before the trial limit.
    while (Main->Procedure().Difference() < 800) {
        if (Main->Procedure().HiddenBank() == 1)
            Main->LbXisBClick();
        else
            Main->LbXisAClick();
        Main->ResultButtonEnablerTimer();
    }
    EXPECT_EQ(Main->Procedure().TrialCount(), 4);
    EXPECT_EQ(Main->Engine().LevelFactor(), 0.0);
    QTest::qWait(50);
    Probe.Reset();
    ASSERT_TRUE(WaitFor([&] { return Probe.Blocks.load() >= 5; }));
    EXPECT_EQ(Probe.NonZeroInside.load(), 0);
    EXPECT_EQ(Probe.Allocations.load(), 0u) << "the block handler allocates";
    Main->BtMediaClick();
    EXPECT_FALSE(Main->AsioHost->Active());
}

TEST_F(AudioWindowTest, FullScaleBurstLightsTheClipLedAtTheNextCheck) {
    StartProgram();
    QSignalSpy Ticks(&Main->PeakCheck, &QTimer::timeout);
    Main->BtMediaClick();
    ASSERT_TRUE(WaitFor([&] { return Main->Engine().MaxPeak() > 0; }));
    ASSERT_TRUE(WaitFor([&] { return Ticks.count() > 0; }));
    EXPECT_EQ(Main->ClipLED->Brightness_Percent(), 0) << "pink noise at -3 dB stays below full scale";
    // Volume far above full scale: the next 50 ms check lights the LED.
    Main->Engine().SetVolumeFactor(8);
    ASSERT_TRUE(WaitFor([&] { return Main->Engine().MaxPeak() > 1.5; }));
    const qsizetype Seen = Ticks.count();
    ASSERT_TRUE(WaitFor([&] { return Ticks.count() > Seen; }, 1000));
    EXPECT_GT(Main->ClipLED->Brightness_Percent(), 95);
    // The peak is held: after the burst the LED stays lit while the held peak decays slowly.
    Main->Engine().SetVolumeFactor(0.1);
    QTest::qWait(120);
    EXPECT_GT(Main->ClipLED->Brightness_Percent(), 90);
    Main->BtMediaClick();
}

TEST_F(AudioWindowTest, VolumeSliderSetsTheFactorAndItsCaption) {
    StartProgram(false);
    struct Case {
        float Position;
        double Factor;
        const char* Caption;
    };
    const Case Cases[] = {{-30, 0.0316228, "-30 dB"}, {3, 1.4125375, "3 dB"}, {-6, 0.5011872, "-6 dB"}};
    for (const Case& C : Cases) {
        Main->SliderVolume->SetPosition(C.Position);
        EXPECT_NEAR(Main->Engine().VolumeFactor(), C.Factor, 1e-6) << C.Caption;
        EXPECT_EQ(Main->LbVolumeValue->Caption(), C.Caption);
    }
}

TEST_F(AudioWindowTest, SetupDialogListsThePairsAndRestoresTheSelection) {
    TKEPProfile(SettingsFileName()).WriteInteger("Setup", "Output Channel Pair Index", 3);
    StartProgram();
    EXPECT_EQ(Setup->SbChannels->ItemIndex(), 3);
    EXPECT_EQ(Main->Engine().ChannelPairOffset(), 6);
    for (const std::string& Item : Setup->SbChannels->Items())
        EXPECT_NE(Item.find(" / "), std::string::npos) << Item;
    // Choosing the driver again empties the pair list until a pair is chosen; the offset stays.
    Setup->SbDriversChange();
    EXPECT_EQ(Setup->SbChannels->ItemIndex(), -1);
    EXPECT_EQ(Main->Engine().ChannelPairOffset(), 6);
    Setup->SbChannels->SetItemIndex(1);
    EXPECT_EQ(Main->Engine().ChannelPairOffset(), 2);
    Setup->LbControlPanelClick(); // the null driver has no panel; nothing happens
    StopProgram();
    EXPECT_EQ(TKEPProfile(SettingsFileName()).ReadInteger("Setup", "Output Channel Pair Index", -1), 1);
}

TEST_F(AudioWindowTest, ADriverFaultNoticedOnTheDriversThreadIsShownAndLoggedOnce) {
    StartProgram();
    const std::size_t LinesBefore = Main->EventLog().Count();
    // The host notes the fault on the thread of the rejected call, once per driver instance.
    std::thread([&] { Main->AsioHost->OnBufferSwitchFault(Main->AsioHost.get()); }).join();
    ASSERT_TRUE(WaitFor([&] { return Main->EventLog().Count() > LinesBefore; }));
    QTest::qWait(20);
    ASSERT_EQ(Main->EventLog().Count(), LinesBefore + 1);
    const std::string Line = Main->EventLog().Lines().back();
    EXPECT_NE(
        Line.find(
            " - Audio driver fault: KEP Null called the buffer switch while a switch was still running"),
        std::string::npos)
        << Line;
    EXPECT_EQ(Main->LbInformation->Caption(), Line.substr(Line.find(" - ") + 3));
    EXPECT_EQ(Main->Notice(), Main->LbInformation->Caption());
}

TEST_F(AudioWindowTest, ClosingWhileAudioRunsStopsTheHostBeforeAnythingIsFreed) {
    StartProgram();
    Main->MiTestTrainingGain->trigger();
    Main->BtMediaClick();
    ASSERT_TRUE(Main->AsioHost->Active());
    ASSERT_TRUE(WaitFor([&] { return Main->Engine().MaxPeak() > 0; }));
    QTest::qWait(20);
    StopProgram(); // the address checker catches a block reaching freed objects
    // The settings and the dialog's keys are written before the event log, which comes last.
    const auto Time = [](const std::string& Name) { return std::filesystem::last_write_time(Name); };
    EXPECT_LE(Time(SettingsFileName()), Time(TempLogFileName()));
    EXPECT_TRUE(ContainsPattern(ReadFileText(TempLogFileName()),
                                " - training test started\r\n[0-9:]+ - Program: Tonvik [^\r\n]*\r\n$"));
    EXPECT_EQ(TKEPProfile(SettingsFileName()).ReadInteger("Setup", "Output Channel Pair Index", -1), 0);
}

using AudioWindowThreadsTest = TonvikWindowTest;

// The user-interface thread changes everything the audio thread reads while the null driver
// runs the real handler; run under the thread checker.
TEST_F(AudioWindowThreadsTest, StateChangesWhileTheDriverRuns) {
    StartProgram(true, false);
    QSignalSpy Ticks(&Main->PeakCheck, &QTimer::timeout);
    Main->MiTestTrainingGain->trigger();
    Main->BtMediaClick();
    ASSERT_TRUE(Main->AsioHost->Active());
    for (int i = 0; i < 200; ++i) {
        Main->FormKeyPress("abx"[i % 3]);
        if (i % 7 == 0) {
            Main->LbXisAClick();
            Main->ResultButtonEnablerTimer();
        }
        Main->SliderVolume->SetPosition(static_cast<float>(-30 + i % 33));
        Main->SliderFrequency->SetPosition(static_cast<float>(100 + 50 * (i % 40)));
        Main->SliderBandwidth->SetPosition(0.5f + static_cast<float>(i % 10) * 0.2f);
        Setup->SbChannels->SetItemIndex(i % 4);
        QTest::qWait(2);
    }
    EXPECT_GT(Ticks.count(), 0);
    EXPECT_GT(Main->Engine().MaxPeak(), 0);
    Main->BtMediaClick();
    EXPECT_FALSE(Main->AsioHost->Active());
}

// A driver asks for a reset on its own thread while the test plays: the window reloads the
// driver on its own thread once the request has returned, and playback goes on.
TEST_F(AudioWindowThreadsTest, ADriverResetRequestReloadsOnTheWindowThread) {
    StartProgram(true, false);
    Main->MiTestTrainingGain->trigger();
    Main->BtMediaClick();
    ASSERT_TRUE(Main->AsioHost->Active());
    const int Driver = Main->AsioHost->DriverIndex();
    std::atomic<int> Resets{0};
    std::atomic<bool> ResetOnWindowThread{false};
    Main->AsioHost->OnReset = [&](TObject*) {
        ResetOnWindowThread.store(QThread::currentThread() == Main->thread());
        Resets.fetch_add(1);
    };
    std::thread([&] { Main->AsioHost->Dispatch(TAsioNotification{PM_ASIO, 0, 0}); }).join();
    ASSERT_TRUE(WaitFor([&] { return Resets.load() > 0; }));
    EXPECT_EQ(Resets.load(), 1);
    EXPECT_TRUE(ResetOnWindowThread.load());
    EXPECT_FALSE(Main->AsioHost->ResetRequested());
    EXPECT_TRUE(Main->AsioHost->Active());
    EXPECT_EQ(Main->AsioHost->DriverIndex(), Driver);
    EXPECT_EQ(Errors, std::vector<std::string>{});
    Main->AsioHost->OnReset = nullptr;
    Main->BtMediaClick();
}

} // namespace
