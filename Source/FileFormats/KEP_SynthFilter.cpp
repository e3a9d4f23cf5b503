#include "KEP_SynthFilter.h"

#include "KEP_MpegTables.h"

#include <algorithm>
#include <complex>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

#if defined(__SSE2__)

// The same decomposition on SSE2 vectors of four: the butterflies of the 32-, 16- and 8-point
// stages run four at a time (mirrored inputs by reversing a vector), the 4-point transforms four
// side by side. The operations and their order equal the scalar Dct, so the results are the same.
struct TDctFactors {
    alignas(32) float F32[16];
    alignas(32) float F16[8];
    alignas(16) float F8[4];
    TDctFactors() {
        for (int k = 0; k < 16; ++k) F32[k] = Factors[2 * k + 1];
        for (int k = 0; k < 8; ++k) F16[k] = Factors[(2 * k + 1) * 2];
        for (int k = 0; k < 4; ++k) F8[k] = Factors[(2 * k + 1) * 4];
    }
};

const TDctFactors DctFactors;

inline __m128 Reversed(__m128 X) { return _mm_shuffle_ps(X, X, _MM_SHUFFLE(0, 1, 2, 3)); }

// Out = A0 B0+B1 A1 B1+B2 ... with B continued by Next[0] (zero after the last vector).
inline __m128 ShiftedSum(__m128 B, __m128 Next) {
    const __m128 t = _mm_move_ss(B, Next);
    return _mm_add_ps(B, _mm_shuffle_ps(t, t, _MM_SHUFFLE(0, 3, 2, 1)));
}

// Four 4-point transforms at once, one per vector: transposed, each line of the 4-point
// decomposition is one vector operation, and transposed back.
inline void Dct4x4(__m128& X0, __m128& X1, __m128& X2, __m128& X3) {
    _MM_TRANSPOSE4_PS(X0, X1, X2, X3);
    const __m128 c16 = _mm_set1_ps(Factors[16]);
    const __m128 a0 = _mm_add_ps(X0, X3), a1 = _mm_add_ps(X1, X2);
    const __m128 b0 = _mm_mul_ps(_mm_sub_ps(X0, X3), _mm_set1_ps(Factors[8]));
    const __m128 b1 = _mm_mul_ps(_mm_sub_ps(X1, X2), _mm_set1_ps(Factors[24]));
    const __m128 B0 = _mm_add_ps(b0, b1), B1 = _mm_mul_ps(_mm_sub_ps(b0, b1), c16);
    X0 = _mm_add_ps(a0, a1);
    X1 = _mm_add_ps(B0, B1);
    X2 = _mm_mul_ps(_mm_sub_ps(a0, a1), c16);
    X3 = B1;
    _MM_TRANSPOSE4_PS(X0, X1, X2, X3);
}

// The 8-point recombination from the 4-point transforms A and B of its two halves.
inline void Combine8(__m128 A, __m128 B, __m128& Out0, __m128& Out1) {
    const __m128 s = ShiftedSum(B, _mm_setzero_ps());
    Out0 = _mm_unpacklo_ps(A, s);
    Out1 = _mm_unpackhi_ps(A, s);
}

inline void Dct16(const __m128* X, __m128* Out) {
    const __m128 f8 = _mm_load_ps(DctFactors.F8);
    const __m128 r0 = Reversed(X[3]), r1 = Reversed(X[2]);
    const __m128 p0 = _mm_add_ps(X[0], r0), p1 = _mm_add_ps(X[1], r1);
    const __m128 q0 = _mm_mul_ps(_mm_sub_ps(X[0], r0), _mm_load_ps(DctFactors.F16));
    const __m128 q1 = _mm_mul_ps(_mm_sub_ps(X[1], r1), _mm_load_ps(DctFactors.F16 + 4));
    const __m128 rp = Reversed(p1), rq = Reversed(q1);
    __m128 u = _mm_add_ps(p0, rp), v = _mm_mul_ps(_mm_sub_ps(p0, rp), f8);
    __m128 w = _mm_add_ps(q0, rq), z = _mm_mul_ps(_mm_sub_ps(q0, rq), f8);
    Dct4x4(u, v, w, z);
    __m128 A[2], B[2];
    Combine8(u, v, A[0], A[1]);
    Combine8(w, z, B[0], B[1]);
    const __m128 s0 = ShiftedSum(B[0], B[1]), s1 = ShiftedSum(B[1], _mm_setzero_ps());
    Out[0] = _mm_unpacklo_ps(A[0], s0);
    Out[1] = _mm_unpackhi_ps(A[0], s0);
    Out[2] = _mm_unpacklo_ps(A[1], s1);
    Out[3] = _mm_unpackhi_ps(A[1], s1);
}

