/*
 * Draws two kinds of plot with QPainter: one test's staircase with its estimate and an optional
 * fitted function, and a ranked list of many estimates. Each paint function derives a Unit from
 * the canvas size and scales fonts and distances by it, then lays out the heading first and gives
 * the plot area what is left. Values of d lie on log10 axes, so values that are not positive and
 * finite are filtered out before they are mapped. Painting goes back to front, so the order of the
 * draw calls decides what stays visible. Document runs the same painting on an SVG, PDF or PNG
 * target and returns the bytes, and the save functions hand bytes to WriteFileAtomically.
 */
#include "TonvikResultsPlot.h"

#include "KEP_PlatformAtomicWrite.h"
#include "KEP_PlatformProfile.h"
#include "KEP_ResultsSimulation.h"
#include "KEP_Types.h"
#include "TonvikResultsSvg.h"
#include "TonvikResultsText.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <algorithm>
#include <cmath>

namespace {

const QColor CorrectColour(46, 125, 50);
const QColor WrongColour(198, 40, 40);
const QColor SkipColour(117, 117, 117);
// Opaque for lines, curves, arrows and the group plot's bars; the staircase plot's interval bands
// and their legend swatches use it with a lowered alpha.
const QColor EstimateColour(31, 78, 156);
const QColor GridColour(225, 225, 225);
const QColor MinorGridColour(242, 242, 242);

// Maps trial numbers and d to pixels inside Area. Both ranges must have a width above zero,
// because X and Y divide by them; MakeAxes sees to that.
struct TAxes {
    QRectF Area;
    double LogLow = 0.0, LogHigh = 1.0; // log10 of d at the bottom and top
    double TrialLow = 0.5, TrialHigh = 1.5;
    // With four trials the range is 0.5 to 4.5, so trial 1 lies at 0.5 / 4, one eighth of the
    // width, and no marker sits on the frame.
    double X(double Trial) const {
        return Area.left() + (Trial - TrialLow) / (TrialHigh - TrialLow) * Area.width();
    }
    // Pixel y grows downward, so the height is taken off the bottom edge. D must be above 0 for
    // the logarithm. With LogLow 0 and LogHigh 1, d = 3.16 lands at mid-height.
    double Y(double D) const {
        return Area.bottom() - (std::log10(D) - LogLow) / (LogHigh - LogLow) * Area.height();
    }
};

// Draws one answer symbol centred on C. The saved state is restored at the end, so the pen and
// brush set here do not leak into the caller's drawing.
void DrawMarker(QPainter& P, TTrialAnswer Answer, QPointF C, double R) {
    P.save();
    switch (Answer) {
    case TTrialAnswer::taCorrect:
        P.setPen(QPen(CorrectColour.darker(130), 1.2));
        P.setBrush(CorrectColour);
        P.drawEllipse(C, R, R);
        break;
    case TTrialAnswer::taWrong:
        // The cross has no fill, so its stroke grows with R to keep a weight similar to the filled
        // dot.
        P.setPen(QPen(WrongColour, R * 0.55, Qt::SolidLine, Qt::RoundCap));
        P.drawLine(C + QPointF(-R, -R), C + QPointF(R, R));
        P.drawLine(C + QPointF(-R, R), C + QPointF(R, -R));
        break;
    case TTrialAnswer::taSkipped: {
        P.setPen(QPen(SkipColour, 1.8));
        P.setBrush(Qt::white);
        QPainterPath Triangle;
        Triangle.moveTo(C + QPointF(0, -R * 1.15));
        Triangle.lineTo(C + QPointF(R * 1.05, R * 0.8));
        Triangle.lineTo(C + QPointF(-R * 1.05, R * 0.8));
        Triangle.closeSubpath();
        P.drawPath(Triangle);
        break;
    }
    }
    P.restore();
}

// The ring is unfilled and nearly twice the marker's radius, so it stays visible around a marker
// drawn at the same point.
void DrawReversalRing(QPainter& P, QPointF C, double R) {
    P.save();
    P.setPen(QPen(Qt::black, 1.5));
    P.setBrush(Qt::NoBrush);
    P.drawEllipse(C, R * 1.9, R * 1.9);
    P.restore();
}

// 1-2-5 steps for a few decades, 1 per decade beyond, every integer step within one decade.
std::vector<double> TickValues(double LogLow, double LogHigh, std::vector<double>& Minor) {
    std::vector<double> Major;
    const double Span = LogHigh - LogLow;
    std::vector<double> Steps;
    // The fewer decades the axis spans, the denser the steps. From 10^0.2 to 10^1.1 the span is
    // 0.9, which picks 1, 1.5, 2, 3, 5, 7 and gives the major ticks 2, 3, 5, 7 and 10.
    if (Span > 4.5)
        Steps = {1};
    else if (Span > 2.2)
        Steps = {1, 2, 5};
    else if (Span > 0.6)
        Steps = {1, 1.5, 2, 3, 5, 7};
    else
        Steps = {1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 7, 8, 9};
    // Whole decades are walked from below the range to above it; the range tests inside drop what
    // falls outside, so the loop limits need not be exact.
    for (int E = static_cast<int>(std::floor(LogLow)) - 1; E <= static_cast<int>(std::ceil(LogHigh)); ++E) {
        const double Base = std::pow(10.0, E);
        for (double S : Steps) {
            const double V = S * Base;
            const double L = std::log10(V);
            // The small tolerance keeps a tick that lies exactly on an end of the range from being
            // lost to rounding in pow and log10.
            if (L >= LogLow - 1e-9 && L <= LogHigh + 1e-9) Major.push_back(V);
        }
        // Minor gets the whole multiples of each decade, including those that are also major, and
        // stays empty beyond 4.5 decades. Values are appended, so the caller passes an empty
        // vector.
        for (int K = 1; K <= 9; ++K) {
            const double V = K * Base;
            const double L = std::log10(V);
            if (L >= LogLow && L <= LogHigh && Span <= 4.5) Minor.push_back(V);
        }
    }
    return Major;
}

// Used both for measuring and for drawing tick labels, so the room reserved matches the text
// drawn.
std::string TickText(double V) { return FormatReadable(V, 3); }

// An interval the plot can show: both ends known, Low from 0 (one-sided below) and High up to
// infinity (one-sided above), Low below High.
bool HasInterval(double Low, double High) {
    // For example (0, 2.5) and (1.2, infinity) pass, while (3, 3) and a pair with a NaN fail.
    return !std::isnan(Low) && !std::isnan(High) && Low >= 0.0 && Low < High && High > 0.0 && Low != INFINITY;
}

// Width of the widest tick label of the d axis, so that the plot area leaves room for it.
double TickLabelWidth(const TAxes& A, const QFont& Font) {
    // Font must be the one DrawAxes uses for its tick labels, or the reserved width does not fit
    // them. The result is 0 when the range holds no tick.
    const QFontMetricsF M(Font);
    std::vector<double> Minor;
    double Widest = 0.0;
    for (double V : TickValues(A.LogLow, A.LogHigh, Minor))
        Widest = std::max(Widest, M.horizontalAdvance(QString::fromStdString(TickText(V))));
    return Widest;
}

// Derives the d range from the trials, widens it for the estimate, forces a minimum height and
// adds padding. Only Area is copied from the argument; the ranges do not depend on it.
TAxes MakeAxes(const TPlotContent& C, const QRectF& Area) {
    TAxes A;
    A.Area = Area;
    double Lo = INFINITY, Hi = -INFINITY;
    int LastTrial = 1;
    for (const TPlotTrial& T : C.Trials) {
        // Counted before the filter below, so a trial without a drawable difference still keeps
        // its place on the trial axis.
        LastTrial = std::max(LastTrial, T.Number);
        // Written as a negated comparison so that NaN is skipped as well as zero and negative
        // values.
        if (!(T.Difference > 0.0) || !std::isfinite(T.Difference)) continue;
        Lo = std::min(Lo, T.Difference);
        Hi = std::max(Hi, T.Difference);
    }
    // Lo is still infinite when no trial had a usable difference; a decade from 1 to 10 then
    // stands in so the logarithms stay finite.
    if (!std::isfinite(Lo)) {
        Lo = 1.0;
        Hi = 10.0;
    }
    // The estimate and its bands widen the range, but never beyond a factor of three around the
    // data: a wide 95 % interval must not squash the staircase into a line.
    const double DataLo = Lo / 3.0, DataHi = Hi * 3.0;
    const TPlotEstimate& E = C.Estimate;
    for (double V : {E.Value, E.Low68, E.High68, E.Low95, E.High95})
        if (std::isfinite(V) && V > 0.0) {
            // With trials from 2 to 8 the limits are 0.67 and 24. A High95 of 100 therefore raises
            // Hi to 24 only, and a Low95 of 0.1 lowers Lo to 0.67.
            Lo = std::min(Lo, std::max(V, DataLo));
            Hi = std::max(Hi, std::min(V, DataHi));
        }
    // A bound's arrow needs room on the side it points to.
    if (E.Bound > 0 && std::isfinite(E.Value) && E.Value > 0) Lo = std::min(Lo, E.Value / 2.5);
    // Both arrow steps come after the factor-of-three limit and are not held by it. An upper bound
    // at 2 pulls Lo down to 0.8 or lower; a lower bound at 2 pushes Hi up to 5 or higher.
    if (E.Bound < 0 && std::isfinite(E.Value) && E.Value > 0) Hi = std::max(Hi, E.Value * 2.5);
    double LogLo = std::log10(Lo), LogHi = std::log10(Hi);
    // At least 0.3 decades, about a factor of two. If every trial had d = 4 and there were no
    // estimate, Lo would equal Hi and TAxes::Y would divide by zero; here the range becomes about
    // 2.8 to 5.7 before padding.
    if (LogHi - LogLo < 0.3) {
        const double Mid = 0.5 * (LogLo + LogHi);
        LogLo = Mid - 0.15;
        LogHi = Mid + 0.15;
    }
    // Eight percent of the height on each side keeps the extreme markers off the frame.
    const double Pad = 0.08 * (LogHi - LogLo);
    A.LogLow = LogLo - Pad;
    A.LogHigh = LogHi + Pad;
    A.TrialLow = 0.5;
    // LastTrial starts at 1, so the trial range is at least one trial wide even with no trials.
    A.TrialHigh = LastTrial + 0.5;
    return A;
}

// Lays the entries out in one row from X to the right; Y is the vertical centre of the symbols.
// Entries for the estimate and its intervals appear only when there is something to explain.
void DrawLegend(QPainter& P, const TPlotContent& C, double X, double Y, double Unit) {
    struct TEntry {
        int Kind; // 0..2 answers, 3 reversal, 4 estimate, 5 band 68, 6 band 95
        QString Text;
    };
    std::vector<TEntry> Entries = {{0, QStringLiteral("Correct")},
                                   {1, QStringLiteral("Wrong")},
                                   {2, QStringLiteral("Skipped")},
                                   {3, QStringLiteral("Reversal")}};
    const bool HasEstimate = !C.Estimate.Label.empty() && std::isfinite(C.Estimate.Value);
    if (HasEstimate) {
        Entries.push_back({4, PlotString(C.Estimate.Label)});
        if (HasInterval(C.Estimate.Low68, C.Estimate.High68))
            Entries.push_back({5, QStringLiteral("68 % interval")});
        if (HasInterval(C.Estimate.Low95, C.Estimate.High95))
            Entries.push_back({6, QStringLiteral("95 % interval")});
    }
    P.setFont(PlotFont(Unit * 0.95));
    const QFontMetricsF M(P.font());
    const double R = Unit * 0.38;
    // Cx is the left edge of the current entry and moves on by the symbol, the measured text and a
    // gap.
    double Cx = X;
    for (const TEntry& En : Entries) {
        const QPointF Symbol(Cx + Unit * 0.6, Y);
        // Kinds 0 to 2 are cast straight to TTrialAnswer, so the first three texts must follow the
        // order of that enum's values.
        if (En.Kind <= 2) {
            DrawMarker(P, static_cast<TTrialAnswer>(En.Kind), Symbol, R);
        } else if (En.Kind == 3) {
            DrawMarker(P, TTrialAnswer::taCorrect, Symbol, R);
            DrawReversalRing(P, Symbol, R);
        } else if (En.Kind == 4) {
            P.setPen(QPen(EstimateColour, 2.2));
            P.drawLine(Symbol + QPointF(-Unit * 0.6, 0), Symbol + QPointF(Unit * 0.6, 0));
        } else {
            QColor Fill = EstimateColour;
            // In the plot the 68 % band lies over the 95 % band, and alphas 38 and 42 stacked
            // cover about as much as a single 74. The swatch stands alone, so it takes 80 instead
            // of the 42 used in DrawBands.
            Fill.setAlpha(En.Kind == 5 ? 80 : 38);
            P.fillRect(QRectF(Symbol.x() - Unit * 0.6, Y - Unit * 0.4, Unit * 1.2, Unit * 0.8), Fill);
        }
        P.setPen(Qt::black);
        // The reversal ring reaches 0.6 + 1.9 * 0.38, about 1.3 units from the entry's left edge,
        // so its text starts further right than the others.
        const double TextX = Cx + Unit * (En.Kind == 3 ? 1.9 : 1.5);
        // Drawing text at a point sets its baseline there, so the baseline is moved below Y to
        // centre the letters on the symbol.
        P.drawText(QPointF(TextX, Y + M.ascent() * 0.5 - M.descent() * 0.3), En.Text);
        Cx = TextX + M.horizontalAdvance(En.Text) + Unit * 1.3;
    }
}

void DrawBands(QPainter& P, const TAxes& A, const TPlotEstimate& E) {
    // A one-sided interval (every answer alike) has 0 or infinity as its open end; its band then
    // reaches the edge of the plot.
    auto Band = [&](double Low, double High, int Alpha) {
        if (!HasInterval(Low, High)) return;
        QColor Fill = EstimateColour;
        Fill.setAlpha(Alpha);
        // High gives the upper edge because pixel y shrinks as d grows. The clamp matters because
        // MakeAxes limits the range, so an end of the interval can lie outside it.
        const double Top =
            High == INFINITY ? A.Area.top() : std::clamp(A.Y(High), A.Area.top(), A.Area.bottom());
        // A Low of 0 has no logarithm, so it goes straight to the bottom edge instead of through
        // Y.
        const double Bottom =
            Low > 0.0 ? std::clamp(A.Y(Low), A.Area.top(), A.Area.bottom()) : A.Area.bottom();
        P.fillRect(QRectF(A.Area.left(), Top, A.Area.width(), Bottom - Top), Fill);
    };
    // The wider band goes first; the 68 % band then darkens the part they share.
    Band(E.Low95, E.High95, 38);
    Band(E.Low68, E.High68, 42);
}

// Grid lines first, so the translucent interval bands tint them instead of covering them.
void DrawGrid(QPainter& P, const TAxes& A) {
    std::vector<double> Minor;
    // Major values that are whole multiples are in Minor too, so the darker major lines are drawn
    // second and cover the lighter ones.
    const std::vector<double> Major = TickValues(A.LogLow, A.LogHigh, Minor);
    P.setPen(QPen(MinorGridColour, 1));
    for (double V : Minor) P.drawLine(QPointF(A.Area.left(), A.Y(V)), QPointF(A.Area.right(), A.Y(V)));
    P.setPen(QPen(GridColour, 1));
    for (double V : Major) P.drawLine(QPointF(A.Area.left(), A.Y(V)), QPointF(A.Area.right(), A.Y(V)));
}

// TickWidth is the width of the widest tick label, from TickLabelWidth; it keeps the rotated axis
// title to the left of those labels.
void DrawAxes(QPainter& P, const TAxes& A, int LastTrial, double Unit, double TickWidth) {
    P.setFont(PlotFont(Unit * 0.95));
    const QFontMetricsF M(P.font());
    std::vector<double> Minor;
    const std::vector<double> Major = TickValues(A.LogLow, A.LogHigh, Minor);
    for (double V : Major) {
        const double Y = A.Y(V);
        P.setPen(QPen(Qt::black, 1));
        P.drawLine(QPointF(A.Area.left() - Unit * 0.35, Y), QPointF(A.Area.left(), Y));
        const QString Text = QString::fromStdString(TickText(V));
        P.drawText(QPointF(A.Area.left() - Unit * 0.6 - M.horizontalAdvance(Text), Y + M.ascent() * 0.35),
                   Text);
    }
    // Thins out the trial labels as tests get longer. With 45 trials the step is 5 and the labels
    // are 1, 5, 10 and so on up to 45; trial 1 is labelled at any step.
    const int Step = LastTrial <= 30 ? 1 : LastTrial <= 60 ? 5 : LastTrial <= 200 ? 10 : 50;
    for (int T = 1; T <= LastTrial; ++T) {
        if (T != 1 && T % Step != 0) continue;
        const double X = A.X(T);
        P.setPen(QPen(Qt::black, 1));
        P.drawLine(QPointF(X, A.Area.bottom()), QPointF(X, A.Area.bottom() + Unit * 0.35));
        const QString Text = QString::number(T);
        P.drawText(QPointF(X - M.horizontalAdvance(Text) / 2, A.Area.bottom() + Unit * 0.5 + M.ascent()),
                   Text);
    }
    P.setPen(QPen(Qt::black, 1.2));
    // Without this a brush left over from earlier drawing would fill the frame and hide the grid
    // and bands.
    P.setBrush(Qt::NoBrush);
    P.drawRect(A.Area);

    P.setFont(PlotFont(Unit * 1.05));
    const QFontMetricsF L(P.font());
    const QString XLabel = QStringLiteral("Trial");
    P.drawText(QPointF(A.Area.center().x() - L.horizontalAdvance(XLabel) / 2,
                       A.Area.bottom() + Unit * 1.0 + M.height() + L.ascent()),
               XLabel);
    const QString YLabel = QStringLiteral("Gain difference d (dB, logarithmic)");
    P.save();
    // After the turn by -90 degrees the text runs upward from the origin, so the origin sits half
    // the text's length below the middle of the axis.
    P.translate(A.Area.left() - Unit * 1.2 - TickWidth - L.descent(),
                A.Area.center().y() + L.horizontalAdvance(YLabel) / 2);
    P.rotate(-90);
    P.drawText(QPointF(0, 0), YLabel);
    P.restore();
}

// Draws in two passes, first the connecting line and then the markers, so the line does not cross
// over the symbols.
void DrawStaircase(QPainter& P, const TAxes& A, const std::vector<TPlotTrial>& Trials, double Unit) {
    P.save();
    // The clip reaches one unit beyond the frame so that markers and rings close to an edge are
    // not cut.
    P.setClipRect(A.Area.adjusted(-Unit, -Unit, Unit, Unit));
    QPainterPath Line;
    bool Started = false;
    for (const TPlotTrial& T : Trials) {
        // A trial without a usable difference breaks the line: the next usable one starts a new
        // piece with moveTo, so no segment bridges the gap.
        if (!(T.Difference > 0.0) || !std::isfinite(T.Difference)) {
            Started = false;
            continue;
        }
        const QPointF Pt(A.X(T.Number), A.Y(T.Difference));
        if (Started)
            Line.lineTo(Pt);
        else
            Line.moveTo(Pt);
        Started = true;
    }
    P.setPen(QPen(QColor(150, 150, 150), 1.4));
    P.setBrush(Qt::NoBrush);
    P.drawPath(Line);
    // The radius is 16 % of the spacing between trials, held between 0.25 and 0.45 units. An area
    // 1000 pixels wide with 30 trials gives 5.3 pixels. The inner max avoids a division by zero
    // for an empty list.
    const double R = std::clamp(A.Area.width() / std::max(static_cast<double>(Trials.size()), 1.0) * 0.16,
                                Unit * 0.25, Unit * 0.45);
    for (const TPlotTrial& T : Trials) {
        if (!(T.Difference > 0.0) || !std::isfinite(T.Difference)) continue;
        const QPointF Pt(A.X(T.Number), A.Y(T.Difference));
        if (T.Reversal) DrawReversalRing(P, Pt, R);
        DrawMarker(P, T.Answer, Pt, R);
    }
    P.restore();
}

// Title, subtitle and caption lines; returns the y below them.
double DrawHeading(QPainter& P, const std::string& Title, const std::string& Subtitle,
                   const std::string& Caption, int Width, double Unit) {
    P.setPen(Qt::black);
    P.setFont(PlotFont(Unit * 1.35, true));
    const QFontMetricsF TM(P.font());
    // Y is first the title's baseline; adding the descent below turns it into the title's bottom
    // edge, from which the subtitle is placed.
    double Y = Unit * 0.8 + TM.ascent();
    P.drawText(QRectF(Unit * 1.2, Unit * 0.8, Width - Unit * 2.4, TM.height()), Qt::AlignLeft | Qt::AlignTop,
               TM.elidedText(PlotString(Title), Qt::ElideMiddle, Width - Unit * 2.4));
    Y += TM.descent();
    P.setFont(PlotFont(Unit * 1.0));
    const QFontMetricsF SM(P.font());
    P.setPen(QColor(60, 60, 60));
    P.drawText(QRectF(Unit * 1.2, Y + Unit * 0.3, Width - Unit * 2.4, SM.height()),
               Qt::AlignLeft | Qt::AlignTop,
               SM.elidedText(PlotString(Subtitle), Qt::ElideRight, Width - Unit * 2.4));
    Y += Unit * 0.3 + SM.height();
    // An empty caption takes no height, so whatever follows moves up. The group plot relies on
    // this and passes none.
    if (!Caption.empty()) {
        P.drawText(QRectF(Unit * 1.2, Y + Unit * 0.15, Width - Unit * 2.4, SM.height()),
                   Qt::AlignLeft | Qt::AlignTop,
                   SM.elidedText(PlotString(Caption), Qt::ElideRight, Width - Unit * 2.4));
        Y += Unit * 0.15 + SM.height();
    }
    return Y;
}

// An arrow from From pointing to To with a head of the given size.
void DrawArrow(QPainter& P, QPointF From, QPointF To, double Head, const QColor& Colour) {
    P.setPen(QPen(Colour, 2.0, Qt::SolidLine, Qt::RoundCap));
    P.drawLine(From, To);
    const QPointF D = To - From;
    const double L = std::hypot(D.x(), D.y());
    // With no length there is no direction, and the division below would give NaN coordinates.
    if (L <= 0) return;
    // U points along the arrow and N across it; the head runs back from To by Head and out to each
    // side by 0.55 of it.
    const QPointF U(D.x() / L, D.y() / L), N(-U.y(), U.x());
    QPainterPath Tip;
    Tip.moveTo(To);
    Tip.lineTo(To - U * Head + N * Head * 0.55);
    Tip.lineTo(To - U * Head - N * Head * 0.55);
    Tip.closeSubpath();
    // Unlike DrawMarker, this leaves the painter changed, with no pen and no brush, so the caller
    // has to set a pen before it draws anything else.
    P.setPen(Qt::NoPen);
    P.setBrush(Colour);
    P.drawPath(Tip);
    P.setBrush(Qt::NoBrush);
}

// The estimate as a bound: a dashed line, an arrow toward the side where the threshold may lie
// and a note on the line.
void DrawBound(QPainter& P, const TAxes& A, const TPlotEstimate& E, double Unit) {
    // Clamped so that the line and its note stay inside the plot even if the value falls outside
    // the axis range.
    const double EY = std::clamp(A.Y(E.Value), A.Area.top(), A.Area.bottom());
    SvgBeginGroup(P, "bound-arrow",
                  {{"data-bound", E.Bound > 0 ? "upper" : "lower"}, {"data-value", FormatNumber(E.Value)}});
    P.setPen(QPen(EstimateColour, 2.0, Qt::DashLine));
    P.drawLine(QPointF(A.Area.left(), EY), QPointF(A.Area.right(), EY));
    const double X = A.Area.right() - Unit * 2.2;
    const double Length = Unit * 3.2 * (E.Bound > 0 ? 1 : -1); // down (lower d) for an upper bound
    DrawArrow(P, QPointF(X, EY), QPointF(X, EY + Length), Unit * 0.9, EstimateColour);
    P.setFont(PlotFont(Unit * 0.95, true));
    const QFontMetricsF M(P.font());
    const QString Text = QString::fromStdString(
        (E.Bound > 0 ? "upper bound " : "lower bound ") + FormatReadable(E.Value, 3) + " dB: " +
        (E.Bound > 0 ? "every answer right, the threshold lies at or below it"
                     : "every answer wrong, the threshold lies at or above it"));
    const double TW = M.horizontalAdvance(Text);
    // The note ends just left of the arrow. If it is too long for that, it starts at the left edge
    // of the area instead and may run under the arrow's column.
    const double TX = std::max(A.Area.left() + Unit * 0.5, X - Unit * 0.8 - TW);
    // The note goes on the side the arrow does not point to: above the line for an upper bound,
    // below it for a lower one.
    const double TY = E.Bound > 0 ? EY - Unit * 0.45 : EY + Unit * 0.45 + M.ascent();
    // The nearly opaque white backing keeps the text readable over grid lines and the estimate's
    // dashes.
    P.fillRect(QRectF(TX - 3, TY - M.ascent(), TW + 6, M.height()), QColor(255, 255, 255, 210));
    P.setPen(EstimateColour);
    P.drawText(QPointF(TX, TY), Text);
    SvgEndGroup(P);
}

// Both forms are the same function; the sign test makes the argument of exp zero or negative, so
// it cannot overflow. The second form at Z = 800 would be infinity over infinity, which is NaN.
double Logistic(double Z) { return Z >= 0 ? 1.0 / (1.0 + std::exp(-Z)) : std::exp(Z) / (1.0 + std::exp(Z)); }

// The fitted function with the binned answers, in Area.
void DrawFunctionPanel(QPainter& P, const TPlotContent& C, const QRectF& Frame, double Unit) {
    const std::vector<TAnswerBin> Bins = BinAnswers(C.Trials);
    // Shows at least a factor of three on either side of the threshold, and more if a bin reaches
    // further. The threshold must be positive, as its logarithm is taken here and in the curve.
    double Lo = C.Fit.Threshold / 3.0, Hi = C.Fit.Threshold * 3.0;
    for (const TAnswerBin& B : Bins) Lo = std::min(Lo, B.LowD), Hi = std::max(Hi, B.HighD);
    const double LogLo = std::log10(Lo) - 0.05, LogHi = std::log10(Hi) + 0.05;
    const double PLow = 0.0, PHigh = 1.0;
    P.setFont(PlotFont(Unit * 0.95));
    const QFontMetricsF M(P.font());
    // Has zero width and serves for its left edge, which leaves room for the probability labels
    // and the rotated title. Box is the real plot rectangle.
    const QRectF Area(Frame.left() + Unit * 2.0 + M.horizontalAdvance(QStringLiteral("0.0")) + M.height(),
                      Frame.top(), 0, Frame.height());
    const QRectF Box(Area.left(), Area.top(), Frame.right() - Area.left(), Area.height());
    auto X = [&](double D) { return Box.left() + (std::log10(D) - LogLo) / (LogHi - LogLo) * Box.width(); };
    auto Y = [&](double Pr) { return Box.bottom() - (Pr - PLow) / (PHigh - PLow) * Box.height(); };
    SvgBeginGroup(P, "function-panel",
                  {{"data-left", FormatNumber(Box.left())},
                   {"data-right", FormatNumber(Box.right())},
                   {"data-top", FormatNumber(Box.top())},
                   {"data-bottom", FormatNumber(Box.bottom())},
                   {"data-log10-d-low", FormatNumber(LogLo)},
                   {"data-log10-d-high", FormatNumber(LogHi)},
                   {"data-p-low", FormatNumber(PLow)},
                   {"data-p-high", FormatNumber(PHigh)}});
    // Grid and ticks.
    std::vector<double> Minor;
    const std::vector<double> Major = TickValues(LogLo, LogHi, Minor);
    P.setPen(QPen(GridColour, 1));
    for (double V : Major) P.drawLine(QPointF(X(V), Box.top()), QPointF(X(V), Box.bottom()));
    for (int K = 0; K <= 10; ++K)
        P.drawLine(QPointF(Box.left(), Y(K / 10.0)), QPointF(Box.right(), Y(K / 10.0)));
    P.setPen(QPen(Qt::black, 1));
    // Starting at minus infinity lets the first label through in any case. A label that is left
    // out still keeps its tick mark.
    double LabelEnd = -INFINITY; // labels that would run into the one before are left out
    for (double V : Major) {
        const QString Text = QString::fromStdString(TickText(V));
        P.drawLine(QPointF(X(V), Box.bottom()), QPointF(X(V), Box.bottom() + Unit * 0.35));
        const double TX = X(V) - M.horizontalAdvance(Text) / 2;
        if (TX < LabelEnd + Unit * 0.5) continue;
        P.drawText(QPointF(TX, Box.bottom() + Unit * 0.5 + M.ascent()), Text);
        LabelEnd = TX + M.horizontalAdvance(Text);
    }
    for (int K = 0; K <= 10; K += 2) {
        const QString Text = QString::number(K / 10.0, 'f', 1);
        P.drawLine(QPointF(Box.left() - Unit * 0.35, Y(K / 10.0)), QPointF(Box.left(), Y(K / 10.0)));
        P.drawText(
            QPointF(Box.left() - Unit * 0.6 - M.horizontalAdvance(Text), Y(K / 10.0) + M.ascent() * 0.35),
            Text);
    }
    P.setFont(PlotFont(Unit * 1.05));
    const QFontMetricsF L(P.font());
    const QString XLabel = QStringLiteral("d (dB, logarithmic)");
    P.drawText(QPointF(Box.center().x() - L.horizontalAdvance(XLabel) / 2,
                       Box.bottom() + Unit * 1.0 + M.height() + L.ascent()),
               XLabel);
    const QString YLabel = QStringLiteral("P(correct)");
    P.save();
    P.translate(Box.left() - Unit * 1.2 - M.horizontalAdvance(QStringLiteral("0.0")) - L.descent(),
                Box.center().y() + L.horizontalAdvance(YLabel) / 2);
    P.rotate(-90);
    P.drawText(QPointF(0, 0), YLabel);
    P.restore();
    // Chance and the staircase's own point.
    P.setPen(QPen(QColor(120, 120, 120), 1, Qt::DashLine));
    P.drawLine(QPointF(Box.left(), Y(0.5)), QPointF(Box.right(), Y(0.5)));
    P.drawLine(QPointF(Box.left(), Y(ConvergenceProbability())),
               QPointF(Box.right(), Y(ConvergenceProbability())));
    // The fitted function.
    const double Offset = ThresholdOffset(C.Fit.LapseRate);
    QPainterPath Curve;
    // The 201 points are evenly spaced in log10 d, hence evenly across the panel, so the curve is
    // equally smooth over its whole width.
    for (int I = 0; I <= 200; ++I) {
        const double LogD = LogLo + (LogHi - LogLo) * I / 200.0;
        // The logistic is scaled to run between the guess rate and 1 minus the lapse rate. LogD *
        // ln(10) turns log10 into the natural logarithm, so Slope counts per unit of ln d. At d =
        // Threshold that difference is 0, and Offset alone sets the height.
        const double Pr =
            TwoChoiceGuessRate +
            (1.0 - TwoChoiceGuessRate - C.Fit.LapseRate) *
                Logistic(C.Fit.Slope * (LogD * std::log(10.0) - std::log(C.Fit.Threshold)) + Offset);
        const QPointF Pt(Box.left() + (LogD - LogLo) / (LogHi - LogLo) * Box.width(), Y(Pr));
        if (I == 0)
            Curve.moveTo(Pt);
        else
            Curve.lineTo(Pt);
    }
    P.save();
    P.setClipRect(Box);
    P.setPen(QPen(EstimateColour, 2.2));
    P.drawPath(Curve);
    P.restore();
    // The bins: the proportion right as a dot whose area grows with the bin's count, and the
    // interval as a bar with caps.
    for (const TAnswerBin& B : Bins) {
        SvgBeginGroup(P, "bin",
                      {{"data-d", FormatNumber(B.D)},
                       {"data-right", std::to_string(B.Right)},
                       {"data-count", std::to_string(B.Count)},
                       {"data-proportion", FormatNumber(B.Proportion)},
                       {"data-low95", FormatNumber(B.Low95)},
                       {"data-high95", FormatNumber(B.High95)}});
        const double BX = X(B.D);
        P.setPen(QPen(Qt::black, 1.3));
        P.drawLine(QPointF(BX, Y(B.Low95)), QPointF(BX, Y(B.High95)));
        P.drawLine(QPointF(BX - Unit * 0.3, Y(B.Low95)), QPointF(BX + Unit * 0.3, Y(B.Low95)));
        P.drawLine(QPointF(BX - Unit * 0.3, Y(B.High95)), QPointF(BX + Unit * 0.3, Y(B.High95)));
        // The square root makes the dot's area, not its radius, follow the count: 1 answer gives
        // 0.37 units, 4 give 0.49 and 16 give 0.73. The fixed 0.25 keeps small bins visible, so
        // the area is not strictly proportional.
        const double R = Unit * (0.25 + 0.12 * std::sqrt(static_cast<double>(B.Count)));
        P.setBrush(QColor(90, 90, 90));
        P.drawEllipse(QPointF(BX, Y(B.Proportion)), R, R);
        // Reset so that the next drawRect outlines the panel instead of filling it over the curve
        // and the bins.
        P.setBrush(Qt::NoBrush);
        SvgEndGroup(P);
    }
    P.setPen(QPen(Qt::black, 1.2));
    P.drawRect(Box);
    // The key, in the lower right where a rising function leaves room.
    P.setFont(PlotFont(Unit * 0.9));
    const QFontMetricsF K(P.font());
    const QString KeyLines[] = {QStringLiteral("fitted function (line); answers binned by d:"),
                                QStringLiteral("proportion right (dot area: trials), 95 % interval")};
    const double KeyWidth = std::max(K.horizontalAdvance(KeyLines[0]), K.horizontalAdvance(KeyLines[1]));
    // The box is sized from the measured text and anchored to the lower right corner, so a longer
    // key line extends it to the left.
    const QRectF Key(Box.right() - Unit * 0.8 - KeyWidth, Box.bottom() - Unit * 0.7 - 2 * K.height(),
                     KeyWidth + Unit * 0.6, 2 * K.height() + Unit * 0.4);
    P.fillRect(Key, QColor(255, 255, 255, 215)); // legible over a bin's bar
    P.setPen(QColor(60, 60, 60));
    for (int Line = 0; Line < 2; ++Line)
        P.drawText(QPointF(Box.right() - Unit * 0.5 - K.horizontalAdvance(KeyLines[Line]),
                           Key.top() + Unit * 0.2 + K.ascent() + Line * K.height()),
                   KeyLines[Line]);
    SvgEndGroup(P);
}

} // namespace

