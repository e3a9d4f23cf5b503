// The twelve basic types checked against independent evidence: the magnitude and phase that a
// sine measured through ProcessDouble shows in steady state, the polynomials evaluated directly
// from the coefficients, the roots of those polynomials, and each type's defining levels.
#include "KEP_DspFilterBasics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <numbers>
#include <ostream>
#include <string>

namespace {

struct FilterType {
    const char* Name;
    const TDspProcessorClass* Class;
};

const FilterType AllTypes[] = {
    {"Gain", &TBasicGainFilter::ProcessorClass},
    {"Peak", &TBasicPeakFilter::ProcessorClass},
    {"Allpass", &TBasicAllpassFilter::ProcessorClass},
    {"LowShelf", &TBasicLowShelfFilter::ProcessorClass},
    {"LowShelfA", &TBasicLowShelfAFilter::ProcessorClass},
    {"LowShelfB", &TBasicLowShelfBFilter::ProcessorClass},
    {"HighShelfA", &TBasicHighShelfAFilter::ProcessorClass},
    {"HighShelfB", &TBasicHighShelfBFilter::ProcessorClass},
    {"Highcut", &TBasicHighcutFilter::ProcessorClass},
    {"Lowcut", &TBasicLowcutFilter::ProcessorClass},
    {"Bandpass", &TBasicBandpassFilter::ProcessorClass},
    {"Notch", &TBasicNotchFilter::ProcessorClass},
};

struct Setting {
    double Gain, Frequency, Bandwidth, SampleRate;
};

const Setting Settings[] = {
    {6.0, 1000.0, 1.0, 44100.0},
    {-9.0, 3000.0, 0.5, 44100.0},
    {3.0, 200.0, 2.0, 48000.0},
};

// Probe frequencies in whole Hz: one second of samples then holds whole periods.
const double ProbeFrequencies[] = {50.0, 200.0, 1000.0, 2500.0, 9000.0, 18000.0};

std::unique_ptr<TBiquadIIRFilter> Make(const FilterType& Type, const Setting& S) {
    std::unique_ptr<TDspSampleRatePersistent> Object = Type.Class->Create();
    std::unique_ptr<TBiquadIIRFilter> Filter(dynamic_cast<TBiquadIIRFilter*>(Object.release()));
    Filter->SetSampleRate(S.SampleRate);
    Filter->SetGain(S.Gain);
    Filter->SetFrequency(S.Frequency);
    Filter->SetBandwidth(S.Bandwidth);
    return Filter;
}

std::string Describe(const FilterType& Type, const Setting& S, double Probe) {
    return std::string(Type.Name) + " gain " + std::to_string(S.Gain) + " f " + std::to_string(S.Frequency) +
           " bw " + std::to_string(S.Bandwidth) + " fs " + std::to_string(S.SampleRate) + " probe " +
           std::to_string(Probe);
}

void PrintTo(const FilterType& Type, std::ostream* Out) { *Out << Type.Name; }

// The tests that hold for every type, one row per type.
class BasicFilterType : public ::testing::TestWithParam<FilterType> {};

// H(e^jw) straight from the five coefficients.
std::complex<double> DirectResponse(const TBiquadIIRFilter& F, double Freq) {
    const double W = 2.0 * std::numbers::pi * Freq / F.SampleRate();
    const std::complex<double> Z1 = std::exp(std::complex<double>(0.0, -W));
    return (F.B0() + F.B1() * Z1 + F.B2() * Z1 * Z1) / (1.0 + F.A1() * Z1 + F.A2() * Z1 * Z1);
}

// Runs a unit sine of Probe Hz through ProcessDouble until the transient has died away, then
// correlates one second of output with sine and cosine: amplitude and phase of the response.
void MeasureSine(TBiquadIIRFilter& Filter, double Probe, double& Amplitude, double& Phase) {
    const double Fs = Filter.SampleRate();
    double Radius = 0.0;
    for (const std::complex<float>& Pole : Filter.Poles()) Radius = std::max(Radius, double(std::abs(Pole)));
    const long Settle =
        Radius > 0.0 ? std::min(400000L, static_cast<long>(std::log(1e-13) / std::log(Radius)) + 64) : 64L;
    const long Length = static_cast<long>(Fs);
    const double W = 2.0 * std::numbers::pi * Probe / Fs;
    double SumSin = 0.0, SumCos = 0.0;
    for (long n = 0; n < Settle + Length; ++n) {
        const double Phi = W * static_cast<double>(n % Length);
        const double Y = Filter.ProcessDouble(std::sin(Phi));
        if (n >= Settle) {
            SumSin += Y * std::sin(Phi);
            SumCos += Y * std::cos(Phi);
        }
    }
    Amplitude = 2.0 / static_cast<double>(Length) * std::hypot(SumSin, SumCos);
    Phase = std::atan2(SumCos, SumSin);
}

TEST_P(BasicFilterType, MagnitudeAndPhaseMatchASineMeasuredThroughProcessDouble) {
    const FilterType& Type = GetParam();
    // The correlation over whole periods adds only rounding; the general magnitude formula loses a
    // few digits far below the passband (1.2e-6 dB at -80 dB).
    constexpr double MagnitudeToleranceDb = 1e-5;
    constexpr double PhaseTolerance = 1e-7; // radians
    constexpr double DeepLevelDb = -100.0;  // below this the level is checked linearly
    for (const Setting& S : Settings) {
        for (double Probe : ProbeFrequencies) {
            std::unique_ptr<TBiquadIIRFilter> Filter = Make(Type, S);
            double Amplitude = 0, Phase = 0;
            MeasureSine(*Filter, Probe, Amplitude, Phase);
            const double Db = Filter->MagnitudeDbAt(Probe);
            if (Db > DeepLevelDb) {
                EXPECT_NEAR(20.0 * std::log10(Amplitude), Db, MagnitudeToleranceDb)
                    << Describe(Type, S, Probe);
                const double PhaseError =
                    std::remainder(Phase - Filter->PhaseAt(Probe), 2.0 * std::numbers::pi);
                EXPECT_NEAR(PhaseError, 0.0, PhaseTolerance) << Describe(Type, S, Probe);
            } else {
                EXPECT_NEAR(Amplitude, std::pow(10.0, Db / 20.0), 1e-9) << Describe(Type, S, Probe);
            }
        }
    }
}

TEST_P(BasicFilterType, ResponseQueriesAgreeWithThePolynomials) {
    const FilterType& Type = GetParam();
    for (const Setting& S : Settings) {
        std::unique_ptr<TBiquadIIRFilter> Filter = Make(Type, S);
        for (double Probe : ProbeFrequencies) {
            const std::complex<double> H = DirectResponse(*Filter, Probe);
            const std::complex<double> R64 = Filter->ResponseAt64(Probe);
            const std::complex<float> R32 = Filter->ResponseAt32(Probe);
            // Relative to the response, with a floor for the exact zero of the notch; the
            // general magnitude formula cancels to about 3e-7 far below a lowcut's corner.
            const double Floor = 1e-12;
            EXPECT_LE(std::abs(R64 - H), 1e-9 * std::abs(H) + Floor) << Describe(Type, S, Probe);
            EXPECT_LE(std::abs(std::complex<double>(R32) - H), 1e-6 * std::abs(H) + Floor)
                << Describe(Type, S, Probe);
            EXPECT_DOUBLE_EQ(Filter->RealPartAt(Probe), R64.real());
            EXPECT_DOUBLE_EQ(Filter->ImaginaryPartAt(Probe), R64.imag());
            if (std::abs(H) > 1e-9) {
                const double PhaseError =
                    std::remainder(Filter->PhaseAt(Probe) - std::arg(H), 2.0 * std::numbers::pi);
                EXPECT_NEAR(PhaseError, 0.0, 1e-9) << Describe(Type, S, Probe);
            }
            EXPECT_LE(std::fabs(Filter->SquaredMagnitudeAt(Probe) - std::norm(H)),
                      1e-6 * std::norm(H) + Floor)
                << Describe(Type, S, Probe);
        }
    }
}

TEST_P(BasicFilterType, PolesAndZerosAreTheRootsOfDenominatorAndNumerator) {
    const FilterType& Type = GetParam();
    constexpr double RootTolerance = 1e-5; // roots are kept as 32-bit floats
    for (const Setting& S : Settings) {
        std::unique_ptr<TBiquadIIRFilter> F = Make(Type, S);
        const std::string What = Describe(Type, S, 0);
        // Denominator z^2 + A1 z + A2: sum of roots -A1, product A2 (Vieta).
        const std::complex<double> P0(F->Poles()[0]), P1(F->Poles()[1]);
        EXPECT_NEAR(std::abs(P0 + P1 + F->A1()), 0.0, RootTolerance) << What;
        EXPECT_NEAR(std::abs(P0 * P1 - F->A2()), 0.0, RootTolerance) << What;
        EXPECT_LT(std::abs(P0), 1.0) << What; // stable
        EXPECT_LT(std::abs(P1), 1.0) << What;
        if (P0.imag() != 0.0) {
            EXPECT_GT(P0.imag(), 0.0) << What;
            EXPECT_FLOAT_EQ(float(P1.imag()), float(-P0.imag())) << What;
        }
        // Numerator B0 z^2 + B1 z + B2.
        if (F->B0() != 0.0) {
            const std::complex<double> Z0(F->Zeros()[0]), Z1(F->Zeros()[1]);
            const double Size = std::fabs(F->B0()) + std::fabs(F->B1()) + std::fabs(F->B2());
            for (const std::complex<double>& Z : {Z0, Z1})
                EXPECT_LT(std::abs(F->B0() * Z * Z + F->B1() * Z + F->B2()) / Size, RootTolerance) << What;
            EXPECT_NEAR(std::abs(Z0 * Z1 - F->B2() / F->B0()), 0.0, RootTolerance) << What;
        }
    }
}

TEST(BasicFilters, GainHasItsRootsAtTheOriginAndABandpassWithoutBandwidthNoFiniteZero) {
    // A pure gain G z^2 / z^2: both poles and both zeros at the origin.
    TBasicGainFilter Gain;
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(Gain.Poles()[i], std::complex<float>(0.0f, 0.0f));
        EXPECT_EQ(Gain.Zeros()[i], std::complex<float>(0.0f, 0.0f));
    }
    // A bandpass with no bandwidth term has B0 = B2 = 0: no finite zero is left to report.
    TBasicBandpassFilter Bandpass;
    Bandpass.SetFrequency(22050.0);
    EXPECT_EQ(Bandpass.B0(), 0.0);
    EXPECT_TRUE(std::isinf(Bandpass.Zeros()[0].real()));
    EXPECT_TRUE(std::isinf(Bandpass.Zeros()[1].real()));
}

