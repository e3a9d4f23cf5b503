// kep-gallery: every custom-drawn control in the settings the application's windows use, on
// the windows' textured background.
//   kep-gallery                       shows the window
//   kep-gallery --screenshot FILE.png renders it offscreen into FILE.png and exits
#include "KEP_GuiGroup.h"
#include "KEP_GuiLED.h"
#include "KEP_GuiLabel.h"
#include "KEP_GuiMediaButton.h"
#include "KEP_GuiPanel.h"
#include "KEP_GuiSelectBox.h"
#include "KEP_GuiSlider.h"
#include "KEP_PlatformFonts.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

// Shows the custom-drawn controls in one window, or saves a picture of it. After reading the
// arguments, main sets up Qt and the fonts, then has BuildMainWindow fill the left 328 columns and
// BuildOtherControls the part from x = 336 on. Both use the Add helpers, which hold the shared
// settings and take position, text and the varying options from the caller. Each control is a
// child of the window, a panel or the group, so Qt deletes it with its parent and its position
// counts from that parent. The window itself paints only the texture behind them.
constexpr TColor WindowColor = 0x838A95;
constexpr TColor FaceColor = 0x9DAEBD;
constexpr TColor LargeShadowColor = 0x566C81;
// Colours are written blue, green, red from the high byte down, so this is blue 0x00, green 0x6C
// and red 0xFF.
constexpr TColor Orange = 0x006CFF;

