#include "KEP_MpegAudioLayer3.h"

#include "KEP_ByteStream.h"
#include "KEP_Huffman.h"
#include "KEP_InvMDCT.h"
#include "KEP_Layer3Tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace {

// Single-precision requantisation and stereo factors against double references.
constexpr double RelativeTolerance = 2e-6;

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, no CRC: 417-byte frames.
constexpr std::uint32_t Mpeg1Mono128 = 0xFFFB90C0u;  // single channel: 17 bytes side info
constexpr std::uint32_t Mpeg1Joint128 = 0xFFFB9040u; // joint stereo, mode_extension in bits 5..4
constexpr std::uint32_t Mpeg2Joint64 = 0xFFF38040u;  // MPEG-2 22.05 kHz, 64 kbit/s, joint stereo

class TBitWriter {
public:
    void Put(std::uint32_t Value, int Count) {
        for (int i = Count - 1; i >= 0; --i) FBits.push_back(((Value >> i) & 1u) != 0);
    }
    int Size() const { return static_cast<int>(FBits.size()); }
    std::vector<std::uint8_t> Bytes(int Length) const {
        std::vector<std::uint8_t> Out(static_cast<std::size_t>(Length), 0);
        for (std::size_t i = 0; i < FBits.size() && i / 8 < Out.size(); ++i)
            if (FBits[i]) Out[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
        return Out;
    }

private:
    std::vector<bool> FBits;
};

// The decoder with its surroundings: header, bit stream over the frames' payloads, and two
// filters that count what they hand out. Hooks record the intermediate results.
class TProbe : public TLayer3Decoder {
public:
    using TLayer3Decoder::AliasReduction;
    using TLayer3Decoder::FHuffman;
    using TLayer3Decoder::FIsLimitLong;
    using TLayer3Decoder::FIsLimitShort;
    using TLayer3Decoder::FLastNonZero;
    using TLayer3Decoder::FNonZero;
    using TLayer3Decoder::FReserve;
    using TLayer3Decoder::FScaleFactors;
    using TLayer3Decoder::FSideInfo;
    using TLayer3Decoder::FSpectrum;
    using TLayer3Decoder::FWork;
    using TLayer3Decoder::ReadScaleFactorsMpeg2;
    using TLayer3Decoder::Reorder;
    using TLayer3Decoder::Requantise;
    using TLayer3Decoder::StereoProcessing;
    using TLayer3Decoder::TLayer3Decoder;

    // Subband after subband (sample i of subband s at 18 s + i), whatever order the decoder keeps.
    std::vector<std::array<float, 576>> Hybrid;
    std::vector<std::array<float, 576>> Spectra;
    std::vector<int> ReservePositions;

protected:
    void HybridSynthesis(int Channel, int Granule) override {
        Spectra.push_back(FWork);
        TLayer3Decoder::HybridSynthesis(Channel, Granule);
        // The decoder keeps the output in time order: sample t of subband s at 32 t + s.
        std::array<float, 576> BySubband{};
        for (int Subband = 0; Subband < 32; ++Subband)
            for (int t = 0; t < 18; ++t) BySubband[18 * Subband + t] = FHybrid[32 * t + Subband];
        Hybrid.push_back(BySubband);
        ReservePositions.push_back(FReserve->TotalBits());
    }
};

class TRig {
public:
    TRig(std::uint32_t Header, std::vector<std::uint8_t> Payloads) : FData(std::move(Payloads)) {
        FHeader.DecodeHeader(Header);
        FHeader.CalculateFrameSize();
        FStream = std::make_unique<TMemoryByteStream>(FData);
        FBits = std::make_unique<TBitStream>(*FStream);
        for (int c = 0; c < 2; ++c)
            FFilter[c].OnPcmSamples = [this, c](TSynthesisFilter*, const float* S, int N) {
                Samples[c].insert(Samples[c].end(), S, S + N);
            };
        Decoder = std::make_unique<TProbe>(*FBits, FHeader, FFilter[0], FFilter[1]);
    }
    // Loads the next payload and decodes it.
    bool Next() {
        if (!FBits->ReadFrameData(FHeader.PayloadLength())) return false;
        Decoder->Decode();
        return true;
    }
    THeader& Header() { return FHeader; }

