#include "KEP_Math.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

float FastPower2(float X) {
    const float Rounded = std::nearbyint(X);
    // Outside -126..127 the exponent field cannot hold 2^n; shifting it in anyway would wrap into
    // the sign bit or the infinity pattern.
    if (!(Rounded >= -126.0f)) return std::isnan(X) ? X : 0.0f;
    if (Rounded > 127.0f) return std::numeric_limits<float>::infinity();
    const float F = X - Rounded;
    const auto ExponentBits = static_cast<uint32_t>(static_cast<int32_t>(Rounded) + 127) << 23;
    const float Scale = std::bit_cast<float>(ExponentBits);
    return (((0.054866884f * F + 0.24216297f) * F + 0.6932927f) * F + 1.0f) * Scale;
}

void SinCos(double Angle, double& SinValue, double& CosValue) {
    SinValue = std::sin(Angle);
    CosValue = std::cos(Angle);
}

void SinCos(float Angle, float& SinValue, float& CosValue) {
    SinValue = std::sin(Angle);
    CosValue = std::cos(Angle);
}

void SinCosPi(double HalfTurns, double& SinValue, double& CosValue) {
    // remainder() is exact and so is taking off the nearest quarter turn (the operands are within
    // a factor of two of each other), so the reduced angle carries no rounding from the reduction.
    const double R = std::remainder(HalfTurns, 2.0); // in [-1, 1]
    const double Quarter = std::nearbyint(2.0 * R);  // -2..2
    double S = 0.0, C = 0.0;
    SinCos(std::numbers::pi * (R - 0.5 * Quarter), S, C);
    switch (static_cast<int>(Quarter)) {
    case 1:
        SinValue = C;
        CosValue = -S;
        break;
    case -1:
        SinValue = -C;
        CosValue = S;
        break;
    case 2:
    case -2:
        SinValue = -S;
        CosValue = -C;
        break;
    default:
        SinValue = S;
        CosValue = C;
        break;
    }
}

#if defined(__SSE__)
namespace {
constexpr unsigned FlushToZero = 0x8000u;      // MXCSR FTZ
constexpr unsigned DenormalsAreZero = 0x0040u; // MXCSR DAZ
} // namespace

TFlushDenormalsScope::TFlushDenormalsScope() : FSavedMode(_mm_getcsr()) {
    _mm_setcsr(FSavedMode | FlushToZero | DenormalsAreZero);
}

TFlushDenormalsScope::~TFlushDenormalsScope() { _mm_setcsr(FSavedMode); }
#else
TFlushDenormalsScope::TFlushDenormalsScope() : FSavedMode(0) {}
TFlushDenormalsScope::~TFlushDenormalsScope() = default;
#endif