// The windows' background: a fine horizontal grain whose mean is the window colour at the
// top and bottom edges and a little lighter toward the middle rows.
class TTexturedWindow : public QWidget {
public:
    // Tells Qt not to clear the background first. paintEvent must then cover the whole widget,
    // which it does because the texture has the widget's size.
    TTexturedWindow() { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    // Qt sends a resize event before a widget is first painted, so the texture exists by then.
    void resizeEvent(QResizeEvent*) override { MakeTexture(); }
    void paintEvent(QPaintEvent*) override {
        QPainter P(this);
        P.drawImage(0, 0, FTexture.Image());
    }

private:
    void MakeTexture() {
        const int W = width();
        const int H = height();
        FTexture.SetPixelFormat(TPixelFormat::pf24bit);
        FTexture.SetSize(W, H);
        // Leaves before the division by H and before any row is asked for.
        if (W <= 0 || H <= 0) return;
        std::uniform_real_distribution<float> Uniform(0.0f, 1.0f);
        const float Inv = 1.0f / static_cast<float>(H);
        // Carried on from the end of one row to the start of the next, so the grain has no seam at
        // the left edge.
        float S = 0;
        for (int Y = 0; Y < H; ++Y) {
            // A runs from -1 at the top through 0 in the middle to almost 1 at the bottom, which
            // makes B a parabola from 0 up to 0.1 and back. With H = 314, row 0 gives A = -1 and B
            // = 0, row 157 gives A = 0 and B = 0.1.
            const float A = 2.0f * static_cast<float>(Y - H / 2) * Inv;
            const float B = 0.1f * (1.0f - A * A);
            std::uint8_t* Row = FTexture.ScanLine(Y);
            for (int X = 0; X < W; ++X) {
                // A running average along the row: each pixel takes 3 % of a new random number and
                // keeps 97 % of its left neighbour. The weights add up to 1, so S stays between 0
                // and 1 and settles around 0.5.
                S = Uniform(FRandom) * 0.03f + S * 0.97f;
                const float V = S - B;
                // V = 0 would give FaceColor (157, 174, 189). The average at the edges, V = 0.5,
                // gives 131, 138, 149, which is WindowColor; in the middle row V averages 0.4 and
                // the first channel 136. V lies between -0.1 and 1, so the results stay within
                // about 102 to 197 and fit a byte.
                Row[3 * X + 0] = static_cast<std::uint8_t>(std::nearbyint(157.0f - 52.0f * V));
                Row[3 * X + 1] = static_cast<std::uint8_t>(std::nearbyint(174.0f - 72.0f * V));
                Row[3 * X + 2] = static_cast<std::uint8_t>(std::nearbyint(189.0f - 80.0f * V));
            }
        }
    }
    TKEPBitmap FTexture{TPixelFormat::pf24bit};
    // A fixed seed, so that repeated runs with the same sizes draw the same grain. It is not
    // seeded again on a resize, so each new texture continues the sequence.
    std::mt19937 FRandom{20261222};
};

// Width and height of a caption in a font, as an auto-sized label would take them.
TKEPPoint CaptionSize(const std::string& Caption, const TKEPFont& Font) {
    // The bitmap only supplies a canvas to measure on; nothing is drawn into it.
    TKEPBitmap Probe(TPixelFormat::pf32bit, 1, 1);
    Probe.Canvas().Font() = Font;
    return Probe.Canvas().TextExtent(Caption);
}

// A label of the main window: anti-aliasing 4x, a visible shadow.
TGuiLabel* AddLabel(QWidget* Parent, const std::string& Caption, int Left, int Top, int Width, int Height,
                    const TKEPFont& Font, TColor ShadowColor, bool Transparent, TColor Color = WindowColor,
                    TAlignment Alignment = TAlignment::taLeftJustify, bool Shadow = true) {
    auto* L = new TGuiLabel(Parent);
    L->SetFont(Font);
    L->SetCaption(Caption);
    L->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
    L->SetAlignment(Alignment);
    L->SetTransparent(Transparent);
    L->SetColor(Color);
    L->Shadow().SetColor(ShadowColor);
    L->Shadow().SetVisible(Shadow);
    const TKEPPoint Size = CaptionSize(Caption, Font);
    // A width or height of 0 asks for the measured size, each on its own: "Information" has a
    // fixed width of 312 but takes its height from the font.
    L->SetBounds(Left, Top, Width > 0 ? Width : Size.X + 2, Height > 0 ? Height : Size.Y + 1);
    return L;
}

// Returned so that the caller can put a label inside or change a setting. A label's position then
// counts from the panel: the "X" at 29, 3 in the panel at 114, 31 appears at 143, 34 in the
// window.
TGuiPanel* AddPanel(QWidget* Parent, int Left, int Top, int Width, int Height, int Radius = 5) {
    auto* P = new TGuiPanel(Parent);
    P->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
    P->SetLineColor(clBlack);
    P->SetPanelColor(FaceColor);
    P->SetColor(WindowColor);
    P->SetRadius(Radius);
    P->SetBounds(Left, Top, Width, Height);
    return P;
}

TGuiSlider* AddSlider(QWidget* Parent, int Left, int Top, int Width, float Min, float Max, float Curve,
                      float Position) {
    auto* S = new TGuiSlider(Parent);
    S->SetBorderRadius(2);
    S->SetColor(WindowColor);
    S->SetSlideColor(clBlack);
    S->SetTransparent(true);
    // The limits and the curve come before the two positions, so the position setters already see
    // the range the slider will have.
    S->SetMax(Max);
    S->SetMin(Min);
    S->SetCurveMapping(Curve);
    S->SetDefaultPosition(Position);
    S->SetPosition(Position);
    S->SetBounds(Left, Top, Width, 8);
    return S;
}

TGuiLED* AddLED(QWidget* Parent, int Left, int Top, int Size, TColor LEDColor, int LineWidth,
                float Brightness, float Border, float Uniformity, bool Transparent) {
    auto* L = new TGuiLED(Parent);
    L->SetLEDColor(LEDColor);
    L->SetLineColor(clRed);
    L->SetLineWidth(LineWidth);
    L->SetBrightness_Percent(Brightness);
    L->SetBorderStrength_Percent(Border);
    L->SetUniformity_Percent(Uniformity);
    L->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
    L->SetTransparent(Transparent);
    L->SetColor(WindowColor);
    // The 12 pixel LED with a thin line is one row lower in height, 12 x 11; with a line width of
    // 2 it stays 12 x 12.
    L->SetBounds(Left, Top, Size, Size == 12 && LineWidth == 1 ? 11 : Size);
    return L;
}

// Built before main runs, and so before QApplication exists and the fonts are registered.
// Constructing a TKEPFont must therefore need neither.
const TKEPFont Arial11("Arial", 11);
const TKEPFont Arial11Bold("Arial", 11, {TFontStyle::fsBold});

// The main window's controls at their designed positions (its client area is 328 x 314 in
// training mode).
void BuildMainWindow(QWidget* W) {
    auto* Media = new TGuiMediaButton(W);
    Media->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
    Media->SetTransparent(true);
    Media->SetBorderRadius(2);
    Media->SetButtonColor(FaceColor);
    Media->SetColor(WindowColor);
    Media->SetBounds(8, 4, 20, 20);
    AddLabel(W, "Audio File:", 34, 8, 0, 0, TKEPFont("Arial", 13, {TFontStyle::fsBold}), FaceColor, true);
    AddLabel(W, "Pink Noise (double click to change)", 113, 8, 0, 0,
             TKEPFont("Arial", 13, {TFontStyle::fsItalic}), FaceColor, true);

    // LabelLeft and LabelWidth belong together: 25 + 48 / 2, 29 + 40 / 2 and 27 + 44 / 2 are all
    // 49, so the three letters share one centre line within their panels.
    struct TSelector {
        int Left;
        const char* Caption;
        int LabelLeft;
        int LabelWidth;
        TColor FontColor;
    };
    // The panels are 100 wide and 106 apart, which leaves gaps of 6. The last one ends at 320, the
    // same 8 pixels from the right edge of 328 as the first from the left. The answer panels below
    // use the same columns.
    for (const TSelector& S : {TSelector{8, "A", 25, 48, clBlack}, TSelector{114, "X", 29, 40, Orange},
                               TSelector{220, "B", 27, 44, clBlack}}) {
        TGuiPanel* P = AddPanel(W, S.Left, 31, 100, 100);
        AddLabel(P, S.Caption, S.LabelLeft, 3, S.LabelWidth, 80, TKEPFont("Tahoma", 75, {}, S.FontColor),
                 LargeShadowColor, false, FaceColor, TAlignment::taCenter);
    }
    struct TAnswer {
        int Left;
        const char* Caption;
        int LabelLeft;
    };
    for (const TAnswer& A : {TAnswer{8, "X is A", 7}, TAnswer{114, "Skip", 7}, TAnswer{220, "X is B", 8}}) {
        TGuiPanel* P = AddPanel(W, A.Left, 137, 100, 48);
        AddLabel(P, A.Caption, A.LabelLeft, 5, 85, 38, TKEPFont("Tahoma", 32), LargeShadowColor, false,
                 FaceColor, TAlignment::taCenter);
    }
    AddLabel(W, "Information", 8, 191, 312, 0, Arial11, FaceColor, true, WindowColor, TAlignment::taCenter);

    auto* G = new TGuiGroup(W);
    G->SetCaption("EQ Peak Filter");
    G->SetFont(TKEPFont("Tahoma", 13, {TFontStyle::fsBold}, FaceColor));
    G->SetColor(WindowColor);
    G->SetGroupColor(clBlack);
    G->SetLineColor(clBlack);
    G->SetOutlineWidth(2);
    G->SetPanelColor(FaceColor);
    G->SetRadius(5);
    G->SetOffset(3);
    G->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
    G->SetBounds(8, 209, 312, 82);
    AddLabel(G, "Automatic Volume Adjustment:", 115, 6, 0, 0, Arial11, FaceColor, true);
    AddLabel(G, "Off", 270, 6, 0, 0, Arial11, FaceColor, true);
    // Value is a fixed caption, not worked out from Position. Nothing connects the two, so moving
    // a slider in the open window leaves its text as it is.
    struct TRow {
        const char* Caption;
        int Top;
        const char* Value;
        float Min, Max, Curve, Position;
    };
    for (const TRow& R :
         {TRow{"Gain:", 28, "0 dB", -15, 15, 0, 15}, TRow{"Frequency:", 44, "1 kHz", 20, 20000, 2, 1000},
          TRow{"Bandwidth:", 60, "1", 0.1f, 10, 1, 3}}) {
        AddLabel(G, R.Caption, 7, R.Top, 0, 0, Arial11, FaceColor, true);
        // Two pixels below the label's top, as with the volume slider at 297 beside its label at
        // 295.
        AddSlider(G, 68, R.Top + 2, 179, R.Min, R.Max, R.Curve, R.Position);
        AddLabel(G, R.Value, 253, R.Top, 56, 0, Arial11, FaceColor, true, WindowColor, TAlignment::taCenter);
    }
    AddLabel(W, "Volume:", 8, 295, 0, 0, Arial11, FaceColor, true);
    AddSlider(W, 56, 297, 84, -30, 3, 0, 3);
    AddLabel(W, "0 dB", 146, 295, 56, 0, Arial11, FaceColor, true, WindowColor, TAlignment::taCenter);
    AddLabel(W, "Clip Indicator:", 229, 295, 0, 0, Arial11, FaceColor, true);
    AddLED(W, 299, 295, 12, clRed, 1, 100, 80, 50, false);
}

// The other windows' controls and the states the main window does not show at once.
void BuildOtherControls(QWidget* W, int X0) {
    const TKEPFont Tahoma11("Tahoma", 11);
    // Setup dialog (client 398 x 66).
    AddLabel(W, "Setup dialog", X0, 6, 0, 0, Arial11Bold, FaceColor, true);
    // Positions are written as the dialog's own plus an offset: X0 to the right, and 18 down to
    // clear the heading. The label at y = 13 in the dialog thus lands at 31.
    AddLabel(W, "ASIO Driver:", X0 + 8, 13 + 18, 67, 13, Arial11Bold, FaceColor, true, WindowColor,
             TAlignment::taLeftJustify, false);
    // The items are set before the index, as the index refers to the list.
    auto AddSelectBox = [&](int Left, int Top, int Width, std::vector<std::string> Items, int Index) {
        auto* S = new TGuiSelectBox(W);
        S->SetFont(Arial11Bold);
        S->SetArrowColor(clBlack);
        S->SetLineColor(clBlack);
        S->SetButtonColor(WindowColor);
        S->SetSelectBoxColor(FaceColor);
        S->SetRadius(5);
        S->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
        S->SetColor(WindowColor);
        S->SetItems(Items);
        S->SetItemIndex(Index);
        S->SetBounds(Left, Top, Width, 22);
    };
    // Both boxes end at the same column, 81 + 217 = 106 + 192 = 298, which leaves 6 pixels to the
    // panel at 304.
    AddSelectBox(X0 + 81, 8 + 18, 217, {"ASIO4ALL v2", "PortAudio (default output)", "Null driver"}, 1);
    AddSelectBox(X0 + 106, 36 + 18, 192, {"1 / 2", "3 / 4", "5 / 6"}, 0);
    TGuiPanel* Cp = AddPanel(W, X0 + 304, 8 + 18, 86, 22);
    AddLabel(Cp, "Control Panel", 6, 5, 75, 13, Arial11Bold, LargeShadowColor, false, FaceColor,
             TAlignment::taCenter);
    AddLabel(W, "Output Channels:", X0 + 8, 41 + 18, 92, 13, Arial11Bold, FaceColor, true, WindowColor,
             TAlignment::taLeftJustify, false);

    // Survey dialog (client 319 x 66).
    const int Y = 100;
    AddLabel(W, "Survey dialog", X0, Y, 0, 0, Arial11Bold, FaceColor, true);
    AddLabel(W, "Speaker/Headphone Setup:", X0 + 8, Y + 13 + 18, 141, 15, Arial11Bold, FaceColor, true);
    AddPanel(W, X0 + 155, Y + 8 + 18, 156, 22, 4);
    AddLabel(W, "Gender:", X0 + 8, Y + 41 + 18, 0, 0, Arial11Bold, FaceColor, true);
    // The two LEDs differ only in place and brightness, 100 against 10, and so show a lit one
    // beside a dim one.
    AddLED(W, X0 + 57, Y + 41 + 18, 12, FaceColor, 2, 100, 70, 40, true);
    AddLED(W, X0 + 105, Y + 41 + 18, 12, FaceColor, 2, 10, 70, 40, true);
    AddLabel(W, "Male", X0 + 72, Y + 41 + 18, 0, 0, Arial11Bold, FaceColor, true);
    AddLabel(W, "Female", X0 + 123, Y + 41 + 18, 0, 0, Arial11Bold, FaceColor, true);
    AddLabel(W, "Age:", X0 + 179, Y + 41 + 18, 0, 0, Arial11Bold, FaceColor, true);
    AddPanel(W, X0 + 210, Y + 36 + 18, 47, 22, 4);
    TGuiPanel* Ok = AddPanel(W, X0 + 263, Y + 36 + 18, 48, 22);
    AddLabel(Ok, "OK", 12, 3, 23, 16, TKEPFont("Tahoma", 13, {TFontStyle::fsBold}), LargeShadowColor, false,
             FaceColor, TAlignment::taCenter);

    // States: media button play and pause, the clip LED at several brightnesses.
    const int S = 200;
    AddLabel(W, "Media button play / pause, clip LED 0 ... 100 %", X0, S, 0, 0, Arial11Bold, FaceColor, true);
    for (int I = 0; I < 2; ++I) {
        auto* M = new TGuiMediaButton(W);
        M->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
        M->SetTransparent(true);
        M->SetBorderRadius(2);
        M->SetButtonColor(FaceColor);
        M->SetColor(WindowColor);
        M->SetButtonState(I == 0 ? TMediaButtonState::mbsPlay : TMediaButtonState::mbsPause);
        M->SetBounds(X0 + 8 + 28 * I, S + 22, 20, 20);
    }
    // Five steps of 25 %, from 0 at X0 + 80 to 100 at X0 + 160.
    for (int I = 0; I <= 4; ++I)
        AddLED(W, X0 + 80 + 20 * I, S + 26, 12, clRed, 1, 25.0f * static_cast<float>(I), 80, 50, false);
    // The panels' and group's outlines enlarged: a panel at 4x beside the same panel without
    // anti-aliasing.
    TGuiPanel* Plain = AddPanel(W, X0 + 200, S + 20, 40, 24);
    // AddPanel always sets 4x, so it is switched off afterwards; the panel added next keeps it.
    Plain->SetAntiAlias(TGuiAntiAlias::gaaNone);
    AddPanel(W, X0 + 248, S + 20, 40, 24);
}

} // namespace

