#include "KEP_InvMDCT.h"

#include <array>
#include <cmath>
#include <numbers>

#include <xmmintrin.h>

namespace {

// Output order of a 2N-point IMDCT in terms of the DCT-IV y[0..N-1] of its N inputs:
// x[i] = y[i + N/2] for i < N/2, -y[3N/2 - 1 - i] for N/2 <= i < 3N/2, -y[i - 3N/2] above.
// For odd N/2 this is what makes the transform a DCT-IV at all.
struct TOutputMap {
    int Source;
    double Sign;
};

TOutputMap MapOutput(int i, int N) {
    const int Quarter = N / 2;
    if (i < Quarter) return {i + Quarter, 1.0};
    if (i < 3 * Quarter) return {3 * Quarter - 1 - i, -1.0};
    return {i - 3 * Quarter, -1.0};
}

struct TTables {
    // Long: per block type, per output sample, the DCT-IV source index and the window scaled by
    // the sign and the outer factor 1 / (2 cos(pi (2j + 1) / 72)).
    std::array<std::array<float, 36>, 4> LongWindow{};
    std::array<int, 36> LongSource{};
    std::array<float, 12> ShortWindow{};
    std::array<int, 12> ShortSource{};
    // Inner factors of the odd halves: 1 / (2 cos(pi (2j + 1) / 36)), j = 0..8, and for the
    // short transform 1 / (2 cos(pi (2j + 1) / 12)), j = 0..2.
    std::array<float, 9> Odd18{};
    std::array<float, 3> Odd6{};

