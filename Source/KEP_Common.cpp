/*
 * Holds the out-of-line part of the random generators, which is seeding and integer draws, and the
 * decibel conversion.
 */
#include "KEP_Common.h"

#include <chrono>
#include <cmath>

using KepRandomDetail::FastSeed;
using KepRandomDetail::GeneralSeed;

void SeedGeneralRandom() {
    const auto Ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    GeneralSeed.store(static_cast<uint32_t>(Ticks), std::memory_order_relaxed);
}

int32_t GeneralRandomInt(int32_t Range) {
    // Drawn before the range test, so each call uses up one step of the sequence.
    const uint32_t Seed = KepRandomDetail::Advance(GeneralSeed);
    if (Range <= 0) return 0;
    // The seed acts as a fraction of 2^32: seed 2^31 with Range 6 gives 3.
    return static_cast<int32_t>((static_cast<uint64_t>(Seed) * static_cast<uint64_t>(Range)) >> 32);
}

float DecibelToAmplitude(float Decibel) {
    constexpr float Ln10Over20 = 0.115129254649702284f;
    if (Decibel <= -400.0f) return 0.0f;
    // -20 dB gives exp(-2.3026), about 0.1.
    return std::exp(Decibel * Ln10Over20);
}

uint32_t GeneralRandomSeed() { return GeneralSeed.load(std::memory_order_relaxed); }
void SetGeneralRandomSeed(uint32_t Seed) { GeneralSeed.store(Seed, std::memory_order_relaxed); }
uint32_t FastRandomSeed() { return FastSeed.load(std::memory_order_relaxed); }
void SetFastRandomSeed(uint32_t Seed) { FastSeed.store(Seed, std::memory_order_relaxed); }
