#include "KEP_AsioConvert.h"

#include "KEP_Types.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <xmmintrin.h>
#define KEP_ASIO_CONVERT_X86 1
#endif

namespace {

constexpr const char* ModulePath = "Source\\ASIO\\KEP_AsioConvert";

// The products are formed in extended precision. Where the exact product fits a double (a
// 16-bit value times a single-precision factor, a single times an integer of up to 29 bits)
// double arithmetic gives the same result and is faster; everywhere else long double (the
// x87 extended format here) is used so that the rounding happens exactly where it should.
using TExtended = long double;

// The samples of a block of Count; a count below 1 converts nothing.
constexpr std::size_t Samples(int32_t Count) { return Count > 0 ? static_cast<std::size_t>(Count) : 0; }

// ---------------------------------------------------------------- raw sample access

inline uint16_t Swap(uint16_t V) { return __builtin_bswap16(V); }
inline uint32_t Swap(uint32_t V) { return __builtin_bswap32(V); }
inline uint64_t Swap(uint64_t V) { return __builtin_bswap64(V); }

template <typename U, bool BigEndian> inline U LoadBits(const unsigned char* P) {
    U V;
    std::memcpy(&V, P, sizeof V);
    if constexpr (BigEndian) V = Swap(V);
    return V;
}

template <typename U, bool BigEndian> inline void StoreBits(unsigned char* P, U V) {
    if constexpr (BigEndian) V = Swap(V);
    std::memcpy(P, &V, sizeof V);
}

// A 2- or 4-byte two's-complement container.
template <typename Raw, bool BigEndian> struct TWord {
    using Bits = std::make_unsigned_t<Raw>;
    static constexpr std::size_t Size = sizeof(Raw);
    static constexpr double Low = std::numeric_limits<Raw>::min();
    static constexpr double High = std::numeric_limits<Raw>::max();
    static int32_t Read(const unsigned char* P) { return static_cast<Raw>(LoadBits<Bits, BigEndian>(P)); }
    static void Write(unsigned char* P, int32_t V) {
        StoreBits<Bits, BigEndian>(P, static_cast<Bits>(static_cast<Raw>(V)));
    }
};

// Three bytes per sample. Reading sign-extends and, for the little-endian type, places the value
// in the top of a 32-bit word (times 256); writing keeps the low 24 bits.
template <bool BigEndian> struct TPacked24 {
    static constexpr std::size_t Size = 3;
    static constexpr double Low = std::numeric_limits<int32_t>::min();
    static constexpr double High = std::numeric_limits<int32_t>::max();
    static int32_t Read(const unsigned char* P) {
        const uint32_t U = BigEndian ? (uint32_t{P[0]} << 16) | (uint32_t{P[1]} << 8) | P[2]
                                     : (uint32_t{P[2]} << 16) | (uint32_t{P[1]} << 8) | P[0];
        const int32_t S = static_cast<int32_t>(U ^ 0x800000u) - 0x800000;
        return BigEndian ? S : S * 256;
    }
    static void Write(unsigned char* P, int32_t V) {
        const auto U = static_cast<uint32_t>(V);
        const auto B0 = static_cast<unsigned char>(U), B1 = static_cast<unsigned char>(U >> 8),
                   B2 = static_cast<unsigned char>(U >> 16);
        P[0] = BigEndian ? B2 : B0;
        P[1] = B1;
        P[2] = BigEndian ? B0 : B2;
    }
};

// Scale factors: In multiplies the integer read, Out the float written.
struct TScale16 { // single-precision factors
    static constexpr double In = static_cast<double>(1.0f / 32767.0f);
    static constexpr double Out = 32767.0;
};
struct TScale18 {
    static constexpr double In = 1.0 / 131071.0;
    static constexpr double Out = 131071.0;
};
struct TScale20 {
    static constexpr double In = 1.0 / 524287.0;
    static constexpr double Out = 524287.0;
};
struct TScale24 {
    static constexpr double In = 1.0 / 8388607.0;
    static constexpr double Out = 8388607.0;
};
struct TScale32 {
    static constexpr double In = 1.0 / 2147483647.0;
    static constexpr double Out = 2147483647.0;
};
// Packed little-endian 24-bit: read as a 32-bit word, written with the 24-bit factor.
struct TScale24In32 {
    static constexpr double In = 1.0 / 2147483647.0;
    static constexpr double Out = 8388607.0;
};

// ---------------------------------------------------------------- rounding

// Round to nearest, ties to even, by the current (default) rounding mode: adding and removing
// 1.5 * 2^(mantissa bits - 1) leaves no fraction bits. Valid for |P| below 2^51 (double) or
// 2^62 (extended), which the clamping before it guarantees.
template <typename W> inline W RoundHalfEven(W P) {
    constexpr W Magic = std::is_same_v<W, double> ? W(0x1.8p52) : W(0x1.8p63L);
    return (P + Magic) - Magic;
}

template <typename W> inline W Limit(W P, W Low, W High) {
    P = P < High ? P : High; // a NaN becomes High here
    return P > Low ? P : Low;
}

// ---------------------------------------------------------------- integer routines

template <typename Fmt, typename Scale, typename F, typename W>
void ReadInt(const void* Source, void* Target, int32_t Count) {
    auto Src = static_cast<const unsigned char*>(Source);
    auto Dst = static_cast<F*>(Target);
    const W K = static_cast<W>(Scale::In);
    for (std::size_t i = 0; i < Samples(Count); ++i)
        Dst[i] = static_cast<F>(static_cast<W>(Fmt::Read(Src + i * Fmt::Size)) * K);
}

// An extended value rounded to the nearest integer, ties to even (the x87 store-integer
// instruction under the default rounding mode). |V| must stay below 2^63.
inline int64_t RoundExtended(TExtended V) {
#if defined(KEP_ASIO_CONVERT_X86) && defined(__GNUC__)
    int64_t R;
    __asm__("fistpll %0" : "=m"(R) : "t"(V) : "st");
    return R;
#else
    return std::llrint(V);
#endif
}

// Keeps |x * scale| below 2^63 for every factor used here, so that the rounded extended product
// always fits a 64-bit integer; a NaN becomes the upper limit.
constexpr double InputLimit = 4294967296.0;

template <typename Fmt, typename Scale, typename F, typename W>
void WriteInt(const void* Source, void* Target, int32_t Count) {
    auto Src = static_cast<const F*>(Source);
    auto Dst = static_cast<unsigned char*>(Target);
    const W K = static_cast<W>(Scale::Out);
    if constexpr (std::is_same_v<W, double>) {
        const double Low = Fmt::Low, High = Fmt::High;
        for (std::size_t i = 0; i < Samples(Count); ++i) {
            const double P = static_cast<double>(Src[i]) * K;
            Fmt::Write(Dst + i * Fmt::Size, static_cast<int32_t>(RoundHalfEven(Limit(P, Low, High))));
        }
    } else {
        const auto Low = static_cast<int64_t>(Fmt::Low), High = static_cast<int64_t>(Fmt::High);
        for (std::size_t i = 0; i < Samples(Count); ++i) {
            const double X = Limit(static_cast<double>(Src[i]), -InputLimit, InputLimit);
            int64_t R = RoundExtended(static_cast<TExtended>(X) * K);
            R = R < High ? R : High;
            R = R > Low ? R : Low;
            Fmt::Write(Dst + i * Fmt::Size, static_cast<int32_t>(R));
        }
    }
}

// One step of the dither generator; the new state read as a signed value.
inline int32_t DitherStep(uint32_t& Seed) {
    Seed = Seed * 134775813u + 1u;
    return static_cast<int32_t>(Seed);
}

// The triangular form takes two steps at once from the same state (the second as one step of
// the squared multiplier), which halves the dependency chain through the state.
template <bool Triangular> inline int64_t DitherNumerator(uint32_t& Seed) {
    if constexpr (Triangular) {
        constexpr uint32_t A = 134775813u, A2 = A * A, C2 = A + 1u;
        const auto R1 = static_cast<int32_t>(Seed * A + 1u);
        Seed = Seed * A2 + C2;
        return int64_t{R1} + static_cast<int32_t>(Seed);
    } else {
        return DitherStep(Seed);
    }
}
template <bool Triangular> constexpr double DitherScale = Triangular ? 0x1p-33 : 0x1p-32;

// Doubles: x * scale + d in extended precision, rounded once.
template <typename Fmt, typename Scale, bool Triangular>
void WriteIntDithered64(const void* Source, void* Target, int32_t Count) {
    auto Src = static_cast<const double*>(Source);
    auto Dst = static_cast<unsigned char*>(Target);
    const TExtended K = static_cast<TExtended>(Scale::Out);
    const auto Low = static_cast<int64_t>(Fmt::Low), High = static_cast<int64_t>(Fmt::High);
    uint32_t Seed = DitherSeed.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < Samples(Count); ++i) {
        const TExtended D =
            static_cast<TExtended>(DitherNumerator<Triangular>(Seed)) * DitherScale<Triangular>;
        const double X = Limit(Src[i], -InputLimit, InputLimit);
        int64_t R = RoundExtended(static_cast<TExtended>(X) * K + D);
        R = R < High ? R : High;
        R = R > Low ? R : Low;
        Fmt::Write(Dst + i * Fmt::Size, static_cast<int32_t>(R));
    }
    DitherSeed.store(Seed, std::memory_order_relaxed);
}

