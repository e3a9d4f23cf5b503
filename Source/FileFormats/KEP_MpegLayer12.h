// Layer I and Layer II decoding, subband by subband: bit allocation, scale factors (with Layer
// II's scale factor selection), sample codes with Layer II's grouping, requantisation, and the
// hand-over of each time slot to the two synthesis filters (channel 0 to the first, channel 1 to
// the second; single-channel frames feed only the first).
//
// TLayer12Decoder::Decode is called by the reader once per Layer I/II frame loaded by
// THeader::ReadHeader. It reads the allocations; when the frame carries a CRC that does not match
// the allocations (and Layer II scfsi values), nothing else is read and the frame yields no
// samples. Damaged data give wrong samples, never an exception or a read outside a table. The
// subband objects are created once with the decoder and restarted for every frame, so nothing is
// allocated per frame. Single-threaded.
#pragma once

#include "KEP_MpegHeader.h"
#include "KEP_SynthFilter.h"

#include <array>
#include <memory>

class TSubBand {
public:
    virtual ~TSubBand() = default;
    // Counters back to the start of a frame.
    virtual void Restart() = 0;
    virtual void ReadAllocation(TBitStream& Stream, const THeader& Header, TCRC16* CRC) = 0;
    virtual void ReadScaleFactor(TBitStream& Stream, const THeader& Header) = 0;
    // True when all samples of the frame have been read.
    virtual bool ReadSampleData(TBitStream& Stream) = 0;
    // Passes the next sample(s) to the filters; true when all samples of the current read are put.
    virtual bool PutNextSample(TSynthesisFilter& First, TSynthesisFilter& Second) = 0;
};

// Requantisation of Layer I: code x of nb = allocation + 1 bits gives x * factor + offset.
struct TLayer1Quantiser {
    static float Factor(int Allocation);
    static float Offset(int Allocation);
};

class TSubBandLayer1 : public TSubBand {
public:
    explicit TSubBandLayer1(int Subband) : FSubband(Subband) {}
    void Restart() override;
    void ReadAllocation(TBitStream& Stream, const THeader& Header, TCRC16* CRC) override;
    void ReadScaleFactor(TBitStream& Stream, const THeader& Header) override;
    bool ReadSampleData(TBitStream& Stream) override;
    bool PutNextSample(TSynthesisFilter& First, TSynthesisFilter& Second) override;

    int Allocation() const { return FAllocation; }
    float Sample() const { return static_cast<float>(FSample) * FFactor + FOffset; }

protected:
    static int ReadAllocationValue(TBitStream& Stream, TCRC16* CRC);
    bool AdvanceCounter();

    int FSubband;
    int FSampleCount = 0;
    int FAllocation = 0;
    float FScaleFactor = 0.0f;
    int FSampleLength = 0;
    std::uint32_t FSample = 0;
    float FFactor = 0.0f;
    float FOffset = 0.0f;
};

class TSubBandLayer1Stereo : public TSubBandLayer1 {
public:
    using TSubBandLayer1::TSubBandLayer1;
    void Restart() override;
    void ReadAllocation(TBitStream& Stream, const THeader& Header, TCRC16* CRC) override;
    void ReadScaleFactor(TBitStream& Stream, const THeader& Header) override;
    bool ReadSampleData(TBitStream& Stream) override;
    bool PutNextSample(TSynthesisFilter& First, TSynthesisFilter& Second) override;

private:
    int FAllocation2 = 0;
    float FScaleFactor2 = 0.0f;
    int FSampleLength2 = 0;
    std::uint32_t FSample2 = 0;
    float FFactor2 = 0.0f;
    float FOffset2 = 0.0f;
};

class TSubBandLayer1IntensityStereo : public TSubBandLayer1 {
public:
    using TSubBandLayer1::TSubBandLayer1;
    void ReadScaleFactor(TBitStream& Stream, const THeader& Header) override;
    bool PutNextSample(TSynthesisFilter& First, TSynthesisFilter& Second) override;

private:
    float FScaleFactor2 = 0.0f;
};

// Grouping table of a 3-, 5- or 9-level class: three requantised samples per group code.
struct TLayer2Grouping {
    int Levels;
    int Codes; // Levels^3
    const float (*Samples)[3];
};
const TLayer2Grouping* Layer2Grouping(int Levels);

// One channel's Layer II allocation state, shared by the three Layer II classes.
struct TLayer2Channel {
    int Allocation = 0;
    int Scfsi = 0;
    std::array<float, 3> ScaleFactor{};
    int CodeLength = 0;
    const TLayer2Grouping* Grouping = nullptr;
    float Factor = 0.0f;
    float C = 0.0f;
    float D = 0.0f;
    std::array<float, 3> Samples{}; // requantised, before the scale factor

    void ReadScaleFactors(TBitStream& Stream);
    void Prepare(const TLayer2AllocTable& Table, int Subband);
    void ReadSamples(TBitStream& Stream);
    float Requantised(int Index, int Third) const;
};

