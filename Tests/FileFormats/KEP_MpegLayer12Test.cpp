#include "KEP_MpegLayer12.h"
#include "Layer1FrameBuilder.h"

#include <gtest/gtest.h>

namespace {

using namespace mpegtest;

// A bit stream whose loaded payload is the given bits.
struct TPayload {
    // Members are initialised in declaration order, and each is built from the one before it, so
    // Bytes must stay ahead of Source, and Source ahead of Stream.
    std::vector<std::uint8_t> Bytes;
    TMemoryByteStream Source;
    TBitStream Stream;
    explicit TPayload(const TBitWriter& Bits) : Bytes(Bits.Bytes(64)), Source(Bytes), Stream(Source) {
        Stream.ReadFrameData(static_cast<int>(Bytes.size()));
    }
};

} // namespace

// A sample is code * Factor + Offset, times the scale factor. For code 14 this gives 28/15 - 14/15
// = 14/15, and for code 7 it gives exactly zero.
TEST(TLayer1Test, RequantisationOfAFourBitCode) {
    EXPECT_FLOAT_EQ(TLayer1Quantiser::Factor(3), 2.0f / 15.0f);
    EXPECT_FLOAT_EQ(TLayer1Quantiser::Offset(3), -14.0f / 15.0f);
    const struct {
        const char* Name;
        std::uint32_t Code;
        float Expected;
    } cases[] = {{"lowest", 0, -14.0f / 15.0f}, {"middle", 7, 0.0f}, {"highest", 14, 14.0f / 15.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TBitWriter bits;
        bits.Put(3, 4);      // allocation 3: 4-bit codes
        bits.Put(3, 6);      // scale factor index 3: 1.0
        bits.Put(c.Code, 4); // first sample
        TPayload p(bits);
        THeader header;
        TSubBandLayer1 band(5);
        TSynthesisFilter left, right;
        band.ReadAllocation(p.Stream, header, nullptr);
        band.ReadScaleFactor(p.Stream, header);
        EXPECT_FALSE(band.ReadSampleData(p.Stream));
        EXPECT_TRUE(band.PutNextSample(left, right));
        EXPECT_NEAR(left.Input(5), c.Expected, 2e-7) << c.Code;
        EXPECT_EQ(right.Input(5), 0.0f);
    }
}

TEST(TLayer1Test, ForbiddenAllocationCodesNothing) {
    TBitWriter bits;
    bits.Put(15, 4);
    // These six bits are bait: reading them as a scale factor would move the position from 4 to
    // 10.
    bits.Put(0x3F, 6);
    TPayload p(bits);
    THeader header;
    TSubBandLayer1 band(0);
    band.ReadAllocation(p.Stream, header, nullptr);
    EXPECT_EQ(band.Allocation(), 0);
    band.ReadScaleFactor(p.Stream, header);
    EXPECT_EQ(p.Stream.BitPosition(), 4) << "no scale factor is read for an uncoded subband";
}

// Joint stereo with mode_extension 0: the bound is 4; subband 5 carries one allocation and two
// scale factors, so the right channel is the left one scaled by the ratio of scale factors.
TEST(TLayer1Test, IntensityStereoSubbandsShareTheirSamples) {
    std::array<TLayer1Band, 32> bands{};
    // All other subbands stay at allocation 0, so they add allocation fields to the payload but
    // neither scale factors nor samples.
    bands[5].Allocation[0] = 4;
    bands[5].ScaleIndex[0] = 3; // 1.0
    bands[5].ScaleIndex[1] = 6; // 0.5
    // Five-bit code 27 requantises to (2 * 27 - 30) / 31 = 24/31 on the left, and to half of that
    // on the right.
    bands[5].Code[0] = 27;
    const auto frame = Layer1Frame(1, 0, false, bands);
    TMemoryByteStream source(frame);
    TBitStream stream(source);
    THeader header;
    TCRC16* crc = nullptr;
    ASSERT_TRUE(header.ReadHeader(stream, crc));
    EXPECT_EQ(header.IntensityStereoBound(), 4);
    TSynthesisFilter first, second;
    std::vector<float> l, r;
    first.OnPcmSamples = [&](TSynthesisFilter*, const float* s, int n) { l.insert(l.end(), s, s + n); };
    second.OnPcmSamples = [&](TSynthesisFilter*, const float* s, int n) { r.insert(r.end(), s, s + n); };
    TLayer12Decoder decoder;
    ASSERT_TRUE(decoder.Decode(stream, header, crc, first, second));
    // Twelve slots of 32 samples each. The sizes must hold before the loop indexes both vectors.
    ASSERT_EQ(l.size(), 384u);
    ASSERT_EQ(r.size(), 384u);
    double energy = 0.0;
    for (std::size_t i = 0; i < l.size(); ++i) {
        EXPECT_NEAR(r[i], 0.5f * l[i], 1e-6);
        energy += double(l[i]) * l[i];
    }
    // Two silent channels would also satisfy the ratio check, so the output must carry real
    // signal.
    EXPECT_GT(energy, 1.0);
    // The sum is 32 + 112 + 12 + 60 = 216 bits, counted from the start of the payload without the
    // header.
    EXPECT_EQ(stream.BitPosition(), 4 * 2 * 4 + 28 * 4 + 2 * 6 + 12 * 5)
        << "two allocations below the bound, one above; two scale factors; one code per slot";
}

namespace {

// MPEG-1, 48 kHz, 192 kbit/s single channel: table a, 27 subbands.
const std::uint32_t Layer2MonoHeader = HeaderWord(1, 2, false, 10, 1, 0, 3);

} // namespace

TEST(TLayer2Test, GroupedThreeLevelCodesAndScaleFactorSelection) {
    THeader header;
    // The header must be decoded first, because the subband takes its allocation width from the
    // table the header selects.
    header.DecodeHeader(Layer2MonoHeader);
    ASSERT_EQ(header.Layer2Table(), TLayer2Table::ltA);
    TBitWriter bits;
    bits.Put(1, 4); // allocation 1 in subband 0: 3 levels, grouped, 5 bits
    bits.Put(2, 2); // scfsi 2: one scale factor for all three thirds
    bits.Put(3, 6); // 1.0
    // A grouped code packs three base-3 digits: 13 = 1 + 3 + 9 holds three middle levels (0), 0
    // three lowest (-2/3) and 26 = 2 + 6 + 18 three highest (2/3). Equal digits make the result
    // independent of digit order.
    const std::uint32_t codes[12] = {13, 0, 26, 13, 0, 26, 13, 0, 26, 13, 0, 26};
    for (std::uint32_t c : codes) bits.Put(c, 5);
    TPayload p(bits);
    TSubBandLayer2 band(0);
    TSynthesisFilter left, right;
    EXPECT_EQ(band.AllocationBits(header), 4);
    band.ReadAllocation(p.Stream, header, nullptr);
    band.ReadScaleFactorSelection(p.Stream, nullptr);
    band.ReadScaleFactor(p.Stream, header);
    const float expected[3] = {0.0f, -2.0f / 3.0f, 2.0f / 3.0f};
    for (int g = 0; g < 12; ++g) {
        // One read fetches a granule of three samples. It reports true on the twelfth, and
        // PutNextSample reports true once the third sample is out.
        EXPECT_EQ(band.ReadSampleData(p.Stream), g == 11);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(band.PutNextSample(left, right), k == 2);
            EXPECT_NEAR(left.Input(0), expected[g % 3], 1e-7) << "granule " << g << " sample " << k;
        }
    }
    EXPECT_EQ(p.Stream.BitPosition(), 4 + 2 + 6 + 12 * 5);
}

