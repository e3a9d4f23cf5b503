// The real main window, offscreen, in training with the audio running on the null driver: the
// cost of one frequency-slider move (a mouse move with the left button held, the repaint and
// the caption it changes) and of one A/B switch from the keyboard, each with the event loop
// run until everything it changed is painted. Goal: at most 0.3 ms of CPU time per move and
// per switch.
#include "KEP_DspLibrary.h"
#include "KEP_PlatformFonts.h"
#include "KEP_PlatformProfile.h"
#include "KEP_TonvikFiles.h"
#include "TONVIKaudio.h"
#include "TONVIKmain.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Two benchmarks drive one live main window with synthetic events sent straight to its widgets.
// main builds the window and its setup dialog, selects the null driver, starts the training and
// the audio, and publishes the window here. The benchmarks rely on that state, so they may run
// only between this pointer being set and the window being closed. Each iteration sends its input
// and then processes the pending events, so the repaints fall within the measured time.
TFmTONVIK* Main = nullptr;

// Handling one event can post others, such as a repaint after a change, so several passes are
// made. It is called outside the timed loops only.
void Settle() {
    for (int I = 0; I < 3; ++I) QApplication::processEvents();
}

// A move names no button as the changed one and lists the left one as held, which is how Qt
// reports a drag. sendEvent delivers before it returns, so the event can live on the stack.
void SendMove(QWidget* Target, int X, int Y) {
    const QPointF Local(X, Y);
    QMouseEvent Event(QEvent::MouseMove, Local, Target->mapToGlobal(Local), Qt::NoButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(Target, &Event);
}

void BM_FrequencySliderMove(benchmark::State& State) {
    TGuiSliderGDI* Slider = Main->SliderFrequency;
    const QPointF Start(40, 4);
    // The press puts the slider into its dragging state once for the whole loop; the release after
    // it ends the drag, so the next run starts afresh.
    QMouseEvent Press(QEvent::MouseButtonPress, Start, Slider->mapToGlobal(Start), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Slider, &Press);
    Settle();
    int Step = 0;
    for (auto _ : State) {
        // Steps of 7 pixels that stay at least 10 pixels from either end. With a width of 179,
        // step 22 gives 10 + 154 = 164 and step 23 wraps to 10 + 161 % 159 = 12.
        SendMove(Slider, 10 + (Step++ * 7) % (Slider->width() - 20), 4);
        QApplication::processEvents();
    }
    QMouseEvent Release(QEvent::MouseButtonRelease, Start, Slider->mapToGlobal(Start), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(Slider, &Release);
    Settle();
}

void BM_SelectionSwitchByKey(benchmark::State& State) {
    int Step = 0;
    for (auto _ : State) {
        // Alternating the keys makes each press ask for the other selection than the one before
        // it.
        const bool A = (Step++ % 2) == 0;
        QKeyEvent Press(QEvent::KeyPress, A ? Qt::Key_A : Qt::Key_B, Qt::NoModifier,
                        A ? QStringLiteral("a") : QStringLiteral("b"));
        QApplication::sendEvent(Main, &Press);
        QKeyEvent Release(QEvent::KeyRelease, A ? Qt::Key_A : Qt::Key_B, Qt::NoModifier,
                          A ? QStringLiteral("a") : QStringLiteral("b"));
        QApplication::sendEvent(Main, &Release);
        QApplication::processEvents();
    }
}

} // namespace

BENCHMARK(BM_FrequencySliderMove)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectionSwitchByKey)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    KepDspLibraryStartup();
    int Result = 0;
    {
        QApplication App(argc, argv);
        RegisterApplicationFonts();
        QTemporaryDir Root;
        // Set before the window is created, so that its files go to the temporary folder, which is
        // deleted with Root.
        SetFileRootForTesting(Root.path().toStdString());
        auto Window = std::make_unique<TFmTONVIK>();
        const auto& Names = Window->AsioHost->DriverList();
        const auto Null = std::find(Names.begin(), Names.end(), "KEP Null");
        if (Null == Names.end()) {
            std::fprintf(stderr, "the null driver is not registered in this build tree\n");
            return 1;
        }
        // The driver is stored as its position in the list, so it is looked up by name first.
        TKEPProfile(SettingsFileName())
            .WriteInteger("Setup", "ASIO Driver", static_cast<int>(Null - Names.begin()));
        auto Setup = std::make_unique<TFmSetup>(*Window);
        Window->SetSetupDialog(Setup.get());
        Window->show();
        Settle();
        Main = Window.get();
        Main->MiTestTrainingGain->trigger();
        Settle();
        if (!Main->BtMedia->Enabled()) {
            std::fprintf(stderr, "the audio driver did not start\n");
            return 1;
        }
        Main->BtMediaClick();
        Settle();
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        Main->BtMediaClick();
        Main->close();
        Settle();
        // The window holds a plain pointer to the dialog, so it is cleared before the dialog is
        // destroyed. The dialog in turn was given a reference to the window and therefore goes
        // first.
        Window->SetSetupDialog(nullptr);
        Setup.reset();
        Window.reset();
        SetFileRootForTesting("");
    }
    KepDspLibraryShutdown();
    return Result;
}
