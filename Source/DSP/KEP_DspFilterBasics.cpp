/*
 * Turns gain, corner frequency and bandwidth into biquad coefficients, one formula set per filter
 * type. Each ComputeCoefficients reads the shared parameters through the base class accessors and
 * writes FB0 to FA2. Every recursive type multiplies by t, the reciprocal of the leading
 * denominator term, so the denominator is 1 + FA1 z^-1 + FA2 z^-2 with the 1 left implicit. The
 * closed-form responses of highcut and lowcut rely on the fixed numerator shape their own formulas
 * produce.
 */
#include "KEP_DspFilterBasics.h"

#include <cmath>
#include <numbers>

namespace {
// Damping factor of a second-order Butterworth section 1 + sqrt 2 K + K^2; the four tangent
// shelves use it in their gain-scaled half.
constexpr double Sqrt2 = 1.4142135623730951;
} // namespace

// Defines the class reference, named after the class itself, and the constructor.
// UpdateCoefficients is called from the constructor of the final class because a virtual call made
// in a base constructor could not reach this class's ComputeCoefficients yet.
#define KEP_BASIC_FILTER_CLASS(Name)                                                                         \
    const TDspProcessorClass Name::ProcessorClass{#Name, &CreateDspProcessor<Name>};                         \
    Name::Name() { UpdateCoefficients(); }

KEP_BASIC_FILTER_CLASS(TBasicGainFilter)
KEP_BASIC_FILTER_CLASS(TBasicPeakFilter)
KEP_BASIC_FILTER_CLASS(TBasicAllpassFilter)
KEP_BASIC_FILTER_CLASS(TBasicLowShelfFilter)
KEP_BASIC_FILTER_CLASS(TBasicLowShelfAFilter)
KEP_BASIC_FILTER_CLASS(TBasicLowShelfBFilter)
KEP_BASIC_FILTER_CLASS(TBasicHighShelfAFilter)
KEP_BASIC_FILTER_CLASS(TBasicHighShelfBFilter)
KEP_BASIC_FILTER_CLASS(TBasicHighcutFilter)
KEP_BASIC_FILTER_CLASS(TBasicLowcutFilter)
KEP_BASIC_FILTER_CLASS(TBasicBandpassFilter)
KEP_BASIC_FILTER_CLASS(TBasicNotchFilter)

// ---- TBasicGainFilter

void TBasicGainFilter::ComputeCoefficients() {
    FB0 = GainLinear();
    FB1 = 0.0;
    FB2 = 0.0;
    FA1 = 0.0;
    FA2 = 0.0;
}

// Reading B0 alone gives the full result because the other four coefficients are 0, so no filter
// state is touched.
double TBasicGainFilter::ProcessDouble(double Input) { return TakeCoefficients().B0 * Input; }

long double TBasicGainFilter::ProcessExtended(long double Input) { return TakeCoefficients().B0 * Input; }

// ---- TBasicPeakFilter

void TBasicPeakFilter::ComputeCoefficients() {
    // Numerator and denominator share the term g and differ only in G * Al against Al. At W0 the
    // shared part cancels and the ratio is G; at DC both sum to 2g(1 - c), which gives 1. With G =
    // 1 the two are identical.
    const double g = GainRoot(), G = GainLinear(), c = CosW(), Al = Alpha();
    const double t = 1.0 / (g + Al);
    FB0 = (g + G * Al) * t;
    FB1 = -2.0 * c * g * t;
    FB2 = (g - G * Al) * t;
    FA1 = FB1;
    FA2 = (g - Al) * t;
}

// ---- TBasicAllpassFilter

void TBasicAllpassFilter::ComputeCoefficients() {
    const double G = GainLinear(), c = CosW(), Al = Alpha();
    const double t = 1.0 / (1.0 + Al);
    FB0 = G * (1.0 - Al) * t;
    FB1 = -2.0 * c * G * t;
    // The exact value of G * (1 + Al) * t. The numerator is G times the denominator in reverse
    // order (FB0 = G * FA2, FB1 = G * FA1), which is what keeps the magnitude at G for every
    // frequency; changing one side alone breaks that.
    FB2 = G;
    FA1 = -2.0 * c * t;
    FA2 = (1.0 - Al) * t;
}

// ---- TBasicLowShelfFilter

void TBasicLowShelfFilter::ComputeCoefficients() {
    // A is the root of the shelf gain, not the gain: at DC the sums are 4A^2(1 - c) over 4(1 - c),
    // so the shelf reaches A^2 = G. At 12 dB, A is about 2 and G about 4.
    const double A = GainRoot(), c = CosW(), Al = Alpha();
    const double Beta = 2.0 * std::sqrt(A) * Al;
    const double t = 1.0 / ((A + 1.0) + (A - 1.0) * c + Beta);
    FB0 = A * ((A + 1.0) - (A - 1.0) * c + Beta) * t;
    FB1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * c) * t;
    FB2 = A * ((A + 1.0) - (A - 1.0) * c - Beta) * t;
    FA1 = -2.0 * ((A - 1.0) + (A + 1.0) * c) * t;
    FA2 = ((A + 1.0) + (A - 1.0) * c - Beta) * t;
}

