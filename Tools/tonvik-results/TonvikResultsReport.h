// The results tool's outputs, built from analysed files: the per-test summary for the terminal,
// the per-test and per-trial CSV tables, the JSON document and the content of each plot.
//
// Column sets (CSV and JSON carry the same fields):
//   tests:  file, test, kind, completed, carried_over, date, start_time, end_time, setup,
//           gender, age, signal, trials, answered, skipped, correct, percent_correct, then for
//           each estimator (geomean, revmean, ml) _db, _low68, _high68, _low95, _high95, then
//           slope, reversals, notes; the program's and the study's columns (study, listener,
//           condition, order_place: TonvikResultsStudy.h) follow signal
//   trials: file, test, trial, answer, d_db, time, reversal
// date: the test's end date from the results file's name, else the file's modification date;
// start_time: the test's first log line as 24-hour time (as written when not understood);
// end_time: from the results file's name, for the completed full test a results file was
// written for (other tests in it ended earlier, at times the log does not give).
//
// Only selected tests (TAnalysedTest::Selected) go into the CSV, JSON and plots.
// Thread: any (plots: see TonvikResultsPlot.h).
#pragma once

#include "TonvikResultsAnalysis.h"
#include "TonvikResultsOptions.h"
#include "TonvikResultsPlot.h"

#include <string>
#include <vector>

struct TResultsFailure {
    std::string Path;
    std::string Message;
};

std::string TestSummaryText(const TAnalysedFile& File, const TResultsToolOptions& Options);

std::string TestsCsv(const std::vector<TAnalysedFile>& Files);
std::string TrialsCsv(const std::vector<TAnalysedFile>& Files);
std::string ResultsJson(const std::vector<TAnalysedFile>& Files, const std::vector<TResultsFailure>& Failures,
                        const TResultsToolOptions& Options);

TPlotContent PlotContentOf(const TAnalysedFile& File, const TAnalysedTest& Test, TPrimaryEstimate Primary);

// "<file name with extension>-test<N>.png".
std::string PlotFileName(const TAnalysedFile& File, const TAnalysedTest& Test);

// Text for a terminal: valid UTF-8 with control characters (C0, DEL, C1) shown as "\xNN", so
// typed survey text cannot move the cursor or change the terminal.
std::string PrintableText(const std::string& Text);
