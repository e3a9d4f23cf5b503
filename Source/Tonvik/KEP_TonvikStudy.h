// Studies: several conditions of the full test, described in a study file (".tvstudy") that an
// experimenter writes and hands out, run one after the other in an order that can be balanced
// over listeners.
//
// The study file is an INI file read through the profile layer (KEP_PlatformProfile.h):
//   [Study]        Name (required, no ';'), Instructions (optional text shown before the first
//                  condition; "\n" in it starts a new line), Order = Fixed | Random | Balanced
//                  (default Fixed), Repetitions (1..20, default 1), Collector (optional mail
//                  address of the results; the installation's is the default)
//   [Condition N]  N = 1, 2, 3, ... without gaps, each once; Signal = Pink Noise or an MP3 file (a
//                  path relative to the study file's folder, or absolute), Frequency in Hz
//                  (20..20000), Bandwidth (0.1..10), optional Trials (1..200, default 20) and
//                  Start (d of the first trial in dB, above 0 up to 30, default 10).
// Numbers take a point or a comma as the decimal separator. Every section and key is checked
// when the file is read: an unknown section or key, a missing or malformed value, a value out of
// range, a signal file that does not exist or a study without conditions raises EKEPError with
// a message naming the file, the section and the key. Nothing of a study that failed is used.
//
// Order. A listener's run of the study is Repetitions blocks, each holding every condition once.
// Fixed: the conditions by number in every block. Random: each block shuffled anew (the order
// drawn is stored with the progress, so a study taken up again keeps it). Balanced: a balanced
// Latin square (each condition follows each other one equally often over the rows): with K
// conditions, row r is c(j) = (r + s(j)) mod K for j = 0..K-1 with s = 0, 1, K-1, 2, K-2, ...;
// for odd K there are 2K rows, rows K..2K-1 being rows 0..K-1 reversed. Listener L's block b
// uses row (L - 1 + b) mod (number of rows).
//
// Thread: any. Failure: see above; the order functions do not fail for a valid study.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class TStudyOrder { soFixed, soRandom, soBalanced };

struct TStudyCondition {
    int Number = 0;          // N of "[Condition N]"
    std::string Signal;      // as written in the file: "Pink Noise" or the MP3 file's path
    std::string SignalFile;  // the MP3 file's full path; empty for pink noise
    double Frequency = 1000; // Hz
    double Bandwidth = 1;
    int Trials = 20;
    double Start = 10; // dB
};

struct TStudy {
    std::string FileName; // the study file as opened (absolute)
    std::string Name;
    std::string Instructions;
    TStudyOrder Order = TStudyOrder::soFixed;
    int Repetitions = 1;
    std::string Collector;                   // empty: the installation's collector
    std::vector<TStudyCondition> Conditions; // by number
};

inline constexpr double StudyMinFrequency = 20, StudyMaxFrequency = 20000;
inline constexpr double StudyMinBandwidth = 0.1, StudyMaxBandwidth = 10;
inline constexpr int StudyMaxTrials = 200;
inline constexpr double StudyMaxStart = 30;
inline constexpr int StudyMaxRepetitions = 20;
inline constexpr int StudyMaxListener = 100000;

TStudy ReadStudyFile(const std::string& FileName);

// The listener's run: indices into Study.Conditions, Repetitions * Conditions entries. Seed is
// used by the Random order only. ListenerNumber from 1 (values below 1 count as 1).
std::vector<int> StudyRunOrder(const TStudy& Study, int ListenerNumber, std::uint64_t Seed);

// Row Row of the balanced Latin square over Count conditions (indices 0..Count-1).
std::vector<int> BalancedLatinSquareRow(int Count, int Row);

// The message of the study line logged at the start of a condition (without time stamp), see
// KEP_ResultsStudy.h: "Study: <name>; Listener: L; Condition: N of K; Order place: P of R;
// Frequency: 4 kHz; Bandwidth: 0,5; Trials: 20; Start: 10; Signal: Pink Noise". Numbers in the
// captions' form and the locale's decimal separator.
std::string StudyLogMessage(const TStudy& Study, int ListenerNumber, int ConditionIndex, int OrderPlace);

// "4 kHz" / "500 Hz", as the window's frequency caption shows it.
std::string StudyFrequencyCaption(double Frequency);
