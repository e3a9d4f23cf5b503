// The results tool's outputs, built from analysed files: the per-test summary for the terminal,
// the per-test and per-trial CSV tables, the JSON document and the content of each plot.
//
// Column sets (CSV and JSON carry the same fields):
//   tests:  file, test, kind, completed, carried_over, date, start_time, end_time, setup,
//           gender, age, signal, trials, answered, skipped, correct, percent_correct, then for
//           each estimator (geomean, revmean, ml) _db, _low68, _high68, _low95, _high95, then
//           slope, reversals, notes; the program's and the study's columns (study, listener,
//           condition, order_place: TonvikResultsStudy.h) follow signal
//   tests:  ... after signal: program_version, driver, sample_rate_hz, output, volume_db,
//           crossfade_ms (the program line); after ml_high95: ml_bound, slope and its four
//           interval ends, point_p, point_db and its four ends, log_likelihood
//   trials: file, test, kind, date, setup, gender, age, signal, trial, answer, correct (1, 0,
//           empty for a skip), d_db, time, reversal (long form: the test's identifiers on
//           every row)
// Numbers in the tables are written in full (the shortest text that reads back to the same
// double); the summary keeps four significant digits.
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

// Pooled estimates (PoolTests) come after the tests, as rows of kind "pooled" whose file is
// "pooled" (CSV) and in the document's "pooled" array (JSON).
std::string PooledSummaryText(const std::vector<TAnalysedTest>& Pooled, const TResultsToolOptions& Options);
std::string TestsCsv(const std::vector<TAnalysedFile>& Files, const std::vector<TAnalysedTest>& Pooled = {});
std::string TrialsCsv(const std::vector<TAnalysedFile>& Files);
std::string ResultsJson(const std::vector<TAnalysedFile>& Files, const std::vector<TResultsFailure>& Failures,
                        const TResultsToolOptions& Options, const std::vector<TAnalysedTest>& Pooled = {});

// Title: the listener (setup, gender, age), the signal and the date; the fit's panel with the
// given lapse rate.
TPlotContent PlotContentOf(const TAnalysedFile& File, const TAnalysedTest& Test, TPrimaryEstimate Primary,
                           double LapseRate = 0.02);
// Every selected, estimated test's primary estimate.
TGroupPlotContent GroupPlotContentOf(const std::vector<TAnalysedFile>& Files, TPrimaryEstimate Primary);

// "<file name with extension>-test<N>.<png|svg|pdf>".
std::string PlotFileName(const TAnalysedFile& File, const TAnalysedTest& Test,
                         TPlotFormat Format = TPlotFormat::pfPng);

// Text for a terminal: valid UTF-8 with control characters (C0, DEL, C1) shown as "\xNN", so
// typed survey text cannot move the cursor or change the terminal.
std::string PrintableText(const std::string& Text);
