#include "TonvikResultsPlot.h"

#include "KEP_PlatformProfile.h"
#include "KEP_Types.h"
#include "TonvikResultsText.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {

const QColor CorrectColour(46, 125, 50);
const QColor WrongColour(198, 40, 40);
const QColor SkipColour(117, 117, 117);
const QColor EstimateColour(31, 78, 156);
const QColor GridColour(225, 225, 225);
const QColor MinorGridColour(242, 242, 242);

struct TAxes {
    QRectF Area;
    double LogLow = 0.0, LogHigh = 1.0; // log10 of d at the bottom and top
    double TrialLow = 0.5, TrialHigh = 1.5;
    double X(double Trial) const {
        return Area.left() + (Trial - TrialLow) / (TrialHigh - TrialLow) * Area.width();
    }
    double Y(double D) const {
        return Area.bottom() - (std::log10(D) - LogLow) / (LogHigh - LogLow) * Area.height();
    }
};

QFont PlotFont(double PixelSize, bool Bold = false) {
    QFont F(QStringLiteral("Liberation Sans"));
    F.setStyleHint(QFont::SansSerif);
    F.setPixelSize(std::max(8, static_cast<int>(std::lround(PixelSize))));
    F.setBold(Bold);
    return F;
}

QString Q(const std::string& Text) { return QString::fromUtf8(TextAsUtf8(Text).c_str()); }

void DrawMarker(QPainter& P, TTrialAnswer Answer, QPointF C, double R) {
    P.save();
    switch (Answer) {
    case TTrialAnswer::taCorrect:
        P.setPen(QPen(CorrectColour.darker(130), 1.2));
        P.setBrush(CorrectColour);
        P.drawEllipse(C, R, R);
        break;
    case TTrialAnswer::taWrong:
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
    if (Span > 4.5)
        Steps = {1};
    else if (Span > 2.2)
        Steps = {1, 2, 5};
    else if (Span > 0.6)
        Steps = {1, 1.5, 2, 3, 5, 7};
    else
        Steps = {1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 7, 8, 9};
    for (int E = static_cast<int>(std::floor(LogLow)) - 1; E <= static_cast<int>(std::ceil(LogHigh)); ++E) {
        const double Base = std::pow(10.0, E);
        for (double S : Steps) {
            const double V = S * Base;
            const double L = std::log10(V);
            if (L >= LogLow - 1e-9 && L <= LogHigh + 1e-9) Major.push_back(V);
        }
        for (int K = 1; K <= 9; ++K) {
            const double V = K * Base;
            const double L = std::log10(V);
            if (L >= LogLow && L <= LogHigh && Span <= 4.5) Minor.push_back(V);
        }
    }
    return Major;
}

std::string TickText(double V) { return FormatReadable(V, 3); }

// An interval the plot can show: both ends known, Low from 0 (one-sided below) and High up to
// infinity (one-sided above), Low below High.
bool HasInterval(double Low, double High) {
    return !std::isnan(Low) && !std::isnan(High) && Low >= 0.0 && Low < High && High > 0.0 && Low != INFINITY;
}

// Width of the widest tick label of the d axis, so that the plot area leaves room for it.
double TickLabelWidth(const TAxes& A, const QFont& Font) {
    const QFontMetricsF M(Font);
    std::vector<double> Minor;
    double Widest = 0.0;
    for (double V : TickValues(A.LogLow, A.LogHigh, Minor))
        Widest = std::max(Widest, M.horizontalAdvance(QString::fromStdString(TickText(V))));
    return Widest;
}

TAxes MakeAxes(const TPlotContent& C, const QRectF& Area) {
    TAxes A;
    A.Area = Area;
    double Lo = INFINITY, Hi = -INFINITY;
    int LastTrial = 1;
    for (const TPlotTrial& T : C.Trials) {
        LastTrial = std::max(LastTrial, T.Number);
        if (!(T.Difference > 0.0) || !std::isfinite(T.Difference)) continue;
        Lo = std::min(Lo, T.Difference);
        Hi = std::max(Hi, T.Difference);
    }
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
            Lo = std::min(Lo, std::max(V, DataLo));
            Hi = std::max(Hi, std::min(V, DataHi));
        }
    double LogLo = std::log10(Lo), LogHi = std::log10(Hi);
    if (LogHi - LogLo < 0.3) {
        const double Mid = 0.5 * (LogLo + LogHi);
        LogLo = Mid - 0.15;
        LogHi = Mid + 0.15;
    }
    const double Pad = 0.08 * (LogHi - LogLo);
    A.LogLow = LogLo - Pad;
    A.LogHigh = LogHi + Pad;
    A.TrialLow = 0.5;
    A.TrialHigh = LastTrial + 0.5;
    return A;
}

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
        Entries.push_back({4, Q(C.Estimate.Label)});
        if (HasInterval(C.Estimate.Low68, C.Estimate.High68))
            Entries.push_back({5, QStringLiteral("68 % interval")});
        if (HasInterval(C.Estimate.Low95, C.Estimate.High95))
            Entries.push_back({6, QStringLiteral("95 % interval")});
    }
    P.setFont(PlotFont(Unit * 0.95));
    const QFontMetricsF M(P.font());
    const double R = Unit * 0.38;
    double Cx = X;
    for (const TEntry& En : Entries) {
        const QPointF Symbol(Cx + Unit * 0.6, Y);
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
            Fill.setAlpha(En.Kind == 5 ? 80 : 38);
            P.fillRect(QRectF(Symbol.x() - Unit * 0.6, Y - Unit * 0.4, Unit * 1.2, Unit * 0.8), Fill);
        }
        P.setPen(Qt::black);
        const double TextX = Cx + Unit * (En.Kind == 3 ? 1.9 : 1.5);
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
        const double Top =
            High == INFINITY ? A.Area.top() : std::clamp(A.Y(High), A.Area.top(), A.Area.bottom());
        const double Bottom =
            Low > 0.0 ? std::clamp(A.Y(Low), A.Area.top(), A.Area.bottom()) : A.Area.bottom();
        P.fillRect(QRectF(A.Area.left(), Top, A.Area.width(), Bottom - Top), Fill);
    };
    Band(E.Low95, E.High95, 38);
    Band(E.Low68, E.High68, 42);
}