QFont PlotFont(double PixelSize, bool Bold) {
    QFont F(QStringLiteral("Liberation Sans"));
    F.setStyleHint(QFont::SansSerif);
    // Sizes are in pixels, so text scales with the plot's Unit. A canvas of 1200 by 750 has a Unit
    // of 17.05, and a factor of 0.95 gives 16 pixels. Small plots stop at 8 so that labels stay
    // legible.
    F.setPixelSize(std::max(8, static_cast<int>(std::lround(PixelSize))));
    F.setBold(Bold);
    return F;
}

QString PlotString(const std::string& Text) { return QString::fromUtf8(TextAsUtf8(Text).c_str()); }

// Groups the right and wrong answers into bins of equal width in log10 d, with a proportion and a
// 95 % interval for each. Skipped trials and unusable differences do not count. Bins without
// answers are left out, so the result can have gaps, and it is empty if nothing counts.
std::vector<TAnswerBin> BinAnswers(const std::vector<TPlotTrial>& Trials) {
    std::vector<std::pair<double, bool>> Answers;
    for (const TPlotTrial& T : Trials)
        if (T.Answer != TTrialAnswer::taSkipped && T.Difference > 0 && std::isfinite(T.Difference))
            Answers.emplace_back(std::log10(T.Difference), T.Answer == TTrialAnswer::taCorrect);
    if (Answers.empty()) return {};
    // The filling loop below moves through the answers once from start to end and depends on this
    // order.
    std::sort(Answers.begin(), Answers.end());
    const double Lo = Answers.front().first, Hi = Answers.back().first;
    // About one bin per 0.12 decades, from 1 to 8. Answers from d = 1 to d = 4 span 0.602, which
    // gives 5 bins; answers that all share one d give a single bin.
    const int Count = std::clamp(static_cast<int>(std::lround((Hi - Lo) / 0.12)), 1, 8);
    const double Width = Count > 1 ? (Hi - Lo) / Count : 1.0;
    std::vector<TAnswerBin> Bins;
    std::size_t I = 0;
    for (int K = 0; K < Count; ++K) {
        // The last bin is open at the top. The largest answer lies on Hi, and the strict
        // comparison in the loop would otherwise leave it out.
        const double Top = K + 1 == Count ? INFINITY : Lo + Width * (K + 1);
        TAnswerBin B;
        // A single bin may have no width at all, so it is widened by 0.05 decades on each side;
        // callers that take logarithms of its limits then get a real range.
        B.LowD = std::pow(10.0, Count > 1 ? Lo + Width * K : Lo - 0.05);
        B.HighD = std::pow(10.0, Count > 1 ? (K + 1 == Count ? Hi : Lo + Width * (K + 1)) : Hi + 0.05);
        double Sum = 0;
        for (; I < Answers.size() && Answers[I].first < Top; ++I) {
            Sum += Answers[I].first;
            ++B.Count;
            B.Right += Answers[I].second;
        }
        if (B.Count == 0) continue;
        // The mean is taken over log10 d, so the bin's position is the geometric mean of its
        // answers.
        B.D = std::pow(10.0, Sum / B.Count);
        const double N = B.Count, Phat = B.Right / N, Z = 1.959963984540054;
        B.Proportion = Phat;
        // Wilson score interval. With 9 of 10 right it gives 0.60 to 0.98. With 4 of 4 right it
        // still gives 0.51 to 1, where the plain normal formula would shrink to a bar of no
        // length.
        const double Centre = (Phat + Z * Z / (2 * N)) / (1 + Z * Z / N);
        const double Half = Z / (1 + Z * Z / N) * std::sqrt(Phat * (1 - Phat) / N + Z * Z / (4 * N * N));
        // The formula stays within 0 and 1 by itself; the limits here trim rounding error.
        B.Low95 = std::max(0.0, Centre - Half);
        B.High95 = std::min(1.0, Centre + Half);
        Bins.push_back(B);
    }
    return Bins;
}

