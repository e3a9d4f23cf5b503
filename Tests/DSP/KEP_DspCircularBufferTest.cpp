/*
 * Exercises a stereo ring buffer of float frames, first on one thread at its edges (wrapping,
 * exactly full, empty, zero capacity, resizing), then against a std::deque under pseudo-random
 * operations, and last with one writer thread and one reader thread. Test frames carry their own
 * number as sample value, so a lost, repeated or reordered frame shows in what is read back.
 * Transfers may be partial: both calls return the frames moved, and the tests advance by that
 * result, not by the count they asked for.
 */
#include "KEP_DspCircularBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>
#include <vector>

namespace {

// Frame k carries k on the left and -k - 0.5 on the right.
void Frames(uint32_t First, uint32_t Count, std::vector<float>& Left, std::vector<float>& Right) {
    Left.resize(Count);
    Right.resize(Count);
    for (uint32_t i = 0; i < Count; ++i) {
        Left[i] = static_cast<float>(First + i);
        // The extra half keeps the channels distinct even at frame 0, where plain negation gives
        // -0, which compares equal to 0.
        Right[i] = -static_cast<float>(First + i) - 0.5f;
    }
}

// Returns the frames accepted, which can be fewer than Count; the next write must then start at
// First plus that result to leave no gap.
uint32_t Write(TCircularStereoBuffer32& Buffer, uint32_t First, uint32_t Count) {
    std::vector<float> L, R;
    Frames(First, Count, L, R);
    return Buffer.WriteBuffer(L.data(), R.data(), Count);
}

TEST(CircularBuffer, WrappingWriteAndReadKeepTheOrder) {
    TCircularStereoBuffer32 Buffer(8);
    EXPECT_EQ(Write(Buffer, 0, 5), 5u);
    float L[10], R[10];
    EXPECT_EQ(Buffer.ReadBuffer(L, R, 3), 3u);
    EXPECT_EQ(L[2], 2.0f);
    EXPECT_EQ(Write(Buffer, 5, 5), 5u); // 3 frames at 5..7, 2 at 0..1
    EXPECT_EQ(Buffer.WritePosition(), 2u);
    EXPECT_EQ(Buffer.SamplesInBuffer(), 7u);
    EXPECT_EQ(Buffer.FreeSpace(), 1u);
    // 99 lies outside the frame values 3 to 9 still stored, so an overrun by the read below would
    // be visible.
    std::fill(std::begin(L), std::end(L), 99.0f);
    EXPECT_EQ(Buffer.ReadBuffer(L, R, 10), 7u);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(L[i], 3.0f + static_cast<float>(i));
        EXPECT_EQ(R[i], -3.5f - static_cast<float>(i));
    }
    EXPECT_EQ(L[7], 99.0f); // beyond the frames read nothing is touched
    EXPECT_EQ(Buffer.ReadPosition(), 2u);
    EXPECT_EQ(Buffer.SamplesInBuffer(), 0u);
}

TEST(CircularBuffer, WritesAndReadsEndingExactlyAtTheEndWrapToZero) {
    TCircularStereoBuffer32 Buffer(8);
    // Moves both positions to 3, so that the next 5 frames end exactly at 3 + 5 = 8, the capacity.
    Write(Buffer, 0, 3);
    float L[8], R[8];
    Buffer.ReadBuffer(L, R, 3);
    EXPECT_EQ(Write(Buffer, 3, 5), 5u); // exactly up to the end
    EXPECT_EQ(Buffer.WritePosition(), 0u);
    EXPECT_EQ(Buffer.ReadBuffer(L, R, 5), 5u);
    EXPECT_EQ(Buffer.ReadPosition(), 0u);
    EXPECT_EQ(L[4], 7.0f);
    // Filling the whole buffer from the start also ends at position 0, and a full buffer takes
    // nothing more.
    EXPECT_EQ(Write(Buffer, 8, 8), 8u);
    EXPECT_EQ(Buffer.WritePosition(), 0u);
    EXPECT_EQ(Write(Buffer, 16, 1), 0u);
    // Both positions are 0 here, just as in an empty buffer, so equal positions alone do not tell
    // full from empty.
    EXPECT_EQ(Buffer.SamplesInBuffer(), 8u);
}

TEST(CircularBuffer, EmptyReadsAndZeroCapacityMoveNothing) {
    TCircularStereoBuffer32 Buffer(4);
    float L[4] = {7, 7, 7, 7}, R[4] = {7, 7, 7, 7};
    EXPECT_EQ(Buffer.ReadBuffer(L, R, 4), 0u);
    EXPECT_EQ(L[0], 7.0f);
    EXPECT_EQ(Buffer.ReadPosition(), 0u);

    TCircularStereoBuffer32 None(0);
    EXPECT_EQ(Write(None, 0, 3), 0u);
    EXPECT_EQ(None.ReadBuffer(L, R, 3), 0u);
    EXPECT_EQ(None.FreeSpace(), 0u);
}

