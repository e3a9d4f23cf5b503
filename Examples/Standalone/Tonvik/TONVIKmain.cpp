/*
 * Runs the main window of an A/B/X listening test: it builds the controls and menus, ties them to
 * the audio host, engine, file player and test procedure, restores and saves the settings, and
 * writes the results of a finished test. Presses, clicks and keys end in calls to FProcedure,
 * which holds this window as its view. Controls are made first, then the objects they drive, then
 * the handlers; FormDestroy stops the audio before it frees what the audio uses. Rate changes,
 * reload requests and fault reports from the driver are queued to the window's thread, while sound
 * blocks go straight to the engine.
 */
#include "TONVIKmain.h"

#include "KEP_Common.h"
#include "KEP_PlatformApplication.h"
#include "KEP_PlatformErrorHandler.h"
#include "KEP_PlatformFormat.h"
#include "KEP_PlatformMail.h"
#include "KEP_PlatformPassword.h"
#include "KEP_PlatformPaths.h"
#include "KEP_PlatformProfile.h"
#include "KEP_PlatformShell.h"
#include "KEP_TonvikFiles.h"
#include "KEP_TonvikResults.h"
#include "KEP_TonvikViewer.h"
#include "KEP_Version.h"
#include "TONVIKaudio.h"
#include "TONVIKstudy.h"
#include "TONVIKsurvey.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QCompleter>
#include <QFileDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

TKEPFont Arial(int Size, TFontStyles Style = {}, TColor Color = clBlack) {
    return TKEPFont("Arial", Size, Style, Color);
}
TKEPFont Tahoma(int Size, TFontStyles Style = {}, TColor Color = clBlack) {
    return TKEPFont("Tahoma", Size, Style, Color);
}

// A label as the windows use them: anti-aliased 4x with a visible shadow.
TGuiLabel* MakeLabel(QWidget* Parent, int L, int T, int W, int H, const std::string& Caption,
                     const TKEPFont& Font, TColor ShadowColor, bool Transparent, TColor Color = FaceColor) {
    auto* Label = new TGuiLabel(Parent);
    Label->BeginLoading();
    Label->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
    Label->SetFont(Font);
    Label->SetCaption(Caption);
    Label->SetColor(Color);
    Label->SetTransparent(Transparent);
    Label->Shadow().SetVisible(true);
    Label->Shadow().SetColor(ShadowColor);
    Label->SetBounds(L, T, W, H);
    Label->EndLoading();
    // A width or height of zero asks for the auto size. A positive width is put back afterwards,
    // so with W = 312 and H = 0 only the height comes from the font and a centred caption still
    // has 312 pixels to sit in.
    if (W <= 0 || H <= 0) {
        Label->SetAutoSize(true);
        AutoSizeLabel(*Label);
        if (W > 0) Label->SetWidth(W);
    }
    return Label;
}

// For the selection panels Tag is the value LbSelectionMouseDown hands to SetSelection: 0 for X, 1
// for A, 2 for B. The answer panels keep the default 0, because they act through OnClick and their
// tag is not read.
TGuiPanel* MakePanel(QWidget* Parent, int L, int T, int W, int H, int Tag = 0, int Radius = 5) {
    auto* Panel = new TGuiPanel(Parent);
    Panel->BeginLoading();
    Panel->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
    Panel->SetLineColor(clBlack);
    Panel->SetPanelColor(FaceColor);
    Panel->SetRadius(Radius);
    Panel->SetTag(Tag);
    Panel->SetBounds(L, T, W, H);
    Panel->EndLoading();
    return Panel;
}

// Position is both the starting value and the default the slider can return to. The range is set
// before it, so the position is given to a slider that already has its final limits.
TGuiSliderGDI* MakeSlider(QWidget* Parent, int L, int T, int W, int H, float Min, float Max, float Position,
                          float CurveMapping = 0) {
    auto* Slider = new TGuiSliderGDI(Parent);
    Slider->BeginLoading();
    Slider->SetBorderRadius(2);
    Slider->SetColor(WindowColor);
    Slider->SetSlideColor(clBlack);
    Slider->SetTransparent(true);
    Slider->SetMin(Min);
    Slider->SetMax(Max);
    Slider->SetCurveMapping(CurveMapping);
    Slider->SetDefaultPosition(Position);
    Slider->SetPosition(Position);
    Slider->SetBounds(L, T, W, H);
    Slider->EndLoading();
    return Slider;
}

// Size of the client area without the menu bar, whose height the constructor adds to get the
// window's height.
constexpr int DesignedClientWidth = 328;
constexpr int DesignedClientHeight = 311;

// Simple MAPI's owner-window parameter: the native window handle where the system's MAPI
// shows its dialogs; the hand-off elsewhere does not use it.
void* MapiOwner(QWidget* Window) {
#ifdef _WIN32
    return Window ? reinterpret_cast<void*>(Window->winId()) : nullptr;
#else
    return Window;
#endif
}

} // namespace

// Collects the recipient, subject, text and attachments from the named fields and opens the
// message in the mail program for the user to send. The result is that of MAPISendMail; it is 0 as
// well when the program is ending or the logon fails, so 0 alone does not prove that a mail went
// out.
unsigned long SendMailViaMapi(QWidget* OwnerWindow, const TMailFields& Fields) {
    // The first field with the name wins, and a name that is not there gives an empty string,
    // which the code below takes as "not given".
    auto Value = [&](const std::string& Name) {
        for (const auto& [N, V] : Fields)
            if (N == Name) return V;
        return std::string();
    };
    // A program asked to end (a logout) starts no mail client: the results file stays on disk.
    if (ApplicationEndRequested()) {
        std::fprintf(stderr, "Tonvik: the program is ending; the mail with %s is not started\n",
                     Value("attachment0").c_str());
        return 0;
    }
    LHANDLE Session = 0;
    if (MAPILogon(MapiOwner(OwnerWindow), "", "", MAPI_LOGON_UI | MAPI_NEW_SESSION, 0, Session) !=
        SUCCESS_SUCCESS) {
        QMessageBox::critical(OwnerWindow, QStringLiteral("Error"),
                              QStringLiteral("Error while trying to send email"));
        return 0;
    }
    TMapiMessage Message;
    const std::string To = Value("to");
    if (!To.empty()) Message.lpRecips.push_back({0, MAPI_TO, To, "SMTP:" + To, 0});
    // Attachments are numbered from 0 without gaps: with attachment0 and attachment2 but no
    // attachment1, the loop ends after the first file.
    for (int i = 0;; ++i) {
        const std::string Path = Value("attachment" + std::to_string(i));
        if (Path.empty()) break;
        Message.lpFiles.push_back({0, 0, -1, Path, ExtractFileName(Path)});
    }
    Message.lpszSubject = Value("subject");
    Message.lpszNoteText = Value("body");
    // The program's windows take no input while the mail dialog is open. Only those that were
    // enabled are remembered, so a window that was disabled before stays disabled afterwards.
    std::vector<QWidget*> Disabled;
    for (QWidget* W : QApplication::topLevelWidgets())
        if (W->isEnabled()) {
            W->setEnabled(false);
            Disabled.push_back(W);
        }
    const unsigned long Result = MAPISendMail(Session, MapiOwner(OwnerWindow), Message, MAPI_DIALOG, 0);
    for (QWidget* W : Disabled) W->setEnabled(true);
    MAPILogoff(Session, MapiOwner(OwnerWindow), 0, 0);
    // xdg-email that could not start or ended with a failure (no mail client found or none that
    // runs) has not handed the results over; a send cancelled in the mail program is the user's.
    if (Result != SUCCESS_SUCCESS && Result != MAPI_USER_ABORT)
        QMessageBox::critical(OwnerWindow, QStringLiteral("Error"),
                              QStringLiteral("Error while trying to send email"));
    return Result;
}

