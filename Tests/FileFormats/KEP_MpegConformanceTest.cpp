// Conformance of the decoder against reference decodings: the standard's compliance bitstreams
// (16-bit references) and encoder-made files (32-bit float references). One test per stream, so
// the run shows which streams pass; each prints its RMS and maximum difference.
#include "MpegTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

using namespace mpegtest;

// The full-accuracy criterion of the compliance test, in LSB of 16-bit output: RMS of the rounded
// difference at most 2^-15 / sqrt(12), no sample more than 2^-14 (2 LSB) apart.
constexpr double ComplianceRmsLimitLsb = 0.28867513;
constexpr double ComplianceMaxLimitLsb = 2.0;
// Encoder-made files: two good float decoders agree to better than -130 dB; ours must reach
// -120 dB re full scale RMS and 1e-5 peak.
constexpr double FloatRmsLimit = 1.0e-6;
constexpr double FloatMaxLimit = 1.0e-5;

std::string FixtureDir(const char* Sub) { return std::string(KEP_SHARED_FIXTURES) + "/" + Sub + "/"; }

bool FixturesPresent(const char* Sub) {
    if (FileExists(FixtureDir(Sub) + "README.md")) return true;
    const char* require = std::getenv("KEP_REQUIRE_FIXTURES");
    return require && std::string(require) == "1" ? (ADD_FAILURE() << "reference fixtures missing", false)
                                                  : false;
}

#define KEP_NEED_FIXTURES(sub)                                                                               \
    do {                                                                                                     \
        if (!FixturesPresent(sub)) {                                                                         \
            if (::testing::Test::HasFailure()) return;                                                       \
            GTEST_SKIP() << "reference fixtures not found at " << FixtureDir(sub)                            \
                         << " (set KEP_REQUIRE_FIXTURES=1 to make this a failure)";                          \
        }                                                                                                    \
    } while (0)

enum class TCompare { ccDecodedLength, ccReferenceLength, ccAdvisory };

struct TComplianceCase {
    const char* Name;
    int Frames;       // complete frames of the stream
    int SkipFrames;   // leading frames that produce no output (reference starts after them)
    TCompare Compare; // Layer I/II: the reference is padded; Layer III: it is shorter
};

const TComplianceCase ComplianceCases[] = {
    {"l1-fl1", 49, 0, TCompare::ccDecodedLength},
    {"l1-fl2", 49, 0, TCompare::ccDecodedLength},
    {"l1-fl3", 49, 0, TCompare::ccDecodedLength},
    {"l1-fl4", 49, 0, TCompare::ccDecodedLength},
    {"l1-fl5", 49, 0, TCompare::ccDecodedLength},
    {"l1-fl6", 49, 0, TCompare::ccDecodedLength},
    {"l1-fl7", 63, 0, TCompare::ccDecodedLength},
    {"l1-fl8", 49, 0, TCompare::ccDecodedLength},
    {"l2-fl10", 49, 0, TCompare::ccDecodedLength},
    {"l2-fl11", 49, 0, TCompare::ccDecodedLength},
    {"l2-fl12", 49, 0, TCompare::ccDecodedLength},
    {"l2-fl13", 49, 0, TCompare::ccDecodedLength},
    {"l2-fl14", 16, 0, TCompare::ccDecodedLength},
    {"l2-fl15", 16, 0, TCompare::ccDecodedLength},
    {"l2-fl16", 63, 0, TCompare::ccDecodedLength},
    {"l2-test32", 63, 0, TCompare::ccReferenceLength},
    {"l3-compl", 216, 0, TCompare::ccReferenceLength},
    {"l3-he_32khz", 150, 0, TCompare::ccReferenceLength},
    {"l3-he_44khz", 410, 0, TCompare::ccReferenceLength},
    {"l3-he_48khz", 150, 0, TCompare::ccReferenceLength},
    {"l3-hecommon", 30, 0, TCompare::ccReferenceLength},
    {"l3-si", 118, 0, TCompare::ccReferenceLength},
    {"l3-si_block", 64, 0, TCompare::ccReferenceLength},
    {"l3-si_huff", 75, 0, TCompare::ccReferenceLength},
    // Starts inside a run of frames sharing main data: the first two frames reach back before
    // the data received and hand out the (zero) previous buffer.
    {"l3-sin1k0db", 317, 2, TCompare::ccReferenceLength},
    {"M2L3_bitrate_16_all", 476, 0, TCompare::ccReferenceLength},
    {"M2L3_bitrate_22_all", 476, 0, TCompare::ccReferenceLength},
    {"M2L3_bitrate_24_all", 476, 0, TCompare::ccReferenceLength},
    {"M2L3_compl24", 212, 0, TCompare::ccReferenceLength},
    {"M2L3_noise", 386, 0, TCompare::ccReferenceLength},
    // References of unknown origin that other decoders disagree with: reported, not enforced.
    {"l3-test45", 822, 0, TCompare::ccAdvisory},
    {"l3-test46", 250, 0, TCompare::ccAdvisory},
};

