#include "KEP_MpegAudioLayer3.h"

#include "KEP_Huffman.h"
#include "KEP_InvMDCT.h"
#include "KEP_Layer3Tables.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace {

constexpr int Lines = TLayer3Decoder::GranuleLines;
constexpr int MaxBigValues = Lines / 2;
constexpr int PowTableSize = 8192;
// Quarter-power exponents of the requantisation: global_gain - 210 - 2k with k up to 63.
constexpr int PowQuarterMin = -210 - 2 * 63;
constexpr int PowQuarterMax = 255 - 210;
constexpr float InvSqrt2 = 0.707106781186547524f;

constexpr int RateCount = 9; // sampling-rate indices of THeader::SampleRateIndex

// Scale-factor band boundaries of every rate: the standard's six rows, and rows for the MPEG 2.5
// rates that keep the low-rate tables' bands in hertz. At 11.025 and 12 kHz that is the 16 kHz
// row itself (its narrowest bands are already the coarsest the scale factors allow). At 8 kHz it
// is the 16 kHz row with every boundary doubled up to 3.3 kHz (long line 476, short line 160);
// the bands above, which the doubling would push past the spectrum's top, are two lines wide
// (long: at the very top, the band below them ends at 566; short: from line 160, the last band
// takes the rest of the window).
struct TBandTables {
    int Long[RateCount][23];
    int Short[RateCount][14];
    TBandTables() {
        for (int r = 0; r < 6; ++r) {
            std::copy_n(KEP_L3LongBands[r], 23, Long[r]);
            std::copy_n(KEP_L3ShortBands[r], 14, Short[r]);
        }
        constexpr int Rate16k = 2, Rate11k = 6, Rate12k = 7, Rate8k = 8;
        for (int r : {Rate11k, Rate12k}) {
            std::copy_n(KEP_L3LongBands[Rate16k], 23, Long[r]);
            std::copy_n(KEP_L3ShortBands[Rate16k], 14, Short[r]);
        }
        for (int b = 0; b <= 16; ++b) Long[Rate8k][b] = 2 * KEP_L3LongBands[Rate16k][b];
        for (int b = 17; b <= 22; ++b) Long[Rate8k][b] = 576 - 2 * (22 - b);
        for (int b = 0; b <= 9; ++b) Short[Rate8k][b] = 2 * KEP_L3ShortBands[Rate16k][b];
        for (int b = 10; b <= 12; ++b) Short[Rate8k][b] = Short[Rate8k][b - 1] + 2;
        Short[Rate8k][13] = 192;
    }
};

const TBandTables& Bands() {
    static const TBandTables Instance;
    return Instance;
}

struct TTables {
    std::array<float, PowTableSize> Pow43{};
    std::array<float, PowQuarterMax - PowQuarterMin + 1> PowQuarter{};
    // Short-block reorder: output line -> source line, per sampling-rate index.
    std::array<std::array<std::int16_t, Lines>, RateCount> Reorder{};
    // MPEG-1 intensity: left and right factor by position 0..6.
    std::array<float, 7> IsLeft{};
    std::array<float, 7> IsRight{};
    // MPEG-2 intensity: io[intensity_scale][i].
    std::array<std::array<float, 32>, 2> Io{};

