// The shapes of MP3 files that listeners pick from their music folders, made here from a
// synthesised tone pair (left 440 Hz at 0.5, right 1 kHz at 0.25, one second) with Debian's
// encoders and byte edits: tags of every kind, junk and false syncs in front, a RIFF wrapper,
// joined streams, MPEG 2.5 at its three rates, and files that hold no MPEG audio at all. Each
// shape either plays (the tone pair, the expected length, and where only wrapping bytes were
// added the very samples of the bare stream) or is refused with the expected text.
#include "MpegTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numbers>
#include <random>

namespace {

using namespace mpegtest;
using TBytes = std::vector<std::uint8_t>;

constexpr double FrequencyStepHz = 5.0;
// Lossy coding keeps a pure tone's level well within a decibel, also at 8 kHz.
constexpr double LevelToleranceDb = 1.0;
// Encoder-made files: two good float decoders agree to better than -130 dB; ours must reach
// -120 dB re full scale RMS and 1e-5 peak (the bound of the encoder fixtures).
constexpr double FloatRmsLimit = 1.0e-6;
constexpr double FloatMaxLimit = 1.0e-5;

void Append(TBytes& To, const TBytes& From) { To.insert(To.end(), From.begin(), From.end()); }
TBytes Text(const char* S) { return TBytes(S, S + std::strlen(S)); }

void PutLE32(TBytes& To, std::uint32_t V) {
    for (int i = 0; i < 4; ++i) To.push_back(static_cast<std::uint8_t>(V >> (8 * i)));
}
void PutBE32(TBytes& To, std::uint32_t V) {
    for (int i = 3; i >= 0; --i) To.push_back(static_cast<std::uint8_t>(V >> (8 * i)));
}
void PutSyncSafe(TBytes& To, std::uint32_t V) {
    for (int i = 3; i >= 0; --i) To.push_back(static_cast<std::uint8_t>((V >> (7 * i)) & 0x7F));
}

// 16-bit stereo WAV of the tone pair at Rate.
TBytes ToneWav(int Rate) {
    const int n = Rate;
    TBytes w = Text("RIFF");
    PutLE32(w, static_cast<std::uint32_t>(36 + 4 * n));
    Append(w, Text("WAVEfmt "));
    PutLE32(w, 16);
    w.insert(w.end(), {1, 0, 2, 0});
    PutLE32(w, static_cast<std::uint32_t>(Rate));
    PutLE32(w, static_cast<std::uint32_t>(4 * Rate));
    w.insert(w.end(), {4, 0, 16, 0});
    Append(w, Text("data"));
    PutLE32(w, static_cast<std::uint32_t>(4 * n));
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / Rate;
        for (const double v : {0.5 * std::sin(2 * std::numbers::pi * 440 * t),
                               0.25 * std::sin(2 * std::numbers::pi * 1000 * t)}) {
            const auto s = static_cast<std::int16_t>(std::lround(v * 32767.0));
            w.push_back(static_cast<std::uint8_t>(s & 0xFF));
            w.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
        }
    }
    return w;
}

// The encoder-made files (Scripts/make_encoded_fixtures.sh), read once for the whole suite.
struct TEncoded {
    std::string Error;
    TBytes Wav44, Mp3, Flac, Ogg;
    TBytes Mpeg25[3]; // 8, 11.025, 12 kHz
    std::vector<float> Reference25[3];

    TEncoded() {
        const std::string Folder = std::string(KEP_TEST_FIXTURES) + "/Encoded/";
        Wav44 = ToneWav(44100);
        Mp3 = ReadFile(Folder + "tone-t44.mp3");
        Flac = ReadFile(Folder + "tone-t44.flac");
        Ogg = ReadFile(Folder + "tone-t44.ogg");
        const int rates[3] = {8000, 11025, 12000};
        for (int k = 0; k < 3; ++k) {
            const std::string mp3 = Folder + "tone-t" + std::to_string(rates[k]) + ".mp3";
            Mpeg25[k] = ReadFile(mp3);
            const TBytes f = ReadFile(mp3 + ".f32");
            Reference25[k].resize(f.size() / 4);
            std::memcpy(Reference25[k].data(), f.data(), Reference25[k].size() * 4);
            if (Mpeg25[k].empty() || f.empty()) Error = "missing " + mp3 + " or its decoding";
        }
        if (Mp3.empty() || Flac.empty() || Ogg.empty()) Error = "missing files in " + Folder;
    }
};

