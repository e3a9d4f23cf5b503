// Numeric helpers shared by the DSP classes and the application: the program-wide uniform
// random generator, the fast bipolar generator of the noise sources and the decibel
// conversion.
//
// Threads: both generators keep their seed in a lock-free atomic that is read and written with
// relaxed order, so any thread may draw without a data race and without a lock. The sequence is
// exact for draws from one thread; when two threads draw at the same moment one of the draws may
// repeat the other's value, which is harmless for noise and for the random choices made here.
// Every function here is real-time safe (no allocation, no lock, no system call) except
// SeedGeneralRandom, which reads the clock.
#pragma once

#include <cstdint>

// Sets the general seed from the high-resolution clock (its low 32 bits).
void SeedGeneralRandom();

// Uniform in [0, 1): advances the general seed (seed * 134775813 + 1 modulo 2^32) and returns
// the new seed divided by 2^32.
double GeneralRandom();

// Uniform integer in 0..Range-1: advances the general seed and returns the upper 32 bits of the
// 64-bit product of the new seed and Range. A Range of 0 or below advances the seed and gives 0.
int32_t GeneralRandomInt(int32_t Range);

// Uniform in [-1, 1): advances the fast seed (same recurrence as above) and returns the new seed
// times 2^-31 minus 1. Never returns 1.
double FastRandomBipolar();

// 10^(dB/20) evaluated in single precision; exactly 0 at or below -400 dB, exactly 1 at 0 dB.
float DecibelToAmplitude(float Decibel);

// Direct access to the two seeds, for the start-up sequence and for reproducible runs.
uint32_t GeneralRandomSeed();
void SetGeneralRandomSeed(uint32_t Seed);
uint32_t FastRandomSeed();
void SetFastRandomSeed(uint32_t Seed);