    TTables() {
        const double Pi = std::numbers::pi;
        for (int Type = 0; Type < 4; ++Type) {
            for (int i = 0; i < 36; ++i) {
                const TOutputMap M = MapOutput(i, 18);
                const double Outer = 1.0 / (2.0 * std::cos(Pi * (2 * M.Source + 1) / 72.0));
                LongWindow[Type][i] = static_cast<float>(Layer3Window(Type, i) * M.Sign * Outer);
                LongSource[i] = M.Source;
            }
        }
        for (int i = 0; i < 12; ++i) {
            const TOutputMap M = MapOutput(i, 6);
            const double Outer = 1.0 / (2.0 * std::cos(Pi * (2 * M.Source + 1) / 24.0));
            ShortWindow[i] = static_cast<float>(std::sin(Pi / 12.0 * (i + 0.5)) * M.Sign * Outer);
            ShortSource[i] = M.Source;
        }
        for (int j = 0; j < 9; ++j)
            Odd18[j] = static_cast<float>(1.0 / (2.0 * std::cos(Pi * (2 * j + 1) / 36.0)));
        for (int j = 0; j < 3; ++j)
            Odd6[j] = static_cast<float>(1.0 / (2.0 * std::cos(Pi * (2 * j + 1) / 12.0)));
    }
};

const TTables& Tables() {
    static const TTables Instance;
    return Instance;
}

// cos(k pi / 18), k = 1..8.
constexpr float C1 = 0.984807753012208059f, C2 = 0.939692620785908384f, C3 = 0.866025403784438647f,
                C4 = 0.766044443118978035f, C5 = 0.642787609686539326f, C7 = 0.342020143325668734f,
                C8 = 0.173648177666930349f;

// D[j] = sum_{m=0..8} A[m] cos(pi (2j + 1) m / 18), j = 0..8, using D[8 - j] = even - odd part.
// Written out on scalars: the small arrays of a loop form stall on store forwarding once the
// compiler packs them into vectors. F is float or a vector of lanes (four subbands side by
// side); the operations and their order are the same for each lane, so the results are too.
template <typename F> struct TNine { F V0, V1, V2, V3, V4, V5, V6, V7, V8; };

template <typename F> [[gnu::always_inline]] inline TNine<F> Dct3Nine(const TNine<F>& A) {
    // cos(pi (2j + 1) m / 18) for j = 0..3 reduce to +-C1..C8 (C6 = 0.5, C9 = 0).
    const F E0 = A.V0 + A.V2 * C2 + A.V4 * C4 + A.V6 * 0.5f + A.V8 * C8;
    const F O0 = A.V1 * C1 + A.V3 * C3 + A.V5 * C5 + A.V7 * C7;
    const F E1 = A.V0 + (A.V2 - A.V4 - A.V8) * 0.5f - A.V6;
    const F O1 = (A.V1 - A.V5 - A.V7) * C3;
    const F E2 = A.V0 - A.V2 * C8 - A.V4 * C2 + A.V6 * 0.5f + A.V8 * C4;
    const F O2 = A.V1 * C5 - A.V3 * C3 - A.V5 * C7 + A.V7 * C1;
    const F E3 = A.V0 - A.V2 * C4 + A.V4 * C8 + A.V6 * 0.5f - A.V8 * C2;
    const F O3 = A.V1 * C7 - A.V3 * C3 + A.V5 * C1 - A.V7 * C5;
    TNine<F> D;
    D.V0 = E0 + O0;
    D.V8 = E0 - O0;
    D.V1 = E1 + O1;
    D.V7 = E1 - O1;
    D.V2 = E2 + O2;
    D.V6 = E2 - O2;
    D.V3 = E3 + O3;
    D.V5 = E3 - O3;
    D.V4 = A.V0 - A.V2 + A.V4 - A.V6 + A.V8;
    return D;
}

// Z[j] = 2 cos(pi (2j + 1) / 72) * sum_k X[k] cos(pi (2j + 1)(2k + 1) / 72): the 18-point DCT-IV
// without its outer factors. With W[k] = X[k] + X[k - 1] the DCT-IV becomes a DCT-III, whose
// even lines are a 9-point DCT-III and whose odd lines a 9-point DCT-IV, reduced the same way.
template <typename F> [[gnu::always_inline]] inline void Dct4Eighteen(const F* X, F* Z, const TTables& T) {
    const TNine<F> Even{X[0],         X[2] + X[1],   X[4] + X[3],   X[6] + X[5],  X[8] + X[7],
                        X[10] + X[9], X[12] + X[11], X[14] + X[13], X[16] + X[15]};
    // The odd half's own W step: V[m] + V[m - 1] with V[m] = X[2m + 1] + X[2m].
    const F V0 = X[1] + X[0], V1 = X[3] + X[2], V2 = X[5] + X[4], V3 = X[7] + X[6], V4 = X[9] + X[8],
            V5 = X[11] + X[10], V6 = X[13] + X[12], V7 = X[15] + X[14], V8 = X[17] + X[16];
    const TNine<F> Odd{V0, V1 + V0, V2 + V1, V3 + V2, V4 + V3, V5 + V4, V6 + V5, V7 + V6, V8 + V7};
    const TNine<F> E = Dct3Nine(Even);
    const TNine<F> O = Dct3Nine(Odd);
    const float* K = T.Odd18.data();
    const F O0 = O.V0 * K[0], O1 = O.V1 * K[1], O2 = O.V2 * K[2], O3 = O.V3 * K[3], O4 = O.V4 * K[4],
            O5 = O.V5 * K[5], O6 = O.V6 * K[6], O7 = O.V7 * K[7], O8 = O.V8 * K[8];
    Z[0] = E.V0 + O0;
    Z[17] = E.V0 - O0;
    Z[1] = E.V1 + O1;
    Z[16] = E.V1 - O1;
    Z[2] = E.V2 + O2;
    Z[15] = E.V2 - O2;
    Z[3] = E.V3 + O3;
    Z[14] = E.V3 - O3;
    Z[4] = E.V4 + O4;
    Z[13] = E.V4 - O4;
    Z[5] = E.V5 + O5;
    Z[12] = E.V5 - O5;
    Z[6] = E.V6 + O6;
    Z[11] = E.V6 - O6;
    Z[7] = E.V7 + O7;
    Z[10] = E.V7 - O7;
    Z[8] = E.V8 + O8;
    Z[9] = E.V8 - O8;
}

// The 6-point counterpart for the short blocks: In holds the lines at stride 3.
inline void Dct4Six(const float* In, float* Z, const TTables& T) {
    const float X0 = In[0], X1 = In[3], X2 = In[6], X3 = In[9], X4 = In[12], X5 = In[15];
    const float E0 = X0, E1 = X2 + X1, E2 = X4 + X3;
    const float V0 = X1 + X0, V1 = X3 + X2, V2 = X5 + X4;
    const float O0 = V0, O1 = V1 + V0, O2 = V2 + V1;
    constexpr float Cos30 = 0.866025403784438647f;
    const float De0 = E0 + E1 * Cos30 + E2 * 0.5f, De1 = E0 - E2, De2 = E0 - E1 * Cos30 + E2 * 0.5f;
    const float Do0 = (O0 + O1 * Cos30 + O2 * 0.5f) * T.Odd6[0];
    const float Do1 = (O0 - O2) * T.Odd6[1];
    const float Do2 = (O0 - O1 * Cos30 + O2 * 0.5f) * T.Odd6[2];
    Z[0] = De0 + Do0;
    Z[5] = De0 - Do0;
    Z[1] = De1 + Do1;
    Z[4] = De1 - Do1;
    Z[2] = De2 + Do2;
    Z[3] = De2 - Do2;
}

} // namespace

double Layer3Window(int BlockType, int i) {
    const double Pi = std::numbers::pi;
    const double Long = std::sin(Pi / 36.0 * (i + 0.5));
    switch (BlockType) {
    case 1:
        if (i < 18) return Long;
        if (i < 24) return 1.0;
        if (i < 30) return std::sin(Pi / 12.0 * (i - 18 + 0.5));
        return 0.0;
    case 3:
        if (i < 6) return 0.0;
        if (i < 12) return std::sin(Pi / 12.0 * (i - 6 + 0.5));
        if (i < 18) return 1.0;
        return Long;
    default:
        return Long;
    }
}

void InvMdctLong(const float* In, float* Out, int BlockType) {
    const TTables& T = Tables();
    float Z[18];
    Dct4Eighteen<float>(In, Z, T);
    const float* W = T.LongWindow[(BlockType == 1 || BlockType == 3) ? BlockType : 0].data();
    for (int i = 0; i < 36; ++i) Out[i] = Z[T.LongSource[i]] * W[i];
}

