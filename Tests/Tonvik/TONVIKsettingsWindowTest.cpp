/*
 * Starts the main window and compares what reaches its sliders, labels, audio engine and setup
 * dialog with stored values or defaults. The settings file links two runs: StartProgram reads it
 * and StopProgram writes it, so a test puts text there before the start or reads it after the
 * stop. The tests cover a missing file, good and bad values mixed, and a save followed by a second
 * start.
 */
#include "KEP_PlatformProfile.h"
#include "KEP_TonvikFiles.h"
#include "TONVIKwindowfixture.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace {

using SettingsWindowTest = TonvikWindowTest;

int IndexOf(const std::vector<std::string>& Names, const std::string& Name) {
    const auto It = std::find(Names.begin(), Names.end(), Name);
    return It == Names.end() ? -1 : static_cast<int>(It - Names.begin());
}

TEST_F(SettingsWindowTest, FirstStartWithoutASettingsFile) {
    StartProgram(false);
    const auto& Names = Main->AsioHost->DriverList();
    const int Asio4All = IndexOf(Names, "ASIO4ALL v2");
    // ASIO4ALL is preferred and the universal driver is the fallback; with neither in the list the
    // expected index is -1.
    EXPECT_EQ(Setup->SbDrivers->ItemIndex(), Asio4All >= 0 ? Asio4All : IndexOf(Names, UniversalDriverName));
    EXPECT_EQ(Main->SliderVolume->Position(), -3);
    EXPECT_EQ(Main->LbVolumeValue->Caption(), "-3 dB");
    EXPECT_NEAR(Main->Engine().VolumeFactor(), std::pow(10.0, -3.0 / 20), 1e-6);
    EXPECT_EQ(Main->Engine().PeakReleaseTime(), 5);
    EXPECT_FALSE(Main->MiLatchButtons->isChecked());
    // The slider stands at 15 while the label and the filter are at 0, so its position is not the
    // gain in force after a first start.
    EXPECT_EQ(Main->SliderGain->Position(), 15);
    EXPECT_EQ(Main->LbGainValue->Caption(), "0 dB");
    EXPECT_EQ(Main->Engine().PeakFilter(0, 0).Gain(), 0);
    // The restored filter settings reach the filters and the labels.
    EXPECT_EQ(Main->Engine().PeakFilter(1, 1).Frequency(), 1000);
    EXPECT_EQ(Main->Engine().PeakFilter(1, 1).Bandwidth(), 3);
    EXPECT_EQ(Main->LbFrequencyValue->Caption(), "1000 Hz");
    EXPECT_EQ(Main->LbBandwidthValue->Caption(), "3");
    EXPECT_EQ(Main->ClientHeight(), Main->BtMedia->Top() + Main->BtMedia->Height() + 4);
    EXPECT_EQ(Main->LbSelectionX->Font().Color(), OrangeColor);
    // X plays a drawn bank already.
    EXPECT_TRUE(Main->Procedure().HiddenBank() == 1 || Main->Procedure().HiddenBank() == 2);
}

TEST_F(SettingsWindowTest, StoredValuesBadValuesAndADriverBeyondTheList) {
    WriteFileText(SettingsFileName(), "[Test]\nVolume=abc\nPeak Release Time=2.5\nGain=-6\nFrequency=2000\n"
                                      "Bandwidth=0.5\nFile=/nowhere/song.mp3\n[Settings]\nLatch Buttons=1\n"
                                      "[Setup]\nASIO Driver=9999\n");
    StartProgram(false);
    EXPECT_EQ(Main->SliderVolume->Position(), -3) << "a bad real gives the default";
    EXPECT_EQ(Main->Engine().PeakReleaseTime(), 2.5);
    EXPECT_EQ(Main->SliderGain->Position(), -6);
    EXPECT_EQ(Main->LbGainValue->Caption(), "-6 dB");
    EXPECT_EQ(Main->Engine().PeakFilter(0, 1).Gain(), -6) << "the enabled gain slider sets all four filters";
    EXPECT_EQ(Main->Engine().PeakFilter(1, 0).Frequency(), 2000);
    EXPECT_EQ(Main->Engine().PeakFilter(1, 0).Bandwidth(), 0.5);
    EXPECT_EQ(Main->LbFrequencyValue->Caption(), "2 kHz");
    EXPECT_TRUE(Main->MiLatchButtons->isChecked());
    // Index 9999 is cut to the last entry. The size becomes an int before the subtraction, so an
    // empty list would give -1 and not a huge unsigned number.
    EXPECT_EQ(Setup->SbDrivers->ItemIndex(), static_cast<int>(Main->AsioHost->DriverList().size()) - 1);
    EXPECT_EQ(Main->Player->Filename(), "") << "a stored file that is gone leaves pink noise";
}

TEST_F(SettingsWindowTest, SaveOrderAndRoundTrip) {
    StartProgram(false);
    Main->SliderVolume->SetPosition(-12.5f);
    Main->MiLatchButtons->trigger();
    Main->SliderBandwidth->SetPosition(0.1f);
    StopProgram();
    const auto L = Lines(SettingsFileName());
    std::vector<std::string> Keys;
    // A section line has no equals sign, so find gives npos and substr keeps it whole;
    // "Volume=-12.5" becomes "Volume".
    for (const std::string& Line : L) Keys.push_back(Line.substr(0, Line.find('=')));
    const std::vector<std::string> Want = {
        "[Test]",    "Volume",    "Peak Release Time", "Gain",          "Frequency",
        "Bandwidth", "File",      "[Settings]",        "Latch Buttons", "Switch Crossfade",
        "[Layout]",  "Setup Top", "Setup Left",        "[Setup]",       "ASIO Driver"};
    // Fewer than 15 lines must end the test here, since the range built next would run past the
    // end of Keys. Further lines may follow and are not compared.
    ASSERT_GE(Keys.size(), Want.size());
    EXPECT_EQ(std::vector<std::string>(Keys.begin(), Keys.begin() + static_cast<long>(Want.size())), Want);
    const TKEPProfile Ini(SettingsFileName());
    EXPECT_EQ(Ini.ReadString("Test", "Volume", ""), "-12.5");
    // 0.1f is not exactly a tenth: widened to double it is 0.10000000149..., and the file keeps 15
    // significant digits of that. -12.5 is exact in binary and comes back unchanged.
    EXPECT_EQ(Ini.ReadString("Test", "Bandwidth", ""), "0.100000001490116");
    EXPECT_EQ(Ini.ReadString("Test", "Gain", ""), "15");
    EXPECT_EQ(Ini.ReadString("Test", "File", "x"), "");
    EXPECT_TRUE(Ini.ReadBool("Settings", "Latch Buttons", false));
    StartProgram(false);
    EXPECT_EQ(Main->SliderVolume->Position(), -12.5);
    EXPECT_TRUE(Main->MiLatchButtons->isChecked());
    EXPECT_FLOAT_EQ(Main->SliderBandwidth->Position(), 0.1f);
}

} // namespace