TEncoded& Encoded() {
    static TEncoded e;
    return e;
}

// ---- byte edits -------------------------------------------------------------------------------

TBytes Frame3(const char* Id, const TBytes& Data) {
    TBytes f = Text(Id);
    PutBE32(f, static_cast<std::uint32_t>(Data.size()));
    f.insert(f.end(), {0, 0});
    Append(f, Data);
    return f;
}

TBytes Frame4(const char* Id, const TBytes& Data, std::uint8_t Format = 0) {
    TBytes f = Text(Id);
    PutSyncSafe(f, static_cast<std::uint32_t>(Data.size()));
    f.push_back(0);
    f.push_back(Format);
    Append(f, Data);
    return f;
}

// Inserts $00 after every $FF (a valid, if generous, unsynchronisation).
TBytes Unsynchronised(const TBytes& Data) {
    TBytes out;
    for (std::uint8_t b : Data) {
        out.push_back(b);
        if (b == 0xFF) out.push_back(0);
    }
    return out;
}

TBytes Tag(int Major, std::uint8_t Flags, const TBytes& Body) {
    TBytes t = Text("ID3");
    t.insert(t.end(), {static_cast<std::uint8_t>(Major), 0, Flags});
    PutSyncSafe(t, static_cast<std::uint32_t>(Body.size()));
    Append(t, Body);
    if (Major == 4 && (Flags & 0x10)) {
        Append(t, Text("3DI"));
        t.insert(t.end(), {4, 0, Flags});
        PutSyncSafe(t, static_cast<std::uint32_t>(Body.size()));
    }
    return t;
}

// A title that holds a false sync and an $FF before $00, so unsynchronisation matters.
const TBytes Title = {0, 'S', 'o', 'n', 'g', 0xFF, 0xFB, 0x90, 0x64, 0xFF, 0x00, '!'};
// Picture data that looks like frames (a stream's first bytes, repeated).
TBytes Picture() {
    TBytes p;
    while (p.size() < 6000) p.insert(p.end(), Encoded().Mp3.begin() + 417, Encoded().Mp3.begin() + 1300);
    return p;
}

TBytes ApeTag() {
    TBytes item;
    PutLE32(item, 5);
    PutLE32(item, 0);
    Append(item, Text("Title"));
    item.push_back(0);
    Append(item, Text("Song!"));
    auto part = [&item](std::uint32_t Flags) {
        TBytes h = Text("APETAGEX");
        PutLE32(h, 2000);
        PutLE32(h, static_cast<std::uint32_t>(item.size() + 32));
        PutLE32(h, 1);
        PutLE32(h, Flags);
        h.resize(h.size() + 8, 0);
        return h;
    };
    TBytes t = part(0xA0000000u); // header: has a header, is the header
    Append(t, item);
    Append(t, part(0x80000000u)); // footer
    return t;
}

TBytes Id3v1() {
    TBytes t = Text("TAGSong!");
    t.resize(128, 0);
    return t;
}

TBytes Junk(std::size_t Count, unsigned Seed) {
    std::mt19937 random(Seed);
    TBytes j(Count);
    for (auto& b : j) b = static_cast<std::uint8_t>(random() & 0xFF);
    return j;
}

// Syncwords with fields no stream has, and a consistent pair of false headers.
TBytes FalseSyncs() {
    TBytes j = Junk(100, 7);
    for (std::uint32_t w : {0xFFFB9C00u, 0xFFFFFFFFu, 0xFFE0FFFFu, 0xFFF00000u}) PutBE32(j, w);
    for (int k = 0; k < 2; ++k) {
        TBytes f(417, 0x11);
        f[0] = 0xFF, f[1] = 0xFB, f[2] = 0x90, f[3] = 0x64;
        Append(j, f);
    }
    Append(j, Junk(50, 8));
    return j;
}

