#include "KEP_MpegAudio.h"

#include "KEP_MpegAudioLayer3.h"
#include "KEP_MpegLayer12.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int DefaultFrameSamples = 1152; // zeros handed out per step when no frame was ever found
// Samples by which a Layer III decoder's output lags the encoder's input (the filter banks).
constexpr int Layer3DecoderDelay = 529;
// Tags larger than this are skipped by their size without looking at their frames.
constexpr std::uint32_t LargestWalkedTag = 16u << 20;

const char* const HookedFrames[] = {"TALB", "TPE2", "TCON", "PRIV", "TLAN",
                                    "TPE1", "TPUB", "TRCK", "TIT2", "TYER"};

std::uint32_t SyncSafe(const std::uint8_t* b) {
    return (std::uint32_t(b[0] & 0x7F) << 21) | (std::uint32_t(b[1] & 0x7F) << 14) |
           (std::uint32_t(b[2] & 0x7F) << 7) | std::uint32_t(b[3] & 0x7F);
}

std::uint32_t BigEndian32(const std::uint8_t* b) {
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

std::uint32_t LittleEndian32(const std::uint8_t* b) {
    return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
           (std::uint32_t(b[3]) << 24);
}

// Undoes unsynchronisation: every $FF $00 pair becomes $FF.
void Resynchronise(std::vector<std::uint8_t>& Bytes) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < Bytes.size(); ++i) {
        Bytes[out++] = Bytes[i];
        if (Bytes[i] == 0xFF && i + 1 < Bytes.size() && Bytes[i + 1] == 0x00) ++i;
    }
    Bytes.resize(out);
}

// Undefined flag bits of the tag header by major version; a header with any of them set is not
// one this reader understands.
std::uint8_t UndefinedHeaderFlags(int Major) {
    if (Major == 2) return 0x3F;
    if (Major == 3) return 0x1F;
    return 0x0F;
}

} // namespace

TCustomMpegAudio::TCustomMpegAudio()
    : FHeader(std::make_unique<THeader>()), FBuffer(std::make_unique<TStereoBuffer>()),
      FLayer12(std::make_unique<TLayer12Decoder>()) {
    for (int c = 0; c < 2; ++c) {
        FFilter[c] = std::make_unique<TSynthesisFilter>();
        // First filter = channel 0, second = channel 1.
        FFilter[c]->SetPcmTarget(FBuffer.get(), c);
    }
}

TCustomMpegAudio::TCustomMpegAudio(const std::string& FileName) : TCustomMpegAudio() {
    FBitStream = std::make_unique<TBitStream>(FileName);
}

TCustomMpegAudio::TCustomMpegAudio(TByteStream& Stream) : TCustomMpegAudio() {
    FBitStream = std::make_unique<TBitStream>(Stream);
}

TCustomMpegAudio::~TCustomMpegAudio() = default;

void TCustomMpegAudio::ID3v2Frame(const char*, std::uint32_t, TByteStream&) {}

void TCustomMpegAudio::Open() {
    ReadEndTags();
    ReadID3v2();
    ReadWrapper();
    FBitStream->SetDataEnd(FDataEnd);
    FBitStream->RewindSource(FID3v2TagEnd);
    FAudioStart = FID3v2TagEnd;
    ReadInfoFrame();
    Scan();
    RestartTrim();
    FBitStream->RewindSource(FAudioStart);
    FFrameLoaded = LoadAudioFrame();
}

// ID3v1 (128 bytes, "TAG") is the very last; an APEv2 tag, with its 32-byte footer, may stand
// before it or at the end itself. The audio data ends before both.
void TCustomMpegAudio::ReadEndTags() {
    TByteStream& s = FBitStream->Source();
    FDataEnd = s.Size();
    if (FDataEnd >= 128) {
        std::array<std::uint8_t, 128> tag{};
        s.Seek(FDataEnd - 128, TSeekOrigin::soBeginning);
        if (s.Read(tag.data(), tag.size()) == tag.size() && std::memcmp(tag.data(), "TAG", 3) == 0) {
            FID3v1Tag = tag;
            FDataEnd -= 128;
        }
    }
    if (FDataEnd >= 32) {
        std::uint8_t footer[32];
        s.Seek(FDataEnd - 32, TSeekOrigin::soBeginning);
        if (s.Read(footer, 32) == 32 && std::memcmp(footer, "APETAGEX", 8) == 0) {
            // The size counts items and footer; a header in front adds 32 bytes.
            std::int64_t length = LittleEndian32(footer + 12);
            if (footer[23] & 0x80) length += 32;
            // A footer that claims more than the file holds is no tag of this file.
            if (length >= 32 && length <= FDataEnd) FDataEnd -= length;
        }
    }
    s.Seek(0, TSeekOrigin::soBeginning);
}

