// The bottom layer of the MPEG audio decoder (MPEG-1 and MPEG-2 half-rate, Layers I to III):
// TBitStream finds frame headers in a seekable byte stream, loads each frame's payload and hands
// out bit fields from it; THeader decodes the 32-bit frame header and works out the frame's length.
//
// How the Layer III decoder is driven: the reader (TCustomMpegAudio, KEP_MpegAudio.h) calls
// THeader::ReadHeader, which leaves the frame's payload loaded in the TBitStream with the read
// position just after the optional 16-bit CRC word, i.e. at the side information. When the layer
// is 3 the reader creates, once per run of Layer III frames,
//     TLayer3Decoder(TBitStream& Stream, THeader& Header, TSynthesisFilter& LeftFilter,
//                    TSynthesisFilter& RightFilter)
// and calls Decode() once per frame. Decode reads the side information and then
// THeader::SlotCount() bytes of main data with Stream.GetBits(8); it feeds both filters (only the
// left one for a single-channel stream: the reader copies channel 0 to channel 1 itself) and
// calls their CalculatePcmSamples, 18 slots per granule. The filters' output lands in the
// reader's TStereoBuffer. ID, sampling frequency and single/multi-channel never change within a
// stream (the strict header search guarantees it); mode, mode extension, bit rate, padding, CRC
// and layer may change from frame to frame.
//
// Failures: ReadHeader raises EKEPError("Frame read error!") when the payload of the first frame
// cannot be read; a later frame cut short by the end of the data ends the stream (ReadHeader
// returns false). A word that cannot be a valid header (reserved version, layer or
// sampling rate, free-format or forbidden bit rate, an MPEG 2.5 header of Layer I or II) is never
// taken for one: the search goes on past it. The first header, and any header found after
// skipped bytes, counts only when a chain of consistent frames follows it (see ChainFollows), so
// that syncword-like bytes inside audio data, junk or a file of another kind are not taken for
// frames. ID3v2, APEv2 and ID3v1 tags met at a frame boundary are skipped whole by their sizes.
// Single-threaded (the reader's thread); GetBits is real-time safe.
#pragma once

#include "KEP_ByteStream.h"
#include "KEP_CRC.h"
#include "KEP_MpegTables.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

// MPEG-2 and MPEG 2.5 are the half- and quarter-rate versions; they share MPEG-2's bit rates and
// Layer III frame structure.
enum class TMpegVersion { mvMpeg2 = 0, mvMpeg1 = 1, mvMpeg25 = 2 };
enum class TMpegMode { mmStereo = 0, mmJointStereo = 1, mmDualChannel = 2, mmSingleChannel = 3 };

class TBitStream : public TObject {
public:
    // 1732 bytes: the longest payload of any valid frame (MPEG-1 Layer II, 384 kbit/s, 32 kHz).
    static constexpr int FrameBufferWords = 433;
    static constexpr int FrameBufferBytes = FrameBufferWords * 4;

    // Over a stream that the caller keeps alive (not owned).
    explicit TBitStream(TByteStream& Source);
    // Opens FileName read-only (others may read and write it) and owns that stream.
    explicit TBitStream(const std::string& FileName);
    ~TBitStream() override;
    TBitStream(const TBitStream&) = delete;
    TBitStream& operator=(const TBitStream&) = delete;

    // A valid chain: this header and this many following frames of the same version, layer and
    // sampling rate, each starting where the previous one ends. A tag or the end of the data
    // may end the chain early; the end only right after a frame, or within a frame after the
    // first (a lone frame that runs past the end is no evidence of a stream).
    static constexpr int ChainFollowers = 3;

