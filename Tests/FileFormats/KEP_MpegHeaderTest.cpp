#include "MpegTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace mpegtest;

// A frame with the given header and a zero payload (a silent Layer I/II frame).
std::vector<std::uint8_t> Frame(std::uint32_t Header, std::uint8_t Fill = 0) {
    const int length = TBitStream::FrameLengthOf(Header);
    std::vector<std::uint8_t> f(static_cast<std::size_t>(length), Fill);
    for (int i = 0; i < 4; ++i)
        f[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(Header >> (24 - 8 * i));
    return f;
}

void Append(std::vector<std::uint8_t>& To, const std::vector<std::uint8_t>& From) {
    To.insert(To.end(), From.begin(), From.end());
}

const std::uint32_t Layer1Stereo = HeaderWord(1, 1, false, 12, 1, 0, 0); // 384 kbit/s, 48 kHz

} // namespace

struct TFrameSizeCase {
    const char* Name;
    std::uint32_t Header;
    int FrameLength;
    int SlotCount;
};

TEST(THeaderTest, FrameLengthsAndSlotCounts) {
    const TFrameSizeCase cases[] = {
        {"MPEG-1 L3 128k 44.1 stereo", HeaderWord(1, 3, false, 9, 0, 0, 0), 417, 381},
        {"... with padding", HeaderWord(1, 3, false, 9, 0, 1, 0), 418, 382},
        {"MPEG-2 L3 64k 22.05 mono CRC", HeaderWord(0, 3, true, 8, 0, 0, 3), 208, 193},
        {"L1 384k 48 padding", HeaderWord(1, 1, false, 12, 1, 1, 0), 388, 0},
        {"MPEG-1 L2 384k 32", HeaderWord(1, 2, false, 14, 2, 0, 0), 1728, 0},
        // Half-rate Layer II frames carry 1152 samples: their length is not halved.
        {"MPEG-2 L2 64k 24", HeaderWord(0, 2, false, 8, 1, 0, 0), 384, 0},
        {"MPEG-2 L1 256k 16 (no halving)", HeaderWord(0, 1, false, 14, 2, 0, 0), 768, 0},
    };
    for (const auto& c : cases) {
        THeader h;
        h.DecodeHeader(c.Header);
        EXPECT_EQ(h.CalculateFrameSize(), c.FrameLength - 4) << c.Name;
        EXPECT_EQ(h.FrameLength(), c.FrameLength) << c.Name;
        EXPECT_EQ(h.SlotCount(), c.SlotCount) << c.Name;
    }
}

struct TSubbandCase {
    const char* Name;
    std::uint32_t Header;
    int Subbands;
    int Bound;
    TLayer2Table Table;
};

TEST(THeaderTest, Layer2SubbandCountsAndIntensityBound) {
    const TSubbandCase cases[] = {
        {"JS ext 2, 48 kHz, 192k", HeaderWord(1, 2, false, 10, 1, 0, 1, 2), 27, 12, TLayer2Table::ltA},
        {"mono 32 kHz 48k", HeaderWord(1, 2, false, 2, 2, 0, 3), 12, 0, TLayer2Table::ltD},
        {"mono 44.1 kHz 48k", HeaderWord(1, 2, false, 2, 0, 0, 3), 8, 0, TLayer2Table::ltC},
        {"mono 32 kHz 56k", HeaderWord(1, 2, false, 3, 2, 0, 3), 27, 0, TLayer2Table::ltA},
        {"stereo 48 kHz 128k", HeaderWord(1, 2, false, 8, 1, 0, 0), 27, 0, TLayer2Table::ltA},
        {"stereo 44.1 kHz 192k", HeaderWord(1, 2, false, 10, 0, 0, 0), 30, 0, TLayer2Table::ltB},
        {"JS ext 3 bound capped, mono-rate table c", HeaderWord(1, 2, false, 4, 0, 0, 1, 3), 8, 8,
         TLayer2Table::ltC},
        {"MPEG-2 24 kHz", HeaderWord(0, 2, false, 8, 1, 0, 0), 30, 0, TLayer2Table::ltLsf},
    };
    for (const auto& c : cases) {
        THeader h;
        h.DecodeHeader(c.Header);
        EXPECT_EQ(h.NumberOfSubbands(), c.Subbands) << c.Name;
        EXPECT_EQ(h.IntensityStereoBound(), c.Bound) << c.Name;
        EXPECT_EQ(h.Layer2Table(), c.Table) << c.Name;
    }
}

