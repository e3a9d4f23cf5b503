#include "KEP_MpegHeader.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr std::uint32_t SyncMask = 0xFFF80C00u;   // syncword, version, sampling_frequency
constexpr std::uint32_t StreamMask = 0xFFFE0C00u; // the same and the layer
constexpr std::uint32_t ModeBits = 0x000000C0u;

int SideInfoBytes(TMpegVersion Version, bool SingleChannel) {
    if (Version == TMpegVersion::mvMpeg1) return SingleChannel ? 17 : 32;
    return SingleChannel ? 9 : 17;
}

TMpegVersion VersionOf(std::uint32_t Header) {
    switch ((Header >> 19) & 3u) {
    case 3:
        return TMpegVersion::mvMpeg1;
    case 2:
        return TMpegVersion::mvMpeg2;
    default:
        return TMpegVersion::mvMpeg25;
    }
}

// Row of the bit-rate and sampling-rate tables: MPEG 2.5 uses MPEG-2's.
int TableId(TMpegVersion Version) { return Version == TMpegVersion::mvMpeg1 ? 1 : 0; }

int SampleRateOf(TMpegVersion Version, int SampleFrequency) {
    const int rate = KEP_MpegSampleRates[TableId(Version)][SampleFrequency & 3];
    return Version == TMpegVersion::mvMpeg25 ? rate / 2 : rate;
}

