// The survey dialog at the end of a full test: speaker or headphone setup, gender (two LEDs
// used as a two-way choice) and age. It checks nothing and has no cancel: OK or any other way
// of closing gives the same result.
//
// Thread: user-interface thread.
#pragma once

#include "KEP_GuiLED.h"
#include "KEP_GuiLabel.h"
#include "KEP_GuiPanel.h"
#include "TONVIKbackground.h"

#include <QDialog>
#include <QLineEdit>

class TFmSurvey : public QDialog, public TObject {
public:
    explicit TFmSurvey(QWidget* Owner);

    TGuiLabel *LbSetup = nullptr, *LbGender = nullptr, *LbGenderMale = nullptr, *LbGenderFemale = nullptr;
    TGuiLabel *LbAge = nullptr, *LbOK = nullptr;
    TGuiPanel *PnSetup = nullptr, *PnAge = nullptr, *PnOK = nullptr;
    QLineEdit *EdSetup = nullptr, *EdAge = nullptr;
    TGuiLED *LEDGenderMale = nullptr, *LEDGenderFemale = nullptr;

    void LbGenderMaleClick();
    void LbGenderFemaleClick();
    void PnOKClick();

protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void showEvent(QShowEvent* Event) override;

private:
    TTonvikBackground FBackground;
};
