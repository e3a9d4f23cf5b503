/*
 * Checks the sample converters that turn single and double arrays into the byte layouts of the
 * ASIO sample types and back, together with their dithering and the two clip functions. Write and
 * Read fetch the routine from the global converter tables at the moment of the call, so a test has
 * to bind the routines it wants before it converts. Encode and Decode build and read the integer
 * bytes independently of those tables, which lets round trips be judged against known codes. The
 * dither tests also share the global DitherSeed and replay its generator step by step to predict
 * results.
 */
#include "KEP_AsioConvert.h"
#include "KEP_TestNames.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using T = TAsioSampleType;
using Bytes = std::vector<uint8_t>;

// Big-endian types come first, then their little-endian counterparts. The loops over all formats
// take their coverage from this list, so a type with a converter pair that is left out here
// escapes the guard and round-trip tests.
constexpr T AllTypes[] = {T::ASIOSTInt16MSB,   T::ASIOSTInt24MSB,   T::ASIOSTInt32MSB,   T::ASIOSTFloat32MSB,
                          T::ASIOSTFloat64MSB, T::ASIOSTInt32MSB16, T::ASIOSTInt32MSB18, T::ASIOSTInt32MSB20,
                          T::ASIOSTInt32MSB24, T::ASIOSTInt16LSB,   T::ASIOSTInt24LSB,   T::ASIOSTInt32LSB,
                          T::ASIOSTFloat32LSB, T::ASIOSTFloat64LSB, T::ASIOSTInt32LSB16, T::ASIOSTInt32LSB18,
                          T::ASIOSTInt32LSB20, T::ASIOSTInt32LSB24};

// Bytes one sample occupies in the driver's buffer, not its significant bits: the aligned types
// such as ASIOSTInt32LSB18 fall to the default of 4, as do the plain 32-bit integer and the
// single. Buffer lengths and sample offsets in the helpers below are computed from this.
std::size_t SampleSize(T Type) {
    switch (Type) {
    case T::ASIOSTInt16MSB:
    case T::ASIOSTInt16LSB:
        return 2;
    case T::ASIOSTInt24MSB:
    case T::ASIOSTInt24LSB:
        return 3;
    case T::ASIOSTFloat64MSB:
    case T::ASIOSTFloat64LSB:
        return 8;
    default:
        return 4;
    }
}

// The result becomes part of a generated test name, so it may hold only letters, digits and
// underscores, and two types must not share a text.
const char* TypeName(T Type) {
    switch (Type) {
    case T::ASIOSTInt16MSB:
        return "Int16MSB";
    case T::ASIOSTInt24MSB:
        return "Int24MSB";
    case T::ASIOSTInt32MSB:
        return "Int32MSB";
    case T::ASIOSTFloat32MSB:
        return "Float32MSB";
    case T::ASIOSTFloat64MSB:
        return "Float64MSB";
    case T::ASIOSTInt32MSB16:
        return "Int32MSB16";
    case T::ASIOSTInt32MSB18:
        return "Int32MSB18";
    case T::ASIOSTInt32MSB20:
        return "Int32MSB20";
    case T::ASIOSTInt32MSB24:
        return "Int32MSB24";
    case T::ASIOSTInt16LSB:
        return "Int16LSB";
    case T::ASIOSTInt24LSB:
        return "Int24LSB";
    case T::ASIOSTInt32LSB:
        return "Int32LSB";
    case T::ASIOSTFloat32LSB:
        return "Float32LSB";
    case T::ASIOSTFloat64LSB:
        return "Float64LSB";
    case T::ASIOSTInt32LSB16:
        return "Int32LSB16";
    case T::ASIOSTInt32LSB18:
        return "Int32LSB18";
    case T::ASIOSTInt32LSB20:
        return "Int32LSB20";
    case T::ASIOSTInt32LSB24:
        return "Int32LSB24";
    default:
        return "Other";
    }
}

bool IsFloatType(T Type) {
    return Type == T::ASIOSTFloat32MSB || Type == T::ASIOSTFloat32LSB || Type == T::ASIOSTFloat64MSB ||
           Type == T::ASIOSTFloat64LSB;
}

// Full-scale integer of the type as the converters use it (the factor of the output direction).
double OutScale(T Type) {
    // The factor for n significant bits is 2^(n-1) - 1, so 18 bits give 131071. With it +1.0 lands
    // on the largest positive code and -1.0 on its negative, one step short of the most negative
    // code.
    switch (Type) {
    case T::ASIOSTInt16MSB:
    case T::ASIOSTInt16LSB:
    case T::ASIOSTInt32MSB16:
    case T::ASIOSTInt32LSB16:
        return 32767;
    case T::ASIOSTInt32MSB18:
    case T::ASIOSTInt32LSB18:
        return 131071;
    case T::ASIOSTInt32MSB20:
    case T::ASIOSTInt32LSB20:
        return 524287;
    case T::ASIOSTInt24MSB:
    case T::ASIOSTInt24LSB:
    case T::ASIOSTInt32MSB24:
    case T::ASIOSTInt32LSB24:
        return 8388607;
    // Covers the full 32-bit integers. The float types end up here too, although the number means
    // nothing for them; callers leave them out first.
    default:
        return 2147483647;
    }
}