    std::unique_ptr<TProbe> Decoder;
    std::vector<float> Samples[2];

private:
    std::vector<std::uint8_t> FData;
    THeader FHeader;
    std::unique_ptr<TMemoryByteStream> FStream;
    std::unique_ptr<TBitStream> FBits;
    TSynthesisFilter FFilter[2];
};

struct TGranuleFields {
    int Part23Length = 0;
    int BigValues = 0;
    int GlobalGain = 210;
    int TableSelect0 = 0;
};

// Side information of an MPEG-1 single-channel frame with long blocks (17 bytes).
void PutMonoSideInfo(TBitWriter& W, int MainDataBegin, const TGranuleFields (&G)[2]) {
    W.Put(MainDataBegin, 9);
    W.Put(0, 5); // private bits
    W.Put(0, 4); // scfsi
    for (const TGranuleFields& F : G) {
        W.Put(F.Part23Length, 12);
        W.Put(F.BigValues, 9);
        W.Put(F.GlobalGain, 8);
        W.Put(0, 4); // scalefac_compress 0: no scale factor bits
        W.Put(0, 1); // no window switching
        W.Put(F.TableSelect0, 5);
        W.Put(0, 5);
        W.Put(0, 5);
        W.Put(15, 4); // region0_count: region 0 covers every big value
        W.Put(7, 3);
        W.Put(0, 3); // preflag, scalefac_scale, count1table_select
    }
}

const TL3HuffmanCode& CodeOf(int Table, int Value) {
    const TL3HuffmanCodeTable& Codes = KEP_L3HuffmanCodes[Table];
    for (int c = 0; c < Codes.Count; ++c)
        if (Codes.Codes[c].Value == Value) return Codes.Codes[c];
    ADD_FAILURE() << "no code";
    return Codes.Codes[0];
}

// One mono frame: granule 0 carries the single pair (1, 0) of table 1 as its first big value;
// Stuffing extra bits follow it inside part2_3_length. The main data starts MainDataBegin
// bytes back; Prefix bytes of main data are put first (for an earlier granule's reach).
std::vector<std::uint8_t> MonoFrame(int MainDataBegin, int Part23Extra, int MainDataOffset) {
    const TL3HuffmanCode& Code = CodeOf(1, 0x10);
    const int Part23 = Code.Length + 1 + Part23Extra;
    TBitWriter W;
    PutMonoSideInfo(W, MainDataBegin, {{Part23, 1, 210, 1}, {0, 0, 0, 0}});
    for (int i = 0; i < MainDataOffset * 8; ++i) W.Put(0, 1);
    W.Put(Code.Code, Code.Length);
    W.Put(0, 1); // positive
    return W.Bytes(413);
}

double DirectImdctSample(int Line, int i, int BlockType) {
    return std::cos(std::numbers::pi / 72.0 * (2 * i + 1 + 18) * (2 * Line + 1)) * Layer3Window(BlockType, i);
}

TEST(Layer3Decoder, FirstFrameDecodesThroughToTheLeftFilterOnly) {
    TRig Rig(Mpeg1Mono128, MonoFrame(0, 0, 0));
    ASSERT_TRUE(Rig.Next());
    EXPECT_TRUE(Rig.Decoder->FrameProduced());
    EXPECT_EQ(Rig.Samples[0].size(), 1152u);
    EXPECT_TRUE(Rig.Samples[1].empty());
    // Line 0 = 1.0 (global gain 210, no scale factors); after alias reduction and the IMDCT,
    // subband 0 carries the long-window transform of that line.
    ASSERT_EQ(Rig.Decoder->Spectra.size(), 2u);
    const auto& Lines = Rig.Decoder->Spectra[0];
    EXPECT_FLOAT_EQ(Lines[0], 1.0f);
    for (int j = 1; j < 576; ++j) ASSERT_EQ(Lines[j], 0.0f) << j;
    const auto& Out = Rig.Decoder->Hybrid[0];
    for (int i = 0; i < 18; ++i) EXPECT_NEAR(Out[i], DirectImdctSample(0, i, 0), 1e-6) << i;
    // Granule 1 carries nothing of its own: its subband 0 is the overlap of granule 0
    // (frequency inversion leaves subband 0 alone).
    const auto& Next = Rig.Decoder->Hybrid[1];
    for (int i = 0; i < 18; ++i) EXPECT_NEAR(Next[i], DirectImdctSample(0, 18 + i, 0), 1e-6) << i;
    for (float S : Rig.Samples[0]) ASSERT_TRUE(std::isfinite(S));
}

TEST(Layer3Decoder, MainDataBeginReachesIntoTheReservoir) {
    // Frame 1 carries no granule data of its own; the last 10 bytes of its main data hold frame
    // 2's granule 0, which frame 2 reaches with main_data_begin 10.
    std::vector<std::uint8_t> Data;
    {
        TBitWriter W;
        PutMonoSideInfo(W, 0, {{0, 0, 0, 0}, {0, 0, 0, 0}});
        const auto First = W.Bytes(413);
        const auto Carrier = MonoFrame(0, 0, 396 - 10);
        Data.insert(Data.end(), First.begin(), First.begin() + 17);
        Data.insert(Data.end(), Carrier.begin() + 17, Carrier.end());
        TBitWriter W2;
        PutMonoSideInfo(W2, 10, {{CodeOf(1, 0x10).Length + 1, 1, 210, 1}, {0, 0, 0, 0}});
        const auto Second = W2.Bytes(413);
        Data.insert(Data.end(), Second.begin(), Second.end());
    }
    TRig Rig(Mpeg1Mono128, Data);
    ASSERT_TRUE(Rig.Next());
    ASSERT_TRUE(Rig.Next());
    EXPECT_TRUE(Rig.Decoder->FrameProduced());
    ASSERT_EQ(Rig.Decoder->Spectra.size(), 4u);
    EXPECT_FLOAT_EQ(Rig.Decoder->Spectra[0][0], 0.0f);
    EXPECT_FLOAT_EQ(Rig.Decoder->Spectra[2][0], 1.0f);
}

TEST(Layer3Decoder, StreamCutInAfterItsStartProducesNothingUntilDataSuffices) {
    // main_data_begin 10 in the first frame: those bytes were never received.
    std::vector<std::uint8_t> Data = MonoFrame(10, 0, 0);
    const auto Second = MonoFrame(0, 0, 0);
    Data.insert(Data.end(), Second.begin(), Second.end());
    TRig Rig(Mpeg1Mono128, Data);
    ASSERT_TRUE(Rig.Next());
    EXPECT_FALSE(Rig.Decoder->FrameProduced());
    EXPECT_TRUE(Rig.Samples[0].empty());
    ASSERT_TRUE(Rig.Next());
    EXPECT_TRUE(Rig.Decoder->FrameProduced());
    EXPECT_EQ(Rig.Samples[0].size(), 1152u);
}

TEST(Layer3Decoder, EachGranuleConsumesExactlyItsPart23Length) {
    struct TCase {
        int Extra; // bits of part2_3_length beyond the code (negative: shorter than the code)
    };
    const int CodeBits = CodeOf(1, 0x10).Length + 1;
    for (const TCase C : {TCase{0}, TCase{100}, TCase{-2}, TCase{-CodeBits}}) {
        TRig Rig(Mpeg1Mono128, MonoFrame(0, C.Extra, 0));
        ASSERT_TRUE(Rig.Next());
        ASSERT_EQ(Rig.Decoder->ReservePositions.size(), 2u);
        EXPECT_EQ(Rig.Decoder->ReservePositions[0], CodeBits + C.Extra) << C.Extra;
        EXPECT_EQ(Rig.Decoder->ReservePositions[1], CodeBits + C.Extra) << C.Extra;
    }
}

// Random payloads under every channel configuration: no read or write outside a buffer (the
// sanitizer build checks), every sample finite, a frame either produces all its samples or none.
TEST(Layer3Decoder, ArbitraryPayloadsGiveFiniteSamplesOrNone) {
    const std::uint32_t Headers[] = {
        0xFFFBE0C0u,                                        // MPEG-1 320 kbit/s 44.1 kHz mono
        0xFFFBE000u,                                        // stereo
        0xFFFBE040u, 0xFFFBE050u, 0xFFFBE060u, 0xFFFBE070u, // joint stereo, mode_extension 0..3
        0xFFFB1870u,                                        // 32 kbit/s 32 kHz joint stereo 3
        0xFFFA9470u,                                        // with CRC, 48 kHz
        0xFFF3E0C0u,                                        // MPEG-2 160 kbit/s 22.05 kHz mono
        0xFFF3E050u, 0xFFF3E070u, 0xFFF3E460u, 0xFFF31870u, // MPEG-2 joint stereo, 24 and 16 kHz
    };
    std::mt19937 Random(11);
    for (const std::uint32_t H : Headers) {
        std::vector<std::uint8_t> Data(1500 * 40);
        for (auto& B : Data) B = static_cast<std::uint8_t>(Random());
        // Some frames with small main_data_begin and zeros, so that decoding gets going.
        for (std::size_t i = 0; i < Data.size(); i += 3001) Data[i] = 0;
        TRig Rig(H, Data);
        const std::size_t PerGranule = 576;
        int Frames = 0;
        while (Rig.Next()) {
            ++Frames;
            const std::size_t Expected =
                static_cast<std::size_t>(Frames) * PerGranule * Rig.Decoder->Granules();
            ASSERT_LE(Rig.Samples[0].size(), Expected);
        }
        EXPECT_GT(Frames, 10);
        EXPECT_FALSE(Rig.Samples[0].empty()) << std::hex << H; // most frames do decode
        EXPECT_EQ(Rig.Samples[0].size() % (PerGranule * Rig.Decoder->Granules()), 0u);
        if (Rig.Decoder->Channels() == 2) {
            EXPECT_EQ(Rig.Samples[1].size(), Rig.Samples[0].size());
        }
        for (int c = 0; c < 2; ++c)
            for (float S : Rig.Samples[c]) ASSERT_TRUE(std::isfinite(S)) << std::hex << H;
    }
}

// A decoder whose steps are driven directly on constructed spectra.
class TStepRig {
public:
    explicit TStepRig(std::uint32_t Header) : Rig(Header, {}) {}
    TProbe& D() { return *Rig.Decoder; }
    TLayer3GranuleInfo& G(int Channel) { return D().FSideInfo->Granule[0][Channel]; }
    TRig Rig;
};

TEST(Layer3Decoder, RequantisationExamples) {
    struct TCase {
        const char* Name;
        int GlobalGain;
        int ScalefacScale;
        int Preflag;
        int Band;     // long band of the line (44.1 kHz), or short band when Window >= 0
        int Window;   // -1: long block
        int Scale;    // the band's scale factor
        int Subblock; // subblock_gain of the window
        int Value;
        double Expected;
    };
    const TCase Cases[] = {
        {"unit", 210, 0, 0, 0, -1, 0, 0, 1, 1.0},
        {"negative, gain +4", 214, 0, 0, 0, -1, 0, 0, -8, -32.0}, // 8^(4/3) * 2
        {"beyond the table", 210, 0, 0, 0, -1, 0, 0, 8206, std::pow(8206.0, 4.0 / 3.0)},
        {"last table entry", 210, 0, 0, 0, -1, 0, 0, 8191, std::pow(8191.0, 4.0 / 3.0)},
        {"scale factor", 200, 0, 0, 2, -1, 3, 0, 5, std::pow(5.0, 4.0 / 3.0) * std::exp2(-2.5 - 1.5)},
        {"scale and pretab", 210, 1, 1, 17, -1, 1, 0, 2, std::pow(2.0, 4.0 / 3.0) * std::exp2(-4.0)},
        {"short with subblock gain", 210, 0, 0, 5, 1, 1, 2, -3, -std::pow(3.0, 4.0 / 3.0) * std::exp2(-4.5)},
        {"largest gain", 255, 0, 0, 0, -1, 0, 0, 1, std::exp2(45.0 / 4.0)},
        {"smallest factor", 0, 1, 0, 20, -1, 15, 0, 1, std::exp2(-210.0 / 4.0 - 15.0)},
    };
    const int* Long = KEP_L3LongBands[3];
    const int* Short = KEP_L3ShortBands[3];
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TStepRig S(Mpeg1Mono128);
        TLayer3GranuleInfo& G = S.G(0);
        G.GlobalGain = C.GlobalGain;
        G.ScalefacScale = C.ScalefacScale;
        G.Preflag = C.Preflag;
        int Line;
        if (C.Window < 0) {
            Line = Long[C.Band] + 1;
            S.D().FScaleFactors[0].Long[C.Band] = C.Scale;
        } else {
            G.WindowSwitchingFlag = 1;
            G.BlockType = 2;
            G.SubblockGain[C.Window] = C.Subblock;
            const int Width = Short[C.Band + 1] - Short[C.Band];
            Line = 3 * Short[C.Band] + C.Window * Width + 1;
            S.D().FScaleFactors[0].Short[C.Window][C.Band] = C.Scale;
        }
        S.D().FHuffman.fill(0);
        S.D().FHuffman[Line] = C.Value;
        S.D().FSpectrum[0].fill(99.0f);
        S.D().FLastNonZero[0] = Line + 1;
        S.D().Requantise(0, 0);
        EXPECT_NEAR(S.D().FSpectrum[0][Line], C.Expected, std::fabs(C.Expected) * RelativeTolerance)
            << "gain " << C.GlobalGain << " value " << C.Value;
        EXPECT_EQ(S.D().FSpectrum[0][Line - 1], 0.0f);
        EXPECT_EQ(S.D().FSpectrum[0][575], 0.0f);
    }
}