    TTables() {
        for (int i = 0; i < PowTableSize; ++i) Pow43[i] = static_cast<float>(std::pow(double(i), 4.0 / 3.0));
        for (int q = PowQuarterMin; q <= PowQuarterMax; ++q)
            PowQuarter[q - PowQuarterMin] = static_cast<float>(std::exp2(q / 4.0));
        for (int Rate = 0; Rate < RateCount; ++Rate) {
            const int* S = Bands().Short[Rate];
            for (int Band = 0; Band < 13; ++Band) {
                const int Start = S[Band], Width = S[Band + 1] - S[Band];
                for (int Window = 0; Window < 3; ++Window)
                    for (int f = 0; f < Width; ++f)
                        Reorder[Rate][3 * Start + 3 * f + Window] =
                            static_cast<std::int16_t>(3 * Start + Window * Width + f);
            }
        }
        const double Pi = std::numbers::pi;
        for (int p = 0; p < 7; ++p) {
            // ratio / (1 + ratio) and 1 / (1 + ratio) with ratio = tan(p pi / 12), exact at p = 6.
            const double S = std::sin(p * Pi / 12.0), C = std::cos(p * Pi / 12.0);
            IsLeft[p] = static_cast<float>(S / (S + C));
            IsRight[p] = static_cast<float>(C / (S + C));
        }
        for (int i = 0; i < 32; ++i) {
            Io[0][i] = static_cast<float>(std::exp2(-i / 4.0));
            Io[1][i] = static_cast<float>(std::exp2(-i / 2.0));
        }
    }
};

const TTables& Tables() {
    static const TTables Instance;
    return Instance;
}

// Magnitudes beyond the table (up to 15 + 8191 with 13 linbits) are rare: computed directly.
[[gnu::noinline]] float Pow43Direct(unsigned Magnitude) {
    return static_cast<float>(std::pow(double(Magnitude), 4.0 / 3.0));
}

} // namespace

TLayer3Decoder::TLayer3Decoder(TBitStream& Stream, THeader& Header, TSynthesisFilter& LeftFilter,
                               TSynthesisFilter& RightFilter)
    : FStream(Stream), FHeader(Header), FFilter{&LeftFilter, &RightFilter},
      FReserve(std::make_unique<TBitReserve>()), FSideInfo(std::make_unique<TLayer3SideInfo>()),
      FGranules(Header.Version() == TMpegVersion::mvMpeg1 ? 2 : 1), FChannels(Header.NumberOfChannels()),
      FSampleRateIndex(std::clamp(Header.SampleRateIndex(), 0, RateCount - 1)),
      FMpeg1(Header.Version() == TMpegVersion::mvMpeg1) {
    Tables();
    HuffmanTables();
}

TLayer3Decoder::~TLayer3Decoder() = default;

void TLayer3Decoder::Decode() {
    FFrameProduced = false;
    ReadSideInfo();

    const int Slots = FHeader.SlotCount();
    int Slot = 0;
    for (; Slot + 4 <= Slots; Slot += 4) {
        const std::uint32_t Word = FStream.GetBits(32);
        FReserve->PutByte(Word >> 24);
        FReserve->PutByte(Word >> 16);
        FReserve->PutByte(Word >> 8);
        FReserve->PutByte(Word);
    }
    for (; Slot < Slots; ++Slot) FReserve->PutByte(FStream.GetBits(8));

    int MainDataEnd = FReserve->TotalBits() >> 3;
    if ((FReserve->TotalBits() & 7) != 0) {
        FReserve->SkipBits(8 - (FReserve->TotalBits() & 7));
        ++MainDataEnd;
    }
    const int BytesToDiscard = FFrameStart - MainDataEnd - FSideInfo->MainDataBegin;
    if (Slots > 0) FFrameStart += Slots;
    if (BytesToDiscard < 0) return;
    if (MainDataEnd > TBitReserve::Size) {
        FFrameStart -= TBitReserve::Size;
        FReserve->RewindBytes(TBitReserve::Size);
    }
    FReserve->SkipBits(BytesToDiscard * 8);

    for (int Granule = 0; Granule < FGranules; ++Granule) {
        for (int Channel = 0; Channel < FChannels; ++Channel) {
            const int Part2Start = FReserve->TotalBits();
            if (FMpeg1)
                ReadScaleFactorsMpeg1(Channel, Granule);
            else
                ReadScaleFactorsMpeg2(Channel, Granule);
            HuffmanDecode(Channel, Granule, Part2Start);
            Requantise(Channel, Granule);
        }
        StereoProcessing(Granule);
        for (int Channel = 0; Channel < FChannels; ++Channel) {
            Reorder(Channel, Granule);
            AliasReduction(Channel, Granule);
            HybridSynthesis(Channel, Granule);
            FrequencyInversionAndSynthesis(Channel);
        }
    }
    FFrameProduced = true;
}