TEST(THeaderTest, FrequencyDurationAndSamples) {
    THeader h;
    h.DecodeHeader(HeaderWord(0, 3, false, 8, 0, 0, 3));
    EXPECT_EQ(h.Frequency(), 22050);
    EXPECT_EQ(h.SamplesPerFrame(), 576);
    EXPECT_FLOAT_EQ(h.MsPerFrame(), 26.12245f);
    THeader l1;
    l1.DecodeHeader(HeaderWord(1, 1, false, 4, 0, 0, 0));
    EXPECT_EQ(l1.SamplesPerFrame(), 384);
    EXPECT_FLOAT_EQ(l1.MsPerFrame(), 8.707483f);
    THeader l2lsf;
    l2lsf.DecodeHeader(HeaderWord(0, 2, false, 8, 1, 0, 0));
    EXPECT_FLOAT_EQ(l2lsf.MsPerFrame(), 48.0f) << "1152 samples at 24 kHz";
}

TEST(TBitStreamTest, GetBitsAcrossWordsAndBeyondThePayload) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 12; ++i) bytes.push_back(static_cast<std::uint8_t>(0x5A + 37 * i));
    TMemoryByteStream source(bytes);
    TBitStream a(source);
    ASSERT_TRUE(a.ReadFrameData(10));
    EXPECT_EQ(a.GetBits(0), 0u);
    EXPECT_EQ(a.GetBits(20), (std::uint32_t(bytes[0]) << 12) | (bytes[1] << 4) | (bytes[2] >> 4));
    const std::uint32_t crossing = a.GetBits(16); // bits 20..35
    std::uint32_t oneByOne = 0;
    TBitStream b(source);
    ASSERT_TRUE(b.ReadFrameData(10));
    b.GetBits(20);
    for (int i = 0; i < 16; ++i) oneByOne = (oneByOne << 1) | b.GetBits(1);
    EXPECT_EQ(crossing, oneByOne);
    EXPECT_EQ(a.GetBits(32), (std::uint32_t(bytes[4] & 0x0F) << 28) | (bytes[5] << 20) | (bytes[6] << 12) |
                                 (bytes[7] << 4) | (bytes[8] >> 4));
    // Bytes 10 and 11 exist in the source but not in the 10-byte payload: they read as zeros.
    EXPECT_EQ(a.GetBits(4), bytes[8] & 0x0Fu);
    EXPECT_EQ(a.GetBits(8), bytes[9]);
    EXPECT_EQ(a.GetBits(16), 0u);
    EXPECT_EQ(a.BitsLeft(), -16);
    // Far beyond the 1732-byte buffer: still zeros, and the position stays inside.
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(a.GetBits(17), 0u);
    EXPECT_LE(a.BitPosition(), TBitStream::FrameBufferBytes * 8);
    EXPECT_FALSE(a.ReadFrameData(TBitStream::FrameBufferBytes + 1));
    EXPECT_FALSE(a.ReadFrameData(-3));
}

// The cursor form of GetBits reads the same bits as the member form, also across words and past
// the payload, and a cursor handed back puts the stream where the cursor stood; a cursor outside
// the buffer is clamped to its end, where only zeros follow.
TEST(TBitStreamTest, CursorReadsMatchGetBitsAndBadCursorsAreClamped) {
    std::vector<std::uint8_t> bytes(40);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xC3 ^ (29 * i));
    TMemoryByteStream sourceM(bytes), sourceC(bytes);
    TBitStream byMember(sourceM), byCursor(sourceC);
    ASSERT_TRUE(byMember.ReadFrameData(33));
    ASSERT_TRUE(byCursor.ReadFrameData(33));
    const int counts[] = {0, 1, 7, 32, 5, 31, 16, 3, 32, 32, 12, 9, 32, 32, 32, 4, 33, -2};
    TBitStream::TCursor at = byCursor.Cursor();
    for (int count : counts) {
        SCOPED_TRACE(count);
        EXPECT_EQ(byCursor.GetBits(at, count), byMember.GetBits(count));
    }
    byCursor.SetCursor(at);
    EXPECT_EQ(byCursor.BitPosition(), byMember.BitPosition());
    EXPECT_EQ(byCursor.GetBits(8), byMember.GetBits(8));

    const TBitStream::TCursor bad[] = {{-1, 0}, {0, -1}, {0, 32}, {1 << 20, 0}};
    for (const TBitStream::TCursor& cursor : bad) {
        byCursor.SetCursor(cursor);
        EXPECT_EQ(byCursor.BitPosition(), TBitStream::FrameBufferBytes * 8);
        EXPECT_EQ(byCursor.GetBits(32), 0u);
        TBitStream::TCursor end = byCursor.Cursor();
        EXPECT_EQ(byCursor.GetBits(end, 32), 0u);
    }
}