TEST(Layer3Decoder, MidSideGivesSumAndDifferenceOverRootTwo) {
    TStepRig S(Mpeg1Joint128 | 0x20); // mode_extension 2
    auto& L = S.D().FSpectrum[0];
    auto& R = S.D().FSpectrum[1];
    L.fill(0.0f);
    R.fill(0.0f);
    L[0] = 1.0f;
    R[0] = 0.5f;
    L[300] = -2.0f;
    R[300] = 3.0f;
    S.D().FLastNonZero = {301, 301};
    S.D().StereoProcessing(0);
    EXPECT_FLOAT_EQ(L[0], 1.5f * 0.707106781f);
    EXPECT_FLOAT_EQ(R[0], 0.5f * 0.707106781f);
    EXPECT_FLOAT_EQ(L[300], 1.0f * 0.707106781f);
    EXPECT_FLOAT_EQ(R[300], -5.0f * 0.707106781f);
}

// Intensity stereo on long blocks at 44.1 kHz: the right channel is nonzero up to a line of band
// 5, so bands 6..21 are intensity-coded with the right channel's scale factors as positions.
TEST(Layer3Decoder, Mpeg1IntensityStereoUsesThePositionsAboveTheRightChannelsLastLine) {
    TStepRig S(Mpeg1Joint128 | 0x30); // mode_extension 3: intensity and mid/side
    const int* Long = KEP_L3LongBands[3];
    auto& L = S.D().FSpectrum[0];
    auto& R = S.D().FSpectrum[1];
    L.fill(1.0f);
    R.fill(0.0f);
    R[Long[5] + 1] = 0.5f;
    S.D().FLastNonZero = {576, Long[5] + 2};
    auto& Pos = S.D().FScaleFactors[1].Long;
    for (int Band = 0; Band < 23; ++Band) Pos[Band] = 3;
    Pos[7] = 6;  // all to the left
    Pos[8] = 0;  // all to the right
    Pos[9] = 7;  // not intensity-coded: mid/side
    Pos[20] = 1; // band 21 follows band 20
    S.D().StereoProcessing(0);
    const double Half = 0.707106781;
    EXPECT_FLOAT_EQ(L[Long[5] + 1], static_cast<float>(1.5 * Half)); // below: mid/side
    EXPECT_FLOAT_EQ(R[Long[5] + 1], static_cast<float>(0.5 * Half));
    EXPECT_FLOAT_EQ(L[Long[6]], 0.5f); // position 3: ratio 1
    EXPECT_FLOAT_EQ(R[Long[6]], 0.5f);
    EXPECT_FLOAT_EQ(L[Long[7]], 1.0f);
    EXPECT_NEAR(R[Long[7]], 0.0f, 1e-7);
    EXPECT_NEAR(L[Long[8]], 0.0f, 1e-7);
    EXPECT_FLOAT_EQ(R[Long[8]], 1.0f);
    EXPECT_FLOAT_EQ(L[Long[9]], static_cast<float>(Half));
    EXPECT_FLOAT_EQ(R[Long[9]], static_cast<float>(Half));
    const double Ratio1 = std::tan(std::numbers::pi / 12.0);
    EXPECT_NEAR(L[Long[21] + 3], Ratio1 / (1.0 + Ratio1), RelativeTolerance);
    EXPECT_NEAR(R[Long[21] + 3], 1.0 / (1.0 + Ratio1), RelativeTolerance);
}

