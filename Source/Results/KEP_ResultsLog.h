// Event logs read back: the lines of a log written by the listening-test program, split into
// the tests they hold, with each test's trials, survey answers and test signal.
//
// A log holds, in order, whatever happened since the last full test ended: lines carried over
// from earlier runs (earlier training sessions, full tests that were abandoned by quitting),
// then, in a results file, the full test it was written for followed by the survey lines and,
// when an MP3 file was the signal, that file's full path. Survey and path lines carry no time
// stamp; every other line is "<time stamp> - <message>", the time stamp in the writer's locale
// (for example "14:03:27" or "2:03:27 PM").
//
// Thread: any. Failure: ParseEventLog never fails on content; lines it cannot place are listed
// in Notes. Reading a file raises EKEPError naming the file.
#pragma once

#include "KEP_ResultsStaircase.h"

#include <cstddef>
#include <string>
#include <vector>

enum class TTestKind { tkFull, tkTraining };

struct TTrialRecord {
    int Number = 0; // as logged, from 1
    TTrialAnswer Answer = TTrialAnswer::taSkipped;
    double Difference = 0.0;   // d in dB at which the answer was given
    std::string TimeText;      // the line's time stamp as written
    int SecondOfDay = -1;      // the time stamp as seconds since midnight, -1 when not understood
    std::size_t LineIndex = 0; // index of the line in the log
};

struct TSurveyRecord {
    bool Present = false; // any survey line was found for this test
    std::string Age;      // empty when not given
    std::string Setup;
    std::string Gender; // "Male", "Female" or empty
};

struct TTestRecord {
    TTestKind Kind = TTestKind::tkFull;
    std::string StartTimeText;
    int StartSecondOfDay = -1;
    std::size_t StartLine = 0;
    std::vector<TTrialRecord> Trials;
    // A full test that reached FullTestTrials answers (the test a results file was written for).
    bool Completed = false;
    // The test lies before the last started test of the log and did not complete: it came over
    // from an earlier run or was abandoned by starting another test.
    bool CarriedOver = false;
    // "Pink noise", or the MP3 file's name as selected (the full path when the log gives it).
    std::string Signal;
    TSurveyRecord Survey;
};

struct TEventLogContents {
    std::vector<TTestRecord> Tests;
    std::vector<std::string> Notes; // lines that could not be placed, with their line numbers
};

// CR LF, lone CR and lone LF all end a line; a final line ending adds no empty line.
std::vector<std::string> SplitLogLines(const std::string& Text);

TEventLogContents ParseEventLog(const std::vector<std::string>& Lines);

// The staircase of a test in the form the estimators take.
std::vector<TStaircaseTrial> StaircaseTrials(const TTestRecord& Test);
