/*
 * Draws the plot of one study with QPainter, on a raster image or in a document of the chosen
 * format, both through the same painting routine. That routine first decides what the horizontal
 * axis means and how far both axes reach, then builds two mappings from data to pixels, which
 * everything drawn inside the axes uses. Painting runs from back to front: grid, listener lines,
 * median, legend. The order matters, because later items cover earlier ones and the legend's
 * colours are collected while the listener lines are drawn.
 */
#include "TonvikResultsStudy.h"

#include "TonvikResultsPlot.h"
#include "TonvikResultsText.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <map>

namespace {

const QColor GridColour(225, 225, 225);
const QColor MedianColour(20, 20, 20);
const QColor Palette[] = {{31, 119, 180}, {255, 127, 14},  {44, 160, 44},   {214, 39, 40},  {148, 103, 189},
                          {140, 86, 75},  {227, 119, 194}, {127, 127, 127}, {188, 189, 34}, {23, 190, 207}};
// Rows of the legend before it ends in a count: 13 listeners give 12 rows and "and 1 more". The
// plot itself still shows every listener.
constexpr std::size_t LegendListeners = 12;

// Switches unit at 1000 Hz, so 1500 becomes "1.5 kHz" and 500 stays "500 Hz".
std::string FrequencyLabel(double Hz) {
    return Hz >= 1000 ? FormatReadable(Hz / 1000, 3) + " kHz" : FormatReadable(Hz, 3) + " Hz";
}

// Ticks of a logarithmic axis: 1-2-5 steps per decade.
std::vector<double> LogTicks(double Low, double High) {
    std::vector<double> Out;
    const double Span = std::log10(High / Low);
    // The wider the span in decades, the fewer steps per decade, so labels don't crowd. The range
    // 0.357 to 2.8 spans about 0.9 decades, takes the six-step list and yields 0.5, 0.7, 1, 1.5
    // and 2.
    const std::vector<double> Steps = Span > 3     ? std::vector<double>{1}
                                      : Span > 1.2 ? std::vector<double>{1, 2, 5}
                                                   : std::vector<double>{1, 1.5, 2, 3, 5, 7};
    // Starts a decade early and ends at the rounded-up one; the range test inside discards what
    // falls outside.
    for (int E = static_cast<int>(std::floor(std::log10(Low))) - 1;
         E <= static_cast<int>(std::ceil(std::log10(High))); ++E)
        for (const double S : Steps) {
            const double V = S * std::pow(10.0, E);
            // The relative tolerance keeps a tick that lies exactly on an end of the axis when pow
            // or the product rounds slightly past it.
            if (V >= Low * (1 - 1e-9) && V <= High * (1 + 1e-9)) Out.push_back(V);
        }
    return Out;
}

} // namespace