inline void Dct32(const float* In, __m128* Out) {
    __m128 a[4], b[4];
    for (int k = 0; k < 4; ++k) {
        const __m128 x = _mm_load_ps(In + 4 * k), r = Reversed(_mm_load_ps(In + 28 - 4 * k));
        a[k] = _mm_add_ps(x, r);
        b[k] = _mm_mul_ps(_mm_sub_ps(x, r), _mm_load_ps(DctFactors.F32 + 4 * k));
    }
    __m128 A[4], B[4];
    Dct16(a, A);
    Dct16(b, B);
    for (int k = 0; k < 4; ++k) {
        const __m128 s = ShiftedSum(B[k], k < 3 ? B[k + 1] : _mm_setzero_ps());
        Out[2 * k] = _mm_unpacklo_ps(A[k], s);
        Out[2 * k + 1] = _mm_unpackhi_ps(A[k], s);
    }
}

#endif

// V[i] = X[16 + i] with the transform extended periodically: X[32] = 0, X[64 - m] = -X[m] and
// X[64 + m] = -X[m], so the 32 outputs of one transform give all 64 values of V.
__attribute__((always_inline)) inline void Matrix(const float* Input, float* Lower, float* Upper) {
#if defined(__SSE2__)
    __m128 x[8];
    Dct32(Input, x);
    const __m128 sign = _mm_set1_ps(-0.0f);
    auto negated = [&sign](__m128 v) { return _mm_xor_ps(v, sign); };
    // Lanes a3 b0 b1 b2 of two neighbouring vectors.
    auto shifted = [](__m128 a, __m128 b) {
        return _mm_castsi128_ps(
            _mm_or_si128(_mm_srli_si128(_mm_castps_si128(a), 12), _mm_slli_si128(_mm_castps_si128(b), 4)));
    };
    __m128 r[8];
    for (int k = 0; k < 8; ++k) r[k] = Reversed(x[k]);
    for (int k = 0; k < 4; ++k) _mm_store_ps(Lower + 4 * k, x[4 + k]);
    // Lower 16..31: 0, -x31 .. -x17; Upper 0..15: -x16 .. -x1; Upper 16..31: -x0 .. -x15.
    _mm_store_ps(Lower + 16, negated(shifted(_mm_setzero_ps(), r[7])));
    _mm_store_ps(Lower + 20, negated(shifted(r[7], r[6])));
    _mm_store_ps(Lower + 24, negated(shifted(r[6], r[5])));
    _mm_store_ps(Lower + 28, negated(shifted(r[5], r[4])));
    _mm_store_ps(Upper, negated(shifted(r[4], r[3])));
    _mm_store_ps(Upper + 4, negated(shifted(r[3], r[2])));
    _mm_store_ps(Upper + 8, negated(shifted(r[2], r[1])));
    _mm_store_ps(Upper + 12, negated(shifted(r[1], r[0])));
    for (int k = 0; k < 4; ++k) _mm_store_ps(Upper + 16 + 4 * k, negated(x[k]));
#else
    float x[32];
    Dct<32>(Input, x);
    for (int i = 0; i < 16; ++i) Lower[i] = x[16 + i];
    Lower[16] = 0.0f;
    for (int i = 17; i < 32; ++i) Lower[i] = -x[48 - i];
    Upper[0] = -x[16];
    for (int i = 1; i <= 16; ++i) Upper[i] = -x[16 - i];
    for (int i = 17; i < 32; ++i) Upper[i] = -x[i - 16];
#endif
}

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define KEP_HAVE_MATRIX8 1

// The 32-point transform on AVX vectors of eight, for processors that have it (AVX without AVX2:
// lane-crossing moves only by 128-bit halves). The 32- and 16-point butterflies run eight at a
// time, the four 8-point butterflies two to a vector, the eight 4-point transforms side by side in
// the two 128-bit halves of four vectors. The operations and their order equal the scalar Dct.
#define KEP_AVX __attribute__((always_inline, target("avx"))) inline