// Converts all of X with the output routine bound at this moment. F must be float or double: its
// size picks the routine, and the choice is made at compile time because the two routines take
// different pointer types.
template <typename F> Bytes Write(T Type, const std::vector<F>& X) {
    Bytes Out(X.size() * SampleSize(Type));
    const TConverterPair& P = OutputConverters[Type];
    if constexpr (sizeof(F) == 4)
        P.Routine32(X.data(), Out.data(), static_cast<int32_t>(X.size()));
    else
        P.Routine64(X.data(), Out.data(), static_cast<int32_t>(X.size()));
    return Out;
}

// The counterpart of Write for the input direction. The sample count comes from the byte count, so
// three bytes of a packed 24-bit type give one sample, and bytes that do not fill a whole sample
// are ignored.
template <typename F> std::vector<F> Read(T Type, const Bytes& In) {
    std::vector<F> Out(In.size() / SampleSize(Type));
    const TConverterPair& P = InputConverters[Type];
    if constexpr (sizeof(F) == 4)
        P.Routine32(In.data(), Out.data(), static_cast<int32_t>(Out.size()));
    else
        P.Routine64(In.data(), Out.data(), static_cast<int32_t>(Out.size()));
    return Out;
}

// The bindings are process-wide, so they are reset before each test and again afterwards;
// otherwise a dither or processor binding would leak into whichever test runs next. Tests that
// predict exact dither values set DitherSeed themselves.
class AsioConvert : public ::testing::Test {
protected:
    void SetUp() override { BindDefaultRoutines(); }
    void TearDown() override { BindDefaultRoutines(); }
};

// ---------------------------------------------------------------- byte-level cases

struct TOutCase {
    T Type;
    double X; // exactly representable as a single, so both precisions must agree
    // One sample in memory order, lowest address first.
    Bytes Expected;
};

// Each value is multiplied by the type's factor, rounded to nearest with ties to even, and then
// laid out in bytes. For the aligned types the code sits at the low end of the word with its sign
// extended: -1.0 as ASIOSTInt32LSB20 is -524287, or 0xFFF80001, stored as 01 00 F8 FF. The packed
// 24-bit type keeps just the low three bytes, so 2.0 wraps instead of saturating.
const TOutCase OutCases[] = {
    {T::ASIOSTInt16LSB, 1.0, {0xFF, 0x7F}},
    {T::ASIOSTInt16LSB, -1.0, {0x01, 0x80}},
    {T::ASIOSTInt16MSB, 1.0, {0x7F, 0xFF}},
    {T::ASIOSTInt16MSB, -1.0, {0x80, 0x01}},
    {T::ASIOSTInt16LSB, 0.5, {0x00, 0x40}},                     // 16383.5 -> 16384 (even)
    {T::ASIOSTInt16LSB, -0.5, {0x00, 0xC0}},                    // -16383.5 -> -16384
    {T::ASIOSTInt32LSB16, 1.5, {0xFE, 0xBF, 0x00, 0x00}},       // 49150.5 -> 49150 (even)
    {T::ASIOSTInt32LSB16, 2.0, {0xFE, 0xFF, 0x00, 0x00}},       // 65534: no limiting
    {T::ASIOSTInt32MSB16, 2.0, {0x00, 0x00, 0xFF, 0xFE}},       //
    {T::ASIOSTInt24LSB, 1.0, {0xFF, 0xFF, 0x7F}},               //
    {T::ASIOSTInt24LSB, -1.0, {0x01, 0x00, 0x80}},              //
    {T::ASIOSTInt24MSB, 1.0, {0x7F, 0xFF, 0xFF}},               //
    {T::ASIOSTInt24LSB, 0.5, {0x00, 0x00, 0x40}},               // 4194303.5 -> 4194304
    {T::ASIOSTInt24LSB, 2.0, {0xFE, 0xFF, 0xFF}},               // low 24 bits of 16777214
    {T::ASIOSTInt32LSB, 1.0, {0xFF, 0xFF, 0xFF, 0x7F}},         //
    {T::ASIOSTInt32LSB, -1.0, {0x01, 0x00, 0x00, 0x80}},        //
    {T::ASIOSTInt32MSB, 1.0, {0x7F, 0xFF, 0xFF, 0xFF}},         //
    {T::ASIOSTInt32LSB, 0.5, {0x00, 0x00, 0x00, 0x40}},         // 1073741823.5 -> 1073741824
    {T::ASIOSTInt32LSB24, 1.5, {0xFE, 0xFF, 0xBF, 0x00}},       // 12582910.5 -> 12582910
    {T::ASIOSTInt32MSB24, -1.0, {0xFF, 0x80, 0x00, 0x01}},      //
    {T::ASIOSTInt32MSB18, 1.0, {0x00, 0x01, 0xFF, 0xFF}},       //
    {T::ASIOSTInt32LSB18, -0.5, {0x00, 0x00, 0xFF, 0xFF}},      // -65535.5 -> -65536
    {T::ASIOSTInt32LSB20, -1.0, {0x01, 0x00, 0xF8, 0xFF}},      //
    {T::ASIOSTInt32MSB20, 0.5, {0x00, 0x04, 0x00, 0x00}},       // 262143.5 -> 262144
    {T::ASIOSTFloat32LSB, 1.0, {0x00, 0x00, 0x80, 0x3F}},       //
    {T::ASIOSTFloat32MSB, -2.0, {0xC0, 0x00, 0x00, 0x00}},      //
    {T::ASIOSTFloat64LSB, 1.0, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}}, //
    {T::ASIOSTFloat64MSB, 1.0, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}}, //
    // Beyond the 16-bit and full 32-bit range the value saturates.
    {T::ASIOSTInt16LSB, 2.0, {0xFF, 0x7F}},
    {T::ASIOSTInt16LSB, -2.0, {0x00, 0x80}},
    {T::ASIOSTInt32LSB, 3.0, {0xFF, 0xFF, 0xFF, 0x7F}},
    {T::ASIOSTInt32LSB, -3.0, {0x00, 0x00, 0x00, 0x80}},
    {T::ASIOSTInt32LSB16, 1e30, {0xFF, 0xFF, 0xFF, 0x7F}},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TOutCase. Without it a failing case would be printed as a raw byte dump.
