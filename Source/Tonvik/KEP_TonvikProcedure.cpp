/*
 * Runs the trials of one listening test and keeps engine, view and log in step. StartTest sets the
 * first d and draws X; from then on each answer goes through Answer, which logs it, then either
 * finishes the test or derives the next d, applies it and draws X again. FDifference, FHiddenBank
 * and FSelection are the shared state from which the gains, the played bank and the slider are
 * set.
 */
#include "KEP_TonvikProcedure.h"

#include "KEP_Common.h"
#include "KEP_PlatformFormat.h"
#include "KEP_Types.h"

void TTonvikProcedure::LogEvent(const std::string& Message) {
    FLog.Add(TimeStamp() + " - " + Message);
    FView.SetInformation(Message);
}

void TTonvikProcedure::BeginTest(int TrialLimit, bool FullTest, double StartDifference) {
    FTrialLimit = TrialLimit;
    // A start of zero or below falls back to InitialDifference.
    FStartDifference = StartDifference > 0 ? StartDifference : InitialDifference;
    FFullTest = FullTest;
    StartTest();
}

void TTonvikProcedure::StartTest() {
    // The first trial reaches the audio thread as one set: gains, level and bank together.
    const TTonvikAudioEngine::TUpdate Update(FEngine);
    FDifference = FStartDifference;
    FTrialCount = 0;
    FHiddenBank = 1 + GeneralRandomInt(2);
    ApplyDifference();
    DrawHiddenBank();
    ShowSelectionGain();
}

void TTonvikProcedure::ApplyDifference() {
    // With d = 10 the banks get -5 and +5 dB, and the level factor for -5 dB is about 0.56.
    FEngine.SetBankGains(-0.5 * FDifference, 0.5 * FDifference);
    FEngine.SetLevelFactor(DecibelToAmplitude(static_cast<float>(-0.5 * FDifference)));
}

void TTonvikProcedure::DrawHiddenBank() {
    FHiddenBank = 1 + GeneralRandomInt(2);
    // While A or B is selected the played bank must not change; SetSelection(0) applies the draw
    // later.
    if (FSelection == 0) FEngine.SetPlayedBank(FHiddenBank - 1);
}

void TTonvikProcedure::SetSelection(int Value) {
    if (Value == FSelection) return;
    FSelection = Value;
    switch (Value) {
    case 0:
        FLog.Add(TimeStamp() + " - Selection: X");
        // Before the first draw X has no bank of its own; it keeps playing what plays.
        if (FHiddenBank == 1 || FHiddenBank == 2) FEngine.SetPlayedBank(FHiddenBank - 1);
        break;
    case 1:
        FLog.Add(TimeStamp() + " - Selection: A");
        FEngine.SetPlayedBank(0);
        break;
    case 2:
        FLog.Add(TimeStamp() + " - Selection: B");
        FEngine.SetPlayedBank(1);
        break;
    default:
        throw EKEPError("Wrong tag!");
    }
    FView.ShowSelection(Value);
    ShowSelectionGain();
}

void TTonvikProcedure::ShowSelectionGain() {
    switch (FSelection) {
    case 0:
        FView.SetGainSliderPosition(0);
        FView.SetGainCaption("???");
        break;
    case 1:
        FView.SetGainSliderPosition(-0.5 * FDifference);
        break;
    case 2:
        FView.SetGainSliderPosition(0.5 * FDifference);
        break;
    default:
        throw EKEPError("Wrong tag!");
    }
}

void TTonvikProcedure::GainSliderChanged(double Position, bool SliderEnabled) {
    if (SliderEnabled) FEngine.SetFilterGain(Position);
    FView.SetGainCaption(FormatGeneral(Position, 2, 2) + " dB");
}

void TTonvikProcedure::Answer(TTrialAnswer Given) {
    // Logged before the count and d change, so the line carries the number and the d of the trial
    // just answered.
    FLog.Add(TimeStamp() + " - Trial " + std::to_string(FTrialCount + 1) + ": " +
             std::string(TrialAnswerWord(Given)) + " (" + FormatGeneral(FDifference, 4, 4) + ")");
    ++FTrialCount;
    // A limit of 0 means no end. With a limit of 20 the twentieth answer finishes here, and
    // neither d nor X changes any more.
    if (FTrialLimit > 0 && FTrialCount >= FTrialLimit) {
        FView.FinishTest();
        return;
    }
    std::string Info = "Trial: " + std::to_string(FTrialCount + 1);
    if (FTrialLimit > 0) Info += " / " + std::to_string(FTrialLimit);
    FView.SetInformation(Info);
    FView.LockAnswers();
    // The next trial reaches the audio thread as one set: gains, level and bank together.
    const TTonvikAudioEngine::TUpdate Update(FEngine);
    // d comes first, since the gains and the slider position are computed from it.
    FDifference = NextDifference(FDifference, Given);
    ApplyDifference();
    DrawHiddenBank();
    ShowSelectionGain();
}

void TTonvikProcedure::AnswerTrial(bool Correct) {
    Answer(Correct ? TTrialAnswer::taCorrect : TTrialAnswer::taWrong);
}

void TTonvikProcedure::SkipTrial() { Answer(TTrialAnswer::taSkipped); }
