/*
 * Tests a pink noise generator that holds five stages and refreshes at most one of them per
 * sample. A uniform draw from the general random generator picks the stage, and a bipolar draw
 * from the fast one gives its new value. Both generators run on program-wide seeds, so the tests
 * save, set and rewind those seeds to predict or replay a sequence. The checks go from single
 * samples through refresh statistics to the spectrum, which is measured with a small FFT defined
 * and checked here.
 */
#include "KEP_DspPinkNoiseGenerator.h"
#include "KEP_Common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace {

// Running sums of the per-stage refresh probabilities used further down: 0.00198, then 0.00198 +
// 0.0128 = 0.01478, and so on up to 0.91578. A draw above the last one, about 8.4 % of them,
// refreshes nothing.
constexpr double Thresholds[5] = {0.00198, 0.01478, 0.06378, 0.23378, 0.91578};
// Factor applied to the bipolar draw of each stage, and so the largest magnitude that stage can
// hold.
constexpr double Scales[5] = {0.2398, 0.18727, 0.1638, 0.194685, 0.214463};

// Fixes both program-wide seeds for one test and restores them afterwards.
class PinkNoiseTest : public ::testing::Test {
protected:
    // With fixed seeds the statistical checks below see the same samples on each run, so their
    // tolerances cannot fail by chance now and then.
    void SetUp() override {
        FGeneral = GeneralRandomSeed();
        FFast = FastRandomSeed();
        SetGeneralRandomSeed(20261222u);
        SetFastRandomSeed(1234567u);
    }
    void TearDown() override {
        SetGeneralRandomSeed(FGeneral);
        SetFastRandomSeed(FFast);
    }

private:
    uint32_t FGeneral = 0, FFast = 0;
};

TEST_F(PinkNoiseTest, FirstSampleIsZeroOrOneStage) {
    int Silent = 0, Refreshed = 0;
    for (int Trial = 0; Trial < 400; ++Trial) {
        // Peek at the uniform draw the generator is about to make.
        const uint32_t Seed = GeneralRandomSeed();
        const double R = GeneralRandom();
        // Rewinding the seed makes the generator draw this same R again.
        SetGeneralRandomSeed(Seed);

        // And at the bipolar value the fast generator would give.
        const uint32_t FastBefore = FastRandomSeed();
        const double Bipolar = FastRandomBipolar();
        const uint32_t FastAfterOneDraw = FastRandomSeed();
        SetFastRandomSeed(FastBefore);

        // A new generator per trial starts with all stages at zero, so the one non-zero stage
        // after a single sample is the one just refreshed.
        TFastPinkNoiseGenerator Generator;
        const double Y = Generator.GenerateDouble();
        int Expected = 5;
        // Counting down leaves the lowest stage whose threshold is not below R. For R = 0.05
        // stages 4, 3 and 2 match and 2 remains; for R = 0.95 none matches and Expected stays 5.
        for (int i = 4; i >= 0; --i)
            if (R <= Thresholds[i]) Expected = i;
        int NonZero = 0;
        for (int i = 0; i < 5; ++i) NonZero += Generator.Stage(i) != 0.0;
        if (Expected == 5) {
            EXPECT_EQ(Y, 0.0);
            EXPECT_EQ(NonZero, 0);
            EXPECT_EQ(FastRandomSeed(), FastBefore); // no bipolar draw without a refresh
            ++Silent;
        } else {
            EXPECT_EQ(NonZero, 1);
            EXPECT_NE(Generator.Stage(Expected), 0.0) << "r " << R;
            EXPECT_EQ(Y, Generator.Stage(Expected));
            EXPECT_EQ(Y, Bipolar * Scales[Expected]);
            EXPECT_EQ(FastRandomSeed(), FastAfterOneDraw);
            ++Refreshed;
        }
    }
    // Both outcomes must have occurred, or one branch above would have gone untested.
    EXPECT_GT(Silent, 0);
    EXPECT_GT(Refreshed, 0);
}

