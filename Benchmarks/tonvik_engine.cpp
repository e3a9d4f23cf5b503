// The listening test's block handler: one 512-frame block through both filter banks to an
// 8-channel output, with pink noise and with the MP3 source (existence test of the file, then
// the player's samples), with pink noise while the routing cross-fades between the banks, and
// with a jump of the filters in every block (the new filters' run through the remembered input,
// then both sets of filters and the fade between them).
#include "KEP_DspBufferedMp3Player.h"
#include "KEP_DspLibrary.h"
#include "KEP_TonvikEngine.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <thread>
#include <vector>

namespace {
const std::string kFile = std::string(KEP_TEST_FIXTURES) + "/Player/sine_44k_1k_1k5.mp3";
constexpr int kFrames = 512;

struct TOutput {
    std::vector<std::vector<float>> Data = std::vector<std::vector<float>>(8, std::vector<float>(kFrames));
    std::vector<float*> Ptrs;
    TOutput() {
        for (auto& C : Data) Ptrs.push_back(C.data());
    }
    TKEPArrayOfSingleFixedArray Span() const { return {Ptrs.data(), Ptrs.size()}; }
};

void Setup(TTonvikAudioEngine& Engine) {
    Engine.Prepare(kFrames, 8, 44100);
    Engine.SetPeakReleaseTime(5);
    Engine.SetBankGains(-5, 5);
}
} // namespace

static void BM_BlockPinkNoise(benchmark::State& state) {
    KepDspLibraryStartup();
    TTonvikAudioEngine Engine;
    Setup(Engine);
    TOutput Out;
    for (auto _ : state) {
        Engine.ProcessBlock(Out.Span(), 8, kFrames);
        benchmark::DoNotOptimize(Out.Data[0][0]);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_BlockPinkNoise);

// A 100 ms fade (4410 samples) turned round every block: each block mixes all its samples.
static void BM_BlockCrossfade(benchmark::State& state) {
    KepDspLibraryStartup();
    TTonvikAudioEngine Engine;
    Setup(Engine);
    Engine.SetSwitchCrossfade(100);
    TOutput Out;
    int Bank = 0;
    for (auto _ : state) {
        Bank = 1 - Bank;
        Engine.SetPlayedBank(Bank);
        Engine.ProcessBlock(Out.Span(), 8, kFrames);
        benchmark::DoNotOptimize(Out.Data[0][0]);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_BlockCrossfade);

// The frequency jumps between the ends of its range before every block; the 5 ms fade of a
// jump ends within the block, so each block starts a new one.
static void BM_BlockFilterJump(benchmark::State& state) {
    KepDspLibraryStartup();
    TTonvikAudioEngine Engine;
    Setup(Engine);
    TOutput Out;
    bool Top = false;
    for (auto _ : state) {
        Top = !Top;
        Engine.SetFilterFrequency(Top ? 20000 : 20);
        Engine.ProcessBlock(Out.Span(), 8, kFrames);
        benchmark::DoNotOptimize(Out.Data[0][0]);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_BlockFilterJump);

// The window's player settings, file and output at 44.1 kHz; the ring is refilled outside the
// timed part.
static void BM_BlockMp3Source(benchmark::State& state) {
    KepDspLibraryStartup();
    TTonvikAudioEngine Engine;
    Setup(Engine);
    TBufferedMP3FilePlayer Player;
    Player.SetInterpolation(TBufferInterpolation::biBSpline6Point5thOrder);
    Player.SetLoop(true);
    Player.SetBufferSize(65536);
    Player.SetBlockSize(4096);
    Player.SetFilename(kFile);
    auto WaitUntilFull = [&] {
        while (Player.BufferFill() < 90.0f) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    WaitUntilFull();
    Engine.SetFilePlayer(&Player);
    TOutput Out;
    for (auto _ : state) {
        if (Player.BufferFill() < 10.0f) {
            state.PauseTiming();
            WaitUntilFull();
            state.ResumeTiming();
        }
        Engine.ProcessBlock(Out.Span(), 8, kFrames);
        benchmark::DoNotOptimize(Out.Data[0][0]);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_BlockMp3Source);