TBytes RiffWrapped(const TBytes& Mp3) {
    TBytes w = Text("RIFF");
    PutLE32(w, static_cast<std::uint32_t>(4 + 8 + 30 + 8 + Mp3.size()));
    Append(w, Text("WAVEfmt "));
    PutLE32(w, 30);
    w.insert(w.end(), {0x55, 0, 2, 0});
    PutLE32(w, 44100);
    PutLE32(w, 16000);
    w.insert(w.end(), {1, 0, 0, 0, 12, 0, 1, 0, 2, 0, 0, 0, 0x20, 0x01, 1, 0, 0x71, 0x05});
    Append(w, Text("data"));
    PutLE32(w, static_cast<std::uint32_t>(Mp3.size()));
    Append(w, Mp3);
    return w;
}

// A picture's bytes: JPEG markers and entropy-coded data with its $FF $00 stuffing, full of
// syncword-like pairs.
TBytes JpegLike() {
    TBytes j = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    j.insert(j.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});
    Append(j, Junk(64, 11));
    j.insert(j.end(),
             {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0x00, 0x01, 0x00, 0x03, 1,    0x22, 0,    2, 0x11, 1, 3,
              0x11, 1,    0xFF, 0xDA, 0x00, 0x0C, 0x03, 1,    0,    2,    0x11, 3,    0x11, 0, 0x3F, 0});
    std::mt19937 random(12);
    for (int i = 0; i < 40000; ++i) {
        // Entropy data is dense in high bytes; every $FF is stuffed.
        const auto b = static_cast<std::uint8_t>(random() % 3 == 0 ? 0xFF : random() & 0xFF);
        j.push_back(b);
        if (b == 0xFF) j.push_back(random() % 4 == 0 ? 0xFF : 0x00);
    }
    j.insert(j.end(), {0xFF, 0xD9});
    return j;
}

TBytes PngLike() {
    TBytes p = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    PutBE32(p, 13);
    Append(p, Text("IHDR"));
    p.resize(p.size() + 17, 1);
    PutBE32(p, 30000);
    Append(p, Text("IDAT"));
    Append(p, Junk(30000, 13));
    p.resize(p.size() + 4, 0);
    PutBE32(p, 0);
    Append(p, Text("IEND"));
    p.resize(p.size() + 4, 0xAE);
    return p;
}

// An MP4/M4A container: ftyp, a moov box and AAC data (random-like bits) in mdat.
TBytes M4aLike() {
    TBytes m;
    PutBE32(m, 24);
    Append(m, Text("ftypM4A "));
    PutBE32(m, 0);
    Append(m, Text("M4A isom"));
    PutBE32(m, 8 + 200);
    Append(m, Text("moov"));
    Append(m, Junk(200, 14));
    PutBE32(m, 8 + 40000);
    Append(m, Text("mdat"));
    Append(m, Junk(40000, 15));
    return m;
}

// ---- the table --------------------------------------------------------------------------------

enum class TOutcome {
    SameAsBare, // plays exactly the samples of the bare stream
    Plays,      // plays the tone pair for the expected length
    NoFrames,   // opens with no frame: the player and the tool refuse it
    Refused     // the constructor raises Message
};

struct TShape {
    const char* Name;
    std::function<TBytes()> Make;
    TOutcome Outcome;
    int SampleRate = 44100;
    std::int64_t Samples = 44100; // Plays: sample frames handed out
    const char* Message = "";
    bool Titled = false; // the hooks must see the TIT2 text (SongTitle)
};

class TTitleRecorder : public TCustomMpegAudio {
public:
    explicit TTitleRecorder(TByteStream& Stream) : TCustomMpegAudio(Stream) { Open(); }
    std::string Title;

protected:
    void ID3v2Frame(const char* FrameID, std::uint32_t Size, TByteStream& Stream) override {
        if (std::strcmp(FrameID, "TIT2") != 0) return;
        std::string data(Size, '\0');
        Stream.Read(data.data(), Size);
        Title = data.substr(data.empty() ? 0 : 1); // after the text encoding byte
    }
};

const std::string SongTitle(reinterpret_cast<const char*>(Title.data()) + 1, Title.size() - 1);

