// The results tool's view of studies: the study columns of the per-test tables, the
// per-condition tables of --by-condition and the study plot.
//
// Per-test columns (CSV, after the program's columns): study, listener, condition, order_place (empty for a
// test without a study line); JSON: "study" is null or {name, listener, condition,
// condition_count, order_place, order_count, frequency_hz, bandwidth}.
//
// Per-condition table (--by-condition on standard output, --condition-csv, --condition-json):
// for each study and condition the threshold of every listener (the primary estimate of each
// completed run, see KEP_ResultsStudyAnalysis.h) and the median over listeners with its 68 %
// and 95 % bootstrap intervals over listeners. CSV columns: study, condition, frequency_hz,
// bandwidth, signal, row ("listener" or "median"), listener, runs, threshold_db, low68, high68,
// low95, high95, listeners.
//
// Study plot: threshold (dB, logarithmic) against frequency (logarithmic) when the conditions'
// frequencies differ, otherwise against the condition number; one thin line per listener and
// the median with its 95 % interval in bold.
//
// Thread: any (plots: the QGuiApplication's thread).
#pragma once

#include "KEP_ResultsStudyAnalysis.h"
#include "TonvikResultsAnalysis.h"
#include "TonvikResultsCsv.h"
#include "TonvikResultsJson.h"
#include "TonvikResultsOptions.h"

#include <QImage>
#include <string>
#include <vector>

void StudyCsvHeader(TResultsCsvWriter& W);
void StudyCsvFields(TResultsCsvWriter& W, const TStudyRecord& Study);
void StudyJsonMember(TResultsJsonWriter& W, const TStudyRecord& Study);

// The completed study runs among the selected tests, with the primary estimate as threshold.
std::vector<TStudyThreshold> StudyThresholds(const std::vector<TAnalysedFile>& Files,
                                             TPrimaryEstimate Primary);

std::string ConditionTableText(const std::vector<TStudySummary>& Studies);
std::string ConditionCsv(const std::vector<TStudySummary>& Studies);
std::string ConditionJson(const std::vector<TStudySummary>& Studies);

class QPainter;
void PaintStudyPlot(QPainter& Painter, const TStudySummary& Study, int Width, int Height);
QImage RenderStudyPlot(const TStudySummary& Study, int Width, int Height);
std::string StudyPlotDocument(const TStudySummary& Study, int Width, int Height, TPlotFormat Format);
// "study-<name>.<extension>" with every character other than a letter, a digit, '-' and '_' as '_'.
std::string StudyPlotFileName(const TStudySummary& Study, TPlotFormat Format);