// ---- Shelves from the tangent substitution

void TBasicLowShelfAFilter::ComputeCoefficients() {
    const double g = GainRoot(), G = GainLinear(), BW = Bandwidth();
    // Half-angle form of the tangent, built from the sine and cosine at hand. At a quarter of the
    // sample rate it is 1 / (1 + 0) = 1.
    const double K = SinW() / (1.0 + CosW()), K2 = K * K;
    const double t = 1.0 / (1.0 + BW * K + K2);
    // G scales only the K2 term, which decides the DC gain: the coefficients sum to 4 G K2 over 4
    // K2. At half the sample rate the alternating sums are 4 over 4, so the gain there is 1.
    FB0 = (1.0 + Sqrt2 * g * K + G * K2) * t;
    FB1 = 2.0 * (G * K2 - 1.0) * t;
    FB2 = (1.0 - Sqrt2 * g * K + G * K2) * t;
    FA1 = 2.0 * (K2 - 1.0) * t;
    FA2 = (1.0 - BW * K + K2) * t;
}

void TBasicLowShelfBFilter::ComputeCoefficients() {
    const double g = GainRoot(), G = GainLinear(), BW = Bandwidth();
    const double K = SinW() / (1.0 + CosW()), K2 = K * K;
    // This is the reciprocal of LowShelfA at gain 1/G, so A at -6 dB followed by B at +6 dB
    // cancels when frequency and bandwidth match.
    const double t = 1.0 / (1.0 + Sqrt2 * K / g + K2 / G);
    FB0 = (1.0 + BW * K + K2) * t;
    FB1 = 2.0 * (K2 - 1.0) * t;
    FB2 = (1.0 - BW * K + K2) * t;
    FA1 = 2.0 * (K2 / G - 1.0) * t;
    FA2 = (1.0 - Sqrt2 * K / g + K2 / G) * t;
}

void TBasicHighShelfAFilter::ComputeCoefficients() {
    const double g = GainRoot(), G = GainLinear(), BW = Bandwidth();
    const double K = SinW() / (1.0 + CosW()), K2 = K * K;
    const double t = 1.0 / (1.0 + BW * K + K2);
    // Here G sits on the constant term instead of K2, which moves the shelf to the top: 4 K2 over
    // 4 K2 at DC, 4 G over 4 at half the sample rate.
    FB0 = (G + Sqrt2 * g * K + K2) * t;
    FB1 = 2.0 * (K2 - G) * t;
    FB2 = (G - Sqrt2 * g * K + K2) * t;
    FA1 = 2.0 * (K2 - 1.0) * t;
    FA2 = (1.0 - BW * K + K2) * t;
}

void TBasicHighShelfBFilter::ComputeCoefficients() {
    const double g = GainRoot(), G = GainLinear(), BW = Bandwidth();
    const double K = SinW() / (1.0 + CosW()), K2 = K * K;
    const double t = 1.0 / (1.0 + Sqrt2 * g * K + G * K2);
    // The factor G in front of the numerator offsets the G * K2 in the denominator at DC. Without
    // it the filter would have gain 1/G at DC and 1 at the top.
    FB0 = G * (1.0 + BW * K + K2) * t;
    FB1 = 2.0 * G * (K2 - 1.0) * t;
    FB2 = G * (1.0 - BW * K + K2) * t;
    FA1 = 2.0 * (G * K2 - 1.0) * t;
    FA2 = (1.0 - Sqrt2 * g * K + G * K2) * t;
}

// ---- TBasicHighcutFilter

