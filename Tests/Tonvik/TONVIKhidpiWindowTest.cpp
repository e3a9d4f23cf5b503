// The windows on a HiDPI screen: run by the CTest entries that set QT_SCALE_FACTOR (1.5 and 2);
// at ratio 1 the recorded hashes of the pixels test fix the pictures instead. Each custom
// control's part of a window grab must hold detail finer than the control's logical pixels:
// a picture rendered at ratio 1 and blown up (pixel-doubled, or nearest-neighbour at 1.5) has
// at most one change between neighbouring device rows per logical row, and likewise for
// columns, whereas a picture rendered at the ratio changes at device rows inside a logical one
// wherever text or a slanted or round edge crosses it.
#include "TONVIKsurvey.h"
#include "TONVIKwindowfixture.h"

#include <QImage>
#include <QPixmap>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

using HiDpiWindowTest = TonvikWindowTest;

// Changes between neighbouring device rows (Rows) or columns inside R of Image.
int Changes(const QImage& Image, const QRect& R, bool Rows) {
    int Count = 0;
    const int Lines = Rows ? R.height() : R.width();
    for (int I = 1; I < Lines; ++I) {
        const int Length = Rows ? R.width() : R.height();
        for (int J = 0; J < Length; ++J) {
            const QPoint A =
                Rows ? QPoint(R.left() + J, R.top() + I - 1) : QPoint(R.left() + I - 1, R.top() + J);
            const QPoint B = Rows ? QPoint(R.left() + J, R.top() + I) : QPoint(R.left() + I, R.top() + J);
            if (Image.pixel(A) != Image.pixel(B)) {
                ++Count;
                break;
            }
        }
    }
    return Count;
}

struct TControlDetail {
    std::string Name;
    QSize Logical;
    int RowChanges = 0;
    int ColumnChanges = 0;
};

// The device-pixel detail of every visible custom control of W that shows text or a shape
// (both sides at least 12 logical pixels; the sliders, bars of axis-aligned edges on whole logical pixels,
// look alike at every ratio), in W's grab at ratio Ratio.
std::vector<TControlDetail> DetailOf(QWidget& W, const QImage& Grab, double Ratio) {
    std::vector<TControlDetail> Out;
    for (QWidget* Child : W.findChildren<QWidget*>()) {
        auto* Control = dynamic_cast<TKEPWidgetControl*>(Child);
        if (Control == nullptr || !Control->isVisibleTo(&W) || Control->width() < 12 ||
            Control->height() < 12)
            continue;
        const QPoint At = Control->mapTo(&W, QPoint(0, 0));
        // The device pixels that lie wholly inside the control.
        const int L = static_cast<int>(std::ceil(At.x() * Ratio));
        const int T = static_cast<int>(std::ceil(At.y() * Ratio));
        const int R = static_cast<int>(std::floor((At.x() + Control->width()) * Ratio));
        const int B = static_cast<int>(std::floor((At.y() + Control->height()) * Ratio));
        const QRect Device = QRect(QPoint(L, T), QPoint(R - 1, B - 1)).intersected(Grab.rect());
        if (Device.isEmpty()) continue;
        std::string Name = Control->objectName().toStdString();
        if (Name.empty()) Name = "the control";
        Name += " at (" + std::to_string(At.x()) + ", " + std::to_string(At.y()) + ")";
        Out.push_back({Name, Control->size(), Changes(Grab, Device, true), Changes(Grab, Device, false)});
    }
    return Out;
}

struct TWindowCase {
    const char* Name;
    // Brings the window to its look; returns the window to grab.
    std::function<QWidget*(TonvikWindowTest&, TFmTONVIK&, TFmSetup&)> Show;
};

class HiDpiCase : public TonvikWindowTest, public ::testing::WithParamInterface<TWindowCase> {};

