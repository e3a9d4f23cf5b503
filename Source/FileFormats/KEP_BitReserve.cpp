/*
 * Extracts values of several bits by shifting one 32-bit peek.
 */
#include "KEP_BitReserve.h"

std::uint32_t TBitReserve::GetBits(int Count) {
    // Also keeps a count of 0 from reaching the shift by 32, which is undefined.
    if (Count <= 0) return 0;
    if (Count > 32) {
        FTotalBits += Count - 32;
        Count = 32;
    }
    const std::uint32_t Peek = PeekBits32();
    FTotalBits += Count;
    return Count == 32 ? Peek : Peek >> (32 - Count);
}
