// Throughput of every converter and clip routine on 512-sample blocks (one channel per call, as
// the host's buffer switch runs them). Items per second = samples per second.
#include "KEP_AsioConvert.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Everything is registered during static initialisation, before the benchmark library runs
// anything. The initialiser of Registered binds one set of routines after another into the shared
// tables InputConverters, OutputConverters, ClipDigital and ClipAnalog, and after a bind the
// Register functions copy the current routine pointers into lambdas. The lambdas run later and so
// measure the set that was bound at their registration, whatever the tables hold by then.
// Converter lambdas build a fresh TBlocks and pass it to Run; clip lambdas go to RunClip. Moving a
// bind call changes which routine a benchmark name stands for.
constexpr int32_t BlockSize = 512;

// Pairs a table index with the text that becomes the middle part of a benchmark name, as in
// "Reference/Int24LSB/out32".
struct TTypeName {
    TAsioSampleType Type;
    const char* Name;
};

constexpr TTypeName Types[] = {
    {TAsioSampleType::ASIOSTInt16MSB, "Int16MSB"},     {TAsioSampleType::ASIOSTInt24MSB, "Int24MSB"},
    {TAsioSampleType::ASIOSTInt32MSB, "Int32MSB"},     {TAsioSampleType::ASIOSTFloat32MSB, "Float32MSB"},
    {TAsioSampleType::ASIOSTFloat64MSB, "Float64MSB"}, {TAsioSampleType::ASIOSTInt32MSB16, "Int32MSB16"},
    {TAsioSampleType::ASIOSTInt32MSB18, "Int32MSB18"}, {TAsioSampleType::ASIOSTInt32MSB20, "Int32MSB20"},
    {TAsioSampleType::ASIOSTInt32MSB24, "Int32MSB24"}, {TAsioSampleType::ASIOSTInt16LSB, "Int16LSB"},
    {TAsioSampleType::ASIOSTInt24LSB, "Int24LSB"},     {TAsioSampleType::ASIOSTInt32LSB, "Int32LSB"},
    {TAsioSampleType::ASIOSTFloat32LSB, "Float32LSB"}, {TAsioSampleType::ASIOSTFloat64LSB, "Float64LSB"},
    {TAsioSampleType::ASIOSTInt32LSB16, "Int32LSB16"}, {TAsioSampleType::ASIOSTInt32LSB18, "Int32LSB18"},
    {TAsioSampleType::ASIOSTInt32LSB20, "Int32LSB20"}, {TAsioSampleType::ASIOSTInt32LSB24, "Int32LSB24"},
};

// The types that have single-precision truncating forms.
constexpr TTypeName SingleTruncatingTypes[] = {
    {TAsioSampleType::ASIOSTInt32LSB, "Int32LSB"},     {TAsioSampleType::ASIOSTInt32LSB16, "Int32LSB16"},
    {TAsioSampleType::ASIOSTInt32LSB18, "Int32LSB18"}, {TAsioSampleType::ASIOSTInt32LSB20, "Int32LSB20"},
    {TAsioSampleType::ASIOSTInt32LSB24, "Int32LSB24"},
};

// A block of float samples within full scale and the driver half they convert to.
struct TBlocks {
    std::vector<float> Single = std::vector<float>(BlockSize);
    std::vector<double> Double = std::vector<double>(BlockSize);
    // The half starts 64 bytes into its allocation: blocks whose addresses differ by a multiple
    // of 4 KiB make a copy stall on false store-to-load dependencies, which says nothing about
    // the routine.
    std::vector<unsigned char> Storage = std::vector<unsigned char>(BlockSize * 8 + 64);
    // Initialised from Storage, so it must stay declared after it: members are initialised in
    // declaration order. The widest sample takes 8 bytes, so 512 * 8 = 4096 bytes remain behind
    // the 64-byte offset. A copied TBlocks would still point into the first one's Storage, so each
    // benchmark uses its instance where it was built.
    unsigned char* Half = Storage.data() + 64;
    TBlocks() {
        for (int32_t i = 0; i < BlockSize; ++i) {
            // The peak of 0.9 keeps the signal within full scale, and 0.0123 * 511 = 6.29 makes
            // the block about one whole cycle, so both signs are converted.
            Double[static_cast<std::size_t>(i)] = 0.9 * std::sin(0.0123 * i);
            Single[static_cast<std::size_t>(i)] = static_cast<float>(Double[static_cast<std::size_t>(i)]);
        }
    }
};

// The compiler must assume that the target is read after each call, or it could drop work whose
// result nobody uses. Source and target are separate blocks, so each iteration converts the same
// input again.
void Run(benchmark::State& State, TConvertRoutine Routine, const void* Source, void* Target) {
    for (auto _ : State) {
        Routine(Source, Target, BlockSize);
        benchmark::DoNotOptimize(Target);
        benchmark::ClobberMemory();
    }
    State.SetItemsProcessed(State.iterations() * BlockSize);
}