KEP_AVX __m256 Reversed8(__m256 X) {
    return _mm256_permute_ps(_mm256_permute2f128_ps(X, X, 0x01), _MM_SHUFFLE(0, 1, 2, 3));
}

// Lanes X1 .. X7 Next0: X moved down by one, Next's first lane entering at the top.
KEP_AVX __m256 ShiftedDown(__m256 X, __m256 Next) {
    const __m256 y = _mm256_permute_ps(X, _MM_SHUFFLE(0, 3, 2, 1));
    const __m256 n = _mm256_permute_ps(Next, _MM_SHUFFLE(0, 3, 2, 1));
    return _mm256_blend_ps(y, _mm256_permute2f128_ps(y, n, 0x21), 0x88);
}

// Lanes Prev7 X0 .. X6: X moved up by one, Prev's last lane entering at the bottom.
KEP_AVX __m256 ShiftedUp(__m256 Prev, __m256 X) {
    const __m256 y = _mm256_permute_ps(X, _MM_SHUFFLE(2, 1, 0, 3));
    const __m256 p = _mm256_permute_ps(Prev, _MM_SHUFFLE(2, 1, 0, 3));
    return _mm256_blend_ps(y, _mm256_permute2f128_ps(p, y, 0x21), 0x11);
}

// Out = A0 B0+B1 A1 B1+B2 ... over two vectors, B continued by Next[0].
KEP_AVX void Interleave8(__m256 A, __m256 B, __m256 Next, __m256& Out0, __m256& Out1) {
    const __m256 s = _mm256_add_ps(B, ShiftedDown(B, Next));
    const __m256 lo = _mm256_unpacklo_ps(A, s), hi = _mm256_unpackhi_ps(A, s);
    Out0 = _mm256_permute2f128_ps(lo, hi, 0x20);
    Out1 = _mm256_permute2f128_ps(lo, hi, 0x31);
}