// The order matters. FormCreate reads slider positions, so the controls come first; the handlers
// use the engine, the procedure and the log, so they are bound after FormCreate. PeakCheck starts
// last because its handler reads the engine and the player.
TFmTONVIK::TFmTONVIK() {
    setWindowTitle(QStringLiteral("Tonvik"));
    // Closing does not delete the window object; FormDestroy runs when its owner destroys it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    AsioHost = std::make_unique<TAsioHost>(this);
    // The clip lamp is refreshed 20 times a second. The other two timers are started on demand:
    // the 500 ms one by LockAnswers, the 3 s one by ShowAudioState when there is an audio problem.
    PeakCheck.setInterval(50);
    ResultButtonEnabler.setInterval(500);
    AudioRetry.setInterval(3000);
    CreateControls();
    CreateMenus();
    resize(DesignedClientWidth, DesignedClientHeight + menuBar()->sizeHint().height());
    move(329, 72);
    FormCreate();
    BindHandlers();
    PeakCheck.start();
}

TFmTONVIK::~TFmTONVIK() { FormDestroy(); }

// Runs before any handler is bound, so the starting positions set here reach neither the engine
// nor the log. Coordinates are pixels relative to each control's parent, not to the window.
void TFmTONVIK::CreateControls() {
    Client = new TTonvikClientArea(this, FBackground);
    setCentralWidget(Client);
    // The size is fixed only while the controls are being placed; the limits are lifted further
    // down so that the client area can follow the window.
    Client->setFixedSize(DesignedClientWidth, DesignedClientHeight);
    QWidget* C = Client;
    const TColor Shadow = FaceColor;

    BtMedia = new TGuiMediaButton(C);
    BtMedia->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
    BtMedia->SetTransparent(true);
    BtMedia->SetBorderRadius(2);
    BtMedia->SetButtonColor(FaceColor);
    BtMedia->SetBounds(8, 4, 20, 20);
    BtMedia->SetEnabled(false);

    LbAudioFile = MakeLabel(C, 34, 8, 0, 0, "Audio File:", Arial(13, {TFontStyle::fsBold}), Shadow, true);
    LbAudioFileValue = MakeLabel(C, 113, 8, 0, 0, "Pink Noise (double click to change)",
                                 Arial(13, {TFontStyle::fsItalic}), Shadow, true);
    // 328 - 113 - 8 = 207 pixels: the label reaches to 8 pixels from the right edge instead of
    // fitting its first caption, which leaves room for a longer file name.
    LbAudioFileValue->SetWidth(DesignedClientWidth - 113 - 8);

    PnSelectorA = MakePanel(C, 8, 31, 100, 100, 1);
    LbSelectionA = MakeLabel(PnSelectorA, 25, 3, 48, 80, "A", Tahoma(75), LabelShadowColor, false);
    PnSelectorX = MakePanel(C, 114, 31, 100, 100, 0);
    LbSelectionX =
        MakeLabel(PnSelectorX, 29, 3, 40, 80, "X", Tahoma(75, {}, OrangeColor), LabelShadowColor, false);
    PnSelectorB = MakePanel(C, 220, 31, 100, 100, 2);
    LbSelectionB = MakeLabel(PnSelectorB, 27, 3, 44, 80, "B", Tahoma(75), LabelShadowColor, false);
    // The letters repeat the tags of their panels, because a press on a letter arrives with the
    // label as sender and the selection is read from the sender's tag.
    LbSelectionA->SetTag(1);
    LbSelectionX->SetTag(0);
    LbSelectionB->SetTag(2);
    for (TGuiLabel* L : {LbSelectionA, LbSelectionX, LbSelectionB}) L->SetAlignment(TAlignment::taCenter);

    PnSelectorXisA = MakePanel(C, 8, 137, 100, 48);
    LbXisA = MakeLabel(PnSelectorXisA, 7, 5, 85, 38, "X is A", Tahoma(32), LabelShadowColor, false);
    PnSkip = MakePanel(C, 114, 137, 100, 48);
    LbSkip = MakeLabel(PnSkip, 7, 5, 85, 38, "Skip", Tahoma(32), LabelShadowColor, false);
    PnSelectorXisB = MakePanel(C, 220, 137, 100, 48);
    LbXisB = MakeLabel(PnSelectorXisB, 8, 5, 85, 38, "X is B", Tahoma(32), LabelShadowColor, false);
    for (TGuiLabel* L : {LbXisA, LbSkip, LbXisB}) {
        L->SetAlignment(TAlignment::taCenter);
        FAnchors.AnchorLeftTopRight(L);
    }

    LbInformation = MakeLabel(C, 8, 191, 312, 0, "Information", Arial(11), Shadow, true);
    LbInformation->SetAlignment(TAlignment::taCenter);

    GbEQFilter = new TGuiGroup(C);
    GbEQFilter->BeginLoading();
    GbEQFilter->SetCaption("EQ Peak Filter");
    GbEQFilter->SetFont(Tahoma(13, {TFontStyle::fsBold}, FaceColor));
    GbEQFilter->SetGroupColor(clBlack);
    GbEQFilter->SetLineColor(clBlack);
    GbEQFilter->SetOutlineWidth(2);
    GbEQFilter->SetPanelColor(FaceColor);
    GbEQFilter->SetRadius(5);
    GbEQFilter->SetOffset(3);
    GbEQFilter->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
    GbEQFilter->SetBounds(8, 209, 312, 82);
    GbEQFilter->EndLoading();
    // Controls with this parent are placed from the group's corner: a slider at 68 stands at 8 +
    // 68 = 76 in the client area.
    QWidget* G = GbEQFilter;
    LbAutoVolumeAdj = MakeLabel(G, 115, 6, 0, 0, "Automatic Volume Adjustment:", Arial(11), Shadow, true);
    LbAutoVolumeAdjValue = MakeLabel(G, 270, 6, 0, 0, "Off", Arial(11), Shadow, true);
    LbGain = MakeLabel(G, 7, 28, 0, 0, "Gain:", Arial(11), Shadow, true);
    SliderGain = MakeSlider(G, 68, 30, 179, 8, -15, 15, 15);
    LbGainValue = MakeLabel(G, 253, 28, 56, 0, "0 dB", Arial(11), Shadow, true);
    LbFrequency = MakeLabel(G, 7, 44, 0, 0, "Frequency:", Arial(11), Shadow, true);
    SliderFrequency = MakeSlider(G, 68, 46, 179, 8, 20, 20000, 1000, 2);
    LbFrequencyValue = MakeLabel(G, 253, 44, 56, 0, "1 kHz", Arial(11), Shadow, true);
    LbBandwidth = MakeLabel(G, 7, 60, 0, 0, "Bandwidth:", Arial(11), Shadow, true);
    SliderBandwidth = MakeSlider(G, 68, 62, 179, 8, 0.1f, 10, 3, 1);
    LbBandwidthValue = MakeLabel(G, 253, 60, 56, 0, "1", Arial(11), Shadow, true);

    LbVolume = MakeLabel(C, 8, 295, 0, 0, "Volume:", Arial(11), Shadow, true);
    SliderVolume = MakeSlider(C, 56, 297, 84, 8, -30, 3, 3);
    LbVolumeValue = MakeLabel(C, 146, 295, 56, 0, "0 dB", Arial(11), Shadow, true);
    LbClipIndicator = MakeLabel(C, 229, 295, 0, 0, "Clip Indicator:", Arial(11), Shadow, true);
    for (TGuiLabel* L : {LbGainValue, LbFrequencyValue, LbBandwidthValue, LbVolumeValue})
        L->SetAlignment(TAlignment::taCenter);

    ClipLED = new TGuiLED(C);
    ClipLED->SetLEDColor(clRed);
    ClipLED->SetLineColor(clRed);
    ClipLED->SetBrightness_Percent(100);
    ClipLED->SetBorderStrength_Percent(80);
    ClipLED->SetUniformity_Percent(50);
    ClipLED->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
    ClipLED->SetBounds(299, 295, 12, 11);

    // Anchors: the client area may grow with the window.
    Client->setMinimumSize(0, 0);
    Client->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    FAnchors.AnchorLeftTopRight(LbAudioFileValue);
    FAnchors.AnchorLeftTopRight(GbEQFilter);
    for (TGuiSliderGDI* S : {SliderGain, SliderFrequency, SliderBandwidth, SliderVolume})
        FAnchors.AnchorLeftTopRight(S);
    for (TGuiLabel* L : {LbGainValue, LbFrequencyValue, LbBandwidthValue, LbVolumeValue})
        FAnchors.AnchorTopRight(L);

    // Reachable with Tab in reading order, and named for assistive technology (the panels take
    // the names of the captions they hold).
    for (TKEPWidgetControl* W : std::initializer_list<TKEPWidgetControl*>{
             BtMedia, PnSelectorA, PnSelectorX, PnSelectorB, PnSelectorXisA, PnSkip, PnSelectorXisB,
             SliderGain, SliderFrequency, SliderBandwidth, SliderVolume})
        W->setFocusPolicy(Qt::TabFocus);
    SliderGain->setAccessibleName(QStringLiteral("Gain"));
    SliderFrequency->setAccessibleName(QStringLiteral("Frequency"));
    SliderBandwidth->setAccessibleName(QStringLiteral("Bandwidth"));
    SliderVolume->setAccessibleName(QStringLiteral("Volume"));
    ClipLED->setAccessibleName(QStringLiteral("Clip Indicator"));
}