void TLayer3Decoder::ReadSideInfo() {
    TLayer3SideInfo& S = *FSideInfo;
    auto Bits = [this](int Count) { return static_cast<std::int32_t>(FStream.GetBits(Count)); };
    if (FMpeg1) {
        S.MainDataBegin = Bits(9);
        S.PrivateBits = Bits(FChannels == 1 ? 5 : 3);
        for (int Channel = 0; Channel < FChannels; ++Channel)
            for (int Band = 0; Band < 4; ++Band) S.Scfsi[Channel][Band] = Bits(1);
    } else {
        S.MainDataBegin = Bits(8);
        S.PrivateBits = Bits(FChannels == 1 ? 1 : 2);
    }
    for (int Granule = 0; Granule < FGranules; ++Granule) {
        for (int Channel = 0; Channel < FChannels; ++Channel) {
            TLayer3GranuleInfo& G = S.Granule[Granule][Channel];
            G.Part23Length = Bits(12);
            G.BigValues = Bits(9);
            G.GlobalGain = Bits(8);
            G.ScalefacCompress = Bits(FMpeg1 ? 4 : 9);
            G.WindowSwitchingFlag = Bits(1);
            if (G.WindowSwitchingFlag != 0) {
                G.BlockType = Bits(2);
                if (G.BlockType == 0) return; // invalid: the rest keeps its earlier values
                G.MixedBlockFlag = Bits(1);
                G.TableSelect[0] = Bits(5);
                G.TableSelect[1] = Bits(5);
                for (int Window = 0; Window < 3; ++Window) G.SubblockGain[Window] = Bits(3);
                G.Region0Count = (G.BlockType == 2 && G.MixedBlockFlag == 0) ? 8 : 7;
                G.Region1Count = 20 - G.Region0Count;
                if (!FMpeg1 && G.Region0Count == 7) G.Region1Count = 13;
            } else {
                for (int Region = 0; Region < 3; ++Region) G.TableSelect[Region] = Bits(5);
                G.Region0Count = Bits(4);
                G.Region1Count = Bits(3);
                G.BlockType = 0;
                G.MixedBlockFlag = 0;
            }
            G.Preflag = FMpeg1 ? Bits(1) : 0;
            G.ScalefacScale = Bits(1);
            G.Count1TableSelect = Bits(1);
        }
    }
}

void TLayer3Decoder::ReadScaleFactorsMpeg1(int Channel, int Granule) {
    const TLayer3GranuleInfo& G = FSideInfo->Granule[Granule][Channel];
    TLayer3ScaleFactors& SF = FScaleFactors[Channel];
    TBitReserve& R = *FReserve;
    const int Slen1 = KEP_L3Slen[0][G.ScalefacCompress & 15];
    const int Slen2 = KEP_L3Slen[1][G.ScalefacCompress & 15];
    if (G.IsShort()) {
        int FirstShort = 0;
        if (G.IsMixed()) {
            for (int Band = 0; Band < 8; ++Band) SF.Long[Band] = static_cast<std::int32_t>(R.GetBits(Slen1));
            FirstShort = 3;
        }
        for (int Band = FirstShort; Band < 12; ++Band) {
            const int Slen = Band < 6 ? Slen1 : Slen2;
            for (int Window = 0; Window < 3; ++Window)
                SF.Short[Window][Band] = static_cast<std::int32_t>(R.GetBits(Slen));
        }
        for (int Window = 0; Window < 3; ++Window) SF.Short[Window][12] = 0;
        return;
    }
    for (int Group = 0; Group < 4; ++Group) {
        if (Granule == 1 && FSideInfo->Scfsi[Channel][Group] != 0) continue;
        const int Slen = Group < 2 ? Slen1 : Slen2;
        for (int Band = KEP_L3ScfsiBands[Group]; Band < KEP_L3ScfsiBands[Group + 1]; ++Band)
            SF.Long[Band] = static_cast<std::int32_t>(R.GetBits(Slen));
    }
    SF.Long[21] = 0;
    SF.Long[22] = 0;
}