struct TDifference {
    double Rms = 0.0;
    double Max = 0.0;
    std::size_t Count = 0;
};

// Our output in the reference's layout (interleaved for two channels), rounded to 16 bits.
std::vector<std::int16_t> Rounded16(const TDecoded& d, std::size_t SkipSamples) {
    const bool mono = d.Mode == TMpegMode::mmSingleChannel;
    std::vector<std::int16_t> out;
    for (std::size_t i = SkipSamples; i < d.Left.size(); ++i) {
        for (int ch = 0; ch < (mono ? 1 : 2); ++ch) {
            const double v = std::round(double(ch ? d.Right[i] : d.Left[i]) * 32768.0);
            out.push_back(static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0)));
        }
    }
    return out;
}

TDifference Compare16(const std::vector<std::int16_t>& Ours, const std::vector<std::uint8_t>& Ref,
                      std::size_t Count) {
    TDifference r;
    double sum = 0.0;
    for (std::size_t i = 0; i < Count; ++i) {
        const auto ref = static_cast<std::int16_t>(Ref[2 * i] | (Ref[2 * i + 1] << 8));
        const double diff = double(Ours[i]) - double(ref);
        sum += diff * diff;
        r.Max = std::max(r.Max, std::abs(diff));
    }
    r.Count = Count;
    r.Rms = Count ? std::sqrt(sum / double(Count)) : 0.0;
    return r;
}

class TComplianceTest : public ::testing::TestWithParam<TComplianceCase> {};

TEST_P(TComplianceTest, MatchesReferenceDecoding) {
    KEP_NEED_FIXTURES("compliance");
    const TComplianceCase& c = GetParam();
    const std::string base = FixtureDir("compliance") + c.Name;
    ASSERT_TRUE(FileExists(base + ".bit")) << base;
    const auto ref = ReadFile(base + ".pcm");
    TDecoded d;
    ASSERT_NO_THROW(d = DecodeFile(base + ".bit"));
    ASSERT_EQ(d.Frames, c.Frames) << "every complete frame is decoded";
    const std::size_t perFrame = d.Left.size() / static_cast<std::size_t>(d.Frames);
    const auto ours = Rounded16(d, perFrame * static_cast<std::size_t>(c.SkipFrames));
    const std::size_t refCount = ref.size() / 2;
    std::size_t count = 0;
    if (c.Compare == TCompare::ccDecodedLength) {
        ASSERT_LE(ours.size(), refCount);
        count = ours.size();
    } else {
        ASSERT_GE(ours.size(), refCount);
        count = refCount;
    }
    const TDifference diff = Compare16(ours, ref, count);
    std::cout << "[ stream   ] " << c.Name << ": RMS " << diff.Rms << " LSB, max " << diff.Max << " LSB over "
              << count << " values" << (c.Compare == TCompare::ccAdvisory ? " (advisory reference)" : "")
              << "\n";
    RecordProperty("rms_lsb", std::to_string(diff.Rms));
    RecordProperty("max_lsb", std::to_string(diff.Max));
    if (c.Compare != TCompare::ccAdvisory) {
        EXPECT_LE(diff.Rms, ComplianceRmsLimitLsb);
        EXPECT_LE(diff.Max, ComplianceMaxLimitLsb);
    }
}