TEST_P(HiDpiCase, ControlsCarryDetailFinerThanTheirLogicalPixels) {
    StartProgram();
    const double Ratio = Main->devicePixelRatioF();
    if (Ratio == 1.0) GTEST_SKIP() << "runs under QT_SCALE_FACTOR (the ratio-1 pictures are fixed by hashes)";
    QWidget* W = GetParam().Show(*this, *Main, *Setup);
    ASSERT_NE(W, nullptr);
    Main->PeakCheck.stop();
    QApplication::processEvents();
    const QPixmap Pixmap = W->grab();
    ASSERT_DOUBLE_EQ(Pixmap.devicePixelRatio(), Ratio);
    const QImage Grab = Pixmap.toImage().convertToFormat(QImage::Format_RGB32);
    const std::string File = PictureFolder() + "/hidpi-" + GetParam().Name + "-" +
                             std::to_string(static_cast<int>(std::lround(Ratio * 10))) + ".png";
    Grab.save(QString::fromStdString(File));

    const std::vector<TControlDetail> Details = DetailOf(*W, Grab, Ratio);
    ASSERT_GE(Details.size(), 3u) << "too few custom controls found in " << GetParam().Name;
    for (const TControlDetail& D : Details) {
        // A blown-up ratio-1 picture changes at most once per logical row (column).
        EXPECT_TRUE(D.RowChanges > D.Logical.height() || D.ColumnChanges > D.Logical.width())
            << D.Name << " (" << D.Logical.width() << " x " << D.Logical.height()
            << ") looks blown up: " << D.RowChanges << " row and " << D.ColumnChanges
            << " column changes, see " << File;
    }
}

QWidget* ShowSetup(TFmSetup& Setup) {
    Setup.show();
    return QTest::qWaitForWindowExposed(&Setup) ? &Setup : nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, HiDpiCase,
    ::testing::Values(
        TWindowCase{"main-start", [](TonvikWindowTest&, TFmTONVIK& M, TFmSetup&) -> QWidget* { return &M; }},
        TWindowCase{"main-training",
                    [](TonvikWindowTest&, TFmTONVIK& M, TFmSetup&) -> QWidget* {
                        M.MiTestTrainingGain->trigger();
                        M.SliderFrequency->SetPosition(2500);
                        M.LbSelectionMouseDown(M.LbSelectionA);
                        return &M;
                    }},
        TWindowCase{"setup", [](TonvikWindowTest&, TFmTONVIK&, TFmSetup& S) { return ShowSetup(S); }}),
    [](const ::testing::TestParamInfo<TWindowCase>& Info) {
        std::string Name = Info.param.Name;
        for (char& C : Name)
            if (C == '-') C = '_';
        return Name;
    });

// The sliders are bars of axis-aligned edges, so the detail count above says nothing about
// them. At a whole ratio R their picture is the design drawn at R times its size: the border
// is R device rows thick at the top and at the bottom, the bar begins right inside it, and the
// rounded corner cuts a step finer than a logical pixel.
TEST_F(HiDpiWindowTest, SlidersDrawBorderAndBarOnDevicePixels) {
    StartProgram();
    const double Ratio = Main->devicePixelRatioF();
    if (Ratio != 2.0) GTEST_SKIP() << "runs under QT_SCALE_FACTOR=2";
    const int R = 2;
    Main->MiTestTrainingGain->trigger();
    Main->PeakCheck.stop();
    QApplication::processEvents();
    const QImage Grab = Main->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const std::pair<const char*, TGuiSliderGDI*> Sliders[] = {{"gain", Main->SliderGain},
                                                              {"frequency", Main->SliderFrequency},
                                                              {"bandwidth", Main->SliderBandwidth},
                                                              {"volume", Main->SliderVolume}};
    for (const auto& [Name, S] : Sliders) {
        ASSERT_GT(S->Position(), S->Min()) << "the bar must show at its start";
        const QPoint At = S->mapTo(Main.get(), QPoint(0, 0));
        const int L = At.x() * R;
        const int T = At.y() * R;
        const int B = T + S->height() * R; // one past the last device row
        const int X = L + 4 * R;           // inside the bar
        const QRgb Border = ColorToQColor(S->BorderColor()).rgb();
        const QRgb Bar = ColorToQColor(S->SlideColor()).rgb();
        for (int K = 0; K < R; ++K) {
            EXPECT_EQ(Grab.pixel(X, T + K), Border) << Name << " top row " << K;
            EXPECT_EQ(Grab.pixel(X, B - 1 - K), Border) << Name << " bottom row " << K;
        }
        EXPECT_EQ(Grab.pixel(X, T + R), Bar) << Name;
        EXPECT_EQ(Grab.pixel(X, B - 1 - R), Bar) << Name;
        EXPECT_EQ(Grab.pixel(L + R, T + S->height() * R / 2), Bar) << Name;
        // The top-left logical pixel: the corner's step lies inside it.
        const QRgb Corner = Grab.pixel(L, T);
        EXPECT_FALSE(Grab.pixel(L + 1, T) == Corner && Grab.pixel(L, T + 1) == Corner &&
                     Grab.pixel(L + 1, T + 1) == Corner)
            << Name << " has a pixel-doubled corner";
    }
    Grab.save(QString::fromStdString(PictureFolder() + "/hidpi-sliders-20.png"));
}

} // namespace