void PrintTo(const TOutCase& C, std::ostream* Out) { *Out << TypeName(C.Type) << " x " << C.X; }

class AsioConvertOutputBytes : public AsioConvert, public ::testing::WithParamInterface<TOutCase> {};

TEST_P(AsioConvertOutputBytes, MatchTheTableInBothPrecisions) {
    const TOutCase& C = GetParam();
    EXPECT_EQ(Write<float>(C.Type, {static_cast<float>(C.X)}), C.Expected);
    EXPECT_EQ(Write<double>(C.Type, {C.X}), C.Expected);
}

INSTANTIATE_TEST_SUITE_P(Table, AsioConvertOutputBytes, ::testing::ValuesIn(OutCases),
                         [](const ::testing::TestParamInfo<TOutCase>& Info) {
                             // One type has several rows, so the value is part of the name. Two
                             // rows with the same type and value would give duplicate test names,
                             // which GoogleTest rejects.
                             return std::string(TypeName(Info.param.Type)) + "_" + ValueName(Info.param.X);
                         });

// The reciprocal 1/32767 is rounded to single precision even for double output, giving 2^-15 * (1
// + 2^-15). Times 32767 that is 1 - 2^-30, the 0.9999999990686774 expected here; as a single it
// rounds to exactly 1. The lowest code gives -(1 + 2^-15), slightly beyond -1.
TEST_F(AsioConvert, SixteenBitInputUsesTheSinglePrecisionFactor) {
    const Bytes Max = {0xFF, 0x7F}, Min = {0x00, 0x80};
    EXPECT_EQ(Read<float>(T::ASIOSTInt16LSB, Max)[0], 1.0f);
    EXPECT_EQ(Read<double>(T::ASIOSTInt16LSB, Max)[0], 0.9999999990686774);
    EXPECT_EQ(Read<double>(T::ASIOSTInt16MSB, {0x7F, 0xFF})[0], 0.9999999990686774);
    const double Low = Read<double>(T::ASIOSTInt16LSB, Min)[0];
    EXPECT_NEAR(Low, -1.0000305, 1e-7);
    EXPECT_EQ(Low, -32768.0 * static_cast<double>(1.0f / 32767.0f));
    // The 16-aligned 32-bit container reads the whole word.
    EXPECT_EQ(Read<double>(T::ASIOSTInt32LSB16, {0xFE, 0xFF, 0x00, 0x00})[0],
              65534.0 * static_cast<double>(1.0f / 32767.0f));
}

TEST_F(AsioConvert, PackedTwentyFourBitInputSignExtendsAndScalesPerByteOrder) {
    const double Lsb = Read<double>(T::ASIOSTInt24LSB, {0x00, 0x00, 0x80})[0];
    const double Msb = Read<double>(T::ASIOSTInt24MSB, {0x80, 0x00, 0x00})[0];
    // The little-endian bytes are taken as the upper three bytes of a 32-bit word, hence the
    // factor 256, while the big-endian form scales the 24-bit code directly. The lowest code
    // therefore reads as about -1.0000000005 in one order and -1.00000012 in the other.
    EXPECT_EQ(Lsb, static_cast<double>(-8388608.0L * 256.0L * static_cast<long double>(1.0 / 2147483647.0)));
    EXPECT_EQ(Msb, static_cast<double>(-8388608.0L * static_cast<long double>(1.0 / 8388607.0)));
    EXPECT_LT(Lsb, -1.0);
    EXPECT_GT(Lsb, -1.0 - 1e-6);
    EXPECT_LT(Msb, -1.0);
    EXPECT_GT(Msb, -1.0 - 1e-6);
    // The largest code 8388607 times 256 is 2147483392, which is 255 short of the divisor, so
    // positive full scale reads slightly below 1 in this byte order.
    EXPECT_EQ(Read<float>(T::ASIOSTInt24LSB, {0xFF, 0xFF, 0x7F})[0],
              static_cast<float>(2147483392.0 / 2147483647.0));
    EXPECT_EQ(Read<double>(T::ASIOSTInt24MSB, {0x00, 0x00, 0x01})[0], 1.0 / 8388607.0);
}

TEST_F(AsioConvert, ThirtyOneBitProductsRoundFromExtendedPrecision) {
    // Copies the bytes in host order, so it yields the sample's value for LSB types on a
    // little-endian machine.
    auto Word = [](const Bytes& B) {
        int32_t V;
        std::memcpy(&V, B.data(), 4);
        return V;
    };
    // (0.5 + 2^-24) * 2147483647 = 1073741951.5 - 2^-24: exact in extended precision and just
    // below the tie; a product rounded to double would land on the tie and round up to even.
    EXPECT_EQ(Word(Write<float>(T::ASIOSTInt32LSB, {0.5f + 0x1p-24f})), 1073741951);
    // A double whose product lies just above n + 0.5 by less than half a double step.
    EXPECT_EQ(Word(Write<double>(T::ASIOSTInt32LSB, {0x1.65a0bc04cb418p-1})), 1500000001);
}

