#include "KEP_SynthFilter.h"

#include "KEP_MpegTables.h"

#include <algorithm>
#include <complex>
#include <cstring>

namespace {

std::array<float, 32> MakeMatrixFactors() {
    // Rotating 1 + 0i by pi/64 gives cos and sin of every multiple; sin(k pi/64) = cos((32-k) pi/64).
    std::array<float, 32> c{};
    const std::complex<double> step(std::cos(3.14159265358979323846 / 64.0),
                                    std::sin(3.14159265358979323846 / 64.0));
    std::complex<double> z(1.0, 0.0);
    for (int k = 1; k <= 16; ++k) {
        z *= step;
        c[k] = static_cast<float>(0.5 / z.real());
        if (k <= 15) c[32 - k] = static_cast<float>(0.5 / z.imag());
    }
    return c;
}

const std::array<float, 32> Factors = MakeMatrixFactors();

// Window rows rotated for each write position, laid out [position][column][row], so that the 32
// outputs of a slot are 16 vector multiply-adds over the columns of the V buffer in use.
struct TRotatedWindow {
    alignas(32) float W[16][16][32];
    TRotatedWindow() {
        for (int pos = 0; pos < 16; ++pos)
            for (int col = 0; col < 16; ++col) {
                const int t = (pos - col + 16) & 15;
                for (int j = 0; j < 32; ++j)
                    W[pos][col][j] = static_cast<float>(KEP_SynthesisWindowK[j + 32 * t] / 65536.0);
            }
    }
};

const TRotatedWindow& Window() {
    static const TRotatedWindow window;
    return window;
}

// Unnormalised DCT-II of N points, X[m] = sum x[k] cos(pi (2k + 1) m / (2N)), by Lee's
// decomposition: sums and scaled differences of mirrored inputs, two half-size transforms, and
// the odd outputs as sums of neighbouring odd-half results.
template <int N> inline void Dct(const float* In, float* Out) {
    if constexpr (N == 1) {
        Out[0] = In[0];
    } else {
        constexpr int H = N / 2;
        constexpr int Step = 32 / N;
        float a[H], b[H], A[H], B[H];
#pragma GCC unroll 16
        for (int k = 0; k < H; ++k) {
            a[k] = In[k] + In[N - 1 - k];
            b[k] = (In[k] - In[N - 1 - k]) * Factors[(2 * k + 1) * Step];
        }
        Dct<H>(a, A);
        Dct<H>(b, B);
#pragma GCC unroll 16
        for (int m = 0; m < H - 1; ++m) {
            Out[2 * m] = A[m];
            Out[2 * m + 1] = B[m] + B[m + 1];
        }
        Out[N - 2] = A[H - 1];
        Out[N - 1] = B[H - 1];
    }
}

} // namespace

const std::array<float, 32>& TSynthesisFilter::MatrixFactors() { return Factors; }

TSynthesisFilter::TSynthesisFilter() { Reset(); }

void TSynthesisFilter::Reset() {
    for (auto& v : FV) v.fill(0.0f);
    FInput.fill(0.0f);
    FActive = 0;
    FWritePosition = 15;
}

void TSynthesisFilter::InputSamples(const float* Values) { std::copy(Values, Values + 32, FInput.begin()); }

// V[i] = X[16 + i] with the transform extended periodically: X[32] = 0, X[64 - m] = -X[m] and
// X[64 + m] = -X[m], so the 32 outputs of one transform give all 64 values of V.
__attribute__((flatten)) void TSynthesisFilter::Matrix(float* NewV) const {
    float x[32];
    Dct<32>(FInput.data(), x);
    float* lower = NewV;      // V[0..31]
    float* upper = NewV + 32; // V[32..63]
    for (int i = 0; i < 16; ++i) lower[i] = x[16 + i];
    lower[16] = 0.0f;
    for (int i = 17; i < 32; ++i) lower[i] = -x[48 - i];
    upper[0] = -x[16];
    for (int i = 1; i <= 16; ++i) upper[i] = -x[16 - i];
    for (int i = 17; i < 32; ++i) upper[i] = -x[i - 16];
}

void TSynthesisFilter::CalculatePcmSamples() {
    if (OnPcmSamples) {
        alignas(32) float newV[64];
        Matrix(newV);
        const int pos = FWritePosition;
        float* active = FV[FActive].data();
        float* other = FV[FActive ^ 1].data();
        std::copy(newV, newV + 32, active + pos * 32);
        std::copy(newV + 32, newV + 64, other + pos * 32);

        // Eight 4-lane accumulators, kept in registers, hold the 32 outputs across the columns.
        using TLanes = float __attribute__((vector_size(16)));
        TLanes a0 = {}, a1 = {}, a2 = {}, a3 = {}, a4 = {}, a5 = {}, a6 = {}, a7 = {};
        const auto& w = Window().W[pos];
        for (int col = 0; col < 16; ++col) {
            const auto* v = reinterpret_cast<const TLanes*>(active + col * 32);
            const auto* wc = reinterpret_cast<const TLanes*>(w[col]);
            a0 += v[0] * wc[0];
            a1 += v[1] * wc[1];
            a2 += v[2] * wc[2];
            a3 += v[3] * wc[3];
            a4 += v[4] * wc[4];
            a5 += v[5] * wc[5];
            a6 += v[6] * wc[6];
            a7 += v[7] * wc[7];
        }
        alignas(32) TLanes out[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
        OnPcmSamples(this, reinterpret_cast<const float*>(out), 32);
    }
    FWritePosition = (FWritePosition + 1) & 15;
    FActive ^= 1;
    FInput.fill(0.0f);
}
