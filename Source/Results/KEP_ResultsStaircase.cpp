/*
 * Works out where wrong and correct steps balance in log d.
 */
#include "KEP_ResultsStaircase.h"

#include <cmath>

double ConvergenceProbability() {
    const double Up = std::log(WrongFactor);
    const double Down = std::log(1.0 / CorrectFactor);
    return Up / (Up + Down);
}