// Registers the routines of the given types as bound now.
template <typename TList> void RegisterConverters(const char* Binding, const TList& List) {
    for (const TTypeName& T : List) {
        // Copies of the table entries, captured by value below; a lookup inside the lambdas would
        // find whatever is bound when they run.
        const TConverterPair In = InputConverters[T.Type], Out = OutputConverters[T.Type];
        const std::string Base = std::string(Binding) + "/" + T.Name;
        benchmark::RegisterBenchmark((Base + "/out32").c_str(), [Out](benchmark::State& S) {
            TBlocks B;
            Run(S, Out.Routine32, B.Single.data(), B.Half);
        });
        benchmark::RegisterBenchmark((Base + "/out64").c_str(), [Out](benchmark::State& S) {
            TBlocks B;
            Run(S, Out.Routine64, B.Double.data(), B.Half);
        });
        benchmark::RegisterBenchmark((Base + "/in32").c_str(), [In, Out](benchmark::State& S) {
            TBlocks B;
            // Fills the half with real samples of this type before the timed loop starts. The
            // 64-bit output routine does this for the 32-bit input benchmark as well.
            Out.Routine64(B.Double.data(), B.Half, BlockSize);
            Run(S, In.Routine32, B.Half, B.Single.data());
        });
        benchmark::RegisterBenchmark((Base + "/in64").c_str(), [In, Out](benchmark::State& S) {
            TBlocks B;
            Out.Routine64(B.Double.data(), B.Half, BlockSize);
            Run(S, In.Routine64, B.Half, B.Double.data());
        });
    }
}

// The routine gets a single pointer and works in place on a block that is filled once, ahead of
// the timed loop.
template <typename F> void RunClip(benchmark::State& State, void (*Routine)(F*, int32_t)) {
    std::vector<F> Block(BlockSize);
    // Peaks at 1.5 times full scale: samples 73 to 241 lie above 1.0, and the negative half wave
    // passes -1.0 in the same way, so both limits come into play.
    for (int32_t i = 0; i < BlockSize; ++i)
        Block[static_cast<std::size_t>(i)] = static_cast<F>(1.5 * std::sin(0.01 * i));
    for (auto _ : State) {
        Routine(Block.data(), BlockSize);
        benchmark::ClobberMemory();
    }
    State.SetItemsProcessed(State.iterations() * BlockSize);
}

void RegisterClips(const char* Binding) {
    // Taken by value for the same reason as the converter pairs. Base ends in "Clip" without a
    // slash, which gives names such as "SSE/ClipDigital/32".
    const TClipPair Digital = ClipDigital, Analog = ClipAnalog;
    const std::string Base = std::string(Binding) + "/Clip";
    benchmark::RegisterBenchmark((Base + "Digital/32").c_str(),
                                 [Digital](benchmark::State& S) { RunClip(S, Digital.Routine32); });
    benchmark::RegisterBenchmark((Base + "Digital/64").c_str(),
                                 [Digital](benchmark::State& S) { RunClip(S, Digital.Routine64); });
    benchmark::RegisterBenchmark((Base + "Analog/32").c_str(),
                                 [Analog](benchmark::State& S) { RunClip(S, Analog.Routine32); });
    benchmark::RegisterBenchmark((Base + "Analog/64").c_str(),
                                 [Analog](benchmark::State& S) { RunClip(S, Analog.Routine64); });
}

// Covers output only, for three types. The names carry the numeric value of the type instead of
// its text, so they change if the enumeration does.
void RegisterDithered(const char* Binding) {
    for (TAsioSampleType T : {TAsioSampleType::ASIOSTInt16LSB, TAsioSampleType::ASIOSTInt24LSB,
                              TAsioSampleType::ASIOSTInt32LSB24}) {
        const TConverterPair Out = OutputConverters[T];
        const std::string Base = std::string(Binding) + "/" + std::to_string(static_cast<int>(T));
        benchmark::RegisterBenchmark((Base + "/out32").c_str(), [Out](benchmark::State& S) {
            TBlocks B;
            Run(S, Out.Routine32, B.Single.data(), B.Half);
        });
        benchmark::RegisterBenchmark((Base + "/out64").c_str(), [Out](benchmark::State& S) {
            TBlocks B;
            Run(S, Out.Routine64, B.Double.data(), B.Half);
        });
    }
}

// The routines are captured as bound at registration; the tables are rebound between the sets.
const bool Registered = [] {
    BindDefaultRoutines();
    RegisterConverters("Reference", Types);
    RegisterClips("Reference");
    BindSSERoutines();
    RegisterClips("SSE");
    Bind3DNowRoutines();
    RegisterConverters("SingleTruncating", SingleTruncatingTypes);
    BindUDFDither();
    RegisterDithered("UDF");
    BindTDFDither();
    RegisterDithered("TDF");
    // Leaves the tables on the default set instead of the last dithered one. The registered
    // lambdas hold their own copies and are not affected.
    BindDefaultRoutines();
    return true;
}();

} // namespace