TEST(BasicFilters, EachTypeHasItsDefiningLevels) {
    // At 44.1 kHz, 1 kHz, one octave, +6 dB: levels in dB at 1 Hz, at the centre and at 20 kHz.
    // A second-order slope far from the corner follows G (f/fc)^2 (lowcut below it) or
    // G (fc/f)^2 with the zero at half the sample rate pulling further down (highcut above it).
    constexpr double G = 6.0;
    enum class Kind { None, Near, Below };
    struct Level {
        Kind K;
        double Db, Tolerance;
    };
    constexpr Level Free{Kind::None, 0, 0};
    struct Levels {
        const char* Name;
        Level Dc, Centre, Top;
    };
    const Levels Table[] = {
        {"Gain", {Kind::Near, G, 1e-5}, {Kind::Near, G, 1e-5}, {Kind::Near, G, 1e-5}},
        {"Peak", {Kind::Near, 0.0, 1e-5}, {Kind::Near, G, 1e-5}, {Kind::Near, 0.0, 0.02}},
        {"Allpass", {Kind::Near, G, 1e-5}, {Kind::Near, G, 1e-5}, {Kind::Near, G, 1e-5}},
        {"LowShelf", {Kind::Near, G, 1e-5}, Free, {Kind::Near, 0.0, 0.02}},
        {"LowShelfA", {Kind::Near, G, 1e-5}, Free, {Kind::Near, 0.0, 0.02}},
        {"LowShelfB", {Kind::Near, G, 1e-5}, Free, {Kind::Near, 0.0, 0.02}},
        {"HighShelfA", {Kind::Near, 0.0, 1e-5}, Free, {Kind::Near, G, 0.1}},
        {"HighShelfB", {Kind::Near, 0.0, 1e-5}, Free, {Kind::Near, G, 0.1}},
        {"Highcut", {Kind::Near, G, 1e-5}, Free, {Kind::Below, G - 52.0, 0}},
        {"Lowcut", {Kind::Near, G - 120.0, 0.1}, Free, {Kind::Near, G, 0.02}},
        {"Bandpass", {Kind::Below, -50.0, 0}, {Kind::Near, G, 1e-5}, {Kind::Below, -15.0, 0}},
        {"Notch", {Kind::Near, G, 1e-5}, {Kind::Below, -200.0, 0}, {Kind::Near, G, 0.02}},
    };
    for (size_t i = 0; i < std::size(AllTypes); ++i) {
        const Levels& L = Table[i];
        ASSERT_STREQ(L.Name, AllTypes[i].Name);
        std::unique_ptr<TBiquadIIRFilter> F = Make(AllTypes[i], {G, 1000.0, 1.0, 44100.0});
        auto Check = [&](const Level& Expected, double Freq) {
            const double Actual = F->MagnitudeDbAt(Freq);
            if (Expected.K == Kind::Near) {
                EXPECT_NEAR(Actual, Expected.Db, Expected.Tolerance) << L.Name << " at " << Freq;
            } else if (Expected.K == Kind::Below) {
                EXPECT_LT(Actual, Expected.Db) << L.Name << " at " << Freq;
            }
        };
        Check(L.Dc, 1.0);
        Check(L.Centre, 1000.0);
        Check(L.Top, 20000.0);
    }
}

