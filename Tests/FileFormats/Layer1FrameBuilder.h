// Builds MPEG-1 Layer I frames at 384 kbit/s and 48 kHz (384 bytes) from explicit allocations,
// scale factor indices and one sample code per subband and channel, with an optional CRC.
#pragma once

#include "MpegTestSupport.h"

#include <array>

namespace mpegtest {

struct TLayer1Band {
    int Allocation[2] = {0, 0}; // channel 1 unused above the intensity bound
    int ScaleIndex[2] = {3, 3};
    int Code[2] = {0, 0};
};

inline std::vector<std::uint8_t> Layer1Frame(int Mode, int ModeExtension, bool Crc,
                                             const std::array<TLayer1Band, 32>& Bands,
                                             bool CorruptCrc = false) {
    const std::uint32_t header = HeaderWord(1, 1, Crc, 12, 1, 0, Mode, ModeExtension);
    const int channels = Mode == 3 ? 1 : 2;
    const int bound = Mode == 1 ? ModeExtension * 4 + 4 : 32;
    auto chans = [&](int sb) { return sb < bound ? channels : 1; };
    TCRC16 crc;
    crc.AddBits(header & 0xFFFF, 16);
    TBitWriter body;
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < chans(sb); ++ch) {
            body.Put(static_cast<std::uint32_t>(Bands[sb].Allocation[ch]), 4);
            crc.AddBits(static_cast<std::uint32_t>(Bands[sb].Allocation[ch]), 4);
        }
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < channels; ++ch) {
            const int a = Bands[sb].Allocation[sb < bound ? ch : 0];
            if (a && (ch < chans(sb) || sb >= bound))
                body.Put(static_cast<std::uint32_t>(Bands[sb].ScaleIndex[ch]), 6);
        }
    for (int s = 0; s < 12; ++s)
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < chans(sb); ++ch)
                if (const int a = Bands[sb].Allocation[ch])
                    body.Put(static_cast<std::uint32_t>(Bands[sb].Code[ch]), a + 1);
    TBitWriter frame;
    frame.Put(header, 32);
    if (Crc) frame.Put(static_cast<std::uint32_t>(crc.Checksum() ^ (CorruptCrc ? 1u : 0u)), 16);
    const auto bytes = body.Bytes(0);
    for (std::uint8_t b : bytes) frame.Put(b, 8);
    return frame.Bytes(384);
}

// A stream of Count frames; frame k carries code (k % 7) + 1 of a 4-bit allocation in subbands 0
// and 2 of the left channel and code 14 - (k % 7) in subband 1 of the right channel.
inline std::vector<std::uint8_t> Layer1Stream(int Count, int Mode = 0, bool Crc = false) {
    std::vector<std::uint8_t> data;
    for (int k = 0; k < Count; ++k) {
        std::array<TLayer1Band, 32> bands{};
        bands[0].Allocation[0] = 3;
        bands[0].Code[0] = k % 7 + 1;
        bands[2].Allocation[0] = 3;
        bands[2].Code[0] = k % 7 + 1;
        if (Mode != 3) {
            bands[1].Allocation[1] = 3;
            bands[1].Code[1] = 14 - k % 7;
        }
        const auto f = Layer1Frame(Mode, 0, Crc, bands);
        data.insert(data.end(), f.begin(), f.end());
    }
    return data;
}

} // namespace mpegtest