// Lays out from top to bottom, heading, legend, then plot area, with each part starting below the
// one before. Expects a painter that is already active on a canvas of Width by Height.
void PaintStaircasePlot(QPainter& P, const TPlotContent& Content, int Width, int Height) {
    P.setRenderHint(QPainter::Antialiasing);
    P.setRenderHint(QPainter::TextAntialiasing);
    // The tighter of the two directions sets the scale: 1200 by 750 gives the smaller of 17.14 and
    // 17.05.
    const double Unit = std::min(Width / 70.0, Height / 44.0);
    const double Y = DrawHeading(P, Content.Title, Content.Subtitle, Content.Caption, Width, Unit);

    const double LegendY = Y + Unit * 1.1;
    DrawLegend(P, Content, Unit * 1.2, LegendY, Unit);

    // With the function's panel the staircase takes the left three fifths.
    const double PanelLeft = Content.Fit.Present ? Width * 0.6 : Width;
    // The d range does not depend on the area, so a first set of axes measures the tick labels
    // and the area's left edge follows from them.
    const double AreaTop = LegendY + Unit * 1.3, AreaHeight = Height - AreaTop - Unit * 4.2;
    // The font factor 0.95 has to match the one in DrawAxes, which draws these labels. The area
    // passed in is a placeholder, as only the d range is used.
    const double TickWidth =
        TickLabelWidth(MakeAxes(Content, QRectF(0, AreaTop, Width, AreaHeight)), PlotFont(Unit * 0.95));
    const QFontMetricsF LabelMetrics(PlotFont(Unit * 1.05));
    // At least 6.5 units, so plots with short labels share the same left edge; wider labels push
    // it to the right.
    const double AreaLeft = std::max(Unit * 6.5, Unit * 2.0 + LabelMetrics.height() + TickWidth);
    const QRectF Area(AreaLeft, AreaTop, PanelLeft - AreaLeft - Unit * 1.6, AreaHeight);
    const TAxes A = MakeAxes(Content, Area);
    int LastTrial = 1;
    for (const TPlotTrial& T : Content.Trials) LastTrial = std::max(LastTrial, T.Number);

    const TPlotEstimate& E = Content.Estimate;
    const bool HasEstimate = !E.Label.empty() && std::isfinite(E.Value) && E.Value > 0.0;
    // The order matters from here on: the bands tint the grid, the axes and the estimate's line go
    // over them, and the staircase comes last so that nothing in its panel covers an answer.
    DrawGrid(P, A);
    if (HasEstimate) DrawBands(P, A, E);
    DrawAxes(P, A, LastTrial, Unit, TickWidth);
    if (HasEstimate && E.Bound != 0) {
        DrawBound(P, A, E, Unit);
    } else if (HasEstimate) {
        const double EY = A.Y(E.Value);
        // MakeAxes limits how far the estimate may stretch the range, so its level can fall
        // outside; the line is then left out rather than drawn over the heading or the labels.
        if (EY >= Area.top() && EY <= Area.bottom()) {
            P.setPen(QPen(EstimateColour, 2.2));
            P.drawLine(QPointF(Area.left(), EY), QPointF(Area.right(), EY));
            P.setFont(PlotFont(Unit * 0.95, true));
            const QFontMetricsF M(P.font());
            const QString Text = QString::fromStdString(FormatReadable(E.Value, 3) + " dB");
            // At the left: a staircase starts high, so the estimate's level is free there.
            const double TX = Area.left() + Unit * 0.5;
            P.fillRect(
                QRectF(TX - 3, EY - M.ascent() - Unit * 0.35, M.horizontalAdvance(Text) + 6, M.height()),
                QColor(255, 255, 255, 200));
            P.drawText(QPointF(TX, EY - Unit * 0.35), Text);
        }
    }
    DrawStaircase(P, A, Content.Trials, Unit);
    if (Content.Fit.Present)
        DrawFunctionPanel(P, Content, QRectF(PanelLeft, AreaTop, Width - PanelLeft - Unit * 1.6, AreaHeight),
                          Unit);
}

