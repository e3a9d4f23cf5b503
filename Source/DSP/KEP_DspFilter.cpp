/*
 * Turns gain, frequency, bandwidth and sample rate into biquad coefficients and runs the
 * second-order recurrence over samples. A changed parameter refreshes its derived values, then the
 * coefficients, then the roots, publishes the set and finally notifies. Publishing swaps slot
 * indices through one atomic mailbox, from which the processing methods fetch a new set before a
 * sample or block. The response queries read the control side's own coefficients, so they can be
 * ahead of what the processing side is using.
 */
#include "KEP_DspFilter.h"

#include "KEP_Common.h"
#include "KEP_Math.h"

#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

namespace {

// Lies just below pi, so cos(W / 2) in ComputeAlpha stays above 0 at and beyond half the sample
// rate.
constexpr double AngularFrequencyLimit = 3.141;
constexpr double MinimumFrequency = 1e-10;
// Keeps the divisor 2 * FBandwidth in ComputeAlpha away from 0.
constexpr double MinimumBandwidth = 0.001;

// Sums of the integer recurrence wrap modulo 2^64 instead of overflowing.
inline int64_t WrapAdd(int64_t A, int64_t B) {
    return static_cast<int64_t>(static_cast<uint64_t>(A) + static_cast<uint64_t>(B));
}
inline int64_t WrapSub(int64_t A, int64_t B) {
    return static_cast<int64_t>(static_cast<uint64_t>(A) - static_cast<uint64_t>(B));
}
inline int64_t RoundedProduct(double Coefficient, double Sample) {
    // llrint follows the current rounding mode; by default ties go to the even integer, so 0.5 * 5
    // gives 2.
    return static_cast<int64_t>(std::llrint(Coefficient * Sample));
}

// Roots of A z^2 + B z + C, computed without cancellation.
std::array<std::complex<double>, 2> QuadraticRoots(double A, double B, double C) {
    constexpr double Infinite = std::numeric_limits<double>::infinity();
    if (A == 0.0) {
        if (B == 0.0) return {std::complex<double>(Infinite, 0.0), std::complex<double>(Infinite, 0.0)};
        // The equation is linear here: B = 2 and C = -1 give the root 0.5.
        return {std::complex<double>(-C / B, 0.0), std::complex<double>(Infinite, 0.0)};
    }
    const double Discriminant = B * B - 4.0 * A * C;
    if (Discriminant >= 0.0) {
        // Giving the square root the sign of B adds two magnitudes instead of subtracting them;
        // the other root follows from the product of the roots, C / A. For 1, -3, 2 the
        // discriminant is 1, Q is 2 and the roots are 2 and 1.
        const double Q = -0.5 * (B + std::copysign(std::sqrt(Discriminant), B));
        // B and C are both 0 here, and C / Q would be 0 / 0.
        if (Q == 0.0) return {std::complex<double>(0.0, 0.0), std::complex<double>(0.0, 0.0)};
        return {std::complex<double>(Q / A, 0.0), std::complex<double>(C / Q, 0.0)};
    }
    const double Re = -B / (2.0 * A);
    // fabs keeps the root with the positive imaginary part first even when A is negative.
    const double Im = std::fabs(std::sqrt(-Discriminant) / (2.0 * A));
    return {std::complex<double>(Re, Im), std::complex<double>(Re, -Im)};
}

std::array<std::complex<float>, 2> ToSingle(const std::array<std::complex<double>, 2>& Roots) {
    return {std::complex<float>(Roots[0]), std::complex<float>(Roots[1])};
}

} // namespace

// ---- TCustomFilter

TCustomFilter::TCustomFilter() : FSampleInterval(1.0 / SampleRate()) {}

void TCustomFilter::ComputeSampleInterval() { FSampleInterval = 1.0 / SampleRate(); }

void TCustomFilter::SampleRateDependentUpdate() { ComputeSampleInterval(); }

void TCustomFilter::SampleRateUpdated() {
    SampleRateDependentUpdate();
    TDspSampleRatePersistent::SampleRateUpdated();
}

// ---- TCustomGainFrequencyFilter

TCustomGainFrequencyFilter::TCustomGainFrequencyFilter() {
    // Overrides in derived classes can't be reached during construction, which is why
    // TCustomBandwidthIIRFilter computes alpha again in its own constructor.
    TCustomGainFrequencyFilter::ComputeAngularFrequency();
}

void TCustomGainFrequencyFilter::SetGain(double Value) {
    if (Value == FGain) return;
    FGain = Value;
    GainUpdated();
}

