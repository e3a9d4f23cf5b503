// The abstract filter chain: parameters (gain in dB, frequency in Hz, bandwidth in octaves,
// sample rate) turned into normalised biquad coefficients, and the transposed direct-form-II
// recurrence shared by every basic filter type (KEP_DspFilterBasics).
//
// Threads. A filter has two sides that may run on two different threads:
// - The control side: construction, destruction, every parameter setter (SetGain, SetFrequency,
//   SetBandwidth, SetSampleRate, ResetGain), Assign, the coefficient and parameter getters, the
//   response queries and the poles and zeros. One thread at a time (normally the user-interface
//   thread; a sample-rate change coming from the audio driver must not overlap a setter called
//   from elsewhere).
// - The processing side: ProcessDouble, ProcessSingle, ProcessExtended, ProcessInt64, the block
//   forms, the two processor interfaces, ClearState, ClearStateInt64, SaveState, RestoreState and
//   State1/State2. One thread at a time (normally the audio thread). Real-time safe except
//   SaveState, which may allocate.
// The two sides may run at the same time without a lock: every coefficient computation on the
// control side publishes the complete set of five coefficients through a triple buffer with an
// atomic index, and the processing side picks up the newest complete set before the next sample
// (before the next block in the block forms). The processing side never waits, never allocates
// and never sees a set that mixes old and new coefficients. The filter state is not cleared by
// parameter changes.
#pragma once

#include "KEP_Classes.h"

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <utility>
#include <vector>

// Root of the filter family: the sample interval, the processing variants, the response queries
// at a frequency in Hz and the state stack.
class TCustomFilter : public TDspSampleRatePersistent, public ISampleProcessor64, public ISampleProcessor32 {
public:
    TCustomFilter();

    double SampleInterval() const { return FSampleInterval; }

    // Processing (state updated; x in, y out). The widest form keeps the full precision of long
    // double through the recurrence; the integer form rounds every product to the nearest integer.
    virtual long double ProcessExtended(long double Input) = 0;
    float ProcessSingle(float Input) override = 0;
    double ProcessDouble(double Input) override = 0;
    virtual int64_t ProcessInt64(int64_t Input) = 0;
    void ProcessBlockSingle(float* Data, int SampleCount) override = 0;
    void ProcessBlockDouble(double* Data, int SampleCount) override = 0;

    // Response at Freq Hz: |H(e^jw)|^2, its level in dB, the complex value H(e^jw) with
    // w = 2 pi Freq / SampleRate, and its phase arg H in radians (-pi..pi).
    virtual double SquaredMagnitudeAt(double Freq) const = 0;
    virtual double MagnitudeDbAt(double Freq) const = 0;
    virtual double RealPartAt(double Freq) const = 0;
    virtual double ImaginaryPartAt(double Freq) const = 0;
    virtual double PhaseAt(double Freq) const = 0;
    virtual std::complex<double> ResponseAt64(double Freq) const = 0;
    virtual std::complex<float> ResponseAt32(double Freq) const = 0;

    // State stack: SaveState pushes the current state pair, RestoreState pops the newest one back
    // (nothing on an empty stack).
    virtual void SaveState() = 0;
    virtual void RestoreState() = 0;
    virtual void ClearState() = 0;
    virtual void ClearStateInt64() = 0;
    virtual void ResetGain() = 0;

protected:
    virtual void ComputeSampleInterval();
    // Everything that depends on the sample rate; runs before the change notification.
    virtual void SampleRateDependentUpdate();
    void SampleRateUpdated() override;

private:
    double FSampleInterval;
};

// A filter with an order.
class TCustomFilterWithOrder : public TCustomFilter {
public:
    virtual int FilterOrder() const = 0;
    virtual void SetFilterOrder(int Value) = 0;
};

// Gain in dB and centre or corner frequency in Hz, with their derived values.
class TCustomGainFrequencyFilter : public TCustomFilterWithOrder {
public:
    TCustomGainFrequencyFilter();

    double Gain() const { return FGain; }
    // Any value; an unchanged value does nothing.
    void SetGain(double Value);
    double Frequency() const { return FFrequency; }
    // Values below 1e-10 Hz are raised to 1e-10; an unchanged value does nothing.
    void SetFrequency(double Value);

    double GainRoot() const { return FGainRoot; }     // 10^(Gain/40)
    double GainLinear() const { return FGainLinear; } // 10^(Gain/20)
    // W0 = 2 pi Frequency / SampleRate limited to 3.141; SinW and CosW keep the unlimited W0.
    double AngularFrequency() const { return FAngularFrequency; }
    double SinW() const { return FSinW; }
    double CosW() const { return FCosW; }

protected:
    virtual void ComputeAngularFrequency();
    virtual void ComputeGainFactor();
    virtual void ComputeCoefficients() = 0;
    virtual void FrequencyUpdated();
    virtual void GainUpdated();
    void SampleRateDependentUpdate() override;
    // Runs ComputeCoefficients and then CoefficientsComputed.
    void UpdateCoefficients();
    // Hook after every coefficient computation (the biquad publishes its set here).
    virtual void CoefficientsComputed() {}
    void AssignTo(TObject& Dest) const override;

private:
    double FGain = 0.0;
    double FGainRoot = 1.0;
    double FGainLinear = 1.0;
    double FFrequency = 1000.0;
    double FAngularFrequency = 0.0;
    double FSinW = 0.0;
    double FCosW = 1.0;
};

