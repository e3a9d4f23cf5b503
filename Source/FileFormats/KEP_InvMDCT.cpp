#include "KEP_InvMDCT.h"

#include <array>
#include <cmath>
#include <numbers>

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
    // 9-point DCT-III: cos(pi (2j + 1) m / 18) for j = 0..3, m = 1..8.
    std::array<std::array<float, 9>, 4> Cos9{};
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
        for (int j = 0; j < 4; ++j)
            for (int m = 0; m < 9; ++m)
                Cos9[j][m] = static_cast<float>(std::cos(Pi * (2 * j + 1) * m / 18.0));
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

// D[j] = sum_{m=0..8} A[m] cos(pi (2j + 1) m / 18), j = 0..8, using D[8 - j] = even - odd part.
inline void Dct3Nine(const float* A, float* D, const TTables& T) {
    for (int j = 0; j < 4; ++j) {
        const float* C = T.Cos9[j].data();
        const float Even = A[0] + A[2] * C[2] + A[4] * C[4] + A[6] * C[6] + A[8] * C[8];
        const float Odd = A[1] * C[1] + A[3] * C[3] + A[5] * C[5] + A[7] * C[7];
        D[j] = Even + Odd;
        D[8 - j] = Even - Odd;
    }
    D[4] = A[0] - A[2] + A[4] - A[6] + A[8];
}

// Z[j] = 2 cos(pi (2j + 1) / 72) * sum_k X[k] cos(pi (2j + 1)(2k + 1) / 72): the 18-point DCT-IV
// without its outer factors. With W[k] = X[k] + X[k - 1] the DCT-IV becomes a DCT-III, whose
// even lines are a 9-point DCT-III and whose odd lines a 9-point DCT-IV, reduced the same way.
inline void Dct4Eighteen(const float* X, float* Z, const TTables& T) {
    float Even[9], Odd[9], E[9], O[9];
    Even[0] = X[0];
    Odd[0] = X[1] + X[0];
    for (int m = 1; m < 9; ++m) {
        Even[m] = X[2 * m] + X[2 * m - 1];
        Odd[m] = X[2 * m + 1] + X[2 * m];
    }
    // The odd half's own W step: V[m] + V[m - 1].
    for (int m = 8; m > 0; --m) Odd[m] += Odd[m - 1];
    Dct3Nine(Even, E, T);
    Dct3Nine(Odd, O, T);
    for (int j = 0; j < 9; ++j) {
        const float OddJ = O[j] * T.Odd18[j];
        Z[j] = E[j] + OddJ;
        Z[17 - j] = E[j] - OddJ;
    }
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
    Dct4Eighteen(In, Z, T);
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
    float X[36];
    if (BlockType == 2)
        InvMdctShort(In, X);
    else
        InvMdctLong(In, X, BlockType);
    for (int i = 0; i < 18; ++i) {
        Out[i] = X[i] + Overlap[i];
        Overlap[i] = X[i + 18];
    }
}
