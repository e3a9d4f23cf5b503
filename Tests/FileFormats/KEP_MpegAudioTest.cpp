#include "Layer1FrameBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using namespace mpegtest;

constexpr int L1 = 384; // samples per Layer I frame

// Pulls Total samples per channel and returns them interleaved, cycling through Chunks as request
// sizes. Chunks must not be empty and its sizes must be positive, or the loop would make no
// progress.
std::vector<float> DecodeInChunks(TMpegAudio& Audio, int Total, const std::vector<int>& Chunks) {
    std::vector<float> out;
    // The scratch buffers are sized for the largest request, so one pair serves all the calls.
    const int largest = *std::max_element(Chunks.begin(), Chunks.end());
    std::vector<float> l(static_cast<std::size_t>(largest)), r(static_cast<std::size_t>(largest));
    std::size_t k = 0;
    while (static_cast<int>(out.size()) < 2 * Total) {
        // Two floats are stored per sample, so out.size() / 2 is the count already fetched. The
        // last request is clipped to what is left: with Total = 1536 and chunks of 500 the
        // requests are 500, 500, 500 and 36.
        const int n = std::min(Chunks[k++ % Chunks.size()], Total - static_cast<int>(out.size()) / 2);
        EXPECT_EQ(Audio.GetSamples(l.data(), r.data(), n), n);
        for (int i = 0; i < n; ++i) {
            out.push_back(l[static_cast<std::size_t>(i)]);
            out.push_back(r[static_cast<std::size_t>(i)]);
        }
    }
    return out;
}

// Sums the squares of one channel over one frame. A result of exactly 0 means that every sample in
// it is zero. Frame 1 of channel 1, for example, starts at index 2 * 384 + 1 = 769.
double FrameEnergy(const std::vector<float>& Interleaved, int Frame, int Channel) {
    double e = 0.0;
    for (int i = 0; i < L1; ++i) {
        const float v = Interleaved[static_cast<std::size_t>(2 * (Frame * L1 + i) + Channel)];
        e += double(v) * v;
    }
    return e;
}

// The filters' history is the same again after two frames, but the window sums run in another
// order of their columns, so results agree to float rounding only.
constexpr float HistoryRoundingTolerance = 1e-6f;

// Only the first range has an end, so the range at B must hold at least as many values.
bool Near(std::vector<float>::const_iterator A, std::vector<float>::const_iterator AEnd,
          std::vector<float>::const_iterator B) {
    for (; A != AEnd; ++A, ++B)
        if (std::abs(*A - *B) > HistoryRoundingTolerance) return false;
    return true;
}

// Records the tag frames handed to the virtual ID3v2Frame as "ID=data" strings.
class TTagRecorder : public TCustomMpegAudio {
public:
    // Open is called in this constructor's body, where virtual calls already reach the override
    // below. During the base class constructor they would still go to the base version.
    explicit TTagRecorder(TByteStream& Stream) : TCustomMpegAudio(Stream) { Open(); }
    // Shared by all instances, so a test must clear it before it constructs a recorder.
    static inline std::vector<std::string> Seen;

protected:
    void ID3v2Frame(const char* FrameID, std::uint32_t Size, TByteStream& Stream) override {
        std::string data(Size, '\0');
        Stream.Read(data.data(), Size);
        // Goes back over the bytes just read, so that the caller finds the stream where it was
        // before the call.
        Stream.Seek(-static_cast<std::int64_t>(Size), TSeekOrigin::soCurrent);
        Seen.push_back(std::string(FrameID) + "=" + data);
    }
};

// Builds the 10-byte tag header. Size counts the bytes after the header and is spread over four
// bytes of 7 bits each, so it must stay below 2^28. A size of 5056 = 39 * 128 + 64 becomes 0, 0,
// 39, 64.
std::vector<std::uint8_t> Id3v2Header(int Major, int Flags, std::uint32_t Size) {
    return {'I',
            'D',
            '3',
            static_cast<std::uint8_t>(Major),
            0,
            static_cast<std::uint8_t>(Flags),
            static_cast<std::uint8_t>((Size >> 21) & 0x7F),
            static_cast<std::uint8_t>((Size >> 14) & 0x7F),
            static_cast<std::uint8_t>((Size >> 7) & 0x7F),
            static_cast<std::uint8_t>(Size & 0x7F)};
}

