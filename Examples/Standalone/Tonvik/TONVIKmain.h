// The main window of the listening test, TFmTONVIK: the A/B/X selectors, the answer fields,
// the information line, the EQ filter group for training, volume and clip indicator, the media
// button, the menus; the test signal (pink noise, or an MP3 file through Player and OD); the
// test procedure (TTonvikProcedure), the audio engine on the host's block event
// (TTonvikAudioEngine), the event log with its carry-over, the results at the end of a full
// test, the settings of the "Test" and "Settings" sections and the result viewer.
//
// Life: the constructor builds the controls with their designed properties (no change handler
// runs meanwhile) and then runs FormCreate; the first show runs FormShow (restore, collapse to
// the top row); closing runs FormClose (save); the destructor runs FormDestroy (host stopped
// before anything it calls is freed, "Temp.log" written last).
//
// Thread: user-interface thread. The host's block event is the engine's own handler
// (TTonvikAudioEngine::AsioHostBufferSwitch32); the window only sets what the listener changes
// and polls what it shows.
// Exceptions of handlers go to the global error handler (Guarded).
#pragma once

#include "KEP_AsioHost.h"
#include "KEP_DspBufferedMp3Player.h"
#include "KEP_GuiGroup.h"
#include "KEP_GuiLED.h"
#include "KEP_GuiLabel.h"
#include "KEP_GuiMediaButton.h"
#include "KEP_GuiPanel.h"
#include "KEP_GuiSlider.h"
#include "KEP_TonvikEngine.h"
#include "KEP_TonvikEventLog.h"
#include "KEP_TonvikProcedure.h"
#include "TONVIKbackground.h"

#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QFileDialog;
class QMenu;
class TFmSetup;
struct TStudySession;

using TMailFields = std::vector<std::pair<std::string, std::string>>;

// The result of the send call ("0 when the logon already failed"); shows "Error while trying to
// send email" when the logon fails.
unsigned long SendMailViaMapi(QWidget* OwnerWindow, const TMailFields& Fields);

// The event-log line that names the program and its audio set-up at the start of a test:
// "Program: Tonvik <version>; Driver: <name>; Sample rate: <Hz> Hz; Output: <pair>; Volume: <dB> dB;
// Crossfade: <ms> ms", numbers in the locale's form. An empty driver or pair is written "none".
std::string ProgramLogMessage(const std::string& Driver, double SampleRate, const std::string& Output,
                              double VolumeDb, double CrossfadeMs);

class TFmTONVIK : public QMainWindow, public TObject, private ITonvikProcedureView {
public:
    TFmTONVIK();
    ~TFmTONVIK() override;

    // Components and controls, as the window declares them.
    std::unique_ptr<TAsioHost> AsioHost;
    QTimer PeakCheck;
    QTimer ResultButtonEnabler;
    QTimer AudioRetry; // while AudioProblem is not empty
    TTonvikClientArea* Client = nullptr;
    TGuiMediaButton* BtMedia = nullptr;
    TGuiLabel *LbAudioFile = nullptr, *LbAudioFileValue = nullptr;
    TGuiPanel *PnSelectorA = nullptr, *PnSelectorX = nullptr, *PnSelectorB = nullptr;
    TGuiLabel *LbSelectionA = nullptr, *LbSelectionX = nullptr, *LbSelectionB = nullptr;
    TGuiPanel *PnSelectorXisA = nullptr, *PnSkip = nullptr, *PnSelectorXisB = nullptr;
    TGuiLabel *LbXisA = nullptr, *LbSkip = nullptr, *LbXisB = nullptr;
    TGuiLabel* LbInformation = nullptr;
    TGuiGroup* GbEQFilter = nullptr;
    TGuiLabel *LbAutoVolumeAdj = nullptr, *LbAutoVolumeAdjValue = nullptr;
    TGuiLabel *LbGain = nullptr, *LbGainValue = nullptr;
    TGuiLabel *LbFrequency = nullptr, *LbFrequencyValue = nullptr;
    TGuiLabel *LbBandwidth = nullptr, *LbBandwidthValue = nullptr;
    TGuiSliderGDI *SliderGain = nullptr, *SliderFrequency = nullptr, *SliderBandwidth = nullptr;
    TGuiLabel *LbVolume = nullptr, *LbVolumeValue = nullptr, *LbClipIndicator = nullptr;
    TGuiSliderGDI* SliderVolume = nullptr;
    TGuiLED* ClipLED = nullptr;
    QAction *MiTestStart = nullptr, *MiTestTrainingGain = nullptr, *MiTestFullGainReference = nullptr;
    QAction *MiDecryptTVKfile = nullptr, *MiExit = nullptr, *MiAudioSettings = nullptr;
    QAction *MiLatchButtons = nullptr, *MiPinkNoise = nullptr;
    QAction* MiTestOpenStudy = nullptr;
    QMenu* PuAudioFile = nullptr;
    // The open dialog of the MP3 file ("Select an MP3 file", *.mp3, default suffix mp3).
    QFileDialog* OD = nullptr;
    // The MP3 source; its Filename is the one place that holds the choice (empty: pink noise).
    std::unique_ptr<TBufferedMP3FilePlayer> Player;