// ---------------------------------------------------------------- round trips and bounds

// The integer of sample i of an integer type, sign-extended.
int64_t Decode(T Type, const Bytes& B, std::size_t i) {
    const std::size_t Size = SampleSize(Type);
    // The enumeration numbers the big-endian types below 16 and the little-endian ones from 16 up.
    // Encode relies on the same split.
    const bool Big = static_cast<int>(Type) < 16;
    uint64_t U = 0;
    for (std::size_t b = 0; b < Size; ++b) U |= uint64_t{B[i * Size + b]} << (8 * (Big ? Size - 1 - b : b));
    // Flipping the sign bit and then subtracting its weight extends the sign from any width. With
    // 24 bits, 0xFFFFFF becomes 0x7FFFFF - 0x800000 = -1, and 0x7FFFFF becomes 0xFFFFFF - 0x800000
    // = 8388607.
    const uint64_t Sign = uint64_t{1} << (8 * Size - 1);
    return static_cast<int64_t>(U ^ Sign) - static_cast<int64_t>(Sign);
}

// Stores the low bytes of each code's two's complement form, so -1 becomes FF FF FF in a packed
// 24-bit type and four FF bytes in an aligned one. A code too wide for the type is cut without
// notice, so callers keep within its range.
Bytes Encode(T Type, const std::vector<int64_t>& Codes) {
    const std::size_t Size = SampleSize(Type);
    const bool Big = static_cast<int>(Type) < 16;
    Bytes Out(Codes.size() * Size);
    for (std::size_t i = 0; i < Codes.size(); ++i)
        for (std::size_t b = 0; b < Size; ++b)
            Out[i * Size + b] =
                static_cast<uint8_t>(static_cast<uint64_t>(Codes[i]) >> (8 * (Big ? Size - 1 - b : b)));
    return Out;
}

// The little-endian packed type reads as the top of a 32-bit word (factor 256/2147483647) but
// writes with the 24-bit factor, so codes above 2^22 in magnitude come back one step smaller.
int64_t RoundTripTolerance(T Type) { return Type == T::ASIOSTInt24LSB ? 1 : 0; }

// Reading and writing use reciprocal factors that are each rounded, but the error in a double
// stays far below half a step, so the final rounding restores the code. The fixed seed makes a
// failure repeatable.
TEST_F(AsioConvert, EveryIntegerCodeSurvivesARoundTripThroughDouble) {
    std::mt19937 Rng(7);
    for (T Type : AllTypes) {
        if (IsFloatType(Type)) continue;
        SCOPED_TRACE(static_cast<int>(Type));
        const auto Scale = static_cast<int64_t>(OutScale(Type));
        // Zero, its neighbours and both ends of the symmetric range are tried on every run,
        // besides the random codes. The most negative code, -Scale - 1, is not in the set.
        std::vector<int64_t> Codes = {0, 1, -1, Scale, -Scale, Scale / 2, -Scale / 3};
        std::uniform_int_distribution<int64_t> Dist(-Scale, Scale);
        for (int i = 0; i < 5000; ++i) Codes.push_back(Dist(Rng));
        const Bytes In = Encode(Type, Codes);
        const Bytes Out = Write<double>(Type, Read<double>(Type, In));
        for (std::size_t i = 0; i < Codes.size(); ++i)
            ASSERT_LE(std::llabs(Decode(Type, Out, i) - Codes[i]), RoundTripTolerance(Type)) << Codes[i];
    }
}

// A single has 24 significant bits, enough for codes of up to 24 bits but not for the full 32-bit
// types, which are therefore absent here.
TEST_F(AsioConvert, SixteenAndTwentyFourBitCodesSurviveARoundTripThroughSingle) {
    for (T Type : {T::ASIOSTInt16LSB, T::ASIOSTInt16MSB, T::ASIOSTInt32LSB16, T::ASIOSTInt24LSB,
                   T::ASIOSTInt24MSB, T::ASIOSTInt32MSB24}) {
        SCOPED_TRACE(static_cast<int>(Type));
        const auto Scale = static_cast<int64_t>(OutScale(Type));
        std::vector<int64_t> Codes;
        // Runs through the whole symmetric range. For the 24-bit types that is 16777215 codes, so
        // this vector alone needs about 128 MB.
        for (int64_t c = -Scale; c <= Scale; ++c) Codes.push_back(c);
        const Bytes Out = Write<float>(Type, Read<float>(Type, Encode(Type, Codes)));
        for (std::size_t i = 0; i < Codes.size(); ++i)
            ASSERT_LE(std::llabs(Decode(Type, Out, i) - Codes[i]), RoundTripTolerance(Type)) << Codes[i];
    }
}

