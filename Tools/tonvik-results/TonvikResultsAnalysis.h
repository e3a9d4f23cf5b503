// The results tool's view of its inputs: which files a list of files and folders stands for,
// the date a results file's name gives, and each file's tests with their estimates.
//
// Thread: any. Failure: ExpandResultsInputs reports missing or unreadable inputs in its result
// (it never throws); AnalyseEventLog never fails on content.
#pragma once

#include "KEP_ResultsEstimate.h"
#include "KEP_ResultsLog.h"
#include "TonvikResultsOptions.h"

#include <string>
#include <vector>

// Year..Minute of the end of the test, from "Test-Y-M-D-h-n" or "Test-Y-M-D-h-n-k" (k >= 2)
// followed by ".TVK" or ".log" in any letter case; Second is -1 then. For other names of an
// existing file: its modification time in local time (FromName false). Known false when neither
// is available.
struct TResultsFileDate {
    bool Known = false;
    bool FromName = false;
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = -1;
};

TResultsFileDate ResultsFileNameDate(const std::string& FileName);
TResultsFileDate ResultsFileDate(const std::string& Path);

// "2026-12-22"; "" when not known.
std::string DateText(const TResultsFileDate& Date);
// "14:03" or "14:03:27"; "" when not known.
std::string TimeOfDayText(const TResultsFileDate& Date);
// Seconds since midnight as "14:03:27"; "" for a negative value.
std::string SecondOfDayText(int SecondOfDay);

struct TResultsInput {
    std::string Path;
    std::string Problem; // empty: a file to read; otherwise why it cannot be (naming it)
    std::string Note;    // a remark that is not a failure (a skipped viewer expansion)
};

// Files stand for themselves; a folder for its *.TVK, *.tvk and *.log files (letter case of
// the extension ignored), sorted by name, a ".log" left out (with a Note) when a results file of
// the same name lies beside it. A folder without such files gives a Problem.
std::vector<TResultsInput> ExpandResultsInputs(const std::vector<std::string>& Inputs);

// True when the file is to be treated as a results file: its extension is ".tvk" in any letter
// case, or it starts with a zlib stream header (a results file under another name).
bool IsResultsFile(const std::string& Path);

// The longest test that is estimated: the bootstrap's cost grows with the trials (about half a
// millisecond per trial), a real test has 20 to some hundred, so a damaged log's endless test is
// listed with its counts only (and a note) instead of keeping the tool busy for minutes.
inline constexpr std::size_t MaxEstimatedTrials = 1000;

struct TAnalysedTest {
    int Index = 0; // from 1, in log order (a pooled estimate: from 1 among the pooled)
    // A pooled estimate: the tests it pools as "<file>, test <N>" (empty for a single test).
    std::vector<std::string> PooledFrom;
    TTestRecord Record;
    bool Selected = false;  // summarised with estimates and exported
    bool Estimated = false; // Report holds estimates (otherwise only its counts)
    TThresholdReport Report;
    std::vector<bool> Reversal; // per trial of Record.Trials
    std::vector<std::string> Notes;
};

// The estimate of Report that Primary names.
const TThresholdEstimate& PrimaryEstimateOf(const TThresholdReport& Report, TPrimaryEstimate Primary);

struct TAnalysedFile {
    std::string Path;
    bool Results = false;
    TResultsFileDate Date;
    std::vector<TAnalysedTest> Tests;
    std::vector<std::string> LogNotes; // lines of the log that could not be placed
    // Lines with text, and those read as one of the program's lines (see TEventLogContents).
    std::size_t TextLines = 0, RecognisedLines = 0;
};

// One fit to several completed full tests (see EstimatePooledThreshold): with pmListener one per
// listener (survey setup, gender, age and signal alike) that did at least two, with pmAll one of
// all (at least two). Each comes as a test with PooledFrom set, Selected and Estimated, its
// Record holding the shared survey and signal and every pooled trial; its first note says what
// was pooled. Empty with pmNone.
std::vector<TAnalysedTest> PoolTests(const std::vector<TAnalysedFile>& Files, TPoolMode Mode,
                                     const TEstimateOptions& Options);

// Tests of the log: completed full tests are selected; with AllTests every test with trials.
// Selected tests are estimated with Options.
TAnalysedFile AnalyseEventLog(const std::string& Path, bool Results, const TResultsFileDate& Date,
                              const std::vector<std::string>& Lines, bool AllTests,
                              const TEstimateOptions& Options);
