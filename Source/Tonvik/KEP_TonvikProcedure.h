// The adaptive ABX test procedure: the state of one listening test, the listener's selections
// and answers, the filter gains of both banks and the level compensation, and the event log
// lines. The window it belongs to supplies the controls through ITonvikProcedureView.
//
// d (Difference) follows the adaptive rule of KEP_ResultsStaircase.h: it starts at 10 dB (or the
// start given to BeginTest) when a test starts and is multiplied by 0.75 after a correct answer,
// 3.1 after a wrong one and 1.6 after a skip. Bank A is cut by d/2, bank B boosted by d/2;
// the level factor is 10^(-d/40) (0 from d = 800 on). X is drawn anew for every trial.
//
// Thread: user-interface thread. Failure: a selection other than 0, 1 or 2 raises
// EKEPError("Wrong tag!") with Selection already holding the bad value and the played bank
// unchanged.
#pragma once

#include "KEP_ResultsStaircase.h"
#include "KEP_TonvikEngine.h"
#include "KEP_TonvikEventLog.h"

#include <string>

class ITonvikProcedureView {
public:
    virtual ~ITonvikProcedureView() = default;
    // Font colours of the three selection labels: the selected one orange, the others black.
    virtual void ShowSelection(int Selection) = 0;
    // Moves the gain slider (it clamps to -15..15); a change of position runs its change
    // handler, which ends in TTonvikProcedure::GainSliderChanged.
    virtual void SetGainSliderPosition(double Position) = 0;
    virtual void SetGainCaption(const std::string& Caption) = 0;
    virtual void SetInformation(const std::string& Caption) = 0;
    // Removes the answer handlers and starts the 500 ms lock-out timer.
    virtual void LockAnswers() = 0;
    // End of a full test (results, survey, mail).
    virtual void FinishTest() = 0;
};

class TTonvikProcedure {
public:
    TTonvikProcedure(ITonvikProcedureView& View, TTonvikAudioEngine& Engine, TTonvikEventLog& Log)
        : FView(View), FEngine(Engine), FLog(Log) {}

    double Difference() const { return FDifference; }
    int TrialCount() const { return FTrialCount; }
    int TrialLimit() const { return FTrialLimit; }
    int HiddenBank() const { return FHiddenBank; }
    int Selection() const { return FSelection; }
    bool FullTest() const { return FFullTest; }

    // Time stamp, " - " and Message as one log line; Message alone becomes the information text.
    void LogEvent(const std::string& Message);

    // TrialLimit, FullTest and the d of the first trial (dB, > 0), then StartTest.
    void BeginTest(int TrialLimit, bool FullTest, double StartDifference = InitialDifference);
    void StartTest();
    void ApplyDifference();
    void DrawHiddenBank();
    void SetSelection(int Value);
    void ShowSelectionGain();
    void AnswerTrial(bool Correct);
    void SkipTrial();

    // The gain slider moved to Position: with the slider enabled all four filters take it;
    // the caption shows it in every case.
    void GainSliderChanged(double Position, bool SliderEnabled);

private:
    void Answer(TTrialAnswer Given);

    ITonvikProcedureView& FView;
    TTonvikAudioEngine& FEngine;
    TTonvikEventLog& FLog;
    double FDifference = 0.0;
    int FTrialCount = 0;
    int FTrialLimit = 0;
    int FHiddenBank = 0;
    int FSelection = 0;
    bool FFullTest = false;
    double FStartDifference = InitialDifference;
};
