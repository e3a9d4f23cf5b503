// The Layer III bit reservoir: a ring of 4096 bytes into which each frame's main data is put, and
// from which scale factors and Huffman codes are read bit by bit, most significant bit first.
// Main data of a granule may start in an earlier frame (main_data_begin reaches back up to 511
// bytes), so the ring keeps the last 4096 bytes received.
//
// Positions: the read position is a bit counter that is never masked (TotalBits); the byte it
// stands in is (TotalBits DIV 8) AND 4095. Reads never leave the ring whatever the counter
// says: bits that were never put read as whatever the ring holds there (zeros at creation).
// Not thread-safe; real-time safe (no allocation after construction).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

class TBitReserve {
public:
    static constexpr int Size = 4096;
    static constexpr int SizeMask = Size - 1;

    TBitReserve() = default;

    // Stores the low 8 bits of Value at the write offset, which then advances (wrapping at 4096).
    void PutByte(std::uint32_t Value) {
        const auto Byte = static_cast<std::uint8_t>(Value);
        FRing[FWriteOffset] = Byte;
        // The first bytes are mirrored past the end so that a 64-bit peek needs no wrap test.
        if (FWriteOffset < MirrorBytes) FRing[Size + FWriteOffset] = Byte;
        FWriteOffset = (FWriteOffset + 1) & SizeMask;
    }

    // The next 57 bits without consuming them, left-aligned (bit 63 is the next bit); the lowest
    // 7 bits are not meaningful.
    std::uint64_t PeekBits57() const {
        const int Byte = (FTotalBits >> 3) & SizeMask;
        std::uint64_t Word;
        std::memcpy(&Word, &FRing[Byte], sizeof(Word));
        if constexpr (std::endian::native == std::endian::little) Word = __builtin_bswap64(Word);
        return Word << (FTotalBits & 7);
    }
    // The next 32 bits without consuming them (bit 31 is the next bit).
    std::uint32_t PeekBits32() const { return static_cast<std::uint32_t>(PeekBits57() >> 32); }

    std::uint32_t Get1Bit() {
        const std::uint32_t Bit = (FRing[(FTotalBits >> 3) & SizeMask] >> (7 - (FTotalBits & 7))) & 1u;
        ++FTotalBits;
        return Bit;
    }

    // The next Count bits as an unsigned value. Any Count >= 0 may be asked and the position
    // always advances by Count (negative counts read nothing); only the last 32 bits read are
    // returned.
    std::uint32_t GetBits(int Count);

    // Advances the read position by Count bits (negative counts are ignored).
    void SkipBits(int Count) {
        if (Count > 0) FTotalBits += Count;
    }
    // Moves the read position back by Count bits / bytes (negative counts are ignored).
    void RewindBits(int Count) {
        if (Count > 0) FTotalBits -= Count;
    }
    void RewindBytes(int Count) {
        if (Count > 0) FTotalBits -= Count * 8;
    }

    // Bits read so far, less the rewinds: the unmasked read position in bits.
    int TotalBits() const { return FTotalBits; }
    int WriteOffset() const { return FWriteOffset; }

private:
    static constexpr int MirrorBytes = 8;

    std::array<std::uint8_t, Size + MirrorBytes> FRing{};
    int FWriteOffset = 0;
    int FTotalBits = 0;
};
