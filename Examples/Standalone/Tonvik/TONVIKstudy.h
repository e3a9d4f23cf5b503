// A study as the main window runs it: the study read from its file, the listener, the order of
// the listener's runs, how many of them are finished and the results file of each.
//
// The progress lives in the settings file, section "Study Progress": File (the study file's
// absolute path), Listener, Order (the condition numbers of the runs, comma-separated), Done
// (runs finished) and "Result 1", "Result 2", ... (their results files). It is written after
// every finished run and removed when the study is done.
//
// Thread: user-interface thread.
#pragma once

#include "KEP_TonvikStudy.h"

#include <string>
#include <vector>

struct TStudySession {
    TStudy Study;
    int Listener = 1;
    std::vector<int> Order; // indices into Study.Conditions, one per run
    std::size_t Done = 0;   // runs finished; Order[Done] is the next one
    std::vector<std::string> ResultsFiles;
    bool Running = false; // a run's test is under way
};

// Progress stored for a study in SettingsFile; false when there is none for Study's file, or
// when it does not fit the study (the file was edited since): Session then stays as it was.
bool LoadStudyProgress(const std::string& SettingsFile, TStudySession& Session);
void SaveStudyProgress(const std::string& SettingsFile, const TStudySession& Session);
void ClearStudyProgress(const std::string& SettingsFile);

// The program's command line: "--study FILE" (or "--study=FILE") and "--listener N" (1 ..
// StudyMaxListener). Other arguments are left to the toolkit. Error: a missing or bad value,
// as a sentence for the user; empty when the line is fine.
struct TStudyCommandLine {
    std::string StudyFile;
    int Listener = 0;
    std::string Error;
};
TStudyCommandLine ParseStudyCommandLine(const std::vector<std::string>& Arguments);