TEST(TLayer2Test, UngroupedCodesAndThreeScaleFactors) {
    THeader header;
    header.DecodeHeader(Layer2MonoHeader);
    TBitWriter bits;
    bits.Put(3, 4); // subband 0, allocation 3: class 5 (15 levels, 4 bits)
    bits.Put(0, 2); // scfsi 0: three scale factors
    bits.Put(3, 6); // 1.0
    bits.Put(6, 6); // 0.5
    bits.Put(9, 6); // 0.25
    for (int g = 0; g < 12; ++g)
        for (int k = 0; k < 3; ++k) bits.Put(14, 4); // the largest code of 15 levels: 14/15
    TPayload p(bits);
    TSubBandLayer2 band(0);
    TSynthesisFilter left, right;
    band.ReadAllocation(p.Stream, header, nullptr);
    band.ReadScaleFactorSelection(p.Stream, nullptr);
    band.ReadScaleFactor(p.Stream, header);
    const float thirds[3] = {1.0f, 0.5f, 0.25f};
    for (int g = 0; g < 12; ++g) {
        band.ReadSampleData(p.Stream);
        band.PutNextSample(left, right);
        // Each scale factor covers four granules, so g / 4 picks it: granule 4 is the first to use
        // 0.5 and gives 14/30.
        EXPECT_NEAR(left.Input(0), 14.0f / 15.0f * thirds[g / 4], 2e-6) << g;
        // The granule's other two samples are consumed so that the next read starts on a fresh
        // granule.
        band.PutNextSample(left, right);
        band.PutNextSample(left, right);
    }
}

// The cases sit where the field width changes, for instance from 4 to 3 bits between subbands 10
// and 11 of table a. A width off by one subband would misalign every field after it.
TEST(TLayer2Test, AllocationWidthsOfTheTables) {
    const struct {
        const char* Name;
        std::uint32_t Header;
        int Subband;
        int Bits;
    } cases[] = {
        {"table a, subband 10", HeaderWord(1, 2, false, 10, 1, 0, 3), 10, 4},
        {"table a, subband 11", HeaderWord(1, 2, false, 10, 1, 0, 3), 11, 3},
        {"table a, subband 23", HeaderWord(1, 2, false, 10, 1, 0, 3), 23, 2},
        {"table d, subband 1", HeaderWord(1, 2, false, 2, 2, 0, 3), 1, 4},
        {"table d, subband 2", HeaderWord(1, 2, false, 2, 2, 0, 3), 2, 3},
        {"half rate, subband 3", HeaderWord(0, 2, false, 8, 1, 0, 0), 3, 4},
        {"half rate, subband 4", HeaderWord(0, 2, false, 8, 1, 0, 0), 4, 3},
        {"half rate, subband 11", HeaderWord(0, 2, false, 8, 1, 0, 0), 11, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        THeader h;
        h.DecodeHeader(c.Header);
        // The width follows from the subband number and the decoded header alone, so no payload is
        // needed.
        EXPECT_EQ(TSubBandLayer2(c.Subband).AllocationBits(h), c.Bits) << c.Subband;
    }
}