// Creates the actions and dialogs; BindHandlers connects the actions afterwards. The disabled
// Frequency and Bandwidth entries get no handler there, so enabling one also means connecting it.
void TFmTONVIK::CreateMenus() {
    QMenuBar* Bar = menuBar();
    QMenu* MiTest = Bar->addMenu(QStringLiteral("&Test"));
    MiTestStart = MiTest->addAction(QStringLiteral("Start"));
    MiTestOpenStudy = MiTest->addAction(QStringLiteral("Open Study..."));
    MiTest->addSeparator(); // N3
    QMenu* MiTestTraining = MiTest->addMenu(QStringLiteral("&Training"));
    MiTestTrainingGain = MiTestTraining->addAction(QStringLiteral("&Gain"));
    MiTestTraining->addAction(QStringLiteral("&Frequency"))->setEnabled(false);
    MiTestTraining->addAction(QStringLiteral("&Bandwidth"))->setEnabled(false);
    QMenu* MiTestFull = MiTest->addMenu(QStringLiteral("&Full"));
    QMenu* MiTestFullGain = MiTestFull->addMenu(QStringLiteral("&Gain"));
    MiTestFullGainReference = MiTestFullGain->addAction(QStringLiteral("&Reference (1 kHz, 1 dB/Oct)"));
    QMenu* MiTestFullFrequency = MiTestFull->addMenu(QStringLiteral("&Frequency"));
    MiTestFullFrequency->addAction(QStringLiteral("Reference"));
    MiTestFullFrequency->setEnabled(false);
    QMenu* MiTestFullBandwidth = MiTestFull->addMenu(QStringLiteral("&Bandwidth"));
    MiTestFullBandwidth->addAction(QStringLiteral("Reference"));
    MiTestFullBandwidth->setEnabled(false);
    MiTest->addSeparator(); // N2
    MiDecryptTVKfile = MiTest->addAction(QStringLiteral("Decrypt TVK file..."));
    MiTest->addSeparator(); // N1
    MiExit = MiTest->addAction(QStringLiteral("E&xit"));
    QMenu* MiSettings = Bar->addMenu(QStringLiteral("&Settings"));
    MiAudioSettings = MiSettings->addAction(QStringLiteral("&Audio"));
    MiSettings->addSeparator(); // N4
    MiLatchButtons = MiSettings->addAction(QStringLiteral("Latch Buttons"));
    MiLatchButtons->setCheckable(true);
    MiLatchButtons->setChecked(false);

    OD = new QFileDialog(this, QStringLiteral("Select an MP3 file"));
    OD->setNameFilter(QStringLiteral("MP3-File (*.mp3)"));
    OD->setDefaultSuffix(QStringLiteral("mp3"));
    OD->setFileMode(QFileDialog::ExistingFile);
    OD->setAcceptMode(QFileDialog::AcceptOpen);
    // The file name completer's pop-up is a window of its own that the dialog does not close:
    // left open over this window, it would take the next click.
    connect(OD, &QDialog::finished, OD, [this] {
        for (QCompleter* C : OD->findChildren<QCompleter*>())
            if (C->popup() && C->popup()->isVisible()) C->popup()->hide();
    });

    PuAudioFile = new QMenu(this);
    MiPinkNoise = PuAudioFile->addAction(QStringLiteral("&Pink Noise"));
    LbAudioFileValue->setContextMenuPolicy(Qt::CustomContextMenu);
    // The request comes in the label's own coordinates, while a pop-up menu is placed in screen
    // coordinates, hence the mapping.
    connect(LbAudioFileValue, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& At) { PuAudioFile->popup(LbAudioFileValue->mapToGlobal(At)); });
}

// Needs FormCreate to have run, since the handlers use FProcedure, FEngine, Player and FEventLog
// without testing them for null.
void TFmTONVIK::BindHandlers() {
    auto On = [this](QAction* A, void (TFmTONVIK::*Handler)()) {
        // The triggered signal comes from choosing the entry, not from setChecked, so restoring
        // the tick of Latch Buttons in FormShow calls no handler. The checked flag it carries is
        // dropped.
        connect(A, &QAction::triggered, this, Guarded([this, Handler](bool) { (this->*Handler)(); }));
    };
    // Start is a second way into the full reference test, so both entries share one handler.
    On(MiTestStart, &TFmTONVIK::MiTestFullGainReferenceClick);
    On(MiTestFullGainReference, &TFmTONVIK::MiTestFullGainReferenceClick);
    On(MiTestOpenStudy, &TFmTONVIK::MiTestOpenStudyClick);
    On(MiTestTrainingGain, &TFmTONVIK::MiTestTrainingGainClick);
    On(MiDecryptTVKfile, &TFmTONVIK::MiDecryptTVKfileClick);
    On(MiExit, &TFmTONVIK::MiExitClick);
    On(MiAudioSettings, &TFmTONVIK::MiAudioSettingsClick);
    On(MiLatchButtons, &TFmTONVIK::MiLatchButtonsClick);
    On(MiPinkNoise, &TFmTONVIK::MiPinkNoiseClick);

    const auto Down = Guarded(
        [this](TObject* Sender, TMouseButton, TShiftState, int, int) { LbSelectionMouseDown(Sender); });
    const auto Up =
        Guarded([this](TObject* Sender, TMouseButton, TShiftState, int, int) { LbSelectionMouseUp(Sender); });
    // A press goes to whichever control lies under the pointer, the panel or the letter on it, so
    // both carry the handler.
    for (TKEPWidgetControl* W : std::initializer_list<TKEPWidgetControl*>{
             PnSelectorA, LbSelectionA, PnSelectorB, LbSelectionB, PnSelectorX, LbSelectionX})
        W->OnMouseDown = Down;
    // X needs no release handler: releasing selects X, which is what the press on X has already
    // done.
    for (TKEPWidgetControl* W :
         std::initializer_list<TKEPWidgetControl*>{PnSelectorA, LbSelectionA, PnSelectorB, LbSelectionB})
        W->OnMouseUp = Up;
    BindAnswerHandlers();

    SliderGain->OnChange = Guarded([this](TObject*) { SliderGainChange(); });
    SliderFrequency->OnChange = Guarded([this](TObject*) { SliderFrequencyChange(); });
    SliderBandwidth->OnChange = Guarded([this](TObject*) { SliderBandwidthChange(); });
    SliderVolume->OnChange = Guarded([this](TObject*) { SliderVolumeChange(); });
    BtMedia->OnClick = Guarded([this](TObject*) { BtMediaClick(); });
    LbAudioFileValue->OnDblClick = Guarded([this](TObject*) { LbAudioFileValueDblClick(); });
    LbAutoVolumeAdj->OnClick = Guarded([this](TObject*) { LbAutoVolumeAdjustmentClick(); });
    LbAutoVolumeAdjValue->OnClick = LbAutoVolumeAdj->OnClick;
    connect(&PeakCheck, &QTimer::timeout, this, [G = Guarded([this] { PeakCheckTimer(); })] { G(); });
    // The device or the sound server may come back: the chosen driver is tried again.
    connect(&AudioRetry, &QTimer::timeout, this, [G = Guarded([this] {
                                                      RetryAudio();
                                                      ShowAudioState();
                                                  })] { G(); });
    connect(&ResultButtonEnabler, &QTimer::timeout, this,
            [G = Guarded([this] { ResultButtonEnablerTimer(); })] { G(); });
}

