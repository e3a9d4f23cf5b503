#include "KEP_BitReserve.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(BitReserve, ReadsMostSignificantBitFirstAcrossBytes) {
    auto R = std::make_unique<TBitReserve>();
    R->PutByte(0xA5);
    R->PutByte(0x3C);
    R->PutByte(0xFF);
    EXPECT_EQ(R->GetBits(0), 0u);
    EXPECT_EQ(R->Get1Bit(), 1u);
    EXPECT_EQ(R->GetBits(3), 0x2u);  // 010
    EXPECT_EQ(R->GetBits(8), 0x53u); // 0101 0011
    EXPECT_EQ(R->GetBits(4), 0xCu);
    EXPECT_EQ(R->TotalBits(), 16);
    EXPECT_EQ(R->GetBits(8), 0xFFu);
}

TEST(BitReserve, WrapsAtTheRingSizeAndKeepsTheCounterUnmasked) {
    auto R = std::make_unique<TBitReserve>();
    for (int i = 0; i < TBitReserve::Size - 2; ++i) R->PutByte(0);
    R->SkipBits((TBitReserve::Size - 2) * 8);
    // These four bytes straddle the end of the ring: the last two land at 4094, 4095, the next
    // two at 0 and 1.
    R->PutByte(0x12);
    R->PutByte(0x34);
    R->PutByte(0x56);
    R->PutByte(0x78);
    EXPECT_EQ(R->WriteOffset(), 2);
    EXPECT_EQ(R->GetBits(32), 0x12345678u);
    EXPECT_EQ(R->TotalBits(), (TBitReserve::Size + 2) * 8);
    // Rewinding by the ring size lands on the same bytes.
    R->RewindBits(32);
    R->RewindBytes(TBitReserve::Size);
    EXPECT_EQ(R->TotalBits(), -16);
    EXPECT_EQ(R->GetBits(16), 0x1234u);
    EXPECT_EQ(R->GetBits(16), 0x5678u);
}

TEST(BitReserve, RewindBitsStepsBackInsideAndAcrossBytes) {
    auto R = std::make_unique<TBitReserve>();
    R->PutByte(0x81);
    R->PutByte(0x7E);
    EXPECT_EQ(R->GetBits(11), 0x40Bu); // 1000 0001 011
    R->RewindBits(3);
    EXPECT_EQ(R->GetBits(8), 0x7Eu);
    R->RewindBits(13);
    EXPECT_EQ(R->GetBits(5), 0x1u); // 00001: bits 3..7 of the first byte
    R->RewindBits(-4);              // negative counts do nothing
    EXPECT_EQ(R->TotalBits(), 8);
}

TEST(BitReserve, LongAndNegativeReadsStayInsideTheRing) {
    auto R = std::make_unique<TBitReserve>();
    for (int i = 0; i < 8; ++i) R->PutByte(0xF0 + i);
    // 40 bits: the position advances by 40 and the last 32 bits come back.
    EXPECT_EQ(R->GetBits(40), 0xF1F2F3F4u);
    EXPECT_EQ(R->TotalBits(), 40);
    EXPECT_EQ(R->GetBits(-3), 0u);
    EXPECT_EQ(R->TotalBits(), 40);
    // Far beyond anything written the position still maps onto the ring (byte 5 here).
    R->SkipBits(1 << 28);
    EXPECT_EQ(R->GetBits(8), 0xF5u);
    R->RewindBits((1 << 28) + 1000);
    (void)R->GetBits(32);
    (void)R->PeekBits32();
}

} // namespace
