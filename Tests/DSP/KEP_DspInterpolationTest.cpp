#include "KEP_DspInterpolation.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {
// Kernels are evaluated in double and rounded to single precision.
constexpr float kKernelTolerance = 1e-6f;
} // namespace

TEST(Interpolation, HistoryLengths) {
    EXPECT_EQ(InterpolationHistoryLength(TBufferInterpolation::biNone), 1u);
    EXPECT_EQ(InterpolationHistoryLength(TBufferInterpolation::biLinear), 2u);
    EXPECT_EQ(InterpolationHistoryLength(TBufferInterpolation::biHermite), 4u);
    EXPECT_EQ(InterpolationHistoryLength(TBufferInterpolation::biBSpline6Point5thOrder), 6u);
}

TEST(Interpolation, LinearRunsFromNewestAtZeroToOlderAtOne) {
    const float h[2] = {2.0f, -6.0f};
    EXPECT_FLOAT_EQ(InterpolateLinear(h, 0.0f), 2.0f);
    EXPECT_FLOAT_EQ(InterpolateLinear(h, 1.0f), -6.0f);
    EXPECT_FLOAT_EQ(InterpolateLinear(h, 0.25f), 0.0f);
}

TEST(Interpolation, HermiteMeetsTheCentralSamplesWithCentralSlopes) {
    // h1 at x = 0, h2 at x = 1; the slope at each end is the central difference of its neighbours.
    const float h[4] = {5.0f, 1.0f, -2.0f, 4.0f};
    EXPECT_NEAR(InterpolateHermite4(h, 0.0f), 1.0f, kKernelTolerance);
    EXPECT_NEAR(InterpolateHermite4(h, 1.0f), -2.0f, kKernelTolerance);
    const float e = 1e-3f;
    const double slope0 = (InterpolateHermite4(h, e) - InterpolateHermite4(h, 0.0f)) / e;
    EXPECT_NEAR(slope0, (h[2] - h[0]) / 2.0, 1e-2); // towards x = 1 is towards the older h2
    // A quadratic is reproduced exactly: y(k) = k^2 sampled at positions 0..3 (h0 newest at 0).
    const float q[4] = {0.0f, 1.0f, 4.0f, 9.0f};
    for (float x : {0.1f, 0.5f, 0.9f}) EXPECT_NEAR(InterpolateHermite4(q, x), (1 + x) * (1 + x), 1e-5);
}

namespace {

struct TBSplineCase {
    const char* Name;
    std::array<float, 6> H;
    float X;
    double Expected;
};

void PrintTo(const TBSplineCase& C, std::ostream* Out) { *Out << C.Name; }

class InterpolationBSpline : public ::testing::TestWithParam<TBSplineCase> {};

TEST_P(InterpolationBSpline, FormulaOnAKnownSequence) {
    const TBSplineCase& C = GetParam();
    EXPECT_NEAR(InterpolateBSpline6Point5thOrder(C.H.data(), C.X), C.Expected, 1e-6);
}

// A constant is kept (the kernel sums to one), a ramp is reproduced (the spline is linear
// exact), and an impulse gives the B-spline's own weights at the ends of the interval.
INSTANTIATE_TEST_SUITE_P(
    Sequences, InterpolationBSpline,
    ::testing::Values(TBSplineCase{"Constant", {3, 3, 3, 3, 3, 3}, 0.37f, 3.0},
                      TBSplineCase{"RampAtStart", {0, 1, 2, 3, 4, 5}, 0.0f, 2.0},
                      TBSplineCase{"RampInTheMiddle", {0, 1, 2, 3, 4, 5}, 0.5f, 2.5},
                      TBSplineCase{"RampAtEnd", {0, 1, 2, 3, 4, 5}, 1.0f, 3.0},
                      TBSplineCase{"ImpulseInH2", {0, 0, 1, 0, 0, 0}, 0.0f, 0.55},
                      TBSplineCase{"ImpulseInH1", {0, 1, 0, 0, 0, 0}, 0.0f, 1.3 / 6.0},
                      TBSplineCase{"ImpulseInH0", {1, 0, 0, 0, 0, 0}, 0.0f, 1.0 / 120.0}),
    [](const ::testing::TestParamInfo<TBSplineCase>& Info) { return std::string(Info.param.Name); });

} // namespace

TEST(Interpolation, BSplineJoinsSmoothlyFromOneIntervalToTheNext) {
    // Seven samples; the older interval's end (x -> 0) must meet the next interval's start
    // (x -> 1) after a new sample is shifted in, in value and in slope.
    const float samples[7] = {0.3f, -0.8f, 0.45f, 0.9f, -0.1f, 0.2f, -0.65f};
    const float* older = samples + 1; // before the newest sample arrived
    const float* newer = samples;     // after: the old h0 is now h1
    EXPECT_NEAR(InterpolateBSpline6Point5thOrder(older, 0.0f), InterpolateBSpline6Point5thOrder(newer, 1.0f),
                1e-6);
    const float e = 1e-3f;
    const double slopeOld =
        (InterpolateBSpline6Point5thOrder(older, e) - InterpolateBSpline6Point5thOrder(older, 0.0f)) / e;
    const double slopeNew =
        (InterpolateBSpline6Point5thOrder(newer, 1.0f) - InterpolateBSpline6Point5thOrder(newer, 1.0f - e)) /
        e;
    EXPECT_NEAR(slopeOld, slopeNew, 5e-3);
}

TEST(Interpolation, DispatchMatchesEachKernel) {
    const float h[6] = {0.1f, 0.7f, -0.3f, 0.25f, 0.9f, -0.5f};
    EXPECT_EQ(Interpolate(TBufferInterpolation::biNone, h, 0.3f), 0.1f);
    EXPECT_EQ(Interpolate(TBufferInterpolation::biLinear, h, 0.3f), InterpolateLinear(h, 0.3f));
    EXPECT_EQ(Interpolate(TBufferInterpolation::biHermite, h, 0.3f), InterpolateHermite4(h, 0.3f));
    EXPECT_EQ(Interpolate(TBufferInterpolation::biBSpline6Point5thOrder, h, 0.3f),
              InterpolateBSpline6Point5thOrder(h, 0.3f));
}
