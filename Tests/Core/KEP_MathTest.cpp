/*
 * Checks the fast power of two, the sine and cosine helpers, the denormal-flushing scope and a
 * constant against the standard library or exact values. Approximations get a tolerance, while
 * points that must be exact are compared for equality.
 */
#include "KEP_Math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

// The cubic's own error against 2^f on [-0.5, 0.5] is 1.19e-4; float evaluation adds a little.
constexpr double FastPower2RelativeTolerance = 1.3e-4;

TEST(FastPower2, KnownPoints) {
    EXPECT_EQ(FastPower2(0.0f), 1.0f);
    EXPECT_EQ(FastPower2(1.0f), 2.0f);
    EXPECT_EQ(FastPower2(-3.0f), 0.125f);
    EXPECT_NEAR(FastPower2(-0.5f), 0.70710678f, 1e-4);
    EXPECT_NEAR(FastPower2(0.5f), 1.41421356f, 2e-4);
    // Halves round to even: 2.5 uses n = 2 and f = 0.5, 1.5 uses n = 2 and f = -0.5.
    EXPECT_FLOAT_EQ(FastPower2(2.5f), 4.0f * FastPower2(0.5f));
    EXPECT_FLOAT_EQ(FastPower2(1.5f), 4.0f * FastPower2(-0.5f));
}

TEST(FastPower2, RelativeErrorAcrossTheRange) {
    double Worst = 0.0;
    // Counting in integers keeps rounding errors from adding up: X runs from -126 to 127 in steps
    // of 0.0007, about 361,000 points.
    for (int i = -1260000; i <= 1270000; i += 7) {
        const float X = static_cast<float>(i) * 1e-4f;
        const double Error = std::fabs(FastPower2(X) / std::exp2(static_cast<double>(X)) - 1.0);
        Worst = std::max(Worst, Error);
    }
    EXPECT_LT(Worst, FastPower2RelativeTolerance);
    EXPECT_GT(Worst, 1e-4); // it is an approximation, not exp2
}

TEST(FastPower2, OutsideTheExponentRange) {
    // -126.4 splits into n = -126 and f = -0.4, still a normal float exponent. From -127 down the
    // result is zero rather than a subnormal.
    EXPECT_NEAR(FastPower2(-126.4f) / std::exp2(static_cast<double>(-126.4f)), 1.0,
                FastPower2RelativeTolerance);
    EXPECT_EQ(FastPower2(-127.0f), 0.0f);
    EXPECT_EQ(FastPower2(-1161.0f), 0.0f); // a very short peak release time
    EXPECT_EQ(FastPower2(-INFINITY), 0.0f);
    // Here n = 127, the largest exponent of a finite float; 128 already gives infinity.
    EXPECT_GT(FastPower2(127.4f), 1e38f);
    EXPECT_EQ(FastPower2(128.0f), std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(FastPower2(std::numeric_limits<float>::quiet_NaN())));
}

TEST(SinCos, BothPrecisions) {
    for (double Angle : {0.0, 0.3, -1.2, 2.0, 3.141, 7.5}) {
        double S = 0, C = 0;
        SinCos(Angle, S, C);
        EXPECT_DOUBLE_EQ(S, std::sin(Angle));
        EXPECT_DOUBLE_EQ(C, std::cos(Angle));
        float SF = 0, CF = 0;
        SinCos(static_cast<float>(Angle), SF, CF);
        // The tolerance also covers rounding the angle itself to float.
        EXPECT_NEAR(SF, std::sin(Angle), 1e-6);
        EXPECT_NEAR(CF, std::cos(Angle), 1e-6);
    }
}

TEST(SinCosPi, ExactAtWholeAndHalfTurnsAndAccurateElsewhere) {
    struct Case {
        double HalfTurns, Sin, Cos;
    };
    // Angles count half turns, so 0.5 means pi/2, and 41 is an odd number of half turns with
    // cosine -1.
    const Case Exact[] = {{0.0, 0.0, 1.0},  {0.5, 1.0, 0.0}, {1.0, 0.0, -1.0},  {-1.0, 0.0, -1.0},
                          {1.5, -1.0, 0.0}, {2.0, 0.0, 1.0}, {-0.5, -1.0, 0.0}, {41.0, 0.0, -1.0}};
    for (const Case& C : Exact) {
        // No sine or cosine can be 7, so an output left unwritten fails the comparison.
        double S = 7, Co = 7;
        SinCosPi(C.HalfTurns, S, Co);
        EXPECT_EQ(S, C.Sin) << C.HalfTurns;
        EXPECT_EQ(std::fabs(Co), std::fabs(C.Cos)) << C.HalfTurns; // the sign of a zero cosine is free
        if (C.Cos != 0.0) {
            EXPECT_EQ(Co, C.Cos) << C.HalfTurns;
        }
    }
    for (double X = -3.0; X <= 3.0; X += 0.0173) {
        double S = 0, Co = 0;
        SinCosPi(X, S, Co);
        EXPECT_NEAR(S, std::sin(std::numbers::pi * X), 2e-15) << X;
        EXPECT_NEAR(Co, std::cos(std::numbers::pi * X), 2e-15) << X;
    }
}

TEST(FlushDenormalsScope, FlushesInsideAndRestoresAfterwards) {
    // The volatile reads make the products run-time work, done in the floating-point mode then in
    // force instead of being folded beforehand.
    volatile double Tiny = 1e-310; // subnormal
    volatile double One = 1.0;
    const double Before = Tiny * One;
    EXPECT_EQ(std::fpclassify(Before), FP_SUBNORMAL);
    {
        TFlushDenormalsScope Scope;
        EXPECT_EQ(Tiny * One, 0.0);
        volatile double Small = 1e-300;
        // Both factors are normal and only their product, 1e-320, is subnormal; in the check above
        // an operand already was.
        EXPECT_EQ(Small * 1e-20 * One, 0.0); // a result below the normal range
    }
    EXPECT_EQ(Tiny * One, Before);
}

TEST(Ln2Half, IsHalfTheNaturalLogarithmOfTwo) { EXPECT_DOUBLE_EQ(Ln2Half, std::log(2.0) * 0.5); }

} // namespace