INSTANTIATE_TEST_SUITE_P(Compliance, TComplianceTest, ::testing::ValuesIn(ComplianceCases),
                         [](const auto& Info) {
                             std::string n = Info.param.Name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// Free format is not decoded: its headers are never accepted, and the stream fails to open (a
// syncword-like pattern inside it has the reserved rate) or opens with no frames. Either way no
// sample of it is played.
TEST(TComplianceSpecialTest, FreeFormatStreamIsNotDecoded) {
    KEP_NEED_FIXTURES("compliance");
    const std::string path = FixtureDir("compliance") + "l3-he_free.bit";
    try {
        TMpegAudio audio(path);
        EXPECT_EQ(audio.TotalNumberOfFrames(), 0);
        std::vector<float> l(4096, 1.0f), r(4096, 1.0f);
        audio.GetSamples(l.data(), r.data(), 4096);
        EXPECT_EQ(Rms(l, 0, 4096), 0.0);
    } catch (const EKEPError& e) {
        EXPECT_TRUE(std::string(e.what()) == "Header not supported" ||
                    std::string(e.what()) == "Frame read error!")
            << e.what();
    }
}

// The strict search keeps to single-channel frames because the first one is: the 10 leading and
// 18 closing single-channel frames are played, the 100 two-channel frames between are skipped.
TEST(TComplianceSpecialTest, ModeChangingStreamKeepsTheFirstChannelCount) {
    KEP_NEED_FIXTURES("compliance");
    const std::string base = FixtureDir("compliance") + "l3-he_mode";
    const auto ref = ReadFile(base + ".pcm");
    const TDecoded d = DecodeFile(base + ".bit");
    EXPECT_EQ(d.Frames, 28);
    const auto ours = Rounded16(d, 0);
    const TDifference lead = Compare16(ours, ref, 10 * 1152);
    EXPECT_LE(lead.Rms, ComplianceRmsLimitLsb);
    EXPECT_LE(lead.Max, ComplianceMaxLimitLsb);
}

// The reader trims the LAME delays (gapless, its default) and never plays the Info frame, as the
// reference decoders do: Layer III files with a LAME tag must come out sample for sample as
// long as the reference.
struct TFloatCase {
    const char* Stream;
    const char* Reference;
    int MinCount;        // sample frames that must be compared at least
    bool SameLength;     // our decoding has exactly the reference's length
    int ReferenceOffset; // reference sample where ours start (a reference that trims nothing)
};

const TFloatCase FloatCases[] = {
    // ffmpeg does not look for the Info frame behind junk (this reader does): its reference holds
    // that frame and the delays.
    {"junk_prepended_l3.mp3", "junk_prepended_l3.f32", 88200, false, 2257},
    {"l1_44k_384_stereo_crc_chanid.mp1", "l1_44k_384_stereo_crc_chanid.f32", 89088, true, 0},
    {"l1_48k_192_mono_pink.mp1", "l1_48k_192_mono_pink.f32", 96768, true, 0},
    {"l2_44k_192_stereo_chanid.mp2", "l2_44k_192_stereo_chanid.f32", 88704, true, 0},
    {"l2_48k_112_js_crc_transients.mp2", "l2_48k_112_js_crc_transients.mpg123.f32", 96768, true, 0},
    {"l2_m2_16k_32_mono_crc_pink.mp2", "l2_m2_16k_32_mono_crc_pink.f32", 32256, true, 0},
    {"l3_m1_32k_vbr_mono_pink.mp3", "l3_m1_32k_vbr_mono_pink.f32", 64000, true, 0},
    {"l3_m1_44k_cbr128_js_sine1k.mp3", "l3_m1_44k_cbr128_js_sine1k.f32", 88200, true, 0},
    {"l3_m1_44k_cbr128_stereo_chanid.mp3", "l3_m1_44k_cbr128_stereo_chanid.f32", 88200, true, 0},
    {"l3_m2_22k_cbr64_js_chanid.mp3", "l3_m2_22k_cbr64_js_chanid.f32", 44100, true, 0},
    {"tag_id3v23_apic.mp3", "tag_id3v23_apic.f32", 64000, true, 0},
    // The last frame is cut short: the complete frames are compared.
    {"truncated_l3.mp3", "truncated_l3.f32", 63407, false, 0},
};

class TFloatReferenceTest : public ::testing::TestWithParam<TFloatCase> {};

TEST_P(TFloatReferenceTest, MatchesReferenceDecoding) {
    KEP_NEED_FIXTURES("mp3");
    const TFloatCase& c = GetParam();
    const std::string dir = FixtureDir("mp3");
    const auto refBytes = ReadFile(dir + c.Reference);
    ASSERT_FALSE(refBytes.empty()) << c.Reference;
    std::vector<float> ref(refBytes.size() / 4);
    std::memcpy(ref.data(), refBytes.data(), ref.size() * 4);
    TDecoded d;
    ASSERT_NO_THROW(d = DecodeFile(dir + c.Stream));
    const int channels = d.Mode == TMpegMode::mmSingleChannel ? 1 : 2;
    const std::size_t offset = static_cast<std::size_t>(c.ReferenceOffset);
    const std::size_t refFrames = ref.size() / static_cast<std::size_t>(channels) - offset;
    if (c.SameLength) {
        EXPECT_EQ(d.Left.size(), refFrames);
    }
    const std::size_t count = std::min(refFrames, d.Left.size());
    ASSERT_GE(count, static_cast<std::size_t>(c.MinCount));
    double sum = 0.0, mx = 0.0;
    for (std::size_t i = 0; i < count; ++i)
        for (int ch = 0; ch < channels; ++ch) {
            const float ours = (ch ? d.Right : d.Left)[i];
            const double diff =
                double(ours) - double(ref[(i + offset) * static_cast<std::size_t>(channels) + ch]);
            sum += diff * diff;
            mx = std::max(mx, std::abs(diff));
        }
    const double rms = std::sqrt(sum / double(count * static_cast<std::size_t>(channels)));
    std::cout << "[ stream   ] " << c.Stream << ": RMS " << 20.0 * std::log10(rms + 1e-30) << " dB, max "
              << mx << " over " << count << " sample frames\n";
    EXPECT_LE(rms, FloatRmsLimit);
    EXPECT_LE(mx, FloatMaxLimit);
}

INSTANTIATE_TEST_SUITE_P(EncoderFiles, TFloatReferenceTest, ::testing::ValuesIn(FloatCases),
                         [](const auto& Info) {
                             std::string n = Info.param.Stream;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

} // namespace