// Used twice: once at the start, and again by ResultButtonEnablerTimer to end the lock-out for
// which LockAnswers emptied these same six handlers. A new answer control has to be added in both
// places.
void TFmTONVIK::BindAnswerHandlers() {
    const TNotifyEvent XisA = Guarded([this](TObject*) { LbXisAClick(); });
    const TNotifyEvent XisB = Guarded([this](TObject*) { LbXisBClick(); });
    const TNotifyEvent Skip = Guarded([this](TObject*) { LbSkipClick(); });
    PnSelectorXisA->OnClick = XisA;
    LbXisA->OnClick = XisA;
    PnSelectorXisB->OnClick = XisB;
    LbXisB->OnClick = XisB;
    PnSkip->OnClick = Skip;
    LbSkip->OnClick = Skip;
}

// Creates the audio and test objects in the order of their dependence: the procedure keeps
// references to the engine and the log, so both exist before it, and the block handler is attached
// last, when the engine is complete. FormDestroy takes them down with the procedure first.
void TFmTONVIK::FormCreate() {
    SeedGeneralRandom();
    FSettingsFileName = SettingsFileName();
    FBackground.Regenerate(frameGeometry().width(), frameGeometry().height());
    FEngine = std::make_unique<TTonvikAudioEngine>();
    FEngine->SetSampleRate(AsioHost->SampleRate());
    Player = std::make_unique<TBufferedMP3FilePlayer>();
    Player->SetInterpolation(TBufferInterpolation::biBSpline6Point5thOrder);
    // The file repeats, so a test that lasts longer than the recording still has sound.
    Player->SetLoop(true);
    Player->SetBufferSize(65536);
    Player->SetBlockSize(4096);
    // The engine gets a plain pointer while this window owns the player; FormDestroy therefore
    // clears the pointer before it frees the player.
    FEngine->SetFilePlayer(Player.get());
    FEventLog = std::make_unique<TTonvikEventLog>();
    FProcedure =
        std::make_unique<TTonvikProcedure>(static_cast<ITonvikProcedureView&>(*this), *FEngine, *FEventLog);
    // Trouble with the log file is reported but does not keep the window from opening.
    try {
        FEventLog->TakeOver(TempLogFileName());
    } catch (...) {
        ReportCurrentException();
    }
    // The starting values are read back from the sliders rather than repeated as numbers. The
    // change handlers compare with them and do nothing while the position is the same.
    FAppliedFrequency = SliderFrequency->Position();
    FAppliedBandwidth = SliderBandwidth->Position();
    FEngine->SetChannelPairOffset(0);
    FEngine->SetVolumeFactor(1.0);
    FEngine->SetPlayedBank(0);
    FEngine->SetLevelFactor(1.0);
    // X plays a drawn bank from the start, so choosing X after A or B always has a bank to play.
    FProcedure->DrawHiddenBank();

    AsioHost->SetSampleRate(44100);
    AsioHost->SetPreventClipping(TPreventClipping::pcDigital);
    // The engine writes only the chosen pair: every other output (the pair left behind after a
    // change included) gets silence in every block, not the last block it was sent, on repeat.
    AsioHost->SetPreFillOutBuffer(TBufferPreFill::bpfZero);
    // Called directly, not queued: the engine's buffers have to fit the new block size before
    // blocks are processed again. AsioHostBuffersCreate itself passes its one control update to
    // the right thread.
    AsioHost->OnBuffersCreate = Guarded([this](TObject*) { AsioHostBuffersCreate(); });
    // The driver reports a new rate on its own thread; the filters' settings belong to this
    // thread, so the change is applied here (the blocks in between keep the old coefficients).
    AsioHost->OnSampleRateChanged = [this](TObject*) {
        QMetaObject::invokeMethod(this, Guarded([this] { AsioHostSampleRateChanged(); }),
                                  Qt::QueuedConnection);
    };
    // A driver asks for a reload on its own thread, from inside the instance that is to go: the
    // reload runs here once that request has returned.
    AsioHost->OnResetRequest = [this](TObject*) {
        QMetaObject::invokeMethod(this, Guarded([this] {
                                      if (!FEngine) return; // the window is going
                                      AsioHost->HandleResetRequest();
                                      ShowAudioState();
                                  }),
                                  Qt::QueuedConnection);
    };
    // Runs directly on the caller's thread and touches controls, unlike the request above it;
    // HandleResetRequest is called on this window's thread.
    AsioHost->OnResetFailed = [this](TObject* Sender) {
        ShowAudioState();
        ReportErrorMessage("The audio driver could not be reloaded: " +
                           static_cast<TAsioHost*>(Sender)->LastResetError());
    };
    // A driver that overlaps its buffer switches is reported once: the host drops those calls and
    // notes the first one on the driver's thread; the report is made here.
    AsioHost->OnBufferSwitchFault = [this](TObject*) {
        QMetaObject::invokeMethod(this, Guarded([this] {
                                      const std::string Text =
                                          "Audio driver fault: " + AsioHost->DriverName() +
                                          " called the buffer switch while a switch was still running (" +
                                          std::to_string(AsioHost->RejectedBufferSwitches()) +
                                          " calls dropped and silenced)";
                                      LbInformation->SetCaption(Text);
                                      ShowNotice(Text);
                                      FEventLog->Add(TimeStamp() + " - " + Text);
                                  }),
                                  Qt::QueuedConnection);
    };
    // The engine is the block handler itself: the window is not on the audio thread.
    AsioHost->SetOnBufferSwitch32(
        std::bind_front(&TTonvikAudioEngine::AsioHostBufferSwitch32, FEngine.get()));
}

void TFmTONVIK::FormDestroy() {
    // A null engine means the teardown has already been done, so a second call does nothing.
    if (!FEngine) return;
    // A failure below is reported in a dialog whose event loop runs while this window is half
    // gone: no timer, driver event or queued call of this window may reach it meanwhile.
    PeakCheck.stop();
    ResultButtonEnabler.stop();
    AudioRetry.stop();
    AsioHost->OnBuffersCreate = nullptr;
    AsioHost->OnSampleRateChanged = nullptr;
    AsioHost->OnResetRequest = nullptr;
    AsioHost->OnResetFailed = nullptr;
    // The audio is stopped first and the block handler detached next, because the handler holds a
    // plain pointer to the engine whose filters and buffers are freed just below.
    AsioHost->SetActive(false);
    AsioHost->SetOnBufferSwitch32(nullptr);
    // Goes before the engine and the log, to which it holds references.
    FProcedure.reset();
    FEngine->FreeFiltersAndBlocks();
    FEngine->SetFilePlayer(nullptr);
    Player.reset();
    FEngine.reset();
    FEventLog->CloseJournal();
    // Calls already queued for this window capture it and may use the freed engine or player. They
    // are dropped before the save below, whose error dialog would otherwise run them.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    try {
        FEventLog->SaveToFile(TempLogFileName());
    } catch (...) {
        ReportCurrentException();
    }
    FEventLog.reset();
}

int TFmTONVIK::ClientHeight() const { return Client->height(); }

// Sets the height of the area below the menu bar and widens the window's height by what the menu
// bar and a shown notice take. The value is remembered so that ShowNotice can apply it again when
// the strip comes or goes.
void TFmTONVIK::SetClientHeight(int Value) {
    FClientHeight = Value;
    // isHidden tells whether the label itself was hidden; isVisible would also be false while the
    // whole window is not on screen yet, and the strip would be left out of the height.
    const int Strip = (FNotice && !FNotice->isHidden()) ? statusBar()->sizeHint().height() : 0;
    resize(width(), Value + menuBar()->sizeHint().height() + Strip);
}

// Shows a text in a strip at the bottom edge, made on first use, and hides the strip again for an
// empty text.
void TFmTONVIK::ShowNotice(const std::string& Text) {
    if (!FNotice) {
        FNotice = new QLabel(this);
        statusBar()->setSizeGripEnabled(false);
        statusBar()->addWidget(FNotice, 1);
    }
    FNotice->setText(QString::fromStdString(Text));
    FNotice->setToolTip(FNotice->text());
    // The window is narrow: a long reason wraps instead of being cut off.
    FNotice->setWordWrap(true);
    // The height is worked out for the window's width less 12 pixels, at least 40: a window 328
    // pixels wide wraps the text at 316.
    FNotice->setMinimumHeight(Text.empty() ? 0 : FNotice->heightForWidth(std::max(40, width() - 12)));
    statusBar()->setVisible(!Text.empty());
    // The label is hidden along with the status bar because SetClientHeight asks the label whether
    // to count the strip.
    FNotice->setHidden(Text.empty());
    // With the height applied again, the strip makes the window taller instead of taking its room
    // from the client area.
    if (FClientHeight > 0) SetClientHeight(FClientHeight);
}

