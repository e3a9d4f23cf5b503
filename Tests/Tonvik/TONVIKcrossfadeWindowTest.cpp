#include "KEP_PlatformFormat.h"
#include "KEP_PlatformProfile.h"
#include "KEP_TonvikFiles.h"
#include "TONVIKtestpattern.h"
#include "TONVIKwindowfixture.h"

#include <QImage>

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

// The setting in the setup dialog: the designed default (off) and a few lengths, a stored length
// that is none of them kept as its own entry; a choice reaches the engine at once, is named by
// the program line of the next test and is saved at the close.
TEST_F(CrossfadeWindowTest, SetupDialogChoosesTheLength) {
    const std::vector<std::string> Offered{"Off (instant switch)", "5 ms", "10 ms", "20 ms", "50 ms"};
    struct Case {
        const char* Name;
        const char* Stored; // nullptr: no key
        std::vector<std::string> Items;
        int ShownIndex;
    };
    std::vector<std::string> WithOdd = Offered;
    WithOdd.insert(WithOdd.begin() + 1, "2.5 ms");
    const Case Cases[] = {
        {"missing", nullptr, Offered, 0}, {"twenty", "20", Offered, 3}, {"odd length", "2.5", WithOdd, 1}};
    for (const Case& C : Cases) {
        WriteFileText(SettingsFileName(),
                      C.Stored ? std::string("[Settings]\nSwitch Crossfade=") + C.Stored + "\n" : "");
        ASSERT_NO_FATAL_FAILURE(StartProgram());
        // Through the menu, as the listener opens it; the choice is made with the select box's
        // arrow as a click would (the right arrow steps to the next entry).
        std::vector<std::string> Items;
        int Shown = -2;
        OnNextModal([&](QWidget* Modal) {
            if (Modal != Setup.get() || !Setup->isVisible()) return false;
            Items = Setup->SbCrossfade->Items();
            Shown = Setup->SbCrossfade->ItemIndex();
            QTest::mouseClick(Setup->SbCrossfade, Qt::LeftButton, {},
                              QPoint(Setup->SbCrossfade->width() - 4, Setup->SbCrossfade->height() / 2));
            Setup->close();
            return true;
        });
        Main->MiAudioSettings->trigger();
        EXPECT_EQ(Items, C.Items) << C.Name;
        EXPECT_EQ(Shown, C.ShownIndex) << C.Name;
        const auto& Lengths = Setup->CrossfadeLengths();
        ASSERT_EQ(Lengths.size(), C.Items.size());
        const double Chosen = Lengths[static_cast<std::size_t>(C.ShownIndex + 1)];
        EXPECT_EQ(Main->Engine().SwitchCrossfade(), Chosen) << C.Name;
        EXPECT_EQ(Main->Engine().SwitchCrossfadeSamples(),
                  std::lround(Chosen * Main->AsioHost->SampleRate() / 1000))
            << C.Name;
        Main->MiTestTrainingGain->trigger();
        EXPECT_TRUE(ContainsPattern(Main->EventLog().Lines().back(),
                                    "; Crossfade: " + FormatGeneral(Chosen, 4, 2) + " ms$"))
            << Main->EventLog().Lines().back();
        StopProgram();
        EXPECT_EQ(TKEPProfile(SettingsFileName()).ReadFloat("Settings", "Switch Crossfade", -1), Chosen)
            << C.Name;
        // The next start shows the saved length.
        ASSERT_NO_FATAL_FAILURE(StartProgram());
        Setup->show();
        ASSERT_GE(Setup->SbCrossfade->ItemIndex(), 0);
        EXPECT_EQ(Setup->SbCrossfade->Items()[static_cast<std::size_t>(Setup->SbCrossfade->ItemIndex())],
                  C.Items[static_cast<std::size_t>(C.ShownIndex + 1)])
            << C.Name;
        Setup->hide();
        StopProgram();
    }
}

// The dialog with its new row, for a look (the recorded picture is in the pixels test).
TEST_F(CrossfadeWindowTest, SetupDialogPicture) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    Setup->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Setup.get()));
    const QImage Image = Setup->grab().toImage();
    EXPECT_EQ(Image.size(), QSize(398, 94) * Setup->devicePixelRatioF());
    Image.save(QString::fromStdString(PictureFolder() + "/setup-crossfade.png"));
    // The new row lies inside the dialog: its box ends 8 pixels above the lower edge, as the rows
    // above end 6 pixels apart.
    EXPECT_EQ(Setup->SbCrossfade->y() + Setup->SbCrossfade->height(), Setup->height() - 8);
    Setup->hide();
}

} // namespace
