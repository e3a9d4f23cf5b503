/*
 * Builds the audio setup dialog and ties its rows to the ASIO host and the playing engine. The
 * constructor lays out the controls, restores the stored driver and channel pair by calling the
 * handlers directly, and binds the callbacks last. A driver change rebuilds the pair list, so a
 * pair can only be chosen after its driver. The cross-fade row works the other way round: it is
 * refilled from the engine at each show and writes back only on a choice. The destructor stores
 * position, driver and pair.
 */
#include "TONVIKaudio.h"

#include "KEP_PlatformErrorHandler.h"
#include "KEP_PlatformFormat.h"
#include "KEP_PlatformProfile.h"
#include "KEP_TonvikFiles.h"
#include "TONVIKmain.h"

#include <QScreen>
#include <algorithm>

namespace {

// The designed two rows and the cross-fade row below them.
constexpr int DialogHeight = 94;

TGuiSelectBox* MakeSelectBox(QWidget* Parent, int L, int T, int W, int H) {
    auto* Box = new TGuiSelectBox(Parent);
    Box->SetArrowColor(clBlack);
    Box->SetLineColor(clBlack);
    Box->SetButtonColor(WindowColor);
    Box->SetSelectBoxColor(FaceColor);
    // The corners outside the rounded box show the window's colour.
    Box->SetColor(WindowColor);
    Box->SetRadius(5);
    Box->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
    Box->SetFont(TKEPFont("Arial", 11, {TFontStyle::fsBold}));
    Box->SetBounds(L, T, W, H);
    return Box;
}

TGuiLabel* MakePlainLabel(QWidget* Parent, int L, int T, int W, int H, const std::string& Caption) {
    auto* Label = new TGuiLabel(Parent);
    Label->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
    Label->SetFont(TKEPFont("Arial", 11, {TFontStyle::fsBold}));
    Label->SetCaption(Caption);
    Label->SetTransparent(true);
    Label->Shadow().SetVisible(false);
    Label->SetBounds(L, T, W, H);
    return Label;
}

} // namespace

TFmSetup::TFmSetup(TFmTONVIK& MainWindow) : QDialog(&MainWindow), FMain(MainWindow) {
    setWindowTitle(QStringLiteral("Setup"));
    setFixedSize(398, DialogHeight);
    LbPreset = MakePlainLabel(this, 8, 13, 67, 13, "ASIO Driver:");
    SbDrivers = MakeSelectBox(this, 81, 8, 217, 22);
    PnControlPanel = new TGuiPanel(this);
    PnControlPanel->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
    PnControlPanel->SetLineColor(clBlack);
    PnControlPanel->SetPanelColor(FaceColor);
    PnControlPanel->SetColor(WindowColor);
    PnControlPanel->SetRadius(5);
    PnControlPanel->SetBounds(304, 8, 86, 22);
    LbControlPanel = new TGuiLabel(PnControlPanel);
    LbControlPanel->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
    LbControlPanel->SetFont(TKEPFont("Arial", 11, {TFontStyle::fsBold}));
    LbControlPanel->SetCaption("Control Panel");
    LbControlPanel->SetAlignment(TAlignment::taCenter);
    LbControlPanel->SetColor(FaceColor);
    LbControlPanel->Shadow().SetVisible(true);
    LbControlPanel->Shadow().SetColor(LabelShadowColor);
    LbControlPanel->SetBounds(6, 5, 75, 13);
    LbOutputChannels = MakePlainLabel(this, 8, 41, 92, 13, "Output Channels:");
    SbChannels = MakeSelectBox(this, 106, 36, 284, 22);
    SbDrivers->setAccessibleName(QStringLiteral("ASIO Driver"));
    SbChannels->setAccessibleName(QStringLiteral("Output Channels"));
    // Tab focus only: the keyboard reaches these controls, but a mouse click does not move the
    // focus to them.
    for (TKEPWidgetControl* W :
         std::initializer_list<TKEPWidgetControl*>{SbDrivers, PnControlPanel, SbChannels})
        W->setFocusPolicy(Qt::TabFocus);
    LbCrossfade = MakePlainLabel(this, 8, 69, 92, 13, "Crossfade:");
    SbCrossfade = MakeSelectBox(this, 106, 64, 284, 22);
    SbCrossfade->setAccessibleName(QStringLiteral("Crossfade"));
    SbCrossfade->setFocusPolicy(Qt::TabFocus);
    // Placed at y = 96, below the 94-pixel dialog, so it lies outside the window until
    // ShowDriverState makes the dialog taller.
    LbDriverState = MakePlainLabel(this, 8, DialogHeight + 2, 382, 13, "");
    LbDriverState->SetVisible(false);

    // Needs every control to exist, as it fills them. Binding the handlers before this call could
    // run them on a half-restored dialog.
    FormCreate();
    SbDrivers->OnChange = Guarded([this](TObject*) { SbDriversChange(); });
    SbChannels->OnChange = Guarded([this](TObject*) { SbChannelsChange(); });
    PnControlPanel->OnClick = Guarded([this](TObject*) { LbControlPanelClick(); });
    // The caption covers most of the panel, so a click on the text lands on the label and needs
    // the same handler. The panel's OnClick must be set before this copy.
    LbControlPanel->OnClick = PnControlPanel->OnClick;
    SbCrossfade->OnChange = Guarded([this](TObject*) { SbCrossfadeChange(); });
}

