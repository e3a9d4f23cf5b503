// The plot of one test. Left panel: d (dB, logarithmic axis) against the trial number, each
// trial marked by its answer (correct, wrong, skipped), reversals ringed, and one threshold
// estimate as a line with its 68 % and 95 % intervals as shaded bands; an estimate that is only a
// bound (every answer right or wrong) is drawn as a dashed line with an arrow toward the side
// where the threshold may lie and a note. Right panel (when a fit is given): the fitted
// psychometric function P(correct) against d with the answered trials binned by d, each bin's
// proportion right with its 95 % binomial (Wilson) interval. A legend, axis labels and ticks, and
// a title. The group plot shows many tests' estimates with their intervals, sorted, with their
// median.
//
// Forms: PNG (pixels), SVG (vector, text as text; see TonvikResultsSvg.h for the groups it
// marks: "bound-arrow", "function-panel", "bin"), PDF (vector, the size taken as pixels at
// 96 per inch).
//
// Drawing needs a QGuiApplication (fonts); it works on the offscreen platform, without a
// display. Trials with d <= 0 (answers given before any test was started) have no place on a
// logarithmic axis and are left out; a plot without any drawable trial still shows its frame
// and title.
//
// Thread: the thread of the QGuiApplication. Failure: SavePlotPng and SavePlotFile raise
// EKEPError naming the file; nothing is left half written.
#pragma once

#include "KEP_ResultsStaircase.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>
#include <functional>
#include <string>
#include <vector>

struct TPlotTrial {
    int Number = 0;
    TTrialAnswer Answer = TTrialAnswer::taSkipped;
    double Difference = 0.0; // dB
    bool Reversal = false;
};

struct TPlotEstimate {
    std::string Label;  // e.g. "Maximum likelihood"; empty: no estimate drawn
    double Value = 0.0; // dB; not finite: no line
    double Low68 = 0.0, High68 = 0.0, Low95 = 0.0, High95 = 0.0; // not finite: no band
    // +1: Value is an upper bound (every answer right), -1: a lower bound (every answer wrong).
    int Bound = 0;
};

// The fitted psychometric function (see KEP_ResultsSimulation.h); Present false: no panel.
struct TPlotFit {
    bool Present = false;
    double Threshold = 1.0; // dB
    double Slope = 2.0;
    double LapseRate = 0.02;
};

struct TPlotContent {
    std::string Title;
    std::string Subtitle; // first line under the title (date, listener, signal)
    std::string Caption;  // second line (the estimate in words); empty: none
    std::vector<TPlotTrial> Trials;
    TPlotEstimate Estimate;
    TPlotFit Fit;
};

enum class TPlotFormat { pfPng, pfSvg, pfPdf };

// Answered trials with a usable d grouped into at most eight bins of equal width in log d, in
// rising d; empty bins are left out.
struct TAnswerBin {
    double LowD = 0, HighD = 0; // the bin's edges (dB)
    double D = 0;               // geometric mean of the bin's d
    int Right = 0, Count = 0;
    double Proportion = 0, Low95 = 0, High95 = 0; // Right / Count and its Wilson interval
};
std::vector<TAnswerBin> BinAnswers(const std::vector<TPlotTrial>& Trials);

void PaintStaircasePlot(QPainter& Painter, const TPlotContent& Content, int Width, int Height);
QImage RenderStaircasePlot(const TPlotContent& Content, int Width, int Height);

struct TGroupEntry {
    std::string Label;
    TPlotEstimate Estimate;
};
struct TGroupPlotContent {
    std::string Title, Subtitle;
    std::vector<TGroupEntry> Entries; // drawn sorted by value
};
void PaintGroupPlot(QPainter& Painter, const TGroupPlotContent& Content, int Width, int Height);

// The file's bytes in the given form.
std::string StaircasePlotDocument(const TPlotContent& Content, int Width, int Height, TPlotFormat Format);
std::string GroupPlotDocument(const TGroupPlotContent& Content, int Width, int Height, TPlotFormat Format);
const char* PlotExtension(TPlotFormat Format); // "png", "svg", "pdf"
// The plots' sans-serif font at PixelSize (at least 8 pixels).
QFont PlotFont(double PixelSize, bool Bold = false);
// Text for the painter, made valid UTF-8 first (TextAsUtf8).
QString PlotString(const std::string& Text);

// Any painting as a plot document of the format (the study plot uses it).
std::string PaintedPlotDocument(int Width, int Height, TPlotFormat Format,
                                const std::function<void(QPainter&)>& Paint);

void SavePlotPng(const QImage& Image, const std::string& FileName);
void SavePlotFile(const std::string& Bytes, const std::string& FileName);