std::string TFmTONVIK::Notice() const { return FNotice ? FNotice->text().toStdString() : std::string(); }

bool TFmTONVIK::NoticeVisible() const { return FNotice && !FNotice->isHidden() && statusBar()->isVisible(); }

void TFmTONVIK::resizeEvent(QResizeEvent* Event) {
    QMainWindow::resizeEvent(Event);
    FormResize();
}

void TFmTONVIK::FormResize() {
    FBackground.Regenerate(frameGeometry().width(), frameGeometry().height());
    Client->update();
}

// The settings are restored at the first showing only, so hiding and showing the window again does
// not undo the listener's changes.
void TFmTONVIK::showEvent(QShowEvent* Event) {
    QMainWindow::showEvent(Event);
    if (FShown) return;
    // Set before FormShow, so that a show event arriving while it runs, for example around its
    // error dialog, does not start it a second time.
    FShown = true;
    try {
        FormShow();
    } catch (...) {
        ReportCurrentException();
    }
}

void TFmTONVIK::FormShow() {
    // 4 + 20 + 4 = 28 pixels: only the row with the button and the file name is in view until a
    // test is started.
    SetClientHeight(BtMedia->Top() + BtMedia->Height() + 4);
    const TKEPProfile Ini(FSettingsFileName);
    // A stored file that cannot be opened is reported; the other settings are restored all the
    // same (otherwise the next close would overwrite them with the defaults).
    try {
        SelectAudioFile(Ini.ReadString("Test", "File", ""));
    } catch (...) {
        ReportCurrentException();
    }
    FEngine->SetPeakReleaseTime(Ini.ReadFloat("Test", "Peak Release Time", 5));
    SliderVolume->SetPosition(static_cast<float>(Ini.ReadFloat("Test", "Volume", -3)));
    SliderGain->SetPosition(static_cast<float>(Ini.ReadFloat("Test", "Gain", SliderGain->Position())));
    // The applied values are set before the sliders move. The change handlers then find the same
    // value and return, so restoring it writes no "changed" line to the log.
    FAppliedFrequency = Ini.ReadFloat("Test", "Frequency", FAppliedFrequency);
    FAppliedBandwidth = Ini.ReadFloat("Test", "Bandwidth", FAppliedBandwidth);
    SliderFrequency->SetPosition(static_cast<float>(FAppliedFrequency));
    SliderBandwidth->SetPosition(static_cast<float>(FAppliedBandwidth));
    // The restored filter settings are what the listener hears and sees from the start.
    FAppliedFrequency = SliderFrequency->Position();
    FAppliedBandwidth = SliderBandwidth->Position();
    FEngine->SetFilterFrequency(FAppliedFrequency);
    FEngine->SetFilterBandwidth(FAppliedBandwidth);
    SetFrequencyCaption(FAppliedFrequency);
    SetBandwidthCaption(FAppliedBandwidth);
    MiLatchButtons->setChecked(Ini.ReadBool("Settings", "Latch Buttons", MiLatchButtons->isChecked()));
    // Milliseconds; the engine limits the value (0 = the instant switch).
    FEngine->SetSwitchCrossfade(Ini.ReadFloat("Settings", "Switch Crossfade", 0));
}

// The settings are saved at the first close only. A failure to save is reported, and the window
// closes all the same.
void TFmTONVIK::closeEvent(QCloseEvent* Event) {
    if (!FClosed) {
        FClosed = true;
        try {
            FormClose();
        } catch (...) {
            ReportCurrentException();
        }
    }
    Event->accept();
}

// Writes under the same sections and keys that FormShow reads, so a renamed key has to change in
// both. It reads the engine and the player and must therefore run before FormDestroy.
void TFmTONVIK::FormClose() {
    const TKEPProfile Ini(FSettingsFileName);
    // 32-bit slider positions are widened before they are written.
    Ini.WriteFloat("Test", "Volume", static_cast<double>(SliderVolume->Position()));
    Ini.WriteFloat("Test", "Peak Release Time", FEngine->PeakReleaseTime());
    Ini.WriteFloat("Test", "Gain", static_cast<double>(SliderGain->Position()));
    Ini.WriteFloat("Test", "Frequency", static_cast<double>(SliderFrequency->Position()));
    Ini.WriteFloat("Test", "Bandwidth", static_cast<double>(SliderBandwidth->Position()));
    // Pink noise is stored as an empty name. At the next start SourceFileExists refuses that name,
    // and SelectAudioFile leaves the noise in place.
    Ini.WriteString("Test", "File", Player->Filename());
    Ini.WriteBool("Settings", "Latch Buttons", MiLatchButtons->isChecked());
    Ini.WriteFloat("Settings", "Switch Crossfade", FEngine->SwitchCrossfade());
}

void TFmTONVIK::MiExitClick() { close(); }

// Works from its arguments alone, apart from the program's name and version. An empty driver or
// output name is written as "none", so the line keeps the same fields in the same order.
std::string ProgramLogMessage(const std::string& Driver, double SampleRate, const std::string& Output,
                              double VolumeDb, double CrossfadeMs) {
    return std::string("Program: ") + KEPProgramName + " " + KEPVersion +
           "; Driver: " + (Driver.empty() ? "none" : Driver) +
           "; Sample rate: " + FormatGeneral(SampleRate, 7, 2) +
           " Hz; Output: " + (Output.empty() ? "none" : Output) +
           "; Volume: " + FormatGeneral(VolumeDb, 4, 2) +
           " dB; Crossfade: " + FormatGeneral(CrossfadeMs, 4, 2) + " ms";
}

void TFmTONVIK::LogProgramLine() {
    std::string Output;
    const int Offset = FEngine->ChannelPairOffset();
    // Both channels of the pair must exist: an offset of 2 needs four outputs, and with three the
    // test 3 < 3 fails and the output is logged as "none".
    if (AsioHost->DriverIndex() >= 0 && Offset >= 0 && Offset + 1 < AsioHost->OutputChannelCount()) {
        const ASIOChannelInfo Left = AsioHost->OutputChannelInfos(Offset);
        const ASIOChannelInfo Right = AsioHost->OutputChannelInfos(Offset + 1);
        // The driver's channel name is a fixed-size array that may be filled to its last byte
        // without a closing zero, so its length is searched within the array only.
        Output = std::string(Left.name, strnlen(Left.name, sizeof(Left.name))) + " / " +
                 std::string(Right.name, strnlen(Right.name, sizeof(Right.name)));
    }
    const std::string Driver = AsioHost->DriverIndex() >= 0 ? AsioHost->DriverName() : std::string();
    FEventLog->Add(TimeStamp() + " - " +
                   ProgramLogMessage(Driver, AsioHost->SampleRate(), Output,
                                     static_cast<double>(SliderVolume->Position()),
                                     FEngine->SwitchCrossfade()));
}

// Starts the full test at fixed settings, with the three filter sliders locked. The sliders are
// moved to 1000 and 1, and their change handlers carry the values on to the engine and the log.
void TFmTONVIK::MiTestFullGainReferenceClick() {
    // A full test without sound would give worthless results: it does not start (training may).
    RetryAudio();
    if (const std::string Problem = AudioProblem(); !Problem.empty()) {
        ShowAudioState();
        QMessageBox::warning(this, QStringLiteral("No sound"),
                             QString::fromStdString(Problem + ".\n\nThe full test is not started. Choose a "
                                                              "working driver under Settings > Audio."));
        return;
    }
    // The reference filter and the first trial reach the audio thread as one set.
    const TTonvikAudioEngine::TUpdate Update(*FEngine);
    SliderGain->SetEnabled(false);
    SliderFrequency->SetPosition(1000);
    SliderFrequency->SetEnabled(false);
    SliderBandwidth->SetPosition(1);
    SliderBandwidth->SetEnabled(false);
    FProcedure->BeginTest(FullTestTrials, true);
    // The filter group is out of view during a full test; training shows it again.
    GbEQFilter->SetVisible(false);
    FProcedure->LogEvent("Full test started");
    LogProgramLine();
    // The listener knows from the start where the test stands and what to do.
    LbInformation->SetCaption(FullTestInstruction(FProcedure->TrialLimit()));
    // The window ends 8 pixels below the information line, so the volume row stays out of view
    // too.
    SetClientHeight(LbInformation->Top() + LbInformation->Height() + 8);
}