TEST(Layer3Decoder, Mpeg2IntensityStereoFactorsAndIllegalPosition) {
    TStepRig S(Mpeg2Joint64 | 0x10); // MPEG-2, mode_extension 1: intensity only
    const int* Long = KEP_L3LongBands[0];
    auto& L = S.D().FSpectrum[0];
    auto& R = S.D().FSpectrum[1];
    L.fill(1.0f);
    R.fill(0.0f);
    S.D().FLastNonZero = {576, 0};
    S.G(1).ScalefacCompress = 1; // intensity_scale 1: io = 2^(-1/2)
    auto& Pos = S.D().FScaleFactors[1].Long;
    auto& Limit = S.D().FIsLimitLong;
    for (int Band = 0; Band < 23; ++Band) {
        Pos[Band] = 0;
        Limit[Band] = 7;
    }
    Pos[1] = 3; // odd: left scaled by io^2
    Pos[2] = 4; // even: right scaled by io^2
    Pos[3] = 7; // the largest value of a 3-bit length: not intensity-coded
    S.D().StereoProcessing(0);
    EXPECT_FLOAT_EQ(L[Long[0]], 1.0f); // position 0: both get the full value
    EXPECT_FLOAT_EQ(R[Long[0]], 1.0f);
    EXPECT_FLOAT_EQ(L[Long[1]], 0.5f);
    EXPECT_FLOAT_EQ(R[Long[1]], 1.0f);
    EXPECT_FLOAT_EQ(L[Long[2]], 1.0f);
    EXPECT_FLOAT_EQ(R[Long[2]], 0.5f);
    EXPECT_FLOAT_EQ(L[Long[3]], 1.0f); // left/right unchanged
    EXPECT_FLOAT_EQ(R[Long[3]], 0.0f);
}

