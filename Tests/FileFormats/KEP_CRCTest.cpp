#include "KEP_CRC.h"

#include <gtest/gtest.h>

TEST(TCRC16Test, RegisterIsPresetAfterCreateAndAfterChecksum) {
    TCRC16 crc;
    EXPECT_EQ(crc.Value(), 0xFFFF);
    crc.AddBits(0x1234, 16);
    EXPECT_NE(crc.Value(), 0xFFFF);
    crc.Checksum();
    EXPECT_EQ(crc.Value(), 0xFFFF);
}

// Generator $8005, preset $FFFF, no reflection, no final XOR: the check value of "123456789" for
// this CRC is $AEE7.
TEST(TCRC16Test, StandardCheckValue) {
    TCRC16 crc;
    for (const char* p = "123456789"; *p; ++p) crc.AddBits(static_cast<unsigned char>(*p), 8);
    EXPECT_EQ(crc.Checksum(), 0xAEE7);
}

TEST(TCRC16Test, FieldWidthsDoNotMatterOnlyTheBitSequence) {
    TCRC16 whole, pieces;
    whole.AddBits(0xB5C3A, 20);
    pieces.AddBits(0xB, 4);
    for (int bit = 15; bit >= 0; --bit) pieces.AddBits((0xB5C3Au >> bit) & 1u, 1);
    EXPECT_EQ(whole.Checksum(), pieces.Checksum());
}