void TBasicHighcutFilter::ComputeCoefficients() {
    const double G = GainLinear(), c = CosW(), Al = Alpha();
    const double t = 1.0 / (1.0 + Al);
    // The coefficients sum to 4 * FB0 = 2G(1 - c)t at DC, against 2(1 - c)t below, hence gain G.
    // The 1:2:1 pattern puts a double zero at half the sample rate, and both response methods
    // depend on it.
    FB0 = G * (1.0 - c) * 0.5 * t;
    FB1 = 2.0 * FB0;
    FB2 = FB0;
    FA1 = -2.0 * c * t;
    FA2 = (1.0 - Al) * t;
}

// The numerator is B0 (1 + z^-1)^2 = B0 4 cos^2(w/2) e^-jw on the unit circle.
double TBasicHighcutFilter::SquaredMagnitudeAt(double Freq) const {
    const double W = 2.0 * std::numbers::pi * Freq * SampleInterval();
    const double C = std::cos(W), Half = std::cos(0.5 * W);
    // Square of 4 * FB0 * cos^2(w/2), hence 16 and the fourth power.
    const double Numerator = 16.0 * FB0 * FB0 * Half * Half * Half * Half;
    return Numerator / DenominatorSquaredMagnitude(C);
}

std::complex<double> TBasicHighcutFilter::ResponseAt64(double Freq) const {
    const double W = 2.0 * std::numbers::pi * Freq * SampleInterval();
    const std::complex<double> Z1 = std::polar(1.0, -W);
    const double Half = std::cos(0.5 * W);
    return 4.0 * FB0 * Half * Half * Z1 / (1.0 + FA1 * Z1 + FA2 * Z1 * Z1);
}

// ---- TBasicLowcutFilter

void TBasicLowcutFilter::ComputeCoefficients() {
    const double G = GainLinear(), c = CosW(), Al = Alpha();
    const double t = 1.0 / (1.0 + Al);
    // Mirror of the highcut: 1 + c and the 1:-2:1 pattern give G at half the sample rate and a
    // double zero at DC.
    FB0 = G * (1.0 + c) * 0.5 * t;
    FB1 = -2.0 * FB0;
    FB2 = FB0;
    FA1 = -2.0 * c * t;
    FA2 = (1.0 - Al) * t;
}

// The numerator is B0 (1 - z^-1)^2 = -B0 4 sin^2(w/2) e^-jw on the unit circle.
double TBasicLowcutFilter::SquaredMagnitudeAt(double Freq) const {
    const double W = 2.0 * std::numbers::pi * Freq * SampleInterval();
    const double C = std::cos(W), Half = std::sin(0.5 * W);
    const double Numerator = 16.0 * FB0 * FB0 * Half * Half * Half * Half;
    return Numerator / DenominatorSquaredMagnitude(C);
}

std::complex<double> TBasicLowcutFilter::ResponseAt64(double Freq) const {
    const double W = 2.0 * std::numbers::pi * Freq * SampleInterval();
    const std::complex<double> Z1 = std::polar(1.0, -W);
    const double Half = std::sin(0.5 * W);
    // The minus sign comes from 1 - z^-1 = 2j sin(w/2) e^(-jw/2), whose square carries j^2 = -1.
    // Dropping it would leave the magnitude right but turn the phase by pi.
    return -4.0 * FB0 * Half * Half * Z1 / (1.0 + FA1 * Z1 + FA2 * Z1 * Z1);
}

// ---- TBasicBandpassFilter

void TBasicBandpassFilter::ComputeCoefficients() {
    const double G = GainLinear(), c = CosW(), Al = Alpha();
    const double t = 1.0 / (1.0 + Al);
    // The numerator G * Al * (1 - z^-2) vanishes at DC and at half the sample rate; at W0 it is G
    // times the denominator.
    FB0 = G * Al * t;
    FB1 = 0.0;
    FB2 = -FB0;
    FA1 = -2.0 * c * t;
    FA2 = (1.0 - Al) * t;
}

// ---- TBasicNotchFilter

void TBasicNotchFilter::ComputeCoefficients() {
    const double G = GainLinear(), c = CosW(), Al = Alpha();
    const double t = 1.0 / (1.0 + Al);
    // The numerator zeros lie on the unit circle at W0, so the response there is 0, while at DC
    // both sums contain 2 - 2c and leave G.
    FB0 = G * t;
    FB1 = -2.0 * c * G * t;
    FB2 = G * t;
    FA1 = -2.0 * c * t;
    FA2 = (1.0 - Al) * t;
}