// An exception that left a destructor would end the program, so a failure while writing the
// settings is reported here instead.
TFmSetup::~TFmSetup() {
    try {
        FormDestroy();
    } catch (...) {
        ReportCurrentException();
    }
}

// Restores the dialog in a fixed order: driver list, driver, pair list, pair. Each step selects
// from what the one before it filled in.
void TFmSetup::FormCreate() {
    FSettingsFileName = SettingsFileName();
    FBackground.Regenerate(frameGeometry().width(), frameGeometry().height());
    SbDrivers->SetItems(FMain.AsioHost->DriverList());
    const TKEPProfile Ini(FSettingsFileName);
    // With no stored position the defaults x() and y() leave the dialog where it is.
    move(Ini.ReadInteger("Layout", "Setup Left", x()), Ini.ReadInteger("Layout", "Setup Top", y()));
    // The change handlers are bound after creation, so the explicit calls below do the work.
    SbDrivers->SetItemIndex(Ini.ReadInteger("Setup", "ASIO Driver", -1));
    const auto& Names = FMain.AsioHost->DriverList();
    auto IndexOf = [&](const std::string& Name) {
        const auto It = std::find(Names.begin(), Names.end(), Name);
        return It == Names.end() ? -1 : static_cast<int>(It - Names.begin());
    };
    // Each fallback is tried only while nothing is selected. If neither name is listed the index
    // stays -1, SbDriversChange returns at once and the host's driver is left alone.
    if (SbDrivers->ItemIndex() == -1) SbDrivers->SetItemIndex(IndexOf("ASIO4ALL v2"));
    if (SbDrivers->ItemIndex() == -1) SbDrivers->SetItemIndex(IndexOf(UniversalDriverName));
    SbDriversChange();
    // Must follow SbDriversChange, which clears and refills the list this index points into.
    SbChannels->SetItemIndex(Ini.ReadInteger("Setup", "Output Channel Pair Index", 0));
    SbChannelsChange();
}

void TFmSetup::FormDestroy() {
    const TKEPProfile Ini(FSettingsFileName);
    Ini.WriteInteger("Layout", "Setup Top", y());
    Ini.WriteInteger("Layout", "Setup Left", x());
    Ini.WriteInteger("Setup", "ASIO Driver", SbDrivers->ItemIndex());
    // With no pair selected, for instance when the driver offers no outputs, the key is not
    // written and the earlier stored pair survives.
    if (SbChannels->ItemIndex() >= 0)
        Ini.WriteInteger("Setup", "Output Channel Pair Index", SbChannels->ItemIndex());
}