const TBytes& Bare() { return Encoded().Mp3; }
TBytes With(std::initializer_list<TBytes> Parts) {
    TBytes all;
    for (const auto& p : Parts) Append(all, p);
    return all;
}

const TShape Shapes[] = {
    {"Bare", [] { return Bare(); }, TOutcome::SameAsBare},
    {"Id3v23",
     [] {
         return With({Tag(3, 0, Frame3("TIT2", Title)), Bare()});
     },
     TOutcome::SameAsBare, 44100, 44100, "", true},
    {"Id3v23Picture",
     [] {
         return With({Tag(3, 0, With({Frame3("TIT2", Title), Frame3("APIC", Picture())})), Bare()});
     },
     TOutcome::SameAsBare, 44100, 44100, "", true},
    {"Id3v23ExtendedHeader",
     [] {
         return With(
             {Tag(3, 0x40, With({TBytes{0, 0, 0, 6, 0, 0, 0, 0, 0, 0}, Frame3("TIT2", Title)})), Bare()});
     },
     TOutcome::SameAsBare, 44100, 44100, "", true},
    {"Id3v24ExtendedHeader",
     [] {
         return With({Tag(4, 0x40, With({TBytes{0, 0, 0, 6, 1, 0}, Frame4("TIT2", Title)})), Bare()});
     },
     TOutcome::SameAsBare, 44100, 44100, "", true},
    {"Id3v23Unsynchronised",
     [] {
         return With({Tag(3, 0x80, Unsynchronised(With({Frame3("TIT2", Title), Frame3("APIC", Picture())}))),
                      Bare()});
     },
     TOutcome::SameAsBare, 44100, 44100, "", true},
    {"Id3v24FrameUnsynchronisedWithLength",
     [] {
         TBytes data;
         PutSyncSafe(data, static_cast<std::uint32_t>(Title.size()));
         Append(data, Unsynchronised(Title));
         return With({Tag(4, 0, Frame4("TIT2", data, 0x03)), Bare()});
     },
     TOutcome::SameAsBare, 44100, 44100, "", true},
    {"Id3v24Footer",
     [] {
         return With({Tag(4, 0x10, Frame4("TIT2", Title)), Bare()});
     },
     TOutcome::SameAsBare, 44100, 44100, "", true},
    {"TwoId3v2Tags",
     [] {
         return With({Tag(4, 0, Frame4("TPE1", Text("\3Band"))), Tag(3, 0, Frame3("TIT2", Title)), Bare()});
     },
     TOutcome::SameAsBare, 44100, 44100, "", true},
    // A frame claims more bytes than the tag holds: the title before it is still reported.
    {"Id3v23BrokenFrame",
     [] {
         TBytes broken = Frame3("APIC", Picture());
         broken[4] = 0x7F;
         return With({Tag(3, 0, With({Frame3("TIT2", Title), broken})), Bare()});
     },
     TOutcome::SameAsBare, 44100, 44100, "", true},
    {"Id3v23UndefinedFlag",
     [] {
         return With({Tag(3, 0x01, Frame3("TIT2", Title)), Bare()});
     },
     TOutcome::Refused, 44100, 0, "ID3v2 Tag Error!"},
    {"ApeAndId3v1AtTheEnd",
     [] {
         return With({Bare(), ApeTag(), Id3v1()});
     },
     TOutcome::SameAsBare},
    {"ApeAtTheEnd",
     [] {
         return With({Bare(), ApeTag()});
     },
     TOutcome::SameAsBare},
    // Sizes beyond the file: an APE footer that would cover everything is not believed, an
    // ID3v2 tag that does covers every frame (found by fuzzing: such sizes once looped forever).
    {"ApeFooterClaimingMoreThanTheFile",
     [] {
         TBytes t = ApeTag();
         TBytes footer(t.end() - 32, t.end());
         footer[15] = 0x7F;
         return With({Tag(3, 0, Frame3("TIT2", Title)), Bare(), footer});
     },
     TOutcome::SameAsBare, 44100, 44100, "", true},
    {"Id3v2ClaimingMoreThanTheFile",
     [] {
         TBytes t = Tag(3, 0, Frame3("TIT2", Title));
         t[6] = 0x7F;
         const TBytes ape = ApeTag();
         TBytes footer(ape.end() - 32, ape.end());
         footer[15] = 0x7F;
         return With({t, Bare(), footer});
     },
     TOutcome::NoFrames},
    {"JunkInFront",
     [] {
         return With({Junk(3000, 1), Bare()});
     },
     TOutcome::SameAsBare},
    {"FalseSyncsInFront",
     [] {
         return With({FalseSyncs(), Bare()});
     },
     TOutcome::SameAsBare},
    {"FalseSyncsBehindATag",
     [] {
         return With({Tag(3, 0, Frame3("TIT2", Title)), FalseSyncs(), Bare()});
     },
     TOutcome::SameAsBare, 44100, 44100, "", true},
    {"RiffWaveWrapper", [] { return RiffWrapped(Bare()); }, TOutcome::SameAsBare},
    // The second stream's tag and Info frame are skipped; both streams' 40 audio frames play,
    // trimmed by the first stream's delays (their sum is what one second leaves of 40 frames).
    {"TwoStreamsJoined",
     [] {
         return With({Bare(), Tag(3, 0, Frame3("TIT2", Title)), Bare()});
     },
     TOutcome::Plays, 44100, 2 * 40 * 1152 - (40 * 1152 - 44100)},
    {"Mpeg25At8kHz", [] { return Encoded().Mpeg25[0]; }, TOutcome::Plays, 8000, 8000},
    {"Mpeg25At11kHz", [] { return Encoded().Mpeg25[1]; }, TOutcome::Plays, 11025, 11025},
    {"Mpeg25At12kHz", [] { return Encoded().Mpeg25[2]; }, TOutcome::Plays, 12000, 12000},
    // A lone frame cut short may as well be a false header at the end of another kind of file.
    {"OnlyFrameCutShort", [] { return TBytes(Bare().begin(), Bare().begin() + 300); }, TOutcome::NoFrames},
    {"PcmWave", [] { return Encoded().Wav44; }, TOutcome::NoFrames},
    {"Flac", [] { return Encoded().Flac; }, TOutcome::NoFrames},
    {"OggVorbis", [] { return Encoded().Ogg; }, TOutcome::NoFrames},
    {"M4a", [] { return M4aLike(); }, TOutcome::NoFrames},
    {"Jpeg", [] { return JpegLike(); }, TOutcome::NoFrames},
    {"Png", [] { return PngLike(); }, TOutcome::NoFrames},
    {"RandomBytes", [] { return Junk(200000, 3); }, TOutcome::NoFrames},
};