// Training leaves frequency and bandwidth to the listener and locks only the gain. Unlike the full
// test it starts without asking for working sound, and the window opens down to the volume row.
void TFmTONVIK::MiTestTrainingGainClick() {
    const TTonvikAudioEngine::TUpdate Update(*FEngine);
    SliderGain->SetEnabled(false);
    SliderFrequency->SetEnabled(true);
    SliderBandwidth->SetEnabled(true);
    FProcedure->BeginTest(0, false);
    GbEQFilter->SetVisible(true);
    FProcedure->LogEvent("training test started");
    LogProgramLine();
    SetClientHeight(LbVolume->Top() + LbVolume->Height() + 8);
}

// The sender's tag is the selection: 0 is X, 1 is A and 2 is B. A sender that is not one of the
// window's controls is ignored.
void TFmTONVIK::LbSelectionMouseDown(TObject* Sender) {
    if (auto* Control = dynamic_cast<TKEPWidgetControl*>(Sender)) FProcedure->SetSelection(Control->Tag());
}

// With Latch Buttons ticked, A or B sounds only while the button is held, and releasing it returns
// to X. Without the tick the choice stays until the next one.
void TFmTONVIK::LbSelectionMouseUp(TObject*) {
    if (MiLatchButtons->isChecked()) FProcedure->SetSelection(0);
}

// The digits follow the order on screen, A, X, B, and not the selection values: 2 selects 0 (X)
// and 3 selects 2 (B).
void TFmTONVIK::FormKeyPress(char Key) {
    switch (Key) {
    case '1':
    case 'A':
    case 'a':
        FProcedure->SetSelection(1);
        break;
    case '2':
    case 'X':
    case 'x':
        FProcedure->SetSelection(0);
        break;
    case '3':
    case 'B':
    case 'b':
        FProcedure->SetSelection(2);
        break;
    default:
        break;
    }
}

// The answer keys are tried first and only without a modifier, then the selection keys. A single
// ASCII character ends here even if it selects nothing; other keys go on to the base class.
void TFmTONVIK::keyPressEvent(QKeyEvent* Event) {
    try {
        if (Event->modifiers() == Qt::NoModifier && AnswerKeyPress(Event->key(), Event->isAutoRepeat()))
            return;
    } catch (...) {
        ReportCurrentException();
        return;
    }
    const QString Text = Event->text();
    // The limit of 128 keeps the cast to char in FormKeyPress's argument free of loss.
    if (Text.size() == 1 && Text[0].unicode() < 128) {
        // A held selection key switches once, like a held answer key answers once.
        if (Event->isAutoRepeat()) return;
        try {
            FormKeyPress(static_cast<char>(Text[0].unicode()));
        } catch (...) {
            ReportCurrentException();
        }
        return;
    }
    QMainWindow::keyPressEvent(Event);
}

// The answer is compared with the hidden bank, and the feedback noted, before AnswerTrial is
// called: the note belongs to this trial, and SetInformation uses it up when the next trial line
// is shown.
void TFmTONVIK::LbXisAClick() {
    LbXisA->Font().SetColor(OrangeColor);
    const bool Correct = FProcedure->HiddenBank() == 1;
    NoteAnswerFeedback(Correct ? TTrialAnswer::taCorrect : TTrialAnswer::taWrong);
    FProcedure->AnswerTrial(Correct);
}

void TFmTONVIK::LbXisBClick() {
    LbXisB->Font().SetColor(OrangeColor);
    const bool Correct = FProcedure->HiddenBank() == 2;
    NoteAnswerFeedback(Correct ? TTrialAnswer::taCorrect : TTrialAnswer::taWrong);
    FProcedure->AnswerTrial(Correct);
}

// A skipped trial notes its feedback in the same order as an answered one, but its caption keeps
// its colour.
void TFmTONVIK::LbSkipClick() {
    NoteAnswerFeedback(TTrialAnswer::taSkipped);
    FProcedure->SkipTrial();
}

// Empties the click handlers of the answer panels and their captions, so a second click cannot
// answer the next trial by accident. The answer keys use the panels' handlers and are locked with
// them. The timer ends the lock-out after 500 ms.
void TFmTONVIK::LockAnswers() {
    for (TKEPWidgetControl* W : std::initializer_list<TKEPWidgetControl*>{PnSelectorXisA, PnSelectorXisB,
                                                                          PnSkip, LbXisA, LbXisB, LbSkip})
        W->OnClick = nullptr;
    ResultButtonEnabler.start();
}

void TFmTONVIK::ResultButtonEnablerTimer() {
    // A QTimer repeats unless told otherwise; stopping it here makes each lock-out end once.
    ResultButtonEnabler.stop();
    BindAnswerHandlers();
    for (TGuiLabel* L : {LbXisA, LbXisB, LbSkip}) L->Font().SetColor(clBlack);
}

void TFmTONVIK::MiLatchButtonsClick() {
    // A checkable action has toggled its tick already.
}

// All three letters go back to black first, so exactly one is orange afterwards. Any value other
// than 1 or 2 marks X.
void TFmTONVIK::ShowSelection(int Selection) {
    for (TGuiLabel* L : {LbSelectionA, LbSelectionB, LbSelectionX}) L->Font().SetColor(clBlack);
    TGuiLabel* Selected = Selection == 1 ? LbSelectionA : Selection == 2 ? LbSelectionB : LbSelectionX;
    Selected->Font().SetColor(OrangeColor);
}

void TFmTONVIK::SetGainSliderPosition(double Position) {
    SliderGain->SetPosition(static_cast<float>(Position));
}
void TFmTONVIK::SetGainCaption(const std::string& Caption) { LbGainValue->SetCaption(Caption); }
// In training, a line "Trial: 4" after a right answer becomes "Right, X was A - Trial: 4" followed
// by the key hint. Text that does not begin with "Trial: " is shown unchanged.
void TFmTONVIK::SetInformation(const std::string& Caption) {
    std::string Text = Caption;
    // The trial lines carry the answer keys; in training they also tell how the last answer
    // was (training writes no results, so the feedback cannot bias one).
    if (Text.rfind("Trial: ", 0) == 0) {
        if (!FProcedure->FullTest() && !FLastAnswerFeedback.empty())
            Text = FLastAnswerFeedback + " - " + Text;
        Text += AnswerKeysHint;
    }
    // Cleared whatever the text was, so feedback that found no trial line does not turn up beside
    // a later one.
    FLastAnswerFeedback.clear();
    LbInformation->SetCaption(Text);
}

// The first line of a full test, for example "Trial: 1 / 20 - Is X A or B?" for 20 trials. It is
// put into the label directly, not through SetInformation, and so adds the key hint itself.
std::string TFmTONVIK::FullTestInstruction(int TrialLimit) {
    return "Trial: 1 / " + std::to_string(TrialLimit) + " - Is X A or B?" + AnswerKeysHint;
}

// A full test keeps no feedback, since telling the listener what X was could influence the
// following answers. The text is taken from the hidden bank, so this has to run before the
// procedure goes on to another trial.
void TFmTONVIK::NoteAnswerFeedback(TTrialAnswer Given) {
    if (FProcedure->FullTest()) return;
    const std::string Hidden = FProcedure->HiddenBank() == 1   ? "A"
                               : FProcedure->HiddenBank() == 2 ? "B"
                                                               : "?";
    switch (Given) {
    case TTrialAnswer::taCorrect:
        FLastAnswerFeedback = "Right, X was " + Hidden;
        break;
    case TTrialAnswer::taWrong:
        FLastAnswerFeedback = "Wrong, X was " + Hidden;
        break;
    case TTrialAnswer::taSkipped:
        FLastAnswerFeedback = "Skipped, X was " + Hidden;
        break;
    }
}