void TLayer3Decoder::ReadScaleFactorsMpeg2(int Channel, int Granule) {
    TLayer3GranuleInfo& G = FSideInfo->Granule[Granule][Channel];
    TLayer3ScaleFactors& SF = FScaleFactors[Channel];
    const int Kind = G.IsShort() ? (G.IsMixed() ? 2 : 1) : 0;
    const int C = G.ScalefacCompress;
    int Slen[4] = {0, 0, 0, 0};
    int Row = 0;
    const bool IntensityChannel = Channel == 1 && (FHeader.ModeExtension() & 1) != 0;
    if (IntensityChannel) {
        const int I = C >> 1;
        G.Preflag = 0;
        if (I < 180) {
            Row = 3;
            Slen[0] = I / 36;
            Slen[1] = (I % 36) / 6;
            Slen[2] = (I % 36) % 6;
        } else if (I < 244) {
            Row = 4;
            const int X = I - 180;
            Slen[0] = (X % 64) >> 4;
            Slen[1] = (X % 16) >> 2;
            Slen[2] = X % 4;
        } else if (I < 255) {
            Row = 5;
            Slen[0] = (I - 244) / 3;
            Slen[1] = (I - 244) % 3;
        } else {
            Row = 5; // 255 has no rule of its own: every length 0, every scale factor 0
        }
    } else if (C < 400) {
        Row = 0;
        Slen[0] = (C >> 4) / 5;
        Slen[1] = (C >> 4) % 5;
        Slen[2] = (C % 16) >> 2;
        Slen[3] = C % 4;
        G.Preflag = 0;
    } else if (C < 500) {
        Row = 1;
        const int X = C - 400;
        Slen[0] = (X >> 2) / 5;
        Slen[1] = (X >> 2) % 5;
        Slen[2] = X % 4;
        G.Preflag = 0;
    } else {
        Row = 2;
        const int X = std::min(C, 511) - 500;
        Slen[0] = X / 3;
        Slen[1] = X % 3;
        G.Preflag = 1;
    }

    std::int32_t Values[45] = {};
    std::int32_t Limits[45] = {};
    int Count = 0;
    for (int Part = 0; Part < 4; ++Part) {
        const int N = KEP_L3NrOfSfbBlock[Row][Kind][Part];
        for (int i = 0; i < N && Count < 45; ++i, ++Count) {
            Values[Count] = static_cast<std::int32_t>(FReserve->GetBits(Slen[Part]));
            Limits[Count] = (1 << Slen[Part]) - 1;
        }
    }

    int k = 0;
    if (Kind == 0) {
        for (int Band = 0; Band < 21; ++Band, ++k) {
            SF.Long[Band] = Values[k];
            FIsLimitLong[Band] = Limits[k];
        }
        SF.Long[21] = SF.Long[22] = 0;
        FIsLimitLong[21] = FIsLimitLong[20];
        return;
    }
    int FirstShort = 0;
    if (Kind == 2) {
        for (int Band = 0; Band < 6; ++Band, ++k) {
            SF.Long[Band] = Values[k];
            FIsLimitLong[Band] = Limits[k];
        }
        FirstShort = 3;
    }
    for (int Band = FirstShort; Band < 12; ++Band) {
        for (int Window = 0; Window < 3; ++Window, ++k) SF.Short[Window][Band] = Values[k];
        FIsLimitShort[Band] = Limits[k - 1];
    }
    for (int Window = 0; Window < 3; ++Window) SF.Short[Window][12] = 0;
    FIsLimitShort[12] = FIsLimitShort[11];
}