QImage RenderStaircasePlot(const TPlotContent& Content, int Width, int Height) {
    QImage Image(Width, Height, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so the background must be filled before anything is
    // painted.
    Image.fill(Qt::white);
    QPainter P(&Image);
    PaintStaircasePlot(P, Content, Width, Height);
    P.end();
    return Image;
}

// Draws one row per entry, the smallest estimate at the top, with its intervals as bars and a
// dashed line at the median. Entries without a positive finite estimate are dropped, since they
// have no place on a log axis.
void PaintGroupPlot(QPainter& P, const TGroupPlotContent& Content, int Width, int Height) {
    P.setRenderHint(QPainter::Antialiasing);
    P.setRenderHint(QPainter::TextAntialiasing);
    const double Unit = std::min(Width / 70.0, Height / 44.0);
    const double Top = DrawHeading(P, Content.Title, Content.Subtitle, {}, Width, Unit) + Unit * 1.2;
    std::vector<TGroupEntry> Entries;
    for (const TGroupEntry& E : Content.Entries)
        if (std::isfinite(E.Estimate.Value) && E.Estimate.Value > 0) Entries.push_back(E);
    // The order gives the rows and data-rank, and the median below needs it too. The stable sort
    // keeps entries with equal estimates in the order given.
    std::stable_sort(Entries.begin(), Entries.end(), [](const TGroupEntry& A, const TGroupEntry& B) {
        return A.Estimate.Value < B.Estimate.Value;
    });
    double Lo = INFINITY, Hi = -INFINITY;
    // Interval ends of 0 or infinity are passed over, so a one-sided interval does not stretch the
    // range. Finite ends count in full, without the limit that MakeAxes applies.
    for (const TGroupEntry& E : Entries)
        for (double V : {E.Estimate.Value, E.Estimate.Low95, E.Estimate.High95})
            if (std::isfinite(V) && V > 0) Lo = std::min(Lo, V), Hi = std::max(Hi, V);
    for (const TGroupEntry& E : Entries) { // room for the arrows of bounds
        // An upper bound at 2 extends the axis down to 0.25 or lower, which leaves space for its
        // arrow to the left.
        if (E.Estimate.Bound > 0) Lo = std::min(Lo, E.Estimate.Value / 8);
        if (E.Estimate.Bound < 0) Hi = std::max(Hi, E.Estimate.Value * 8);
    }
    if (!std::isfinite(Lo)) Lo = 0.1, Hi = 10;
    // The 0.1 decades on each side also keep the range from being empty when a lone entry has no
    // interval; it then spans 0.2 decades.
    const double LogLo = std::log10(Lo) - 0.1, LogHi = std::log10(Hi) + 0.1;
    P.setFont(PlotFont(Unit * 0.95));
    const QFontMetricsF M(P.font());
    double LabelWidth = 0;
    for (const TGroupEntry& E : Entries)
        LabelWidth = std::max(LabelWidth, M.horizontalAdvance(PlotString(E.Label)));
    // Labels may take up to 35 % of the width; longer ones are shortened in the middle when drawn,
    // so their start and end remain.
    LabelWidth = std::min(LabelWidth, Width * 0.35);
    const QRectF Box(Unit * 2.0 + LabelWidth, Top, Width - Unit * 3.5 - LabelWidth,
                     Height - Top - Unit * 4.2);
    auto X = [&](double D) { return Box.left() + (std::log10(D) - LogLo) / (LogHi - LogLo) * Box.width(); };
    std::vector<double> Minor;
    const std::vector<double> Major = TickValues(LogLo, LogHi, Minor);
    P.setPen(QPen(GridColour, 1));
    for (double V : Major) P.drawLine(QPointF(X(V), Box.top()), QPointF(X(V), Box.bottom()));
    P.setPen(QPen(Qt::black, 1));
    for (double V : Major) {
        const QString Text = QString::fromStdString(TickText(V));
        P.drawLine(QPointF(X(V), Box.bottom()), QPointF(X(V), Box.bottom() + Unit * 0.35));
        P.drawText(QPointF(X(V) - M.horizontalAdvance(Text) / 2, Box.bottom() + Unit * 0.5 + M.ascent()),
                   Text);
    }
    const QString XLabel = QStringLiteral("Threshold estimate d (dB, logarithmic), 68 % and 95 % intervals");
    P.drawText(QPointF(Box.center().x() - M.horizontalAdvance(XLabel) / 2,
                       Box.bottom() + Unit * 1.0 + M.height() + M.ascent()),
               XLabel);
    // Without entries the height is kept whole, which avoids a division by zero; the loop below
    // then draws nothing.
    const double Row = Entries.empty() ? Box.height() : Box.height() / static_cast<double>(Entries.size());
    auto Clamp = [&](double V) { return std::clamp(V, Box.left(), Box.right()); };
    for (std::size_t I = 0; I < Entries.size(); ++I) {
        const TPlotEstimate& E = Entries[I].Estimate;
        // Rows are centred in their share of the height: four entries in 400 pixels sit at 50,
        // 150, 250 and 350.
        const double RY = Box.top() + Row * (static_cast<double>(I) + 0.5);
        SvgBeginGroup(P, "entry",
                      {{"data-value", FormatNumber(E.Value)}, {"data-rank", std::to_string(I + 1)}});
        P.setPen(Qt::black);
        const QString Label = M.elidedText(PlotString(Entries[I].Label), Qt::ElideMiddle, LabelWidth);
        P.drawText(QPointF(Box.left() - Unit * 0.6 - M.horizontalAdvance(Label), RY + M.ascent() * 0.35),
                   Label);
        auto Bar = [&](double Low, double High, double Thick) {
            if (!HasInterval(Low, High)) return;
            const double L = Low > 0 ? Clamp(X(Low)) : Box.left(),
                         H = High == INFINITY ? Box.right() : Clamp(X(High));
            // The flat cap ends the bar exactly at the interval's limits; a round one would add
            // half the thickness at each end.
            P.setPen(QPen(EstimateColour, Thick, Qt::SolidLine, Qt::FlatCap));
            P.drawLine(QPointF(L, RY), QPointF(H, RY));
        };
        // The thin 95 % bar goes first and the thick 68 % bar over it. Both shrink with the row
        // height when there are many entries, down to 1 and 2 pixels.
        Bar(E.Low95, E.High95, std::max(1.0, std::min(Unit * 0.15, Row * 0.12)));
        Bar(E.Low68, E.High68, std::max(2.0, std::min(Unit * 0.45, Row * 0.35)));
        const QPointF C(Clamp(X(E.Value)), RY);
        const double R = std::max(2.0, std::min(Unit * 0.4, Row * 0.35));
        if (E.Bound != 0) {
            SvgBeginGroup(P, "bound-arrow", {{"data-bound", E.Bound > 0 ? "upper" : "lower"}});
            // An upper bound points left, toward lower d. The arrow's length is fixed and says
            // nothing about how far below the threshold may lie.
            DrawArrow(P, C, C + QPointF(E.Bound > 0 ? -Unit * 2.5 : Unit * 2.5, 0), Unit * 0.7,
                      EstimateColour);
            SvgEndGroup(P);
        } else {
            // The white outline sets the dot apart from the bar, which has the same colour.
            P.setPen(QPen(Qt::white, 1));
            P.setBrush(EstimateColour);
            P.drawEllipse(C, R, R);
            P.setBrush(Qt::NoBrush);
        }
        SvgEndGroup(P);
    }
    if (!Entries.empty()) {
        std::vector<double> Values;
        for (const TGroupEntry& E : Entries) Values.push_back(E.Estimate.Value);
        const std::size_t N = Values.size();
        // Values is already ascending because Entries was sorted. For an even count the two middle
        // values are averaged geometrically, so 2 and 8 give 4, halfway between them on the log
        // axis. Bounds take part with their own value.
        const double Median = N % 2 ? Values[N / 2] : std::sqrt(Values[N / 2 - 1] * Values[N / 2]);
        SvgBeginGroup(P, "median", {{"data-value", FormatNumber(Median)}});
        P.setPen(QPen(WrongColour, 1.6, Qt::DashLine));
        P.drawLine(QPointF(X(Median), Box.top()), QPointF(X(Median), Box.bottom()));
        P.setPen(WrongColour);
        const QString Text = QString::fromStdString("median " + FormatReadable(Median, 3) + " dB");
        // Near the right edge the text is moved left so that it ends at the frame instead of
        // running off the canvas.
        P.drawText(QPointF(std::min(X(Median) + Unit * 0.4, Box.right() - M.horizontalAdvance(Text)),
                           Box.top() - Unit * 0.3),
                   Text);
        SvgEndGroup(P);
    }
    P.setPen(QPen(Qt::black, 1.2));
    P.setBrush(Qt::NoBrush);
    P.drawRect(Box);
}

namespace {

// Runs Paint on a device of the requested format and returns the finished document as bytes. Width
// and Height should be those Paint lays out for, since nothing is rescaled here.
template <typename TPaint>
std::string Document(int Width, int Height, TPlotFormat Format, const TPaint& Paint) {
    if (Format == TPlotFormat::pfSvg) {
        TSvgDevice Device(Width, Height);
        QPainter P(&Device);
        P.fillRect(QRectF(0, 0, Width, Height), Qt::white);
        Paint(P);
        // Painting has to be finished before the device is asked for its text.
        P.end();
        return Device.Svg();
    }
    if (Format == TPlotFormat::pfPdf) {
        QByteArray Bytes;
        QBuffer Buffer(&Bytes);
        Buffer.open(QIODevice::WriteOnly);
        {
            // The inner scope destroys the writer before Bytes is read, so the PDF is complete by
            // then.
            QPdfWriter Writer(&Buffer);
            // At 96 dots per inch one painter unit is one plot pixel, and the page size in points
            // follows as pixels * 72 / 96: 1200 by 750 pixels become 900 by 562.5 points.
            Writer.setResolution(96);
            Writer.setPageSize(
                QPageSize(QSizeF(Width * 72.0 / 96.0, Height * 72.0 / 96.0), QPageSize::Point));
            // With no margins the painter's origin is the corner of the page, as it is for the
            // other formats.
            Writer.setPageMargins(QMarginsF(0, 0, 0, 0));
            Writer.setCreator(QStringLiteral("tonvik-results"));
            QPainter P(&Writer);
            Paint(P);
            P.end();
        }
        return std::string(Bytes.constData(), static_cast<std::size_t>(Bytes.size()));
    }
    QImage Image(Width, Height, QImage::Format_RGB32);
    Image.fill(Qt::white);
    {
        // The painter's scope ends before the image is encoded, so no painter is still active on
        // it.
        QPainter P(&Image);
        Paint(P);
    }
    QByteArray Bytes;
    QBuffer Buffer(&Bytes);
    Buffer.open(QIODevice::WriteOnly);
    if (!Image.save(&Buffer, "PNG")) throw EKEPError("PNG encoding failed");
    return std::string(Bytes.constData(), static_cast<std::size_t>(Bytes.size()));
}

} // namespace

std::string StaircasePlotDocument(const TPlotContent& Content, int Width, int Height, TPlotFormat Format) {
    return Document(Width, Height, Format,
                    [&](QPainter& P) { PaintStaircasePlot(P, Content, Width, Height); });
}

std::string GroupPlotDocument(const TGroupPlotContent& Content, int Width, int Height, TPlotFormat Format) {
    return Document(Width, Height, Format, [&](QPainter& P) { PaintGroupPlot(P, Content, Width, Height); });
}

// Opens the three output formats to any other painting function, which must lay itself out for the
// same Width and Height.
std::string PaintedPlotDocument(int Width, int Height, TPlotFormat Format,
                                const std::function<void(QPainter&)>& Paint) {
    return Document(Width, Height, Format, Paint);
}

// Returns the extension without a dot. A value that matches no case also ends up as png, the
// format Document falls back to.
const char* PlotExtension(TPlotFormat Format) {
    switch (Format) {
    case TPlotFormat::pfSvg:
        return "svg";
    case TPlotFormat::pfPdf:
        return "pdf";
    case TPlotFormat::pfPng:
        break;
    }
    return "png";
}

// The PNG is encoded in memory first, so a failed encoding raises EKEPError before anything is
// written under FileName.
void SavePlotPng(const QImage& Image, const std::string& FileName) {
    QByteArray Bytes;
    QBuffer Buffer(&Bytes);
    Buffer.open(QIODevice::WriteOnly);
    if (!Image.save(&Buffer, "PNG")) throw EKEPError("Cannot write " + FileName + ": PNG encoding failed");
    WriteFileAtomically(FileName, std::string(Bytes.constData(), static_cast<std::size_t>(Bytes.size())));
}

// Bytes is a finished document, such as Document returns. The string may hold binary data with
// zero bytes, so it has to be passed on with its length.
void SavePlotFile(const std::string& Bytes, const std::string& FileName) {
    WriteFileAtomically(FileName, Bytes);
}