TEST_F(PinkNoiseTest, StagesRefreshAtTheirRatesAndTheOutputStaysInRange) {
    constexpr int Count = 1 << 21;
    const double Probabilities[5] = {0.00198, 0.0128, 0.049, 0.17, 0.682};
    TFastPinkNoiseGenerator Generator;
    long Changes[5] = {};
    double Previous[5] = {};
    double Low = 0.0, High = 0.0;
    for (int n = 0; n < Count; ++n) {
        const double Y = Generator.GenerateDouble();
        Low = std::min(Low, Y);
        High = std::max(High, Y);
        for (int i = 0; i < 5; ++i) {
            // A refresh is seen as a changed value; the comparison adds 0 or 1.
            Changes[i] += Generator.Stage(i) != Previous[i];
            Previous[i] = Generator.Stage(i);
            ASSERT_LE(std::fabs(Generator.Stage(i)), Scales[i]);
        }
    }
    for (int i = 0; i < 5; ++i) {
        const double Expected = Probabilities[i] * Count;
        // Standard deviation of a binomial count. For stage 0, 0.00198 * 2097152 gives about 4152
        // expected refreshes with a sigma of about 64, so the count may be off by about 322.
        const double Sigma = std::sqrt(Expected * (1.0 - Probabilities[i]));
        EXPECT_NEAR(static_cast<double>(Changes[i]), Expected, 5.0 * Sigma) << "stage " << i;
    }
    EXPECT_GT(Low, -0.999998);
    EXPECT_LT(High, 0.999998);
    // The two largest scales add up to only 0.454, so passing 0.5 takes at least three stages of
    // the same sign and shows that the stages are summed.
    EXPECT_LT(Low, -0.5);
    EXPECT_GT(High, 0.5);
}

// In-place radix-2 FFT; Data.size() must be a power of two.
void Fft(std::vector<std::complex<double>>& Data) {
    const size_t N = Data.size();
    // Bit-reversal reordering: j is i with its bits mirrored, advanced by adding one from the top
    // bit downwards. With N = 8, i = 1, 2, 3 gives j = 4, 2, 6. Swapping only when i < j exchanges
    // each pair once; without that test the second visit would undo the first.
    for (size_t i = 1, j = 0; i < N; ++i) {
        size_t Bit = N >> 1;
        for (; j & Bit; Bit >>= 1) j ^= Bit;
        j ^= Bit;
        if (i < j) std::swap(Data[i], Data[j]);
    }
    // Merges transforms of half the length into longer ones, doubling up to N. This relies on the
    // reordered input.
    for (size_t Length = 2; Length <= N; Length <<= 1) {
        const std::complex<double> Step =
            std::polar(1.0, -2.0 * std::numbers::pi / static_cast<double>(Length));
        for (size_t Start = 0; Start < N; Start += Length) {
            std::complex<double> W(1.0, 0.0);
            for (size_t k = 0; k < Length / 2; ++k) {
                // Both values are copied before either slot is overwritten, which is what lets the
                // transform run in place.
                const std::complex<double> A = Data[Start + k], B = Data[Start + k + Length / 2] * W;
                Data[Start + k] = A + B;
                Data[Start + k + Length / 2] = A - B;
                W *= Step;
            }
        }
    }
}

TEST(FftCheck, FindsASineInItsBin) {
    std::vector<std::complex<double>> Data(64);
    for (size_t n = 0; n < Data.size(); ++n)
        Data[n] = std::sin(2.0 * std::numbers::pi * 5.0 * static_cast<double>(n) / 64.0);
    Fft(Data);
    // A real sine of amplitude 1 splits evenly between bin 5 and its mirror, bin 59, so each has
    // magnitude 64 / 2 = 32.
    EXPECT_NEAR(std::abs(Data[5]), 32.0, 1e-9);
    EXPECT_NEAR(std::abs(Data[6]), 0.0, 1e-9);
}

