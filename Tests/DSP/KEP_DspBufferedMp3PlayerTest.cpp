#include "KEP_DspBufferedMp3Player.h"

#include "KEP_MpegAudio.h"
#include "KEP_PlatformPaths.h"
#include "KEP_TestFolder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>
#include <thread>
#include <vector>

namespace {

const std::string kSine44 = std::string(KEP_TEST_FIXTURES) + "/Player/sine_44k_1k_1k5.mp3";
const std::string kSine48 = std::string(KEP_TEST_FIXTURES) + "/Player/sine_48k_1k_1k5.mp3";

struct Stereo {
    std::vector<float> L, R;
};

// The file decoded straight through the reader: what the player must reproduce at ratio 1.
Stereo DecodeDirect(const std::string& file, int frames) {
    TMpegAudio reader(file);
    Stereo s{std::vector<float>(static_cast<size_t>(frames)),
             std::vector<float>(static_cast<size_t>(frames))};
    reader.GetSamples(s.L.data(), s.R.data(), frames);
    return s;
}

// Waits until the decoding thread has filled the ring to within one block, where it stops.
void WaitForFill(const TCustomBufferedMP3Player& player) {
    const float full =
        100.0f * (1.0f - static_cast<float>(player.BlockSize()) / static_cast<float>(player.BufferSize()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (player.BufferFill() < full && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(player.BufferFill(), full) << "the decoding thread did not fill the buffer";
}

Stereo Pull(TCustomBufferedMP3Player& player, int frames) {
    Stereo s{std::vector<float>(static_cast<size_t>(frames)),
             std::vector<float>(static_cast<size_t>(frames))};
    player.GetSamples(s.L.data(), s.R.data(), frames);
    return s;
}

// Level of the strongest component and of everything else, in dB relative to the strongest,
// over a Blackman-Harris window, with the main lobe (+-6 bins) of the peak excluded.
struct Spectrum {
    double PeakHz;
    double OthersDb;
};

Spectrum Analyse(const std::vector<float>& x, double rate) {
    const size_t n = x.size();
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1);
        const double w =
            0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        a[i] = x[i] * w;
    }
    // Iterative radix-2 FFT (n is a power of two).
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> wl = std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1;
            for (size_t k = 0; k < len / 2; ++k, w *= wl) {
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
    size_t peak = 1;
    for (size_t k = 1; k < n / 2; ++k)
        if (std::abs(a[k]) > std::abs(a[peak])) peak = k;
    double others = 0;
    for (size_t k = 1; k < n / 2; ++k)
        if (k + 6 < peak || k > peak + 6) others = std::max(others, std::abs(a[k]));
    return {static_cast<double>(peak) * rate / static_cast<double>(n),
            20 * std::log10(others / std::abs(a[peak]))};
}

} // namespace

TEST(BufferedPlayer, SizeSettersKeepTheBlockWithinHalfTheBuffer) {
    TBufferedMP3FilePlayer player;
    EXPECT_EQ(player.BufferSize(), 16384);
    EXPECT_EQ(player.BlockSize(), 4096);
    player.SetBufferSize(65536);
    player.SetBlockSize(40000);
    EXPECT_EQ(player.BlockSize(), 32768);
    player.SetBlockSize(4096);
    player.SetBufferSize(4096);
    EXPECT_EQ(player.BufferSize(), 4096);
    EXPECT_EQ(player.BlockSize(), 2048);
}

TEST(BufferedPlayer, RatioFollowsFileRateOutputRateAndPitch) {
    TBufferedMP3FilePlayer player;
    EXPECT_FLOAT_EQ(player.ReadRatio(), 1.0f);
    player.SetFilename(kSine44);
    player.SetSampleRate(48000);
    EXPECT_FLOAT_EQ(player.ReadRatio(), 0.91875f);
    player.SetSampleRate(44100);
    player.SetPitch(12);
    EXPECT_FLOAT_EQ(player.ReadRatio(), 2.0f);
    player.SetFilename(kSine48);
    player.SetPitch(0);
    EXPECT_FLOAT_EQ(player.ReadRatio(), 48000.0f / 44100.0f);
}

TEST(BufferedPlayer, RatioOnePassesSamplesUnchanged) {
    const Stereo ref = DecodeDirect(kSine44, 8192);
    TBufferedMP3FilePlayer player;
    player.SetInterpolation(TBufferInterpolation::biBSpline6Point5thOrder);
    player.SetFilename(kSine44);
    WaitForFill(player);
    const Stereo got = Pull(player, 8192);
    EXPECT_EQ(got.L, ref.L);
    EXPECT_EQ(got.R, ref.R);
}

TEST(BufferedPlayer, LinearAt44k1To48kStartsFromTheZeroedHistory) {
    const Stereo ref = DecodeDirect(kSine44, 4096);
    TBufferedMP3FilePlayer player;
    player.SetInterpolation(TBufferInterpolation::biLinear);
    player.SetSampleRate(48000);
    player.SetFilename(kSine44);
    WaitForFill(player);
    const Stereo got = Pull(player, 3);
    EXPECT_EQ(got.L[0], 0.0f);
    // Output 1 consumed input 0: f = 0.8375, x = 0.1625, h0 = input 0, h1 = 0.
    EXPECT_NEAR(got.L[1], 0.8375f * ref.L[0], 1e-7);
    EXPECT_NEAR(got.R[1], 0.8375f * ref.R[0], 1e-7);
    // Output 2: f = 1.75625 -> input 1 read, f = 0.75625, x = 0.24375.
    EXPECT_NEAR(got.L[2], 0.75625f * ref.L[1] + 0.24375f * ref.L[0], 1e-6);
}

TEST(BufferedPlayer, PitchTwelveReadsAtTwiceTheSpeed) {
    const Stereo ref = DecodeDirect(kSine44, 4096);
    TBufferedMP3FilePlayer player;
    player.SetPitch(12);
    player.SetFilename(kSine44);
    WaitForFill(player);
    const int before =
        static_cast<int>(player.BufferFill() / 100.0f * static_cast<float>(player.BufferSize()));
    const Stereo got = Pull(player, 1000);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(got.L[static_cast<size_t>(i)], ref.L[static_cast<size_t>(2 * i)]) << i;
    const int after =
        static_cast<int>(player.BufferFill() / 100.0f * static_cast<float>(player.BufferSize()));
    // 1999 frames left the ring (the thread may have topped it up meanwhile, never by less than a block).
    EXPECT_TRUE(before - after == 1999 || after > before) << before << " " << after;
}

TEST(BufferedPlayer, ReadWithUnderrunFillPadsWithZerosAndEmptiesTheRing) {
    const Stereo ref = DecodeDirect(kSine44, 100);
    TBufferThread thread;
    thread.SetBufferSize(200);
    thread.SetBlockSize(100);
    thread.LoadFromFile(kSine44);
    thread.FillBuffer(); // 100 < free space 200: one block; then 100 < 100 fails
    ASSERT_EQ(thread.SamplesInBuffer(), 100);
    std::vector<float> l(512, 7.0f), r(512, 7.0f);
    thread.ReadWithUnderrunFill(l.data(), r.data(), 512);
    EXPECT_TRUE(std::equal(ref.L.begin(), ref.L.end(), l.begin()));
    EXPECT_TRUE(std::all_of(l.begin() + 100, l.end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(r.begin() + 100, r.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(thread.SamplesInBuffer(), 0);
}

TEST(BufferedPlayer, SleepTimeIsOneBlockDurationOfTheFile) {
    TBufferThread thread;
    thread.LoadFromFile(kSine44);
    EXPECT_EQ(thread.SleepTimeMs(), 93); // 4096 frames at 44.1 kHz
    thread.LoadFromFile(kSine48);
    EXPECT_EQ(thread.SleepTimeMs(), 85); // 85.33 ms
}

TEST(BufferedPlayer, LoopingRestartsTheFileAndWithoutItSilenceFollows) {
    // The 48 kHz file holds 0.5 s; decode 2 s through the thread's own pass.
    for (bool loop : {false, true}) {
        TBufferThread thread;
        thread.SetBufferSize(4096 * 32);
        thread.SetLoop(loop);
        thread.LoadFromFile(kSine48);
        thread.FillBuffer();
        std::vector<float> l(96000), r(96000);
        thread.ReadWithUnderrunFill(l.data(), r.data(), 96000);
        // Energy in the last 0.5 s: a looping file is still playing, a plain one is silent.
        double energy = 0;
        for (size_t i = 72000; i < 96000; ++i) energy += static_cast<double>(l[i]) * l[i];
        if (loop)
            EXPECT_GT(energy / 24000, 0.1 * 0.125) << "loop did not restart the file";
        else
            EXPECT_EQ(energy, 0.0);
    }
}

// The MP3 test signal loops without a gap: a tone whose period (100 samples) divides the file's
// length (one second), encoded by lame, comes out of the looping player sample-continuous at
// every join: the step from the file's last sample to its first is no larger than the largest
// step within the file (a gap of silence or a repeated frame would make a step of the tone's
// whole amplitude).
TEST(BufferedPlayer, ALoopedLameFileJoinsWithoutAStep) {
    constexpr int Length = 44100;
    // Scripts/make_encoded_fixtures.sh: 441 Hz, starting at a third of its peak so that a gap
    // cannot hide in a zero crossing.
    const std::string mp3 = std::string(KEP_TEST_FIXTURES) + "/Encoded/loop-441.mp3";
    ASSERT_TRUE(std::filesystem::exists(mp3)) << mp3;

    TBufferThread thread;
    thread.SetBufferSize(4096 * 64);
    thread.SetLoop(true);
    thread.LoadFromFile(mp3);
    thread.FillBuffer();
    const int total = 4 * Length;
    ASSERT_GE(thread.SamplesInBuffer(), total);
    std::vector<float> l(static_cast<size_t>(total)), r(l.size());
    thread.ReadWithUnderrunFill(l.data(), r.data(), total);

    auto step = [&l](int i) { return std::abs(l[static_cast<size_t>(i)] - l[static_cast<size_t>(i - 1)]); };
    float inside = 0.0f;
    for (int i = 1; i < total; ++i)
        if (i % Length != 0) inside = std::max(inside, step(i));
    EXPECT_GT(inside, 0.02f) << "the tone plays";
    for (int join = Length; join < total; join += Length) {
        EXPECT_LE(step(join), inside) << "join at " << join;
        // The file's first period follows its last, as in the file itself.
        float difference = 0.0f;
        for (int k = 0; k < 100; ++k)
            difference =
                std::max(difference, std::abs(l[static_cast<size_t>(join + k)] - l[static_cast<size_t>(k)]));
        EXPECT_LT(difference, 1e-6f) << "each loop repeats the file exactly, join at " << join;
    }
}

TEST(BufferedPlayer, MissingOrEmptyNameKeepsTheCurrentFile) {
    TBufferedMP3FilePlayer player;
    player.SetFilename(kSine44);
    WaitForFill(player);
    EXPECT_NO_THROW(player.SetFilename(""));
    EXPECT_NO_THROW(player.SetFilename("/nonexistent/file.mp3"));
    EXPECT_EQ(player.Filename(), "/nonexistent/file.mp3");
    const Stereo got = Pull(player, 4096);
    double energy = 0;
    for (float v : got.L) energy += static_cast<double>(v) * v;
    EXPECT_GT(energy / 4096, 0.05); // a -6 dB sine after the encoder's leading silence
}

// A file from a listener's music folder: names are UTF-8 inside the program, whatever the system
// spells them in.
TEST(BufferedPlayer, AFileWhoseNameIsOutOfAsciiPlays) {
    TTestFolder Dir;
    const std::string Name = Dir.Path() + "/Björk – Jóga 東京 🎧.mp3";
    {
        std::FILE* In = OpenFile(kSine44, "rb");
        std::FILE* Out = OpenFile(Name, "wb");
        ASSERT_NE(In, nullptr);
        ASSERT_NE(Out, nullptr) << Name;
        char Chunk[4096];
        for (std::size_t Got; (Got = std::fread(Chunk, 1, sizeof Chunk, In)) > 0;)
            ASSERT_EQ(std::fwrite(Chunk, 1, Got, Out), Got);
        std::fclose(In);
        ASSERT_EQ(std::fclose(Out), 0);
    }
    const Stereo ref = DecodeDirect(kSine44, 8192);
    TBufferedMP3FilePlayer player;
    player.SetInterpolation(TBufferInterpolation::biBSpline6Point5thOrder);
    player.SetFilename(Name);
    EXPECT_EQ(player.Filename(), Name);
    WaitForFill(player);
    const Stereo got = Pull(player, 8192);
    EXPECT_EQ(got.L, ref.L);
    EXPECT_EQ(got.R, ref.R);
}

TEST(BufferedPlayer, AFileWithoutFramesIsRefusedAndTheBufferedPartStillPlays) {
    // A file of bytes without any frame is refused; what was buffered from the old file still
    // plays (the ring is not emptied), then only silence follows.
    const auto path = std::filesystem::temp_directory_path() / "kep_player_no_frames.mp3";
    {
        std::ofstream f(path, std::ios::binary);
        for (int i = 0; i < 5000; ++i) f.put(static_cast<char>(i & 0x7f));
    }
    TBufferedMP3FilePlayer player;
    player.SetFilename(kSine44);
    WaitForFill(player);
    try {
        player.SetFilename(path.string());
        ADD_FAILURE() << "a file without frames must be refused";
    } catch (const EKEPError& e) {
        EXPECT_STREQ(e.what(), "No MPEG audio frame found");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<float> l(static_cast<size_t>(player.BufferSize()) * 2), r(l.size());
    player.GetSamples(l.data(), r.data(), static_cast<int>(l.size()));
    double head = 0;
    for (size_t i = 3000; i < 4000; ++i) head += static_cast<double>(l[i]) * l[i]; // past the encoder delay
    EXPECT_GT(head / 1000, 0.1) << "the buffered part of the old file was lost";
    EXPECT_TRUE(std::all_of(l.end() - 2000, l.end(), [](float v) { return v == 0.0f; }));
    std::filesystem::remove(path);
}

TEST(BufferedPlayer, BSplineResamplingKeepsOtherComponentsSixtyDecibelsDown) {
    TBufferedMP3FilePlayer player;
    player.SetInterpolation(TBufferInterpolation::biBSpline6Point5thOrder);
    player.SetBufferSize(65536);
    player.SetSampleRate(48000);
    player.SetFilename(kSine44);
    WaitForFill(player);
    Pull(player, 4800); // past the encoder's start-up
    Stereo got = Pull(player, 8192);
    const Spectrum left = Analyse(got.L, 48000);
    const Spectrum right = Analyse(got.R, 48000);
    EXPECT_NEAR(left.PeakHz, 1000, 48000.0 / 8192);
    EXPECT_NEAR(right.PeakHz, 1500, 48000.0 / 8192);
    std::printf("B-spline 44.1 -> 48 kHz: strongest other component %.1f dB (left), %.1f dB (right)\n",
                left.OthersDb, right.OthersDb);
    EXPECT_LT(left.OthersDb, -60.0);
    EXPECT_LT(right.OthersDb, -60.0);
}

TEST(BufferedPlayerThreads, FileChangesWhileTheAudioThreadPulls) {
    TBufferedMP3FilePlayer player;
    player.SetInterpolation(TBufferInterpolation::biHermite);
    player.SetSampleRate(48000);
    player.SetBufferSize(8192);
    player.SetBlockSize(1024);
    player.SetFilename(kSine44);
    std::atomic<bool> stop{false};
    std::atomic<long long> worstMicroseconds{0};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        std::vector<float> l(512), r(512);
        while (!stop.load()) {
            const auto t0 = std::chrono::steady_clock::now();
            player.GetSamples(l.data(), r.data(), 512);
            const auto us =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
                    .count();
            worstMicroseconds.store(std::max<long long>(worstMicroseconds.load(), us));
            for (float v : l) ASSERT_TRUE(std::isfinite(v));
            blocks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (int i = 0; i < 40 || std::chrono::steady_clock::now() < until; ++i)
        player.SetFilename(i % 2 ? kSine44 : kSine48);
    stop.store(true);
    audio.join();
    EXPECT_GT(blocks.load(), 0);
    // The audio thread never waits for the file swaps (each of which opens and scans a file).
    // Generous bound for sanitizer builds: a wait for a swap would take far longer.
    EXPECT_LT(worstMicroseconds.load(), 200000);
}
