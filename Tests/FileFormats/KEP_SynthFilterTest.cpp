/*
 * Compares the float synthesis filter with a slow double-precision evaluation of the same filter
 * bank. For each slot, 32 subband values go in through InputSample, CalculatePcmSamples turns them
 * into 32 PCM values, and a collector hooked to OnPcmSamples gathers them. Both sides carry
 * history from slot to slot, so every test signal starts with a fresh filter and a fresh model.
 */
#include "KEP_SynthFilter.h"
#include "KEP_MpegTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr double Pi = 3.14159265358979323846;
// Single-precision matrixing and windowing against a double-precision direct evaluation, relative
// to the output's peak (float rounding over the 32-point transform and the 16 window terms).
constexpr double SynthesisRelativeTolerance = 2.0e-6;

// The standard's synthesis, literally: a 1024-value FIFO V, U from V, the window, the sums.
class TDirectSynthesis {
public:
    std::vector<double> Slot(const double* S) {
        // Runs downwards because source and target overlap: going upwards would overwrite values
        // before they were read and repeat the newest 64 through the whole FIFO.
        for (int i = 1023; i >= 64; --i) V[i] = V[i - 64];
        for (int i = 0; i < 64; ++i) {
            double sum = 0.0;
            for (int k = 0; k < 32; ++k) sum += std::cos((16 + i) * (2 * k + 1) * Pi / 64.0) * S[k];
            V[i] = sum;
        }
        double U[512];
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 32; ++j) {
                // Takes the first and last 32 of each 128 values: i = 1 fills U[64..95] from
                // V[128..159] and U[96..127] from V[224..255].
                U[64 * i + j] = V[128 * i + j];
                U[64 * i + 32 + j] = V[128 * i + 96 + j];
            }
        std::vector<double> out(32, 0.0);
        for (int j = 0; j < 32; ++j)
            for (int i = 0; i < 16; ++i) out[j] += U[j + 32 * i] * KEP_SynthesisWindowK[j + 32 * i] / 65536.0;
        return out;
    }

private:
    double V[1024] = {};
};

struct TCollector {
    std::vector<float> Samples;
    void Attach(TSynthesisFilter& Filter) {
        // The callback holds this collector's address, so the collector must stay in place until
        // the filter's last slot.
        Filter.OnPcmSamples = [this](TSynthesisFilter*, const float* s, int n) {
            Samples.insert(Samples.end(), s, s + n);
        };
    }
};

} // namespace

TEST(TSynthesisFilterTest, MatrixFactors) {
    const auto& c = TSynthesisFilter::MatrixFactors();
    EXPECT_NEAR(c[16], 0.7071068f, 1e-7);
    EXPECT_NEAR(c[1], 0.5006030f, 1e-7);
    // The tolerance is relative because the factors grow from about 0.5 at k = 1 to about 10.2 at
    // k = 31.
    for (int k = 1; k < 32; ++k) EXPECT_NEAR(c[k], 1.0 / (2.0 * std::cos(k * Pi / 64.0)), 2e-6 * c[k]) << k;
}

TEST(TSynthesisFilterTest, WritePositionStartsAt15AndWraps) {
    TSynthesisFilter filter;
    EXPECT_EQ(filter.WritePosition(), 15);
    filter.CalculatePcmSamples();
    EXPECT_EQ(filter.WritePosition(), 0) << "works without a sink too";
    filter.InputSample(3, 1.0f);
    filter.CalculatePcmSamples();
    EXPECT_EQ(filter.Input(3), 0.0f) << "inputs are zeroed after each slot";
}

TEST(TSynthesisFilterTest, ZeroSlotAfterResetGivesZeros) {
    TSynthesisFilter filter;
    TCollector out;
    out.Attach(filter);
    filter.InputSample(5, 0.9f);
    filter.CalculatePcmSamples();
    // The slot before left history that would still ring through a zero slot; Reset has to remove
    // it.
    filter.Reset();
    out.Samples.clear();
    filter.CalculatePcmSamples();
    ASSERT_EQ(out.Samples.size(), 32u);
    for (float s : out.Samples) EXPECT_EQ(s, 0.0f);
}

// Impulses in several subbands, then a random signal: 512 outputs each against the direct formula.
TEST(TSynthesisFilterTest, EqualsTheStandardsSynthesis) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (int impulseBand : {0, 1, 15, 16, 31, -1}) {
        TSynthesisFilter filter;
        TCollector out;
        out.Attach(filter);
        TDirectSynthesis direct;
        std::vector<double> expected;
        // An impulse lasts 16 slots, so 24 leave 8 slots in which the output must be exactly zero.
        for (int slot = 0; slot < 24; ++slot) {
            double S[32] = {};
            if (impulseBand >= 0) {
                if (slot == 0) S[impulseBand] = 1.0;
            } else {
                // Rounding to float first gives both sides identical inputs, so only the filter's
                // own arithmetic can differ.
                for (double& s : S) s = static_cast<float>(dist(random));
            }
            for (int k = 0; k < 32; ++k) filter.InputSample(k, static_cast<float>(S[k]));
            filter.CalculatePcmSamples();
            const auto o = direct.Slot(S);
            expected.insert(expected.end(), o.begin(), o.end());
        }
        ASSERT_EQ(out.Samples.size(), expected.size());
        double maxDiff = 0.0, energy = 0.0, peak = 0.0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            peak = std::max(peak, std::abs(expected[i]));
            maxDiff = std::max(maxDiff, std::abs(out.Samples[i] - expected[i]));
            energy += expected[i] * expected[i];
        }
        // With a peak below 1 the bound stays at an absolute 2e-6 instead of shrinking with the
        // signal.
        EXPECT_LE(maxDiff, SynthesisRelativeTolerance * std::max(1.0, peak)) << "band " << impulseBand;
        EXPECT_GT(energy, 1e-3) << "the reference itself is not silent";
        if (impulseBand >= 0) {
            // An impulse spreads over exactly 16 slots (512 samples).
            for (std::size_t i = 512; i < expected.size(); ++i) EXPECT_EQ(out.Samples[i], 0.0f);
        }
    }
}
