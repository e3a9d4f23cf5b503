// The filter chain's parameter rules, state handling, processing variants and the cross-thread
// hand-over of coefficient sets, shown on the peak filter (the type the application runs).
#include "KEP_DspFilterBasics.h"
#include "KEP_DspPinkNoiseGenerator.h"
#include "KEP_Math.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

namespace {

// A reproducible test signal in [-1, 1].
std::vector<double> TestSignal(int Count) {
    std::vector<double> Signal(static_cast<std::size_t>(Count));
    uint32_t Seed = 12345;
    for (double& Value : Signal) {
        Seed = Seed * 1664525u + 1013904223u;
        Value = static_cast<double>(Seed) / 2147483648.0 - 1.0;
    }
    return Signal;
}

struct ChangeCounter {
    int Count = 0;
    TNotifyEvent Handler() {
        return [this](TObject*) { ++Count; };
    }
};

TEST(CustomFilter, DefaultsAtConstruction) {
    TBasicPeakFilter Filter;
    EXPECT_EQ(Filter.SampleRate(), 44100.0);
    EXPECT_EQ(Filter.SampleInterval(), 1.0 / 44100.0);
    EXPECT_EQ(Filter.Gain(), 0.0);
    EXPECT_EQ(Filter.GainRoot(), 1.0);
    EXPECT_EQ(Filter.GainLinear(), 1.0);
    EXPECT_EQ(Filter.Frequency(), 1000.0);
    EXPECT_EQ(Filter.Bandwidth(), 1.0);
    EXPECT_DOUBLE_EQ(Filter.AngularFrequency(), 2.0 * std::numbers::pi * 1000.0 / 44100.0);
    EXPECT_EQ(Filter.State1(), 0.0);
    EXPECT_EQ(Filter.State2(), 0.0);
    EXPECT_EQ(Filter.FilterOrder(), 2);
    // The bandwidth term of one octave at 1 kHz: sin W0 * sinh(cos(W0/2) ln2/2 * W0 / sin W0).
    const double W0 = 2.0 * std::numbers::pi * 1000.0 / 44100.0;
    EXPECT_NEAR(Filter.Alpha(),
                std::sin(W0) * std::sinh(std::cos(W0 / 2) * std::log(2.0) / 2 * W0 / std::sin(W0)), 1e-15);
}

TEST(PeakFilter, ZeroDecibelsIsTheIdentity) {
    TBasicPeakFilter Filter;
    EXPECT_EQ(Filter.B0(), 1.0);
    EXPECT_EQ(Filter.B1(), Filter.A1());
    EXPECT_EQ(Filter.B2(), Filter.A2());
    for (double X : TestSignal(5000)) ASSERT_EQ(Filter.ProcessDouble(X), X);
}

TEST(PeakFilter, BoostThenEqualCutRestoresTheInput) {
    // The two gain factors come from single-precision exponentials, so 10^(5/40) and 10^(-5/40)
    // are reciprocal only to about 1e-7; the cascade then deviates by up to that share of the
    // signal.
    constexpr double RoundingTolerance = 2e-7;
    for (double Bandwidth : {0.2, 1.0, 3.0}) {
        TBasicPeakFilter Boost, Cut;
        Boost.SetGain(5.0);
        Cut.SetGain(-5.0);
        Boost.SetBandwidth(Bandwidth);
        Cut.SetBandwidth(Bandwidth);
        double Worst = 0.0;
        for (double X : TestSignal(20000))
            Worst = std::max(Worst, std::fabs(Cut.ProcessDouble(Boost.ProcessDouble(X)) - X));
        EXPECT_LT(Worst, RoundingTolerance) << Bandwidth;
    }
}

TEST(PeakFilter, SquaredMagnitudeAtTheCentreIsTheGain) {
    // The gain factor passes through single precision: a relative error of a few 1e-7.
    constexpr double GainFactorTolerance = 1e-6;
    TBasicPeakFilter Filter;
    Filter.SetGain(5.0);
    EXPECT_NEAR(Filter.SquaredMagnitudeAt(1000.0) / std::pow(10.0, 0.5), 1.0, GainFactorTolerance);
    EXPECT_NEAR(Filter.MagnitudeDbAt(1000.0), 5.0, 1e-5);
}

TEST(CustomFilter, HalfTheSampleRateGivesSineZeroAndFiniteCoefficients) {
    TBasicPeakFilter Peak;
    Peak.SetGain(6.0);
    Peak.SetFrequency(22050.0);
    EXPECT_EQ(Peak.SinW(), 0.0);
    EXPECT_EQ(Peak.CosW(), -1.0);
    EXPECT_EQ(Peak.Alpha(), 0.0);
    EXPECT_EQ(Peak.AngularFrequency(), 3.141);
    for (double C : {Peak.B0(), Peak.B1(), Peak.B2(), Peak.A1(), Peak.A2()}) EXPECT_TRUE(std::isfinite(C));
    // The same after a sample-rate change that puts the frequency there.
    Peak.SetFrequency(4000.0);
    Peak.SetSampleRate(8000.0);
    EXPECT_EQ(Peak.SinW(), 0.0);
    EXPECT_EQ(Peak.Alpha(), 0.0);
    for (double X : TestSignal(1000)) ASSERT_TRUE(std::isfinite(Peak.ProcessDouble(X)));
}

TEST(CustomFilter, SettersStoreLimitAndNotifyOnlyOnChange) {
    TBasicPeakFilter Filter;
    ChangeCounter Changes;
    Filter.OnChange = Changes.Handler();

    Filter.SetGain(3.0);
    const double B0 = Filter.B0();
    Filter.SetGain(3.0);
    EXPECT_EQ(Changes.Count, 1);
    EXPECT_EQ(Filter.B0(), B0);

    Filter.SetFrequency(0.0);
    EXPECT_EQ(Filter.Frequency(), 1e-10);
    Filter.SetFrequency(-5.0); // raised to the same limit: no change
    EXPECT_EQ(Changes.Count, 2);

    Filter.SetBandwidth(0.0);
    EXPECT_EQ(Filter.Bandwidth(), 0.001);
    Filter.SetBandwidth(0.001);
    Filter.SetBandwidth(-2.0);
    EXPECT_EQ(Changes.Count, 3);
    Filter.SetBandwidth(0.0011);
    EXPECT_EQ(Filter.Bandwidth(), 0.0011);
    EXPECT_EQ(Changes.Count, 4);

    Filter.ResetGain();
    EXPECT_EQ(Filter.Gain(), 0.0);
    EXPECT_EQ(Changes.Count, 5);

    Filter.BeginUpdate();
    Filter.SetGain(-2.0);
    Filter.EndUpdate();
    EXPECT_EQ(Changes.Count, 5);
    EXPECT_EQ(Filter.Gain(), -2.0);
}

TEST(CustomFilter, SampleRateChangeRecomputesOnceAndKeepsTheResponseInHertz) {
    TBasicPeakFilter Filter;
    Filter.SetGain(-7.0);
    ChangeCounter Changes;
    Filter.OnChange = Changes.Handler();
    const double OldB1 = Filter.B1();
    Filter.SetSampleRate(96000.0);
    EXPECT_EQ(Changes.Count, 1);
    EXPECT_EQ(Filter.SampleInterval(), 1.0 / 96000.0);
    EXPECT_NE(Filter.B1(), OldB1);
    EXPECT_NEAR(Filter.MagnitudeDbAt(1000.0), -7.0, 1e-5);
    EXPECT_THROW(Filter.SetSampleRate(0.0), EKEPError);
    EXPECT_EQ(Filter.SampleRate(), 96000.0);
    EXPECT_EQ(Changes.Count, 1);
}

TEST(CustomFilter, OrderIsFixed) {
    TBasicPeakFilter Filter;
    try {
        Filter.SetFilterOrder(4);
        FAIL() << "no error";
    } catch (const EKEPError& E) {
        EXPECT_STREQ(E.what(), "Order is fixed!");
    }
    EXPECT_EQ(Filter.FilterOrder(), 2);
}

TEST(CustomFilter, StateStackIsLastInFirstOut) {
    TBasicPeakFilter Filter;
    Filter.SetGain(9.0);
    Filter.RestoreState(); // empty stack: nothing changes
    EXPECT_EQ(Filter.State1(), 0.0);

    const std::vector<double> Signal = TestSignal(300);
    for (std::size_t i = 0; i < 100; ++i) Filter.ProcessDouble(Signal[i]);
    const double First1 = Filter.State1(), First2 = Filter.State2();
    Filter.SaveState();
    for (std::size_t i = 100; i < 200; ++i) Filter.ProcessDouble(Signal[i]);
    const double Second1 = Filter.State1(), Second2 = Filter.State2();
    Filter.SaveState();
    EXPECT_EQ(Filter.SavedStateCount(), 2);
    for (std::size_t i = 200; i < 300; ++i) Filter.ProcessDouble(Signal[i]);

    Filter.RestoreState();
    EXPECT_EQ(Filter.State1(), Second1);
    EXPECT_EQ(Filter.State2(), Second2);
    Filter.RestoreState();
    EXPECT_EQ(Filter.State1(), First1);
    EXPECT_EQ(Filter.State2(), First2);
    EXPECT_EQ(Filter.SavedStateCount(), 0);
    Filter.RestoreState();
    EXPECT_EQ(Filter.State1(), First1);

    // A restored state continues exactly like the original run.
    TBasicPeakFilter Reference;
    Reference.SetGain(9.0);
    for (std::size_t i = 0; i < 100; ++i) Reference.ProcessDouble(Signal[i]);
    for (std::size_t i = 100; i < 200; ++i)
        ASSERT_EQ(Filter.ProcessDouble(Signal[i]), Reference.ProcessDouble(Signal[i]));

    Filter.ClearState();
    EXPECT_EQ(Filter.State1(), 0.0);
    EXPECT_EQ(Filter.State2(), 0.0);
}

TEST(CustomFilter, SilenceDecaysToZeroStatesWhenDenormalsAreFlushed) {
    // Without flushing, digital silence leaves the state circling among the smallest denormals.
    TFlushDenormalsScope Scope;
    TBasicPeakFilter Filter;
    Filter.SetGain(-1.0);
    for (double X : TestSignal(10000)) Filter.ProcessDouble(X);
    std::vector<double> Silence(512);
    for (int Block = 0; Block < 100; ++Block) {
        std::fill(Silence.begin(), Silence.end(), 0.0);
        Filter.ProcessBlockDouble(Silence.data(), 512);
    }
    EXPECT_EQ(Filter.State1(), 0.0);
    EXPECT_EQ(Filter.State2(), 0.0);
}

TEST(CustomFilter, ParameterChangesKeepTheState) {
    TBasicPeakFilter Filter;
    Filter.SetGain(4.0);
    for (double X : TestSignal(50)) Filter.ProcessDouble(X);
    const double S1 = Filter.State1(), S2 = Filter.State2();
    Filter.SetGain(-4.0);
    Filter.SetFrequency(3000.0);
    Filter.SetBandwidth(2.0);
    Filter.SetSampleRate(48000.0);
    EXPECT_EQ(Filter.State1(), S1);
    EXPECT_EQ(Filter.State2(), S2);
    // The next sample already uses the new set: y = B0 x + S1.
    EXPECT_DOUBLE_EQ(Filter.ProcessDouble(0.5), Filter.B0() * 0.5 + S1);
}

TEST(CustomFilter, ProcessingVariantsAgree) {
    TBasicPeakFilter Double, Single, Extended, Integer, BlockD, BlockS;
    for (TBasicPeakFilter* F : {&Double, &Single, &Extended, &Integer, &BlockD, &BlockS}) {
        F->SetGain(8.0);
        F->SetFrequency(700.0);
        F->SetBandwidth(0.7);
    }
    const std::vector<double> Signal = TestSignal(4096);
    std::vector<double> Block(Signal);
    std::vector<float> BlockSingle(Signal.begin(), Signal.end());
    BlockD.ProcessBlockDouble(Block.data(), static_cast<int>(Block.size()));
    BlockS.ProcessBlockSingle(BlockSingle.data(), static_cast<int>(BlockSingle.size()));
    // The integer form works on samples scaled to 2^40 and rounds every product to an integer.
    constexpr double IntegerScale = 1099511627776.0;
    constexpr double IntegerTolerance = 1e-10; // a few roundings of 1 in 2^40 per sample
    constexpr double SingleTolerance = 2e-6;   // float input and output rounding
    for (size_t i = 0; i < Signal.size(); ++i) {
        const double X = Signal[i];
        const double Y = Double.ProcessDouble(X);
        ASSERT_EQ(Block[i], Y);
        ASSERT_NEAR(static_cast<double>(Extended.ProcessExtended(X)), Y, 1e-13);
        const float XS = static_cast<float>(X);
        ASSERT_NEAR(Single.ProcessSingle(XS), Y, SingleTolerance);
        ASSERT_NEAR(BlockSingle[i], Y, SingleTolerance);
        const auto XI = static_cast<int64_t>(std::llrint(X * IntegerScale));
        ASSERT_NEAR(static_cast<double>(Integer.ProcessInt64(XI)) / IntegerScale, Y, IntegerTolerance);
    }
    Integer.ClearStateInt64();
    EXPECT_EQ(Integer.ProcessInt64(1000000), static_cast<int64_t>(std::llrint(Integer.B0() * 1000000.0)));
}

TEST(CustomFilter, IntegerFormWrapsInsteadOfOverflowing) {
    TBasicPeakFilter Filter;
    Filter.SetGain(12.0);
    const int64_t Extremes[] = {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(), 0,
                                -1};
    for (int i = 0; i < 64; ++i) Filter.ProcessInt64(Extremes[i % 4]); // UBSan guards the sums
    SUCCEED();
}

TEST(CustomFilter, ProcessorInterfacesForwardToTheFilter) {
    TBasicPeakFilter Filter, Reference;
    Filter.SetGain(-3.0);
    Reference.SetGain(-3.0);
    ISampleProcessor64& P64 = Filter;
    ISampleProcessor32& P32 = Filter;
    double Block[4] = {0.1, -0.2, 0.3, 0.4};
    P64.ProcessBlockDouble(Block, 4);
    EXPECT_EQ(Block[0], Reference.ProcessDouble(0.1));
    EXPECT_EQ(Block[3],
              (Reference.ProcessDouble(-0.2), Reference.ProcessDouble(0.3), Reference.ProcessDouble(0.4)));
    EXPECT_EQ(P64.ProcessDouble(0.5), Reference.ProcessDouble(0.5));
    EXPECT_EQ(P32.ProcessSingle(0.25f), Reference.ProcessSingle(0.25f));
    float SingleBlock[2] = {0.5f, -0.5f};
    P32.ProcessBlockSingle(SingleBlock, 2);
    EXPECT_EQ(SingleBlock[1], (Reference.ProcessSingle(0.5f), Reference.ProcessSingle(-0.5f)));
    P64.ProcessBlockDouble(Block, 0);
    P64.ProcessBlockDouble(Block, -3); // nothing happens
    EXPECT_EQ(Filter.State1(), Reference.State1());
}

TEST(GainFilter, SixDecibelsInEveryVariant) {
    TBasicGainFilter Filter;
    Filter.SetGain(6.0);
    const double Factor = std::pow(10.0, 6.0 / 20.0); // 1.9953
    constexpr double GainFactorTolerance = 1e-6;      // single-precision gain factor
    EXPECT_NEAR(Filter.ProcessDouble(0.25) / 0.25, Factor, GainFactorTolerance);
    EXPECT_NEAR(static_cast<double>(Filter.ProcessExtended(-0.5L)) / -0.5, Factor, GainFactorTolerance);
    EXPECT_NEAR(Filter.ProcessSingle(0.125f) / 0.125, Factor, GainFactorTolerance);
    EXPECT_NEAR(static_cast<double>(Filter.ProcessInt64(1000000)) / 1e6, Factor, GainFactorTolerance);
    std::vector<double> Block = TestSignal(100);
    const std::vector<double> Input = Block;
    Filter.ProcessBlockDouble(Block.data(), 100);
    for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(Block[i], Filter.B0() * Input[i]);
    EXPECT_EQ(Filter.State1(), 0.0);
}

TEST(CustomFilter, AssignCopiesParametersAndRecomputes) {
    TBasicPeakFilter Source;
    Source.SetGain(4.5);
    Source.SetFrequency(2345.0);
    Source.SetBandwidth(0.4);
    Source.SetSampleRate(48000.0);
    TBasicPeakFilter Copy;
    Copy.Assign(Source);
    EXPECT_EQ(Copy.Gain(), 4.5);
    EXPECT_EQ(Copy.Frequency(), 2345.0);
    EXPECT_EQ(Copy.Bandwidth(), 0.4);
    EXPECT_EQ(Copy.SampleRate(), 48000.0);
    EXPECT_EQ(Copy.B0(), Source.B0());
    EXPECT_EQ(Copy.A2(), Source.A2());
    EXPECT_EQ(Copy.ProcessDouble(0.5), Source.ProcessDouble(0.5));

    // Onto another type: the parameters come along, the formula is the destination's.
    TBasicLowShelfFilter Shelf;
    Shelf.Assign(Source);
    TBasicLowShelfFilter Expected;
    Expected.SetGain(4.5);
    Expected.SetFrequency(2345.0);
    Expected.SetBandwidth(0.4);
    Expected.SetSampleRate(48000.0);
    EXPECT_EQ(Shelf.B0(), Expected.B0());
    EXPECT_EQ(Shelf.A1(), Expected.A1());

    // Onto a DSP object without parameters only the notification part comes along.
    TFastPinkNoiseGenerator Noise;
    Source.BeginUpdate();
    Noise.Assign(Source);
    EXPECT_EQ(Noise.UpdateDepth(), 1);
}

// ---- Cross-thread hand-over of the coefficient set

struct CoefficientSet {
    double B0, B1, B2, A1, A2;
};

CoefficientSet SetOf(const TBiquadIIRFilter& F) { return {F.B0(), F.B1(), F.B2(), F.A1(), F.A2()}; }

// True when one step from state (S1, S2) with input X gives Y and the new state (N1, N2)
// under coefficient set C.
bool StepMatches(const CoefficientSet& C, double X, double S1, double S2, double Y, double N1, double N2) {
    constexpr double Tolerance = 1e-12; // the sets differ in every coefficient by far more
    auto Near = [](double A, double B) { return std::fabs(A - B) <= Tolerance * (1.0 + std::fabs(B)); };
    return Near(Y, C.B0 * X + S1) && Near(N1, C.B1 * X - C.A1 * Y + S2) && Near(N2, C.B2 * X - C.A2 * Y);
}

constexpr double GainA = 6.0;
constexpr double GainB = -6.0;

// The writer toggles the gain between the two sets until the reader asks it to stop. The reader
// runs until it has seen the sets change often enough (on a loaded machine the two threads may
// share a core and interleave only at scheduler switches, hence the yields and the time limit).
class TGainToggler {
public:
    explicit TGainToggler(TBasicPeakFilter& Filter)
        : FThread([this, &Filter] {
              for (long i = 0; !FStop.load(std::memory_order_acquire); ++i) {
                  Filter.SetGain(i % 2 ? GainA : GainB);
                  if (i % 64 == 0) std::this_thread::yield();
              }
              Filter.SetGain(GainB);
              Filter.SetGain(GainA);
              FDone.store(true, std::memory_order_release);
          }) {}
    ~TGainToggler() { Stop(); }
    // Stops the writer after its final change to set A; the filter then ends on set A.
    void Stop() {
        FStop.store(true, std::memory_order_release);
        if (FThread.joinable()) FThread.join();
    }
    bool Done() const { return FDone.load(std::memory_order_acquire); }

private:
    std::atomic<bool> FStop{false};
    std::atomic<bool> FDone{false};
    std::thread FThread;
};

constexpr long MinimumSwitches = 50;
constexpr auto StressTimeLimit = std::chrono::seconds(20);

TEST(PeakFilterThreads, EverySampleUsesOneCompleteCoefficientSet) {
    TBasicPeakFilter RefA, RefB;
    RefA.SetGain(GainA);
    RefB.SetGain(GainB);
    const CoefficientSet SetA = SetOf(RefA), SetB = SetOf(RefB);
    for (double CoefficientDifference :
         {SetA.B0 - SetB.B0, SetA.B1 - SetB.B1, SetA.B2 - SetB.B2, SetA.A1 - SetB.A1, SetA.A2 - SetB.A2})
        ASSERT_GT(std::fabs(CoefficientDifference), 1e-6);

    TBasicPeakFilter Filter;
    Filter.SetGain(GainA);
    const std::vector<double> Signal = TestSignal(1024);
    long MatchesA = 0, MatchesB = 0, Mixed = 0, Switches = 0, Samples = 0;
    int Last = 0;
    auto Run = [&] {
        for (double X : Signal) {
            const double S1 = Filter.State1(), S2 = Filter.State2();
            const double Y = Filter.ProcessDouble(X);
            const double N1 = Filter.State1(), N2 = Filter.State2();
            const bool IsA = StepMatches(SetA, X, S1, S2, Y, N1, N2);
            const bool IsB = StepMatches(SetB, X, S1, S2, Y, N1, N2);
            const int Which = IsA ? 1 : IsB ? 2 : 0;
            MatchesA += IsA;
            MatchesB += IsB;
            Mixed += Which == 0;
            Switches += Which != 0 && Last != 0 && Which != Last;
            if (Which != 0) Last = Which;
            ++Samples;
        }
    };
    {
        TGainToggler Writer(Filter);
        const auto Start = std::chrono::steady_clock::now();
        while ((Samples < (1L << 18) || Switches < MinimumSwitches) &&
               std::chrono::steady_clock::now() - Start < StressTimeLimit) {
            Run();
            std::this_thread::yield();
        }
        Writer.Stop();
        EXPECT_TRUE(Writer.Done());
    }
    Run(); // picks up the writer's final set
    EXPECT_EQ(Mixed, 0) << "of " << Samples << " samples";
    EXPECT_GT(MatchesA, 0);
    EXPECT_GT(MatchesB, 0);
    EXPECT_GE(Switches, MinimumSwitches); // the reader did see the sets change while it ran
    EXPECT_EQ(Last, 1);
}

TEST(PeakFilterThreads, EveryBlockUsesOneCompleteCoefficientSet) {
    TBasicPeakFilter RefA, RefB;
    RefA.SetGain(GainA);
    RefB.SetGain(GainB);
    const CoefficientSet SetA = SetOf(RefA), SetB = SetOf(RefB);

    TBasicPeakFilter Filter;
    Filter.SetGain(GainA);
    const std::vector<double> Signal = TestSignal(64);
    long Mixed = 0, Blocks = 0, BlocksA = 0, BlocksB = 0;
    TGainToggler Writer(Filter);
    const auto Start = std::chrono::steady_clock::now();
    while ((Blocks < 4096 || BlocksA < MinimumSwitches || BlocksB < MinimumSwitches) &&
           std::chrono::steady_clock::now() - Start < StressTimeLimit) {
        std::vector<double> Block = Signal;
        const double S1 = Filter.State1(), S2 = Filter.State2();
        Filter.ProcessBlockDouble(Block.data(), static_cast<int>(Block.size()));
        // Replay the block with one set: every sample and the final state must follow it.
        auto Replays = [&](const CoefficientSet& C) {
            double R1 = S1, R2 = S2;
            for (size_t i = 0; i < Block.size(); ++i) {
                const double X = Signal[i], Y = Block[i];
                const double N1 = C.B1 * X - C.A1 * Y + R2, N2 = C.B2 * X - C.A2 * Y;
                if (!StepMatches(C, X, R1, R2, Y, N1, N2)) return false;
                R1 = N1;
                R2 = N2;
            }
            return R1 == Filter.State1() && R2 == Filter.State2();
        };
        const bool IsA = Replays(SetA), IsB = Replays(SetB);
        BlocksA += IsA;
        BlocksB += IsB;
        Mixed += !IsA && !IsB;
        ++Blocks;
        if (Blocks % 16 == 0) std::this_thread::yield();
    }
    Writer.Stop();
    EXPECT_EQ(Mixed, 0) << "of " << Blocks << " blocks";
    EXPECT_GE(BlocksA, MinimumSwitches);
    EXPECT_GE(BlocksB, MinimumSwitches);
}

} // namespace
