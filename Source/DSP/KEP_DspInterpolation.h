// Interpolation kernels for reading a sample stream at a fractional position.
//
// Each kernel works on a history of the most recent input samples, newest first
// (h[0] is the newest), and a position x in [0, 1] that runs from the older to
// the newer of the two central samples of the kernel. The kernels are pure
// functions: real-time safe, no state, no allocation.
#pragma once

#include <cstddef>

enum class TBufferInterpolation { biNone, biLinear, biHermite, biBSpline6Point5thOrder };

// Number of history samples a kernel reads (1, 2, 4 or 6).
std::size_t InterpolationHistoryLength(TBufferInterpolation Kind);

// biNone: the newest sample.
inline float InterpolateNone(const float* History, float) { return History[0]; }

// biLinear: h1 at x = 1, h0 at x = 0.
inline float InterpolateLinear(const float* History, float X) {
    return (1.0f - X) * History[0] + X * History[1];
}

// biHermite: 4-point, 3rd-order Hermite between h2 (x = 1) and h1 (x = 0).
inline float InterpolateHermite4(const float* History, float X) {
    const double x = X;
    const double c = (History[2] - History[0]) * 0.5;
    const double v = static_cast<double>(History[1]) - History[2];
    const double w = c + v;
    const double a = w + v + (History[3] - History[1]) * 0.5;
    const double b = w + a;
    return static_cast<float>(((a * x - b) * x + c) * x + History[1]);
}

// biBSpline6Point5thOrder: 6-point, 5th-order B-spline between h3 (x = 1) and
// h2 (x = 0).
inline float InterpolateBSpline6Point5thOrder(const float* History, float X) {
    // ym2..y3 are the six samples from the newest to the oldest; the kernel spans
    // y0 (x = 0) to y1 (x = 1).
    const double ym2 = History[0], ym1 = History[1], y0 = History[2];
    const double y1 = History[3], y2 = History[4], y3 = History[5];
    const double x = X;
    const double s = (ym1 + y1) * (1.0 / 6.0);
    const double c0 = (ym2 + y2) * (1.0 / 120.0) + 1.3 * s + 0.55 * y0;
    const double c1 = (y2 - ym2) * (1.0 / 24.0) + (5.0 / 12.0) * (y1 - ym1);
    const double c2 = (ym2 + y2) * (1.0 / 12.0) + s - y0 * 0.5;
    const double c3 = ((y2 - ym2) * 0.5 - (y1 - ym1)) * (1.0 / 6.0);
    const double c4 = (ym2 + y2) * (1.0 / 24.0) - s + y0 * 0.25;
    const double c5 = (y3 - ym2) * (1.0 / 120.0) + (ym1 - y2) * (1.0 / 24.0) + (y1 - y0) * (1.0 / 12.0);
    return static_cast<float>(((((c5 * x + c4) * x + c3) * x + c2) * x + c1) * x + c0);
}

// Dispatches on Kind; History must hold InterpolationHistoryLength(Kind)
// samples.
float Interpolate(TBufferInterpolation Kind, const float* History, float X);
