// The MP3 source's costs: what the audio thread pays per block, and what the decoding thread
// pays per second of audio.
#include "KEP_DspBufferedMp3Player.h"
#include "KEP_MpegAudio.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {
const std::string kFile = std::string(KEP_TEST_FIXTURES) + "/Player/sine_44k_1k_1k5.mp3"; // 320 kbit/s

void WaitUntilFull(const TCustomBufferedMP3Player& player) {
    while (player.BufferFill() < 90.0f) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
} // namespace

// GetSamples of one 512-frame block, B-spline kernel, 44.1 kHz file at 48 kHz output, with the
// ring holding data (refilled outside the timed part).
static void BM_GetSamplesBSpline44k1To48k(benchmark::State& state) {
    TBufferedMP3FilePlayer player;
    player.SetInterpolation(TBufferInterpolation::biBSpline6Point5thOrder);
    player.SetLoop(true);
    player.SetBufferSize(65536);
    player.SetBlockSize(4096);
    player.SetSampleRate(48000);
    player.SetFilename(kFile);
    WaitUntilFull(player);
    std::vector<float> l(512), r(512);
    int blocks = 0;
    for (auto _ : state) {
        player.GetSamples(l.data(), r.data(), 512);
        benchmark::DoNotOptimize(l.data());
        if (++blocks % 100 == 0) {
            state.PauseTiming();
            WaitUntilFull(player);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(BM_GetSamplesBSpline44k1To48k);

// Decoding a 320 kbit/s Layer III stereo file in the thread's 4096-frame blocks.
static void BM_DecodeThreadLoad320k(benchmark::State& state) {
    TMpegAudio reader(kFile);
    reader.OnEndOfFile = [&reader](TObject*) { reader.Reset(); };
    std::vector<float> l(4096), r(4096);
    for (auto _ : state) {
        reader.GetSamples(l.data(), r.data(), 4096);
        benchmark::DoNotOptimize(l.data());
    }
    state.SetItemsProcessed(state.iterations() * 4096);
    // Seconds of audio decoded per second of CPU time; the decoding thread's share of one core
    // is 100 % divided by this factor.
    state.counters["realtime_factor"] =
        benchmark::Counter(4096.0 / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DecodeThreadLoad320k);

// The per-block existence test of the chosen file, as the block handler makes it.
static void BM_FileExistenceTestPerBlock(benchmark::State& state) {
    struct stat st {};
    for (auto _ : state) benchmark::DoNotOptimize(::stat(kFile.c_str(), &st) == 0 && S_ISREG(st.st_mode));
}
BENCHMARK(BM_FileExistenceTestPerBlock);