void TCustomGainFrequencyFilter::SetFrequency(double Value) {
    // Clamping before the comparison makes a second too-low value, such as 0 followed by -5, count
    // as unchanged.
    if (Value < MinimumFrequency) Value = MinimumFrequency;
    if (Value == FFrequency) return;
    FFrequency = Value;
    FrequencyUpdated();
}

void TCustomGainFrequencyFilter::ComputeAngularFrequency() {
    // The angle in half turns (1 at half the sample rate) gives exact sine and cosine there, so
    // that the bandwidth term sees a sine of exactly 0 instead of 1.2e-16.
    const double HalfTurns = 2.0 * FFrequency / SampleRate();
    // For 1000 Hz at 48000 Hz, HalfTurns is about 0.0417 and W0 about 0.131; at 24000 Hz HalfTurns
    // is 1 and the stored angle is capped.
    const double W0 = std::numbers::pi * HalfTurns;
    SinCosPi(HalfTurns, FSinW, FCosW);
    FAngularFrequency = W0 > AngularFrequencyLimit ? AngularFrequencyLimit : W0;
}

void TCustomGainFrequencyFilter::ComputeGainFactor() {
    // The amplitude at half the decibels is the square root of the full one, so one conversion
    // yields both: 12 dB gives a root of about 1.995 and a linear gain of about 3.981.
    const float HalfGain = 0.5f * static_cast<float>(FGain);
    FGainRoot = DecibelToAmplitude(HalfGain);
    FGainLinear = FGainRoot * FGainRoot;
}

void TCustomGainFrequencyFilter::FrequencyUpdated() {
    // The virtual call also refreshes alpha in bandwidth filters, so the coefficients are computed
    // from current values; notifying last lets listeners read the finished result.
    ComputeAngularFrequency();
    UpdateCoefficients();
    NotifyChanged();
}

void TCustomGainFrequencyFilter::GainUpdated() {
    ComputeGainFactor();
    UpdateCoefficients();
    NotifyChanged();
}

void TCustomGainFrequencyFilter::SampleRateDependentUpdate() {
    TCustomFilterWithOrder::SampleRateDependentUpdate();
    // Gain factors don't depend on the sample rate and are left alone. No notification is sent
    // here, since SampleRateUpdated calls its base afterwards.
    ComputeAngularFrequency();
    UpdateCoefficients();
}

void TCustomGainFrequencyFilter::UpdateCoefficients() {
    ComputeCoefficients();
    CoefficientsComputed();
}

void TCustomGainFrequencyFilter::AssignTo(TObject& Dest) const {
    if (auto* Target = dynamic_cast<TCustomGainFrequencyFilter*>(&Dest)) {
        // Writes the fields directly, so the target's derived values and coefficients stay stale
        // until TBiquadIIRFilter::AssignTo recomputes them.
        Target->FGain = FGain;
        Target->FFrequency = FFrequency;
    }
    TCustomFilterWithOrder::AssignTo(Dest);
}

// ---- TCustomBandwidthIIRFilter

TCustomBandwidthIIRFilter::TCustomBandwidthIIRFilter() { TCustomBandwidthIIRFilter::ComputeAlpha(); }

void TCustomBandwidthIIRFilter::SetBandwidth(double Value) {
    if (Value <= MinimumBandwidth) Value = MinimumBandwidth;
    if (Value == FBandwidth) return;
    FBandwidth = Value;
    BandwidthUpdated();
}

void TCustomBandwidthIIRFilter::ComputeAlpha() {
    const double W = AngularFrequency();
    const double S = SinW();
    // At half the sample rate the sine is 0 and the first form would multiply 0 by an infinite
    // sinh, giving NaN; the second form gives 0.
    if (S != 0.0)
        FAlpha = S * std::sinh(std::cos(0.5 * W) * Ln2Half * FBandwidth * W / S);
    else
        FAlpha = S / (2.0 * FBandwidth);
}

void TCustomBandwidthIIRFilter::BandwidthUpdated() {
    ComputeAlpha();
    UpdateCoefficients();
    NotifyChanged();
}

void TCustomBandwidthIIRFilter::ComputeAngularFrequency() {
    // Alpha is built from the new angle and sine, so the base has to run first.
    TCustomIIRFilter::ComputeAngularFrequency();
    ComputeAlpha();
}

void TCustomBandwidthIIRFilter::AssignTo(TObject& Dest) const {
    if (auto* Target = dynamic_cast<TCustomBandwidthIIRFilter*>(&Dest)) Target->FBandwidth = FBandwidth;
    TCustomIIRFilter::AssignTo(Dest);
}

// ---- TBiquadIIRFilter