// The unchecked window reader gives the values and the end position of the checked cursor reads
// for every start bit of a word, and Fits admits a run that ends inside the buffer but not one that reaches
// its end.
TEST(TBitStreamTest, InsideReaderMatchesCursorReadsUpToTheBufferEnd) {
    std::vector<std::uint8_t> bytes(TBitStream::FrameBufferBytes);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(0x6B ^ (53 * i + (i >> 3)));
    TMemoryByteStream source(bytes);
    TBitStream stream(source);
    ASSERT_TRUE(stream.ReadFrameData(TBitStream::FrameBufferBytes));
    const int counts[] = {1, 32, 7, 31, 2, 16, 32, 5, 32, 3, 10, 32, 1, 1, 29, 32};
    int runBits = 0;
    for (int count : counts) runBits += count;
    const int lastStart = TBitStream::FrameBufferBytes * 8 - runBits - 1;
    const struct {
        const char* Name;
        int StartBit;
    } cases[] = {{"word start", 64},
                 {"mid word", 64 + 13},
                 {"last bit of a word", 64 + 31},
                 {"run ends a bit before the buffer end", lastStart}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TBitStream::TCursor start{c.StartBit / 32, c.StartBit % 32};
        ASSERT_TRUE(TBitStream::Fits(start, runBits));
        TBitStream::TCursor checked = start;
        TBitStream::TInsideReader reader = stream.InsideReader(start);
        for (int count : counts) ASSERT_EQ(reader.Get(count), stream.GetBits(checked, count)) << count;
        EXPECT_EQ(reader.Cursor().Word, checked.Word);
        EXPECT_EQ(reader.Cursor().Bit, checked.Bit);
    }
    const TBitStream::TCursor tooLate{(lastStart + 1) / 32, (lastStart + 1) % 32};
    EXPECT_FALSE(TBitStream::Fits(tooLate, runBits));
    EXPECT_FALSE(TBitStream::Fits({-1, 0}, 8));
}

TEST(TBitStreamTest, StalePayloadBytesDoNotShowThroughAShorterFrame) {
    std::vector<std::uint8_t> bytes(20, 0xFF);
    bytes.resize(40, 0x00);
    bytes[20] = 0x80;
    TMemoryByteStream source(bytes);
    TBitStream s(source);
    ASSERT_TRUE(s.ReadFrameData(20));
    ASSERT_TRUE(s.ReadFrameData(1)); // 0x00 ... no: reads byte 20 = 0x80
    EXPECT_EQ(s.GetBits(8), 0x80u);
    EXPECT_EQ(s.GetBits(32), 0u) << "old payload bytes are cleared";
}

// Words that cannot be frame headers, each a syncword with one field at a value the decoder
// cannot use. Such a word in front of the stream is skipped; a stream made of them has no frame.
struct TUnusableCase {
    const char* Name;
    std::uint32_t Header;
};

const TUnusableCase UnusableCases[] = {
    {"ReservedSamplingRate", HeaderWord(1, 1, false, 4, 3, 0, 0)},
    {"ReservedVersion", HeaderWord(1, 1, false, 4, 1, 0, 0) & ~(1u << 20)},
    {"ReservedLayer", HeaderWord(1, 1, false, 4, 1, 0, 0) & ~(3u << 17)},
    {"FreeFormat", HeaderWord(1, 1, false, 0, 1, 0, 0)},
    {"ForbiddenBitrate", HeaderWord(1, 1, false, 15, 1, 0, 0)},
    {"Mpeg25LayerI", HeaderWord(0, 1, false, 4, 1, 0, 0) & ~(1u << 20)},
    {"Mpeg25LayerII", HeaderWord(0, 2, false, 4, 1, 0, 0) & ~(1u << 20)},
};

class TUnusableHeaderTest : public ::testing::TestWithParam<TUnusableCase> {};

