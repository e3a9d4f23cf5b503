// Rendering cost of every custom control at its size in the application's windows, at the
// application's anti-aliasing setting (4x, or none for the sliders) and at 16x. Transparent
// controls sit on a textured window, so the copy of what lies beneath them is included.
// Goal: under 1 ms per render at 4x and under 8 ms at 16x on one core.
#include "KEP_GuiGroup.h"
#include "KEP_GuiLED.h"
#include "KEP_GuiLabel.h"
#include "KEP_GuiMediaButton.h"
#include "KEP_GuiPanel.h"
#include "KEP_GuiSelectBox.h"
#include "KEP_GuiSlider.h"
#include "KEP_PlatformFonts.h"

#include <QApplication>
#include <QPainter>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>
#include <random>

namespace {

// Each control benchmark builds and configures one control ahead of its loop and renders it
// directly inside the loop, without an event loop or a paint event. Setting turns the benchmark's
// argument into the anti-aliasing level, so the Arg values at the end of the file select the
// quality. Transparent controls get the shared window from Window() as their parent, while the
// others have none. Two further benchmarks time raster passes on bare bitmaps. main has to create
// the QApplication and register the fonts before any of them run.
constexpr TColor WindowColor = 0x838A95;
constexpr TColor FaceColor = 0x9DAEBD;
constexpr TColor LargeShadowColor = 0x566C81;

// A window with a grain texture in its own painting, like the application's windows.
class TTexturedWindow : public QWidget {
public:
    TTexturedWindow() {
        resize(328, 314);
        QImage Texture(328, 314, QImage::Format_RGB32);
        // The fixed seed gives the same grain on every run, so results stay comparable.
        std::mt19937 Random(1);
        for (int Y = 0; Y < Texture.height(); ++Y)
            for (int X = 0; X < Texture.width(); ++X) {
                const int V = static_cast<int>(Random() % 9);
                // V runs from 0 to 8 with a mean of 4, which gives 149, 138, 131, or hexadecimal
                // 95, 8A, 83. That is WindowColor, whose bytes are ordered blue, green, red, so
                // the grain scatters evenly around the plain window colour.
                Texture.setPixel(X, Y, qRgb(145 + V, 134 + V, 127 + V));
            }
        FTexture = Texture;
    }

protected:
    // The temporary painter ends with the statement, which closes the painting before the event
    // handler returns. The picture has the window's own size, so no scaling takes place.
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, FTexture); }

private:
    QImage FTexture;
};

// A local static is built on the first call, when main has already created the QApplication. At
// namespace scope the widget would be constructed before it, which Qt does not allow.
TTexturedWindow& Window() {
    static TTexturedWindow W;
    return W;
}

// Values other than 16 and 4 mean no anti-aliasing; the slider is registered with 1 for that case.
TGuiAntiAlias Setting(const benchmark::State& State) {
    return State.range(0) == 16  ? TGuiAntiAlias::gaaLinear16x
           : State.range(0) == 4 ? TGuiAntiAlias::gaaLinear4x
                                 : TGuiAntiAlias::gaaNone;
}

// The caller owns the label and drops it at the end of its benchmark. Transparent and Parent
// belong together: only a label with a parent has something beneath it to copy.
std::unique_ptr<TGuiLabel> MakeLabel(QWidget* Parent, const std::string& Caption, const TKEPFont& Font,
                                     int Width, int Height, bool Transparent, TColor Shadow,
                                     TGuiAntiAlias AntiAlias) {
    auto L = std::make_unique<TGuiLabel>(Parent);
    L->SetFont(Font);
    L->SetCaption(Caption);
    L->SetAntiAlias(AntiAlias);
    L->SetAlignment(TAlignment::taCenter);
    L->SetTransparent(Transparent);
    L->SetColor(FaceColor);
    L->Shadow().SetColor(Shadow);
    L->Shadow().SetVisible(true);
    L->SetBounds(25, 40, Width, Height);
    return L;
}

void BM_LabelSelector(benchmark::State& State) {
    auto L = MakeLabel(nullptr, "A", TKEPFont("Tahoma", 75), 48, 80, false, LargeShadowColor, Setting(State));
    for (auto _ : State) L->RenderNow();
}

void BM_LabelAnswer(benchmark::State& State) {
    auto L =
        MakeLabel(nullptr, "X is A", TKEPFont("Tahoma", 32), 85, 38, false, LargeShadowColor, Setting(State));
    for (auto _ : State) L->RenderNow();
}

void BM_LabelInformationTransparent(benchmark::State& State) {
    auto L =
        MakeLabel(&Window(), "Information", TKEPFont("Arial", 11), 312, 14, true, FaceColor, Setting(State));
    for (auto _ : State) L->RenderNow();
}

void BM_PanelSelector(benchmark::State& State) {
    TGuiPanel P;
    P.SetAntiAlias(Setting(State));
    P.SetLineColor(clBlack);
    P.SetPanelColor(FaceColor);
    P.SetColor(WindowColor);
    P.SetRadius(5);
    P.SetBounds(0, 0, 100, 100);
    for (auto _ : State) P.RenderPanel();
}