// Appends a 10-byte frame header and the data. Id must have at least four characters, and the size
// excludes the header: 5000 bytes of data are written as $00 $00 $13 $88. Flags2 is the second of
// the two flag bytes.
void PutTagFrame(std::vector<std::uint8_t>& To, const char* Id, const std::vector<std::uint8_t>& Data,
                 int Flags2 = 0) {
    To.insert(To.end(), Id, Id + 4);
    const auto n = static_cast<std::uint32_t>(Data.size());
    for (int i = 0; i < 4; ++i)
        To.push_back(static_cast<std::uint8_t>(n >> (24 - 8 * i))); // plain size (version 3)
    To.push_back(0);
    To.push_back(static_cast<std::uint8_t>(Flags2));
    To.insert(To.end(), Data.begin(), Data.end());
}

} // namespace

TEST(TMpegAudioTest, EveryFrameIsPlayedToTheTrueEnd) {
    const auto data = Layer1Stream(30);
    TMemoryByteStream source(data);
    TMpegAudio audio(source);
    EXPECT_EQ(audio.TotalNumberOfFrames(), 30);
    EXPECT_EQ(audio.TotalNumberOfSamples(), 30 * L1);
    EXPECT_NEAR(audio.TotalLength(), 30 * 8.0f, 1e-3) << "8 ms frames at 48 kHz";
    int newFrames = 0, ends = 0;
    audio.OnNewFrame = [&](TObject* Sender) {
        EXPECT_EQ(Sender, &audio);
        ++newFrames;
    };
    audio.OnEndOfFile = [&](TObject*) { ++ends; };
    // Asks for two frames more than the stream holds, in a single call, to reach the zero fill
    // after the end.
    const auto out = DecodeInChunks(audio, 32 * L1, {32 * L1});
    for (int f = 1; f < 30; ++f) EXPECT_GT(FrameEnergy(out, f, 0), 1e-3) << "frame " << f << " is played";
    // Energies cannot be negative, so the sum is zero only if both are.
    EXPECT_EQ(FrameEnergy(out, 30, 0) + FrameEnergy(out, 31, 1), 0.0) << "zeros after the end";
    // The handler is assigned after construction, and 29 calls are expected for the 30 frames.
    EXPECT_EQ(newFrames, 29);
    // One report for each of the two missing frames, although there was only one GetSamples call.
    EXPECT_EQ(ends, 2);
    // The position counts samples from the stream only: 11520, without the 768 zeros that follow.
    EXPECT_EQ(audio.DecodedPosition(), 30 * L1);
}

TEST(TMpegAudioTest, ChunkSizesDoNotChangeTheOutput) {
    const auto data = Layer1Stream(12);
    TMemoryByteStream s1(data), s2(data);
    TMpegAudio whole(s1), pieces(s2);
    const auto a = DecodeInChunks(whole, 13 * L1, {13 * L1});
    // The first five requests add up to 1775 samples, so the sixth is clipped from 4096 to 3217.
    // Sizes just below, at and above 384 put the request borders at different places within a
    // frame.
    const auto b = DecodeInChunks(pieces, 13 * L1, {1, 7, 383, 384, 1000, 4096, 2});
    // Exact equality, with no tolerance: the split into requests must not alter the arithmetic.
    // The 13th frame lies past the end, so the zero fill is compared too.
    EXPECT_EQ(a, b);
}

TEST(TMpegAudioTest, SingleChannelStreamPlaysOnBothChannels) {
    const auto data = Layer1Stream(4, 3);
    TMemoryByteStream source(data);
    TMpegAudio audio(source);
    EXPECT_EQ(audio.Header().NumberOfChannels(), 1);
    const auto out = DecodeInChunks(audio, 4 * L1, {500});
    double e = 0.0;
    for (std::size_t i = 0; i < out.size(); i += 2) {
        EXPECT_EQ(out[i], out[i + 1]);
        e += double(out[i]) * out[i];
    }
    // Guards against silence, which would also pass the comparison of the two channels.
    EXPECT_GT(e, 1.0);
}

