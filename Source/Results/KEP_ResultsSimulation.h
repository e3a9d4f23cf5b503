// A simulated listener for the listening test's staircase: its psychometric function, a small
// random generator with the same output on every platform, and a run of the program's adaptive
// rule (InitialDifference, NextDifference of KEP_ResultsStaircase.h) answered by the listener.
//
// Psychometric function of the two-choice task (X is A or X is B), d in dB, x = ln d:
//   P(correct | d) = g + (1 - g - Lapse) * F(Slope * (x - ln Threshold) + z)
// with F the logistic function, guess rate g = 0.5, and z chosen so that P(correct | Threshold)
// = ConvergenceProbability(): Threshold is the d the staircase settles near. Slope is per unit
// of ln d (a listener with Slope 3 goes from 60 % to 90 % correct over about a factor of 2.7
// in d). The lapse rate must stay below 1 - ConvergenceProbability() (about 0.2).
//
// Thread: any; a TResultsRandom belongs to one thread at a time. Everything is deterministic
// for a given seed.
#pragma once

#include "KEP_ResultsStaircase.h"

#include <cstdint>
#include <string>
#include <vector>

inline constexpr double TwoChoiceGuessRate = 0.5;

// xoshiro256** seeded through splitmix64: fast, 2^256 - 1 period, identical sequences with
// every compiler and standard library (unlike the std:: distributions).
class TResultsRandom {
public:
    explicit TResultsRandom(std::uint64_t Seed = 1);
    std::uint64_t Next();
    // Uniform in [0, 1), 53 random bits.
    double Uniform();

private:
    std::uint64_t FState[4] = {};
};

// A seed for the Index-th independent stream derived from Seed (splitmix64 mixing), so runs can
// be spread over threads and still give the same figures.
std::uint64_t DeriveSeed(std::uint64_t Seed, std::uint64_t Index);

struct TSimulatedListener {
    double Threshold = 1.0; // dB of d, > 0
    double Slope = 3.0;     // per unit of ln d, > 0
    double LapseRate = 0.02;
    // Probability of a skip on any trial.
    double SkipProbability = 0.0;
    // Extra skip probability where the listener is least sure: added as
    // ThresholdSkipProbability * 4 F (1 - F), F being the logistic term above (1 at its middle,
    // falling off to 0 far above and below the threshold).
    double ThresholdSkipProbability = 0.0;
};

// Empty when Listener can be simulated, otherwise what is wrong with it (English text).
std::string CheckListener(const TSimulatedListener& Listener);

// z of the psychometric function: the logistic argument at which P(correct) =
// ConvergenceProbability() for the given lapse rate. NaN when LapseRate is out of range.
double ThresholdOffset(double LapseRate);

// P(correct) at ln d = LnDifference for a listener with the given ln Threshold, Slope and lapse
// rate (guess rate TwoChoiceGuessRate). Offset is ThresholdOffset(LapseRate).
double PsychometricCorrect(double LnDifference, double LnThreshold, double Slope, double LapseRate,
                           double Offset);

// P(correct | d) of the listener (d > 0); g for d <= 0.
double ListenerCorrectProbability(const TSimulatedListener& Listener, double Difference);
// P(skip | d) of the listener, clamped to [0, 1].
double ListenerSkipProbability(const TSimulatedListener& Listener, double Difference);

// One staircase of Trials answers by Listener, starting at StartDifference: each trial draws
// two uniforms (skip, then correct), so the stream advances by 2 per trial whatever the answer.
// Listener must pass CheckListener and Trials >= 0 (EKEPAssertion otherwise).
std::vector<TStaircaseTrial> RunStaircase(const TSimulatedListener& Listener, int Trials,
                                          TResultsRandom& Random, double StartDifference = InitialDifference);