TBiquadIIRFilter::TBiquadIIRFilter() { TBiquadIIRFilter::ClearState(); }

void TBiquadIIRFilter::SetFilterOrder(int /*Value*/) { throw EKEPError("Order is fixed!"); }

void TBiquadIIRFilter::CoefficientsComputed() {
    ComputePolesZeros();
    PublishCoefficients();
}

void TBiquadIIRFilter::ComputePolesZeros() {
    FPoles = ToSingle(QuadraticRoots(1.0, FA1, FA2));
    FZeros = ToSingle(QuadraticRoots(FB0, FB1, FB2));
}

void TBiquadIIRFilter::PublishCoefficients() {
    // The slot is filled before its index is exchanged. From the initial state the writer fills
    // slot 2, stores 6 (2 with the fresh flag) and gets slot 1 back. A second publish before any
    // pickup stores 5 and gets slot 2 back, so the set not yet taken is dropped in favour of the
    // newer one.
    FSlots[FWriterSlot] = TCoefficientSet{FB0, FB1, FB2, FA1, FA2};
    // Release hands the slot over; acquire makes sure the processing side has finished reading
    // the slot that comes back before it is written again.
    FWriterSlot = FMailbox.exchange(FWriterSlot | FreshFlag, std::memory_order_acq_rel) & SlotMask;
}

void TBiquadIIRFilter::TakeFreshCoefficients() {
    // Storing the index without the flag marks the mailbox as taken. The relaxed check in
    // TakeCoefficients is enough because this exchange does the acquiring, and only this side
    // clears the flag.
    FReaderSlot = FMailbox.exchange(FReaderSlot, std::memory_order_acq_rel) & SlotMask;
    FActive = FSlots[FReaderSlot];
}

void TBiquadIIRFilter::AssignTo(TObject& Dest) const {
    TCustomBandwidthIIRFilter::AssignTo(Dest);
    if (auto* Target = dynamic_cast<TBiquadIIRFilter*>(&Dest)) {
        // SampleRateDependentUpdate renews angle, alpha and coefficients and publishes them, but
        // not the gain factors, so these come first. The recurrence state isn't copied here.
        Target->ComputeGainFactor();
        Target->SampleRateDependentUpdate();
    }
}

long double TBiquadIIRFilter::ProcessExtended(long double Input) {
    const TCoefficientSet& C = TakeCoefficients();
    const long double Y = C.B0 * Input + FState1;
    // The sums are formed in long double, but the state is rounded to double between samples.
    FState1 = static_cast<double>(C.B1 * Input - C.A1 * Y + FState2);
    FState2 = static_cast<double>(C.B2 * Input - C.A2 * Y);
    return Y;
}

float TBiquadIIRFilter::ProcessSingle(float Input) {
    const TCoefficientSet& C = TakeCoefficients();
    const double X = Input;
    const double Y = C.B0 * X + FState1;
    // FState1 needs the old FState2, so the order matters. With B0 = 0.5, B1 = 0.25, A1 = -0.5,
    // the rest 0 and a cleared state, input 1 gives 0.5 and leaves FState1 at 0.5; a following 0
    // gives 0.5 and leaves 0.25.
    FState1 = C.B1 * X - C.A1 * Y + FState2;
    FState2 = C.B2 * X - C.A2 * Y;
    return static_cast<float>(Y);
}

int64_t TBiquadIIRFilter::ProcessInt64(int64_t Input) {
    const TCoefficientSet& C = TakeCoefficients();
    const double X = static_cast<double>(Input);
    // The doubles hold raw integer bits here, not numeric values. Clear the state when switching
    // between integer and floating forms: a stored 1.0 would be read as 4607182418800017408.
    const auto S1 = std::bit_cast<int64_t>(FState1);
    const auto S2 = std::bit_cast<int64_t>(FState2);
    const int64_t Y = WrapAdd(RoundedProduct(C.B0, X), S1);
    // The feedback uses the rounded output; beyond 2^53 this conversion can lose low bits.
    const double YWide = static_cast<double>(Y);
    FState1 =
        std::bit_cast<double>(WrapAdd(WrapSub(RoundedProduct(C.B1, X), RoundedProduct(C.A1, YWide)), S2));
    FState2 = std::bit_cast<double>(WrapSub(RoundedProduct(C.B2, X), RoundedProduct(C.A2, YWide)));
    return Y;
}

