// The twelve basic biquad types. They differ only in how ComputeCoefficients turns gain, frequency,
// bandwidth and sample rate into the five coefficients; processing, queries, the thread contract
// and the coefficient hand-over are those of TBiquadIIRFilter (KEP_DspFilter.h).
//
// Notation of the formulas: g = 10^(Gain/40), G = g^2, c = cos W0, s = sin W0, alpha from the
// bandwidth in octaves, K = s / (1 + c) = tan(W0/2). Each type carries its class reference for
// the processor registries (ProcessorClass). The shelving types need W0 below pi (K is infinite
// at half the sample rate).
#pragma once

#include "KEP_DspFilter.h"

// Pure gain G without state: every processing form returns G * x.
class TBasicGainFilter final : public TBiquadIIRFilter {
public:
    TBasicGainFilter();
    double ProcessDouble(double Input) override;
    long double ProcessExtended(long double Input) override;
    static const TDspProcessorClass ProcessorClass;

protected:
    void ComputeCoefficients() override;
};

// Second-order bell: Gain dB at Frequency, the identity at 0 dB; a cut and a boost by the same
// number of dB are exact inverses.
class TBasicPeakFilter final : public TBiquadIIRFilter {
public:
    TBasicPeakFilter();
    static const TDspProcessorClass ProcessorClass;

protected:
    void ComputeCoefficients() override;
};

// Second-order allpass scaled by G: flat magnitude G, phase turning through -pi at Frequency.
class TBasicAllpassFilter final : public TBiquadIIRFilter {
public:
    TBasicAllpassFilter();
    static const TDspProcessorClass ProcessorClass;

protected:
    void ComputeCoefficients() override;
};

// Low shelf from the alpha term: gain G below Frequency, 1 above it.
class TBasicLowShelfFilter final : public TBiquadIIRFilter {
public:
    TBasicLowShelfFilter();
    static const TDspProcessorClass ProcessorClass;

protected:
    void ComputeCoefficients() override;
};

// Low shelf from the tangent substitution; Bandwidth damps the unscaled section, sqrt 2 the
// gain-scaled one.
class TBasicLowShelfAFilter final : public TBiquadIIRFilter {
public:
    TBasicLowShelfAFilter();
    static const TDspProcessorClass ProcessorClass;

protected:
    void ComputeCoefficients() override;
};

// Low shelf as the inverse form of LowShelfA (the gain-scaled section in the denominator).
class TBasicLowShelfBFilter final : public TBiquadIIRFilter {
public:
    TBasicLowShelfBFilter();
    static const TDspProcessorClass ProcessorClass;

protected:
    void ComputeCoefficients() override;
};

// High shelf from the tangent substitution: 1 at DC, G at half the sample rate.
class TBasicHighShelfAFilter final : public TBiquadIIRFilter {
public:
    TBasicHighShelfAFilter();
    static const TDspProcessorClass ProcessorClass;

protected:
    void ComputeCoefficients() override;
};

// High shelf with the gain-scaled section in the denominator.
class TBasicHighShelfBFilter final : public TBiquadIIRFilter {
public:
    TBasicHighShelfBFilter();
    static const TDspProcessorClass ProcessorClass;

protected:
    void ComputeCoefficients() override;
};

// Second-order lowpass with passband gain G; closed forms of its response.
class TBasicHighcutFilter final : public TBiquadIIRFilter {
public:
    TBasicHighcutFilter();
    double SquaredMagnitudeAt(double Freq) const override;
    std::complex<double> ResponseAt64(double Freq) const override;
    static const TDspProcessorClass ProcessorClass;

protected:
    void ComputeCoefficients() override;
};

// Second-order highpass with passband gain G; closed forms of its response (they stay accurate far
// below the corner, where the general magnitude formula cancels to 0).
class TBasicLowcutFilter final : public TBiquadIIRFilter {
public:
    TBasicLowcutFilter();
    double SquaredMagnitudeAt(double Freq) const override;
    std::complex<double> ResponseAt64(double Freq) const override;
    static const TDspProcessorClass ProcessorClass;

protected:
    void ComputeCoefficients() override;
};

// Second-order bandpass with gain G at Frequency.
class TBasicBandpassFilter final : public TBiquadIIRFilter {
public:
    TBasicBandpassFilter();
    static const TDspProcessorClass ProcessorClass;

protected:
    void ComputeCoefficients() override;
};

// Second-order notch with passband gain G.
class TBasicNotchFilter final : public TBiquadIIRFilter {
public:
    TBasicNotchFilter();
    static const TDspProcessorClass ProcessorClass;

protected:
    void ComputeCoefficients() override;
};
