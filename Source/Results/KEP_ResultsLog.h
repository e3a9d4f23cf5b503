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
// Reading is forgiving: time stamps of any clock form ("14:03:27", "2:03:27 PM", "9:05"), d with
// a point or a comma and in exponent form ("2.751E0004"), survey lines in any order, trial lines
// outside any test (answers given before a test was started), trial numbers that do not follow
// on (a log edited by hand or with lines lost). Whatever does not fit is kept where it can be and
// noted. Text fields (time stamps, survey answers, signal names) are UTF-8: text that is not
// valid UTF-8 was written in an 8-bit code page and is read as Windows-1252. Reading files:
// KEP_ResultsStream.h.
//
// Thread: any. Failure: ParseEventLog never fails on content (any bytes, any length); lines it
// cannot place are listed in Notes.
#pragma once

#include "KEP_ResultsStaircase.h"
#include "KEP_ResultsStudy.h"

#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

enum class TTestKind { tkFull, tkTraining };

struct TTrialRecord {
    int Number = 0; // as logged, from 1
    TTrialAnswer Answer = TTrialAnswer::taSkipped;
    double Difference = 0.0;   // d in dB at which the answer was given
    std::string TimeText;      // the line's time stamp as written
    int SecondOfDay = -1;      // the time stamp as seconds since midnight, -1 when not understood
    std::size_t LineIndex = 0; // index of the line in the log
    // d as written, when it could not be read as a finite number (d is then infinite or NaN).
    bool DifferenceUnreadable = false;
};

struct TSurveyRecord {
    bool Present = false; // any survey line was found for this test
    std::string Age;      // empty when not given
    std::string Setup;
    std::string Gender; // "Male", "Female" or empty
};

// The program's line at the start of a test: "Program: Tonvik 0.2.0; Driver: KEP PortAudio;
// Sample rate: 48000 Hz; Output: Out 1 / Out 2; Volume: -12,5 dB; Crossfade: 0 ms" (items
// separated by "; ", each "key: value" after the first, numbers with a point or a comma, units
// optional). Keys are matched without regard to letter case; unknown keys are kept in Items
// only. Older logs have no such line: Present is false and every field empty or NaN.
struct TProgramRecord {
    bool Present = false;
    std::string Program; // "Tonvik 0.2.0" as written
    std::string Version; // "0.2.0": the last word of Program when it starts with a digit
    std::string Driver;
    std::string Output;
    double SampleRateHz = std::numeric_limits<double>::quiet_NaN();
    double VolumeDb = std::numeric_limits<double>::quiet_NaN();
    double CrossfadeMs = std::numeric_limits<double>::quiet_NaN();
    // Every "key: value" item after the program as written (known and unknown keys), the first 64.
    std::vector<std::pair<std::string, std::string>> Items;
};

struct TTestRecord {
    TTestKind Kind = TTestKind::tkFull;
    std::string StartTimeText;
    int StartSecondOfDay = -1;
    std::size_t StartLine = 0;
    std::vector<TTrialRecord> Trials;
    // A full test that reached FullTestTrials answers (the test a results file was written for).
    // With lines lost, its 20th trial line or a survey line after it also shows that it ended
    // (noted).
    bool Completed = false;
    // The test lies before the last started test of the log and did not complete: it came over
    // from an earlier run or was abandoned by starting another test.
    bool CarriedOver = false;
    // "Pink noise", or the MP3 file's name as selected (the full path when the log gives it).
    std::string Signal;
    // The log names the signal (a selection line before or during the test, or the path line);
    // false when Signal is the "Pink noise" default.
    bool SignalFromLog = false;
    // The filter at the test's last trial (at its start when it has none): the captions of the
    // last "Frequency changed: "/"Bandwidth changed: " lines before it ("1 kHz", "500 Hz"; "1")
    // and their values (Hz; bandwidth as shown), empty and NaN when the log never says. A full
    // test always runs at 1000 Hz and bandwidth 1.
    std::string FrequencyText;
    std::string BandwidthText;
    double FrequencyHz = std::numeric_limits<double>::quiet_NaN();
    double Bandwidth = std::numeric_limits<double>::quiet_NaN();
    // Trial numbers that did not follow on from the one before (lines lost or edited by hand).
    int NumberingGaps = 0;
    std::size_t EndLine = 0; // index of the last line that belongs to the test
    TSurveyRecord Survey;
    // The study line logged at the start of a full test run as a condition of a study; its
    // frequency and bandwidth are the test's filter and its trial count ends the test (in place
    // of FullTestTrials).
    TStudyRecord Study;
    TProgramRecord Program;
};

// The most tests one log keeps: a real log holds a handful (training sessions carried over and
// the full test a results file was written for). Of a log with more only the last are kept, so
// a damaged one of many short tests cannot take many times the memory of its text.
inline constexpr std::size_t MaxLogTests = 1000;

struct TEventLogContents {
    // The tests in the order of the log; only the last MaxLogTests (a note counts the others).
    std::vector<TTestRecord> Tests;
    // Trial lines outside any test: answers given before a test was started (their d is 0) or
    // after a full test had ended.
    std::vector<TTrialRecord> LooseTrials;
    // What was not placed or looked odd, each as "line N: ..." with N counted from 1 and at most
    // a short, printable excerpt of the line; after 1000 notes one last note counts the rest.
    std::vector<std::string> Notes;
    // Lines that hold more than blanks, and those of them read as one of the program's lines
    // (event, survey or the signal's path): a text with lines but none recognised is no log.
    std::size_t TextLines = 0;
    std::size_t RecognisedLines = 0;
};

// CR LF, lone CR and lone LF all end a line; a final line ending adds no empty line.
std::vector<std::string> SplitLogLines(const std::string& Text);

TEventLogContents ParseEventLog(const std::vector<std::string>& Lines);

// Seconds since midnight of a time stamp as the program writes it in any locale ("14:03:27",
// "2:03:27 PM", "09.05", "14:03"), -1 when it is not understood.
int TimeStampSecondOfDay(const std::string& TimeText);

// The staircase of a test in the form the estimators take, every trial in order; a trial whose
// d was unreadable comes with d NaN or infinite (the estimators leave such trials out).
std::vector<TStaircaseTrial> StaircaseTrials(const TTestRecord& Test);