// The block forms take the coefficient set once per block and keep set and state in locals.
void TBiquadIIRFilter::ProcessBlockSingle(float* Data, int SampleCount) {
    const TCoefficientSet C = TakeCoefficients();
    double S1 = FState1;
    double S2 = FState2;
    for (int i = 0; i < SampleCount; ++i) {
        const double X = Data[i];
        const double Y = C.B0 * X + S1;
        S1 = C.B1 * X - C.A1 * Y + S2;
        S2 = C.B2 * X - C.A2 * Y;
        Data[i] = static_cast<float>(Y);
    }
    FState1 = S1;
    FState2 = S2;
}

void TBiquadIIRFilter::ProcessBlockDouble(double* Data, int SampleCount) {
    // Data points to doubles, like the members, so working on locals spares the compiler from
    // assuming that a store to Data[i] changes state or coefficients.
    const TCoefficientSet C = TakeCoefficients();
    double S1 = FState1;
    double S2 = FState2;
    for (int i = 0; i < SampleCount; ++i) {
        const double X = Data[i];
        const double Y = C.B0 * X + S1;
        S1 = C.B1 * X - C.A1 * Y + S2;
        S2 = C.B2 * X - C.A2 * Y;
        Data[i] = Y;
    }
    FState1 = S1;
    FState2 = S2;
}

double TBiquadIIRFilter::SquaredMagnitudeAt(double Freq) const {
    // Replacing cos 2w by 2C^2 - 1 leaves a single cosine to compute. At 0 Hz C is 1 and the
    // numerator becomes (B0 + B1 + B2)^2.
    const double C = std::cos(2.0 * std::numbers::pi * Freq * SampleInterval());
    const double Numerator =
        (FB0 - FB2) * (FB0 - FB2) + FB1 * FB1 + 2.0 * C * (FB1 * (FB0 + FB2) + 2.0 * C * FB0 * FB2);
    return Numerator / DenominatorSquaredMagnitude(C);
}

double TBiquadIIRFilter::DenominatorSquaredMagnitude(double CosOmega) const {
    const double C = CosOmega;
    // The numerator's formula with 1, A1 and A2 in place of B0, B1 and B2.
    return (1.0 - FA2) * (1.0 - FA2) + FA1 * FA1 + 2.0 * C * (FA1 * (1.0 + FA2) + 2.0 * C * FA2);
}

double TBiquadIIRFilter::MagnitudeDbAt(double Freq) const {
    // The factor is 10, not 20, because the magnitude is already squared: 0.25 gives about -6.02
    // dB, and an exact zero gives minus infinity.
    return 10.0 * std::log10(SquaredMagnitudeAt(Freq));
}

double TBiquadIIRFilter::RealPartAt(double Freq) const { return ResponseAt64(Freq).real(); }

double TBiquadIIRFilter::ImaginaryPartAt(double Freq) const { return ResponseAt64(Freq).imag(); }

double TBiquadIIRFilter::PhaseAt(double Freq) const { return std::arg(ResponseAt64(Freq)); }

std::complex<double> TBiquadIIRFilter::ResponseAt64(double Freq) const {
    const double W = 2.0 * std::numbers::pi * Freq * SampleInterval();
    // Z1 stands for a delay of one sample and Z2 for two. At half the sample rate they are -1 and
    // 1, so the result is (B0 - B1 + B2) / (1 - A1 + A2).
    const std::complex<double> Z1 = std::polar(1.0, -W);
    const std::complex<double> Z2 = std::polar(1.0, -2.0 * W);
    return (FB0 + FB1 * Z1 + FB2 * Z2) / (1.0 + FA1 * Z1 + FA2 * Z2);
}

std::complex<float> TBiquadIIRFilter::ResponseAt32(double Freq) const {
    return std::complex<float>(ResponseAt64(Freq));
}

void TBiquadIIRFilter::SaveState() { FSavedStates.emplace_back(FState1, FState2); }

void TBiquadIIRFilter::RestoreState() {
    if (FSavedStates.empty()) return;
    FState1 = FSavedStates.back().first;
    FState2 = FSavedStates.back().second;
    FSavedStates.pop_back();
}

// Leaves the saved states alone, so a later RestoreState still brings back an earlier pair.
void TBiquadIIRFilter::ClearState() {
    FState1 = 0.0;
    FState2 = 0.0;
}

void TBiquadIIRFilter::ClearStateInt64() {
    // Integer 0 and 0.0 share the same bit pattern, so the result equals that of ClearState.
    FState1 = std::bit_cast<double>(int64_t{0});
    FState2 = std::bit_cast<double>(int64_t{0});
}

// Going through SetGain recomputes, publishes and notifies, unless the gain is already 0 dB.
void TBiquadIIRFilter::ResetGain() { SetGain(0.0); }
