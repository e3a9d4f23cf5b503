#include "KEP_Common.h"

#include <atomic>
#include <chrono>
#include <cmath>

namespace {

constexpr uint32_t RandomMultiplier = 134775813u;

std::atomic<uint32_t> GGeneralSeed{0};
std::atomic<uint32_t> GFastSeed{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

// A relaxed load and store rather than a read-modify-write: a locked instruction per sample would
// cost more than the rest of the noise generator, and a rare repeated draw is acceptable.
inline uint32_t NextSeed(std::atomic<uint32_t>& Seed) {
    const uint32_t Next = Seed.load(std::memory_order_relaxed) * RandomMultiplier + 1u;
    Seed.store(Next, std::memory_order_relaxed);
    return Next;
}

} // namespace

void SeedGeneralRandom() {
    const auto Ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    GGeneralSeed.store(static_cast<uint32_t>(Ticks), std::memory_order_relaxed);
}

double GeneralRandom() { return static_cast<double>(NextSeed(GGeneralSeed)) * (1.0 / 4294967296.0); }

int32_t GeneralRandomInt(int32_t Range) {
    const uint32_t Seed = NextSeed(GGeneralSeed);
    if (Range <= 0) return 0;
    return static_cast<int32_t>((static_cast<uint64_t>(Seed) * static_cast<uint64_t>(Range)) >> 32);
}

double FastRandomBipolar() {
    constexpr float TwoPowMinus31 = 4.656613e-10f;
    return static_cast<double>(NextSeed(GFastSeed)) * static_cast<double>(TwoPowMinus31) - 1.0;
}

float DecibelToAmplitude(float Decibel) {
    constexpr float Ln10Over20 = 0.115129254649702284f;
    if (Decibel <= -400.0f) return 0.0f;
    return std::exp(Decibel * Ln10Over20);
}

uint32_t GeneralRandomSeed() { return GGeneralSeed.load(std::memory_order_relaxed); }
void SetGeneralRandomSeed(uint32_t Seed) { GGeneralSeed.store(Seed, std::memory_order_relaxed); }
uint32_t FastRandomSeed() { return GFastSeed.load(std::memory_order_relaxed); }
void SetFastRandomSeed(uint32_t Seed) { GFastSeed.store(Seed, std::memory_order_relaxed); }