TEST(Layer3Decoder, ShortBlocksAreReorderedIntoFrequencyOrder) {
    TStepRig S(Mpeg1Mono128);
    S.G(0).WindowSwitchingFlag = 1;
    S.G(0).BlockType = 2;
    for (int j = 0; j < 576; ++j) S.D().FSpectrum[0][j] = static_cast<float>(j);
    S.D().Reorder(0, 0);
    // Band 0 is 4 lines wide at 44.1 kHz: windows 0, 1, 2 hold lines 0..3, 4..7, 8..11.
    const int Expected[12] = {0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11};
    for (int j = 0; j < 12; ++j) EXPECT_EQ(S.D().FWork[j], Expected[j]) << j;
    // The last band (12, lines 408..575, width 56) interleaves the same way.
    EXPECT_EQ(S.D().FWork[408], 408.0f);
    EXPECT_EQ(S.D().FWork[409], 408.0f + 56.0f);
    EXPECT_EQ(S.D().FWork[575], 575.0f);
    // Mixed blocks keep the first 36 lines.
    S.G(0).MixedBlockFlag = 1;
    S.D().Reorder(0, 0);
    for (int j = 0; j < 36; ++j) EXPECT_EQ(S.D().FWork[j], j);
    EXPECT_EQ(S.D().FWork[37], 36.0f + 4.0f); // short band 3 at 44.1 kHz is 4 lines wide
}