void TLayer3Decoder::HuffmanDecode(int Channel, int Granule, int Part2Start) {
    const TLayer3GranuleInfo& G = FSideInfo->Granule[Granule][Channel];
    const THuffmanTable* Tables = HuffmanTables();
    const int* LongBands = Bands().Long[FSampleRateIndex];
    TBitReserve& R = *FReserve;
    const int End = Part2Start + G.Part23Length;

    int Region1 = 0, Region2 = 0;
    if (G.IsShort()) {
        // Region 0 holds the first three short bands of every window (36 lines at every rate
        // but 8 kHz, where the bands are twice as wide); mixed blocks switch at line 36.
        Region1 = G.IsMixed() ? 36 : 3 * Bands().Short[FSampleRateIndex][3];
        Region2 = Lines;
    } else {
        Region1 = LongBands[std::min(G.Region0Count + 1, 22)];
        Region2 = LongBands[std::min(G.Region0Count + G.Region1Count + 2, 22)];
    }
    const int BigEnd = 2 * std::min(G.BigValues, MaxBigValues);
    std::int32_t* Out = FHuffman.data();
    int i = 0;
    for (int Region = 0; Region < 3; ++Region) {
        const int RegionEnd = std::min(BigEnd, Region == 0 ? Region1 : Region == 1 ? Region2 : Lines);
        const THuffmanTable& T = Tables[G.TableSelect[Region] & 31];
        if (RegionEnd > i) {
            HuffmanDecodePairs(T, R, Out + i, (RegionEnd - i) / 2);
            i = RegionEnd;
        }
    }
    i = BigEnd;

    const THuffmanTable& Quad = Tables[32 + (G.Count1TableSelect & 1)];
    // Quadruples start below line 576; the last may reach 3 lines past it (the spare entries).
    const int Written = HuffmanDecodeQuads(Quad, R, Out + i, Lines - i, End);
    const bool AnyQuad = Written > 0;
    i += Written;
    // The granule's data ends exactly at End. A quadruple that ran past it belongs to the next
    // granule's data and is dropped; when the big values alone ran past it (damaged data),
    // nothing of theirs is dropped.
    if (R.TotalBits() > End) {
        R.RewindBits(R.TotalBits() - End);
        if (AnyQuad) i -= 4;
    } else if (R.TotalBits() < End) {
        R.SkipBits(End - R.TotalBits());
    }
    const int Count = std::min(i, Lines);
    int Last = Count;
    while (Last > 0 && Out[Last - 1] == 0) --Last;
    for (int j = Count; j < Lines + 4; ++j) Out[j] = 0;
    FNonZero[Channel] = Count;
    FLastNonZero[Channel] = Last;
}