// Several tags may follow one another (a tagger that prepends a new tag leaves the old one).
void TCustomMpegAudio::ReadID3v2() {
    TByteStream& s = FBitStream->Source();
    std::int64_t position = 0;
    while (position + 10 <= FDataEnd) {
        s.Seek(position, TSeekOrigin::soBeginning);
        std::uint8_t head[10];
        if (s.Read(head, 10) != 10) break;
        const std::int64_t length = TBitStream::TagLengthAt(head, 10);
        if (length == 0 || std::memcmp(head, "ID3", 3) != 0) break;
        if (head[5] & UndefinedHeaderFlags(head[3])) throw EKEPError("ID3v2 Tag Error!");
        WalkID3v2(head, position + 10);
        position = std::min(position + length, FDataEnd);
    }
    FID3v2TagEnd = position;
    s.Seek(position, TSeekOrigin::soBeginning);
}

// Reads the frames of one tag for the hooks. The tag's size says where it ends whatever its
// content holds, so a frame that cannot be read ends the walk, never the file.
void TCustomMpegAudio::WalkID3v2(const std::uint8_t* Head, std::int64_t BodyStart) {
    const int major = Head[3];
    const std::uint32_t size = SyncSafe(Head + 6);
    if (major < 3 || major > 4 || size > LargestWalkedTag) return; // 2.2: 6-byte frame headers
    // A size that claims more than the file holds is walked as far as the audio data goes.
    const std::int64_t present = std::max<std::int64_t>(0, FDataEnd - BodyStart);
    TByteStream& s = FBitStream->Source();
    std::vector<std::uint8_t> body(static_cast<std::size_t>(std::min<std::int64_t>(size, present)));
    s.Seek(BodyStart, TSeekOrigin::soBeginning);
    body.resize(s.Read(body.data(), body.size()));
    const bool tagUnsync = (Head[5] & 0x80) != 0;
    // In 2.3 the whole tag is unsynchronised, extended header included; 2.4 does it per frame.
    if (tagUnsync && major == 3) Resynchronise(body);
    std::size_t at = 0;
    if (Head[5] & 0x40) {
        if (body.size() < 4) return;
        // 2.3: the size excludes its own four bytes; 2.4: a sync-safe size of the whole header.
        const std::uint32_t extended = major == 3 ? BigEndian32(body.data()) + 4 : SyncSafe(body.data());
        at = extended;
    }
    while (at + 10 <= body.size()) {
        const std::uint8_t* frame = body.data() + at;
        if (frame[0] == 0) break; // padding
        for (int i = 0; i < 4; ++i)
            if (!std::isalnum(frame[i])) return;
        const std::uint32_t frameSize = major == 3 ? BigEndian32(frame + 4) : SyncSafe(frame + 4);
        if (frameSize == 0 || frameSize > body.size() - at - 10) return;
        std::vector<std::uint8_t> data(frame + 10, frame + 10 + frameSize);
        if (major == 4) {
            const std::uint8_t format = frame[9];
            // A data length indicator (four sync-safe bytes) precedes the data it describes.
            if (format & 0x01)
                data.erase(data.begin(), data.begin() + std::min<std::ptrdiff_t>(4, ssize(data)));
            if ((format & 0x02) || tagUnsync) Resynchronise(data);
        }
        const char id[5] = {char(frame[0]), char(frame[1]), char(frame[2]), char(frame[3]), 0};
        for (const char* hooked : HookedFrames)
            if (std::memcmp(id, hooked, 4) == 0) {
                TMemoryByteStream frameData(data);
                ID3v2Frame(id, static_cast<std::uint32_t>(data.size()), frameData);
                break;
            }
        at += 10 + frameSize;
    }
}