TEST(Layer3Decoder, AliasReductionRunsAcrossTheRightSubbandBoundaries) {
    struct TCase {
        int BlockType;
        int Mixed;
        bool First;  // boundary at line 18 changed
        bool Second; // boundary at line 36 changed
    };
    for (const TCase C : {TCase{0, 0, true, true}, TCase{2, 1, true, false}, TCase{2, 0, false, false}}) {
        TStepRig S(Mpeg1Mono128);
        S.G(0).WindowSwitchingFlag = C.BlockType != 0;
        S.G(0).BlockType = C.BlockType;
        S.G(0).MixedBlockFlag = C.Mixed;
        S.D().FWork.fill(0.0f);
        S.D().FWork[17] = 1.0f;
        S.D().FWork[35] = 1.0f;
        S.D().FNonZero[0] = 576;
        S.D().AliasReduction(0, 0);
        EXPECT_EQ(S.D().FWork[18] != 0.0f, C.First) << C.BlockType << C.Mixed;
        EXPECT_EQ(S.D().FWork[36] != 0.0f, C.Second) << C.BlockType << C.Mixed;
        if (C.First) {
            EXPECT_FLOAT_EQ(S.D().FWork[17], KEP_L3AliasCs[0]);
            EXPECT_FLOAT_EQ(S.D().FWork[18], KEP_L3AliasCa[0]);
        }
    }
}

