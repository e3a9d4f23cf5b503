/*
 * Runs a bitwise CRC whose register carries over between AddBits calls until Checksum returns and
 * presets it.
 */
#include "KEP_CRC.h"

void TCRC16::AddBits(std::uint32_t Value, int Count) {
    std::uint32_t reg = FRegister;
    for (int bit = Count - 1; bit >= 0; --bit) {
        const std::uint32_t data = (Value >> bit) & 1u;
        const std::uint32_t top = (reg >> 15) & 1u;
        reg <<= 1;
        if (top != data) reg ^= 0x8005u;
    }
    // Bits shifted above bit 15 pile up in reg but are never tested; the cast drops them.
    FRegister = static_cast<std::uint16_t>(reg);
}

std::uint16_t TCRC16::Checksum() {
    const std::uint16_t result = FRegister;
    FRegister = 0xFFFF;
    return result;
}