int main(int argc, char** argv) {
    const char* Screenshot = nullptr;
    for (int I = 1; I < argc; ++I) {
        // The option without a file name falls through to the usage text and exit code 2. So do
        // Qt's own command line options, since QApplication has not seen the arguments yet.
        if (std::strcmp(argv[I], "--screenshot") == 0 && I + 1 < argc) {
            Screenshot = argv[++I];
        } else {
            std::fprintf(stderr, "usage: kep-gallery [--screenshot FILE.png]\n");
            return 2;
        }
    }
    // Must happen before QApplication is constructed, because that is when Qt chooses its
    // platform. A platform the user has already set is kept.
    if (Screenshot != nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication App(argc, argv);
    // Needs the QApplication, and has to come before the controls are built, because AddLabel
    // measures captions in these fonts.
    RegisterApplicationFonts();

    TTexturedWindow Window;
    Window.setWindowTitle("Tonvik control gallery");
    // The main window's 328 columns, a gap of 8 and the 398 of the setup dialog, 734 in all. The
    // 336 passed to BuildOtherControls is 328 + 8 and must change along with them.
    Window.resize(328 + 8 + 398, 314);
    BuildMainWindow(&Window);
    BuildOtherControls(&Window, 336);
    if (Screenshot != nullptr) {
        Window.show();
        // grab() draws the window and its children at once, so no event loop is needed before the
        // picture is saved.
        const QImage Picture = Window.grab().toImage();
        // Qt takes the image format from the file name's suffix, so an unknown suffix fails here
        // just as an unwritable path does, with exit code 1.
        if (!Picture.save(QString::fromLocal8Bit(Screenshot))) {
            std::fprintf(stderr, "kep-gallery: cannot write %s\n", Screenshot);
            return 1;
        }
        return 0;
    }
    Window.show();
    return App.exec();
}
