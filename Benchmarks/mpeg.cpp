// Decoding speed of the MPEG audio reader on one core: a 60 s stereo signal encoded at start-up
// into a temporary folder with lame (Layer III: 44.1 kHz at 320 and 128 kbit/s joint stereo,
// MPEG-2 22.05 kHz at 64 kbit/s) and twolame (Layer II: 44.1 kHz at 256 kbit/s stereo, MPEG-2
// 22.05 kHz at 128 kbit/s), decoded from memory through GetSamples in blocks of 1024 sample
// frames. The counter "realtime" is audio seconds per decoding second.
#include "KEP_MpegAudio.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// All test material is prepared once, by the first benchmark that calls Files(): its static
// TBenchFiles writes two WAV files, runs the encoders on them and reads the five results into
// memory. If that fails, Error is set and Decode skips its benchmark with that text. Otherwise
// each iteration of Decode opens the data anew and reads it to the end, so opening the stream is
// part of the measured time. BM_SynthesisSlot times the synthesis filter alone and needs none of
// the files.
constexpr int Seconds = 60;

// Music-like test signal: a few drifting partials per channel, noise bursts and a beat, at a
// moderate level, written as 16-bit stereo WAV.
void WriteSignal(const std::string& Path, int Rate) {
    // Counts sample frames: 44100 * 60 = 2646000, with two values each in pcm.
    const int n = Rate * Seconds;
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(2 * n));
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0.0, 1.0);
    const double twoPi = 6.283185307179586;
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / Rate;
        // Restarts at 1 every half second and decays quickly: 0.1 s later it is exp(-2) = 0.14.
        const double beat = std::exp(-20.0 * std::fmod(t, 0.5));
        for (int ch = 0; ch < 2; ++ch) {
            // Different base tones keep the two channels from being identical.
            const double base = ch ? 220.0 : 330.0;
            double v = 0.0;
            for (int k = 1; k <= 6; ++k)
                v += 0.08 / k * std::sin(twoPi * base * k * (1.0 + 0.01 * std::sin(0.2 * t)) * t + ch * k);
            v += 0.05 * beat * noise(random) + 0.01 * noise(random);
            // The partials add up to at most 0.08 * 2.45 = 0.196 and the noise has a standard
            // deviation of about 0.05 on the beat. The sum stays far below 1, which is why no
            // clamping precedes the conversion to 16 bits.
            pcm[static_cast<std::size_t>(2 * i + ch)] = static_cast<std::int16_t>(std::lround(v * 32767.0));
        }
    }
    // The stream is closed when the function returns, so the file is complete before an encoder
    // opens it.
    std::ofstream out(Path, std::ios::binary);
    // Writes the bytes as they lie in memory. WAV fields are little-endian, so this relies on a
    // little-endian machine.
    auto u32 = [&out](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&out](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(pcm.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size leaves out the first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for
    // the data header make 36, plus the samples.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    // Format chunk: its length of 16, PCM, two channels, the rate, bytes per second, 4 bytes per
    // frame and 16 bits per sample.
    u32(16);
    u16(1);
    u16(2);
    u32(Rate);
    u32(Rate * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(pcm.data()), bytes);
}

struct TBenchFiles {
    std::filesystem::path Dir;
    std::vector<std::uint8_t> Layer3, Layer3At128k, Layer2, Mpeg2Layer3, Mpeg2Layer2;
    std::string Error;

    TBenchFiles() {
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/kep_bench_mpeg_XXXXXX";
        if (!mkdtemp(pattern)) {
            Error = "no temporary folder";
            return;
        }
        Dir = pattern;
        const std::string wav = (Dir / "signal.wav").string();
        const std::string wavHalf = (Dir / "signal22.wav").string();
        WriteSignal(wav, 44100);
        WriteSignal(wavHalf, 22050);
        auto path = [this](const char* Name) { return (Dir / Name).string(); };
        // The paths are our own temporary names; no outside input reaches the commands.
        const std::string commands[] = {
            "lame --quiet -m j -b 320 '" + wav + "' '" + path("l3_320.mp3") + "'",
            "lame --quiet -m j -b 128 '" + wav + "' '" + path("l3_128.mp3") + "'",
            "lame --quiet -m j -b 64 '" + wavHalf + "' '" + path("l3_22k.mp3") + "'",
            "twolame --quiet -m s -b 256 '" + wav + "' '" + path("l2_256.mp2") + "'",
            "twolame --quiet -m s -b 128 '" + wavHalf + "' '" + path("l2_22k.mp2") + "'",
        };
        for (const std::string& command : commands)
            if (std::system(command.c_str()) != 0) {
                // The first failing command ends the preparation. Dir is already set, so the
                // destructor still removes the folder.
                Error = "lame and twolame are needed (apt-get install lame twolame)";
                return;
            }
        Layer3 = Read(path("l3_320.mp3"));
        Layer3At128k = Read(path("l3_128.mp3"));
        Mpeg2Layer3 = Read(path("l3_22k.mp3"));
        Layer2 = Read(path("l2_256.mp2"));
        Mpeg2Layer2 = Read(path("l2_22k.mp2"));
    }
    ~TBenchFiles() {
        // With an error code remove_all reports a failure instead of throwing, which must not
        // happen in a destructor. An empty Dir means that no folder was created.
        std::error_code ec;
        if (!Dir.empty()) std::filesystem::remove_all(Dir, ec);
    }
    static std::vector<std::uint8_t> Read(const std::string& Path) {
        std::ifstream in(Path, std::ios::binary);
        // A file that cannot be opened gives an empty vector, not an error.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TBenchFiles& Files() {
    static TBenchFiles files;
    return files;
}

void Decode(benchmark::State& State, const std::vector<std::uint8_t>& Data) {
    if (!Files().Error.empty()) {
        State.SkipWithError(Files().Error.c_str());
        return;
    }
    std::vector<float> left(1024), right(1024);
    double audioSeconds = 0.0;
    for (auto _ : State) {
        TMemoryByteStream stream(Data);
        TMpegAudio audio(stream);
        const std::int64_t total = audio.TotalNumberOfSamples();
        // The last call may ask for more than is left: a total of 2646000 takes 2584 calls, the
        // last with 1008 frames remaining.
        for (std::int64_t done = 0; done < total; done += 1024)
            audio.GetSamples(left.data(), right.data(), 1024);
        benchmark::DoNotOptimize(left.data());
        audioSeconds += double(total) / audio.SampleRate();
    }
    // The library divides the sum by the measured time, so 60 s of audio decoded in 0.1 s shows as
    // 600.
    State.counters["realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}

void BM_Layer3_320k_JointStereo(benchmark::State& State) { Decode(State, Files().Layer3); }
void BM_Layer3_128k_JointStereo(benchmark::State& State) { Decode(State, Files().Layer3At128k); }
void BM_Mpeg2_Layer3_64k_22kHz(benchmark::State& State) { Decode(State, Files().Mpeg2Layer3); }
void BM_Layer2_256k_Stereo(benchmark::State& State) { Decode(State, Files().Layer2); }
void BM_Mpeg2_Layer2_128k_22kHz(benchmark::State& State) { Decode(State, Files().Mpeg2Layer2); }

// One time slot of the synthesis filter (matrixing, windowing, hand-over of 32 samples).
void BM_SynthesisSlot(benchmark::State& State) {
    TSynthesisFilter filter;
    float sink = 0.0f;
    // Adding up one sample of each slot gives the output a use, so the compiler cannot discard the
    // calculation.
    filter.OnPcmSamples = [&sink](TSynthesisFilter*, const float* Samples, int) { sink += Samples[7]; };
    float phase = 0.0f;
    for (auto _ : State) {
        // All 32 inputs of the slot are set before CalculatePcmSamples turns them into output.
        for (int k = 0; k < 32; ++k) filter.InputSample(k, phase + 0.01f * static_cast<float>(k));
        // Changes the input slightly from slot to slot, rising to just above 1 and then starting
        // again at -1.
        phase = phase > 1.0f ? -1.0f : phase + 0.001f;
        filter.CalculatePcmSamples();
    }
    benchmark::DoNotOptimize(sink);
}

} // namespace

BENCHMARK(BM_SynthesisSlot);
// One iteration decodes a whole minute of audio, so a longer minimum time is set to gather more
// iterations.
BENCHMARK(BM_Layer3_320k_JointStereo)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Layer3_128k_JointStereo)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Mpeg2_Layer3_64k_22kHz)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Layer2_256k_Stereo)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Mpeg2_Layer2_128k_22kHz)->Unit(benchmark::kMillisecond)->MinTime(2.0);