TEST_P(TUnusableHeaderTest, IsSkippedInFrontOfTheStream) {
    std::vector<std::uint8_t> data = {0x12, 0x34};
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(GetParam().Header >> (24 - 8 * i)));
    data.resize(data.size() + 40, 0x00);
    const std::size_t firstFrame = data.size();
    for (int k = 0; k < 4; ++k) Append(data, Frame(Layer1Stereo));
    TMemoryByteStream source(data);
    TBitStream stream(source);
    THeader header;
    TCRC16* crc = reinterpret_cast<TCRC16*>(&header);
    ASSERT_NO_THROW(ASSERT_TRUE(header.ReadHeader(stream, crc)));
    EXPECT_EQ(crc, nullptr);
    EXPECT_EQ(stream.CurrentFrame(), 0);
    EXPECT_EQ(stream.StreamPosition(), static_cast<std::int64_t>(firstFrame) + header.FrameLength());
    int frames = 1;
    while (header.ReadHeader(stream, crc)) ++frames;
    EXPECT_EQ(frames, 4);
}

TEST_P(TUnusableHeaderTest, AStreamOfThemHasNoFrame) {
    std::vector<std::uint8_t> data;
    // Spaced as frames of 384 bytes would be, so only the word's own fields refuse it.
    for (int k = 0; k < 5; ++k) {
        std::vector<std::uint8_t> f(384, 0);
        for (int i = 0; i < 4; ++i)
            f[static_cast<std::size_t>(i)] = std::uint8_t(GetParam().Header >> (24 - 8 * i));
        Append(data, f);
    }
    TMemoryByteStream source(data);
    TBitStream stream(source);
    THeader header;
    TCRC16* crc = nullptr;
    ASSERT_NO_THROW(EXPECT_FALSE(header.ReadHeader(stream, crc)));
    EXPECT_FALSE(header.FirstHeaderSeen());
}