    // Seeks the source to byte 0, read position to the buffer start, CurrentFrame to -1.
    void Reset();
    // Seeks the source to Position and sets CurrentFrame to -1; the loaded frame and its read
    // position stay, so that it can still be decoded.
    void RewindSource(std::int64_t Position);
    // Finds the next acceptable header (see KEP_MpegHeader.cpp for the rule). Strict searches
    // also require ID, sampling frequency and single-channel-ness to match the sync word.
    bool SyncHeader(std::uint32_t& Header, bool Strict);
    // True when the header just found starts a chain (see ChainFollowers); the position is then
    // after the header again, otherwise one byte after the header's start (the search goes on
    // from there) and CurrentFrame is lowered again.
    bool ChainFollows(std::uint32_t Header);
    // Bytes from DataEnd on are not searched or read as frames (the reader sets it before tags at
    // the end of the file); by default the whole source.
    void SetDataEnd(std::int64_t Position) { FDataEnd = Position; }
    std::int64_t DataEnd() const { return FDataEnd < 0 ? FSource->Size() : FDataEnd; }
    // Length in bytes of the ID3v2, APEv2 or ID3v1 tag whose first bytes are Bytes (Count of
    // them, at most 32 are looked at), or 0 when they start no tag. ID3v1 needs only "TAG".
    static std::int64_t TagLengthAt(const std::uint8_t* Bytes, int Count);
    // True when Header can be a frame header of a stream this decoder plays.
    static bool AcceptableHeader(std::uint32_t Header);
    // Frame length in bytes of a frame with this (acceptable) header word.
    static int FrameLengthOf(std::uint32_t Header);
    // Keeps the syncword, ID and sampling_frequency bits of Header and whether it is single channel.
    void SetSyncWord(std::uint32_t Header);
    // Loads ByteCount (0..FrameBufferBytes) payload bytes; false when fewer could be read or
    // ByteCount is out of range. The bytes after the payload read as zeros.
    bool ReadFrameData(int ByteCount);
    // The next Count (0..32) bits of the payload, most significant first; Count 0 yields 0. Bits
    // past the loaded payload are zeros; the read position never leaves the frame buffer.
    std::uint32_t GetBits(int Count) {
        if (Count <= 0) return 0;
        if (Count > 32) Count = 32;
        std::uint32_t value = 0;
        if (FWordIndex < FrameBufferWords) {
            const std::uint64_t pair = (std::uint64_t(FBuffer[FWordIndex]) << 32) | FBuffer[FWordIndex + 1];
            value = static_cast<std::uint32_t>((pair << FBitIndex) >> (64 - Count));
        }
        FBitIndex += Count;
        FWordIndex += FBitIndex >> 5;
        FBitIndex &= 31;
        if (FWordIndex >= FrameBufferWords) {
            FWordIndex = FrameBufferWords;
            FBitIndex = 0;
        }
        return value;
    }

    // For long runs of fields: the read position as a value that the caller keeps (in registers)
    // and hands back with SetCursor. GetBits(Cursor, Count) follows the rules of GetBits(Count).
    struct TCursor {
        int Word;
        int Bit;
    };
    TCursor Cursor() const { return {FWordIndex, FBitIndex}; }
    // A cursor outside the frame buffer is clamped to its end.
    void SetCursor(TCursor Position) {
        if (Position.Word < 0 || Position.Bit < 0 || Position.Bit > 31) Position = {FrameBufferWords, 0};
        if (Position.Word >= FrameBufferWords) Position = {FrameBufferWords, 0};
        FWordIndex = Position.Word;
        FBitIndex = Position.Bit;
    }
    std::uint32_t GetBits(TCursor& Position, int Count) const {
        if (Count <= 0) return 0;
        if (Count > 32) Count = 32;
        std::uint32_t value = 0;
        if (Position.Word < FrameBufferWords) {
            const std::uint64_t pair =
                (std::uint64_t(FBuffer[Position.Word]) << 32) | FBuffer[Position.Word + 1];
            value = static_cast<std::uint32_t>((pair << Position.Bit) >> (64 - Count));
        }
        Position.Bit += Count;
        Position.Word += Position.Bit >> 5;
        Position.Bit &= 31;
        if (Position.Word >= FrameBufferWords) Position = {FrameBufferWords, 0};
        return value;
    }

    // Whether Bits more bits from Position lie inside the frame buffer: then a run of reads of
    // that many bits in all may use GetBitsInside.
    static bool Fits(TCursor Position, int Bits) {
        return Position.Word >= 0 && Position.Bit >= 0 && Bits >= 0 &&
               std::int64_t(Position.Word) * 32 + Position.Bit + Bits < std::int64_t(FrameBufferWords) * 32;
    }
    // A run of reads that Fits confirmed, without range checks: the same values and the same
    // end position as GetBits(Position, Count) for each 1 <= Count <= 32. Branch-free: every read
    // takes its bits from the pair of words it starts in.
    class TInsideReader {
    public:
        std::uint32_t Get(int Count) {
            const std::uint64_t pair =
                (std::uint64_t(FWords[FPosition.Word]) << 32) | FWords[FPosition.Word + 1];
            const auto value = static_cast<std::uint32_t>((pair << FPosition.Bit) >> (64 - Count));
            FPosition.Bit += Count;
            FPosition.Word += FPosition.Bit >> 5;
            FPosition.Bit &= 31;
            return value;
        }
        TCursor Cursor() const { return FPosition; }

    private:
        friend class TBitStream;
        TInsideReader(const std::uint32_t* Words, TCursor Position) : FWords(Words), FPosition(Position) {}
        const std::uint32_t* FWords;
        TCursor FPosition;
    };
    TInsideReader InsideReader(TCursor Position) const { return {FBuffer.data(), Position}; }

    // Bits of the payload not yet read (negative once the reads passed its end).
    int BitsLeft() const { return FPayloadLength * 8 - BitPosition(); }
    int BitPosition() const { return FWordIndex * 32 + FBitIndex; }
    int PayloadLength() const { return FPayloadLength; }
    std::int64_t StreamSize() const { return FSource->Size(); }
    std::int64_t StreamPosition() const { return FSource->Position(); }
    int CurrentFrame() const { return FCurrentFrame; }
    // Bytes the last SyncHeader skipped before the header it found.
    std::int64_t SkippedBytes() const { return FSkippedBytes; }
    TByteStream& Source() { return *FSource; }

private:
    // Skips tags standing at the current position; true when any was skipped.
    bool SkipTags();
    // Reads up to Count bytes, never past DataEnd.
    std::size_t ReadLimited(void* Buffer, std::size_t Count);