// Width and Height are in the painter's units. The study's conditions may come in any order, as
// the lines are sorted by position before they are drawn.
void PaintStudyPlot(QPainter& P, const TStudySummary& Study, int Width, int Height) {
    P.setRenderHint(QPainter::Antialiasing);
    // Sizes below are given for a 1200 by 750 plot. The smaller ratio is taken so that the layout
    // fits both ways: 600 by 750 gives 0.5.
    const double Scale = std::min(Width / 1200.0, Height / 750.0);
    const QFont TitleFont = PlotFont(26 * Scale, true), Font = PlotFont(17 * Scale),
                Small = PlotFont(15 * Scale);

    // Which axis: frequency when every condition has its own frequency, otherwise the condition.
    std::vector<double> Frequencies;
    // A missing or non-positive frequency has no logarithm. Leaving it out also makes the list
    // shorter than the conditions, which rules out the frequency axis below.
    for (const TConditionSummary& C : Study.Conditions)
        if (std::isfinite(C.FrequencyHz) && C.FrequencyHz > 0) Frequencies.push_back(C.FrequencyHz);
    std::vector<double> Sorted = Frequencies;
    std::sort(Sorted.begin(), Sorted.end());
    // Equal frequencies are neighbours after sorting, so 500, 1000, 1000 falls back to condition
    // numbers; otherwise two conditions would share one position. A single condition falls back
    // too.
    const bool ByFrequency = Sorted.size() == Study.Conditions.size() && Sorted.size() > 1 &&
                             std::adjacent_find(Sorted.begin(), Sorted.end()) == Sorted.end();

    double Low = INFINITY, High = 0;
    for (const TConditionSummary& C : Study.Conditions) {
        for (const TConditionListener& L : C.Listeners)
            Low = std::min(Low, L.Threshold), High = std::max(High, L.Threshold);
        // Interval ends widen the range so that the whiskers fit, but only if they can stand on a
        // logarithmic axis.
        for (const double V : {C.Interval95.Low, C.Interval95.High})
            if (std::isfinite(V) && V > 0) Low = std::min(Low, V), High = std::max(High, V);
    }
    // High is still 0 when there was nothing to plot, and Low is then infinite; both are replaced
    // so that the axis can be drawn empty.
    if (!(High > 0)) Low = 0.5, High = 2;
    // The margin also keeps the ends apart when there is one value only: 3 gives 2.14 to 4.2, so Y
    // never divides by log10(1) = 0.
    Low /= 1.4, High *= 1.4;

    // The right margin of 250 holds the legend, the top one the two title lines and the bottom one
    // the condition labels and axis title.
    const QRectF Area(110 * Scale, 95 * Scale, Width - (110 + 250) * Scale, Height - (95 + 95) * Scale);
    // Without frequencies each condition gets a unit-wide slot with its line in the middle: three
    // conditions give an axis from 0.5 to 3.5 and the first sits at a sixth of the width.
    const double XLow = ByFrequency ? Sorted.front() / 1.6 : 0.5;
    const double XHigh =
        ByFrequency ? Sorted.back() * 1.6 : static_cast<double>(Study.Conditions.size()) + 0.5;
    // On the condition axis the position comes from the index in the list, not from the
    // condition's number, so gaps in the numbering leave no gaps in the plot.
    const auto X = [&](const TConditionSummary& C, std::size_t Index) {
        const double V = ByFrequency ? std::log10(C.FrequencyHz / XLow) / std::log10(XHigh / XLow)
                                     : (static_cast<double>(Index) + 1 - XLow) / (XHigh - XLow);
        return Area.left() + V * Area.width();
    };
    // Measured up from the bottom edge, because painter coordinates grow downwards. D must be
    // positive.
    const auto Y = [&](double D) {
        return Area.bottom() - std::log10(D / Low) / std::log10(High / Low) * Area.height();
    };

    P.setFont(TitleFont);
    P.setPen(Qt::black);
    P.drawText(QRectF(0, 12 * Scale, Width, 40 * Scale), Qt::AlignHCenter,
               PlotString("Study: " + Study.Study));
    P.setFont(Small);
    P.drawText(
        QRectF(0, 50 * Scale, Width, 30 * Scale), Qt::AlignHCenter,
        PlotString("Threshold per listener and the median over listeners with its 95 % bootstrap interval"));

    // Grid and axes.
    P.setFont(Small);
    for (const double V : LogTicks(Low, High)) {
        P.setPen(QPen(GridColour, 1));
        P.drawLine(QPointF(Area.left(), Y(V)), QPointF(Area.right(), Y(V)));
        P.setPen(Qt::black);
        P.drawText(QRectF(0, Y(V) - 12 * Scale, Area.left() - 8 * Scale, 24 * Scale),
                   Qt::AlignRight | Qt::AlignVCenter, PlotString(FormatReadable(V, 3)));
    }
    for (std::size_t I = 0; I < Study.Conditions.size(); ++I) {
        const TConditionSummary& C = Study.Conditions[I];
        const double At = X(C, I);
        P.setPen(QPen(GridColour, 1));
        P.drawLine(QPointF(At, Area.top()), QPointF(At, Area.bottom()));
        P.setPen(Qt::black);
        std::string Label =
            ByFrequency ? FrequencyLabel(C.FrequencyHz) : "Condition " + std::to_string(C.Condition);
        std::string Second = ByFrequency ? "condition " + std::to_string(C.Condition) : "";
        if (!ByFrequency && std::isfinite(C.FrequencyHz))
            Second = FrequencyLabel(C.FrequencyHz) + ", bw " + FormatReadable(C.Bandwidth, 3);
        P.drawText(QRectF(At - 110 * Scale, Area.bottom() + 6 * Scale, 220 * Scale, 22 * Scale),
                   Qt::AlignHCenter, PlotString(Label));
        P.drawText(QRectF(At - 110 * Scale, Area.bottom() + 28 * Scale, 220 * Scale, 22 * Scale),
                   Qt::AlignHCenter, PlotString(Second));
    }
    P.setPen(QPen(Qt::black, 1.5));
    P.setBrush(Qt::NoBrush);
    P.drawRect(Area);
    P.setFont(Font);
    P.drawText(QRectF(Area.left(), Height - 40 * Scale, Area.width(), 30 * Scale), Qt::AlignHCenter,
               ByFrequency ? QStringLiteral("Frequency of the peak") : QStringLiteral("Condition"));
    // The rotation about the left margin turns the text upwards, so the rectangle's width is the
    // plot's height. Without the restore everything drawn later would be rotated too.
    P.save();
    P.translate(28 * Scale, Area.center().y());
    P.rotate(-90);
    P.drawText(QRectF(-Area.height() / 2, -14 * Scale, Area.height(), 30 * Scale), Qt::AlignHCenter,
               QStringLiteral("Threshold d (dB)"));
    P.restore();

    // One line per listener through the conditions in axis order.
    std::map<int, std::vector<QPointF>> Lines;
    for (std::size_t I = 0; I < Study.Conditions.size(); ++I)
        for (const TConditionListener& L : Study.Conditions[I].Listeners)
            Lines[L.Listener].emplace_back(X(Study.Conditions[I], I), Y(L.Threshold));
    std::size_t Colour = 0;
    std::vector<std::pair<int, QColor>> Legend;
    for (auto& [Listener, Points] : Lines) {
        // Colours repeat after the tenth listener, so the eleventh looks like the first.
        const QColor C = Palette[Colour++ % std::size(Palette)];
        // Conditions need not be listed by rising frequency; unsorted points would make the line
        // run back and forth.
        std::sort(Points.begin(), Points.end(),
                  [](const QPointF& A, const QPointF& B) { return A.x() < B.x(); });
        P.setPen(QPen(C, 1.6 * Scale));
        for (std::size_t K = 1; K < Points.size(); ++K) P.drawLine(Points[K - 1], Points[K]);
        P.setBrush(C);
        // The dots also show a listener with a single point, who has no line.
        for (const QPointF& Pt : Points) P.drawEllipse(Pt, 4 * Scale, 4 * Scale);
        Legend.emplace_back(Listener, C);
    }

    // The median and its intervals.
    std::vector<QPointF> Median;
    for (std::size_t I = 0; I < Study.Conditions.size(); ++I) {
        const TConditionSummary& C = Study.Conditions[I];
        if (!std::isfinite(C.Median)) continue;
        const double At = X(C, I);
        // An interval whose low end is missing or not positive can't be placed on the logarithmic
        // axis; the median is then drawn without whiskers.
        if (std::isfinite(C.Interval95.Low) && C.Interval95.Low > 0) {
            P.setPen(QPen(MedianColour, 2.2 * Scale));
            P.drawLine(QPointF(At, Y(C.Interval95.Low)), QPointF(At, Y(C.Interval95.High)));
            for (const double V : {C.Interval95.Low, C.Interval95.High})
                P.drawLine(QPointF(At - 9 * Scale, Y(V)), QPointF(At + 9 * Scale, Y(V)));
        }
        Median.emplace_back(At, Y(C.Median));
    }
    std::sort(Median.begin(), Median.end(), [](const QPointF& A, const QPointF& B) { return A.x() < B.x(); });
    P.setPen(QPen(MedianColour, 4 * Scale));
    for (std::size_t K = 1; K < Median.size(); ++K) P.drawLine(Median[K - 1], Median[K]);
    // Squares come after the median line and are filled white, so the line doesn't show through
    // them.
    P.setBrush(Qt::white);
    P.setPen(QPen(MedianColour, 3 * Scale));
    for (const QPointF& Pt : Median)
        P.drawRect(QRectF(Pt.x() - 7 * Scale, Pt.y() - 7 * Scale, 14 * Scale, 14 * Scale));

    // Legend.
    P.setFont(Small);
    double LY = Area.top() + 10 * Scale;
    const double LX = Area.right() + 25 * Scale;
    P.setPen(QPen(MedianColour, 4 * Scale));
    P.drawLine(QPointF(LX, LY + 9 * Scale), QPointF(LX + 34 * Scale, LY + 9 * Scale));
    P.setPen(Qt::black);
    P.drawText(QPointF(LX + 44 * Scale, LY + 15 * Scale), QStringLiteral("Median, 95 %"));
    LY += 30 * Scale;
    for (std::size_t K = 0; K < Legend.size(); ++K) {
        if (K == LegendListeners) {
            P.setPen(Qt::black);
            P.drawText(QPointF(LX, LY + 15 * Scale),
                       PlotString("and " + std::to_string(Legend.size() - K) + " more"));
            break;
        }
        P.setPen(QPen(Legend[K].second, 2 * Scale));
        P.drawLine(QPointF(LX, LY + 9 * Scale), QPointF(LX + 34 * Scale, LY + 9 * Scale));
        P.setPen(Qt::black);
        P.drawText(QPointF(LX + 44 * Scale, LY + 15 * Scale),
                   PlotString("Listener " + std::to_string(Legend[K].first)));
        LY += 26 * Scale;
    }
}

// The fill is needed because a new QImage holds undefined pixels. The painter is ended before the
// image is handed out, as it must not outlive its use of it.
QImage RenderStudyPlot(const TStudySummary& Study, int Width, int Height) {
    QImage Image(Width, Height, QImage::Format_ARGB32);
    Image.fill(Qt::white);
    QPainter P(&Image);
    PaintStudyPlot(P, Study, Width, Height);
    P.end();
    return Image;
}

std::string StudyPlotDocument(const TStudySummary& Study, int Width, int Height, TPlotFormat Format) {
    return PaintedPlotDocument(Width, Height, Format,
                               [&](QPainter& P) { PaintStudyPlot(P, Study, Width, Height); });
}