// MPEG audio in a RIFF/WAVE file (format $50 or $55): the data chunk holds the stream. Other
// WAVE files hold no MPEG audio; their samples are left to the search, which finds no frames.
void TCustomMpegAudio::ReadWrapper() {
    TByteStream& s = FBitStream->Source();
    std::uint8_t head[12];
    s.Seek(FID3v2TagEnd, TSeekOrigin::soBeginning);
    if (s.Read(head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return;
    std::int64_t position = FID3v2TagEnd + 12;
    bool mpeg = false;
    for (int chunks = 0; chunks < 64; ++chunks) {
        std::uint8_t chunk[10];
        s.Seek(position, TSeekOrigin::soBeginning);
        if (s.Read(chunk, 10) < 8) return;
        const std::int64_t size = LittleEndian32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            const int format = chunk[8] | (chunk[9] << 8);
            mpeg = format == 0x50 || format == 0x55;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (mpeg) {
                FID3v2TagEnd = position + 8;
                FDataEnd = std::min(FDataEnd, position + 8 + size);
            }
            return;
        }
        position += 8 + size + (size & 1);
    }
}

bool TCustomMpegAudio::IsInfoFrame(std::uint32_t& Delay, std::uint32_t& Padding, bool& HasDelays) {
    HasDelays = false;
    if (FHeader->Layer() != 3) return false;
    TBitStream& b = *FBitStream;
    const TBitStream::TCursor saved = b.Cursor();
    const bool mpeg1 = FHeader->Version() == TMpegVersion::mvMpeg1;
    const bool mono = FHeader->Mode() == TMpegMode::mmSingleChannel;
    const int sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    auto bytesAt = [&b](int Offset, int Count) {
        b.SetCursor({0, 0});
        for (int i = 0; i < Offset; ++i) b.GetBits(8);
        return b.GetBits(8 * Count);
    };
    const int xing = sideInfo + (FHeader->HasCRC() ? 2 : 0);
    const std::uint32_t tag = bytesAt(xing, 4);
    bool info = tag == 0x58696E67u || tag == 0x496E666Fu; // "Xing", "Info"
    if (info) {
        const std::uint32_t flags = bytesAt(xing + 4, 4);
        FInfoFrameCount =
            (flags & 1) ? static_cast<int>(std::min<std::uint32_t>(bytesAt(xing + 8, 4), 1u << 24)) : 0;
        int lame = xing + 8 + ((flags & 1) ? 4 : 0) + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) +
                   ((flags & 8) ? 4 : 0);
        const std::uint32_t encoder = bytesAt(lame, 4);
        if (encoder == 0x4C414D45u || encoder == 0x4C617666u || encoder == 0x4C617663u) { // LAME Lavf Lavc
            const std::uint32_t delays = bytesAt(lame + 21, 3);
            Delay = delays >> 12;
            Padding = delays & 0xFFFu;
            HasDelays = true;
        }
    } else {
        info = bytesAt(32, 4) == 0x56425249u; // "VBRI", at a fixed place after the header
    }
    b.SetCursor(saved);
    return info;
}

// The information frame that encoders put first carries no audio: it is never played. Its
// LAME extension says how many samples the encoder added at the start and the end.
void TCustomMpegAudio::ReadInfoFrame() {
    TCRC16* crc = nullptr;
    FHasDelays = false;
    if (!FHeader->ReadHeader(*FBitStream, crc)) return;
    std::uint32_t delay = 0, padding = 0;
    bool hasDelays = false;
    if (IsInfoFrame(delay, padding, hasDelays)) {
        FAudioStart = FBitStream->StreamPosition();
        FHasDelays = hasDelays;
        FEncoderDelay = static_cast<int>(delay);
        FEncoderPadding = static_cast<int>(padding);
        FInfoFrames = FInfoFrameCount;
    }
    FBitStream->RewindSource(FAudioStart);
}

bool TCustomMpegAudio::LoadAudioFrame() {
    for (;;) {
        if (!FHeader->ReadHeader(*FBitStream, FCRC)) return false;
        std::uint32_t delay = 0, padding = 0;
        bool hasDelays = false;
        if (!IsInfoFrame(delay, padding, hasDelays)) return true;
    }
}

void TCustomMpegAudio::Scan() {
    FTotalLength = 0.0f;
    FRawNumberOfSamples = 0;
    FTotalNumberOfFrames = 0;
    FBitStream->RewindSource(FAudioStart);
    TCRC16* crc = nullptr;
    while (FHeader->ReadHeader(*FBitStream, crc)) {
        std::uint32_t delay = 0, padding = 0;
        bool hasDelays = false;
        if (IsInfoFrame(delay, padding, hasDelays)) continue;
        FTotalLength += FHeader->MsPerFrame();
        FRawNumberOfSamples += FHeader->SamplesPerFrame();
        ++FTotalNumberOfFrames;
    }
}

bool TCustomMpegAudio::Trimming() const { return FGapless && FHasDelays && FHeader->Layer() == 3; }

// The padding sits in the last frames: when the stream ends before the frame count of the
// information frame, what was decoded plays out except the delays at the start.
std::int64_t TCustomMpegAudio::TotalNumberOfSamples() const {
    if (!Trimming()) return FRawNumberOfSamples;
    std::int64_t total = FRawNumberOfSamples - FEncoderDelay - FEncoderPadding;
    if (FInfoFrames > FTotalNumberOfFrames) {
        const std::int64_t expected =
            std::int64_t(FInfoFrames) * FHeader->SamplesPerFrame() - FEncoderDelay - FEncoderPadding;
        total = std::min(expected, FRawNumberOfSamples - FEncoderDelay - Layer3DecoderDelay);
    }
    return std::max<std::int64_t>(0, total);
}