    std::unique_ptr<TByteStream> FOwnedSource;
    TByteStream* FSource;
    // One spare zero word so that a two-word read at the last word stays inside.
    std::array<std::uint32_t, FrameBufferWords + 1> FBuffer{};
    int FPayloadLength = 0;
    int FWordIndex = 0;
    int FBitIndex = 0;
    std::uint32_t FSyncWord = 0;
    bool FSingleChannel = false;
    int FCurrentFrame = -1;
    std::int64_t FSkippedBytes = 0;
    std::int64_t FDataEnd = -1;
};

class THeader : public TObject {
public:
    THeader();
    ~THeader() override;

    // Finds and loads the next frame. True when a frame is loaded (CRC points to the header's
    // CRC object when the frame carries a checksum, else nullptr); false at the end of the data,
    // with every field left as it was. Raises the errors listed at the top of this file.
    bool ReadHeader(TBitStream& Stream, TCRC16*& CRC);
    // Payload length in bytes (frame length - 4); also stores it and the slot count.
    int CalculateFrameSize();
    // True when the CRC fed over the protected fields equals the stored checksum; resets the CRC.
    bool ChecksumOk();
    int Frequency() const;
    float MsPerFrame() const;
    // Stream size DIV this frame's length without padding: an estimate of the frame count.
    int MaxNumberOfFrames(const TBitStream& Stream) const;

    // Fields of the last frame header.
    TMpegVersion Version() const { return FVersion; }
    int Layer() const { return FLayer; }                  // 1..3
    bool ProtectionBit() const { return FProtectionBit; } // false: a CRC word follows the header
    bool HasCRC() const { return !FProtectionBit; }
    int BitrateIndex() const { return FBitrateIndex; }       // 1..14
    int SampleFrequency() const { return FSampleFrequency; } // 0..2
    int PaddingBit() const { return FPaddingBit; }
    TMpegMode Mode() const { return FMode; }
    int ModeExtension() const { return FModeExtension; } // 0..3
    bool Copyright() const { return FCopyright; }
    bool Original() const { return FOriginal; }
    std::uint16_t StoredChecksum() const { return FChecksum; }

    // Derived values.
    int NumberOfChannels() const { return FMode == TMpegMode::mmSingleChannel ? 1 : 2; }
    int Bitrate() const; // bit/s
    // 0..2: MPEG-2 22.05, 24, 16 kHz; 3..5: MPEG-1 44.1, 48, 32 kHz; 6..8: MPEG 2.5 11.025, 12,
    // 8 kHz.
    int SampleRateIndex() const { return FSampleFrequency + 3 * static_cast<int>(FVersion); }
    // MPEG-1 or one of the low-rate versions (MPEG-2, MPEG 2.5).
    bool LowSamplingFrequency() const { return FVersion != TMpegVersion::mvMpeg1; }
    int NumberOfSubbands() const { return FNumberOfSubbands; } // Layer I/II
    int IntensityStereoBound() const { return FIntensityStereoBound; }
    // Bitrate index per channel as used by the Layer II allocation table choice.
    int ChannelBitrateIndex() const;
    int PayloadLength() const { return FPayloadLength; } // frame length - 4 bytes
    int FrameLength() const { return FPayloadLength + 4; }
    int SlotCount() const { return FSlotCount; } // Layer III main data bytes; else 0
    int SamplesPerFrame() const;                 // 384, 1152 or 576
    // The Layer II allocation table this frame uses (MPEG-2 frames: the half-rate table).
    TLayer2Table Layer2Table() const { return FLayer2Table; }
    bool FirstHeaderSeen() const { return FFirstHeaderSeen; }

    // Decodes Header into the fields (no stream access); used by ReadHeader and by tests.
    void DecodeHeader(std::uint32_t Header);

private:
    TMpegVersion FVersion = TMpegVersion::mvMpeg1;
    int FLayer = 0;
    bool FProtectionBit = true;
    int FBitrateIndex = 0;
    int FSampleFrequency = 0;
    int FPaddingBit = 0;
    TMpegMode FMode = TMpegMode::mmStereo;
    int FModeExtension = 0;
    bool FCopyright = false;
    bool FOriginal = false;
    int FNumberOfSubbands = 0;
    int FIntensityStereoBound = 0;
    TLayer2Table FLayer2Table = TLayer2Table::ltA;
    int FPayloadLength = 0;
    int FSlotCount = 0;
    std::uint16_t FChecksum = 0;
    std::uint32_t FHeaderValue = 0;
    bool FFirstHeaderSeen = false;
    bool FCompleteFrameSeen = false;
    std::unique_ptr<TCRC16> FCRC;
};
