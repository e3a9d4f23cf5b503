// CRC-16 of MPEG audio error protection: generator x^16 + x^15 + x^2 + 1 ($8005), register preset
// to $FFFF, bits fed most significant first. The header feeds the low 16 header bits; the Layer I/II
// decoders feed their allocations (and Layer II scfsi values) in reading order.
// Plain value type; not thread-safe; real-time safe.
#pragma once

#include <cstdint>

class TCRC16 {
public:
    TCRC16() = default;

    // Feeds the low Count (0..32) bits of Value, most significant first.
    void AddBits(std::uint32_t Value, int Count);
    // The register's value; the register is preset to $FFFF again.
    std::uint16_t Checksum();
    // The register without resetting it.
    std::uint16_t Value() const { return FRegister; }

private:
    std::uint16_t FRegister = 0xFFFF;
};