class TSubBandLayer2 : public TSubBand {
public:
    explicit TSubBandLayer2(int Subband) : FSubband(Subband) {}
    void Restart() override;
    void ReadAllocation(TBitStream& Stream, const THeader& Header, TCRC16* CRC) override;
    virtual void ReadScaleFactorSelection(TBitStream& Stream, TCRC16* CRC);
    void ReadScaleFactor(TBitStream& Stream, const THeader& Header) override;
    bool ReadSampleData(TBitStream& Stream) override;
    bool PutNextSample(TSynthesisFilter& First, TSynthesisFilter& Second) override;

    // Width of the allocation field of this subband.
    int AllocationBits(const THeader& Header) const;
    const TLayer2Channel& Channel() const { return FChannel; }

protected:
    static const TLayer2AllocTable& Table(const THeader& Header);
    static int ReadAllocationValue(TBitStream& Stream, int Bits, TCRC16* CRC);
    static void ReadScfsi(TBitStream& Stream, TLayer2Channel& Channel, TCRC16* CRC);
    int Third() const { return (FGranule - 1) / 4; }

    int FSubband;
    TLayer2Channel FChannel;
    int FGranule = 0;
    int FNextSample = 0;
};

class TSubbandLayer2Stereo : public TSubBandLayer2 {
public:
    using TSubBandLayer2::TSubBandLayer2;
    void Restart() override;
    void ReadAllocation(TBitStream& Stream, const THeader& Header, TCRC16* CRC) override;
    void ReadScaleFactorSelection(TBitStream& Stream, TCRC16* CRC) override;
    void ReadScaleFactor(TBitStream& Stream, const THeader& Header) override;
    bool ReadSampleData(TBitStream& Stream) override;
    bool PutNextSample(TSynthesisFilter& First, TSynthesisFilter& Second) override;

    const TLayer2Channel& Channel2() const { return FChannel2; }

private:
    TLayer2Channel FChannel2;
};

class TSubbandLayer2IntensityStereo : public TSubBandLayer2 {
public:
    using TSubBandLayer2::TSubBandLayer2;
    void Restart() override;
    void ReadScaleFactorSelection(TBitStream& Stream, TCRC16* CRC) override;
    void ReadScaleFactor(TBitStream& Stream, const THeader& Header) override;
    bool PutNextSample(TSynthesisFilter& First, TSynthesisFilter& Second) override;

    // The second channel's scale factors of the three thirds.
    const std::array<float, 3>& ScaleFactor2() const { return FScaleFactor2; }

private:
    int FScfsi2 = 0;
    std::array<float, 3> FScaleFactor2{};
};

class TLayer12Decoder {
public:
    TLayer12Decoder();
    ~TLayer12Decoder();
    TLayer12Decoder(const TLayer12Decoder&) = delete;
    TLayer12Decoder& operator=(const TLayer12Decoder&) = delete;

    // Decodes the loaded Layer I or II frame; false when a CRC mismatch dropped it.
    bool Decode(TBitStream& Stream, THeader& Header, TCRC16* CRC, TSynthesisFilter& First,
                TSynthesisFilter& Second);

private:
    bool DecodeLayer1(TBitStream& Stream, THeader& Header, TCRC16* CRC, TSynthesisFilter& First,
                      TSynthesisFilter& Second);
    bool DecodeLayer2(TBitStream& Stream, THeader& Header, TCRC16* CRC, TSynthesisFilter& First,
                      TSynthesisFilter& Second);

    // One coded Layer II channel (or, above the intensity bound, one shared sample set with
    // two scale factor sets) of the current frame, in the order its codes stand in a granule.
    struct TLayer2Read {
        int CodeLength;
        const float (*Grouped)[3]; // the grouping table's samples, or none
        std::uint32_t Codes;       // codes of the grouping table
        float Factor, C, D;
        std::array<float, 3> Scale, Scale2;
        // Ungrouped codes per third: sample = code * Mul + Add, the requantisation and the scale
        // factor (Mul2, Add2: the second channel's scale factor of an intensity read) in one.
        std::array<float, 3> Mul, Add, Mul2, Add2;
        int Subband;
        int Channel; // 0 or 1; an intensity read writes both
        bool Intensity;
    };
    void CollectLayer2Reads(int Count, int StereoEnd, bool SingleChannel);
    void ReadLayer2Granule(TBitStream& Stream, int Third);
    template <typename TReader> void ReadLayer2Codes(TReader& Reader, int Third);

    // Per subband one object of each kind; a frame picks the kind its mode needs.
    std::array<std::unique_ptr<TSubBandLayer1>, 32> FL1Mono, FL1Stereo, FL1Intensity;
    std::array<std::unique_ptr<TSubBandLayer2>, 32> FL2Mono, FL2Stereo, FL2Intensity;
    std::array<TSubBand*, 32> FActive{};
    std::array<TLayer2Read, 64> FL2Reads{};
    int FL2GranuleBits = 0; // bits of one granule of the frame's reads
    int FL2ReadCount = 0;
    // The requantised, scaled samples of one granule: [channel][slot][subband]; subbands without
    // allocation stay 0 for the whole frame.
    alignas(16) float FL2Slots[2][3][32]{};
};
