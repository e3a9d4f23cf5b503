/*
 * Checks the fast inverse MDCT routines against plain double-precision sums. Direct and Fast pick
 * the short or long transform by the same rule, block type 2 meaning short, so a test can give
 * both the same 18 inputs and compare the 36 windowed outputs one by one. The overlap test then
 * takes the output of Fast as its reference, and the four-subband test takes single InvMdctOverlap
 * calls, so both rest on the comparison with the direct formula.
 */
#include "KEP_InvMDCT.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>

namespace {

// Single-precision transforms of 18 inputs in [-1, 1]: the sums reach about 10, so a few
// float epsilons of that.
constexpr double TransformTolerance = 1e-5;

// The standard's formula, evaluated directly in double precision.
std::array<double, 36> DirectLong(const std::array<float, 18>& In, int BlockType) {
    std::array<double, 36> Out{};
    for (int i = 0; i < 36; ++i) {
        double Sum = 0.0;
        for (int k = 0; k < 18; ++k)
            Sum += In[k] * std::cos(std::numbers::pi / 72.0 * (2 * i + 1 + 18) * (2 * k + 1));
        // Block type 2 does not get here, because Direct sends it to DirectShort, which applies
        // its own sine window.
        Out[i] = Sum * Layer3Window(BlockType, i);
    }
    return Out;
}

// Three 12-point transforms share the 18 inputs: window w reads inputs w, w + 3, w + 6 and so on.
// Their outputs start at samples 6, 12 and 18, so samples 0..5 and 30..35 stay zero.
std::array<double, 36> DirectShort(const std::array<float, 18>& In) {
    std::array<double, 36> Out{};
    for (int Window = 0; Window < 3; ++Window) {
        for (int i = 0; i < 12; ++i) {
            double Sum = 0.0;
            for (int k = 0; k < 6; ++k)
                Sum += In[3 * k + Window] * std::cos(std::numbers::pi / 24.0 * (2 * i + 1 + 6) * (2 * k + 1));
            // Neighbouring windows overlap by six samples, hence the addition: sample 12 receives
            // i = 6 of window 0 and i = 0 of window 1.
            Out[6 + 6 * Window + i] += Sum * std::sin(std::numbers::pi / 12.0 * (i + 0.5));
        }
    }
    return Out;
}

std::array<double, 36> Direct(const std::array<float, 18>& In, int BlockType) {
    return BlockType == 2 ? DirectShort(In) : DirectLong(In, BlockType);
}

std::array<float, 36> Fast(const std::array<float, 18>& In, int BlockType) {
    std::array<float, 36> Out{};
    if (BlockType == 2)
        InvMdctShort(In.data(), Out.data());
    else
        InvMdctLong(In.data(), Out.data(), BlockType);
    return Out;
}

TEST(InvMDCT, MatchesTheDirectFormulaForEveryBlockType) {
    // The fixed seed repeats the same spectra on each run, so a reported case number can be
    // reproduced.
    std::mt19937 Random(7);
    std::uniform_real_distribution<float> Value(-1.0f, 1.0f);
    for (int BlockType = 0; BlockType < 4; ++BlockType) {
        // Each unit impulse separately, then random spectra.
        for (int Case = 0; Case < 18 + 50; ++Case) {
            // Fresh zeros for each case leave exactly one line set in an impulse case. The
            // transform is linear, so the 18 impulses cover every coefficient, and a failing case
            // below 18 names the input line at fault.
            std::array<float, 18> In{};
            if (Case < 18)
                In[Case] = 1.0f;
            else
                for (float& V : In) V = Value(Random);
            const auto Expected = Direct(In, BlockType);
            const auto Actual = Fast(In, BlockType);
            for (int i = 0; i < 36; ++i)
                ASSERT_NEAR(Actual[i], Expected[i], TransformTolerance)
                    << "block type " << BlockType << " case " << Case << " sample " << i;
        }
    }
}

TEST(InvMDCT, WindowsHaveTheirZeroAndFlatRegions) {
    // Start window: 1 on 18..23, 0 on 30..35; stop window mirrored; short blocks zero at both ends.
    for (int i = 18; i < 24; ++i) EXPECT_DOUBLE_EQ(Layer3Window(1, i), 1.0);
    for (int i = 30; i < 36; ++i) EXPECT_DOUBLE_EQ(Layer3Window(1, i), 0.0);
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(Layer3Window(3, i), 0.0);
    for (int i = 12; i < 18; ++i) EXPECT_DOUBLE_EQ(Layer3Window(3, i), 1.0);
    std::array<float, 18> In{};
    // With every input nonzero, zeros at the ends can only come from where the short windows lie.
    In.fill(0.5f);
    const auto Short = Fast(In, 2);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Short[i], 0.0f);
        EXPECT_EQ(Short[30 + i], 0.0f);
    }
}