// Grid lines first, so the translucent interval bands tint them instead of covering them.
void DrawGrid(QPainter& P, const TAxes& A) {
    std::vector<double> Minor;
    const std::vector<double> Major = TickValues(A.LogLow, A.LogHigh, Minor);
    P.setPen(QPen(MinorGridColour, 1));
    for (double V : Minor) P.drawLine(QPointF(A.Area.left(), A.Y(V)), QPointF(A.Area.right(), A.Y(V)));
    P.setPen(QPen(GridColour, 1));
    for (double V : Major) P.drawLine(QPointF(A.Area.left(), A.Y(V)), QPointF(A.Area.right(), A.Y(V)));
}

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
    P.translate(A.Area.left() - Unit * 1.2 - TickWidth - L.descent(),
                A.Area.center().y() + L.horizontalAdvance(YLabel) / 2);
    P.rotate(-90);
    P.drawText(QPointF(0, 0), YLabel);
    P.restore();
}

void DrawStaircase(QPainter& P, const TAxes& A, const std::vector<TPlotTrial>& Trials, double Unit) {
    P.save();
    P.setClipRect(A.Area.adjusted(-Unit, -Unit, Unit, Unit));
    QPainterPath Line;
    bool Started = false;
    for (const TPlotTrial& T : Trials) {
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

} // namespace

QImage RenderStaircasePlot(const TPlotContent& Content, int Width, int Height) {
    QImage Image(Width, Height, QImage::Format_RGB32);
    Image.fill(Qt::white);
    QPainter P(&Image);
    P.setRenderHint(QPainter::Antialiasing);
    P.setRenderHint(QPainter::TextAntialiasing);
    const double Unit = std::min(Width / 70.0, Height / 44.0);

    P.setPen(Qt::black);
    P.setFont(PlotFont(Unit * 1.35, true));
    const QFontMetricsF TM(P.font());
    double Y = Unit * 0.8 + TM.ascent();
    P.drawText(QRectF(Unit * 1.2, Unit * 0.8, Width - Unit * 2.4, TM.height()), Qt::AlignLeft | Qt::AlignTop,
               TM.elidedText(Q(Content.Title), Qt::ElideMiddle, Width - Unit * 2.4));
    Y += TM.descent();
    P.setFont(PlotFont(Unit * 1.0));
    const QFontMetricsF SM(P.font());
    P.setPen(QColor(60, 60, 60));
    P.drawText(QRectF(Unit * 1.2, Y + Unit * 0.3, Width - Unit * 2.4, SM.height()),
               Qt::AlignLeft | Qt::AlignTop,
               SM.elidedText(Q(Content.Subtitle), Qt::ElideRight, Width - Unit * 2.4));
    Y += Unit * 0.3 + SM.height();
    if (!Content.Caption.empty()) {
        P.drawText(QRectF(Unit * 1.2, Y + Unit * 0.15, Width - Unit * 2.4, SM.height()),
                   Qt::AlignLeft | Qt::AlignTop,
                   SM.elidedText(Q(Content.Caption), Qt::ElideRight, Width - Unit * 2.4));
        Y += Unit * 0.15 + SM.height();
    }

    const double LegendY = Y + Unit * 1.1;
    DrawLegend(P, Content, Unit * 1.2, LegendY, Unit);

    // The d range does not depend on the area, so a first set of axes measures the tick labels
    // and the area's left edge follows from them.
    const double AreaTop = LegendY + Unit * 1.3, AreaHeight = Height - AreaTop - Unit * 4.2;
    const double TickWidth =
        TickLabelWidth(MakeAxes(Content, QRectF(0, AreaTop, Width, AreaHeight)), PlotFont(Unit * 0.95));
    const QFontMetricsF LabelMetrics(PlotFont(Unit * 1.05));
    const double AreaLeft = std::max(Unit * 6.5, Unit * 2.0 + LabelMetrics.height() + TickWidth);
    const QRectF Area(AreaLeft, AreaTop, Width - AreaLeft - Unit * 1.6, AreaHeight);
    const TAxes A = MakeAxes(Content, Area);
    int LastTrial = 1;
    for (const TPlotTrial& T : Content.Trials) LastTrial = std::max(LastTrial, T.Number);

    const TPlotEstimate& E = Content.Estimate;
    const bool HasEstimate = !E.Label.empty() && std::isfinite(E.Value) && E.Value > 0.0;
    DrawGrid(P, A);
    if (HasEstimate) DrawBands(P, A, E);
    DrawAxes(P, A, LastTrial, Unit, TickWidth);
    if (HasEstimate) {
        const double EY = A.Y(E.Value);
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
    P.end();
    return Image;
}

void SavePlotPng(const QImage& Image, const std::string& FileName) {
    QByteArray Bytes;
    QBuffer Buffer(&Bytes);
    Buffer.open(QIODevice::WriteOnly);
    if (!Image.save(&Buffer, "PNG")) throw EKEPError("Cannot write " + FileName + ": PNG encoding failed");
    WriteFileAtomically(FileName, std::string(Bytes.constData(), static_cast<std::size_t>(Bytes.size())));
}
