// The audio setup dialog TFmSetup: the ASIO driver, the output channel pair and the driver's
// own control panel. Every change takes effect at once; closing the dialog only hides it.
//
// The third row chooses the cross-fade between the banks (the "Switch Crossfade" setting of
// the main window, in milliseconds): off (the instant switch), 5, 10, 20 or 50 ms, and a stored
// length that is none of these as one more entry. The row shows the engine's length each time the
// dialog is shown; a choice reaches the engine at once and is saved when the main window closes.
//
// Life: created hidden right after the main window, which loads the stored driver (or, when
// none is stored, "ASIO4ALL v2" if listed, else the universal driver this program ships) and
// the stored pair; destroyed before the main window, writing the "Layout" and "Setup" keys.
//
// Thread: user-interface thread.
#pragma once

#include "KEP_GuiLabel.h"
#include "KEP_GuiPanel.h"
#include "KEP_GuiSelectBox.h"
#include "TONVIKbackground.h"

#include <QDialog>
#include <string>
#include <vector>

class TFmTONVIK;

// The driver chosen on a first start when "ASIO4ALL v2" is not installed.
inline constexpr const char* UniversalDriverName = "KEP PortAudio";

class TFmSetup : public QDialog, public TObject {
public:
    explicit TFmSetup(TFmTONVIK& MainWindow);
    ~TFmSetup() override;

    TGuiLabel* LbPreset = nullptr;
    TGuiSelectBox* SbDrivers = nullptr;
    TGuiPanel* PnControlPanel = nullptr;
    TGuiLabel* LbControlPanel = nullptr;
    TGuiLabel* LbOutputChannels = nullptr;
    TGuiSelectBox* SbChannels = nullptr;
    // Why the chosen driver gives no sound, under the driver row; hidden (and the dialog at its
    // designed size) while the driver works.
    TGuiLabel* LbDriverState = nullptr;
    TGuiLabel* LbCrossfade = nullptr;
    TGuiSelectBox* SbCrossfade = nullptr;

    void SbDriversChange();
    void SbChannelsChange();
    void LbControlPanelClick();
    void SbCrossfadeChange();
    // Fills the cross-fade row from the engine's length (no change reaches the engine).
    void ShowCrossfade();
    // The length of each entry of SbCrossfade, milliseconds (0: off).
    const std::vector<double>& CrossfadeLengths() const { return FCrossfadeLengths; }
    static inline const std::vector<double> OfferedCrossfades{0, 5, 10, 20, 50};
    // Shows Reason beside the driver ("" hides it).
    void ShowDriverState(const std::string& Reason);

    // Centres the dialog on Owner and shows it modally.
    void ShowModal(QWidget* Owner);

protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void showEvent(QShowEvent* Event) override;

private:
    void FormCreate();
    void FormDestroy();

    TFmTONVIK& FMain;
    TTonvikBackground FBackground;
    std::string FSettingsFileName;
    std::vector<double> FCrossfadeLengths;
    bool FShowingCrossfade = false;
};