    // The setup dialog (owned by the program, created after this window, which has loaded the
    // chosen driver by then: a failure shows at once).
    void SetSetupDialog(TFmSetup* Dialog);

    // No sound must never look like sound. AudioProblem is empty while the chosen driver is
    // loaded (and, once asked to play, running); otherwise it says why there is no sound, with the
    // driver's own reason ("No sound: KEP PortAudio could not be loaded (No audio output device
    // found)"). ShowAudioState puts that text on the information line and beside the driver in
    // the setup dialog, and while it lasts retries the chosen driver every few seconds, so sound
    // comes back without a restart once the device or sound server is there again.
    // RetryAudio reloads the chosen driver when it is not loaded and answers whether it is now.
    std::string AudioProblem() const;
    void ShowAudioState();
    bool RetryAudio();

    // Seams for the dialogs that would wait for a person: the results file to expand (empty:
    // cancelled) and the password entry (false: cancelled). Default: the real dialogs.
    std::function<std::string()> ChooseResultsFile;
    std::function<bool(std::string& Password)> AskPassword;
    // The MP3 file chosen in OD (empty: cancelled). Default: OD shown modally.
    std::function<std::string()> ChooseAudioFile;

    // Handlers (bound as the window declares them; public so tests can drive them).
    void MiTestFullGainReferenceClick();
    void MiTestTrainingGainClick();
    void LbSelectionMouseDown(TObject* Sender);
    void LbSelectionMouseUp(TObject* Sender);
    void FormKeyPress(char Key);
    // The answer keys besides the designed selection keys: Z answers "X is A", Space skips, M
    // answers "X is B", each as a click on its field would (nothing while the answers are
    // locked or out of view; a held key's repeats do nothing). True when Key is one of them.
    bool AnswerKeyPress(int Key, bool AutoRepeat);
    // The information line at the start of a full test.
    static std::string FullTestInstruction(int TrialLimit);
    // Appended to the trial lines.
    static constexpr const char* AnswerKeysHint = " - keys Z, Space, M";
    void LbXisAClick();
    void LbXisBClick();
    void LbSkipClick();
    void ResultButtonEnablerTimer();
    void MiLatchButtonsClick();
    void SliderGainChange();
    void SliderFrequencyChange();
    void SliderBandwidthChange();
    void SliderVolumeChange();
    void PeakCheckTimer();
    void BtMediaClick();
    void LbAutoVolumeAdjustmentClick();
    void MiDecryptTVKfileClick();
    void MiAudioSettingsClick();
    void MiPinkNoiseClick();
    void LbAudioFileValueDblClick();
    // Takes the file as the test signal: nothing when no such file exists; otherwise the player
    // opens it (its error escapes, leaving the caption and the log as they were), the caption
    // shows the name without its folder and "audio file NAME selected" is logged.
    void SelectAudioFile(const std::string& Name);
    // Raises the error it shows.
    [[noreturn]] void FallBackToPinkNoise(const std::string& Name, const std::string& Reason);
    void MiExitClick();
    void AsioHostBuffersCreate();
    void AsioHostSampleRateChanged();