TEST_F(AsioConvert, FloatTypesCarrySinglesBitForBit) {
    std::vector<float> X = {0.0f,
                            -0.0f,
                            1.0f,
                            -1.0f,
                            0.1f,
                            3.5e-42f, // subnormal
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::max(),
                            1.0f + 0x1p-23f};
    for (T Type : {T::ASIOSTFloat32LSB, T::ASIOSTFloat32MSB, T::ASIOSTFloat64LSB, T::ASIOSTFloat64MSB}) {
        SCOPED_TRACE(static_cast<int>(Type));
        const std::vector<float> Back = Read<float>(Type, Write<float>(Type, X));
        ASSERT_EQ(Back.size(), X.size());
        // Compares bytes because operator== would accept 0.0 in place of -0.0 and so hide a lost
        // sign.
        EXPECT_EQ(std::memcmp(Back.data(), X.data(), X.size() * sizeof(float)), 0);
    }
    // A double written to a single field is rounded to nearest.
    const std::vector<double> D = {1.0 + 0x1p-30, 1.0 + 0x1p-24 + 0x1p-40, 1.0 + 0x1p-24};
    // Singles just above 1 are 2^-23 apart. The excess 2^-30 is less than half of that and
    // vanishes, 2^-24 + 2^-40 lies just above the halfway point and rounds up, and 2^-24 is the
    // tie itself.
    const std::vector<float> F = Read<float>(T::ASIOSTFloat32LSB, Write<double>(T::ASIOSTFloat32LSB, D));
    EXPECT_EQ(F[0], 1.0f);
    EXPECT_EQ(F[1], 1.0f + 0x1p-23f);
    EXPECT_EQ(F[2], 1.0f); // tie to even
    // Big-endian doubles are the little-endian bytes reversed.
    const Bytes Le = Write<double>(T::ASIOSTFloat64LSB, {0.123456789});
    Bytes Be = Write<double>(T::ASIOSTFloat64MSB, {0.123456789});
    // The buffer holds a single sample, so reversing all of it reverses that sample's bytes.
    std::reverse(Be.begin(), Be.end());
    EXPECT_EQ(Le, Be);
}

TEST_F(AsioConvert, RoutinesWriteExactlyTheirHalfAndNothingForZeroCount) {
    // Bytes of known fill on both sides of the target area, so that a routine writing before its
    // start or past its end is noticed. With Count 0 the two guards touch and nothing between or
    // in them may change.
    constexpr std::size_t Guard = 16;
    constexpr uint8_t Fill = 0xA5;
    for (T Type : AllTypes) {
        for (int32_t Count : {0, 1, 7, 512}) {
            SCOPED_TRACE(::testing::Message() << "type " << static_cast<int>(Type) << " count " << Count);
            const std::size_t Length = static_cast<std::size_t>(Count) * SampleSize(Type);
            // One element more than Count keeps the vector from being empty, so the routines get a
            // real pointer even for zero samples.
            std::vector<float> X32(static_cast<std::size_t>(Count) + 1, 1.0f);
            std::vector<double> X64(static_cast<std::size_t>(Count) + 1, -1.0);
            for (int Precision : {32, 64}) {
                std::vector<uint8_t> Half(Length + 2 * Guard, Fill);
                const TConverterPair& P = OutputConverters[Type];
                if (Precision == 32)
                    P.Routine32(X32.data(), Half.data() + Guard, Count);
                else
                    P.Routine64(X64.data(), Half.data() + Guard, Count);
                for (std::size_t i = 0; i < Guard; ++i) {
                    EXPECT_EQ(Half[i], Fill);
                    EXPECT_EQ(Half[Guard + Length + i], Fill);
                }
                // Input: the block beyond Count stays untouched.
                std::vector<float> B32(static_cast<std::size_t>(Count) + 1, 42.0f);
                std::vector<double> B64(static_cast<std::size_t>(Count) + 1, 42.0);
                const TConverterPair& I = InputConverters[Type];
                // Reads back the bytes just written from full-scale input. Those samples have a
                // magnitude of about 1, so a 42 in the spare last element can only be the initial
                // fill.
                I.Routine32(Half.data() + Guard, B32.data(), Count);
                I.Routine64(Half.data() + Guard, B64.data(), Count);
                EXPECT_EQ(B32.back(), 42.0f);
                EXPECT_EQ(B64.back(), 42.0);
            }
        }
    }
}

TEST_F(AsioConvert, OnlyTheEighteenTypesHavePairs) {
    for (T Type : AllTypes) {
        EXPECT_TRUE(InputConverters.Contains(Type));
        EXPECT_TRUE(OutputConverters.Contains(Type));
        EXPECT_NE(OutputConverters[Type].Routine64, nullptr);
    }
    // Ids in the gaps between the known types, below them and above them. Looking one up has to
    // give a pair with null routines, so a caller can test the pointer instead of calling Contains
    // first.
    for (int Id : {-1, 5, 6, 7, 12, 15, 21, 23, 28, 32, 33, 40, 41, 1000}) {
        const auto Type = static_cast<T>(Id);
        EXPECT_FALSE(InputConverters.Contains(Type)) << Id;
        EXPECT_FALSE(OutputConverters.Contains(Type)) << Id;
        EXPECT_EQ(OutputConverters[Type].Routine32, nullptr) << Id;
        EXPECT_EQ(InputConverters[Type].Routine64, nullptr) << Id;
    }
}

// ---------------------------------------------------------------- dither

int32_t LoadInt16(const Bytes& B, std::size_t i) {
    // Puts the low byte first by hand, so the result does not depend on the host's byte order. The
    // step through uint16_t and int16_t restores the sign: FF FF gives -1.
    return static_cast<int16_t>(static_cast<uint16_t>(B[2 * i] | (B[2 * i + 1] << 8)));
}