// MPEG-2 scale factors: channel 1 of an intensity frame reads them with the intensity rules
// (scalefac_compress DIV 2), channel 0 with the normal ones; DIV 2 = 255 has no rule and reads
// nothing.
TEST(Layer3Decoder, Mpeg2IntensityChannelReadsItsScaleFactorsWithTheIntensityRules) {
    struct TCase {
        const char* Name;
        int Channel;
        int ScalefacCompress;
        int Slen[4]; // expected lengths of the partitions of a long block
        int Counts[4];
    };
    const TCase Cases[] = {
        // DIV 2 = 51 < 180: row 3, lengths 51 DIV 36, (51 MOD 36) DIV 6, (51 MOD 36) MOD 6.
        {"row 3", 1, 2 * 51 + 1, {1, 2, 3, 0}, {7, 7, 7, 0}},
        // DIV 2 = 200: row 4, from 20 as 2, 2, 2 bit fields: 1, 1, 0.
        {"row 4", 1, 400, {1, 1, 0, 0}, {6, 6, 6, 3}},
        // DIV 2 = 250: row 5, (6 DIV 3, 6 MOD 3) = 2, 0.
        {"row 5", 1, 500, {2, 0, 0, 0}, {8, 8, 5, 0}},
        {"255: every length 0", 1, 510, {0, 0, 0, 0}, {8, 8, 5, 0}},
        {"255 with the low bit", 1, 511, {0, 0, 0, 0}, {8, 8, 5, 0}},
        // Channel 0, value 102 < 400: row 0, (6 DIV 5, 6 MOD 5, 6 DIV 4, 6 MOD 4) = 1, 1, 1, 2.
        {"channel 0, normal rules", 0, 102, {1, 1, 1, 2}, {6, 5, 5, 5}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TStepRig S(Mpeg2Joint64 | 0x10); // mode_extension 1
        S.G(C.Channel).ScalefacCompress = C.ScalefacCompress;
        // Each scale factor is its band number, cut to its length.
        TBitWriter W;
        int Band = 0;
        std::vector<int> Expected(23, 0), Limit(22, 0);
        for (int Part = 0; Part < 4; ++Part)
            for (int i = 0; i < C.Counts[Part]; ++i, ++Band) {
                const int Value = Band & ((1 << C.Slen[Part]) - 1);
                W.Put(Value, C.Slen[Part]);
                Expected[Band] = Value;
                Limit[Band] = (1 << C.Slen[Part]) - 1;
            }
        ASSERT_EQ(Band, 21);
        for (const std::uint8_t Byte : W.Bytes(64)) S.D().FReserve->PutByte(Byte);
        S.D().ReadScaleFactorsMpeg2(C.Channel, 0);
        EXPECT_EQ(S.D().FReserve->TotalBits(), W.Size()) << C.ScalefacCompress;
        for (int b = 0; b < 21; ++b) {
            EXPECT_EQ(S.D().FScaleFactors[C.Channel].Long[b], Expected[b])
                << C.ScalefacCompress << " band " << b;
            if (C.Channel == 1) {
                EXPECT_EQ(S.D().FIsLimitLong[b], Limit[b]) << C.ScalefacCompress << " band " << b;
            }
        }
        EXPECT_EQ(S.D().FScaleFactors[C.Channel].Long[21], 0);
        // Rows 3..5 never set preflag; row 0 does not either.
        EXPECT_EQ(S.G(C.Channel).Preflag, 0);
    }
}

} // namespace
