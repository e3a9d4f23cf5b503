// tonvik-simulate --study: a study file run by simulated listeners, to see before the study how
// precisely a given number of listeners and trials gives each condition's median threshold.
//
// Every simulated study has Listeners listeners, each running the study's conditions in the
// order the program would give that listener number (a Random order with a seed of its own),
// with the study's trials and start per condition and the study's repetitions. A listener's
// threshold in a condition is the condition's table value times exp(Spread * z), z a standard
// normal number drawn once per listener (listeners differ in overall sensitivity). Each run is
// estimated by maximum likelihood as tonvik-results does; a listener's runs of one condition
// are combined by their geometric mean and the condition's median over listeners is its result,
// with a bootstrap interval over listeners. Over many simulated studies the tool reports, per
// condition, the table value, the median of the study medians, the log bias and spread, the 95
// % range and the share of studies whose 95 % interval holds the table value.
//
// --logs FOLDER writes the event logs of the first simulated study, one file per run as the
// program's results files hold them (listener-L-run-P.log), for tonvik-results.
//
// Thread: the calling thread plus worker threads; results do not depend on their number.
#pragma once

#include <string>
#include <vector>

// Arguments after the program name. Returns the exit code (2 for bad arguments, with a message
// on standard error).
int RunStudySimulation(const std::vector<std::string>& Arguments);

bool IsStudySimulation(const std::vector<std::string>& Arguments);