TEST(CircularBuffer, SizeChangesAndReset) {
    TCircularStereoBuffer32 Buffer(8);
    Write(Buffer, 0, 6);
    float L[8], R[8];
    Buffer.ReadBuffer(L, R, 2);
    Buffer.SetBufferSize(8); // same size: content stays
    EXPECT_EQ(Buffer.SamplesInBuffer(), 4u);
    EXPECT_EQ(Buffer.ReadBuffer(L, R, 1), 1u);
    EXPECT_EQ(L[0], 2.0f);

    // Three frames are still unread at this point; a real size change drops them and restarts both
    // positions.
    Buffer.SetBufferSize(16);
    EXPECT_EQ(Buffer.BufferSize(), 16u);
    EXPECT_EQ(Buffer.SamplesInBuffer(), 0u);
    EXPECT_EQ(Buffer.ReadPosition(), 0u);
    EXPECT_EQ(Buffer.WritePosition(), 0u);
    EXPECT_EQ(Write(Buffer, 100, 16), 16u);

    Buffer.Reset();
    EXPECT_EQ(Buffer.SamplesInBuffer(), 0u);
    EXPECT_EQ(Buffer.FreeSpace(), 16u);
    EXPECT_EQ(Buffer.WritePosition(), 0u);
    EXPECT_EQ(Buffer.ReadBuffer(L, R, 8), 0u);
}

TEST(CircularBuffer, MatchesAQueueOverRandomOperations) {
    for (uint32_t Capacity : {1u, 2u, 7u, 64u, 1000u}) {
        TCircularStereoBuffer32 Buffer(Capacity);
        std::deque<float> Model;
        uint32_t Next = 0, Seed = Capacity;
        // Large enough for the biggest request, Capacity + Capacity / 2 + 1: with capacity 1 that
        // is 2 frames against 3 slots.
        std::vector<float> L(3 * Capacity), R(3 * Capacity);
        for (int Step = 0; Step < 4000; ++Step) {
            Seed = Seed * 1103515245u + 12345u;
            // Ranges from 0 to half a capacity beyond full, so empty, partial and refused
            // transfers all come up; for capacity 7 it is 0 to 11.
            const uint32_t Count = (Seed >> 8) % (Capacity + Capacity / 2 + 2);
            if ((Seed >> 4) & 1) {
                const uint32_t Written = Write(Buffer, Next, Count);
                ASSERT_EQ(Written, std::min<uint32_t>(Count, Capacity - static_cast<uint32_t>(Model.size())));
                for (uint32_t i = 0; i < Written; ++i) Model.push_back(static_cast<float>(Next + i));
                // Refused frames keep their numbers and are offered again by the next write.
                Next += Written;
            } else {
                const uint32_t Read = Buffer.ReadBuffer(L.data(), R.data(), Count);
                ASSERT_EQ(Read, std::min<uint32_t>(Count, static_cast<uint32_t>(Model.size())));
                for (uint32_t i = 0; i < Read; ++i) {
                    ASSERT_EQ(L[i], Model.front());
                    ASSERT_EQ(R[i], -Model.front() - 0.5f);
                    Model.pop_front();
                }
            }
            ASSERT_EQ(Buffer.SamplesInBuffer(), Model.size());
            ASSERT_EQ(Buffer.WritePosition(), (Buffer.ReadPosition() + Model.size()) % Capacity);
        }
    }
}

TEST(CircularBufferThreads, OneWriterAndOneReaderLoseAndRepeatNothing) {
    constexpr uint32_t Capacity = 1000;
    // The right channel's half takes one more bit, so it is exact only below 2^23, which 2^21 also
    // respects.
    constexpr uint32_t Total = 1u << 21; // frame numbers stay exact in a float below 2^24
    TCircularStereoBuffer32 Buffer(Capacity);
    std::atomic<bool> WriterFailed{false};

    std::thread Writer([&] {
        std::vector<float> L, R;
        uint32_t Next = 0, Seed = 7;
        while (Next < Total) {
            Seed = Seed * 1103515245u + 12345u;
            // Capping at the remainder makes the accepted frames end at exactly Total.
            const uint32_t Count = std::min(Total - Next, 1 + (Seed >> 8) % 700);
            Frames(Next, Count, L, R);
            const uint32_t Written = Buffer.WriteBuffer(L.data(), R.data(), Count);
            if (Written > Count) WriterFailed = true;
            Next += Written;
            if (Written == 0) std::this_thread::yield();
        }
    });

    std::vector<float> L(700), R(700);
    uint32_t Expected = 0, Seed = 11, Errors = 0;
    while (Expected < Total) {
        Seed = Seed * 1103515245u + 12345u;
        const uint32_t Read = Buffer.ReadBuffer(L.data(), R.data(), 1 + (Seed >> 8) % 700);
        for (uint32_t i = 0; i < Read; ++i, ++Expected) {
            // Mismatches are counted instead of asserted: a fatal assertion would return with
            // Writer still joinable, and destroying a joinable std::thread ends the program.
            Errors += L[i] != static_cast<float>(Expected);
            Errors += R[i] != -static_cast<float>(Expected) - 0.5f;
        }
        if (Read == 0) std::this_thread::yield();
    }
    Writer.join();
    EXPECT_FALSE(WriterFailed);
    EXPECT_EQ(Errors, 0u);
    EXPECT_EQ(Buffer.SamplesInBuffer(), 0u);
}

} // namespace
