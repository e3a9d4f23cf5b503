#include "TonvikResultsPlot.h"

#include "KEP_Types.h"

#include "TonvikResultsText.h"

#include <QColor>
#include <QImage>
#include <QTemporaryDir>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>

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

namespace {

// The value of attribute Name in the element text Element ("" when absent).
std::string Attribute(const std::string& Element, const std::string& Name) {
    const std::string Key = " " + Name + "=\"";
    const std::size_t At = Element.find(Key);
    if (At == std::string::npos) return {};
    const std::size_t Start = At + Key.size();
    return Element.substr(Start, Element.find('"', Start) - Start);
}

// Every "<g id="Id" ...>" opening tag with what follows it up to the matching "</g>" (groups of
// the plots do not nest within one of their own kind).
std::vector<std::pair<std::string, std::string>> Groups(const std::string& Svg, const std::string& Id) {
    std::vector<std::pair<std::string, std::string>> Out;
    const std::string Open = "<g id=\"" + Id + "\"";
    for (std::size_t At = Svg.find(Open); At != std::string::npos; At = Svg.find(Open, At + 1)) {
        const std::size_t TagEnd = Svg.find('>', At);
        const std::size_t End = Svg.find("</g>", TagEnd);
        Out.emplace_back(Svg.substr(At, TagEnd - At), Svg.substr(TagEnd + 1, End - TagEnd - 1));
    }
    return Out;
}

double Number(const std::string& Text) { return std::stod(Text); }

// The centre of the bounding box of the last path's points in Body (a drawn dot).
QPointF LastPathCentre(const std::string& Body) {
    const std::size_t At = Body.rfind("<path");
    const std::string D = Attribute(Body.substr(At), "d");
    double MinX = INFINITY, MaxX = -INFINITY, MinY = INFINITY, MaxY = -INFINITY;
    std::string Cleaned;
    for (char C : D) Cleaned += std::isalpha(static_cast<unsigned char>(C)) ? ' ' : C;
    std::istringstream In(Cleaned);
    double X = 0, Y = 0;
    while (In >> X >> Y)
        MinX = std::min(MinX, X), MaxX = std::max(MaxX, X), MinY = std::min(MinY, Y),
        MaxY = std::max(MaxY, Y);
    return {(MinX + MaxX) / 2, (MinY + MaxY) / 2};
}

// Wilson's 95 % score interval, written out independently of the plot's own code.
std::pair<double, double> Wilson(int Right, int Count) {
    const double Z = 1.959963984540054, N = Count, P = Right / N; // the normal 97.5 % point
    const double Mid = (P + Z * Z / (2 * N)) / (1 + Z * Z / N);
    const double Half = Z * std::sqrt(P * (1 - P) / N + Z * Z / (4 * N * N)) / (1 + Z * Z / N);
    return {std::max(0.0, Mid - Half), std::min(1.0, Mid + Half)};
}

// Answers at three d values, far enough apart in log d to fall into bins of their own: the
// bins drawn hold exactly those answers, at the d and proportion they give, with their
// binomial intervals.
TEST(TonvikResultsPlotSvg, BinnedAnswersAreDrawnWhereTheAnswersSay) {
    TPlotContent C;
    C.Title = "bins";
    struct TLevel {
        double D;
        int Right, Count;
    };
    const TLevel Levels[] = {{1.0, 5, 10}, {4.0, 9, 10}, {16.0, 10, 10}};
    int N = 0;
    for (const TLevel& L : Levels)
        for (int I = 0; I < L.Count; ++I)
            C.Trials.push_back(
                {++N, I < L.Right ? TTrialAnswer::taCorrect : TTrialAnswer::taWrong, L.D, false});
    C.Trials.push_back({++N, TTrialAnswer::taSkipped, 64.0, false}); // a skip is no answer
    C.Estimate = {"Maximum likelihood", 2.0, 1.5, 2.5, 1.0, 4.0, 0};
    C.Fit = {true, 2.0, 3.0, 0.02};
    const std::string Svg = StaircasePlotDocument(C, 1200, 750, TPlotFormat::pfSvg);
    ASSERT_EQ(Svg.rfind("<?xml", 0), 0u);
    ASSERT_NE(Svg.find("</svg>"), std::string::npos);

    const auto Panels = Groups(Svg, "function-panel");
    ASSERT_EQ(Panels.size(), 1u);
    const std::string& Panel = Panels[0].first;
    const double Left = Number(Attribute(Panel, "data-left")), Right = Number(Attribute(Panel, "data-right"));
    const double Top = Number(Attribute(Panel, "data-top")), Bottom = Number(Attribute(Panel, "data-bottom"));
    const double LogLow = Number(Attribute(Panel, "data-log10-d-low"));
    const double LogHigh = Number(Attribute(Panel, "data-log10-d-high"));
    const double PLow = Number(Attribute(Panel, "data-p-low")),
                 PHigh = Number(Attribute(Panel, "data-p-high"));
    auto X = [&](double D) { return Left + (std::log10(D) - LogLow) / (LogHigh - LogLow) * (Right - Left); };
    auto Y = [&](double P) { return Bottom - (P - PLow) / (PHigh - PLow) * (Bottom - Top); };

    const auto Bins = Groups(Svg, "bin");
    ASSERT_EQ(Bins.size(), std::size(Levels));
    constexpr double PixelTolerance = 0.02; // the SVG writes coordinates to 0.01 px
    for (std::size_t I = 0; I < Bins.size(); ++I) {
        SCOPED_TRACE(Levels[I].D);
        const std::string& Tag = Bins[I].first;
        EXPECT_EQ(Number(Attribute(Tag, "data-right")), Levels[I].Right);
        EXPECT_EQ(Number(Attribute(Tag, "data-count")), Levels[I].Count);
        EXPECT_NEAR(Number(Attribute(Tag, "data-d")), Levels[I].D, 1e-12);
        const auto [Low, High] = Wilson(Levels[I].Right, Levels[I].Count);
        EXPECT_NEAR(Number(Attribute(Tag, "data-low95")), Low, 1e-6);
        EXPECT_NEAR(Number(Attribute(Tag, "data-high95")), High, 1e-6);
        const QPointF Dot = LastPathCentre(Bins[I].second);
        EXPECT_NEAR(Dot.x(), X(Levels[I].D), PixelTolerance);
        EXPECT_NEAR(Dot.y(), Y(static_cast<double>(Levels[I].Right) / Levels[I].Count), PixelTolerance);
        // The interval's bar is the first path of the bin: from the lower to the upper end.
        const std::string Bar = Attribute(Bins[I].second.substr(Bins[I].second.find("<path")), "d");
        double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
        ASSERT_EQ(std::sscanf(Bar.c_str(), "M%lf %lf L%lf %lf", &X1, &Y1, &X2, &Y2), 4) << Bar;
        EXPECT_NEAR(X1, X(Levels[I].D), PixelTolerance);
        EXPECT_NEAR(Y1, Y(Low), PixelTolerance);
        EXPECT_NEAR(Y2, Y(High), PixelTolerance);
    }
    EXPECT_TRUE(Groups(Svg, "bound-arrow").empty()); // a measured estimate is a line, no bound
}

// An estimate that is only a bound is drawn as one: the arrow points to where the threshold may
// lie and the note says what the bound means; the words stay text in the SVG.
TEST(TonvikResultsPlotSvg, BoundsGetAnArrowAndANote) {
    struct TCase {
        const char* Name;
        int Bound;
        const char* Word;
        const char* Note;
    };
    for (const TCase& K : {TCase{"all right", 1, "upper", "every answer right"},
                           TCase{"all wrong", -1, "lower", "every answer wrong"}}) {
        SCOPED_TRACE(K.Name);
        TPlotContent C = Staircase();
        C.Estimate = {"Maximum likelihood", 0.5, 0.0, 0.8, 0.0, 1.2, K.Bound};
        if (K.Bound < 0) C.Estimate = {"Maximum likelihood", 50.0, 30.0, INFINITY, 20.0, INFINITY, K.Bound};
        const std::string Svg = StaircasePlotDocument(C, 1200, 750, TPlotFormat::pfSvg);
        const auto Arrows = Groups(Svg, "bound-arrow");
        ASSERT_EQ(Arrows.size(), 1u);
        EXPECT_EQ(Attribute(Arrows[0].first, "data-bound"), K.Word);
        EXPECT_NE(Arrows[0].second.find(K.Note), std::string::npos) << Arrows[0].second;
        EXPECT_NE(Arrows[0].second.find("stroke-dasharray"), std::string::npos); // dashed, not a solid line
        // The arrow's head points the way of the bound: down (larger y) for an upper bound.
        const std::size_t Line = Arrows[0].second.find("stroke-linecap=\"round\"");
        ASSERT_NE(Line, std::string::npos);
        const std::size_t PathStart = Arrows[0].second.rfind("<path", Line);
        double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
        ASSERT_EQ(std::sscanf(Attribute(Arrows[0].second.substr(PathStart), "d").c_str(), "M%lf %lf L%lf %lf",
                              &X1, &Y1, &X2, &Y2),
                  4);
        EXPECT_EQ(Y2 > Y1, K.Bound > 0);
    }
}

TEST(TonvikResultsPlotSvg, GroupPlotSortsTheTestsAndDrawsTheirMedian) {
    TGroupPlotContent G;
    G.Title = "group";
    const double Values[] = {3.0, 0.5, 1.5, 8.0, 1.0};
    for (double V : Values)
        G.Entries.push_back(
            {"test " + FormatNumber(V), {"Maximum likelihood", V, V / 1.5, V * 1.5, V / 2, V * 2, 0}});
    G.Entries.push_back({"all right", {"Maximum likelihood", 0.1, 0.0, 0.3, 0.0, 0.5, 1}});
    const std::string Svg = GroupPlotDocument(G, 1000, 600, TPlotFormat::pfSvg);
    const auto Entries = Groups(Svg, "entry");
    ASSERT_EQ(Entries.size(), 6u);
    double Previous = 0;
    for (const auto& [Tag, Body] : Entries) {
        const double V = Number(Attribute(Tag, "data-value"));
        EXPECT_GT(V, Previous);
        Previous = V;
    }
    EXPECT_EQ(Attribute(Entries[0].first, "data-value"), "0.1");
    EXPECT_NE(Entries[0].second.find("data-bound=\"upper\""), std::string::npos);
    const auto Median = Groups(Svg, "median");
    ASSERT_EQ(Median.size(), 1u);
    EXPECT_DOUBLE_EQ(Number(Attribute(Median[0].first, "data-value")), std::sqrt(1.0 * 1.5)); // of six
}

TEST(TonvikResultsPlotSvg, EveryFormatGivesItsKindOfFile) {
    const TPlotContent C = Staircase();
    EXPECT_EQ(StaircasePlotDocument(C, 600, 400, TPlotFormat::pfPdf).rfind("%PDF-", 0), 0u);
    const std::string Png = StaircasePlotDocument(C, 600, 400, TPlotFormat::pfPng);
    QImage Image;
    ASSERT_TRUE(
        Image.loadFromData(reinterpret_cast<const uchar*>(Png.data()), static_cast<int>(Png.size()), "PNG"));
    EXPECT_EQ(Image.size(), QSize(600, 400));
    const std::string Svg = StaircasePlotDocument(C, 600, 400, TPlotFormat::pfSvg);
    EXPECT_NE(Svg.find("width=\"600\" height=\"400\""), std::string::npos);
    EXPECT_NE(Svg.find(">Trial</text>"), std::string::npos);
    // Text from outside is escaped, so the document stays well-formed.
    TPlotContent Hostile = C;
    Hostile.Title = "<script>&\"";
    const std::string Escaped = StaircasePlotDocument(Hostile, 600, 400, TPlotFormat::pfSvg);
    EXPECT_EQ(Escaped.find("<script>"), std::string::npos);
    EXPECT_NE(Escaped.find("&lt;script&gt;&amp;&quot;"), std::string::npos);
}

} // namespace
