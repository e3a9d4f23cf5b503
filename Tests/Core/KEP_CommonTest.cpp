#include "KEP_Common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

// Seeds the generators for one test and puts the old seeds back afterwards, so that tests do not
// depend on each other's draws.
class RandomTest : public ::testing::Test {
protected:
    void SetUp() override {
        FGeneral = GeneralRandomSeed();
        FFast = FastRandomSeed();
    }
    void TearDown() override {
        SetGeneralRandomSeed(FGeneral);
        SetFastRandomSeed(FFast);
    }

private:
    uint32_t FGeneral = 0;
    uint32_t FFast = 0;
};

TEST_F(RandomTest, GeneralRandomFollowsTheLinearCongruentialSequence) {
    // Seeds after 0: 1, 134775814, 3698175007, 870078620, 1172187917 (computed independently).
    const uint32_t Expected[] = {1u, 134775814u, 3698175007u, 870078620u, 1172187917u};
    SetGeneralRandomSeed(0);
    for (uint32_t Seed : Expected) {
        EXPECT_EQ(GeneralRandom(), Seed / 4294967296.0);
        EXPECT_EQ(GeneralRandomSeed(), Seed);
    }
}

TEST_F(RandomTest, GeneralRandomIntTakesTheUpperHalfOfTheProduct) {
    // floor(seed * 1000 / 2^32) for the seeds following 12345.
    const int32_t Expected[] = {385, 289, 79, 553, 633};
    SetGeneralRandomSeed(12345);
    for (int32_t Value : Expected) EXPECT_EQ(GeneralRandomInt(1000), Value);
}

TEST_F(RandomTest, GeneralRandomIntStaysInRange) {
    SetGeneralRandomSeed(987654321u);
    int Hits[7] = {};
    for (int i = 0; i < 70000; ++i) {
        const int32_t Value = GeneralRandomInt(7);
        ASSERT_GE(Value, 0);
        ASSERT_LT(Value, 7);
        ++Hits[Value];
    }
    for (int Count : Hits) EXPECT_NEAR(Count, 10000, 500); // about 5 standard deviations
    // The largest seed with the start-up range gives at most 2^31 - 2.
    SetGeneralRandomSeed(0xFFFFFFFFu);
    const uint32_t Next = GeneralRandomSeed() * 134775813u + 1u;
    EXPECT_EQ(GeneralRandomInt(2147483647), static_cast<int32_t>((uint64_t{Next} * 2147483647u) >> 32));
    EXPECT_EQ(GeneralRandomInt(0), 0);
    EXPECT_EQ(GeneralRandomInt(-5), 0);
}

TEST_F(RandomTest, SeedGeneralRandomChangesTheSeed) {
    SetGeneralRandomSeed(0);
    SeedGeneralRandom();
    const uint32_t First = GeneralRandomSeed();
    // The clock moves on between two calls; two equal low words in a row would mean no clock.
    uint32_t Second = First;
    for (int i = 0; i < 1000 && Second == First; ++i) {
        SeedGeneralRandom();
        Second = GeneralRandomSeed();
    }
    EXPECT_NE(First, Second);
}

TEST_F(RandomTest, FastRandomBipolarEdges) {
    SetFastRandomSeed(0);
    EXPECT_EQ(FastRandomBipolar(), -1.0 + std::ldexp(1.0, -31));
    EXPECT_EQ(FastRandomSeed(), 1u);
    // The seed that follows 0xFFFFFFFF is 4160191484: 4160191484 * 2^-31 - 1.
    SetFastRandomSeed(0xFFFFFFFFu);
    EXPECT_EQ(FastRandomBipolar(), 4160191484.0 * std::ldexp(1.0, -31) - 1.0);
    // The largest possible seed gives the largest value, still below 1.
    const uint32_t Before = (0xFFFFFFFFu - 1u) * 3645876429u; // 134775813^-1 mod 2^32
    SetFastRandomSeed(Before);
    const double Top = FastRandomBipolar();
    EXPECT_EQ(FastRandomSeed(), 0xFFFFFFFFu);
    EXPECT_LT(Top, 1.0);
    EXPECT_EQ(Top, 1.0 - std::ldexp(1.0, -31));
}

TEST_F(RandomTest, FastRandomBipolarIsUniformOnMinusOneToOne) {
    SetFastRandomSeed(42);
    double Sum = 0.0, SumSquares = 0.0, Low = 1.0, High = -1.0;
    constexpr int Count = 1 << 20;
    for (int i = 0; i < Count; ++i) {
        const double V = FastRandomBipolar();
        Sum += V;
        SumSquares += V * V;
        Low = std::min(Low, V);
        High = std::max(High, V);
    }
    EXPECT_NEAR(Sum / Count, 0.0, 0.003);
    EXPECT_NEAR(SumSquares / Count, 1.0 / 3.0, 0.003); // variance of U(-1, 1)
    EXPECT_GE(Low, -1.0);
    EXPECT_LT(High, 1.0);
    EXPECT_LT(Low, -0.999);
    EXPECT_GT(High, 0.999);
}

TEST(DecibelToAmplitude, LimitsAndValues) {
    EXPECT_EQ(DecibelToAmplitude(-400.0f), 0.0f);
    EXPECT_EQ(DecibelToAmplitude(-1e30f), 0.0f);
    EXPECT_EQ(DecibelToAmplitude(-INFINITY), 0.0f);
    const float Tiny = DecibelToAmplitude(-399.9f);
    EXPECT_GT(Tiny, 0.0f);
    EXPECT_LT(Tiny, 1e-19f);
    EXPECT_EQ(DecibelToAmplitude(0.0f), 1.0f);

    // Single-precision evaluation: a few float rounding steps of 10^(dB/20).
    constexpr double RelativeTolerance = 2e-6;
    for (float Db : {-120.0f, -30.0f, -6.0f, -0.5f, 0.25f, 3.0f, 6.0f, 20.0f, 100.0f}) {
        const double Expected = std::pow(10.0, Db / 20.0);
        EXPECT_NEAR(DecibelToAmplitude(Db) / Expected, 1.0, RelativeTolerance) << Db;
    }
}

} // namespace