TEST(BasicFilters, CutsAndBoostsMirrorForThePeak) {
    for (const Setting& S : Settings) {
        TBasicPeakFilter Boost, Cut;
        for (TBasicPeakFilter* F : {&Boost, &Cut}) {
            F->SetSampleRate(S.SampleRate);
            F->SetFrequency(S.Frequency);
            F->SetBandwidth(S.Bandwidth);
        }
        Boost.SetGain(std::fabs(S.Gain));
        Cut.SetGain(-std::fabs(S.Gain));
        for (double Probe : ProbeFrequencies)
            EXPECT_NEAR(Boost.MagnitudeDbAt(Probe), -Cut.MagnitudeDbAt(Probe), 1e-5) << Probe;
    }
}

TEST_P(BasicFilterType, ClassReferencesCreateTheirOwnType) {
    const FilterType& Type = GetParam();
    std::unique_ptr<TDspSampleRatePersistent> Object = Type.Class->Create();
    ASSERT_NE(Object, nullptr);
    EXPECT_EQ(std::string(Type.Class->Name), std::string("TBasic") + Type.Name + "Filter");
    auto* Filter = dynamic_cast<TBiquadIIRFilter*>(Object.get());
    ASSERT_NE(Filter, nullptr) << Type.Name;
    EXPECT_EQ(Filter->Frequency(), 1000.0);
    EXPECT_EQ(Filter->SampleRate(), 44100.0);
    // Ready from construction: a gain-type filter at 0 dB leaves a constant signal alone.
    double Y = 0;
    for (int i = 0; i < 20000; ++i) Y = Filter->ProcessDouble(1.0);
    const double Dc = Filter->MagnitudeDbAt(1e-6);
    if (Dc > -100.0) {
        EXPECT_NEAR(20.0 * std::log10(std::fabs(Y)), Dc, 1e-6) << Type.Name;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, BasicFilterType, ::testing::ValuesIn(AllTypes),
                         [](const ::testing::TestParamInfo<FilterType>& Info) {
                             return std::string(Info.param.Name);
                         });

} // namespace