void TLayer3Decoder::Requantise(int Channel, int Granule) {
    const TLayer3GranuleInfo& G = FSideInfo->Granule[Granule][Channel];
    const TLayer3ScaleFactors& SF = FScaleFactors[Channel];
    const TTables& T = Tables();
    const int* LongBands = Bands().Long[FSampleRateIndex];
    const int* ShortBands = Bands().Short[FSampleRateIndex];
    const std::int32_t* Values = FHuffman.data();
    float* Xr = FSpectrum[Channel].data();
    const int Limit = FLastNonZero[Channel];
    const int Base = G.GlobalGain - 210 - PowQuarterMin;
    const int Shift = G.ScalefacScale != 0 ? 1 : 0;

    // One factor per band and window: 2^((global_gain - 210) / 4 - k / 2).
    auto Apply = [&](int First, int End, int K) {
        End = std::min(End, Limit);
        if (First >= End) return;
        const float Factor = T.PowQuarter[Base - 2 * std::clamp(K, 0, 63)];
        for (int j = First; j < End; ++j) {
            const int V = Values[j];
            const unsigned Magnitude = static_cast<unsigned>(V < 0 ? -V : V);
            const float P = Magnitude < PowTableSize ? T.Pow43[Magnitude] : Pow43Direct(Magnitude);
            // The sign goes in as a bit: a branch on it mispredicts half the time.
            const std::uint32_t Sign = static_cast<std::uint32_t>(V) & 0x80000000u;
            Xr[j] = std::bit_cast<float>(std::bit_cast<std::uint32_t>(P * Factor) ^ Sign);
        }
    };

    std::fill(Xr + Limit, Xr + Lines, 0.0f);
    if (!G.IsShort()) {
        for (int Band = 0; Band < 22 && LongBands[Band] < Limit; ++Band) {
            const int Scale = SF.Long[Band] + (G.Preflag != 0 ? KEP_L3Pretab[Band] : 0);
            Apply(LongBands[Band], LongBands[Band + 1], Scale << Shift);
        }
        return;
    }
    int FirstShort = 0;
    if (G.IsMixed()) {
        for (int Band = 0; LongBands[Band] < 36; ++Band) {
            const int Scale = SF.Long[Band] + (G.Preflag != 0 ? KEP_L3Pretab[Band] : 0);
            Apply(LongBands[Band], std::min(LongBands[Band + 1], 36), Scale << Shift);
        }
        FirstShort = 3;
    }
    for (int Band = FirstShort; Band < 13; ++Band) {
        const int Start = 3 * ShortBands[Band];
        if (Start >= Limit) break;
        const int Width = ShortBands[Band + 1] - ShortBands[Band];
        for (int Window = 0; Window < 3; ++Window) {
            const int K = (SF.Short[Window][Band] << Shift) + 4 * G.SubblockGain[Window];
            Apply(Start + Window * Width, Start + (Window + 1) * Width, K);
        }
    }
}