// Singles: a single times a factor of at most 24 bits is exact in double, and so is d; their
// sum is formed in double together with its exact rounding error, which decides the one case
// in which the rounded sum lands on a tie that the exact sum is not on. This gives the
// extended-precision result (the two differ only when |x * scale| < 2^-42 and d = -0.5), at the
// speed of double arithmetic.
template <typename Fmt, typename Scale, bool Triangular>
void WriteIntDithered32(const void* Source, void* Target, int32_t Count) {
    static_assert(Scale::Out < 16777216.0, "the product must be exact in double");
    auto Src = static_cast<const float*>(Source);
    auto Dst = static_cast<unsigned char*>(Target);
    const double K = Scale::Out, Low = Fmt::Low, High = Fmt::High;
    uint32_t Seed = DitherSeed.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < Samples(Count); ++i) {
        const double D = static_cast<double>(DitherNumerator<Triangular>(Seed)) * DitherScale<Triangular>;
        const double P = static_cast<double>(Src[i]) * K;
        const double S = P + D;
        const double B = S - P;
        const double E = (P - (S - B)) + (D - B);
        const double L = Limit(S, Low, High);
        double R = RoundHalfEven(L);
        const double T = L - R;
        if ((T == 0.5 || T == -0.5) && E != 0.0) R = L + std::copysign(0.5, E);
        Fmt::Write(Dst + i * Fmt::Size, static_cast<int32_t>(R));
    }
    DitherSeed.store(Seed, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- float routines

template <typename U> struct TFloatOf;
template <> struct TFloatOf<uint32_t> { using Type = float; };
template <> struct TFloatOf<uint64_t> { using Type = double; };

// Driver field of bit width U (uint32_t: single, uint64_t: double), block of F.
template <typename U, bool BigEndian, typename F>
void ReadFloat(const void* Source, void* Target, int32_t Count) {
    using Field = typename TFloatOf<U>::Type;
    if (Count <= 0) return;
    if constexpr (!BigEndian && std::is_same_v<Field, F>) {
        std::memcpy(Target, Source, static_cast<std::size_t>(Count) * sizeof(F));
    } else {
        auto Src = static_cast<const unsigned char*>(Source);
        auto Dst = static_cast<F*>(Target);
        for (std::size_t i = 0; i < Samples(Count); ++i)
            Dst[i] = static_cast<F>(std::bit_cast<Field>(LoadBits<U, BigEndian>(Src + i * sizeof(U))));
    }
}

template <typename U, bool BigEndian, typename F>
void WriteFloat(const void* Source, void* Target, int32_t Count) {
    using Field = typename TFloatOf<U>::Type;
    if (Count <= 0) return;
    if constexpr (!BigEndian && std::is_same_v<Field, F>) {
        std::memcpy(Target, Source, static_cast<std::size_t>(Count) * sizeof(F));
    } else {
        auto Src = static_cast<const F*>(Source);
        auto Dst = static_cast<unsigned char*>(Target);
        for (std::size_t i = 0; i < Samples(Count); ++i)
            StoreBits<U, BigEndian>(Dst + i * sizeof(U), std::bit_cast<U>(static_cast<Field>(Src[i])));
    }
}

// ---------------------------------------------------------------- processor forms

// Truncation toward zero with saturation at the 32-bit limits, as the packed float-to-integer
// instruction of those processors does. A NaN gives the lower limit.
inline int32_t TruncateSaturated(float V) {
    if (V >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    if (!(V > -2147483648.0f)) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(V);
}

template <typename Scale> struct TSingleFactor {
    static constexpr float In = static_cast<float>(Scale::In);
    static constexpr float Out = static_cast<float>(Scale::Out);
};
struct TSingleFactor32 {
    static constexpr float In = 0x1p-31f;
    static constexpr float Out = 0x1p31f;
};

template <typename Factor> void ReadInt32Single(const void* Source, void* Target, int32_t Count) {
    auto Src = static_cast<const unsigned char*>(Source);
    auto Dst = static_cast<float*>(Target);
    for (int32_t i = 0; i < Count; ++i)
        Dst[i] = static_cast<float>(TWord<int32_t, false>::Read(Src + 4 * i)) * Factor::In;
}

template <typename Factor> void WriteInt32Single(const void* Source, void* Target, int32_t Count) {
    auto Src = static_cast<const float*>(Source);
    auto Dst = static_cast<unsigned char*>(Target);
    for (int32_t i = 0; i < Count; ++i) {
        const float P = Src[i] * Factor::Out;
        TWord<int32_t, false>::Write(Dst + 4 * i, TruncateSaturated(P));
    }
}

// ---------------------------------------------------------------- clip routines

void ClipDigital32(float* Data, int32_t Count) {
    for (int32_t i = 0; i < Count; ++i) {
        const auto B = std::bit_cast<uint32_t>(Data[i]);
        if ((B & 0x7FFFFFFFu) > 0x3F800000u) Data[i] = std::bit_cast<float>((B & 0x80000000u) | 0x3F800000u);
    }
}

// The hard limit itself: x within +-1, +-1 with the sample's sign beyond (infinities and NaNs
// included), compared on the bit pattern as the single routine does. The textbook form
// 0.5 * (|x + 1| - |x - 1|) gives the same for ordinary samples but, even in extended
// precision, drops the low bits of samples below 2^-11, turns values beyond 2^64 into 0 and
// infinities into NaN.
void ClipDigital64(double* Data, int32_t Count) {
    constexpr uint64_t One = 0x3FF0000000000000ull, Sign = 0x8000000000000000ull;
    for (int32_t i = 0; i < Count; ++i) {
        const auto B = std::bit_cast<uint64_t>(Data[i]);
        if ((B & ~Sign) > One) Data[i] = std::bit_cast<double>((B & Sign) | One);
    }
}

// Above 1e18 the curve equals +-2 in either precision; limiting the magnitude there keeps
// infinities from turning into NaN.
constexpr TExtended AnalogLimit = 1e18L;

template <typename F> inline F AnalogCurve(F Sample) {
    TExtended X = Sample;
    TExtended A = std::fabs(X);
    if (A > AnalogLimit) {
        A = AnalogLimit;
        X = std::copysign(AnalogLimit, X);
    }
    const TExtended Three = 3.0f, Six = 6.0f;
    return static_cast<F>(2.0L * X * (Three + A) / (Six + A * (Three + A)));
}

void ClipAnalog32(float* Data, int32_t Count) {
    for (int32_t i = 0; i < Count; ++i) Data[i] = AnalogCurve(Data[i]);
}

void ClipAnalog64(double* Data, int32_t Count) {
    for (int32_t i = 0; i < Count; ++i) Data[i] = AnalogCurve(Data[i]);
}

#ifdef KEP_ASIO_CONVERT_X86
void ClipDigital32SSE(float* Data, int32_t Count) {
    const __m128 One = _mm_set1_ps(1.0f), MinusOne = _mm_set1_ps(-1.0f);
    int32_t i = 0;
    for (; i + 16 <= Count; i += 16) {
        for (int j = 0; j < 16; j += 4) {
            // min(x, 1) answers 1 for a NaN x.
            const __m128 X = _mm_loadu_ps(Data + i + j);
            _mm_storeu_ps(Data + i + j, _mm_max_ps(_mm_min_ps(X, One), MinusOne));
        }
    }
    ClipDigital32(Data + i, Count - i);
}

void ClipAnalog32SSE(float* Data, int32_t Count) {
    const __m128 Two = _mm_set1_ps(2.0f), Three = _mm_set1_ps(3.0f), Six = _mm_set1_ps(6.0f);
    const __m128 SignMask = _mm_set1_ps(-0.0f), Limit = _mm_set1_ps(static_cast<float>(AnalogLimit));
    int32_t i = 0;
    for (; i + 4 <= Count; i += 4) {
        const __m128 X = _mm_loadu_ps(Data + i);
        const __m128 Sign = _mm_and_ps(X, SignMask);
        // min(|x|, limit) answers the limit for a NaN, so a NaN becomes +-2 here.
        const __m128 A = _mm_min_ps(_mm_andnot_ps(SignMask, X), Limit);
        const __m128 T = _mm_add_ps(Three, A);
        const __m128 Num = _mm_mul_ps(_mm_mul_ps(Two, _mm_or_ps(A, Sign)), T);
        const __m128 Den = _mm_add_ps(Six, _mm_mul_ps(A, T));
        _mm_storeu_ps(Data + i, _mm_div_ps(Num, Den));
    }
    ClipAnalog32(Data + i, Count - i);
}
#endif

// ---------------------------------------------------------------- tables

using TExt = TExtended;

template <typename Fmt, typename Scale, typename WS> constexpr TConverterPair InPair() {
    return {&ReadInt<Fmt, Scale, float, WS>, &ReadInt<Fmt, Scale, double, TExt>};
}
template <typename Fmt, typename Scale, typename WS> constexpr TConverterPair OutPair() {
    return {&WriteInt<Fmt, Scale, float, WS>, &WriteInt<Fmt, Scale, double, TExt>};
}
template <typename U, bool BE> constexpr TConverterPair FloatInPair() {
    return {&ReadFloat<U, BE, float>, &ReadFloat<U, BE, double>};
}
template <typename U, bool BE> constexpr TConverterPair FloatOutPair() {
    return {&WriteFloat<U, BE, float>, &WriteFloat<U, BE, double>};
}

constexpr int Slot(TAsioSampleType T) { return static_cast<int>(T); }

using T = TAsioSampleType;
template <bool BE> using W16 = TWord<int16_t, BE>;
template <bool BE> using W32 = TWord<int32_t, BE>;

// Input: a 16-bit value times the single factor is exact in double; every other product is not.
constexpr std::array<TConverterPair, TConverterTable::SlotCount> DefaultInputPairs() {
    std::array<TConverterPair, TConverterTable::SlotCount> P{};
    P[Slot(T::ASIOSTInt16MSB)] = InPair<W16<true>, TScale16, double>();
    P[Slot(T::ASIOSTInt24MSB)] = InPair<TPacked24<true>, TScale24, TExt>();
    P[Slot(T::ASIOSTInt32MSB)] = InPair<W32<true>, TScale32, TExt>();
    P[Slot(T::ASIOSTFloat32MSB)] = FloatInPair<uint32_t, true>();
    P[Slot(T::ASIOSTFloat64MSB)] = FloatInPair<uint64_t, true>();
    P[Slot(T::ASIOSTInt32MSB16)] = InPair<W32<true>, TScale16, TExt>();
    P[Slot(T::ASIOSTInt32MSB18)] = InPair<W32<true>, TScale18, TExt>();
    P[Slot(T::ASIOSTInt32MSB20)] = InPair<W32<true>, TScale20, TExt>();
    P[Slot(T::ASIOSTInt32MSB24)] = InPair<W32<true>, TScale24, TExt>();
    P[Slot(T::ASIOSTInt16LSB)] = InPair<W16<false>, TScale16, double>();
    P[Slot(T::ASIOSTInt24LSB)] = InPair<TPacked24<false>, TScale24In32, TExt>();
    P[Slot(T::ASIOSTInt32LSB)] = InPair<W32<false>, TScale32, TExt>();
    P[Slot(T::ASIOSTFloat32LSB)] = FloatInPair<uint32_t, false>();
    P[Slot(T::ASIOSTFloat64LSB)] = FloatInPair<uint64_t, false>();
    P[Slot(T::ASIOSTInt32LSB16)] = InPair<W32<false>, TScale16, TExt>();
    P[Slot(T::ASIOSTInt32LSB18)] = InPair<W32<false>, TScale18, TExt>();
    P[Slot(T::ASIOSTInt32LSB20)] = InPair<W32<false>, TScale20, TExt>();
    P[Slot(T::ASIOSTInt32LSB24)] = InPair<W32<false>, TScale24, TExt>();
    return P;
}

// Output: a single times an integer factor of up to 24 bits is exact in double; the 31-bit
// factor and every double product need extended precision.
constexpr std::array<TConverterPair, TConverterTable::SlotCount> DefaultOutputPairs() {
    std::array<TConverterPair, TConverterTable::SlotCount> P{};
    P[Slot(T::ASIOSTInt16MSB)] = OutPair<W16<true>, TScale16, double>();
    P[Slot(T::ASIOSTInt24MSB)] = OutPair<TPacked24<true>, TScale24, double>();
    P[Slot(T::ASIOSTInt32MSB)] = OutPair<W32<true>, TScale32, TExt>();
    P[Slot(T::ASIOSTFloat32MSB)] = FloatOutPair<uint32_t, true>();
    P[Slot(T::ASIOSTFloat64MSB)] = FloatOutPair<uint64_t, true>();
    P[Slot(T::ASIOSTInt32MSB16)] = OutPair<W32<true>, TScale16, double>();
    P[Slot(T::ASIOSTInt32MSB18)] = OutPair<W32<true>, TScale18, double>();
    P[Slot(T::ASIOSTInt32MSB20)] = OutPair<W32<true>, TScale20, double>();
    P[Slot(T::ASIOSTInt32MSB24)] = OutPair<W32<true>, TScale24, double>();
    P[Slot(T::ASIOSTInt16LSB)] = OutPair<W16<false>, TScale16, double>();
    P[Slot(T::ASIOSTInt24LSB)] = OutPair<TPacked24<false>, TScale24In32, double>();
    P[Slot(T::ASIOSTInt32LSB)] = OutPair<W32<false>, TScale32, TExt>();
    P[Slot(T::ASIOSTFloat32LSB)] = FloatOutPair<uint32_t, false>();
    P[Slot(T::ASIOSTFloat64LSB)] = FloatOutPair<uint64_t, false>();
    P[Slot(T::ASIOSTInt32LSB16)] = OutPair<W32<false>, TScale16, double>();
    P[Slot(T::ASIOSTInt32LSB18)] = OutPair<W32<false>, TScale18, double>();
    P[Slot(T::ASIOSTInt32LSB20)] = OutPair<W32<false>, TScale20, double>();
    P[Slot(T::ASIOSTInt32LSB24)] = OutPair<W32<false>, TScale24, double>();
    return P;
}

constexpr TClipPair DefaultClipDigital{&ClipDigital32, &ClipDigital64};
constexpr TClipPair DefaultClipAnalog{&ClipAnalog32, &ClipAnalog64};

template <bool Triangular> void BindDither() {
    BindDefaultRoutines();
    const auto Ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    DitherSeed.store(static_cast<uint32_t>(Ms.count()), std::memory_order_relaxed);
    auto Set = [](T Type, TConvertRoutine R32, TConvertRoutine R64) {
        OutputConverters.Assign(Type, {R32, R64});
    };
    Set(T::ASIOSTInt16LSB, &WriteIntDithered32<W16<false>, TScale16, Triangular>,
        &WriteIntDithered64<W16<false>, TScale16, Triangular>);
    Set(T::ASIOSTInt24LSB, &WriteIntDithered32<TPacked24<false>, TScale24In32, Triangular>,
        &WriteIntDithered64<TPacked24<false>, TScale24In32, Triangular>);
    Set(T::ASIOSTInt32LSB16, &WriteIntDithered32<W32<false>, TScale16, Triangular>,
        &WriteIntDithered64<W32<false>, TScale16, Triangular>);
    Set(T::ASIOSTInt32LSB18, &WriteIntDithered32<W32<false>, TScale18, Triangular>,
        &WriteIntDithered64<W32<false>, TScale18, Triangular>);
    Set(T::ASIOSTInt32LSB20, &WriteIntDithered32<W32<false>, TScale20, Triangular>,
        &WriteIntDithered64<W32<false>, TScale20, Triangular>);
    Set(T::ASIOSTInt32LSB24, &WriteIntDithered32<W32<false>, TScale24, Triangular>,
        &WriteIntDithered64<W32<false>, TScale24, Triangular>);
}

struct TProcessorFeatures {
    bool SSE = false;
    bool ThreeDNow = false;
};

TProcessorFeatures ProbeProcessor() {
    TProcessorFeatures Result;
#ifdef KEP_ASIO_CONVERT_X86
    unsigned A = 0, B = 0, C = 0, D = 0;
    Result.SSE = __get_cpuid(1, &A, &B, &C, &D) && (D & (1u << 25));
    const unsigned MaxExtended = __get_cpuid_max(0x80000000u, nullptr);
    Result.ThreeDNow =
        MaxExtended > 0x80000000u && __get_cpuid(0x80000001u, &A, &B, &C, &D) && (D & (1u << 31));
#endif
    return Result;
}

const TProcessorFeatures& ProcessorFeatures() {
    static const TProcessorFeatures Features = ProbeProcessor();
    return Features;
}

// The start-up binding; it runs before main, after the tables got their reference routines by
// constant initialisation.
struct TStartupBinding {
    TStartupBinding() {
        BindDefaultRoutines();
        if (ProcessorFeatures().SSE) BindSSERoutines();
        if (ProcessorFeatures().ThreeDNow) Bind3DNowRoutines();
    }
};

} // namespace

constinit TConverterTable InputConverters{DefaultInputPairs()};
constinit TConverterTable OutputConverters{DefaultOutputPairs()};
constinit TClipPair ClipDigital = DefaultClipDigital;
constinit TClipPair ClipAnalog = DefaultClipAnalog;
constinit std::atomic<uint32_t> DitherSeed{0};

namespace {
const TStartupBinding StartupBinding;
const TConverterPair EmptyPair{};
} // namespace

bool TConverterTable::Contains(TAsioSampleType Type) const {
    const int S = Slot(Type);
    return S >= 0 && S < SlotCount && FPairs[static_cast<std::size_t>(S)].Routine32 != nullptr;
}

const TConverterPair& TConverterTable::operator[](TAsioSampleType Type) const {
    return Contains(Type) ? FPairs[static_cast<std::size_t>(Slot(Type))] : EmptyPair;
}

void TConverterTable::Assign(TAsioSampleType Type, const TConverterPair& Pair) {
    KEP_ASSERT(Contains(Type) && Pair.Routine32 && Pair.Routine64, ModulePath);
    FPairs[static_cast<std::size_t>(Slot(Type))] = Pair;
}

TProcessorExtension ProcessorExtension() {
    if (ProcessorFeatures().ThreeDNow) return TProcessorExtension::pe3DNow;
    return ProcessorFeatures().SSE ? TProcessorExtension::peSSE : TProcessorExtension::peNone;
}

void BindDefaultRoutines() {
    InputConverters = TConverterTable{DefaultInputPairs()};
    OutputConverters = TConverterTable{DefaultOutputPairs()};
    ClipDigital = DefaultClipDigital;
    ClipAnalog = DefaultClipAnalog;
}

void BindSSERoutines() {
#ifdef KEP_ASIO_CONVERT_X86
    ClipDigital.Routine32 = &ClipDigital32SSE;
    ClipAnalog.Routine32 = &ClipAnalog32SSE;
#endif
}

void Bind3DNowRoutines() {
    auto Set = [](T Type, TConvertRoutine In32, TConvertRoutine Out32) {
        TConverterPair In = InputConverters[Type], Out = OutputConverters[Type];
        In.Routine32 = In32;
        Out.Routine32 = Out32;
        InputConverters.Assign(Type, In);
        OutputConverters.Assign(Type, Out);
    };
    Set(T::ASIOSTInt32LSB, &ReadInt32Single<TSingleFactor32>, &WriteInt32Single<TSingleFactor32>);
    Set(T::ASIOSTInt32LSB16, &ReadInt32Single<TSingleFactor<TScale16>>,
        &WriteInt32Single<TSingleFactor<TScale16>>);
    Set(T::ASIOSTInt32LSB18, &ReadInt32Single<TSingleFactor<TScale18>>,
        &WriteInt32Single<TSingleFactor<TScale18>>);
    Set(T::ASIOSTInt32LSB20, &ReadInt32Single<TSingleFactor<TScale20>>,
        &WriteInt32Single<TSingleFactor<TScale20>>);
    Set(T::ASIOSTInt32LSB24, &ReadInt32Single<TSingleFactor<TScale24>>,
        &WriteInt32Single<TSingleFactor<TScale24>>);
}

void BindUDFDither() { BindDither<false>(); }
void BindTDFDither() { BindDither<true>(); }

void RebindConverters(TConvertOptimizations Optimizations, TAsioOutputDither Dither) {
    switch (Dither) {
    case TAsioOutputDither::odUDF:
        BindUDFDither();
        return;
    case TAsioOutputDither::odTDF:
        BindTDFDither();
        return;
    case TAsioOutputDither::odNone:
        break;
    }
    BindDefaultRoutines();
    const TProcessorExtension Ext = ProcessorExtension();
    if (Ext == TProcessorExtension::peSSE && Optimizations.Contains(TConvertOptimization::coSSE))
        BindSSERoutines();
    else if (Ext == TProcessorExtension::pe3DNow && Optimizations.Contains(TConvertOptimization::co3DNow))
        Bind3DNowRoutines();
}