TEST(TMpegAudioTest, ACrcMismatchRepeatsThePreviousFrame) {
    std::vector<std::uint8_t> data;
    // The three frames carry the codes 3, 7 and 11 in the lowest band, so their contents differ
    // and a repeated frame can be told from a decoded one. Only the middle one gets a wrong check
    // word.
    for (int k = 0; k < 3; ++k) {
        std::array<TLayer1Band, 32> bands{};
        bands[0].Allocation[0] = 3;
        bands[0].Code[0] = 3 + 4 * k;
        const auto f = Layer1Frame(0, 0, true, bands, k == 1);
        data.insert(data.end(), f.begin(), f.end());
    }
    TMemoryByteStream source(data);
    TMpegAudio audio(source);
    const auto out = DecodeInChunks(audio, 3 * L1, {L1});
    EXPECT_GT(FrameEnergy(out, 0, 0), 1e-3);
    // One frame is 2 * L1 = 768 floats, so this compares floats 0 to 767 with 768 to 1535.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2 * L1, out.begin() + 2 * L1)) << "frame 1 = frame 0";
    EXPECT_FALSE(std::equal(out.begin(), out.begin() + 2 * L1, out.begin() + 4 * L1)) << "frame 2 decoded";
}

// A rewind keeps the loaded frame (even one with a CRC word) for decoding next, then plays the
// stream from its start; after the end it starts over without replaying the last frame.
TEST(TMpegAudioTest, ResetLoopsTheStream) {
    const auto data = Layer1Stream(6, 0, true);
    TMemoryByteStream s1(data), s2(data);
    TMpegAudio plain(s1), looped(s2);
    const auto reference = DecodeInChunks(plain, 6 * L1, {L1});
    // Stops after frames 0 to 2, when frame 3 is already loaded and not yet played.
    auto part = DecodeInChunks(looped, 3 * L1, {L1});
    looped.Reset();
    EXPECT_EQ(looped.DecodedPosition(), 0);
    auto next = DecodeInChunks(looped, L1, {L1});
    // Compared exactly, since frame 3 follows frames 0 to 2 here just as it does in the plain run,
    // with the same filter history.
    EXPECT_TRUE(std::equal(next.begin(), next.end(), reference.begin() + 6 * L1)) << "the loaded frame 3";
    auto again = DecodeInChunks(looped, 5 * L1, {L1}); // frames 0..4
    EXPECT_GT(FrameEnergy(again, 0, 0), 1e-3);
    // From frame 2 on the filters' history no longer differs: the stream plays as the first time.
    EXPECT_TRUE(Near(again.begin() + 4 * L1, again.end(), reference.begin() + 4 * L1));

    int ends = 0;
    // Set only now, so that ends counts just the end reached below. The handler rewinds from
    // inside the GetSamples call that reports the end.
    looped.OnEndOfFile = [&](TObject* Sender) {
        ++ends;
        static_cast<TMpegAudio*>(Sender)->Reset();
    };
    auto tail = DecodeInChunks(looped, L1, {L1});  // frame 5, the last
    auto zeros = DecodeInChunks(looped, L1, {L1}); // end: zeros, the handler rewinds
    auto restart = DecodeInChunks(looped, 6 * L1, {L1});
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), reference.begin() + 10 * L1));
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(FrameEnergy(zeros, 0, 0), 0.0);
    EXPECT_TRUE(Near(restart.begin() + 4 * L1, restart.end(), reference.begin() + 4 * L1))
        << "frame 0 follows the end directly: the last frame is not played twice";
}

TEST(TMpegAudioTest, StreamWithoutFramesGivesZeros) {
    // A frame header starts with a run of set bits, which the alternating bits of $55 can never
    // form.
    std::vector<std::uint8_t> junk(3000, 0x55);
    TMemoryByteStream source(junk);
    TMpegAudio audio(source);
    EXPECT_EQ(audio.TotalNumberOfFrames(), 0);
    int ends = 0;
    audio.OnEndOfFile = [&](TObject*) { ++ends; };
    // Filled with ones, so that zeros afterwards prove that GetSamples wrote the whole buffers.
    std::vector<float> l(3000, 1.0f), r(3000, 1.0f);
    EXPECT_EQ(audio.GetSamples(l.data(), r.data(), 3000), 3000);
    EXPECT_EQ(Rms(l, 0, 3000) + Rms(r, 0, 3000), 0.0);
    // The end may be reported several times within one call, here three times for 3000 samples.
    EXPECT_EQ(ends, 3);
}

TEST(TMpegAudioTest, TruncatedLastFrameEndsTheStreamThere) {
    auto data = Layer1Stream(5);
    // Leaves the fifth frame incomplete, so only four may count.
    data.resize(data.size() - 100);
    TMemoryByteStream source(data);
    TMpegAudio audio(source);
    EXPECT_EQ(audio.TotalNumberOfFrames(), 4);
    // A lone frame cut short is no evidence of a stream: no frame at all.
    auto only = Layer1Stream(1);
    only.resize(200);
    TMemoryByteStream s2(only);
    TMpegAudio broken(s2);
    EXPECT_EQ(broken.TotalNumberOfFrames(), 0);
}