void InvMdctShort(const float* In, float* Out) {
    const TTables& T = Tables();
    for (int i = 0; i < 36; ++i) Out[i] = 0.0f;
    for (int Window = 0; Window < 3; ++Window) {
        float Z[6];
        Dct4Six(In + Window, Z, T);
        float* Dest = Out + 6 + 6 * Window;
        for (int i = 0; i < 12; ++i) Dest[i] += Z[T.ShortSource[i]] * T.ShortWindow[i];
    }
}

void InvMdctOverlap(const float* In, float* Overlap, float* Out, int BlockType) {
    if (BlockType == 2) {
        float X[36];
        InvMdctShort(In, X);
        for (int i = 0; i < 18; ++i) {
            Out[i] = X[i] + Overlap[i];
            Overlap[i] = X[i + 18];
        }
        return;
    }
    const TTables& T = Tables();
    float Z[18];
    Dct4Eighteen<float>(In, Z, T);
    const float* W = T.LongWindow[(BlockType == 1 || BlockType == 3) ? BlockType : 0].data();
    // The output map written out statement by statement: loops over the mirrored indexes would be
    // packed into vectors that stall on the scalar stores of Z.
    Out[0] = Z[9] * W[0] + Overlap[0];
    Out[1] = Z[10] * W[1] + Overlap[1];
    Out[2] = Z[11] * W[2] + Overlap[2];
    Out[3] = Z[12] * W[3] + Overlap[3];
    Out[4] = Z[13] * W[4] + Overlap[4];
    Out[5] = Z[14] * W[5] + Overlap[5];
    Out[6] = Z[15] * W[6] + Overlap[6];
    Out[7] = Z[16] * W[7] + Overlap[7];
    Out[8] = Z[17] * W[8] + Overlap[8];
    Out[9] = Z[17] * W[9] + Overlap[9];
    Out[10] = Z[16] * W[10] + Overlap[10];
    Out[11] = Z[15] * W[11] + Overlap[11];
    Out[12] = Z[14] * W[12] + Overlap[12];
    Out[13] = Z[13] * W[13] + Overlap[13];
    Out[14] = Z[12] * W[14] + Overlap[14];
    Out[15] = Z[11] * W[15] + Overlap[15];
    Out[16] = Z[10] * W[16] + Overlap[16];
    Out[17] = Z[9] * W[17] + Overlap[17];
    Overlap[0] = Z[8] * W[18];
    Overlap[1] = Z[7] * W[19];
    Overlap[2] = Z[6] * W[20];
    Overlap[3] = Z[5] * W[21];
    Overlap[4] = Z[4] * W[22];
    Overlap[5] = Z[3] * W[23];
    Overlap[6] = Z[2] * W[24];
    Overlap[7] = Z[1] * W[25];
    Overlap[8] = Z[0] * W[26];
    Overlap[9] = Z[0] * W[27];
    Overlap[10] = Z[1] * W[28];
    Overlap[11] = Z[2] * W[29];
    Overlap[12] = Z[3] * W[30];
    Overlap[13] = Z[4] * W[31];
    Overlap[14] = Z[5] * W[32];
    Overlap[15] = Z[6] * W[33];
    Overlap[16] = Z[7] * W[34];
    Overlap[17] = Z[8] * W[35];
}

void InvMdctOverlapLong4(const float* In, float* Overlap, float* Out, int BlockType) {
    // Four lanes, one subband each: the lines of the four blocks (18 apart) transposed into 18
    // vectors, the transform once on the vectors; the outputs are already in time order (one
    // vector per time sample), which is the layout of Out and Overlap.
    const TTables& T = Tables();
    __m128 X[18], Z[18];
    for (int k = 0; k < 16; k += 4) {
        __m128 r0 = _mm_loadu_ps(In + k), r1 = _mm_loadu_ps(In + 18 + k), r2 = _mm_loadu_ps(In + 36 + k),
               r3 = _mm_loadu_ps(In + 54 + k);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        X[k] = r0;
        X[k + 1] = r1;
        X[k + 2] = r2;
        X[k + 3] = r3;
    }
    X[16] = _mm_setr_ps(In[16], In[34], In[52], In[70]);
    X[17] = _mm_setr_ps(In[17], In[35], In[53], In[71]);
    Dct4Eighteen<__m128>(X, Z, T);
    const float* W = T.LongWindow[(BlockType == 1 || BlockType == 3) ? BlockType : 0].data();
    // The output map of InvMdctOverlap: sample i < 18 from Z[9 + i] (i < 9) or Z[26 - i], sample
    // 18 + i from Z[8 - i] (i < 9) or Z[i - 9].
#pragma GCC unroll 18
    for (int i = 0; i < 18; ++i) {
        const __m128 Low = Z[i < 9 ? 9 + i : 26 - i] * W[i];
        const __m128 High = Z[i < 9 ? 8 - i : i - 9] * W[18 + i];
        _mm_store_ps(Out + 32 * i, Low + _mm_load_ps(Overlap + 32 * i));
        _mm_store_ps(Overlap + 32 * i, High);
    }
}