class TCustomIIRFilter : public TCustomGainFrequencyFilter {};

// Bandwidth in octaves (at least 0.001, 1 at creation) and the alpha term derived from it.
class TCustomBandwidthIIRFilter : public TCustomIIRFilter {
public:
    TCustomBandwidthIIRFilter();

    double Bandwidth() const { return FBandwidth; }
    // Values of 0.001 or less become 0.001; an unchanged value does nothing.
    void SetBandwidth(double Value);
    double Alpha() const { return FAlpha; }

protected:
    virtual void ComputeAlpha();
    virtual void BandwidthUpdated();
    void ComputeAngularFrequency() override;
    void AssignTo(TObject& Dest) const override;

private:
    double FBandwidth = 1.0;
    double FAlpha = 0.0;
};

// The second-order section: coefficients (a0 = 1), state, poles and zeros, and the processing
// and response queries shared by the basic types. A basic type computes its five coefficients
// in ComputeCoefficients and calls UpdateCoefficients() from its constructor.
class TBiquadIIRFilter : public TCustomBandwidthIIRFilter {
public:
    TBiquadIIRFilter();

    // The coefficients as last computed on the control side.
    double A1() const { return FA1; }
    double A2() const { return FA2; }
    double B0() const { return FB0; }
    double B1() const { return FB1; }
    double B2() const { return FB2; }
    // Roots of z^2 + A1 z + A2 and of B0 z^2 + B1 z + B2 (complex pairs with the positive
    // imaginary part first); a root the numerator lacks because B0 (and B1) is 0 is infinite.
    const std::array<std::complex<float>, 2>& Poles() const { return FPoles; }
    const std::array<std::complex<float>, 2>& Zeros() const { return FZeros; }

    int FilterOrder() const override { return 2; }
    // Always raises EKEPError("Order is fixed!").
    void SetFilterOrder(int Value) override;

    long double ProcessExtended(long double Input) override;
    float ProcessSingle(float Input) override;
    // Inline so that a call through a final basic type compiles into the caller's loop.
    double ProcessDouble(double Input) override {
        const TCoefficientSet& C = TakeCoefficients();
        const double Y = C.B0 * Input + FState1;
        FState1 = C.B1 * Input - C.A1 * Y + FState2;
        FState2 = C.B2 * Input - C.A2 * Y;
        return Y;
    }
    int64_t ProcessInt64(int64_t Input) override;
    void ProcessBlockSingle(float* Data, int SampleCount) override;
    void ProcessBlockDouble(double* Data, int SampleCount) override;

    double SquaredMagnitudeAt(double Freq) const override;
    double MagnitudeDbAt(double Freq) const override;
    double RealPartAt(double Freq) const override;
    double ImaginaryPartAt(double Freq) const override;
    double PhaseAt(double Freq) const override;
    std::complex<double> ResponseAt64(double Freq) const override;
    std::complex<float> ResponseAt32(double Freq) const override;

    void SaveState() override;
    void RestoreState() override;
    void ClearState() override;
    void ClearStateInt64() override;
    void ResetGain() override;

    // The state pair of the recurrence (the integer form keeps its integers in the same storage).
    double State1() const { return FState1; }
    double State2() const { return FState2; }
    int SavedStateCount() const { return static_cast<int>(FSavedStates.size()); }

protected:
    struct TCoefficientSet {
        double B0 = 0.0, B1 = 0.0, B2 = 0.0, A1 = 0.0, A2 = 0.0;
    };

    virtual void ComputePolesZeros();
    // |1 + A1 e^-jw + A2 e^-2jw|^2 with CosOmega = cos w.
    double DenominatorSquaredMagnitude(double CosOmega) const;
    void CoefficientsComputed() override;
    void AssignTo(TObject& Dest) const override;

    // Processing side: picks up the newest published set, if any, and returns the set in use.
    const TCoefficientSet& TakeCoefficients() {
        if (FMailbox.load(std::memory_order_relaxed) & FreshFlag) [[unlikely]]
            TakeFreshCoefficients();
        return FActive;
    }

    // Written by ComputeCoefficients on the control side.
    double FA1 = 0.0, FA2 = 0.0, FB0 = 0.0, FB1 = 0.0, FB2 = 0.0;

private:
    static constexpr uint32_t SlotMask = 3u;
    static constexpr uint32_t FreshFlag = 4u;

    void PublishCoefficients();
    void TakeFreshCoefficients();

    // Triple buffer: the control side owns FSlots[FWriterSlot], the processing side owns
    // FSlots[FReaderSlot], and FMailbox holds the third index, flagged fresh when it carries a
    // set the processing side has not taken yet.
    TCoefficientSet FSlots[3];
    std::atomic<uint32_t> FMailbox{1u};
    uint32_t FWriterSlot = 2u;
    uint32_t FReaderSlot = 0u;
    TCoefficientSet FActive;

    double FState1 = 0.0;
    double FState2 = 0.0;
    std::vector<std::pair<double, double>> FSavedStates;
    std::array<std::complex<float>, 2> FPoles{};
    std::array<std::complex<float>, 2> FZeros{};

    static_assert(std::atomic<uint32_t>::is_always_lock_free);
};
