/*
 * Two channels keep separate write positions, each channel holds at most 1152 floats, and
 * rewinding is a separate operation from zeroing the samples.
 */
#include "KEP_StereoBuffer.h"

#include <gtest/gtest.h>

TEST(TStereoBufferTest, FillsExactlyToCapacityAndAssertsBeyond) {
    TStereoBuffer buffer;
    for (int i = 0; i < TStereoBuffer::Capacity; ++i) buffer.Append(0, static_cast<float>(i));
    EXPECT_EQ(buffer.WritePosition(0), 1152);
    EXPECT_EQ(buffer.WritePosition(1), 0);
    EXPECT_EQ(buffer.Data(0)[1151], 1151.0f);
    EXPECT_THROW(buffer.Append(0, 1.0f), EKEPAssertion);
    float block[32] = {};
    // Channel 0 is already full, so a block of even one value must throw. The 32 values after it
    // fit because channel 1 is still empty.
    EXPECT_THROW(buffer.Append(0, block, 1), EKEPAssertion);
    buffer.Append(1, block, 32);
    EXPECT_EQ(buffer.WritePosition(1), 32);
}

TEST(TStereoBufferTest, ResetAndClearAreSeparate) {
    TStereoBuffer buffer;
    buffer.Append(0, 0.5f);
    buffer.Append(1, -0.5f);
    buffer.ResetWritePositions();
    EXPECT_EQ(buffer.WritePosition(0), 0);
    EXPECT_EQ(buffer.Data(0)[0], 0.5f) << "a reset keeps the samples";
    buffer.Append(0, 0.25f);
    buffer.Clear();
    EXPECT_EQ(buffer.WritePosition(0), 1) << "clearing keeps the positions";
    EXPECT_EQ(buffer.Data(0)[0], 0.0f);
    EXPECT_EQ(buffer.Data(1)[0], 0.0f);
}