TEST_F(AsioConvert, RectangularDitherAddsOneStepOfUniformNoise) {
    BindUDFDither();
    constexpr int N = 200000;
    // x * 32767 = 0.25 (up to the single's rounding).
    const std::vector<float> X(N, static_cast<float>(0.25 / 32767.0));
    DitherSeed = 12345;
    const Bytes Out = Write<float>(T::ASIOSTInt16LSB, X);
    int Ones = 0;
    for (int i = 0; i < N; ++i) {
        const int32_t V = LoadInt16(Out, static_cast<std::size_t>(i));
        ASSERT_TRUE(V == 0 || V == 1) << V;
        Ones += V;
    }
    // The noise is uniform over -0.5 to 0.5, so a value of 0.25 rounds up to 1 when the noise
    // exceeds 0.25, which happens a quarter of the time. With 200000 samples the standard
    // deviation of the share is about 0.001, a tenth of the tolerance.
    EXPECT_NEAR(Ones / double(N), 0.25, 0.01);
    // The first value follows from one generator step of the seed.
    uint32_t S = 12345u * 134775813u + 1u;
    // Taking the generator state as signed and scaling by 2^-32 maps it to the range from -0.5 up
    // to but excluding 0.5.
    const double D = static_cast<int32_t>(S) * 0x1p-32;
    EXPECT_EQ(LoadInt16(Out, 0), std::lrint(static_cast<double>(X[0]) * 32767.0 + D));
    // One step per sample: the state has moved N steps.
    S = 12345;
    for (int i = 0; i < N; ++i) S = S * 134775813u + 1u;
    EXPECT_EQ(DitherSeed.load(), S);
    // Full 32-bit integers stay undithered.
    const Bytes Plain =
        Write<float>(T::ASIOSTInt32LSB, std::vector<float>(1000, static_cast<float>(0.25 / 2147483647.0)));
    EXPECT_EQ(Plain, Bytes(4000, 0));
    // An unchanged state proves that the 32-bit routine did not even draw from the generator,
    // beyond its output being zero.
    EXPECT_EQ(DitherSeed.load(), S);
}

TEST_F(AsioConvert, TriangularDitherTakesTwoStepsAndPeaksAtZero) {
    BindTDFDither();
    constexpr int N = 200000;
    DitherSeed = 99;
    const std::vector<double> X(N, 0.25 / 32767.0);
    const Bytes Out = Write<double>(T::ASIOSTInt16LSB, X);
    int Ones = 0;
    for (int i = 0; i < N; ++i) {
        const int32_t V = LoadInt16(Out, static_cast<std::size_t>(i));
        ASSERT_TRUE(V == 0 || V == 1) << V;
        Ones += V;
    }
    // P(d > 0.25) for a triangle over (-0.5, 0.5) is 2 * 0.25^2 = 0.125.
    EXPECT_NEAR(Ones / double(N), 0.125, 0.01);
    uint32_t S = 99;
    // Two draws per sample, so the state must have moved 2 * N steps; the unsigned arithmetic
    // wraps modulo 2^32 just as the generator does.
    for (int i = 0; i < 2 * N; ++i) S = S * 134775813u + 1u;
    EXPECT_EQ(DitherSeed.load(), S);
}

TEST_F(AsioConvert, DitheredSumsRoundAsInExtendedPrecision) {
    auto Word = [](const Bytes& B, std::size_t i) {
        int32_t V;
        std::memcpy(&V, &B[4 * i], 4);
        return V;
    };
    BindUDFDither();
    // Seed 0: the first step gives r = 1, d = 2^-32. 1.5 * 8388607 = 12582910.5, and the sum lies
    // 2^-32 above that tie, closer than half a double step: a sum rounded to double first would
    // fall back onto the tie and round to the even 12582910.
    DitherSeed = 0;
    EXPECT_EQ(Word(Write<float>(T::ASIOSTInt32LSB24, {1.5f}), 0), 12582911);
    // The single-precision write above has advanced the state, and the double routine must start
    // from the same seed to draw the same dither value.
    DitherSeed = 0;
    EXPECT_EQ(Word(Write<double>(T::ASIOSTInt32LSB24, {1.5}), 0), 12582911);
    // Across random samples and dither values both precisions give the extended-precision sum
    // rounded once.
    std::mt19937 Rng(11);
    std::uniform_real_distribution<float> Dist(-1.0f, 1.0f);
    std::vector<float> X(20000);
    for (float& V : X) V = Dist(Rng);
    for (bool Triangular : {false, true}) {
        // The first pass relies on the rectangular binding made above, so false has to come before
        // true in the loop.
        if (Triangular) BindTDFDither();
        for (int Precision : {32, 64}) {
            SCOPED_TRACE(::testing::Message() << "triangular " << Triangular << " precision " << Precision);
            // Each pass starts from the same seed as the local copy S below, which then replays
            // the routine's draws in step.
            DitherSeed = 777;
            const Bytes Out =
                Precision == 32 ? Write<float>(T::ASIOSTInt32LSB24, X)
                                : Write<double>(T::ASIOSTInt32LSB24, std::vector<double>(X.begin(), X.end()));
            uint32_t S = 777;
            // The value is widened to 64 bits because the triangular case adds two of them, and
            // two draws near 2^31 would overflow a 32-bit sum.
            auto Step = [&S] {
                S = S * 134775813u + 1u;
                return static_cast<int64_t>(static_cast<int32_t>(S));
            };
            int Mismatches = 0;
            for (std::size_t i = 0; i < X.size(); ++i) {
                const long double D = Triangular ? static_cast<long double>(Step() + Step()) * 0x1p-33L
                                                 : static_cast<long double>(Step()) * 0x1p-32L;
                // A product near 2^23 plus dither in steps of 2^-33 needs about 56 significant
                // bits, more than the 53 of a double. The reference therefore depends on long
                // double being wider than double, and llrint then rounds the sum once.
                const long double P = static_cast<long double>(X[i]) * 8388607.0L + D;
                if (Word(Out, i) != static_cast<int32_t>(std::llrint(P))) ++Mismatches;
            }
            EXPECT_EQ(Mismatches, 0);
        }
    }
}