TEST(TMpegAudioTest, ID3v2TagsAreSkippedByTheirSizes) {
    const auto frames = Layer1Stream(3);
    // Version 4, size bytes $00 $00 $02 $01: 257 bytes of tag after the 10-byte header.
    auto v4 = Id3v2Header(4, 0, 257);
    v4.resize(267, 0);
    v4.insert(v4.end(), frames.begin(), frames.end());
    TMemoryByteStream s4(v4);
    TMpegAudio a4(s4);
    // 10 header bytes + 257 = 267, the offset of the first audio byte.
    EXPECT_EQ(a4.ID3v2TagEnd(), 267);
    EXPECT_EQ(a4.TotalNumberOfFrames(), 3);

    // Version 3 with a TALB frame and a 5000-byte APIC frame whose data looks like frames.
    std::vector<std::uint8_t> body;
    PutTagFrame(body, "TALB", {'A', 'l', 'b'});
    std::vector<std::uint8_t> picture(5000, 0);
    // Thirteen copies of the first frame fit, at offsets 0 to 4608. They end at byte 4992 and
    // leave 8 zero bytes.
    for (std::size_t i = 0; i + 384 <= picture.size(); i += 384)
        std::copy(frames.begin(), frames.begin() + 384, picture.begin() + static_cast<std::ptrdiff_t>(i));
    PutTagFrame(body, "APIC", picture);
    PutTagFrame(body, "TIT2", {'T', 'i', 't'});
    body.resize(body.size() + 20, 0); // zero fill after the last frame
    auto v3 = Id3v2Header(3, 0, static_cast<std::uint32_t>(body.size()));
    v3.insert(v3.end(), body.begin(), body.end());
    v3.insert(v3.end(), frames.begin(), frames.end());
    TMemoryByteStream s3(v3);
    TTagRecorder::Seen.clear();
    TTagRecorder a3(s3);
    // The picture is not handed to ID3v2Frame. TIT2 stands behind it, so seeing TIT2 shows that
    // the walk stepped over all 5000 bytes.
    EXPECT_EQ(TTagRecorder::Seen, (std::vector<std::string>{"TALB=Alb", "TIT2=Tit"}));
    EXPECT_EQ(a3.TotalNumberOfFrames(), 3) << "nothing inside the tag counts as a frame";
    std::vector<float> l(3 * L1 + 10), r(3 * L1 + 10);
    // Ten samples more than the stream holds, so the position checked next must stop at 1152 and
    // not at 1162.
    a3.GetSamples(l.data(), r.data(), 3 * L1 + 10);
    EXPECT_EQ(a3.DecodedPosition(), 3 * L1) << "after a rewind too, only the three frames play";
}

// Flag bits the tag's version does not define refuse the file; a frame that cannot be walked
// only ends the walk (the tag's size still says where the audio starts).
TEST(TMpegAudioTest, ID3v2FlagErrors) {
    const auto frames = Layer1Stream(2);
    // The first two cases set bits in the tag header and must raise. The third sets a bit in a
    // frame header and must still open with both audio frames.
    const struct {
        const char* Name;
        int HeaderFlags;
        int FrameFlags2;
        bool Refused;
    } cases[] = {{"v2.3 footer bit", 0x10, 0, true},
                 {"lowest bit", 0x01, 0, true},
                 {"undefined frame flag", 0, 0x04, false}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> body;
        PutTagFrame(body, "TIT2", {'x'}, c.FrameFlags2);
        auto data = Id3v2Header(3, c.HeaderFlags, static_cast<std::uint32_t>(body.size()));
        data.insert(data.end(), body.begin(), body.end());
        data.insert(data.end(), frames.begin(), frames.end());
        TMemoryByteStream source(data);
        // Both paths check Refused, so a missing exception fails the test just as an unexpected
        // one does.
        try {
            TMpegAudio audio(source);
            EXPECT_FALSE(c.Refused) << c.Name;
            EXPECT_EQ(audio.TotalNumberOfFrames(), 2) << c.Name;
        } catch (const EKEPError& e) {
            EXPECT_TRUE(c.Refused) << c.Name;
            EXPECT_STREQ(e.what(), "ID3v2 Tag Error!");
        }
    }
}

