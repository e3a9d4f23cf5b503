// Layer III decoding (MPEG-1 and the MPEG-2 half rates), one frame per Decode(): side
// information, main data through the bit reservoir, scale factors, Huffman decoding,
// requantisation, mid/side and intensity stereo, reordering of short blocks, alias reduction,
// IMDCT with windowing and overlap-add, frequency inversion and polyphase synthesis into the two
// filters (the left one only for a single-channel stream).
//
// Driven by the stream reader (KEP_MpegAudio.h): created over the reader's bit stream, header and
// filters when the frames become Layer III, then Decode() once per loaded frame, with the bit
// stream's read position at the side information. The number of channels, the version and the
// sampling rate are taken from the header at construction; mode, mode extension, bit rate and
// padding are read per frame.
//
// Damaged input never raises and never reads or writes outside a buffer: a frame whose main data
// reaches back before the data received produces no output (the filters are not called), and
// corrupt side information or main data give wrong samples, not errors. Field values that would
// index a table past its end are limited (big_values to 288, region boundaries to the band
// table, magnitudes above 8191 are requantised with a direct power).
//
// Single-threaded (the reader's thread). Nothing is allocated after construction.
#pragma once

#include "KEP_BitReserve.h"
#include "KEP_MpegHeader.h"
#include "KEP_SynthFilter.h"

#include <array>
#include <cstdint>
#include <memory>

struct TLayer3GranuleInfo {
    std::int32_t Part23Length = 0;
    std::int32_t BigValues = 0;
    std::int32_t GlobalGain = 0;
    std::int32_t ScalefacCompress = 0;
    std::int32_t WindowSwitchingFlag = 0;
    std::int32_t BlockType = 0;
    std::int32_t MixedBlockFlag = 0;
    std::int32_t TableSelect[3] = {0, 0, 0};
    std::int32_t SubblockGain[3] = {0, 0, 0};
    std::int32_t Region0Count = 0;
    std::int32_t Region1Count = 0;
    std::int32_t Preflag = 0;
    std::int32_t ScalefacScale = 0;
    std::int32_t Count1TableSelect = 0;

    // Short windows in this granule (block_type 2 with window switching), mixed or not.
    bool IsShort() const { return WindowSwitchingFlag != 0 && BlockType == 2; }
    bool IsMixed() const { return IsShort() && MixedBlockFlag != 0; }
};

struct TLayer3SideInfo {
    std::int32_t MainDataBegin = 0;
    std::int32_t PrivateBits = 0;
    std::int32_t Scfsi[2][4] = {};
    TLayer3GranuleInfo Granule[2][2]; // [granule][channel]
};

// Scale factors of one channel: long bands 0..22 and short bands 0..12 per window.
struct TLayer3ScaleFactors {
    std::int32_t Long[23] = {};
    std::int32_t Short[3][13] = {};
};

class TLayer3Decoder : public TObject {
public:
    static constexpr int GranuleLines = 576;

    TLayer3Decoder(TBitStream& Stream, THeader& Header, TSynthesisFilter& LeftFilter,
                   TSynthesisFilter& RightFilter);
    ~TLayer3Decoder() override;
    TLayer3Decoder(const TLayer3Decoder&) = delete;
    TLayer3Decoder& operator=(const TLayer3Decoder&) = delete;

    // Decodes the frame now loaded in the bit stream.
    void Decode();

    // True when the last Decode fed the filters (false: main data not available yet).
    bool FrameProduced() const { return FFrameProduced; }
    int Channels() const { return FChannels; }
    int Granules() const { return FGranules; }
    const TLayer3SideInfo& SideInfo() const { return *FSideInfo; }
    const TBitReserve& Reserve() const { return *FReserve; }

protected:
    // Overridable steps of one granule.
    virtual void StereoProcessing(int Granule);
    virtual void AliasReduction(int Channel, int Granule);
    virtual void HybridSynthesis(int Channel, int Granule);
    // Averages both channels into the first (serves only a downmix channel selection).
    virtual void Downmix();

    void ReadSideInfo();
    void ReadScaleFactorsMpeg1(int Channel, int Granule);
    void ReadScaleFactorsMpeg2(int Channel, int Granule);
    void HuffmanDecode(int Channel, int Granule, int Part2Start);
    void Requantise(int Channel, int Granule);
    void Reorder(int Channel, int Granule);
    void FrequencyInversionAndSynthesis(int Channel);

    TBitStream& FStream;
    THeader& FHeader;
    TSynthesisFilter* FFilter[2];
    std::unique_ptr<TBitReserve> FReserve;
    std::unique_ptr<TLayer3SideInfo> FSideInfo;
    std::array<TLayer3ScaleFactors, 2> FScaleFactors{};
    // Largest legal value + 1 of each scale factor of channel 1 in MPEG-2 intensity frames
    // (a value equal to 2^slen - 1 marks a band that is not intensity-coded).
    std::array<std::int32_t, 23> FIsLimitLong{};
    std::array<std::int32_t, 13> FIsLimitShort{};

    alignas(16) std::array<std::int32_t, GranuleLines + 4> FHuffman{};
    alignas(16) std::array<std::array<float, GranuleLines>, 2> FSpectrum{};
    alignas(16) std::array<float, GranuleLines> FWork{};
    // Time order (sample t of subband s at 32 t + s), like FOverlap.
    alignas(16) std::array<float, GranuleLines> FHybrid{};
    alignas(16) std::array<std::array<float, GranuleLines>, 2> FOverlap{};
    // Lines that may be nonzero per channel: the Huffman values written, then (after stereo
    // processing) the highest nonzero line + 1 of either channel.
    std::array<int, 2> FNonZero{GranuleLines, GranuleLines};
    // Last nonzero Huffman value + 1 per channel of the current granule (0: all zero).
    std::array<int, 2> FLastNonZero{};

    int FGranules;
    int FChannels;
    int FSampleRateIndex;
    bool FMpeg1;
    int FFrameStart = 0;
    bool FFrameProduced = false;
};