TEST(InvMDCT, OverlapAddCarriesTheSecondHalfToTheNextCall) {
    std::array<float, 18> In{};
    In[3] = 1.0f;
    const auto Full = Fast(In, 0);
    std::array<float, 18> Overlap{};
    // A nonzero starting overlap shows both rules at once: the old value is added to the first
    // half, and the second half replaces it instead of being added to it.
    Overlap.fill(0.25f);
    std::array<float, 18> Out{};
    InvMdctOverlap(In.data(), Overlap.data(), Out.data(), 0);
    for (int i = 0; i < 18; ++i) {
        EXPECT_FLOAT_EQ(Out[i], Full[i] + 0.25f);
        EXPECT_FLOAT_EQ(Overlap[i], Full[18 + i]);
    }
    // A following all-zero subband hands out exactly the stored half.
    const std::array<float, 18> Zero{};
    InvMdctOverlap(Zero.data(), Overlap.data(), Out.data(), 0);
    for (int i = 0; i < 18; ++i) {
        EXPECT_FLOAT_EQ(Out[i], Full[18 + i]);
        EXPECT_EQ(Overlap[i], 0.0f);
    }
}

// The four-subband form must give, bit for bit, what four single calls give, with its outputs
// and overlaps in time order (sample i of subband s at 32 i + s), for each long block type.
TEST(InvMDCT, FourSubbandsAtOnceEqualFourSingleCalls) {
    std::mt19937 Random(11);
    std::uniform_real_distribution<float> Value(-1.0f, 1.0f);
    const struct {
        const char* Name;
        int BlockType;
    } Cases[] = {{"normal", 0}, {"start", 1}, {"stop", 3}};
    for (const auto& Case : Cases) {
        // Inputs stay grouped by subband, with lane s starting at 18 s, while overlaps and outputs
        // are interleaved in rows of 32.
        std::array<float, 72> In{};
        for (float& V : In) V = Value(Random);
        // The zero fill matters for Out, since the last check expects column 4 to be zero still.
        alignas(16) std::array<float, 18 * 32> Overlap{}, Out{};
        std::array<std::array<float, 18>, 4> SingleOverlap{}, SingleOut{};
        for (int Lane = 0; Lane < 4; ++Lane)
            for (int i = 0; i < 18; ++i) {
                // Both forms update their overlap in place, so each needs its own copy of the same
                // start values: sample 2 of lane 3 goes to index 67.
                SingleOverlap[Lane][i] = Value(Random);
                Overlap[32 * i + Lane] = SingleOverlap[Lane][i];
            }
        InvMdctOverlapLong4(In.data(), Overlap.data(), Out.data(), Case.BlockType);
        for (int Lane = 0; Lane < 4; ++Lane) {
            InvMdctOverlap(In.data() + 18 * Lane, SingleOverlap[Lane].data(), SingleOut[Lane].data(),
                           Case.BlockType);
            for (int i = 0; i < 18; ++i) {
                ASSERT_EQ(Out[32 * i + Lane], SingleOut[Lane][i])
                    << Case.Name << " subband " << Lane << " sample " << i;
                ASSERT_EQ(Overlap[32 * i + Lane], SingleOverlap[Lane][i])
                    << Case.Name << " subband " << Lane << " overlap " << i;
            }
        }
        // The other columns of the time-ordered rows are not touched.
        for (int i = 0; i < 18; ++i) ASSERT_EQ(Out[32 * i + 4], 0.0f) << Case.Name;
    }
}

} // namespace
