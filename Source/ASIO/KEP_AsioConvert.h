// Sample format conversion between a driver's buffer halves and the host's float blocks.
//
// For every sample type a driver channel can have there is one routine pair per direction:
// Routine32 works on a block of 32-bit floats, Routine64 on a block of 64-bit floats. Input
// routines read a driver half (Source) and write a float block (Target); output routines read
// a float block (Source) and write a driver half (Target). Full scale is +-1.0 on the float side
// and 2^(n-1)-1 on the integer side (32767 for 16-bit values). Integer results are rounded to
// nearest with ties to even, from the product formed in extended precision. The converters do
// not limit: keeping the floats within +-1 is the job of the clip routines. A value that does
// not fit a 16-bit or full 32-bit integer saturates at that integer's limits (a NaN gives the
// upper limit); the packed 24-bit types keep the low 24 bits of the rounded value.
//
// The pairs are found through the process-wide tables InputConverters and OutputConverters,
// which the binders rewrite as a whole. Binding happens on the user-interface thread; a host
// copies the pair of each channel when it creates buffers, so a running buffer switch never
// sees a table change.
//
// Threads and real time: every converter and clip routine is real-time safe (no allocation, no
// lock, no system call) and may run on any thread; the only shared state they touch is the
// dither state, a relaxed atomic. A SampleCount of 0 (or below) converts nothing. Source and
// Target must not overlap.
#pragma once

#include "KEP_AsioInterface.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>

// (Source, Target, SampleCount); see above for which side is which.
using TConvertRoutine = void (*)(const void* Source, void* Target, int32_t SampleCount);

struct TConverterPair {
    TConvertRoutine Routine32 = nullptr; // float side is 32-bit
    TConvertRoutine Routine64 = nullptr; // float side is 64-bit
};

// Maps a sample type to its routine pair. Only the 18 integer and float types of the SDK have
// an entry; the DSD types, the unused numbers and any other value a driver may report have
// none (operator[] then gives an empty pair).
class TConverterTable {
public:
    static constexpr int SlotCount = 28;

    constexpr TConverterTable(const std::array<TConverterPair, SlotCount>& Pairs) : FPairs(Pairs) {}

    bool Contains(TAsioSampleType Type) const;
    const TConverterPair& operator[](TAsioSampleType Type) const;
    // Replaces the pair of a listed type (binders and tests only); raises EKEPAssertion for a
    // type without an entry.
    void Assign(TAsioSampleType Type, const TConverterPair& Pair);

private:
    std::array<TConverterPair, SlotCount> FPairs;
};

extern TConverterTable InputConverters;
extern TConverterTable OutputConverters;

// In-place limiters of a float block.
using TClipRoutine32 = void (*)(float* Data, int32_t SampleCount);
using TClipRoutine64 = void (*)(double* Data, int32_t SampleCount);

struct TClipPair {
    TClipRoutine32 Routine32 = nullptr;
    TClipRoutine64 Routine64 = nullptr;
};

// Hard limit to +-1.0: samples within +-1 stay as they are, all others (infinities and NaNs
// too) become +-1.0 with their sign bit; magnitudes are compared on the bit pattern.
extern TClipPair ClipDigital;
// Soft saturation x -> 2x(3+|x|) / (6+|x|(3+|x|)) in extended precision: slope 1 at 0,
// +-1.0 -> +-0.8, tends to +-2 (infinities give +-2). It does not bound the result to +-1.
extern TClipPair ClipAnalog;

// Processor forms found at start-up. pe3DNow is reported only by processors with 3DNow (and
// then wins over SSE, whose forms are bound as well).
enum class TProcessorExtension { peNone, peSSE, pe3DNow };
TProcessorExtension ProcessorExtension();

// Processor forms a host allows (its ConvertOptimizations property).
enum class TConvertOptimization { coSSE, co3DNow };

class TConvertOptimizations {
public:
    constexpr TConvertOptimizations() = default;
    constexpr TConvertOptimizations(std::initializer_list<TConvertOptimization> Members) {
        for (auto M : Members) Include(M);
    }
    constexpr bool Contains(TConvertOptimization M) const { return (FBits & Bit(M)) != 0; }
    constexpr void Include(TConvertOptimization M) { FBits |= Bit(M); }
    constexpr void Exclude(TConvertOptimization M) { FBits &= ~Bit(M); }
    friend constexpr bool operator==(TConvertOptimizations, TConvertOptimizations) = default;

private:
    static constexpr unsigned Bit(TConvertOptimization M) { return 1u << static_cast<unsigned>(M); }
    unsigned FBits = 0;
};

// Dither of the integer outputs (a host's OutputDither property): none, rectangular (UDF) or
// triangular (TDF) noise of one output step peak to peak, added before rounding.
enum class TAsioOutputDither { odNone, odUDF, odTDF };

// The reference routines for all 18 types in both directions, and the reference clip routines.
void BindDefaultRoutines();
// The SSE forms of ClipDigital.Routine32 (a NaN becomes +1.0 there) and ClipAnalog.Routine32
// (packed single precision in groups of 4).
void BindSSERoutines();
// Single-precision forms of Routine32 of both directions for ASIOSTInt32LSB and the aligned
// ASIOSTInt32LSB16/18/20/24: the factor held in single precision (2^31 for ASIOSTInt32LSB),
// conversion with truncation toward zero, saturating at the 32-bit limits.
void Bind3DNowRoutines();
// BindDefaultRoutines, then seed the dither state from the milliseconds since system start and
// put the dithered forms into both routines of the output pairs of ASIOSTInt16LSB,
// ASIOSTInt24LSB and ASIOSTInt32LSB16/18/20/24.
void BindUDFDither();
void BindTDFDither();

// The host's rebinding rule in one call: with odNone the reference routines, then the SSE forms
// when the processor has SSE and coSSE is allowed, or the 3DNow forms when it has 3DNow and
// co3DNow is allowed; with a dither mode its binder (no processor forms then).
void RebindConverters(TConvertOptimizations Optimizations, TAsioOutputDither Dither);

// State of the dither noise, shared by every dithering routine and channel of the process and
// advanced once (UDF) or twice (TDF) per sample in processing order.
extern std::atomic<uint32_t> DitherSeed;
static_assert(std::atomic<uint32_t>::is_always_lock_free);
