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

#include <atomic>
#include <cstdint>

// The two seeds. Per-sample users inline the draws, so the seeds live here rather than in the
// .cpp; use the accessors below instead of touching them.
namespace KepRandomDetail {
inline constexpr uint32_t Multiplier = 134775813u;
inline std::atomic<uint32_t> GeneralSeed{0};
inline std::atomic<uint32_t> FastSeed{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

// A relaxed load and store rather than a read-modify-write: a locked instruction per sample
// would cost more than the rest of the noise generator, and a rare repeated draw is acceptable.
inline uint32_t Advance(std::atomic<uint32_t>& Seed) {
    const uint32_t Next = Seed.load(std::memory_order_relaxed) * Multiplier + 1u;
    Seed.store(Next, std::memory_order_relaxed);
    return Next;
}

// 2^-31 as the single-precision constant 4.656613e-10 (which rounds to exactly 2^-31).
inline constexpr double BipolarScale = static_cast<double>(4.656613e-10f);
} // namespace KepRandomDetail

// Sets the general seed from the high-resolution clock (its low 32 bits).
void SeedGeneralRandom();

// Uniform in [0, 1): advances the general seed (seed * 134775813 + 1 modulo 2^32) and returns
// the new seed divided by 2^32.
inline double GeneralRandom() {
    return static_cast<double>(KepRandomDetail::Advance(KepRandomDetail::GeneralSeed)) * (1.0 / 4294967296.0);
}

// Uniform integer in 0..Range-1: advances the general seed and returns the upper 32 bits of the
// 64-bit product of the new seed and Range. A Range of 0 or below advances the seed and gives 0.
int32_t GeneralRandomInt(int32_t Range);

// Uniform in [-1, 1): advances the fast seed (same recurrence as above) and returns the new seed
// times 2^-31 minus 1. Never returns 1.
inline double FastRandomBipolar() {
    return static_cast<double>(KepRandomDetail::Advance(KepRandomDetail::FastSeed)) *
               KepRandomDetail::BipolarScale -
           1.0;
}

// The value FastRandomBipolar would return, advancing the fast seed only when Draw is true: lets a
// caller that draws conditionally do so without a branch.
inline double FastRandomBipolarIf(bool Draw) {
    using namespace KepRandomDetail;
    const uint32_t Seed = FastSeed.load(std::memory_order_relaxed);
    const uint32_t Next = Seed * Multiplier + 1u;
    FastSeed.store(Draw ? Next : Seed, std::memory_order_relaxed);
    return static_cast<double>(Next) * BipolarScale - 1.0;
}

// 10^(dB/20) evaluated in single precision; exactly 0 at or below -400 dB, exactly 1 at 0 dB.
float DecibelToAmplitude(float Decibel);

// Direct access to the two seeds, for the start-up sequence and for reproducible runs.
uint32_t GeneralRandomSeed();
void SetGeneralRandomSeed(uint32_t Seed);
uint32_t FastRandomSeed();
void SetFastRandomSeed(uint32_t Seed);