// The samples sit a quarter step above zero: without dither they all round to 0, and with it some
// become 1. The same input thus shows the dither present under the first binding and gone after
// the default one returns.
TEST_F(AsioConvert, DitherReachesTheMarkedTypesOnlyAndLeavesWithTheDefaultBinding) {
    BindUDFDither();
    const std::vector<double> X(4000, 0.25 / 8388607.0);
    for (T Type : {T::ASIOSTInt24LSB, T::ASIOSTInt32LSB24}) {
        const Bytes Out = Write<double>(Type, X);
        EXPECT_NE(Out, Bytes(Out.size(), 0)) << static_cast<int>(Type);
    }
    for (T Type : {T::ASIOSTInt24MSB, T::ASIOSTInt32MSB24, T::ASIOSTFloat32LSB}) {
        const Bytes Out = Write<double>(Type, std::vector<double>(4000, 0.0));
        EXPECT_EQ(Out, Bytes(Out.size(), 0)) << static_cast<int>(Type);
    }
    BindDefaultRoutines();
    const Bytes Out = Write<double>(T::ASIOSTInt24LSB, X);
    EXPECT_EQ(Out, Bytes(Out.size(), 0));
}

// ---------------------------------------------------------------- clipping

struct TClipCase {
    double In;
    double Digital;
    double Analog;
};

constexpr double Inf = std::numeric_limits<double>::infinity();

// The analog column follows 2t / (6 + t) with t = |x| * (|x| + 3) and the sign of x put back. For
// x = 2, t is 10 and the result is 20 / 16 = 1.25. The curve tends to 2 rather than 1, and the
// infinite and 1e300 rows require that limit even where the square overflows.
const TClipCase ClipCases[] = {
    {0.0, 0.0, 0.0},
    {0.999, 0.999, 2 * 0.999 * 3.999 / (6 + 0.999 * 3.999)},
    {1.0, 1.0, 0.8},
    {-1.0, -1.0, -0.8},
    {2.0, 1.0, 1.25},
    {-3.0, -1.0, -2 * 3.0 * 6.0 / (6 + 18.0)},
    {Inf, 1.0, 2.0},
    {-Inf, -1.0, -2.0},
    {1e300, 1.0, 2.0},
    {1e-30, 1e-30, 1e-30}, // a tiny sample keeps every bit
    {-0.25, -0.25, -2 * 0.25 * 3.25 / (6 + 0.25 * 3.25)},
};

void PrintTo(const TClipCase& C, std::ostream* Out) { *Out << C.In; }

class AsioConvertClip : public AsioConvert, public ::testing::WithParamInterface<TClipCase> {};

TEST_P(AsioConvertClip, ReferenceRoutinesGiveTheTablesValues) {
    const TClipCase& C = GetParam();
    float F = static_cast<float>(C.In);
    double D = C.In;
    ClipDigital.Routine32(&F, 1);
    ClipDigital.Routine64(&D, 1);
    EXPECT_EQ(F, static_cast<float>(C.Digital));
    EXPECT_EQ(D, C.Digital);
    // The clip routines work in place, so the inputs are loaded afresh before the second pair of
    // calls.
    F = static_cast<float>(C.In);
    D = C.In;
    ClipAnalog.Routine32(&F, 1);
    ClipAnalog.Routine64(&D, 1);
    // The soft curve involves a division, so a few units in the last place are allowed; hard
    // limiting above has to be exact.
    EXPECT_FLOAT_EQ(F, static_cast<float>(C.Analog));
    EXPECT_DOUBLE_EQ(D, C.Analog);
}

INSTANTIATE_TEST_SUITE_P(Table, AsioConvertClip, ::testing::ValuesIn(ClipCases),
                         [](const ::testing::TestParamInfo<TClipCase>& Info) {
                             return ValueName(Info.param.In);
                         });

TEST_F(AsioConvert, ReferenceClipRoutinesAtTheEdges) {
    // The smallest single above 1 is limited; NaNs take 1 with their sign bit.
    float F[3] = {std::nextafter(1.0f, 2.0f), std::numeric_limits<float>::quiet_NaN(),
                  -std::numeric_limits<float>::quiet_NaN()};
    ClipDigital.Routine32(F, 3);
    EXPECT_EQ(F[0], 1.0f);
    EXPECT_EQ(F[1], 1.0f);
    EXPECT_EQ(F[2], -1.0f);
    double D[2] = {std::nextafter(1.0, 2.0), std::numeric_limits<double>::quiet_NaN()};
    ClipDigital.Routine64(D, 2);
    EXPECT_EQ(D[0], 1.0);
    EXPECT_EQ(D[1], 1.0);
    // The soft curve crosses 1 at (sqrt(33) - 3) / 2.
    double Cross = (std::sqrt(33.0) - 3.0) / 2.0;
    // The curve equals 1 where 2t = 6 + t, that is at t = 6, and x * x + 3 * x = 6 has this
    // positive root.
    ClipAnalog.Routine64(&Cross, 1);
    EXPECT_NEAR(Cross, 1.0, 1e-15);
}

