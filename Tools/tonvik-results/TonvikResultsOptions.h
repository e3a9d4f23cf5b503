// The command line of tonvik-results.
//
// ParseResultsCommandLine reads the arguments after the program name. Options may come before,
// between and after the inputs; "--" ends the options; "--name=value" and "--name value" are
// both accepted. A bad argument (unknown option, missing or malformed value, value out of
// range, no input) raises EResultsUsage with a one-line reason; the tool then exits with 2.
//
// Thread: any; pure.
#pragma once

#include "KEP_ResultsEstimate.h"
#include "TonvikResultsPlot.h"

#include <stdexcept>
#include <string>
#include <vector>

class EResultsUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TPrimaryEstimate { peMaximumLikelihood, peGeometricMean, peReversalMean };

// --pool: nothing pooled, the completed full tests of each listener (same setup, gender, age and
// signal), or every completed full test of the inputs.
enum class TPoolMode { pmNone, pmListener, pmAll };

struct TResultsToolOptions {
    std::vector<std::string> Inputs; // files and folders, as given
    std::string CsvFile;
    std::string TrialsCsvFile;
    std::string JsonFile;
    std::string PlotFolder;
    bool ByCondition = false;      // the per-condition table of studies on standard output
    std::string ConditionCsvFile;  // the per-condition table as CSV
    std::string ConditionJsonFile; // and as JSON
    std::string SettingsFile;      // empty: the program's settings file
    std::string InstallationFile;  // empty: the program's installation settings file
    bool AllTests = false;         // also estimate, tabulate and plot training and incomplete tests
    bool Quiet = false;            // no per-test summary on standard output
    bool Help = false;
    TPrimaryEstimate Primary = TPrimaryEstimate::peMaximumLikelihood;
    int PlotWidth = 1200;
    int PlotHeight = 750;
    TPlotFormat PlotFormat = TPlotFormat::pfPng;
    TPoolMode Pool = TPoolMode::pmNone;
    TEstimateOptions Estimate;
};

TResultsToolOptions ParseResultsCommandLine(const std::vector<std::string>& Arguments);

// The --help text.
std::string ResultsToolUsage();