void BM_GroupFilter(benchmark::State& State) {
    TGuiGroup G;
    G.SetCaption("EQ Peak Filter");
    G.SetFont(TKEPFont("Tahoma", 13, {TFontStyle::fsBold}, FaceColor));
    G.SetColor(WindowColor);
    G.SetGroupColor(clBlack);
    G.SetLineColor(clBlack);
    G.SetOutlineWidth(2);
    G.SetPanelColor(FaceColor);
    G.SetRadius(5);
    G.SetOffset(3);
    G.SetAntiAlias(Setting(State));
    G.SetBounds(0, 0, 312, 82);
    // Allocated once with the size of the group's bounds, so the loop times the drawing and not
    // the allocation.
    TKEPBitmap Target(TPixelFormat::pf32bit, 312, 82);
    for (auto _ : State) G.RenderTo(Target.Canvas());
}

void BM_SliderFrequencyTransparent(benchmark::State& State) {
    TGuiSlider S(&Window());
    S.SetBorderRadius(2);
    S.SetColor(WindowColor);
    S.SetSlideColor(clBlack);
    S.SetTransparent(true);
    S.SetMax(20000);
    S.SetMin(20);
    S.SetCurveMapping(2);
    S.SetPosition(1000);
    S.SetAntiAlias(Setting(State));
    S.SetBounds(68, 46, 179, 8);
    // Starts at the slider's position and grows by 97 per render. After 186 steps it reaches
    // 19042, the first value above 19000, and the next render starts again from 20. It therefore
    // stays between the slider's limits of 20 and 20000.
    float Position = 1000;
    for (auto _ : State) {
        // Dragging: every render follows a change of position.
        Position = Position > 19000 ? 20 : Position + 97;
        // Both the position change and the render count towards the measured time.
        S.SetPosition(Position);
        S.RenderNow();
    }
}

void BM_LEDClip(benchmark::State& State) {
    TGuiLED L;
    L.SetLEDColor(clRed);
    L.SetLineColor(clRed);
    L.SetBrightness_Percent(100);
    L.SetBorderStrength_Percent(80);
    L.SetUniformity_Percent(50);
    L.SetAntiAlias(Setting(State));
    L.SetColor(WindowColor);
    L.SetBounds(0, 0, 12, 11);
    for (auto _ : State) L.RenderNow();
}

void BM_SelectBoxDrivers(benchmark::State& State) {
    TGuiSelectBox S;
    S.SetFont(TKEPFont("Arial", 11, {TFontStyle::fsBold}));
    S.SetArrowColor(clBlack);
    S.SetLineColor(clBlack);
    S.SetButtonColor(WindowColor);
    S.SetSelectBoxColor(FaceColor);
    S.SetRadius(5);
    S.SetAntiAlias(Setting(State));
    S.SetColor(WindowColor);
    S.SetItems({"ASIO4ALL v2", "PortAudio (default output)"});
    // Selects the second entry, the longer of the two texts. The items are set first because the
    // index refers to them.
    S.SetItemIndex(1);
    S.SetBounds(0, 0, 217, 22);
    for (auto _ : State) S.RenderNow();
}

void BM_MediaButtonTransparent(benchmark::State& State) {
    TGuiMediaButton M(&Window());
    M.SetAntiAlias(Setting(State));
    M.SetTransparent(true);
    M.SetBorderRadius(2);
    M.SetButtonColor(FaceColor);
    M.SetColor(WindowColor);
    M.SetBounds(8, 4, 20, 20);
    for (auto _ : State) M.RenderNow();
}

// The raster passes alone, on the group box's 16x picture (4992 x 1312).
void BM_Downsample4x32(benchmark::State& State) {
    const int W = static_cast<int>(State.range(0));
    const int H = static_cast<int>(State.range(1));
    TKEPBitmap B(TPixelFormat::pf32bit, W, H);
    // Works on the same bitmap in every iteration; its content is not set up again in between.
    for (auto _ : State) Downsample4xBitmap32(B);
    // Counts the pixels of the source picture at 4 bytes each: 4992 * 1312 * 4 = 26198016 bytes
    // per pass.
    State.SetBytesProcessed(State.iterations() * W * H * 4);
}

void BM_FillRect32(benchmark::State& State) {
    TKEPBitmap B(TPixelFormat::pf32bit, 4992, 1312);
    for (auto _ : State) FillBackground(B.Canvas(), WindowColor);
    State.SetBytesProcessed(State.iterations() * 4992 * 1312 * 4);
}

} // namespace

// The first size is the group box of 312 x 82 times 16. The second is a quarter of that in each
// direction, the size left after one 4x reduction; a further one leads to 312 x 82.
BENCHMARK(BM_Downsample4x32)->Args({4992, 1312})->Args({1248, 328})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillRect32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LabelSelector)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LabelAnswer)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LabelInformationTransparent)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PanelSelector)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GroupFilter)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SliderFrequencyTransparent)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LEDClip)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectBoxDrivers)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MediaButtonTransparent)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

// Written out instead of using the library's ready-made main, because the QApplication must exist
// around all the benchmarks.
int main(int argc, char** argv) {
    // Qt reads the variable when the QApplication is constructed, so it must be set before that. A
    // value already in the environment is kept, which allows a run on a real display.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication App(argc, argv);
    RegisterApplicationFonts();
    // The QApplication has already taken Qt's own options out of argv, and this call removes the
    // benchmark options. Whatever is left is unknown and ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
