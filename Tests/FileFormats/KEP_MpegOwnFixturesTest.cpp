// Streams made by Scripts/make_fixtures.sh from synthesised signals with Debian's encoders,
// checked by frequency, level and channel: left 440 Hz at amplitude 0.5, right 1 kHz at 0.25
// (swapped or lost channels show), mono files 440 Hz at 0.5 on both output channels.
#include "MpegTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace mpegtest;

// Lossy coding at these rates keeps a pure tone's level well within half a decibel.
constexpr double LevelToleranceDb = 0.5;
// The frequency scan's step.
constexpr double FrequencyStepHz = 5.0;

struct TOwnCase {
    const char* File;
    int Layer;
    int SampleRate;
    TMpegMode Mode;
    double LeftHz, LeftAmplitude, RightHz, RightAmplitude;
};

const TOwnCase OwnCases[] = {
    {"l3_44k_128_stereo.mp3", 3, 44100, TMpegMode::mmStereo, 440, 0.5, 1000, 0.25},
    {"l3_44k_128_js.mp3", 3, 44100, TMpegMode::mmJointStereo, 440, 0.5, 1000, 0.25},
    {"l3_m2_22k_64_js.mp3", 3, 22050, TMpegMode::mmJointStereo, 440, 0.5, 1000, 0.25},
    {"l3_32k_64_mono.mp3", 3, 32000, TMpegMode::mmSingleChannel, 440, 0.5, 440, 0.5},
    {"l2_44k_192_stereo.mp2", 2, 44100, TMpegMode::mmStereo, 440, 0.5, 1000, 0.25},
    {"l2_44k_128_js_crc.mp2", 2, 44100, TMpegMode::mmJointStereo, 440, 0.5, 1000, 0.25},
    {"l2_m2_24k_64_stereo.mp2", 2, 24000, TMpegMode::mmStereo, 440, 0.5, 1000, 0.25},
};

double Db(double Ratio) { return 20.0 * std::log10(Ratio); }

class TOwnFixtureTest : public ::testing::TestWithParam<TOwnCase> {};

TEST_P(TOwnFixtureTest, ToneFrequencyLevelAndChannel) {
    const TOwnCase& c = GetParam();
    const std::string path = std::string(KEP_TEST_FIXTURES) + "/mpeg/" + c.File;
    ASSERT_TRUE(FileExists(path)) << path << " (made by Scripts/make_fixtures.sh)";
    TMpegAudio audio(path);
    EXPECT_EQ(audio.Header().Layer(), c.Layer);
    EXPECT_EQ(audio.SampleRate(), c.SampleRate);
    EXPECT_EQ(audio.Header().Mode(), c.Mode);
    const TDecoded d = DecodeAll(audio);
    // One second of tone; the whole length must come out (encoder delay and padding added).
    ASSERT_GE(d.Left.size(), static_cast<std::size_t>(c.SampleRate));
    const std::size_t start = static_cast<std::size_t>(c.SampleRate) * 3 / 10;
    const std::size_t n = static_cast<std::size_t>(c.SampleRate) / 4;
    const struct {
        const std::vector<float>& Samples;
        double Hz, Amplitude;
        const char* Name;
    } channels[] = {{d.Left, c.LeftHz, c.LeftAmplitude, "left"},
                    {d.Right, c.RightHz, c.RightAmplitude, "right"}};
    for (const auto& ch : channels) {
        const double f =
            DominantFrequency(ch.Samples, start, n, c.SampleRate, FrequencyStepHz, 100.0, 4000.0);
        EXPECT_NEAR(f, ch.Hz, FrequencyStepHz) << ch.Name;
        const double rms = Rms(ch.Samples, start, n);
        EXPECT_NEAR(Db(rms / (ch.Amplitude / std::sqrt(2.0))), 0.0, LevelToleranceDb) << ch.Name;
    }
    if (c.Mode == TMpegMode::mmSingleChannel) {
        EXPECT_EQ(d.Left, d.Right);
    }
}

INSTANTIATE_TEST_SUITE_P(OwnFixtures, TOwnFixtureTest, ::testing::ValuesIn(OwnCases), [](const auto& Info) {
    std::string n = Info.param.File;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// 10 ms bursts of 1 kHz at 0.7 every 250 ms with silence between: the bursts come out at their
// spacing and level, and the silence between them stays silent (block switching keeps the
// pre-echo short).
TEST(TOwnFixtureTest, TransientsKeepTheirTimingAndSilence) {
    const std::string path = std::string(KEP_TEST_FIXTURES) + "/mpeg/l3_44k_96_mono_transients.mp3";
    ASSERT_TRUE(FileExists(path));
    const TDecoded d = DecodeFile(path);
    const std::size_t window = 441; // 10 ms
    std::vector<std::size_t> onsets;
    bool inBurst = false;
    double peak = 0.0;
    for (std::size_t w = 0; w + window <= d.Left.size(); w += window) {
        const double rms = Rms(d.Left, w, window);
        peak = std::max(peak, rms);
        if (rms > 0.1 && !inBurst) onsets.push_back(w);
        inBurst = rms > 0.1;
    }
    ASSERT_EQ(onsets.size(), 4u);
    for (std::size_t k = 1; k < onsets.size(); ++k)
        EXPECT_NEAR(double(onsets[k] - onsets[k - 1]), 11025.0, double(window)) << "250 ms apart";
    EXPECT_NEAR(Db(peak / (0.7 / std::sqrt(2.0))), 0.0, 1.5) << "burst level";
    for (std::size_t onset : onsets) {
        const std::size_t quiet = onset + 4410; // 100 ms later, for 100 ms
        if (quiet + 4410 <= d.Left.size()) {
            EXPECT_LT(Rms(d.Left, quiet, 4410), 0.005) << "silence between the bursts";
        }
    }
}

} // namespace
