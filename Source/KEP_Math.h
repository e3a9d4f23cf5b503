// Small math helpers for per-sample and per-parameter work. All are pure functions: any thread,
// real-time safe.
#pragma once

// ln(2) / 2, the octave factor of the bandwidth formulas. A compile-time constant, so it is valid
// even for objects created before the library's start-up ran.
inline constexpr double Ln2Half = 0.34657359027997264;

// Approximation of 2^X in single precision (relative error at most about 1.2e-4): X is split into the
// nearest integer n (halves to even) and f in [-0.5, 0.5]; a cubic in f is scaled by 2^n built
// directly in the exponent field. Results below the normal range (n < -126) are 0, above it
// (n > 127) +infinity; NaN stays NaN.
float FastPower2(float X);

// Sine and cosine of one angle in radians, computed together.
void SinCos(double Angle, double& SinValue, double& CosValue);
void SinCos(float Angle, float& SinValue, float& CosValue);

// Sine and cosine of Pi * HalfTurns with the argument reduced exactly, so that whole and half
// turns give exact zeros and ones (HalfTurns = 1 gives sin 0 and cos -1, not sin 1.2e-16).
void SinCosPi(double HalfTurns, double& SinValue, double& CosValue);

// For its lifetime, makes the calling thread's floating-point unit flush denormal results to zero
// and read denormal inputs as zero, then restores the previous mode. An audio thread wraps its
// block processing in one: recursive filters fed with digital silence otherwise settle into a
// limit cycle of denormal states, and denormal arithmetic costs several times the normal one.
// Real-time safe; affects only the calling thread; no effect where the processor has no such mode.
class TFlushDenormalsScope {
public:
    TFlushDenormalsScope();
    ~TFlushDenormalsScope();
    TFlushDenormalsScope(const TFlushDenormalsScope&) = delete;
    TFlushDenormalsScope& operator=(const TFlushDenormalsScope&) = delete;

private:
    unsigned FSavedMode;
};