// Returns true when the key is one of the three answer keys, even if it had no effect, so that
// keyPressEvent does not try it as a selection key as well.
bool TFmTONVIK::AnswerKeyPress(int Key, bool AutoRepeat) {
    TKEPWidgetControl* Button = Key == Qt::Key_Z       ? PnSelectorXisA
                                : Key == Qt::Key_Space ? PnSkip
                                : Key == Qt::Key_M     ? PnSelectorXisB
                                                       : nullptr;
    if (Button == nullptr) return false;
    // A held key answers once. The keys answer only while the answer fields are in view, and
    // through the fields' own click handlers, so the lock-out after an answer holds for them.
    if (AutoRepeat || Button->Top() + Button->Height() > ClientHeight()) return true;
    // During the lock-out the panel's handler is empty, and the key is then swallowed without an
    // answer.
    if (Button->OnClick) Button->OnClick(Button);
    return true;
}

// The enabled state goes along with the position. Both tests disable the slider, so a move made by
// the program during a test can be told from one made by the listener.
void TFmTONVIK::SliderGainChange() {
    FProcedure->GainSliderChanged(static_cast<double>(SliderGain->Position()), SliderGain->Enabled());
}

// Values above 1000 are scaled: 2500 is shown as 2.5 kHz. Exactly 1000 is still given in Hz.
void TFmTONVIK::SetFrequencyCaption(double Frequency) {
    LbFrequencyValue->SetCaption(Frequency > 1000 ? FormatGeneral(Frequency * 0.001, 4, 4) + " kHz"
                                                  : FormatGeneral(Frequency, 4, 4) + " Hz");
}

void TFmTONVIK::SetBandwidthCaption(double Bandwidth) {
    LbBandwidthValue->SetCaption(FormatGeneral(Bandwidth, 4, 4));
}

// A notification without a new position is dropped here, so the filter is not set again and the
// log gets one line per real change.
void TFmTONVIK::SliderFrequencyChange() {
    const double Position = SliderFrequency->Position();
    if (Position == FAppliedFrequency) return;
    FAppliedFrequency = Position;
    FEngine->SetFilterFrequency(Position);
    SetFrequencyCaption(Position);
    // The log takes the caption just set, so it holds the value as the listener read it.
    FEventLog->Add(TimeStamp() + " - Frequency changed: " + LbFrequencyValue->Caption());
}

void TFmTONVIK::SliderBandwidthChange() {
    const double Position = SliderBandwidth->Position();
    if (Position == FAppliedBandwidth) return;
    FAppliedBandwidth = Position;
    FEngine->SetFilterBandwidth(Position);
    SetBandwidthCaption(Position);
    FEventLog->Add(TimeStamp() + " - Bandwidth changed: " + LbBandwidthValue->Caption());
}

// The engine multiplies by this factor after its filters, so A and B change alike; -6 dB is a
// factor of about 0.5. The caption shows decibels, not the factor.
void TFmTONVIK::SliderVolumeChange() {
    const double Position = SliderVolume->Position();
    FEngine->SetVolumeFactor(DecibelToAmplitude(static_cast<float>(Position)));
    LbVolumeValue->SetCaption(FormatGeneral(Position, 2, 2) + " dB");
}

// Besides refreshing the clip lamp, this is where a file that fails while playing is noticed.
// FallBackToPinkNoise empties the player's file name, so the next tick finds no file and the
// failure is reported once.
void TFmTONVIK::PeakCheckTimer() {
    ClipLED->SetBrightness_Percent(
        static_cast<float>(TTonvikAudioEngine::ClipBrightness(FEngine->MaxPeak())));
    if (!Player->Filename().empty()) {
        const std::string Error = Player->DecodingError();
        if (!Error.empty()) FallBackToPinkNoise(Player->Filename(), Error);
    }
}

void TFmTONVIK::BtMediaClick() {
    // The button shows what a click would do: any state other than play means that sound is
    // running and is to be stopped.
    if (BtMedia->ButtonState() != TMediaButtonState::mbsPlay) {
        BtMedia->SetButtonState(TMediaButtonState::mbsPlay);
        AsioHost->SetActive(false);
    } else {
        RetryAudio();
        AsioHost->SetActive(true);
        // The button only shows pause while sound really runs.
        FAudioStartFailed = !AsioHost->Active();
        if (!FAudioStartFailed) BtMedia->SetButtonState(TMediaButtonState::mbsPause);
        ShowAudioState();
    }
}

// The dialog is only borrowed and may be null, which is why its uses here test FSetup first. Its
// driver may have failed to load already, so the state is shown at once.
void TFmTONVIK::SetSetupDialog(TFmSetup* Dialog) {
    FSetup = Dialog;
    if (FSetup) ShowAudioState();
}

// Returns an empty string if no problem is known. The cases go from general to particular: no
// driver installed, the chosen one not loaded, the loaded one not started. Each text begins with
// "No sound: ", by which ShowAudioState recognises its own messages later.
std::string TFmTONVIK::AudioProblem() const {
    if (AsioHost->DriverList().empty()) return "No sound: no audio driver is installed";
    const std::string Reason = AsioHost->LastLoadError();
    std::string Chosen;
    // The dialog's index is checked against the current driver list before it is used, because
    // nothing here ties the two lengths together.
    if (FSetup && FSetup->SbDrivers->ItemIndex() >= 0 &&
        static_cast<std::size_t>(FSetup->SbDrivers->ItemIndex()) < AsioHost->DriverList().size())
        Chosen = AsioHost->DriverList()[static_cast<std::size_t>(FSetup->SbDrivers->ItemIndex())];
    if (AsioHost->DriverIndex() < 0 && !Reason.empty())
        return "No sound: " + (Chosen.empty() ? std::string("the audio driver") : Chosen) +
               " could not be loaded (" + Reason + ")";
    // A loaded driver that is simply stopped is no problem; it takes a start that failed and a
    // host that is still inactive.
    if (AsioHost->DriverIndex() >= 0 && FAudioStartFailed && !AsioHost->Active())
        return "No sound: " + AsioHost->DriverName() + " did not start (" +
               (Reason.empty() ? std::string("no reason given") : Reason) + ")";
    return {};
}

void TFmTONVIK::ShowAudioState() {
    const std::string Problem = AudioProblem();
    if (FSetup) FSetup->ShowDriverState(Problem.empty() ? std::string() : AsioHost->LastLoadError());
    if (!Problem.empty()) {
        LbInformation->SetCaption(Problem);
        ShowNotice(Problem);
        // Starting a running QTimer begins its interval anew, so a problem reported again and
        // again could keep the retry from ever coming.
        if (!AudioRetry.isActive()) AudioRetry.start();
    } else {
        // Only texts of this method's own kind are removed; a trial line, a results path or a
        // "Cannot play" message stays where it is.
        if (LbInformation->Caption().rfind("No sound: ", 0) == 0) LbInformation->SetCaption("");
        if (Notice().rfind("No sound: ", 0) == 0) ShowNotice("");
        AudioRetry.stop();
    }
}

// Does nothing to a driver that is loaded. Otherwise it goes through the setup dialog's own
// handlers, so a retry takes the same path as the listener's choice. The result tells whether a
// driver is loaded, not whether it is running.
bool TFmTONVIK::RetryAudio() {
    if (AsioHost->DriverIndex() < 0 && FSetup && FSetup->SbDrivers->ItemIndex() >= 0) {
        FSetup->SbDriversChange(); // loads the chosen driver again and refills its pairs
        FSetup->SbChannelsChange();
    }
    return AsioHost->DriverIndex() >= 0;
}

void TFmTONVIK::LbAutoVolumeAdjustmentClick() { LbAutoVolumeAdjValue->SetCaption("Off"); }

// ChooseAudioFile, where set, takes the place of the dialog. A cancelled choice leaves the name
// empty and the present source playing.
void TFmTONVIK::LbAudioFileValueDblClick() {
    std::string Name;
    if (ChooseAudioFile) {
        Name = ChooseAudioFile();
    } else if (OD->exec() == QDialog::Accepted && !OD->selectedFiles().isEmpty()) {
        Name = OD->selectedFiles().front().toStdString();
    }
    if (!Name.empty()) SelectAudioFile(Name);
}

