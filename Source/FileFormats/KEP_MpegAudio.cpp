#include "KEP_MpegAudio.h"

#include "KEP_MpegLayer12.h"

#include <algorithm>
#include <cstring>

#if __has_include("KEP_MpegAudioLayer3.h")
#include "KEP_MpegAudioLayer3.h"
#define KEP_HAVE_LAYER3 1
#else
class TLayer3Decoder {};
#define KEP_HAVE_LAYER3 0
#endif

namespace {

constexpr int DefaultFrameSamples = 1152; // zeros handed out per step when no frame was ever found

const char* const HookedFrames[] = {"TALB", "TPE2", "TCON", "PRIV", "TLAN",
                                    "TPE1", "TPUB", "TRCK", "TIT2", "TYER"};

std::uint32_t SyncSafe(const std::uint8_t* b) {
    return (std::uint32_t(b[0] & 0x7F) << 21) | (std::uint32_t(b[1] & 0x7F) << 14) |
           (std::uint32_t(b[2] & 0x7F) << 7) | std::uint32_t(b[3] & 0x7F);
}

std::uint32_t BigEndian32(const std::uint8_t* b) {
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

} // namespace

TCustomMpegAudio::TCustomMpegAudio()
    : FHeader(std::make_unique<THeader>()), FBuffer(std::make_unique<TStereoBuffer>()),
      FLayer12(std::make_unique<TLayer12Decoder>()) {
    for (auto& filter : FFilter) {
        filter = std::make_unique<TSynthesisFilter>();
        filter->OnPcmSamples = [this](TSynthesisFilter* Sender, const float* Samples, int Count) {
            PcmSamples(Sender, Samples, Count);
        };
    }
}

TCustomMpegAudio::TCustomMpegAudio(const std::string& FileName) : TCustomMpegAudio() {
    FBitStream = std::make_unique<TBitStream>(FileName);
}

TCustomMpegAudio::TCustomMpegAudio(TByteStream& Stream) : TCustomMpegAudio() {
    FBitStream = std::make_unique<TBitStream>(Stream);
}

TCustomMpegAudio::~TCustomMpegAudio() = default;

void TCustomMpegAudio::PcmSamples(TSynthesisFilter* Sender, const float* Samples, int Count) {
    FBuffer->Append(Sender == FFilter[0].get() ? 0 : 1, Samples, Count);
}

void TCustomMpegAudio::ID3v2Frame(const char*, std::uint32_t, TByteStream&) {}

void TCustomMpegAudio::Open() {
    ReadID3v1();
    ReadID3v2();
    Scan();
    FBitStream->RewindSource(FID3v2TagEnd);
    FFrameLoaded = FHeader->ReadHeader(*FBitStream, FCRC);
}

void TCustomMpegAudio::ReadID3v1() {
    TByteStream& s = FBitStream->Source();
    if (s.Size() < 128) return;
    std::array<std::uint8_t, 128> tag{};
    s.Seek(-128, TSeekOrigin::soEnd);
    if (s.Read(tag.data(), tag.size()) == tag.size() && std::memcmp(tag.data(), "TAG", 3) == 0)
        FID3v1Tag = tag;
    s.Seek(0, TSeekOrigin::soBeginning);
}

void TCustomMpegAudio::ReadID3v2() {
    TByteStream& s = FBitStream->Source();
    s.Seek(0, TSeekOrigin::soBeginning);
    if (s.Size() < 10) return;
    std::uint8_t head[10];
    if (s.Read(head, 10) != 10 || std::memcmp(head, "ID3", 3) != 0) {
        s.Seek(0, TSeekOrigin::soBeginning);
        return;
    }
    const int majorVersion = head[3];
    if (head[5] & 0x1F) throw EKEPError("ID3v2 Tag Error!");
    const std::int64_t tagEnd = static_cast<std::int64_t>(SyncSafe(head + 6)) + 10;
    // Version 2.2 frames have 6-byte headers; such tags are skipped whole by their size.
    while (majorVersion >= 3 && s.Position() < tagEnd) {
        std::uint8_t frame[10];
        if (s.Read(frame, 10) != 10) break;
        if ((frame[8] & 0x1F) || (frame[9] & 0x1F)) throw EKEPError("ID3v2 Tag Error!");
        if (frame[0] == 0 && frame[1] == 0 && frame[2] == 0 && frame[3] == 0) break;
        const std::uint32_t size = majorVersion == 3 ? BigEndian32(frame + 4) : SyncSafe(frame + 4);
        if (size == 0) break;
        const std::int64_t dataStart = s.Position();
        char id[5] = {char(frame[0]), char(frame[1]), char(frame[2]), char(frame[3]), 0};
        for (const char* hooked : HookedFrames)
            if (std::memcmp(id, hooked, 4) == 0) {
                ID3v2Frame(id, size, s);
                break;
            }
        s.Seek(dataStart + size, TSeekOrigin::soBeginning);
    }
    FID3v2TagEnd = std::min(tagEnd, s.Size());
    s.Seek(FID3v2TagEnd, TSeekOrigin::soBeginning);
}

void TCustomMpegAudio::Scan() {
    FTotalLength = 0.0f;
    FTotalNumberOfSamples = 0;
    FTotalNumberOfFrames = 0;
    TCRC16* crc = nullptr;
    while (FHeader->ReadHeader(*FBitStream, crc)) {
        FTotalLength += FHeader->MsPerFrame();
        FTotalNumberOfSamples += FHeader->SamplesPerFrame();
        ++FTotalNumberOfFrames;
    }
}

void TCustomMpegAudio::DecodeFrame() {
    const int layer = FHeader->Layer();
    if (layer != FLayer) {
#if KEP_HAVE_LAYER3
        if (layer == 3)
            FLayer3 = std::make_unique<TLayer3Decoder>(*FBitStream, *FHeader, *FFilter[0], *FFilter[1]);
        else
            FLayer3.reset();
#endif
        FLayer = layer;
    }
    if (layer == 3) {
#if KEP_HAVE_LAYER3
        FLayer3->Decode();
#endif
    } else {
        FLayer12->Decode(*FBitStream, *FHeader, FCRC, *FFilter[0], *FFilter[1]);
    }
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
                FFrameLoaded = FHeader->ReadHeader(*FBitStream, FCRC);
                if (FFrameLoaded && OnNewFrame) OnNewFrame(this);
            } else {
                framesLeft = false;
                if (FSamplesInFrame <= 0) FSamplesInFrame = DefaultFrameSamples;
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
    // The loaded frame keeps its read position (just past its CRC word) so that it still decodes;
    // once the end was reached there is no undecoded frame left, so the first one is loaded.
    FBitStream->RewindSource(FID3v2TagEnd);
    if (!FFrameLoaded) FFrameLoaded = FHeader->ReadHeader(*FBitStream, FCRC);
}
