#include "KEP_MpegLayer12.h"

#include <algorithm>
#include <vector>

namespace {

// Allocation 15 is forbidden in Layer I; it is read as "nothing coded".
int ValidLayer1Allocation(std::uint32_t Value) { return Value >= 15 ? 0 : static_cast<int>(Value); }

// Lookup tables for grouped codes, where one code carries three consecutive samples as digits in
// base L. The entries of Tables point into the buffers of Data, so both must live together; a copy
// of this struct would still point at the original's buffers.
struct TGroupingTables {
    std::vector<float> Data[3];
    TLayer2Grouping Tables[3];
    TGroupingTables() {
        const int levels[3] = {3, 5, 9};
        for (int t = 0; t < 3; ++t) {
            const int L = levels[t];
            const int codes = L * L * L;
            Data[t].resize(static_cast<std::size_t>(codes) * 3);
            // The first sample is the least significant digit, and digit d becomes (2d - (L - 1))
            // / L. For L = 3, code 5 splits into the digits 2, 1, 0 and yields 2/3, 0, -2/3.
            for (int code = 0; code < codes; ++code) {
                int c = code;
                for (int k = 0; k < 3; ++k) {
                    const int digit = c % L;
                    c /= L;
                    Data[t][static_cast<std::size_t>(code) * 3 + k] =
                        static_cast<float>(2 * digit - (L - 1)) / static_cast<float>(L);
                }
            }
            // The flat vector is viewed as rows of three floats. The pointer stays valid because
            // Data[t] is not resized after this point.
            Tables[t] = {L, codes, reinterpret_cast<const float(*)[3]>(Data[t].data())};
        }
    }
};

// Built on the first call, which allocates the tables, and then kept until the program ends, so
// pointers into them can be stored in channels and read lists.
const TGroupingTables& GroupingTables() {
    static const TGroupingTables tables;
    return tables;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Layer I

float TLayer1Quantiser::Factor(int Allocation) {
    // Outside 1..14 nothing is coded, and a factor of 0 gives silence.
    if (Allocation < 1 || Allocation > 14) return 0.0f;
    // Allocation n means samples of n + 1 bits with 2^(n+1) - 1 levels. For n = 1 there are 3
    // levels, so the factor is 2/3 and the offset -2/3, and the codes 0, 1, 2 become -2/3, 0, 2/3.
    const double levels = static_cast<double>((1 << (Allocation + 1)) - 1);
    return static_cast<float>(2.0 / levels);
}

// Places the middle code at exactly zero: the result is minus half the number of steps times
// Factor. It must use the same level count as Factor.
float TLayer1Quantiser::Offset(int Allocation) {
    if (Allocation < 1 || Allocation > 14) return 0.0f;
    const double levels = static_cast<double>((1 << (Allocation + 1)) - 1);
    return static_cast<float>(-(levels - 1.0) / levels);
}

// Clears what the previous frame left behind. The factor and offset may keep old values, because
// they are used only while FAllocation is nonzero, and ReadAllocation sets them in that case.
void TSubBandLayer1::Restart() {
    FSampleCount = 0;
    FAllocation = 0;
    FScaleFactor = 0.0f;
    FSampleLength = 0;
    FSample = 0;
}

int TSubBandLayer1::ReadAllocationValue(TBitStream& Stream, TCRC16* CRC) {
    const std::uint32_t value = Stream.GetBits(4);
    // The checksum takes the raw four bits, before a forbidden 15 is turned into 0; otherwise it
    // would not match the bits that were transmitted.
    if (CRC) CRC->AddBits(value, 4);
    return ValidLayer1Allocation(value);
}

bool TSubBandLayer1::AdvanceCounter() {
    if (++FSampleCount == 12) {
        FSampleCount = 0;
        return true;
    }
    return false;
}

void TSubBandLayer1::ReadAllocation(TBitStream& Stream, const THeader&, TCRC16* CRC) {
    FAllocation = ReadAllocationValue(Stream, CRC);
    if (FAllocation) {
        FSampleLength = FAllocation + 1;
        FFactor = TLayer1Quantiser::Factor(FAllocation);
        FOffset = TLayer1Quantiser::Offset(FAllocation);
    }
}

void TSubBandLayer1::ReadScaleFactor(TBitStream& Stream, const THeader&) {
    // A band without allocation has no scale factor in the stream, so reading one here would shift
    // all later fields by six bits.
    if (FAllocation) FScaleFactor = KEP_ScaleFactors[Stream.GetBits(6) & 63];
}

bool TSubBandLayer1::ReadSampleData(TBitStream& Stream) {
    if (FAllocation) FSample = Stream.GetBits(FSampleLength);
    return AdvanceCounter();
}

// Returns true at once because one read delivers one sample per band in Layer I; the Layer II
// versions need three calls per read.
bool TSubBandLayer1::PutNextSample(TSynthesisFilter& First, TSynthesisFilter&) {
    if (FAllocation) First.InputSample(FSubband, Sample() * FScaleFactor);
    return true;
}

void TSubBandLayer1Stereo::Restart() {
    TSubBandLayer1::Restart();
    FAllocation2 = 0;
    FScaleFactor2 = 0.0f;
    FSampleLength2 = 0;
    FSample2 = 0;
}

// The allocations of the two channels alternate band by band, first channel first, and either may
// be 0 independently of the other.
void TSubBandLayer1Stereo::ReadAllocation(TBitStream& Stream, const THeader& Header, TCRC16* CRC) {
    TSubBandLayer1::ReadAllocation(Stream, Header, CRC);
    FAllocation2 = ReadAllocationValue(Stream, CRC);
    if (FAllocation2) {
        FSampleLength2 = FAllocation2 + 1;
        FFactor2 = TLayer1Quantiser::Factor(FAllocation2);
        FOffset2 = TLayer1Quantiser::Offset(FAllocation2);
    }
}

void TSubBandLayer1Stereo::ReadScaleFactor(TBitStream& Stream, const THeader& Header) {
    TSubBandLayer1::ReadScaleFactor(Stream, Header);
    if (FAllocation2) FScaleFactor2 = KEP_ScaleFactors[Stream.GetBits(6) & 63];
}

// Reads both samples itself instead of calling the base version, so that the counter advances once
// per slot and not once per channel.
bool TSubBandLayer1Stereo::ReadSampleData(TBitStream& Stream) {
    if (FAllocation) FSample = Stream.GetBits(FSampleLength);
    if (FAllocation2) FSample2 = Stream.GetBits(FSampleLength2);
    return AdvanceCounter();
}

bool TSubBandLayer1Stereo::PutNextSample(TSynthesisFilter& First, TSynthesisFilter& Second) {
    if (FAllocation) First.InputSample(FSubband, Sample() * FScaleFactor);
    if (FAllocation2)
        Second.InputSample(FSubband, (static_cast<float>(FSample2) * FFactor2 + FOffset2) * FScaleFactor2);
    return true;
}

// Intensity stereo codes one allocation and one sample for both channels but two scale factors, so
// the second is read under the same FAllocation test as the first.
void TSubBandLayer1IntensityStereo::ReadScaleFactor(TBitStream& Stream, const THeader& Header) {
    TSubBandLayer1::ReadScaleFactor(Stream, Header);
    if (FAllocation) FScaleFactor2 = KEP_ScaleFactors[Stream.GetBits(6) & 63];
}

bool TSubBandLayer1IntensityStereo::PutNextSample(TSynthesisFilter& First, TSynthesisFilter& Second) {
    if (FAllocation) {
        // The shared sample is requantised once and differs between the channels only by its scale
        // factor.
        const float sample = Sample();
        First.InputSample(FSubband, sample * FScaleFactor);
        Second.InputSample(FSubband, sample * FScaleFactor2);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Layer II

const TLayer2Grouping* Layer2Grouping(int Levels) {
    const auto& tables = GroupingTables();
    for (const auto& table : tables.Tables)
        if (table.Levels == Levels) return &table;
    return nullptr;
}

void TLayer2Channel::ReadScaleFactors(TBitStream& Stream) {
    if (!Allocation) return;
    auto next = [&Stream] { return KEP_ScaleFactors[Stream.GetBits(6) & 63]; };
    // Scfsi tells how many scale factors are sent for the three thirds of the frame: 0 sends
    // three, 1 shares the first between thirds 0 and 1, 2 sends one for all, and 3 shares the
    // second between thirds 1 and 2. That takes 18, 12, 6 or 12 bits, and a wrong case would
    // misplace everything after it.
    switch (Scfsi) {
    case 0:
        ScaleFactor[0] = next();
        ScaleFactor[1] = next();
        ScaleFactor[2] = next();
        break;
    case 1:
        ScaleFactor[0] = ScaleFactor[1] = next();
        ScaleFactor[2] = next();
        break;
    case 2:
        ScaleFactor[0] = ScaleFactor[1] = ScaleFactor[2] = next();
        break;
    default:
        ScaleFactor[0] = next();
        ScaleFactor[1] = ScaleFactor[2] = next();
        break;
    }
}

// Turns the allocation index into the code length and requantisation constants. It must run after
// the scale factors are read, because it may set Allocation to 0, and their bits would then not be
// consumed.
void TLayer2Channel::Prepare(const TLayer2AllocTable& Table, int Subband) {
    const int quantClass = Table.QuantClass[Subband & 31][Allocation & 15];
    if (quantClass == 0) {
        // Only reachable with damaged data: an allocation beyond the table's row.
        Allocation = 0;
        return;
    }
    const TLayer2QuantClass& q = KEP_Layer2QuantClasses[quantClass];
    CodeLength = q.Bits;
    Grouping = q.Grouped ? Layer2Grouping(q.Levels) : nullptr;
    // Scales an ungrouped code so that subtracting 1 centres it: with 3 bits the factor is 1/4,
    // and the codes 0..7 become -1..0.75 before D and C are applied. Grouped codes take their
    // values from the table instead.
    Factor = 1.0f / static_cast<float>(1 << (CodeLength - 1));
    C = q.C;
    D = q.D;
}

// Fetches three consecutive samples, either from a single grouped code or from three separate
// codes. Scale factors are applied later, since they depend on the third of the frame.
void TLayer2Channel::ReadSamples(TBitStream& Stream) {
    if (!Allocation) return;
    if (Grouping) {
        std::uint32_t code = Stream.GetBits(CodeLength);
        // The number of codes is a cube (27, 125 or 729) and does not fill a power of two, so the
        // field can hold values beyond the table. The middle code, such as 13 = 1 + 3 + 9 for 3
        // levels, has the middle digit three times and gives three zeros.
        if (code >= static_cast<std::uint32_t>(Grouping->Codes))
            code = static_cast<std::uint32_t>(Grouping->Codes - 1) / 2; // damaged: silence
        const float* s = Grouping->Samples[code];
        Samples = {s[0], s[1], s[2]};
    } else {
        for (float& s : Samples) s = (static_cast<float>(Stream.GetBits(CodeLength)) * Factor - 1.0f + D) * C;
    }
}

float TLayer2Channel::Requantised(int Index, int Third) const { return Samples[Index] * ScaleFactor[Third]; }

const TLayer2AllocTable& TSubBandLayer2::Table(const THeader& Header) {
    return KEP_Layer2AllocTables[static_cast<int>(Header.Layer2Table())];
}

int TSubBandLayer2::AllocationBits(const THeader& Header) const { return Table(Header).Nbal[FSubband & 31]; }

// The value is an index into the band's row of the allocation table, not a bit count as in Layer
// I. It is returned unchecked; Prepare deals with an index that has no quantiser class.
int TSubBandLayer2::ReadAllocationValue(TBitStream& Stream, int Bits, TCRC16* CRC) {
    const std::uint32_t value = Stream.GetBits(Bits);
    if (CRC) CRC->AddBits(value, Bits);
    return static_cast<int>(value);
}

void TSubBandLayer2::ReadScfsi(TBitStream& Stream, TLayer2Channel& Channel, TCRC16* CRC) {
    // The selection is present in the stream only for channels with an allocation. Unlike in Layer
    // I, the checksum covers this field too, so it is fed here.
    if (!Channel.Allocation) return;
    Channel.Scfsi = static_cast<int>(Stream.GetBits(2));
    if (CRC) CRC->AddBits(static_cast<std::uint32_t>(Channel.Scfsi), 2);
}

void TSubBandLayer2::Restart() {
    // Replaces the whole channel, so that a selection, scale factor or grouping pointer from the
    // previous frame cannot remain in a band that codes nothing now.
    FChannel = TLayer2Channel{};
    FGranule = 0;
    FNextSample = 0;
}

void TSubBandLayer2::ReadAllocation(TBitStream& Stream, const THeader& Header, TCRC16* CRC) {
    FChannel.Allocation = ReadAllocationValue(Stream, AllocationBits(Header), CRC);
}

void TSubBandLayer2::ReadScaleFactorSelection(TBitStream& Stream, TCRC16* CRC) {
    ReadScfsi(Stream, FChannel, CRC);
}

void TSubBandLayer2::ReadScaleFactor(TBitStream& Stream, const THeader& Header) {
    FChannel.ReadScaleFactors(Stream);
    if (FChannel.Allocation) FChannel.Prepare(Table(Header), FSubband);
}

// Loads one granule of three samples and rewinds FNextSample, so three PutNextSample calls must
// follow before the next read. Returns true after the twelfth granule, the end of the frame.
bool TSubBandLayer2::ReadSampleData(TBitStream& Stream) {
    FChannel.ReadSamples(Stream);
    FNextSample = 0;
    return ++FGranule == 12;
}

bool TSubBandLayer2::PutNextSample(TSynthesisFilter& First, TSynthesisFilter&) {
    if (FChannel.Allocation) First.InputSample(FSubband, FChannel.Requantised(FNextSample, Third()));
    return ++FNextSample == 3;
}

void TSubbandLayer2Stereo::Restart() {
    TSubBandLayer2::Restart();
    FChannel2 = TLayer2Channel{};
}

void TSubbandLayer2Stereo::ReadAllocation(TBitStream& Stream, const THeader& Header, TCRC16* CRC) {
    // Both channels use the same field width because it depends on the subband and the table, not
    // on the channel.
    const int bits = AllocationBits(Header);
    FChannel.Allocation = ReadAllocationValue(Stream, bits, CRC);
    FChannel2.Allocation = ReadAllocationValue(Stream, bits, CRC);
}

void TSubbandLayer2Stereo::ReadScaleFactorSelection(TBitStream& Stream, TCRC16* CRC) {
    ReadScfsi(Stream, FChannel, CRC);
    ReadScfsi(Stream, FChannel2, CRC);
}

// The first channel's scale factors all precede the second's within a band. Prepare reads no bits,
// so running it for the first channel in between does not disturb that order.
void TSubbandLayer2Stereo::ReadScaleFactor(TBitStream& Stream, const THeader& Header) {
    TSubBandLayer2::ReadScaleFactor(Stream, Header);
    FChannel2.ReadScaleFactors(Stream);
    if (FChannel2.Allocation) FChannel2.Prepare(Table(Header), FSubband);
}

bool TSubbandLayer2Stereo::ReadSampleData(TBitStream& Stream) {
    FChannel.ReadSamples(Stream);
    FChannel2.ReadSamples(Stream);
    FNextSample = 0;
    return ++FGranule == 12;
}

bool TSubbandLayer2Stereo::PutNextSample(TSynthesisFilter& First, TSynthesisFilter& Second) {
    const int third = Third();
    if (FChannel.Allocation) First.InputSample(FSubband, FChannel.Requantised(FNextSample, third));
    if (FChannel2.Allocation) Second.InputSample(FSubband, FChannel2.Requantised(FNextSample, third));
    return ++FNextSample == 3;
}

// The second channel owns just a selection and scale factors here; its samples are those of
// FChannel.
void TSubbandLayer2IntensityStereo::Restart() {
    TSubBandLayer2::Restart();
    FScfsi2 = 0;
    FScaleFactor2 = {};
}

void TSubbandLayer2IntensityStereo::ReadScaleFactorSelection(TBitStream& Stream, TCRC16* CRC) {
    ReadScfsi(Stream, FChannel, CRC);
    // The second channel has no allocation of its own, so the shared one decides whether its
    // selection is present.
    if (FChannel.Allocation) {
        FScfsi2 = static_cast<int>(Stream.GetBits(2));
        if (CRC) CRC->AddBits(static_cast<std::uint32_t>(FScfsi2), 2);
    }
}

void TSubbandLayer2IntensityStereo::ReadScaleFactor(TBitStream& Stream, const THeader& Header) {
    FChannel.ReadScaleFactors(Stream);
    if (FChannel.Allocation) {
        // A temporary channel reuses the selection logic for the second set of scale factors. It
        // needs the shared allocation, because ReadScaleFactors returns without reading when that
        // is 0, and this is also why Prepare, which may clear it, comes last.
        TLayer2Channel second;
        second.Allocation = FChannel.Allocation;
        second.Scfsi = FScfsi2;
        second.ReadScaleFactors(Stream);
        FScaleFactor2 = second.ScaleFactor;
        FChannel.Prepare(Table(Header), FSubband);
    }
}

bool TSubbandLayer2IntensityStereo::PutNextSample(TSynthesisFilter& First, TSynthesisFilter& Second) {
    if (FChannel.Allocation) {
        const int third = Third();
        const float s = FChannel.Samples[FNextSample];
        First.InputSample(FSubband, s * FChannel.ScaleFactor[third]);
        Second.InputSample(FSubband, s * FScaleFactor2[third]);
    }
    return ++FNextSample == 3;
}

// ---------------------------------------------------------------------------------------------
// TLayer12Decoder

TLayer12Decoder::TLayer12Decoder() {
    for (int sb = 0; sb < 32; ++sb) {
        FL1Mono[sb] = std::make_unique<TSubBandLayer1>(sb);
        FL1Stereo[sb] = std::make_unique<TSubBandLayer1Stereo>(sb);
        FL1Intensity[sb] = std::make_unique<TSubBandLayer1IntensityStereo>(sb);
        FL2Mono[sb] = std::make_unique<TSubBandLayer2>(sb);
        FL2Stereo[sb] = std::make_unique<TSubbandLayer2Stereo>(sb);
        FL2Intensity[sb] = std::make_unique<TSubbandLayer2IntensityStereo>(sb);
    }
}

TLayer12Decoder::~TLayer12Decoder() = default;

// Any layer other than 1 is decoded as Layer II, so the caller must keep Layer III frames away.
// Returns false when the frame carries a checksum that does not match.
bool TLayer12Decoder::Decode(TBitStream& Stream, THeader& Header, TCRC16* CRC, TSynthesisFilter& First,
                             TSynthesisFilter& Second) {
    if (Header.Layer() == 1) return DecodeLayer1(Stream, Header, CRC, First, Second);
    return DecodeLayer2(Stream, Header, CRC, First, Second);
}

bool TLayer12Decoder::DecodeLayer1(TBitStream& Stream, THeader& Header, TCRC16* CRC, TSynthesisFilter& First,
                                   TSynthesisFilter& Second) {
    const TMpegMode mode = Header.Mode();
    // Bands from the bound upwards are intensity coded. Outside joint stereo the bound of 32 puts
    // all bands below it, and for a single channel it is not consulted.
    const int bound = mode == TMpegMode::mmJointStereo ? Header.IntensityStereoBound() : 32;
    for (int sb = 0; sb < 32; ++sb) {
        TSubBandLayer1* band = mode == TMpegMode::mmSingleChannel ? FL1Mono[sb].get()
                               : sb < bound                       ? FL1Stereo[sb].get()
                                                                  : FL1Intensity[sb].get();
        band->Restart();
        FActive[sb] = band;
    }
    for (int sb = 0; sb < 32; ++sb) FActive[sb]->ReadAllocation(Stream, Header, CRC);
    if (CRC && !Header.ChecksumOk()) return false;
    for (int sb = 0; sb < 32; ++sb) FActive[sb]->ReadScaleFactor(Stream, Header);
    const bool twoChannels = mode != TMpegMode::mmSingleChannel;
    for (int slot = 0; slot < 12; ++slot) {
        for (int sb = 0; sb < 32; ++sb) FActive[sb]->ReadSampleData(Stream);
        for (int sb = 0; sb < 32; ++sb) FActive[sb]->PutNextSample(First, Second);
        First.CalculatePcmSamples();
        if (twoChannels) Second.CalculatePcmSamples();
    }
    return true;
}

// The flatten attribute asks the compiler to inline the calls in this body where it can, including
// the per-granule reading.
__attribute__((flatten)) bool TLayer12Decoder::DecodeLayer2(TBitStream& Stream, THeader& Header, TCRC16* CRC,
                                                            TSynthesisFilter& First,
                                                            TSynthesisFilter& Second) {
    const TMpegMode mode = Header.Mode();
    const int count = Header.NumberOfSubbands();
    const int bound = mode == TMpegMode::mmJointStereo ? Header.IntensityStereoBound() : count;
    for (int sb = 0; sb < count; ++sb) {
        TSubBandLayer2* band = mode == TMpegMode::mmSingleChannel ? FL2Mono[sb].get()
                               : sb < bound                       ? FL2Stereo[sb].get()
                                                                  : FL2Intensity[sb].get();
        band->Restart();
        FActive[sb] = band;
    }
    for (int sb = 0; sb < count; ++sb) FActive[sb]->ReadAllocation(Stream, Header, CRC);
    // The selections form a separate pass after all allocations. The cast is valid because the
    // loop above filled these entries with Layer II bands.
    for (int sb = 0; sb < count; ++sb)
        static_cast<TSubBandLayer2*>(FActive[sb])->ReadScaleFactorSelection(Stream, CRC);
    if (CRC && !Header.ChecksumOk()) return false;
    for (int sb = 0; sb < count; ++sb) FActive[sb]->ReadScaleFactor(Stream, Header);
    // The granules are read straight from the frame's coded channels instead of band by band
    // through the objects: the same codes and the same arithmetic, without the per-sample calls.
    const bool singleChannel = mode == TMpegMode::mmSingleChannel;
    // The bound can exceed the number of coded subbands. Without the minimum, the list would take
    // in stereo bands above count, which were not restarted and still hold an earlier frame's
    // fields.
    CollectLayer2Reads(count, std::min(bound, count), singleChannel);
    for (int granule = 0; granule < 12; ++granule) {
        // Scale factors change every four granules: granules 0..3 use third 0, 4..7 third 1 and
        // 8..11 third 2. Twelve granules of three slots of 32 subbands give 1152 samples per
        // channel.
        ReadLayer2Granule(Stream, granule / 4);
        for (int k = 0; k < 3; ++k) {
            First.CalculatePcmSamples(FL2Slots[0][k]);
            if (!singleChannel) Second.CalculatePcmSamples(FL2Slots[1][k]);
        }
    }
    return true;
}

// Flattens the frame's coded channels into FL2Reads in bitstream order. The choice between mono,
// stereo and intensity objects must mirror the one in DecodeLayer2, or fields of bands that were
// not read for this frame would be used.
void TLayer12Decoder::CollectLayer2Reads(int Count, int StereoEnd, bool SingleChannel) {
    // The granule reads write only to listed bands, so bands without allocation depend on this
    // clearing, done once per frame, for their silence.
    std::fill(&FL2Slots[0][0][0], &FL2Slots[0][0][0] + 2 * 3 * 32, 0.0f);
    int n = 0;
    int bits = 0;
    auto add = [this, &n, &bits](const TLayer2Channel& Channel, int Subband, int ChannelIndex, bool Intensity,
                                 const std::array<float, 3>& Scale2) {
        if (!Channel.Allocation) return;
        TLayer2Read& r = FL2Reads[static_cast<std::size_t>(n++)];
        r.CodeLength = Channel.CodeLength;
        r.Grouped = Channel.Grouping ? Channel.Grouping->Samples : nullptr;
        r.Codes = Channel.Grouping ? static_cast<std::uint32_t>(Channel.Grouping->Codes) : 0u;
        r.Factor = Channel.Factor;
        r.C = Channel.C;
        r.D = Channel.D;
        r.Scale = Channel.ScaleFactor;
        r.Scale2 = Scale2;
        // Folds (code * Factor - 1 + D) * C * Scale into one multiplication and one addition per
        // sample. With Factor 0.25, D 0, C 1 and Scale 2, Mul is 0.5 and Add is -2, so code 6
        // gives 1, as the long form does.
        for (std::size_t t = 0; t < 3; ++t) {
            r.Mul[t] = r.Factor * r.C * r.Scale[t];
            r.Add[t] = (r.D - 1.0f) * r.C * r.Scale[t];
            r.Mul2[t] = r.Factor * r.C * r.Scale2[t];
            r.Add2[t] = (r.D - 1.0f) * r.C * r.Scale2[t];
        }
        // Sums the bits of one granule for the single range check in ReadLayer2Granule: a grouped
        // entry reads one code, any other reads three. An intensity entry counts once, since both
        // channels share its codes.
        bits += r.Grouped ? r.CodeLength : 3 * r.CodeLength;
        r.Subband = Subband;
        r.Channel = ChannelIndex;
        r.Intensity = Intensity;
    };
    const std::array<float, 3> none{};
    if (SingleChannel) {
        for (int sb = 0; sb < Count; ++sb) add(FL2Mono[sb]->Channel(), sb, 0, false, none);
    } else {
        // Below the bound the codes of the two channels alternate within each subband, so the two
        // entries must be added in this order.
        for (int sb = 0; sb < StereoEnd; ++sb) {
            const auto* band = static_cast<const TSubbandLayer2Stereo*>(FL2Stereo[sb].get());
            add(band->Channel(), sb, 0, false, none);
            add(band->Channel2(), sb, 1, false, none);
        }
        for (int sb = StereoEnd; sb < Count; ++sb) {
            const auto* band = static_cast<const TSubbandLayer2IntensityStereo*>(FL2Intensity[sb].get());
            add(band->Channel(), sb, 0, true, band->ScaleFactor2());
        }
    }
    FL2ReadCount = n;
    FL2GranuleBits = bits;
}

namespace {
// The checked reads of TBitStream on a caller's cursor, for granules near the buffer's end.
struct TCheckedReader {
    const TBitStream& Stream;
    TBitStream::TCursor& Cursor;
    std::uint32_t Get(int Count) { return Stream.GetBits(Cursor, Count); }
};
} // namespace

void TLayer12Decoder::ReadLayer2Granule(TBitStream& Stream, int Third) {
    // A local cursor: the read position stays in registers instead of being stored after every
    // code (the compiler cannot tell the stream's fields from the list's). A granule that lies
    // wholly inside the frame buffer (every one of a sound frame) is read without range checks.
    TBitStream::TCursor cursor = Stream.Cursor();
    if (TBitStream::Fits(cursor, FL2GranuleBits)) {
        TBitStream::TInsideReader reader = Stream.InsideReader(cursor);
        ReadLayer2Codes(reader, Third);
        // The inside reader works on its own copy of the cursor, so the end position has to be
        // fetched; the checked reader advances cursor directly through its reference.
        cursor = reader.Cursor();
    } else {
        TCheckedReader reader{Stream, cursor};
        ReadLayer2Codes(reader, Third);
    }
    // Without this the next granule would read the same bits again.
    Stream.SetCursor(cursor);
}

// Replays the list for one granule and fills three slots per channel. The same code serves both
// reader types, so checked and unchecked reading give equal results.
template <typename TReader> void TLayer12Decoder::ReadLayer2Codes(TReader& Reader, int Third) {
    const TLayer2Read* reads = FL2Reads.data();
    const auto t = static_cast<std::size_t>(Third);
    auto get = [&Reader](int Count) { return Reader.Get(Count); };
    for (int i = 0; i < FL2ReadCount; ++i) {
        const TLayer2Read& r = reads[i];
        float(*out)[32] = FL2Slots[r.Channel];
        if (r.Grouped) {
            std::uint32_t code = get(r.CodeLength);
            if (code >= r.Codes) code = (r.Codes - 1) / 2; // damaged: silence
            const float* g = r.Grouped[code];
            const float f = r.Scale[t];
            for (int k = 0; k < 3; ++k) out[k][r.Subband] = g[k] * f;
            // An intensity entry is listed under channel 0 and also fills channel 1 from the same
            // samples, with the second channel's scale factor.
            if (r.Intensity) {
                const float f2 = r.Scale2[t];
                for (int k = 0; k < 3; ++k) FL2Slots[1][k][r.Subband] = g[k] * f2;
            }
        } else {
            float code[3];
            // The three codes of a band lie next to each other in the stream, so all are read
            // before the arithmetic and before the next entry.
            for (float& c : code) c = static_cast<float>(get(r.CodeLength));
            const float mul = r.Mul[t], add = r.Add[t];
            for (int k = 0; k < 3; ++k) out[k][r.Subband] = code[k] * mul + add;
            if (r.Intensity) {
                const float mul2 = r.Mul2[t], add2 = r.Add2[t];
                for (int k = 0; k < 3; ++k) FL2Slots[1][k][r.Subband] = code[k] * mul2 + add2;
            }
        }
    }
}