std::uint32_t BigEndianWord(const std::uint8_t* b) {
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

bool StartsWith(const std::uint8_t* Bytes, int Count, const char* Text) {
    const auto n = static_cast<int>(std::strlen(Text));
    return Count >= n && std::memcmp(Bytes, Text, static_cast<std::size_t>(n)) == 0;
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

// Free format and the forbidden bit rate have no frame length the reader could use, the reserved
// codes name no version, layer or rate, and MPEG 2.5 exists for Layer III only: such words are
// never frame headers.
bool TBitStream::AcceptableHeader(std::uint32_t Header) {
    if ((Header & 0xFFE00000u) != 0xFFE00000u) return false;
    const std::uint32_t version = (Header >> 19) & 3u;
    const std::uint32_t layerCode = (Header >> 17) & 3u;
    const std::uint32_t bitrateIndex = (Header >> 12) & 15u;
    const std::uint32_t rate = (Header >> 10) & 3u;
    if (version == 1 || layerCode == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rate == 3) return false;
    return version != 0 || layerCode == 1;
}

int TBitStream::FrameLengthOf(std::uint32_t Header) {
    const TMpegVersion version = VersionOf(Header);
    const int layer = 4 - static_cast<int>((Header >> 17) & 3u);
    if (layer < 1 || layer > 3) return 0;
    const int bitrate = KEP_MpegBitrates[TableId(version)][layer - 1][(Header >> 12) & 15u];
    const int rate = SampleRateOf(version, static_cast<int>((Header >> 10) & 3u));
    const int padding = static_cast<int>((Header >> 9) & 1u);
    if (layer == 1) return (12 * bitrate / rate + padding) * 4;
    if (layer == 3 && version != TMpegVersion::mvMpeg1) return 72 * bitrate / rate + padding;
    return 144 * bitrate / rate + padding;
}

std::int64_t TBitStream::TagLengthAt(const std::uint8_t* Bytes, int Count) {
    if (StartsWith(Bytes, Count, "ID3") && Count >= 10) {
        // Version and size bytes below $FF and $80: anything else is no tag header.
        if (Bytes[3] == 0xFF || Bytes[4] == 0xFF) return 0;
        if ((Bytes[6] | Bytes[7] | Bytes[8] | Bytes[9]) & 0x80) return 0;
        const std::int64_t size = (std::int64_t(Bytes[6]) << 21) | (std::int64_t(Bytes[7]) << 14) |
                                  (std::int64_t(Bytes[8]) << 7) | Bytes[9];
        const bool footer = Bytes[3] >= 4 && (Bytes[5] & 0x10);
        return 10 + size + (footer ? 10 : 0);
    }
    if (StartsWith(Bytes, Count, "APETAGEX") && Count >= 32) {
        // The size counts the items and the footer; a header in front adds 32 bytes.
        const std::int64_t size = std::int64_t(Bytes[12]) | (std::int64_t(Bytes[13]) << 8) |
                                  (std::int64_t(Bytes[14]) << 16) | (std::int64_t(Bytes[15]) << 24);
        const bool isHeader = (Bytes[23] & 0x20) != 0;
        return isHeader ? size + 32 : 32;
    }
    if (StartsWith(Bytes, Count, "TAG")) return 128;
    return 0;
}

std::size_t TBitStream::ReadLimited(void* Buffer, std::size_t Count) {
    const std::int64_t left = DataEnd() - FSource->Position();
    if (left <= 0) return 0;
    return FSource->Read(Buffer, std::min<std::size_t>(Count, static_cast<std::size_t>(left)));
}

bool TBitStream::SkipTags() {
    bool skipped = false;
    for (;;) {
        std::uint8_t bytes[32];
        const std::int64_t start = FSource->Position();
        const auto got = static_cast<int>(ReadLimited(bytes, sizeof(bytes)));
        const std::int64_t length = TagLengthAt(bytes, got);
        FSource->Seek(length > 0 ? std::min(start + length, DataEnd()) : start, TSeekOrigin::soBeginning);
        if (length == 0) return skipped;
        skipped = true;
    }
}

bool TBitStream::SyncHeader(std::uint32_t& Header, bool Strict) {
    std::uint8_t bytes[4];
    FSkippedBytes = 0;
    SkipTags();
    if (ReadLimited(bytes, 4) != 4) return false;
    std::uint32_t word = BigEndianWord(bytes);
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
            nextCount = static_cast<int>(ReadLimited(next, sizeof(next)));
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

// Audio data, pictures and other files are full of byte pairs that look like a syncword, and
// now and then such a word is followed by another at the right distance. A run of several
// frames of one version, layer and rate, each starting where the previous one ends, is not.
bool TBitStream::ChainFollows(std::uint32_t Header) {
    const std::int64_t start = FSource->Position() - 4;
    const std::int64_t end = DataEnd();
    std::int64_t position = start;
    std::uint32_t word = Header;
    bool chained = true;
    for (int k = 0; k < ChainFollowers; ++k) {
        position += FrameLengthOf(word);
        // The data may end right after this frame, or within it once the chain has begun: a
        // lone header whose frame runs past the end is as likely a false one near the end of
        // another kind of file as a stream cut short inside its only frame.
        if (position == end) break;
        if (position > end) {
            chained = k > 0;
            break;
        }
        FSource->Seek(position, TSeekOrigin::soBeginning);
        std::uint8_t b[32];
        const auto got = static_cast<int>(ReadLimited(b, sizeof(b)));
        if (got < 4) break; // too little left for another frame
        if (TagLengthAt(b, got) > 0) break;
        word = BigEndianWord(b);
        if (!AcceptableHeader(word) || (word & StreamMask) != (Header & StreamMask)) {
            chained = false;
            break;
        }
    }
    if (chained) {
        FSource->Seek(start + 4, TSeekOrigin::soBeginning);
    } else {
        FSource->Seek(start + 1, TSeekOrigin::soBeginning);
        --FCurrentFrame;
    }
    return chained;
}

bool TBitStream::ReadFrameData(int ByteCount) {
    if (ByteCount < 0 || ByteCount > FrameBufferBytes) return false;
    const int oldWords = (FPayloadLength + 3) / 4;
    auto* bytes = reinterpret_cast<std::uint8_t*>(FBuffer.data());
    const std::size_t got = ReadLimited(bytes, static_cast<std::size_t>(ByteCount));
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
        FVersion = VersionOf(Header);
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
    } else if (FVersion != TMpegVersion::mvMpeg1) {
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

bool THeader::ReadHeader(TBitStream& Stream, TCRC16*& CRC) {
    std::uint32_t header = 0;
    const std::uint32_t previous = FHeaderValue;
    if (!FFirstHeaderSeen) {
        for (;;) {
            if (!Stream.SyncHeader(header, false)) return false;
            if (Stream.ChainFollows(header)) break;
        }
        DecodeHeader(header);
        Stream.SetSyncWord(header);
        FFirstHeaderSeen = true;
    } else {
        for (;;) {
            if (!Stream.SyncHeader(header, true)) return false;
            // After skipped bytes the search may stand inside audio data: confirm as for the first.
            if (Stream.SkippedBytes() == 0 || Stream.ChainFollows(header)) break;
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
    return KEP_MpegBitrates[TableId(FVersion)][FLayer - 1][FBitrateIndex & 15];
}

int THeader::CalculateFrameSize() {
    const int rate = Frequency();
    int frameLength = 0;
    if (FLayer == 1)
        frameLength = (12 * Bitrate() / rate + FPaddingBit) * 4;
    else if (FLayer == 3 && FVersion != TMpegVersion::mvMpeg1)
        frameLength = 72 * Bitrate() / rate + FPaddingBit;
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

int THeader::Frequency() const { return SampleRateOf(FVersion, FSampleFrequency); }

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
    if (FVersion == TMpegVersion::mvMpeg1 || (FLayer == 3 && FVersion == TMpegVersion::mvMpeg2))
        return KEP_MpegMsPerFrame[FLayer - 1][FSampleFrequency];
    return static_cast<float>(SamplesPerFrame() * 1000.0 / Frequency());
}

int THeader::MaxNumberOfFrames(const TBitStream& Stream) const {
    const int length = FPayloadLength + 4 - FPaddingBit;
    if (length <= 0) return 0;
    return static_cast<int>(Stream.StreamSize() / length);
}