void ExpectTonePair(const TDecoded& D, const char* Where) {
    const auto rate = static_cast<std::size_t>(D.SampleRate);
    const std::size_t start = rate * 3 / 10, n = rate / 4;
    ASSERT_GE(D.Left.size(), start + n);
    const struct {
        const std::vector<float>& Samples;
        double Hz, Amplitude;
    } channels[] = {{D.Left, 440, 0.5}, {D.Right, 1000, 0.25}};
    for (const auto& ch : channels) {
        const double f =
            DominantFrequency(ch.Samples, start, n, D.SampleRate, FrequencyStepHz, 100.0, 3000.0);
        EXPECT_NEAR(f, ch.Hz, FrequencyStepHz) << Where;
        const double rms = Rms(ch.Samples, start, n);
        EXPECT_NEAR(20.0 * std::log10(rms / (ch.Amplitude / std::sqrt(2.0))), 0.0, LevelToleranceDb) << Where;
    }
}

class TStreamShapeTest : public ::testing::TestWithParam<TShape> {};

TEST_P(TStreamShapeTest, PlaysOrIsRefusedAsExpected) {
    ASSERT_EQ(Encoded().Error, "");
    const TShape& c = GetParam();
    const TBytes data = c.Make();
    TMemoryByteStream source(data);
    if (c.Outcome == TOutcome::Refused) {
        try {
            TMpegAudio audio(source);
            FAIL() << "not refused";
        } catch (const EKEPError& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
        return;
    }
    std::unique_ptr<TTitleRecorder> audio;
    ASSERT_NO_THROW(audio = std::make_unique<TTitleRecorder>(source));
    if (c.Titled) {
        EXPECT_EQ(audio->Title, SongTitle);
    }
    if (c.Outcome == TOutcome::NoFrames) {
        EXPECT_EQ(audio->TotalNumberOfFrames(), 0);
        std::vector<float> l(4096, 1.0f), r(4096, 1.0f);
        audio->GetSamples(l.data(), r.data(), 4096);
        EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](float v) { return v == 0.0f; })) << "never noise";
        return;
    }
    EXPECT_EQ(audio->SampleRate(), c.SampleRate);
    const TDecoded d = DecodeAll(*audio);
    if (c.Outcome == TOutcome::SameAsBare) {
        TMemoryByteStream bareSource(Bare());
        TMpegAudio bare(bareSource);
        const TDecoded expected = DecodeAll(bare);
        EXPECT_EQ(d.Frames, expected.Frames);
        EXPECT_EQ(d.Left, expected.Left);
        EXPECT_EQ(d.Right, expected.Right);
        EXPECT_EQ(d.Left.size(), 44100u) << "one second, the LAME delays trimmed";
    } else {
        EXPECT_EQ(static_cast<std::int64_t>(d.Left.size()), c.Samples);
    }
    ExpectTonePair(d, "start");
    if (std::string(c.Name) == "TwoStreamsJoined") {
        TDecoded second = d;
        const auto half = d.Left.size() / 2 + 2000;
        second.Left.erase(second.Left.begin(), second.Left.begin() + static_cast<std::ptrdiff_t>(half));
        second.Right.erase(second.Right.begin(), second.Right.begin() + static_cast<std::ptrdiff_t>(half));
        ExpectTonePair(second, "second stream");
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, TStreamShapeTest, ::testing::ValuesIn(Shapes),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// MPEG 2.5 against the reference decoder, sample for sample over the whole (gapless) length.
TEST(TMpeg25Test, MatchesTheReferenceDecodingAtEachRate) {
    ASSERT_EQ(Encoded().Error, "");
    const int rates[3] = {8000, 11025, 12000};
    for (int k = 0; k < 3; ++k) {
        TMemoryByteStream source(Encoded().Mpeg25[k]);
        TMpegAudio audio(source);
        EXPECT_EQ(audio.Header().Version(), TMpegVersion::mvMpeg25);
        EXPECT_EQ(audio.SampleRate(), rates[k]);
        const TDecoded d = DecodeAll(audio);
        const std::vector<float>& ref = Encoded().Reference25[k];
        ASSERT_EQ(d.Left.size() * 2, ref.size()) << rates[k];
        double sum = 0.0, mx = 0.0;
        for (std::size_t i = 0; i < d.Left.size(); ++i)
            for (int ch = 0; ch < 2; ++ch) {
                const double diff =
                    double((ch ? d.Right : d.Left)[i]) - ref[2 * i + static_cast<std::size_t>(ch)];
                sum += diff * diff;
                mx = std::max(mx, std::abs(diff));
            }
        const double rms = std::sqrt(sum / double(ref.size()));
        std::cout << "[ MPEG 2.5 ] " << rates[k] << " Hz: RMS " << 20.0 * std::log10(rms + 1e-30)
                  << " dB, max " << mx << "\n";
        EXPECT_LE(rms, FloatRmsLimit) << rates[k];
        EXPECT_LE(mx, FloatMaxLimit) << rates[k];
    }
}

// A stream cut at an arbitrary point (as a tagger or a download leaves it) plays from the first
// whole frame on; the bytes before it never refuse the file.
TEST(TStreamCutTest, EveryCutPointInTheFirstFramesPlays) {
    ASSERT_EQ(Encoded().Error, "");
    const TBytes& bare = Bare();
    for (std::size_t cut = 1; cut < 3000; cut += 7) {
        const TBytes data(bare.begin() + static_cast<std::ptrdiff_t>(cut), bare.end());
        TMemoryByteStream source(data);
        try {
            TMpegAudio audio(source);
            EXPECT_GE(audio.TotalNumberOfFrames(), 40 - 1 - static_cast<int>(cut / 417)) << cut;
        } catch (const EKEPError& e) {
            ADD_FAILURE() << "cut at " << cut << ": " << e.what();
        }
    }
}

} // namespace
