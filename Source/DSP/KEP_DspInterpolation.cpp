/*
 * Selects a kernel at run time; both switches must cover the same kinds, since callers size the
 * history from the first and the second reads that many samples.
 */
#include "KEP_DspInterpolation.h"

std::size_t InterpolationHistoryLength(TBufferInterpolation Kind) {
    switch (Kind) {
    case TBufferInterpolation::biNone:
        return 1;
    case TBufferInterpolation::biLinear:
        return 2;
    case TBufferInterpolation::biHermite:
        return 4;
    case TBufferInterpolation::biBSpline6Point5thOrder:
        return 6;
    }
    // Reached only by a Kind outside the enumerators; one sample is what the fallback of
    // Interpolate reads.
    return 1;
}

float Interpolate(TBufferInterpolation Kind, const float* History, float X) {
    switch (Kind) {
    case TBufferInterpolation::biNone:
        return InterpolateNone(History, X);
    case TBufferInterpolation::biLinear:
        return InterpolateLinear(History, X);
    case TBufferInterpolation::biHermite:
        return InterpolateHermite4(History, X);
    case TBufferInterpolation::biBSpline6Point5thOrder:
        return InterpolateBSpline6Point5thOrder(History, X);
    }
    return History[0];
}
