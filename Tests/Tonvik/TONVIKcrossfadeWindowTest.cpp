#include "KEP_PlatformFormat.h"
#include "KEP_PlatformProfile.h"
#include "KEP_TonvikFiles.h"
#include "TONVIKwindowfixture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>

namespace {

using CrossfadeWindowTest = TonvikWindowTest;

TEST_F(CrossfadeWindowTest, StoredTimeReachesTheEngineWithinItsLimits) {
    struct Case {
        const char* Stored; // nullptr: no key
        double Ms;
    };
    const Case Cases[] = {{nullptr, 0}, {"5", 5},   {"0", 0},     {"-3", 0},
                          {"abc", 0},   {"nan", 0}, {"500", 100}, {"2.5", 2.5}};
    for (const Case& C : Cases) {
        const std::string Name = C.Stored ? C.Stored : "(missing)";
        WriteFileText(SettingsFileName(),
                      C.Stored ? std::string("[Settings]\nSwitch Crossfade=") + C.Stored + "\n" : "");
        ASSERT_NO_FATAL_FAILURE(StartProgram(true, false));
        const double Rate = Main->AsioHost->SampleRate();
        ASSERT_GT(Rate, 0);
        EXPECT_EQ(Main->Engine().SwitchCrossfade(), C.Ms) << Name;
        EXPECT_EQ(Main->Engine().SwitchCrossfadeSamples(),
                  C.Ms > 0 ? std::max(1L, std::lround(C.Ms * Rate / 1000)) : 0)
            << Name;
        StopProgram();
        // Written back as it was taken.
        EXPECT_EQ(TKEPProfile(SettingsFileName()).ReadString("Settings", "Switch Crossfade", "none"),
                  FormatGeneral(C.Ms, 15, 0))
            << Name;
    }
}

// Counts, on the driver's thread, the blocks whose routed pair is neither bank's block as it
// is: the blocks of a fade.
struct TMixProbe {
    std::atomic<int> Blocks{0}, Mixed{0};
    void Attach(TFmTONVIK& Main) {
        // The handler the window installed, run as the host runs it.
        Main.AsioHost->SetOnBufferSwitch32([this, &Main, Handler = Main.AsioHost->OnBufferSwitch32()](
                                               TObject* Sender, TKEPArrayOfSingleFixedArray In,
                                               TKEPArrayOfSingleFixedArray Out) {
            Handler(Sender, In, Out);
            const int N = std::min(static_cast<int>(Main.AsioHost->BufferSize()), Main.Engine().BufferSize());
            bool Mix = false;
            for (int Ch = 0; Ch < 2 && Ch < static_cast<int>(Out.size()); ++Ch)
                Mix |= !std::equal(Out[Ch], Out[Ch] + N, Main.Engine().BankBlock(0, Ch)) &&
                       !std::equal(Out[Ch], Out[Ch] + N, Main.Engine().BankBlock(1, Ch));
            Mixed += Mix ? 1 : 0;
            ++Blocks;
        });
    }
};

TEST_F(CrossfadeWindowTest, SwitchingWhileAudioRunsFadesOnlyWithTheSetting) {
    for (const char* Stored : {"5", "0"}) {
        WriteFileText(SettingsFileName(), std::string("[Settings]\nSwitch Crossfade=") + Stored + "\n");
        ASSERT_NO_FATAL_FAILURE(StartProgram());
        TMixProbe Probe;
        Probe.Attach(*Main);
        // The probe must not outlive the audio, also when a check fails.
        struct TStopAudio {
            std::unique_ptr<TFmTONVIK>& M;
            ~TStopAudio() {
                if (M) M->AsioHost->SetActive(false);
            }
        } StopAudio{Main};
        Main->MiTestStart->trigger(); // the banks differ by the start difference
        QTest::mouseClick(Main->PnSelectorA, Qt::LeftButton);
        Main->BtMediaClick();
        ASSERT_TRUE(Main->AsioHost->Active());
        ASSERT_TRUE(WaitFor([&] { return Probe.Blocks.load() >= 5; }));
        for (QWidget* Selector : {Main->PnSelectorB, Main->PnSelectorA, Main->PnSelectorB}) {
            QTest::mouseClick(Selector, Qt::LeftButton);
            const int Seen = Probe.Blocks.load();
            ASSERT_TRUE(WaitFor([&] { return Probe.Blocks.load() >= Seen + 5; }));
        }
        if (std::string(Stored) == "5") {
            EXPECT_GE(Probe.Mixed.load(), 3) << "each of the three switches fades";
        } else {
            EXPECT_EQ(Probe.Mixed.load(), 0) << "every block is one bank's own";
        }
        Main->AsioHost->SetActive(false);
        StopProgram();
    }
}

} // namespace
