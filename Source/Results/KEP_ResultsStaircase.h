// The adaptive rule of the listening test, in one place: the program runs it, the results
// analysis reads logs written by it and the simulator replays it.
//
// d (the difference between the banks, in dB) starts at InitialDifference and is multiplied by
// the factor of each answer: 0.75 after a correct answer, 3.1 after a wrong one and 1.6 after a
// skip. It has no upper or lower bound. A full test ends after FullTestTrials answers.
//
// Without skips the rule settles where p * ln(1/0.75) = (1 - p) * ln(3.1), p being the
// listener's probability of a correct answer: ConvergenceProbability() = 0.7973.
//
// Everything here is constant or pure; any thread.
#pragma once

#include <string_view>

enum class TTrialAnswer { taCorrect, taWrong, taSkipped };

inline constexpr double InitialDifference = 10.0;
inline constexpr double CorrectFactor = 0.75;
inline constexpr double WrongFactor = 3.1;
inline constexpr double SkipFactor = 1.6;
inline constexpr int FullTestTrials = 20;

// One answered trial as the rule sees it: the answer given at difference d (dB).
struct TStaircaseTrial {
    TTrialAnswer Answer = TTrialAnswer::taSkipped;
    double Difference = 0.0;
};

constexpr double StaircaseFactor(TTrialAnswer Answer) {
    switch (Answer) {
    case TTrialAnswer::taCorrect:
        return CorrectFactor;
    case TTrialAnswer::taWrong:
        return WrongFactor;
    case TTrialAnswer::taSkipped:
        break;
    }
    return SkipFactor;
}

constexpr double NextDifference(double Difference, TTrialAnswer Answer) {
    return Difference * StaircaseFactor(Answer);
}

// The word of the answer in the event log's trial lines.
constexpr std::string_view TrialAnswerWord(TTrialAnswer Answer) {
    switch (Answer) {
    case TTrialAnswer::taCorrect:
        return "Correct";
    case TTrialAnswer::taWrong:
        return "Wrong";
    case TTrialAnswer::taSkipped:
        break;
    }
    return "Skipped";
}

// The probability of a correct answer at which the rule (without skips) neither rises nor falls
// on average in log d.
double ConvergenceProbability();