KEP_AVX void Transpose4x4InHalves(__m256& X0, __m256& X1, __m256& X2, __m256& X3) {
    const __m256 t0 = _mm256_unpacklo_ps(X0, X1), t1 = _mm256_unpacklo_ps(X2, X3);
    const __m256 t2 = _mm256_unpackhi_ps(X0, X1), t3 = _mm256_unpackhi_ps(X2, X3);
    X0 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
    X1 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
    X2 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
    X3 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// Eight 4-point transforms, one per 128-bit half of each vector.
KEP_AVX void Dct4x8(__m256& X0, __m256& X1, __m256& X2, __m256& X3) {
    Transpose4x4InHalves(X0, X1, X2, X3);
    const __m256 c16 = _mm256_set1_ps(Factors[16]);
    const __m256 a0 = _mm256_add_ps(X0, X3), a1 = _mm256_add_ps(X1, X2);
    const __m256 b0 = _mm256_mul_ps(_mm256_sub_ps(X0, X3), _mm256_set1_ps(Factors[8]));
    const __m256 b1 = _mm256_mul_ps(_mm256_sub_ps(X1, X2), _mm256_set1_ps(Factors[24]));
    const __m256 B0 = _mm256_add_ps(b0, b1), B1 = _mm256_mul_ps(_mm256_sub_ps(b0, b1), c16);
    X0 = _mm256_add_ps(a0, a1);
    X1 = _mm256_add_ps(B0, B1);
    X2 = _mm256_mul_ps(_mm256_sub_ps(a0, a1), c16);
    X3 = B1;
    Transpose4x4InHalves(X0, X1, X2, X3);
}

// The 8-point butterflies of two 8-point inputs P and Q: sums in S, scaled differences in D, the
// lower half for P and the upper for Q.
KEP_AVX void Butterfly8x2(__m256 P, __m256 Q, __m256& S, __m256& D) {
    const __m256 lo = _mm256_permute2f128_ps(P, Q, 0x20);
    const __m256 hi = _mm256_permute_ps(_mm256_permute2f128_ps(P, Q, 0x31), _MM_SHUFFLE(0, 1, 2, 3));
    const __m128 f8 = _mm_load_ps(DctFactors.F8);
    S = _mm256_add_ps(lo, hi);
    D = _mm256_mul_ps(_mm256_sub_ps(lo, hi), _mm256_set_m128(f8, f8));
}

// The 8-point recombination of the 4-point results (U: even halves, V: odd halves) into the
// transform of P (returned in P8) and of Q (in Q8).
KEP_AVX void Combine8x2(__m256 U, __m256 V, __m256& P8, __m256& Q8) {
    const __m256 shifted =
        _mm256_blend_ps(_mm256_permute_ps(V, _MM_SHUFFLE(0, 3, 2, 1)), _mm256_setzero_ps(), 0x88);
    const __m256 s = _mm256_add_ps(V, shifted);
    const __m256 lo = _mm256_unpacklo_ps(U, s), hi = _mm256_unpackhi_ps(U, s);
    P8 = _mm256_permute2f128_ps(lo, hi, 0x20);
    Q8 = _mm256_permute2f128_ps(lo, hi, 0x31);
}

// The two 16-point transforms of X (X0 X1) and Y (Y0 Y1).
KEP_AVX void Dct16x2(__m256 X0, __m256 X1, __m256 Y0, __m256 Y1, __m256* OutX, __m256* OutY) {
    const __m256 f16 = _mm256_load_ps(DctFactors.F16);
    const __m256 rx = Reversed8(X1), ry = Reversed8(Y1);
    const __m256 px = _mm256_add_ps(X0, rx), qx = _mm256_mul_ps(_mm256_sub_ps(X0, rx), f16);
    const __m256 py = _mm256_add_ps(Y0, ry), qy = _mm256_mul_ps(_mm256_sub_ps(Y0, ry), f16);
    __m256 ux, vx, uy, vy;
    Butterfly8x2(px, qx, ux, vx);
    Butterfly8x2(py, qy, uy, vy);
    Dct4x8(ux, vx, uy, vy);
    __m256 pxa, qxa, pya, qya;
    Combine8x2(ux, vx, pxa, qxa);
    Combine8x2(uy, vy, pya, qya);
    const __m256 zero = _mm256_setzero_ps();
    Interleave8(pxa, qxa, zero, OutX[0], OutX[1]);
    Interleave8(pya, qya, zero, OutY[0], OutY[1]);
}

// In needs 16-byte alignment only (the callers' contract), hence the unaligned loads.
KEP_AVX void Dct32x8(const float* In, __m256* Out) {
    const __m256 x0 = _mm256_loadu_ps(In), x1 = _mm256_loadu_ps(In + 8);
    const __m256 r0 = Reversed8(_mm256_loadu_ps(In + 24)), r1 = Reversed8(_mm256_loadu_ps(In + 16));
    const __m256 a0 = _mm256_add_ps(x0, r0), a1 = _mm256_add_ps(x1, r1);
    const __m256 b0 = _mm256_mul_ps(_mm256_sub_ps(x0, r0), _mm256_load_ps(DctFactors.F32));
    const __m256 b1 = _mm256_mul_ps(_mm256_sub_ps(x1, r1), _mm256_load_ps(DctFactors.F32 + 8));
    __m256 A[2], B[2];
    Dct16x2(a0, a1, b0, b1, A, B);
    Interleave8(A[0], B[0], B[1], Out[0], Out[1]);
    Interleave8(A[1], B[1], _mm256_setzero_ps(), Out[2], Out[3]);
}

// Matrix with the 8-lane transform; the same values.
KEP_AVX void Matrix8(const float* Input, float* Lower, float* Upper) {
    __m256 x[4];
    Dct32x8(Input, x);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 r0 = Reversed8(x[3]), r1 = Reversed8(x[2]), r2 = Reversed8(x[1]), r3 = Reversed8(x[0]);
    _mm256_store_ps(Lower, x[2]);
    _mm256_store_ps(Lower + 8, x[3]);
    // Lower 16..31: 0, -x31 .. -x17; Upper 0..15: -x16 .. -x1; Upper 16..31: -x0 .. -x15.
    _mm256_store_ps(Lower + 16, _mm256_xor_ps(ShiftedUp(_mm256_setzero_ps(), r0), sign));
    _mm256_store_ps(Lower + 24, _mm256_xor_ps(ShiftedUp(r0, r1), sign));
    _mm256_store_ps(Upper, _mm256_xor_ps(ShiftedUp(r1, r2), sign));
    _mm256_store_ps(Upper + 8, _mm256_xor_ps(ShiftedUp(r2, r3), sign));
    _mm256_store_ps(Upper + 16, _mm256_xor_ps(x[0], sign));
    _mm256_store_ps(Upper + 24, _mm256_xor_ps(x[1], sign));
}

#undef KEP_AVX
#else
#define KEP_HAVE_MATRIX8 0
#endif

// Output sample j = sum over the 16 columns of V[j] x window, columns in order 0..15, each lane
// on its own, the accumulators kept in registers: the width of the vectors does not change the
// results.
__attribute__((always_inline)) inline void Windowing4(const float* Active, int Position, float* Out) {
    using TLanes = float __attribute__((vector_size(16)));
    TLanes a0 = {}, a1 = {}, a2 = {}, a3 = {}, a4 = {}, a5 = {}, a6 = {}, a7 = {};
    const auto& w = Window().W[Position];
    for (int col = 0; col < 16; ++col) {
        const auto* v = reinterpret_cast<const TLanes*>(Active + col * 32);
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
    auto* out = reinterpret_cast<TLanes*>(Out);
    out[0] = a0;
    out[1] = a1;
    out[2] = a2;
    out[3] = a3;
    out[4] = a4;
    out[5] = a5;
    out[6] = a6;
    out[7] = a7;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((always_inline, target("avx"))) inline void Windowing8(const float* Active, int Position,
                                                                     float* Out) {
    using TLanes = float __attribute__((vector_size(32)));
    TLanes a0 = {}, a1 = {}, a2 = {}, a3 = {};
    const auto& w = Window().W[Position];
    for (int col = 0; col < 16; ++col) {
        const auto* v = reinterpret_cast<const TLanes*>(Active + col * 32);
        const auto* wc = reinterpret_cast<const TLanes*>(w[col]);
        a0 += v[0] * wc[0];
        a1 += v[1] * wc[1];
        a2 += v[2] * wc[2];
        a3 += v[3] * wc[3];
    }
    auto* out = reinterpret_cast<TLanes*>(Out);
    out[0] = a0;
    out[1] = a1;
    out[2] = a2;
    out[3] = a3;
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// With fused multiply-adds, and each output's sum split into the even and the odd columns so that
// eight independent chains of eight fill the pipeline instead of four chains of sixteen. The
// rounding differs from the plain sum in the last bits only.
__attribute__((always_inline, target("avx2,fma"))) inline void Windowing8Fma(const float* Active,
                                                                             int Position, float* Out) {
    const auto& w = Window().W[Position];
    __m256 e0 = _mm256_setzero_ps(), e1 = e0, e2 = e0, e3 = e0, o0 = e0, o1 = e0, o2 = e0, o3 = e0;
    for (int col = 0; col < 16; col += 2) {
        const float* v = Active + col * 32;
        const float* wc = w[col];
        e0 = _mm256_fmadd_ps(_mm256_load_ps(v), _mm256_load_ps(wc), e0);
        e1 = _mm256_fmadd_ps(_mm256_load_ps(v + 8), _mm256_load_ps(wc + 8), e1);
        e2 = _mm256_fmadd_ps(_mm256_load_ps(v + 16), _mm256_load_ps(wc + 16), e2);
        e3 = _mm256_fmadd_ps(_mm256_load_ps(v + 24), _mm256_load_ps(wc + 24), e3);
        o0 = _mm256_fmadd_ps(_mm256_load_ps(v + 32), _mm256_load_ps(wc + 32), o0);
        o1 = _mm256_fmadd_ps(_mm256_load_ps(v + 40), _mm256_load_ps(wc + 40), o1);
        o2 = _mm256_fmadd_ps(_mm256_load_ps(v + 48), _mm256_load_ps(wc + 48), o2);
        o3 = _mm256_fmadd_ps(_mm256_load_ps(v + 56), _mm256_load_ps(wc + 56), o3);
    }
    _mm256_store_ps(Out, _mm256_add_ps(e0, o0));
    _mm256_store_ps(Out + 8, _mm256_add_ps(e1, o1));
    _mm256_store_ps(Out + 16, _mm256_add_ps(e2, o2));
    _mm256_store_ps(Out + 24, _mm256_add_ps(e3, o3));
}
#endif

// One slot: matrixing into both V buffers at the write position, then windowing over the V
// buffer in use into Out (32 values, 32-byte aligned).
using TSlotFunction = void (*)(const float* Input, float* Active, float* Other, int Position, float* Out);

__attribute__((flatten)) void Slot4(const float* Input, float* Active, float* Other, int Position,
                                    float* Out) {
    Matrix(Input, Active + Position * 32, Other + Position * 32);
    Windowing4(Active, Position, Out);
}

#if defined(__x86_64__) || defined(__i386__)
// The same operations with AVX encodings and 8-lane windowing, for processors that have it; no
// fused multiply-add, so the results equal those of Slot4.
__attribute__((flatten, target("avx"))) void Slot8(const float* Input, float* Active, float* Other,
                                                   int Position, float* Out) {
#if KEP_HAVE_MATRIX8
    Matrix8(Input, Active + Position * 32, Other + Position * 32);
#else
    Matrix(Input, Active + Position * 32, Other + Position * 32);
#endif
    Windowing8(Active, Position, Out);
}

__attribute__((flatten, target("avx2,fma"))) void Slot8Fma(const float* Input, float* Active, float* Other,
                                                           int Position, float* Out) {
#if KEP_HAVE_MATRIX8
    Matrix8(Input, Active + Position * 32, Other + Position * 32);
#else
    Matrix(Input, Active + Position * 32, Other + Position * 32);
#endif
    Windowing8Fma(Active, Position, Out);
}

TSlotFunction ChooseSlot() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return Slot8Fma;
    return __builtin_cpu_supports("avx") ? Slot8 : Slot4;
}
#else
TSlotFunction ChooseSlot() { return Slot4; }
#endif

// Chosen on first use, so that filters working during other modules' start-up find it set.
TSlotFunction SlotFunction() {
    static const TSlotFunction slot = ChooseSlot();
    return slot;
}

} // namespace

const std::array<float, 32>& TSynthesisFilter::MatrixFactors() { return Factors; }

TSynthesisFilter::TSynthesisFilter() : FSlot(SlotFunction()) { Reset(); }

void TSynthesisFilter::Reset() {
    for (auto& v : FV) v.fill(0.0f);
    FInput.fill(0.0f);
    FActive = 0;
    FWritePosition = 15;
}

void TSynthesisFilter::InputSamples(const float* Values) { std::copy(Values, Values + 32, FInput.begin()); }

inline void TSynthesisFilter::Emit(const float* Samples) {
    if (FTarget)
        FTarget->AppendSlot(FTargetChannel, Samples);
    else
        OnPcmSamples(this, Samples, 32);
}

void TSynthesisFilter::CalculatePcmSamples(const float* Values) {
    if (FTarget || OnPcmSamples) {
        alignas(32) float out[32];
        FSlot(Values, FV[FActive].data(), FV[FActive ^ 1].data(), FWritePosition, out);
        Emit(out);
    }
    FWritePosition = (FWritePosition + 1) & 15;
    FActive ^= 1;
}

void TSynthesisFilter::CalculatePcmSamples() {
    if (FTarget || OnPcmSamples) {
        alignas(32) float out[32];
        FSlot(FInput.data(), FV[FActive].data(), FV[FActive ^ 1].data(), FWritePosition, out);
        Emit(out);
    }
    FWritePosition = (FWritePosition + 1) & 15;
    FActive ^= 1;
#if defined(__SSE2__)
    // Eight vector stores; a plain fill becomes a string store whose start-up costs more here.
    const __m128 zero = _mm_setzero_ps();
    float* input = FInput.data();
    _mm_store_ps(input, zero);
    _mm_store_ps(input + 4, zero);
    _mm_store_ps(input + 8, zero);
    _mm_store_ps(input + 12, zero);
    _mm_store_ps(input + 16, zero);
    _mm_store_ps(input + 20, zero);
    _mm_store_ps(input + 24, zero);
    _mm_store_ps(input + 28, zero);
#else
    FInput.fill(0.0f);
#endif
}