void TLayer3Decoder::StereoProcessing(int Granule) {
    if (FChannels != 2) return;
    const bool Joint = FHeader.Mode() == TMpegMode::mmJointStereo;
    const int Extension = FHeader.ModeExtension();
    const bool MidSide = Joint && (Extension & 2) != 0;
    const bool Intensity = Joint && (Extension & 1) != 0;
    const int Limit = std::max(FLastNonZero[0], FLastNonZero[1]);
    FNonZero[0] = FNonZero[1] = Limit;
    if (!MidSide && !Intensity) return;

    const TTables& T = Tables();
    float* L = FSpectrum[0].data();
    float* R = FSpectrum[1].data();

    auto ApplyMidSide = [&](int First, int End) {
        if (!MidSide) return;
        End = std::min(End, Limit);
        for (int j = First; j < End; ++j) {
            const float M = L[j], S = R[j];
            L[j] = (M + S) * InvSqrt2;
            R[j] = (M - S) * InvSqrt2;
        }
    };
    if (!Intensity) {
        ApplyMidSide(0, Lines);
        return;
    }

    const TLayer3GranuleInfo& G = FSideInfo->Granule[Granule][1];
    const TLayer3ScaleFactors& SF = FScaleFactors[1];
    // intensity_scale travels in the scalefac_compress of the channel that carries the
    // positions, channel 1.
    const int IntensityScale = G.ScalefacCompress & 1;
    // Position Pos of a band; Illegal is the value that marks a band as not intensity-coded: 7
    // for MPEG-1 (values above 7, possible with 4-bit lengths, have no ratio either and are
    // treated alike), the largest value of the band's length for MPEG-2.
    auto ApplyIntensity = [&](int First, int End, int Pos, int Illegal) {
        float KL, KR;
        if (FMpeg1) {
            if (Pos < 0 || Pos >= 7) return ApplyMidSide(First, End);
            KL = T.IsLeft[Pos];
            KR = T.IsRight[Pos];
        } else {
            if (Pos == Illegal || Pos < 0 || Pos > 31) return ApplyMidSide(First, End);
            KL = KR = 1.0f;
            if ((Pos & 1) != 0)
                KL = T.Io[IntensityScale][(Pos + 1) >> 1];
            else if (Pos > 0)
                KR = T.Io[IntensityScale][Pos >> 1];
        }
        End = std::min(End, Limit);
        for (int j = First; j < End; ++j) {
            const float V = L[j];
            L[j] = V * KL;
            R[j] = V * KR;
        }
    };
    auto LongIllegal = [&](int Band) { return FMpeg1 ? 7 : FIsLimitLong[Band]; };
    auto ShortIllegal = [&](int Band) { return FMpeg1 ? 7 : FIsLimitShort[Band]; };
    const int* LongBands = Bands().Long[FSampleRateIndex];
    const int* ShortBands = Bands().Short[FSampleRateIndex];

    // Intensity-coded long bands start with the first band above the right channel's last
    // nonzero line among lines below End (band 0 when it has none); bands from there to
    // LastBand take their own position.
    auto LongPart = [&](int End, int LastBand) {
        int LastLine = -1;
        for (int j = std::min(End, FLastNonZero[1]) - 1; j >= 0; --j)
            if (R[j] != 0.0f) {
                LastLine = j;
                break;
            }
        int Start = 0;
        while (Start <= LastBand && LongBands[Start] <= LastLine) ++Start;
        for (int Band = 0; Band <= LastBand; ++Band) {
            const int First = LongBands[Band], BandEnd = std::min(LongBands[Band + 1], End);
            if (Band < Start)
                ApplyMidSide(First, BandEnd);
            else
                ApplyIntensity(First, BandEnd, SF.Long[Band], LongIllegal(Band));
        }
        return Start;
    };

    if (!G.IsShort()) {
        const int Start = LongPart(LongBands[21], 20);
        // Band 21 carries no scale factor: it follows band 20.
        if (Start <= 20)
            ApplyIntensity(LongBands[21], Lines, SF.Long[20], LongIllegal(20));
        else
            ApplyMidSide(LongBands[21], Lines);
        return;
    }

    const int FirstShort = G.IsMixed() ? 3 : 0;
    bool AnyShortNonZero = false;
    for (int Window = 0; Window < 3; ++Window) {
        int Top = FirstShort - 1;
        for (int Band = 12; Band >= FirstShort && Top < FirstShort; --Band) {
            const int Width = ShortBands[Band + 1] - ShortBands[Band];
            const int First = 3 * ShortBands[Band] + Window * Width;
            for (int j = First; j < First + Width; ++j)
                if (R[j] != 0.0f) {
                    Top = Band;
                    break;
                }
        }
        if (Top >= FirstShort) AnyShortNonZero = true;
        for (int Band = FirstShort; Band < 13; ++Band) {
            const int Width = ShortBands[Band + 1] - ShortBands[Band];
            const int First = 3 * ShortBands[Band] + Window * Width;
            // Band 12 carries no scale factor: it follows band 11.
            const int PosBand = std::min(Band, 11);
            if (Band <= Top || PosBand <= Top)
                ApplyMidSide(First, First + Width);
            else
                ApplyIntensity(First, First + Width, SF.Short[Window][PosBand], ShortIllegal(PosBand));
        }
    }
    if (G.IsMixed()) {
        int LastLongBand = 0;
        while (LongBands[LastLongBand + 1] < 36) ++LastLongBand;
        if (!AnyShortNonZero)
            LongPart(36, LastLongBand);
        else
            ApplyMidSide(0, 36);
    }
}

void TLayer3Decoder::Reorder(int Channel, int Granule) {
    const TLayer3GranuleInfo& G = FSideInfo->Granule[Granule][Channel];
    const float* X = FSpectrum[Channel].data();
    float* Out = FWork.data();
    if (!G.IsShort()) {
        std::copy(X, X + Lines, Out);
        return;
    }
    const std::int16_t* Map = Tables().Reorder[FSampleRateIndex].data();
    const int First = G.IsMixed() ? 36 : 0;
    std::copy(X, X + First, Out);
    for (int j = First; j < Lines; ++j) Out[j] = X[Map[j]];
}

