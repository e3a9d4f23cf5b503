// The generated Layer III tables: every Huffman tree decodes every code word of its table to its
// value with exactly the code word's bits, using the jump rule for long distances.
#include "KEP_Layer3Tables.h"

#include <gtest/gtest.h>

namespace {

// Returns the leaf value and the number of bits used.
std::pair<int, int> Walk(const TL3HuffmanTree& t, std::uint32_t Code, int Length) {
    int p = 0;
    int used = 0;
    for (int steps = 0; steps < 32; ++steps) {
        // An entry whose first element is 0 is a leaf. Testing this before taking a bit keeps the
        // count to the bits that led here.
        if (t.Tree[p][0] == 0) return {t.Tree[p][1], used};
        // Bits are taken from the top of the code word. Past its end zeros are fed in, so a tree
        // that is too deep returns a larger count than Length and fails the comparison.
        const int bit = used < Length ? static_cast<int>((Code >> (Length - 1 - used)) & 1u) : 0;
        ++used;
        while (t.Tree[p][bit] >= 250) p += t.Tree[p][bit];
        p += t.Tree[p][bit];
        // The index must be checked before the next step reads the tree; -1 reports that no leaf
        // was reached.
        if (p >= t.TreeLength) return {-1, used};
    }
    return {-1, used};
}

} // namespace

TEST(TLayer3TablesTest, EveryTreeDecodesEveryCodeWord) {
    int checked = 0;
    for (int n = 0; n < 34; ++n) {
        const TL3HuffmanTree& t = KEP_L3HuffmanTrees[n];
        const TL3HuffmanCodeTable& codes = KEP_L3HuffmanCodes[n];
        EXPECT_EQ(std::to_string(n), t.Name);
        EXPECT_EQ(t.Linmax, (1 << t.Linbits) - 1);
        if (!t.Tree) {
            EXPECT_EQ(codes.Count, 0) << n;
            continue;
        }
        ASSERT_EQ(codes.Count, n >= 32 ? 16 : t.XLen * t.YLen) << n;
        // A binary tree with N leaves has N - 1 inner nodes, so 16 code words need 31 entries.
        EXPECT_EQ(t.TreeLength, 2 * codes.Count - 1) << "a full binary tree, no jumps needed: " << n;
        for (int i = 0; i < codes.Count; ++i) {
            const auto [value, used] = Walk(t, codes.Codes[i].Code, codes.Codes[i].Length);
            EXPECT_EQ(value, codes.Codes[i].Value) << "table " << n << " code " << i;
            EXPECT_EQ(used, codes.Codes[i].Length) << "table " << n << " code " << i;
            ++checked;
        }
    }
    // Tables without a tree are skipped, so this total keeps the test from passing with hardly
    // anything decoded.
    EXPECT_GT(checked, 2000);
}

TEST(TLayer3TablesTest, LinbitsAndBandsOfTheStandard) {
    const int linbits[] = {1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};
    for (int n = 16; n < 32; ++n) EXPECT_EQ(KEP_L3HuffmanTrees[n].Linbits, linbits[n - 16]) << n;
    for (int r = 0; r < 6; ++r) {
        EXPECT_EQ(KEP_L3LongBands[r][0], 0);
        EXPECT_EQ(KEP_L3LongBands[r][22], 576);
        EXPECT_EQ(KEP_L3ShortBands[r][13], 192);
    }
    EXPECT_EQ(KEP_L3LongBands[3][8], 36) << "44.1 kHz mixed-block switch point";
    EXPECT_EQ(KEP_L3LongBands[1][18], 332) << "24 kHz long band 18";
    int sum = 0;
    // The partitions of a mixed block cover 6 long bands and 9 short bands in three windows: 6 + 9
    // * 3 = 33.
    for (int p = 0; p < 4; ++p) sum += KEP_L3NrOfSfbBlock[4][2][p];
    EXPECT_EQ(sum, 33);
}
