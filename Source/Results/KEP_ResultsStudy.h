// The study line of an event log: at the start of each condition of a study the program logs
// one line that names the study, the listener, the condition and its place in the order, e.g.
//   14:03:27 - Study: Pitch 2027; Listener: 3; Condition: 2 of 4; Order place: 1 of 4;
//              Frequency: 4 kHz; Bandwidth: 0,5; Trials: 20; Start: 10; Signal: Pink Noise
// (one line). Items are "key: value" separated by "; "; the first item's key is "Study". Signal
// is always the last item and runs to the end of the line, so a file name may hold "; ".
//
// Reading is tolerant: keys compare without regard to letter case, items may come in any order
// (Signal last), unknown items are kept in Extra, numbers take a point or a comma, an item that
// does not read leaves its field unknown (-1, NaN or empty). A line whose message does not start
// with "Study:" is no study line.
//
// Thread: any; pure functions.
#pragma once

#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct TStudyRecord {
    bool Present = false; // the test had a study line
    std::string Name;
    int Listener = -1;       // from 1; -1 when not given
    int Condition = -1;      // the condition's number in the study file
    int ConditionCount = -1; // conditions in the study
    int OrderPlace = -1;     // place of this run in the listener's order, from 1
    int OrderCount = -1;     // runs in the listener's order (conditions times repetitions)
    std::string FrequencyText, BandwidthText;
    double FrequencyHz = std::numeric_limits<double>::quiet_NaN();
    double Bandwidth = std::numeric_limits<double>::quiet_NaN();
    int Trials = -1;                                         // trials of the condition's test
    double Start = std::numeric_limits<double>::quiet_NaN(); // d at the first trial, dB
    std::string Signal;                                      // "Pink Noise" or the MP3 file as given
    std::vector<std::pair<std::string, std::string>> Extra;  // items this reader does not know (the first 64)
};

// Message is the part of the line after the time stamp and " - ". False when it is no study
// line; otherwise Record holds what could be read (Present true).
bool ParseStudyMessage(std::string_view Message, TStudyRecord& Record);

// "4 kHz", "500 Hz", "1,5 kHz", "250" (Hz) as Hz; NaN when not readable.
double ParseStudyFrequency(std::string_view Text);
// A number with a point or a comma as its decimal separator; NaN when not readable.
double ParseStudyNumber(std::string_view Text);