TEST_F(PinkNoiseTest, OctaveBandsFrom62HzTo8kHzCarryEqualPower) {
    // Welch estimate: 2^21 samples in Hann-windowed segments of 2^16 with half overlap.
    constexpr double SampleRate = 44100.0;
    constexpr size_t Total = size_t{1} << 21, Segment = size_t{1} << 16;
    constexpr double FlatnessToleranceDb = 0.5;
    TFastPinkNoiseGenerator Generator;
    std::vector<double> Signal(Total);
    for (double& Y : Signal) Y = Generator.GenerateDouble();

    // The input is real, so the bins above Segment / 2 mirror the lower ones and are left out.
    std::vector<double> Power(Segment / 2 + 1, 0.0);
    std::vector<std::complex<double>> Work(Segment);
    // Half overlap gives 63 segments. Their summed power is never normalised, because the checks
    // below compare only ratios of bands.
    for (size_t Start = 0; Start + Segment <= Total; Start += Segment / 2) {
        for (size_t n = 0; n < Segment; ++n) {
            const double Window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) /
                                                       static_cast<double>(Segment));
            Work[n] = Signal[Start + n] * Window;
        }
        Fft(Work);
        for (size_t k = 0; k < Power.size(); ++k) Power[k] += std::norm(Work[k]);
    }
    // Band power: bins weighted by how much of their width lies inside the band.
    const double BinWidth = SampleRate / Segment;
    // Bins are 44100 / 65536, or about 0.67 Hz, wide. Counting edge bins by their overlap keeps
    // narrow bands from gaining or losing a whole bin. The sum starts at k = 1 to leave out DC.
    auto BandPower = [&](double Low, double High) {
        double Sum = 0.0;
        for (size_t k = 1; k < Power.size(); ++k) {
            const double Bin = static_cast<double>(k);
            const double From = (Bin - 0.5) * BinWidth, To = (Bin + 0.5) * BinWidth;
            const double Overlap = std::max(0.0, std::min(To, High) - std::max(From, Low));
            Sum += Power[k] * Overlap / BinWidth;
        }
        return Sum;
    };
    std::vector<double> BandsDb;
    // Each band runs from Centre / sqrt(2) to Centre * sqrt(2), so neighbours meet without a gap:
    // 62.5 * sqrt(2) equals 125 / sqrt(2). Doubling 62.5 is exact in binary, so the loop does
    // reach 8000.
    for (double Centre = 62.5; Centre <= 8000.0; Centre *= 2.0)
        BandsDb.push_back(10.0 * std::log10(BandPower(Centre / std::sqrt(2.0), Centre * std::sqrt(2.0))));
    ASSERT_EQ(BandsDb.size(), 8u);
    double Mean = 0.0;
    for (double Db : BandsDb) Mean += Db / static_cast<double>(BandsDb.size());
    for (size_t i = 0; i < BandsDb.size(); ++i)
        EXPECT_NEAR(BandsDb[i], Mean, FlatnessToleranceDb)
            << "band " << 62.5 * std::pow(2.0, double(i)) << " Hz";

    // The density itself falls by 3 dB per octave: compare narrow bands an octave apart.
    const double Narrow500 = BandPower(490.0, 510.0), Narrow1000 = BandPower(980.0, 1020.0);
    // Dividing by the widths of 40 and 20 Hz turns power into density. Equal power over twice the
    // width is half the density, or -3.01 dB.
    EXPECT_NEAR(10.0 * std::log10((Narrow1000 / 40.0) / (Narrow500 / 20.0)), -3.0, 0.5);
}

TEST_F(PinkNoiseTest, BlockFillsAndPrecisionsFollowTheSameSequence) {
    const uint32_t General = GeneralRandomSeed(), Fast = FastRandomSeed();
    TFastPinkNoiseGenerator One;
    std::vector<double> Singles(1000);
    for (double& Y : Singles) Y = One.GenerateDouble();

    SetGeneralRandomSeed(General);
    SetFastRandomSeed(Fast);
    TFastPinkNoiseGenerator Two;
    std::vector<double> Block(1000);
    ISampleGenerator64& Generator64 = Two;
    Generator64.FillBlockDouble(Block.data(), 1000);
    EXPECT_EQ(Block, Singles);

    SetGeneralRandomSeed(General);
    SetFastRandomSeed(Fast);
    TFastPinkNoiseGenerator Three;
    std::vector<float> Block32(1000);
    ISampleGenerator32& Generator32 = Three;
    // The last value comes from a single call, which shows that a block fill leaves the generator
    // ready to go on with the same sequence.
    Generator32.FillBlockSingle(Block32.data(), 999);
    Block32[999] = Generator32.GenerateSingle();
    // The 32-bit table differs from the 64-bit one only by rounding of its constants.
    constexpr double SingleTableTolerance = 1e-6;
    for (std::size_t i = 0; i < 1000; ++i) ASSERT_NEAR(Block32[i], Singles[i], SingleTableTolerance) << i;
}

TEST_F(PinkNoiseTest, TwoGeneratorsAreUncorrelated) {
    TFastPinkNoiseGenerator Left, Right;
    double Sxy = 0, Sxx = 0, Syy = 0;
    for (int n = 0; n < 1 << 18; ++n) {
        const double X = Left.GenerateDouble(), Y = Right.GenerateDouble();
        Sxy += X * Y;
        Sxx += X * X;
        Syy += Y * Y;
    }
    // Pink noise is strongly autocorrelated, so the estimate is noisier than for white noise.
    EXPECT_LT(std::fabs(Sxy / std::sqrt(Sxx * Syy)), 0.05);
}

TEST_F(PinkNoiseTest, AssignCopiesTheStages) {
    TFastPinkNoiseGenerator Source, Dest;
    // Stage 0 refreshes about once in 505 samples, so 5000 samples give it about ten refreshes and
    // the copy has more than zeros to carry.
    for (int n = 0; n < 5000; ++n) Source.GenerateDouble();
    Dest.Assign(Source);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Dest.Stage(i), Source.Stage(i));
    EXPECT_EQ(Dest.Amplitude(), 1.0);
}

} // namespace