TEST_F(AsioConvert, SseClipFormsMatchTheReferenceApartFromNaN) {
    // Copies taken before the binding below replaces the global pairs; they serve as the reference
    // for the rest of the test.
    const TClipPair Reference = ClipDigital, ReferenceAnalog = ClipAnalog;
    BindSSERoutines();
    if (ProcessorExtension() == TProcessorExtension::peNone) GTEST_SKIP() << "processor without SSE";
    ASSERT_NE(ClipDigital.Routine32, Reference.Routine32);
    ASSERT_NE(ClipAnalog.Routine32, ReferenceAnalog.Routine32);
    EXPECT_EQ(ClipDigital.Routine64, Reference.Routine64);
    std::mt19937 Rng(3);
    std::uniform_real_distribution<float> Dist(-4.0f, 4.0f);
    // The lengths straddle the group size of 16 and include short and uneven ones, so both the
    // grouped path and the tail are exercised: 37 is two groups and five left over.
    for (int32_t Count : {1, 3, 4, 15, 16, 17, 37, 512}) {
        std::vector<float> X(static_cast<std::size_t>(Count));
        for (float& V : X) V = Dist(Rng);
        X[0] = std::numeric_limits<float>::infinity();
        std::vector<float> A = X, B = X, C = X, E = X;
        Reference.Routine32(A.data(), Count);
        ClipDigital.Routine32(B.data(), Count);
        EXPECT_EQ(A, B) << Count;
        ReferenceAnalog.Routine32(C.data(), Count);
        ClipAnalog.Routine32(E.data(), Count);
        for (int32_t i = 0; i < Count; ++i)
            EXPECT_NEAR(E[static_cast<std::size_t>(i)], C[static_cast<std::size_t>(i)], 4e-7f);
    }
    // In a group of 16 a NaN, whatever its sign, becomes +1; in the tail it keeps its sign.
    std::vector<float> N(17, -std::numeric_limits<float>::quiet_NaN());
    ClipDigital.Routine32(N.data(), 17);
    EXPECT_EQ(N[0], 1.0f);
    EXPECT_EQ(N[16], -1.0f);
}

TEST_F(AsioConvert, RebindingFollowsTheProcessorAndTheAllowedForms) {
    const TClipPair Reference = ClipDigital;
    RebindConverters({TConvertOptimization::coSSE, TConvertOptimization::co3DNow}, TAsioOutputDither::odNone);
    // The single-precision clip routine must differ from the reference exactly when the processor
    // reports SSE, so the check holds on any machine.
    EXPECT_EQ(ClipDigital.Routine32 != Reference.Routine32,
              ProcessorExtension() == TProcessorExtension::peSSE);
    RebindConverters({}, TAsioOutputDither::odNone);
    EXPECT_EQ(ClipDigital.Routine32, Reference.Routine32);
    // A dither binding brings no processor forms.
    const TConverterPair Plain = OutputConverters[T::ASIOSTInt16LSB];
    RebindConverters({TConvertOptimization::coSSE}, TAsioOutputDither::odTDF);
    EXPECT_EQ(ClipDigital.Routine32, Reference.Routine32);
    // Shows that the dither request itself took effect, so the unchanged clip routine in the line
    // before is not just the result of a call that did nothing.
    EXPECT_NE(OutputConverters[T::ASIOSTInt16LSB].Routine32, Plain.Routine32);
    RebindConverters({TConvertOptimization::coSSE}, TAsioOutputDither::odNone);
    EXPECT_EQ(OutputConverters[T::ASIOSTInt16LSB].Routine32, Plain.Routine32);
}

TEST_F(AsioConvert, SinglePrecisionTruncatingFormsOfTheThirtyTwoBitTypes) {
    const TConverterPair Int16 = OutputConverters[T::ASIOSTInt16LSB];
    Bind3DNowRoutines();
    EXPECT_EQ(OutputConverters[T::ASIOSTInt16LSB].Routine32, Int16.Routine32);
    auto Word = [](const Bytes& B, std::size_t i) {
        int32_t V;
        std::memcpy(&V, &B[4 * i], 4);
        return V;
    };
    // 2^31 as factor: +1.0 saturates, -1.0 is the most negative integer.
    const Bytes Full = Write<float>(T::ASIOSTInt32LSB, {1.0f, -1.0f, 0.5f, 1e-9f});
    EXPECT_EQ(Word(Full, 0), 2147483647);
    EXPECT_EQ(Word(Full, 1), -2147483647 - 1);
    EXPECT_EQ(Word(Full, 2), 1073741824);
    EXPECT_EQ(Word(Full, 3), 2); // 2.147 truncated
    // Truncation toward zero instead of rounding.
    const float X = 2.75f / 32767.0f;
    const Bytes Aligned = Write<float>(T::ASIOSTInt32LSB16, {X, -X, 1.0f});
    EXPECT_EQ(Word(Aligned, 0), 2);
    EXPECT_EQ(Word(Aligned, 1), -2);
    EXPECT_EQ(Word(Aligned, 2), 32767);
    // The double routines stay the reference ones.
    EXPECT_EQ(Word(Write<double>(T::ASIOSTInt32LSB, {1.0}), 0), 2147483647);
    // The same 2.75 that the single routine cut to 2 is rounded to 3 here, which tells the two
    // kinds of routine apart.
    EXPECT_EQ(Word(Write<double>(T::ASIOSTInt32LSB16, {static_cast<double>(X)}), 0), 3);
    // Input by 2^-31 and by the single reciprocal.
    EXPECT_EQ(Read<float>(T::ASIOSTInt32LSB, {0x00, 0x00, 0x00, 0x40})[0], 0.5f);
    EXPECT_EQ(Read<float>(T::ASIOSTInt32LSB24, {0xFF, 0xFF, 0x7F, 0x00})[0],
              8388607.0f * (1.0f / 8388607.0f));
}

} // namespace