// A name that is no existing regular file is passed over without a message, and the present source
// stays. That covers the empty name stored for pink noise and a file removed since the last
// session.
void TFmTONVIK::SelectAudioFile(const std::string& Name) {
    // The same test as the block's, so the choice and the source decision agree.
    if (!TTonvikAudioEngine::SourceFileExists(Name.c_str())) return;
    try {
        Player->SetFilename(Name);
    } catch (const std::exception& E) {
        // This call ends in an exception, so the caption and the log line below are reached only
        // by a file the player accepted.
        FallBackToPinkNoise(Name, E.what());
    }
    const std::string Short = ExtractFileName(Name);
    LbAudioFileValue->SetCaption(Short);
    if (Notice().rfind("Cannot play ", 0) == 0) ShowNotice("");
    FProcedure->LogEvent("audio file " + Short + " selected");
}

// A file that cannot be played (refused when chosen, or failing while it plays) leaves the
// listener with pink noise, as a missing file does, and the window says which file and why.
void TFmTONVIK::FallBackToPinkNoise(const std::string& Name, const std::string& Reason) {
    Player->SetFilename("");
    LbAudioFileValue->SetCaption("Pink Noise (double click to change)");
    const std::string Text = "Cannot play " + ExtractFileName(Name) + ": " + Reason;
    LbInformation->SetCaption(Text);
    ShowNotice(Text);
    // Thrown after the source, the captions and the notice already stand for pink noise. The
    // exception keeps SelectAudioFile from going on to show and log the refused file as selected.
    throw EKEPError(Text);
}

// With no file name in the player, the engine's file test fails and its noise generators supply
// the next block.
void TFmTONVIK::MiPinkNoiseClick() {
    Player->SetFilename("");
    LbAudioFileValue->SetCaption("Pink Noise (double click to change)");
    FProcedure->LogEvent("pink noise selected");
}

void TFmTONVIK::MiAudioSettingsClick() {
    if (FSetup) FSetup->ShowModal(this);
}

void TFmTONVIK::AsioHostBuffersCreate() {
    // Also called on the driver's thread when the driver asks for a reload; no block is processed
    // meanwhile, but the button belongs to the user-interface thread.
    const bool HasDriver = AsioHost->DriverIndex() >= 0;
    // On another thread the button is updated by a queued call, with HasDriver copied into it, so
    // it shows the state found here and not a later one.
    if (QThread::currentThread() == thread())
        BtMedia->SetEnabled(HasDriver);
    else
        QMetaObject::invokeMethod(
            this, [this, HasDriver] { BtMedia->SetEnabled(HasDriver); }, Qt::QueuedConnection);
    FEngine->Prepare(static_cast<int>(AsioHost->BufferSize()), AsioHost->OutputChannelCount(),
                     AsioHost->SampleRate());
}

// The engine may already be gone when this queued call arrives. Setting the rate does not renew
// the release factor, so that is a step of its own, and the player needs the new rate as well.
void TFmTONVIK::AsioHostSampleRateChanged() {
    if (!FEngine) return;
    FEngine->SetSampleRate(AsioHost->SampleRate());
    FEngine->ComputeReleaseFactor();
    Player->SetSampleRate(AsioHost->SampleRate());
}

// Adds only what was filled in: an empty field or an unlit pair of lamps leaves no line. A lamp
// counts as chosen above 50 percent brightness. It has to run before FinishTest reads the log's
// text, or the answers would be missing from the results.
void TFmTONVIK::LogSurveyAnswers() {
    TFmSurvey Survey(this);
    Survey.exec();
    if (!Survey.EdAge->text().isEmpty()) FEventLog->Add("Age: " + Survey.EdAge->text().toStdString());
    if (!Survey.EdSetup->text().isEmpty()) FEventLog->Add("Setup: " + Survey.EdSetup->text().toStdString());
    if (Survey.LEDGenderMale->Brightness_Percent() > 50)
        FEventLog->Add("Gender: Male");
    else if (Survey.LEDGenderFemale->Brightness_Percent() > 50)
        FEventLog->Add("Gender: Female");
}

// Ends a test. A running study condition has its own ending; otherwise the sound stops, a full
// test is written as a results file and mailed, and a training run is written as a plain log.
void TFmTONVIK::FinishTest() {
    if (StudyConditionRunning()) {
        FinishStudyCondition();
        return;
    }
    BtMedia->SetButtonState(TMediaButtonState::mbsPlay);
    AsioHost->SetActive(false);
    LbInformation->SetCaption("Test Done");
    SetClientHeight(BtMedia->Top() + BtMedia->Height() + 4);
    // One reading of the clock, so a test ending at midnight gets one consistent name.
    const std::time_t Now = std::time(nullptr);
    std::tm Local{};
    localtime_r(&Now, &Local);
    const std::string BaseName = ResultsBaseName(DataFolder(), Local);
    if (FProcedure->FullTest()) {
        LogSurveyAnswers();
        // The file name is added to the log before its text is taken for the results; with pink
        // noise there is no such line.
        if (!Player->Filename().empty()) FEventLog->Add(Player->Filename());
        const std::string FileName = WriteNewResultsFile(BaseName, FEventLog->Text());
        FLastResultsFile = FileName;
        // Where the results are, in case the mail does not reach the collector.
        LbInformation->SetCaption("Results: " + ExtractFileName(FileName));
        ShowNotice("Results: " + FileName);
        // The collector's address comes from the installation's settings, not the listener's own.
        // Without one the mail is offered with no recipient filled in.
        const TKEPProfile Install(InstallationSettingsFileName());
        SendMailViaMapi(this, {{"to", Install.ReadString("Results", "Collector", "")},
                               {"subject", "TVK Equalizer Test Results"},
                               {"body", "This is an automated message containing the test results"},
                               {"attachment0", FileName}});
    } else {
        // A training log of the same minute is kept: this one takes the next free number.
        WriteNewNumberedFile(BaseName, ".log", FEventLog->Text());
    }
    // Cleared last, so an exception while the file is being written leaves the entries in the log.
    FEventLog->Clear();
}

// The free function does the checking; the leading :: is needed, since the plain name would mean
// this method. The callback supplies the entry from AskPassword or a dialog, and returns false on
// cancel without touching Entered.
bool TFmTONVIK::CheckViewerPassword() {
    return ::CheckViewerPassword(
        InstallationSettingsFileName(), FSettingsFileName, [this](std::string& Entered) {
            if (AskPassword) return AskPassword(Entered);
            bool Ok = false;
            const QString Text =
                QInputDialog::getText(this, QStringLiteral("Enter Password"),
                                      QStringLiteral("Enter Password:"), QLineEdit::Password, QString(), &Ok);
            if (Ok) Entered = Text.toStdString();
            return Ok;
        });
}

void TFmTONVIK::MiDecryptTVKfileClick() {
    // Without the password's hash the viewer opens for nobody: say so before asking for a file.
    const std::string Install = InstallationSettingsFileName();
    if (TKEPProfile(Install).ReadString("Viewer", "Password Hash", "").empty()) {
        QMessageBox::information(
            this, QStringLiteral("Result viewer"),
            QString::fromStdString("The result viewer is not set up on this installation: its password hash "
                                   "(\"Password Hash\" under [Viewer]) is missing in " +
                                   Install + "."));
        return;
    }
    std::string FileName;
    if (ChooseResultsFile) {
        FileName = ChooseResultsFile();
    } else {
        QFileDialog Dialog(this);
        Dialog.setNameFilter(QStringLiteral("Nivra Files (*.TVK *.tvk)"));
        Dialog.setDefaultSuffix(QStringLiteral("TVK"));
        Dialog.setFileMode(QFileDialog::ExistingFile);
        Dialog.setDirectory(QString::fromStdString(DataFolder()));
        if (Dialog.exec() == QDialog::Accepted && !Dialog.selectedFiles().isEmpty())
            FileName = Dialog.selectedFiles().front().toStdString();
    }
    if (FileName.empty()) return;
    // The password is asked for after a file is chosen, and nothing is expanded to a readable log
    // unless it is accepted.
    if (!CheckViewerPassword()) return;
    const std::string LogName = ExpandResultsFileToLog(FileName);
    ShellOpenFile(LogName);
}
