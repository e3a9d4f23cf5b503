// The staircase plot of one test: d (dB, logarithmic axis) against the trial number, each trial
// marked by its answer (correct, wrong, skipped), reversals ringed, and one threshold estimate
// as a line with its 68 % and 95 % intervals as shaded bands; a legend, axis labels and ticks
// in dB, and a title.
//
// Drawing needs a QGuiApplication (fonts); it works on the offscreen platform, without a
// display. Trials with d <= 0 (answers given before any test was started) have no place on a
// logarithmic axis and are left out; a plot without any drawable trial still shows its frame
// and title.
//
// Thread: the thread of the QGuiApplication. Failure: SavePlotPng raises EKEPError naming the
// file; nothing is left half written.
#pragma once

#include "KEP_ResultsStaircase.h"

#include <QImage>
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
};

struct TPlotContent {
    std::string Title;
    std::string Subtitle; // first line under the title (date, listener, signal)
    std::string Caption;  // second line (the estimate in words); empty: none
    std::vector<TPlotTrial> Trials;
    TPlotEstimate Estimate;
};

QImage RenderStaircasePlot(const TPlotContent& Content, int Width, int Height);

void SavePlotPng(const QImage& Image, const std::string& FileName);