INSTANTIATE_TEST_SUITE_P(Words, TUnusableHeaderTest, ::testing::ValuesIn(UnusableCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The first frame counts only when a chain of consistent frames follows it; the chain may end
// at the end of the data or at a tag.
struct TChainCase {
    const char* Name;
    std::vector<std::vector<std::uint8_t>> Parts;
    int Frames;          // frames ReadHeader finds
    std::size_t FirstAt; // where the first of them starts
};

std::vector<std::uint8_t> Bytes(std::size_t Count, std::uint8_t Value) {
    return std::vector<std::uint8_t>(Count, Value);
}

const std::uint32_t Layer1Other = HeaderWord(1, 1, false, 10, 1, 0, 0); // same stream, 320 kbit/s

class TChainTest : public ::testing::TestWithParam<TChainCase> {};

TEST_P(TChainTest, FirstFrameNeedsAChain) {
    std::vector<std::uint8_t> data;
    for (const auto& part : GetParam().Parts) Append(data, part);
    TMemoryByteStream source(data);
    TBitStream stream(source);
    THeader header;
    TCRC16* crc = nullptr;
    int frames = 0;
    std::int64_t firstAt = -1;
    while (header.ReadHeader(stream, crc)) {
        if (frames++ == 0) firstAt = stream.StreamPosition() - header.FrameLength();
    }
    EXPECT_EQ(frames, GetParam().Frames);
    if (GetParam().Frames > 0) {
        EXPECT_EQ(firstAt, static_cast<std::int64_t>(GetParam().FirstAt));
    }
}

const std::vector<std::uint8_t> F1 = Frame(Layer1Stereo);
const std::vector<std::uint8_t> F2 = Frame(Layer1Other);
const std::vector<std::uint8_t> FOtherLayer = Frame(HeaderWord(1, 2, false, 12, 1, 0, 0));
const std::vector<std::uint8_t> FOtherRate = Frame(HeaderWord(1, 1, false, 12, 0, 0, 0));
const std::vector<std::uint8_t> Id3v1 = [] {
    auto t = Bytes(128, 0);
    t[0] = 'T', t[1] = 'A', t[2] = 'G';
    return t;
}();

INSTANTIATE_TEST_SUITE_P(
    Chains, TChainTest,
    ::testing::Values(
        TChainCase{"FourFrames", {F1, F1, F1, F1}, 4, 0},
        TChainCase{"BitRateMayChange", {F1, F2, F1, F2}, 4, 0}, TChainCase{"OneFrameToTheEnd", {F1}, 1, 0},
        TChainCase{"TwoFramesThenATag", {F1, F1, Id3v1}, 2, 0},
        // Two consistent false headers followed by junk: not a stream.
        TChainCase{"TwoFramesThenJunk", {F1, F1, Bytes(600, 0x55)}, 0, 0},
        TChainCase{"ThreeFramesThenJunk", {F1, F1, F1, Bytes(600, 0x55)}, 0, 0},
        TChainCase{"FalsePairBeforeTheStream", {F1, F1, Bytes(100, 0x55), F1, F1, F1, F1}, 4, 868},
        TChainCase{"AnotherLayerBreaksTheChain", {F1, FOtherLayer, F1, F1, F1, F1}, 4, 384 + 768},
        TChainCase{"AnotherRateBreaksTheChain", {F1, F1, FOtherRate, F1, F1, F1, F1}, 4, 768 + 416}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(TBitStreamTest, StrictSearchAcceptsOtherLayersButSkipsOtherRates) {
    // A header found after skipped bytes must start a chain as the first one does.
    std::vector<std::uint8_t> data;
    const std::uint32_t layer2 = HeaderWord(1, 2, false, 10, 1, 0, 0);
    for (int k = 0; k < 4; ++k) Append(data, Frame(Layer1Stereo));
    Append(data, Frame(HeaderWord(1, 1, false, 12, 0, 0, 0))); // 44.1 kHz: skipped
    for (int k = 0; k < 4; ++k) Append(data, Frame(layer2));   // Layer II, 48 kHz: taken
    Append(data, Frame(HeaderWord(1, 2, false, 10, 1, 0, 3))); // single channel: skipped
    for (int k = 0; k < 4; ++k) Append(data, Frame(Layer1Stereo));
    TMemoryByteStream source(data);
    TBitStream stream(source);
    THeader header;
    TCRC16* crc = nullptr;
    std::vector<int> layers;
    while (header.ReadHeader(stream, crc)) layers.push_back(header.Layer());
    EXPECT_EQ(layers, (std::vector<int>{1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1}));
    // After a rewind the search stays strict: the first header's rules still hold.
    stream.Reset();
    ASSERT_TRUE(header.ReadHeader(stream, crc));
    EXPECT_EQ(stream.CurrentFrame(), 0);
    EXPECT_EQ(header.Frequency(), 48000);
}

TEST(THeaderTest, TruncatedFrames) {
    // A stream whose only frame is cut short is no stream: its header may as well be a false
    // one near the end of some other file.
    auto only = Frame(Layer1Stereo);
    only.resize(only.size() - 1);
    TMemoryByteStream s1(only);
    TBitStream b1(s1);
    THeader h1;
    TCRC16* crc = nullptr;
    EXPECT_FALSE(h1.ReadHeader(b1, crc));
    EXPECT_FALSE(h1.FirstHeaderSeen());
    // After complete frames, a cut frame ends the stream; the fields stay those of the last frame.
    std::vector<std::uint8_t> data;
    Append(data, Frame(Layer1Stereo));
    auto cut = Frame(Layer1Other);
    cut.resize(100);
    Append(data, cut);
    TMemoryByteStream s2(data);
    TBitStream b2(s2);
    THeader h2;
    ASSERT_TRUE(h2.ReadHeader(b2, crc));
    EXPECT_FALSE(h2.ReadHeader(b2, crc));
    EXPECT_EQ(h2.BitrateIndex(), 12);
    EXPECT_EQ(h2.FrameLength(), 384);
}

TEST(THeaderTest, ChecksumOfAProtectedFrame) {
    const std::uint32_t word = HeaderWord(1, 1, true, 12, 1, 0, 3);
    TCRC16 expected;
    expected.AddBits(word & 0xFFFF, 16);
    expected.AddBits(0x5, 4); // the first allocation field
    const std::uint16_t good = expected.Checksum();
    for (const bool intact : {true, false}) {
        auto data = Frame(word);
        const std::uint16_t stored = intact ? good : static_cast<std::uint16_t>(good ^ 0x0100);
        data[4] = static_cast<std::uint8_t>(stored >> 8);
        data[5] = static_cast<std::uint8_t>(stored);
        data[6] = 0x50;
        TMemoryByteStream source(data);
        TBitStream stream(source);
        THeader header;
        TCRC16* crc = nullptr;
        ASSERT_TRUE(header.ReadHeader(stream, crc));
        ASSERT_NE(crc, nullptr);
        EXPECT_EQ(header.StoredChecksum(), stored);
        crc->AddBits(stream.GetBits(4), 4);
        EXPECT_EQ(header.ChecksumOk(), intact);
        EXPECT_EQ(crc->Value(), 0xFFFF) << "taking the checksum resets the register";
    }
}