TEST(TMpegAudioTest, ID3v1Record) {
    auto data = Layer1Stream(2);
    std::vector<std::uint8_t> tag(128, 0);
    std::memcpy(tag.data(), "TAGSong title", 13);
    // The last byte of the record is set as well, so the comparison below covers it with a value
    // other than the zero fill.
    tag[127] = 7;
    data.insert(data.end(), tag.begin(), tag.end());
    TMemoryByteStream source(data);
    TMpegAudio audio(source);
    EXPECT_TRUE(audio.HasID3v1Tag());
    EXPECT_EQ(std::memcmp(audio.ID3v1Tag().data(), tag.data(), 128), 0);
    EXPECT_EQ(audio.TotalNumberOfFrames(), 2);
    TMemoryByteStream plain(Layer1Stream(2));
    auto bytes = Layer1Stream(2);
    TMemoryByteStream noTag(bytes);
    TMpegAudio untagged(noTag);
    EXPECT_FALSE(untagged.HasID3v1Tag());
}

// Cut or damaged at every offset: each gives a clear error or a defined result, never a read
// outside a buffer (the sanitizer build runs this too).
TEST(TMpegAudioTest, TruncatedAndCorruptedAtEveryOffset) {
    const auto good = Layer1Stream(3, 1, true);
    // Room for one frame more than the stream has, so each pass also runs past the end.
    std::vector<float> l(4 * L1), r(4 * L1);
    // Starts with an empty stream. Truncation leaves the remaining headers intact, so the only
    // error accepted here is a failed read, while the damaged bytes further down may also form an
    // unsupported header.
    for (std::size_t cut = 0; cut <= good.size(); cut += 3) {
        std::vector<std::uint8_t> data(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        TMemoryByteStream source(data);
        try {
            TMpegAudio audio(source);
            EXPECT_LE(audio.TotalNumberOfFrames(), 3);
            EXPECT_EQ(audio.GetSamples(l.data(), r.data(), 4 * L1), 4 * L1);
        } catch (const EKEPError& e) {
            EXPECT_STREQ(e.what(), "Frame read error!") << cut;
        }
    }
    for (std::size_t at = 0; at < good.size(); ++at) {
        auto data = good;
        // The mask changes with the offset and wraps at 8 bits ($A5 at offset 0, $A6 at offset 1),
        // so different bits are flipped along the stream.
        data[at] ^= static_cast<std::uint8_t>(0xA5 + at);
        TMemoryByteStream source(data);
        try {
            TMpegAudio audio(source);
            EXPECT_EQ(audio.GetSamples(l.data(), r.data(), 4 * L1), 4 * L1);
        } catch (const EKEPError& e) {
            const std::string what = e.what();
            EXPECT_TRUE(what == "Frame read error!" || what == "Header not supported") << at << ": " << what;
        }
    }
}

// The same over a Layer III stream with short blocks and the bit reservoir, at a stride that
// keeps the sanitizer build quick.
TEST(TMpegAudioTest, Layer3StreamTruncatedAndCorruptedAcrossItsLength) {
    const auto good = ReadFile(std::string(KEP_TEST_FIXTURES) + "/mpeg/l3_44k_96_mono_transients.mp3");
    // With an empty file the loop below would not run at all and the test would pass without
    // checking anything.
    ASSERT_GT(good.size(), 10000u);
    std::vector<float> l(2048), r(2048);
    for (std::size_t at = 0; at < good.size(); at += 97) {
        for (const bool cut : {true, false}) {
            auto data = good;
            if (cut)
                data.resize(at);
            else
                data[at] = static_cast<std::uint8_t>(~data[at]);
            TMemoryByteStream source(data);
            try {
                TMpegAudio audio(source);
                // One buffer more than the reported length, so that decoding goes on past the end.
                // A length of 3000 gives 5048, hence three calls.
                const std::int64_t total = audio.TotalNumberOfSamples() + 2048;
                for (std::int64_t done = 0; done < total; done += 2048)
                    ASSERT_EQ(audio.GetSamples(l.data(), r.data(), 2048), 2048);
                for (float v : l) ASSERT_TRUE(std::isfinite(v)) << at;
            } catch (const EKEPError& e) {
                const std::string what = e.what();
                EXPECT_TRUE(what == "Frame read error!" || what == "Header not supported")
                    << at << ": " << what;
            }
        }
    }
}

// The constructor that takes a path opens the file itself, so the error must come from the
// construction.
TEST(TMpegAudioTest, MissingFileRaises) { EXPECT_THROW(TMpegAudio("/nonexistent/file.mp3"), EKEPError); }