    bool CheckViewerPassword();
    void FinishTest() override;

    // Studies (TONVIKstudy.cpp): the conditions of a study file run one after the other as full
    // tests. OpenStudy reads and checks the file (its error escapes; nothing starts), offers to
    // go on where an earlier run of the same study stopped, asks for the listener number unless
    // ListenerNumber > 0 gives it, shows the instructions and starts the first condition due.
    // Between conditions the listener ends a pause (or stops; re-opening goes on); the survey
    // follows the last condition and one mail carries every condition's results file. The
    // progress (study, listener, order, finished conditions and their files) is kept in the
    // settings file's "Study Progress" section after every condition.
    void MiTestOpenStudyClick();
    void OpenStudy(const std::string& FileName, int ListenerNumber = 0);
    bool StudyConditionRunning() const;
    // Seams for the dialogs of a study: the study file (empty: cancelled), the listener number
    // (false: cancelled), a yes/no question (true: yes) and a text to read. Default: dialogs.
    std::function<std::string()> ChooseStudyFile;
    std::function<bool(int& Listener)> AskListenerNumber;
    std::function<bool(const std::string& Title, const std::string& Text, const std::string& Yes,
                       const std::string& No)>
        AskStudyChoice;
    std::function<void(const std::string& Title, const std::string& Text)> ShowStudyText;

    // State for the other parts and for tests.
    TTonvikProcedure& Procedure() { return *FProcedure; }
    TTonvikAudioEngine& Engine() { return *FEngine; }
    TTonvikEventLog& EventLog() { return *FEventLog; }
    const std::string& LastResultsFileName() const { return FLastResultsFile; }
    int ClientHeight() const;
    void SetClientHeight(int Value);
    // A message the listener must see whatever the window shows (no sound, where the results
    // file went, a file that cannot be played). The information line lies below the edge of the
    // window at rest, so the message also stands in a notice strip under the client area, shown
    // only while there is one. An empty text hides the strip.
    void ShowNotice(const std::string& Text);
    std::string Notice() const;
    bool NoticeVisible() const;
    bool AnswersLocked() const { return !static_cast<bool>(PnSkip->OnClick); }

    void FormShow();
    void FormClose();

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    QLabel* FNotice = nullptr;
    int FClientHeight = 0;
    void CreateControls();
    void CreateMenus();
    void BindHandlers();
    void BindAnswerHandlers();
    void FormCreate();
    void FormDestroy();
    void FormResize();
    void SetFrequencyCaption(double Frequency);
    void SetBandwidthCaption(double Bandwidth);
    // Remembers, in training, how the answer about to be given is (shown with the next trial line).
    void NoteAnswerFeedback(TTrialAnswer Given);
    // Logs ProgramLogMessage for the running set-up (without touching the information line).
    void LogProgramLine();
    // Shows the survey (modal) and logs its answers: age and set-up when given, the gender when chosen.
    void LogSurveyAnswers();
    void StartStudyCondition();
    void FinishStudyCondition();
    void SaveStudyProgress() const;
    void EnableTestMenu(bool Enabled);

    // ITonvikProcedureView
    void ShowSelection(int Selection) override;
    void SetGainSliderPosition(double Position) override;
    void SetGainCaption(const std::string& Caption) override;
    void SetInformation(const std::string& Caption) override;
    void LockAnswers() override;

    TTonvikBackground FBackground;
    TTonvikAnchors FAnchors;
    std::unique_ptr<TTonvikAudioEngine> FEngine;
    std::unique_ptr<TTonvikEventLog> FEventLog;
    std::unique_ptr<TTonvikProcedure> FProcedure;
    TFmSetup* FSetup = nullptr;
    std::string FSettingsFileName;
    std::string FLastResultsFile;
    double FAppliedFrequency = 0;
    double FAppliedBandwidth = 0;
    std::string FLastAnswerFeedback;
    bool FShown = false;
    bool FAudioStartFailed = false; // the last play request found the driver not starting
    bool FClosed = false;
    std::unique_ptr<TStudySession> FStudy;
};
