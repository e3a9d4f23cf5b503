#include "TonvikResultsPlot.h"

#include "KEP_Types.h"

#include <QColor>
#include <QImage>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Pixels whose colour lies within Tolerance (per channel, 0..255) of Colour.
int CountNear(const QImage& Image, QColor Colour, int Tolerance, QRect Region = {}) {
    if (Region.isNull()) Region = Image.rect();
    int N = 0;
    for (int Y = Region.top(); Y <= Region.bottom(); ++Y)
        for (int X = Region.left(); X <= Region.right(); ++X) {
            const QColor C = Image.pixelColor(X, Y);
            if (std::abs(C.red() - Colour.red()) <= Tolerance &&
                std::abs(C.green() - Colour.green()) <= Tolerance &&
                std::abs(C.blue() - Colour.blue()) <= Tolerance)
                ++N;
        }
    return N;
}

TPlotContent Staircase() {
    TPlotContent C;
    C.Title = "Test-2026-12-22-14-3.TVK, test 1 (full test)";
    C.Subtitle = "2026-12-22   setup: HD600";
    double D = InitialDifference;
    const TTrialAnswer Answers[] = {TTrialAnswer::taCorrect, TTrialAnswer::taCorrect,
                                    TTrialAnswer::taWrong,   TTrialAnswer::taCorrect,
                                    TTrialAnswer::taSkipped, TTrialAnswer::taCorrect};
    int N = 0;
    for (TTrialAnswer A : Answers) {
        C.Trials.push_back({++N, A, D, N == 3 || N == 4});
        D = NextDifference(D, A);
    }
    C.Estimate = {"Maximum likelihood", 6.0, 5.0, 7.2, 4.0, 9.0};
    return C;
}

const QColor Green(46, 125, 50), Red(198, 40, 40), Grey(117, 117, 117);

TEST(TonvikResultsPlot, MarksAnswersBandsAndLegend) {
    const QImage Image = RenderStaircasePlot(Staircase(), 1200, 750);
    ASSERT_EQ(Image.size(), QSize(1200, 750));
    // The legend shows one marker of each answer; the staircase more of each.
    EXPECT_GT(CountNear(Image, Green, 10), 200);
    EXPECT_GT(CountNear(Image, Red, 10), 60);
    EXPECT_GT(CountNear(Image, Grey, 10), 30);
    // The 68 % band lies inside the 95 % band: two distinct tints of the estimate's blue,
    // across the whole width of the plot area.
    const int Row68 = [&] {
        for (int Y = 0; Y < Image.height(); ++Y)
            if (CountNear(Image, QColor(191, 203, 224), 12, QRect(0, Y, Image.width(), 1)) > 700) return Y;
        return -1;
    }();
    EXPECT_GE(Row68, 0) << "no row of the 68 % band found";
    EXPECT_GT(CountNear(Image, QColor(222, 228, 239), 10), 20000) << "95 % band";
}

TEST(TonvikResultsPlot, EdgeContentStillDraws) {
    TPlotContent Empty;
    EXPECT_EQ(RenderStaircasePlot(Empty, 600, 400).size(), QSize(600, 400));

    // Idle answers (d = 0), an estimate far outside the data and infinite bounds.
    TPlotContent Odd = Staircase();
    Odd.Trials.push_back({7, TTrialAnswer::taWrong, 0.0, false});
    Odd.Trials.push_back({8, TTrialAnswer::taWrong, -1.0, false});
    Odd.Estimate = {"Maximum likelihood", 1e-6, NAN, NAN, 0.0, INFINITY};
    const QImage I = RenderStaircasePlot(Odd, 800, 500);
    EXPECT_EQ(I.size(), QSize(800, 500));
    EXPECT_GT(CountNear(I, Green, 10), 50);

    TPlotContent Flat;
    for (int N = 1; N <= 200; ++N) Flat.Trials.push_back({N, TTrialAnswer::taCorrect, 2.0, false});
    EXPECT_GT(CountNear(RenderStaircasePlot(Flat, 800, 500), Green, 10), 200);
}

// Runs with every answer alike have one-sided intervals (from 0, or up to infinity), and runs
// that never turn reach d values whose tick labels are long: the bands still show, reaching the
// edge of the plot area, and no label is cut off at the image's left edge.
TEST(TonvikResultsPlot, OneSidedIntervalsAndLongTickLabels) {
    struct TCase {
        TTrialAnswer Answer;
        TPlotEstimate Estimate;
        bool BandAtBottom;
    };
    const TCase Cases[] = {
        {TTrialAnswer::taCorrect, {"Maximum likelihood", 0.01, 0.0, 0.08, 0.0, 0.2}, true},
        {TTrialAnswer::taWrong, {"Maximum likelihood", 5e10, 1e9, INFINITY, 1e8, INFINITY}, false},
    };
    for (const TCase& Case : Cases) {
        TPlotContent C;
        double D = InitialDifference;
        for (int N = 1; N <= 20; ++N) {
            C.Trials.push_back({N, Case.Answer, D, false});
            D = NextDifference(D, Case.Answer);
        }
        C.Estimate = Case.Estimate;
        const QImage I = RenderStaircasePlot(C, 1200, 750);
        // Both tints of the bands are there.
        EXPECT_GT(CountNear(I, QColor(191, 203, 224), 12), 20000) << "68 % band";
        EXPECT_GT(CountNear(I, QColor(222, 228, 239), 10), 10000) << "95 % band";
        // The band side that is open reaches the plot area's bottom or top: the rows just inside
        // the frame at mid-width carry the band's tint.
        const int X = I.width() / 2;
        int Y = Case.BandAtBottom ? I.height() - 1 : 0;
        const int Step = Case.BandAtBottom ? -1 : 1;
        while (CountNear(I, Qt::black, 60, QRect(X, Y, 1, 1)) == 0) Y += Step; // to the frame
        while (CountNear(I, Qt::black, 60, QRect(X, Y, 1, 1)) != 0) Y += Step; // past it
        EXPECT_EQ(CountNear(I, QColor(191, 203, 224), 14, QRect(X, Y + Step, 1, 1)), 1)
            << (Case.BandAtBottom ? "bottom" : "top") << " row " << Y;
        // A margin of white on the left: the longest tick label fits.
        EXPECT_EQ(CountNear(I, Qt::white, 0, QRect(0, 0, 8, I.height())), 8 * I.height()) << "left margin";
    }
}

TEST(TonvikResultsPlot, SavesAValidPngOrNamesTheFile) {
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const std::string Name = Dir.filePath("plot.png").toStdString();
    SavePlotPng(RenderStaircasePlot(Staircase(), 900, 560), Name);
    QImage Back;
    ASSERT_TRUE(Back.load(QString::fromStdString(Name), "PNG"));
    EXPECT_EQ(Back.size(), QSize(900, 560));

    const std::string Bad = Dir.filePath("missing/plot.png").toStdString();
    try {
        SavePlotPng(Back, Bad);
        ADD_FAILURE() << "no error";
    } catch (const EKEPError& E) {
        EXPECT_NE(std::string(E.what()).find(Bad), std::string::npos) << E.what();
    }
}

} // namespace
