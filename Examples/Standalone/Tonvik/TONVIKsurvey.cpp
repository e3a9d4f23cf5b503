/*
 * Builds and runs the small modal survey form for setup, gender and age. The constructor lays out
 * fixed-position controls with the helper functions and wires the clicks; the answers stay in the
 * controls themselves, with gender held as the brightness of two LEDs. OK merely accepts the
 * dialog. The background is regenerated on resize and painted from that on each paint event.
 */
#include "TONVIKsurvey.h"

#include "KEP_PlatformErrorHandler.h"
#include "KEP_PlatformFonts.h"

namespace {

TGuiLabel* MakeSurveyLabel(QWidget* Parent, int L, int T, int W, int H, const std::string& Caption) {
    auto* Label = new TGuiLabel(Parent);
    Label->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
    Label->SetFont(TKEPFont("Arial", 11, {TFontStyle::fsBold}));
    Label->SetCaption(Caption);
    Label->SetTransparent(true);
    Label->Shadow().SetVisible(true);
    Label->Shadow().SetColor(FaceColor);
    Label->SetBounds(L, T, W, H);
    // A width of 0 or less asks for a label sized to its caption; the font and caption must be set
    // before this.
    if (W <= 0) AutoSizeLabel(*Label);
    return Label;
}

TGuiPanel* MakeSurveyPanel(QWidget* Parent, int L, int T, int W, int H, int Radius) {
    auto* Panel = new TGuiPanel(Parent);
    Panel->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
    Panel->SetLineColor(clBlack);
    Panel->SetPanelColor(FaceColor);
    // The corners outside the rounded outline show the window's colour.
    Panel->SetColor(WindowColor);
    Panel->SetRadius(Radius);
    Panel->SetBounds(L, T, W, H);
    return Panel;
}

// The position is relative to the panel that frames the edit: at 5, 4 with size 146 by 14 in a 156
// by 22 panel, the margins are 5 pixels at the sides and 4 above and below.
QLineEdit* MakeEdit(QWidget* Parent, int L, int T, int W, int H) {
    auto* Edit = new QLineEdit(Parent);
    Edit->setFrame(false);
    Edit->setGeometry(L, T, W, H);
    QFont F(QString::fromStdString(ResolveFontFamily("Tahoma")));
    F.setPixelSize(11);
    Edit->setFont(F);
    Edit->setStyleSheet(QStringLiteral("QLineEdit { background: #BDAE9D; border: none; padding: 0px; }"));
    Edit->setTextMargins(0, 0, 0, 0);
    return Edit;
}

TGuiLED* MakeGenderLED(QWidget* Parent, int L) {
    auto* LED = new TGuiLED(Parent);
    LED->SetLineWidth(2);
    LED->SetLEDColor(FaceColor);
    LED->SetLineColor(clRed);
    // 10 percent is the unselected look, so neither gender is chosen when the form opens.
    LED->SetBrightness_Percent(10);
    LED->SetBorderStrength_Percent(70);
    LED->SetUniformity_Percent(40);
    LED->SetTransparent(true);
    LED->SetBounds(L, 41, 12, 12);
    return LED;
}

} // namespace

TFmSurvey::TFmSurvey(QWidget* Owner) : QDialog(Owner) {
    setWindowTitle(QStringLiteral("Survey"));
    setFixedSize(319, 66);
    LbSetup = MakeSurveyLabel(this, 8, 13, 141, 15, "Speaker/Headphone Setup:");
    PnSetup = MakeSurveyPanel(this, 155, 8, 156, 22, 4);
    EdSetup = MakeEdit(PnSetup, 5, 4, 146, 14);
    LbGender = MakeSurveyLabel(this, 8, 41, 0, 0, "Gender:");
    LEDGenderMale = MakeGenderLED(this, 57);
    LbGenderMale = MakeSurveyLabel(this, 72, 41, 0, 0, "Male");
    LEDGenderFemale = MakeGenderLED(this, 105);
    LbGenderFemale = MakeSurveyLabel(this, 123, 41, 0, 0, "Female");
    LbAge = MakeSurveyLabel(this, 179, 41, 0, 0, "Age:");
    PnAge = MakeSurveyPanel(this, 210, 36, 47, 22, 4);
    EdAge = MakeEdit(PnAge, 5, 4, 37, 14);
    PnOK = MakeSurveyPanel(this, 263, 36, 48, 22, 5);
    LbOK = new TGuiLabel(PnOK);
    LbOK->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
    LbOK->SetFont(TKEPFont("Tahoma", 13, {TFontStyle::fsBold}));
    LbOK->SetCaption("OK");
    LbOK->SetAlignment(TAlignment::taCenter);
    LbOK->SetColor(FaceColor);
    LbOK->Shadow().SetVisible(true);
    LbOK->Shadow().SetColor(LabelShadowColor);
    LbOK->SetBounds(12, 3, 23, 16);

    // Each handler is shared by a control and its caption, so a click on either has the same
    // effect.
    const TNotifyEvent Male = Guarded([this](TObject*) { LbGenderMaleClick(); });
    const TNotifyEvent Female = Guarded([this](TObject*) { LbGenderFemaleClick(); });
    const TNotifyEvent OK = Guarded([this](TObject*) { PnOKClick(); });
    LEDGenderMale->OnClick = Male;
    LbGenderMale->OnClick = Male;
    LEDGenderFemale->OnClick = Female;
    LbGenderFemale->OnClick = Female;
    PnOK->OnClick = OK;
    LbOK->OnClick = OK;
    LEDGenderMale->setAccessibleName(QStringLiteral("Male"));
    LEDGenderFemale->setAccessibleName(QStringLiteral("Female"));
    // These controls join the Tab order but do not take focus from a mouse click.
    for (TKEPWidgetControl* W :
         std::initializer_list<TKEPWidgetControl*>{LEDGenderMale, LEDGenderFemale, PnOK})
        W->setFocusPolicy(Qt::TabFocus);
}

// Both LEDs are set every time so that exactly one is bright. The pair 100 and 10 is the stored
// answer, so both click methods must keep to the same levels.
void TFmSurvey::LbGenderMaleClick() {
    LEDGenderMale->SetBrightness_Percent(100);
    LEDGenderFemale->SetBrightness_Percent(10);
}

void TFmSurvey::LbGenderFemaleClick() {
    LEDGenderMale->SetBrightness_Percent(10);
    LEDGenderFemale->SetBrightness_Percent(100);
}

// Nothing is validated, so the fields may be left empty.
void TFmSurvey::PnOKClick() { accept(); }

void TFmSurvey::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    if (QWidget* Owner = parentWidget()) {
        const QRect Frame = Owner->frameGeometry();
        // Centres the form on its owner at each show: for an owner centred at 500, 400, the 319 by
        // 66 form moves to 341, 367.
        move(Frame.center() - QPoint(width() / 2, height() / 2));
    }
}

void TFmSurvey::paintEvent(QPaintEvent*) { FBackground.Paint(*this); }

void TFmSurvey::resizeEvent(QResizeEvent* Event) {
    QDialog::resizeEvent(Event);
    // Sized by the frame, which includes the title bar and borders, not just the client area.
    FBackground.Regenerate(frameGeometry().width(), frameGeometry().height());
}