void TCustomMpegAudio::RestartTrim() {
    FSkipLeft = Trimming() ? FEncoderDelay + Layer3DecoderDelay : 0;
    FTrimmedLeft = TotalNumberOfSamples();
}

void TCustomMpegAudio::SetGapless(bool Value) {
    if (Value == FGapless) return;
    FGapless = Value;
    RestartTrim();
}

void TCustomMpegAudio::DecodeFrame() {
    const int layer = FHeader->Layer();
    if (layer != FLayer) {
        if (layer == 3)
            FLayer3 = std::make_unique<TLayer3Decoder>(*FBitStream, *FHeader, *FFilter[0], *FFilter[1]);
        else
            FLayer3.reset();
        FLayer = layer;
    }
    if (layer == 3)
        FLayer3->Decode();
    else
        FLayer12->Decode(*FBitStream, *FHeader, FCRC, *FFilter[0], *FFilter[1]);
    // A listener expects a single-channel stream on both ears.
    if (FHeader->Mode() == TMpegMode::mmSingleChannel) {
        const int n = std::min(FHeader->SamplesPerFrame(), TStereoBuffer::Capacity);
        std::copy(FBuffer->Data(0), FBuffer->Data(0) + n, FBuffer->Data(1));
    }
}

void TCustomMpegAudio::EndOfStream() {
    FBuffer->Clear();
    if (OnEndOfFile) OnEndOfFile(this);
}

int TCustomMpegAudio::GetSamples(float* Left, float* Right, int Count) {
    if (!Trimming()) return RawSamples(Left, Right, Count);
    int total = 0;
    while (total < Count) {
        if (FSkipLeft > 0) {
            const int n = static_cast<int>(std::min<std::int64_t>(FSkipLeft, TStereoBuffer::Capacity));
            RawSamples(nullptr, nullptr, n);
            FSkipLeft -= n;
        } else if (FTrimmedLeft > 0) {
            const int n = static_cast<int>(std::min<std::int64_t>(FTrimmedLeft, Count - total));
            RawSamples(Left ? Left + total : nullptr, Right ? Right + total : nullptr, n);
            FTrimmedLeft -= n;
            total += n;
        } else {
            // A handler that rewinds continues the stream within this call: a loop has no gap.
            if (OnEndOfFile) OnEndOfFile(this);
            if (FTrimmedLeft > 0) continue;
            if (Left) std::fill(Left + total, Left + Count, 0.0f);
            if (Right) std::fill(Right + total, Right + Count, 0.0f);
            total = Count;
        }
    }
    return total;
}

int TCustomMpegAudio::RawSamples(float* Left, float* Right, int Count) {
    int total = 0;
    bool framesLeft = true;
    while (total < Count) {
        if (FReadPosition == 0) {
            FBuffer->ResetWritePositions();
            if (framesLeft && FFrameLoaded) {
                FSamplesInFrame = FHeader->SamplesPerFrame();
                FFrameLoaded = false;
                DecodeFrame();
                FDecodedPosition += FSamplesInFrame;
                FFrameLoaded = LoadAudioFrame();
                if (FFrameLoaded && OnNewFrame) OnNewFrame(this);
            } else {
                framesLeft = false;
                if (FSamplesInFrame <= 0) FSamplesInFrame = DefaultFrameSamples;
                // Trimmed playback ends by its own count, before the frames run out.
                if (Trimming())
                    FBuffer->Clear();
                else
                    EndOfStream();
            }
        }
        const int n = std::min(FSamplesInFrame - FReadPosition, Count - total);
        if (Left)
            std::copy(FBuffer->Data(0) + FReadPosition, FBuffer->Data(0) + FReadPosition + n, Left + total);
        if (Right)
            std::copy(FBuffer->Data(1) + FReadPosition, FBuffer->Data(1) + FReadPosition + n, Right + total);
        FReadPosition += n;
        total += n;
        if (FReadPosition >= FSamplesInFrame) FReadPosition = 0;
    }
    return total;
}

void TCustomMpegAudio::Reset() {
    FDecodedPosition = 0;
    if (Trimming()) {
        // A seamless loop needs the start decoded exactly as the first time: no history of the
        // filter banks or the bit reservoir from the end, no frame left over.
        for (auto& filter : FFilter) filter->Reset();
        FLayer3.reset();
        FLayer = 0;
        FBuffer->Clear();
        FReadPosition = 0;
        FBitStream->RewindSource(FAudioStart);
        FFrameLoaded = LoadAudioFrame();
        RestartTrim();
        return;
    }
    // The loaded frame keeps its read position (just past its CRC word) so that it still decodes;
    // once the end was reached there is no undecoded frame left, so the first one is loaded.
    FBitStream->RewindSource(FAudioStart);
    if (!FFrameLoaded) FFrameLoaded = LoadAudioFrame();
}
