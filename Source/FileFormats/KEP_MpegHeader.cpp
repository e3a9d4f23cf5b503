#include "KEP_MpegHeader.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr std::uint32_t SyncMask = 0xFFF80C00u; // syncword, ID, sampling_frequency
constexpr std::uint32_t ModeBits = 0x000000C0u;

int SideInfoBytes(TMpegVersion Version, bool SingleChannel) {
    if (Version == TMpegVersion::mvMpeg1) return SingleChannel ? 17 : 32;
    return SingleChannel ? 9 : 17;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// TBitStream

TBitStream::TBitStream(TByteStream& Source) : FSource(&Source) { Reset(); }

TBitStream::TBitStream(const std::string& FileName)
    : FOwnedSource(std::make_unique<TFileByteStream>(FileName)), FSource(FOwnedSource.get()) {
    Reset();
}

TBitStream::~TBitStream() = default;

void TBitStream::Reset() {
    RewindSource(0);
    FWordIndex = 0;
    FBitIndex = 0;
}

void TBitStream::RewindSource(std::int64_t Position) {
    FSource->Seek(Position, TSeekOrigin::soBeginning);
    FCurrentFrame = -1;
}

// Free format and the forbidden bit rate have no frame length the reader could use, and the
// reserved layer code names no layer: such words are never frame headers.
bool TBitStream::AcceptableHeader(std::uint32_t Header) {
    if ((Header & 0xFFF00000u) != 0xFFF00000u) return false;
    const std::uint32_t layerCode = (Header >> 17) & 3u;
    const std::uint32_t bitrateIndex = (Header >> 12) & 15u;
    return layerCode != 0 && bitrateIndex != 0 && bitrateIndex != 15;
}

bool TBitStream::SyncHeader(std::uint32_t& Header, bool Strict) {
    std::uint8_t bytes[4];
    FSkippedBytes = 0;
    if (FSource->Read(bytes, 4) != 4) return false;
    std::uint32_t word = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
                         (std::uint32_t(bytes[2]) << 8) | bytes[3];
    // Sliding one byte at a time is the same search as reading four bytes and stepping back three.
    std::uint8_t next[256];
    int nextCount = 0;
    int nextIndex = 0;
    for (;;) {
        bool accepted = AcceptableHeader(word);
        if (accepted && Strict)
            accepted = (word & SyncMask) == (FSyncWord & SyncMask) &&
                       (((word & ModeBits) == ModeBits) == FSingleChannel);
        if (accepted) break;
        if (nextIndex == nextCount) {
            nextCount = static_cast<int>(FSource->Read(next, sizeof(next)));
            nextIndex = 0;
            if (nextCount == 0) return false;
        }
        word = (word << 8) | next[nextIndex++];
        ++FSkippedBytes;
    }
    // Give back what was read ahead beyond the header.
    if (nextIndex < nextCount) FSource->Seek(nextIndex - nextCount, TSeekOrigin::soCurrent);
    Header = word;
    ++FCurrentFrame;
    return true;
}

void TBitStream::SetSyncWord(std::uint32_t Header) {
    FSyncWord = Header & 0xFFF80CC0u;
    FSingleChannel = (Header & ModeBits) == ModeBits;
}

// Audio data is full of byte pairs that look like a syncword. The first header of a stream is
// taken only when the next frame's header (or the end of the data, or a tag) follows it; else the
// search goes on one byte after it.
bool TBitStream::FollowedByFrame(std::uint32_t Header, int FrameLength) {
    const std::int64_t start = FSource->Position() - 4;
    FSource->Seek(start + FrameLength, TSeekOrigin::soBeginning);
    std::uint8_t b[4];
    bool followed = FSource->Read(b, 4) < 4;
    if (!followed) {
        const std::uint32_t word =
            (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
        followed = AcceptableHeader(word) && (word & SyncMask) == (Header & SyncMask) &&
                   ((word & ModeBits) == ModeBits) == ((Header & ModeBits) == ModeBits);
        followed = followed || std::memcmp(b, "TAG", 3) == 0 || std::memcmp(b, "ID3", 3) == 0;
    }
    if (followed) {
        FSource->Seek(start + 4, TSeekOrigin::soBeginning);
    } else {
        FSource->Seek(start + 1, TSeekOrigin::soBeginning);
        --FCurrentFrame;
    }
    return followed;
}

bool TBitStream::ReadFrameData(int ByteCount) {
    if (ByteCount < 0 || ByteCount > FrameBufferBytes) return false;
    const int oldWords = (FPayloadLength + 3) / 4;
    auto* bytes = reinterpret_cast<std::uint8_t*>(FBuffer.data());
    const std::size_t got = FSource->Read(bytes, static_cast<std::size_t>(ByteCount));
    const int newLength = static_cast<int>(got);
    const int newWords = (newLength + 3) / 4;
    std::memset(bytes + newLength, 0, static_cast<std::size_t>(newWords * 4 - newLength));
    for (int i = 0; i < newWords; ++i) FBuffer[i] = __builtin_bswap32(FBuffer[i]);
    for (int i = newWords; i < oldWords; ++i) FBuffer[i] = 0;
    FPayloadLength = newLength;
    FWordIndex = 0;
    FBitIndex = 0;
    return newLength == ByteCount;
}

// ---------------------------------------------------------------------------------------------
// THeader

THeader::THeader() = default;
THeader::~THeader() = default;

void THeader::DecodeHeader(std::uint32_t Header) {
    FHeaderValue = Header;
    if (!FFirstHeaderSeen) {
        FVersion = ((Header >> 19) & 1u) ? TMpegVersion::mvMpeg1 : TMpegVersion::mvMpeg2;
        FSampleFrequency = static_cast<int>((Header >> 10) & 3u);
    }
    FLayer = 4 - static_cast<int>((Header >> 17) & 3u);
    FProtectionBit = ((Header >> 16) & 1u) != 0;
    FBitrateIndex = static_cast<int>((Header >> 12) & 15u);
    FPaddingBit = static_cast<int>((Header >> 9) & 1u);
    FMode = static_cast<TMpegMode>((Header >> 6) & 3u);
    FModeExtension = static_cast<int>((Header >> 4) & 3u);
    FCopyright = ((Header >> 3) & 1u) != 0;
    FOriginal = ((Header >> 2) & 1u) != 0;

    FIntensityStereoBound = FMode == TMpegMode::mmJointStereo ? FModeExtension * 4 + 4 : 0;

    if (FLayer == 1) {
        FNumberOfSubbands = 32;
    } else if (FVersion == TMpegVersion::mvMpeg2) {
        FLayer2Table = TLayer2Table::ltLsf;
        FNumberOfSubbands = KEP_Layer2AllocTables[static_cast<int>(FLayer2Table)].SubbandLimit;
    } else {
        const int index = ChannelBitrateIndex();
        if (index == 1 || index == 2)
            FLayer2Table = FSampleFrequency == 2 ? TLayer2Table::ltD : TLayer2Table::ltC;
        else if (FSampleFrequency == 1 || (index >= 3 && index <= 5))
            FLayer2Table = TLayer2Table::ltA;
        else
            FLayer2Table = TLayer2Table::ltB;
        FNumberOfSubbands = KEP_Layer2AllocTables[static_cast<int>(FLayer2Table)].SubbandLimit;
    }
    FIntensityStereoBound = std::min(FIntensityStereoBound, FNumberOfSubbands);
}

int THeader::ChannelBitrateIndex() const {
    if (FMode == TMpegMode::mmSingleChannel) return FBitrateIndex;
    return FBitrateIndex == 4 ? 1 : FBitrateIndex - 4;
}

int THeader::FrameLengthOf(std::uint32_t Header) {
    THeader probe;
    probe.DecodeHeader(Header);
    return probe.CalculateFrameSize() + 4;
}

bool THeader::ReadHeader(TBitStream& Stream, TCRC16*& CRC) {
    std::uint32_t header = 0;
    const std::uint32_t previous = FHeaderValue;
    if (!FFirstHeaderSeen) {
        for (;;) {
            if (!Stream.SyncHeader(header, false)) return false;
            if (((header >> 10) & 3u) == 3u) throw EKEPError("Header not supported");
            if (Stream.FollowedByFrame(header, FrameLengthOf(header))) break;
        }
        DecodeHeader(header);
        Stream.SetSyncWord(header);
        FFirstHeaderSeen = true;
    } else {
        for (;;) {
            if (!Stream.SyncHeader(header, true)) return false;
            // After skipped bytes the search may stand inside audio data: confirm as for the first.
            if (Stream.SkippedBytes() == 0 || Stream.FollowedByFrame(header, FrameLengthOf(header))) break;
        }
        DecodeHeader(header);
    }

    CalculateFrameSize();
    if (!Stream.ReadFrameData(FPayloadLength)) {
        // A frame cut short by the end of the data ends the stream at the last complete frame;
        // data without any complete frame is not an MPEG audio stream.
        if (!FCompleteFrameSeen) throw EKEPError("Frame read error!");
        DecodeHeader(previous);
        CalculateFrameSize();
        return false;
    }
    FCompleteFrameSeen = true;

    CRC = nullptr;
    if (!FProtectionBit) {
        FChecksum = static_cast<std::uint16_t>(Stream.GetBits(16));
        if (!FCRC) FCRC = std::make_unique<TCRC16>();
        FCRC->Checksum(); // start clean even if the previous frame's CRC was never taken
        FCRC->AddBits(header & 0xFFFFu, 16);
        CRC = FCRC.get();
    }
    return true;
}

int THeader::Bitrate() const {
    if (FLayer < 1 || FLayer > 3) return 0;
    return KEP_MpegBitrates[static_cast<int>(FVersion)][FLayer - 1][FBitrateIndex & 15];
}

int THeader::CalculateFrameSize() {
    const int rate = Frequency();
    int frameLength = 0;
    if (FLayer == 1)
        frameLength = (12 * Bitrate() / rate + FPaddingBit) * 4;
    else if (FLayer == 3 && FVersion == TMpegVersion::mvMpeg2)
        frameLength = 144 * Bitrate() / rate / 2 + FPaddingBit;
    else
        frameLength = 144 * Bitrate() / rate + FPaddingBit;
    FPayloadLength = frameLength - 4;
    FSlotCount = 0;
    if (FLayer == 3) {
        const int slots = frameLength - SideInfoBytes(FVersion, FMode == TMpegMode::mmSingleChannel) -
                          (HasCRC() ? 2 : 0) - 4;
        FSlotCount = std::max(slots, 0);
    }
    return FPayloadLength;
}

bool THeader::ChecksumOk() {
    if (!FCRC) return true;
    return FCRC->Checksum() == FChecksum;
}

int THeader::Frequency() const {
    return KEP_MpegSampleRates[static_cast<int>(FVersion)][FSampleFrequency & 3];
}

int THeader::SamplesPerFrame() const {
    switch (FLayer) {
    case 1:
        return 384;
    case 2:
        return 1152;
    case 3:
        return FVersion == TMpegVersion::mvMpeg1 ? 1152 : 576;
    default:
        return 0;
    }
}

// The duration follows from the frame's samples; the fixed MPEG-1 durations would make half-rate
// Layer I and II streams last half as long as they do.
float THeader::MsPerFrame() const {
    if (FLayer < 1 || FLayer > 3 || FSampleFrequency == 3) return 0.0f;
    if (FVersion == TMpegVersion::mvMpeg1 || FLayer == 3)
        return KEP_MpegMsPerFrame[FLayer - 1][FSampleFrequency];
    return static_cast<float>(SamplesPerFrame() * 1000.0 / Frequency());
}

int THeader::MaxNumberOfFrames(const TBitStream& Stream) const {
    const int length = FPayloadLength + 4 - FPaddingBit;
    if (length <= 0) return 0;
    return static_cast<int>(Stream.StreamSize() / length);
}