void TLayer3Decoder::AliasReduction(int Channel, int Granule) {
    const TLayer3GranuleInfo& G = FSideInfo->Granule[Granule][Channel];
    if (G.IsShort() && !G.IsMixed()) return;
    float* X = FWork.data();
    const int Boundaries = G.IsMixed() ? 1 : std::min(31, (FNonZero[Channel] + 17) / 18);
    for (int Subband = 1; Subband <= Boundaries; ++Subband) {
        float* Lower = X + 18 * Subband - 1;
        float* Upper = X + 18 * Subband;
        for (int i = 0; i < 8; ++i) {
            const float A = Lower[-i], B = Upper[i];
            Lower[-i] = A * KEP_L3AliasCs[i] - B * KEP_L3AliasCa[i];
            Upper[i] = B * KEP_L3AliasCs[i] + A * KEP_L3AliasCa[i];
        }
    }
}

void TLayer3Decoder::HybridSynthesis(int Channel, int Granule) {
    const TLayer3GranuleInfo& G = FSideInfo->Granule[Granule][Channel];
    const float* X = FWork.data();
    // Overlap and output in time order: sample t of subband s at [32 t + s], so that each time
    // slot is one row for the synthesis filter.
    float* Overlap = FOverlap[Channel].data();
    float* Out = FHybrid.data();
    int Active = Lines;
    while (Active > 0 && X[Active - 1] == 0.0f) --Active;
    const int ActiveSubbands = (Active + 17) / 18;
    const int GranuleType = G.WindowSwitchingFlag != 0 ? G.BlockType : 0;
    const bool Mixed = G.WindowSwitchingFlag != 0 && G.MixedBlockFlag != 0;
    // Runs of four active subbands of one long block type go through the transform four at a time.
    const int FirstGrouped = Mixed ? 4 : 0;
    int GroupedEnd = FirstGrouped;
    if (GranuleType != 2) {
        for (; GroupedEnd + 4 <= ActiveSubbands; GroupedEnd += 4)
            InvMdctOverlapLong4(X + 18 * GroupedEnd, Overlap + GroupedEnd, Out + GroupedEnd, GranuleType);
    }
    for (int Subband = 0; Subband < 32; ++Subband) {
        if (Subband >= FirstGrouped && Subband < GroupedEnd) continue;
        if (Subband < ActiveSubbands) {
            // The mixed flag selects the long window for the two lowest subbands whatever the
            // block type (it is set with block types 1 and 3 too).
            const int Type = (Mixed && Subband < 2) ? 0 : GranuleType;
            // Carry: the previous overlap in, the next one out.
            float Carry[18], Result[18];
            for (int i = 0; i < 18; ++i) Carry[i] = Overlap[32 * i + Subband];
            InvMdctOverlap(X + 18 * Subband, Carry, Result, Type);
            for (int i = 0; i < 18; ++i) {
                Out[32 * i + Subband] = Result[i];
                Overlap[32 * i + Subband] = Carry[i];
            }
        } else {
            // No lines: the output is what the previous granule left to overlap.
            for (int i = 0; i < 18; ++i) {
                Out[32 * i + Subband] = Overlap[32 * i + Subband];
                Overlap[32 * i + Subband] = 0.0f;
            }
        }
    }
}

void TLayer3Decoder::FrequencyInversionAndSynthesis(int Channel) {
    float* X = FHybrid.data();
    TSynthesisFilter& Filter = *FFilter[Channel];
    for (int t = 0; t < 18; ++t) {
        float* Slot = X + 32 * t;
        // Odd subbands change sign at odd time slots.
        if (t & 1)
            for (int Subband = 1; Subband < 32; Subband += 2) Slot[Subband] = -Slot[Subband];
        Filter.CalculatePcmSamples(Slot);
    }
}

void TLayer3Decoder::Downmix() {
    float* L = FSpectrum[0].data();
    const float* R = FSpectrum[1].data();
    for (int j = 0; j < Lines; ++j) L[j] = (L[j] + R[j]) * 0.5f;
}