// Switches the host to the chosen driver, then rebuilds the pair list from that driver's channels.
void TFmSetup::SbDriversChange() {
    if (SbDrivers->ItemIndex() < 0) return;
    TAsioHost& Host = *FMain.AsioHost;
    Host.SetDriverIndex(SbDrivers->ItemIndex());
    if (Host.OnReset) Host.OnReset(&Host);
    SbChannels->Clear();
    std::vector<std::string> Pairs;
    // Integer division drops an odd last channel: 5 outputs give the pairs 0/1 and 2/3, and
    // channel 4 is not offered.
    for (int P = 0; P < Host.OutputChannelCount() / 2; ++P) {
        const ASIOChannelInfo Left = Host.OutputChannelInfos(2 * P);
        const ASIOChannelInfo Right = Host.OutputChannelInfos(2 * P + 1);
        // The name is a fixed-size array; strnlen stops at its end even if no terminator is found
        // there.
        Pairs.push_back(std::string(Left.name, strnlen(Left.name, sizeof(Left.name))) + " / " +
                        std::string(Right.name, strnlen(Right.name, sizeof(Right.name))));
    }
    SbChannels->SetItems(Pairs);
    FMain.ShowAudioState();
}

// A reason grows the dialog from 94 to 116 pixels, which uncovers the label at y = 96; an empty
// one shrinks it back.
void TFmSetup::ShowDriverState(const std::string& Reason) {
    LbDriverState->SetCaption(Reason.empty() ? std::string() : "Not working: " + Reason);
    LbDriverState->SetVisible(!Reason.empty());
    setFixedSize(398, Reason.empty() ? DialogHeight : DialogHeight + 22);
}

// Pair index 1 becomes channel offset 2, the left channel of the second pair.
void TFmSetup::SbChannelsChange() {
    // Without a pair the audio keeps the pair it had.
    if (SbChannels->ItemIndex() >= 0) FMain.Engine().SetChannelPairOffset(SbChannels->ItemIndex() * 2);
}

void TFmSetup::LbControlPanelClick() { FMain.AsioHost->ControlPanel(); }

void TFmSetup::ShowCrossfade() {
    const double Current = FMain.Engine().SwitchCrossfade();
    FCrossfadeLengths = OfferedCrossfades;
    // A length that is not offered goes in at its sorted place: 15 gives 0, 5, 10, 15, 20, 50. The
    // search after this therefore finds an entry.
    if (std::find(FCrossfadeLengths.begin(), FCrossfadeLengths.end(), Current) == FCrossfadeLengths.end())
        FCrossfadeLengths.insert(
            std::upper_bound(FCrossfadeLengths.begin(), FCrossfadeLengths.end(), Current), Current);
    std::vector<std::string> Names;
    for (double Ms : FCrossfadeLengths)
        Names.push_back(Ms <= 0 ? "Off (instant switch)" : FormatGeneral(Ms, 4, 2) + " ms");
    // While this is set SbCrossfadeChange returns early, so filling the row cannot write a length
    // back to the engine.
    FShowingCrossfade = true;
    SbCrossfade->SetItems(Names);
    SbCrossfade->SetItemIndex(static_cast<int>(
        std::find(FCrossfadeLengths.begin(), FCrossfadeLengths.end(), Current) - FCrossfadeLengths.begin()));
    FShowingCrossfade = false;
}

// The index is used on FCrossfadeLengths, which ShowCrossfade keeps in the same order as the
// visible entries.
void TFmSetup::SbCrossfadeChange() {
    const int Index = SbCrossfade->ItemIndex();
    if (FShowingCrossfade || Index < 0 || static_cast<std::size_t>(Index) >= FCrossfadeLengths.size()) return;
    FMain.Engine().SetSwitchCrossfade(FCrossfadeLengths[static_cast<std::size_t>(Index)]);
}

void TFmSetup::showEvent(QShowEvent* Event) {
    ShowCrossfade();
    QDialog::showEvent(Event);
}

// Centres on the owner's frame, replacing any earlier position, and returns only when the dialog
// is closed.
void TFmSetup::ShowModal(QWidget* Owner) {
    const QRect Frame = Owner->frameGeometry();
    move(Frame.center() - QPoint(width() / 2, height() / 2));
    exec();
}

void TFmSetup::paintEvent(QPaintEvent*) { FBackground.Paint(*this); }

// Keeps the background as large as the window when ShowDriverState changes the height.
void TFmSetup::resizeEvent(QResizeEvent* Event) {
    QDialog::resizeEvent(Event);
    FBackground.Regenerate(frameGeometry().width(), frameGeometry().height());
}
