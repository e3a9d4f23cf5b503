/*
 * Checks Huffman decoding for MP3 Layer III against the code tables it is built from. A bit writer
 * encodes known values into a bit reservoir, and the decoders read them back: a tree walk that
 * returns the raw value of a code word, and pair and quadruple decoders that also apply linbits
 * and signs. Besides the values, the tests compare the number of bits consumed, because one bit
 * too many or too few would shift everything that follows. Further cases cover tables without
 * codes, random bits and long runs through the batch decoders.
 */
#include "KEP_Huffman.h"

#include "KEP_Layer3Tables.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace {

// Packs bits MSB first into a reservoir.
class TBitWriter {
public:
    // Appends the low Count bits of Value, highest first, and ignores the bits above them.
    // Put(0x6, 4) appends 0, 1, 1, 0, and a Count of 0 appends nothing.
    void Put(std::uint32_t Value, int Count) {
        for (int i = Count - 1; i >= 0; --i) FBits.push_back((Value >> i) & 1u);
    }
    // Bits written so far, without the padding that Reserve adds, so it also marks where the
    // encoded data ends.
    int Size() const { return static_cast<int>(FBits.size()); }
    // Builds a new reservoir positioned at the first bit, so two decoders can each get their own
    // copy of the same data. The bits are padded with zeros to whole bytes and to at least 64
    // bits, which gives decoders that look ahead something defined to read after a short code. The
    // data must fit the reservoir's ring.
    std::unique_ptr<TBitReserve> Reserve() const {
        auto R = std::make_unique<TBitReserve>();
        std::vector<bool> Bits = FBits;
        while (Bits.size() % 8 != 0 || Bits.size() < 64) Bits.push_back(false);
        for (std::size_t i = 0; i < Bits.size(); i += 8) {
            std::uint32_t Byte = 0;
            for (int b = 0; b < 8; ++b) Byte = (Byte << 1) | (Bits[i + b] ? 1u : 0u);
            R->PutByte(Byte);
        }
        return R;
    }

private:
    std::vector<bool> FBits;
};

TEST(Huffman, TableSetHasTheStandardsDimensionsAndLinbits) {
    const THuffmanTable* T = HuffmanTables();
    const int Linbits[34] = {0, 0, 0, 0, 0, 0,  0,  0, 0, 0, 0, 0, 0, 0,  0,  0, 1,
                             2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13, 0, 0};
    for (int i = 0; i < HuffmanTableCount; ++i) {
        EXPECT_EQ(T[i].Name, std::to_string(i));
        EXPECT_EQ(T[i].Linbits, Linbits[i]) << i;
        // Linmax is the largest number that fits in the linbits: 13 bits give 8191, and 0 bits
        // give 0.
        EXPECT_EQ(T[i].Linmax, (1 << Linbits[i]) - 1) << i;
    }
    // These three tables have no code words, so their trees are empty; other tests here skip them
    // or expect zeros from them.
    for (int i : {0, 4, 14}) EXPECT_EQ(T[i].TreeLength, 0) << i;
    EXPECT_EQ(T[1].XLen, 2);
    EXPECT_EQ(T[13].XLen, 16);
    EXPECT_TRUE(T[32].IsQuadruple());
    EXPECT_TRUE(T[33].IsQuadruple());
    // Tables 16 to 23 and 24 to 31 form two groups that differ in linbits but use one code set
    // each. Comparing the first and last of a group shows that the tree is shared and not copied.
    EXPECT_EQ(T[16].Tree, T[23].Tree);
    EXPECT_EQ(T[24].Tree, T[31].Tree);
}

// Every code word of every table, followed by a marker, decodes to its value through the tree
// walk and through the lookup, and both take exactly the code word's bits.
TEST(Huffman, EveryCodeWordDecodesToItsValueWithBothDecoders) {
    const THuffmanTable* T = HuffmanTables();
    int Checked = 0;
    for (int Table = 0; Table < HuffmanTableCount; ++Table) {
        const TL3HuffmanCodeTable& Codes = KEP_L3HuffmanCodes[Table];
        for (int c = 0; c < Codes.Count; ++c) {
            const TL3HuffmanCode& Code = Codes.Codes[c];
            TBitWriter W;
            W.Put(Code.Code, Code.Length);
            // The marker 101101 follows the code word directly. Reading it back intact shows that
            // the walk stopped on the exact bit.
            W.Put(0x2D, 6);
            auto A = W.Reserve();
            EXPECT_EQ(HuffmanWalkTree(T[Table], *A), Code.Value) << "table " << Table << " code " << c;
            EXPECT_EQ(A->TotalBits(), Code.Length);
            EXPECT_EQ(A->GetBits(6), 0x2Du);

            // The lookup path, without linbits or signs: a value with zero x and y reads no
            // further bits, so compare through a pair decode of the unsigned value.
            auto B = W.Reserve();
            if (T[Table].IsQuadruple()) {
                int V[4];
                HuffmanDecodeQuad(T[Table], *B, V);
                const int Expected[4] = {(Code.Value >> 3) & 1, (Code.Value >> 2) & 1, (Code.Value >> 1) & 1,
                                         Code.Value & 1};
                // The marker's bits serve as sign bits: 1, 0, 1, 1, 0, 1.
                int Signs = 0;
                // Only non-zero values consume a sign, so Signs moves on separately from i. For
                // value 5 (0101) the second value takes the marker's 1 and becomes -1, the fourth
                // takes the 0 and becomes 1, and two sign bits are counted.
                const int Marker[6] = {1, 0, 1, 1, 0, 1};
                for (int i = 0; i < 4; ++i) {
                    if (Expected[i] == 0) {
                        EXPECT_EQ(V[i], 0);
                        continue;
                    }
                    EXPECT_EQ(V[i], Marker[Signs++] ? -1 : 1) << "table " << Table << " code " << c;
                }
                EXPECT_EQ(B->TotalBits(), Code.Length + Signs);
            } else {
                int X, Y;
                HuffmanDecodePair(T[Table], *B, X, Y);
                // In tables with linbits a 15 would take marker bits as linbits and change the
                // magnitude, so their pairs are not compared here. The linbits test below encodes
                // those fields properly.
                if (T[Table].Linbits == 0) {
                    EXPECT_EQ(std::abs(X), Code.Value >> 4) << "table " << Table << " code " << c;
                    EXPECT_EQ(std::abs(Y), Code.Value & 15) << "table " << Table << " code " << c;
                    const int Signs = (X != 0) + (Y != 0);
                    EXPECT_EQ(B->TotalBits(), Code.Length + Signs);
                }
            }
            ++Checked;
        }
    }
    // 15 pair tables of their own, 16 tables sharing two code sets, 2 count1 tables.
    EXPECT_EQ(Checked, 4 + 9 + 9 + 16 + 16 + 36 * 3 + 64 * 3 + 256 * 2 + 256 * 8 + 256 * 8 + 16 * 2);
}

// Finds the code word for a value by linear search and returns a reference into the static table.
// If there is none, it records a test failure and returns the first code, so that the caller still
// has something to encode.
const TL3HuffmanCode& CodeOf(int Table, int Value) {
    const TL3HuffmanCodeTable& Codes = KEP_L3HuffmanCodes[Table];
    for (int c = 0; c < Codes.Count; ++c)
        if (Codes.Codes[c].Value == Value) return Codes.Codes[c];
    ADD_FAILURE() << "no code for " << Value << " in table " << Table;
    return Codes.Codes[0];
}

TEST(Huffman, LinbitsAndSignsFollowTheCodeWord) {
    const THuffmanTable* T = HuffmanTables();
    struct TCase {
        const char* Name;
        int Table;
        int Value;        // x << 4 | y of the code word
        std::uint32_t XL; // linbits of x (used when x = 15)
        int XSign;
        std::uint32_t YL;
        int YSign;
        int ExpectX, ExpectY;
    };
    // A 15 in the code word is an escape to which the linbits are added: 15 + 8191 = 8206 in the
    // first case, 15 + 100 = 115 in the fourth. In table 13 a 15 is just 15.
    const TCase Cases[] = {
        {"largest magnitude 15 + 8191", 23, 0xF0, 8191, 0, 0, 0, 8206, 0},
        {"both linbits, negative x", 23, 0xFF, 8191, 1, 3, 0, -8206, 18},
        {"one linbit, both negative", 16, 0xF5, 1, 1, 0, 1, -16, -5},
        {"y escape of table 31", 31, 0x3F, 0, 0, 100, 1, 3, -115},
        {"table 13 has no linbits", 13, 0xF1, 0, 1, 0, 0, -15, 1},
        {"zero pair", 24, 0x00, 0, 0, 0, 0, 0, 0},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TL3HuffmanCode& Code = CodeOf(C.Table, C.Value);
        TBitWriter W;
        W.Put(Code.Code, Code.Length);
        const int X = C.Value >> 4, Y = C.Value & 15;
        // The order of the fields matters: linbits of x, sign of x, linbits of y, sign of y.
        // Linbits are present only for an escaped 15 and a sign only for a non-zero value, so a
        // zero pair is the code word alone.
        if (T[C.Table].Linbits > 0 && X == 15) W.Put(C.XL, T[C.Table].Linbits);
        if (X != 0) W.Put(C.XSign, 1);
        if (T[C.Table].Linbits > 0 && Y == 15) W.Put(C.YL, T[C.Table].Linbits);
        if (Y != 0) W.Put(C.YSign, 1);
        auto R = W.Reserve();
        // 99 is not an expected result, so an output the decoder leaves unwritten is noticed.
        int OutX = 99, OutY = 99;
        HuffmanDecodePair(T[C.Table], *R, OutX, OutY);
        EXPECT_EQ(OutX, C.ExpectX) << "table " << C.Table;
        EXPECT_EQ(OutY, C.ExpectY) << "table " << C.Table;
    }
}

TEST(Huffman, TablesWithoutCodesYieldZerosAndReadNothing) {
    const THuffmanTable* T = HuffmanTables();
    for (int Table : {0, 4, 14}) {
        TBitWriter W;
        // The reservoir holds ones, and the outputs start at 7, so the zeros must be written by
        // the decoder and cannot come from the data.
        W.Put(0xFFFFFFFF, 32);
        auto R = W.Reserve();
        int X = 7, Y = 7;
        HuffmanDecodePair(T[Table], *R, X, Y);
        EXPECT_EQ(X, 0);
        EXPECT_EQ(Y, 0);
        EXPECT_EQ(R->TotalBits(), 0);
        // The tree walk reports a table without codes as -1, which cannot be mistaken for a
        // decoded value, since those are not negative.
        EXPECT_EQ(HuffmanWalkTree(T[Table], *R), -1);
    }
}

TEST(Huffman, FixedCount1CodeSendsInvertedBits) {
    const THuffmanTable* T = HuffmanTables();
    TBitWriter W;
    W.Put(0xF, 4); // 1111: all zero, no sign bits
    // Inverting 0110 gives 1001, so v and y are set and two sign bits follow. That makes 4 + 2 = 6
    // bits, and 10 in total with the first code word.
    W.Put(0x6, 4); // 0110: v=1 w=0 x=0 y=1
    W.Put(0x2, 2); // signs: v negative, y positive
    auto R = W.Reserve();
    int V[4];
    HuffmanDecodeQuad(T[33], *R, V);
    EXPECT_EQ(V[0] | V[1] | V[2] | V[3], 0);
    EXPECT_EQ(R->TotalBits(), 4);
    HuffmanDecodeQuad(T[33], *R, V);
    EXPECT_EQ(V[0], -1);
    EXPECT_EQ(V[1], 0);
    EXPECT_EQ(V[2], 0);
    EXPECT_EQ(V[3], 1);
    EXPECT_EQ(R->TotalBits(), 10);
}

// Arbitrary bits (corrupt data) always end on a leaf within the longest code word, and the
// lookup agrees with the tree walk.
TEST(Huffman, ArbitraryBitsDecodeTheSameWithBothDecodersAndEnd) {
    const THuffmanTable* T = HuffmanTables();
    // The fixed seed repeats the same bit patterns on each run, so a failure can be reproduced.
    std::mt19937 Random(3);
    for (int Table = 1; Table < HuffmanTableCount; ++Table) {
        if (T[Table].TreeLength == 0) continue;
        for (int Trial = 0; Trial < 200; ++Trial) {
            TBitWriter W;
            W.Put(static_cast<uint32_t>(Random()), 32);
            auto A = W.Reserve();
            auto B = W.Reserve();
            const int Walked = HuffmanWalkTree(T[Table], *A);
            ASSERT_GE(Walked, 0);
            EXPECT_LE(A->TotalBits(), 19);
            int V[4], X, Y;
            if (T[Table].IsQuadruple()) {
                HuffmanDecodeQuad(T[Table], *B, V);
                // Signs come from the random bits after the code word, so they are dropped and the
                // four magnitudes are packed back into the value the walk returned.
                EXPECT_EQ(std::abs(V[0]) << 3 | std::abs(V[1]) << 2 | std::abs(V[2]) << 1 | std::abs(V[3]),
                          Walked);
            } else {
                HuffmanDecodePair(T[Table], *B, X, Y);
                // With linbits a decoded magnitude can exceed 15 and no longer equals the half of
                // the walked value, so only tables without them are compared.
                if (T[Table].Linbits == 0) {
                    EXPECT_EQ(std::abs(X), Walked >> 4);
                    EXPECT_EQ(std::abs(Y), Walked & 15);
                }
            }
        }
    }
}

// Long runs of encoded pairs and quadruples (with linbits and signs) decode alike through the
// batch decoders, which keep a bit window across entries, and through the tree walk reading one
// field at a time (quadruples: one entry at a time).
TEST(Huffman, BatchDecodersAgreeWithSingleEntriesOverLongRuns) {
    const THuffmanTable* T = HuffmanTables();
    std::mt19937 Random(5);
    for (int Table = 1; Table < HuffmanTableCount; ++Table) {
        if (T[Table].TreeLength == 0) continue;
        const TL3HuffmanCodeTable& Codes = KEP_L3HuffmanCodes[Table];
        TBitWriter W;
        const int Entries = 150;
        for (int e = 0; e < Entries; ++e) {
            const TL3HuffmanCode& Code = Codes.Codes[Random() % Codes.Count];
            W.Put(Code.Code, Code.Length);
            if (T[Table].IsQuadruple()) {
                // One sign bit per set bit of the value. The signs are random, so only their
                // number has to be right and the order of this loop does not matter.
                for (int b = 0; b < 4; ++b)
                    if ((Code.Value >> b) & 1) W.Put(Random() & 1, 1);
                continue;
            }
            for (const int V : {Code.Value >> 4, Code.Value & 15}) {
                // Put keeps only the low Linbits bits of the random number, so the full range of
                // the field gets used.
                if (T[Table].Linbits > 0 && V == 15) W.Put(static_cast<uint32_t>(Random()), T[Table].Linbits);
                if (V != 0) W.Put(Random() & 1, 1);
            }
        }
        const int Bits = W.Size();
        auto Single = W.Reserve();
        auto Batch = W.Reserve();
        // Sized for quadruples, which produce four values per entry; pairs fill only the first 2 *
        // Entries. The 99s expose values the batch decoder did not write.
        std::vector<std::int32_t> Expected(4 * Entries + 3), Actual(4 * Entries + 3, 99);
        if (T[Table].IsQuadruple()) {
            for (int e = 0; e < Entries; ++e) HuffmanDecodeQuad(T[Table], *Single, &Expected[4 * e]);
            // Stops at the end bit even with room for more.
            EXPECT_EQ(HuffmanDecodeQuads(T[Table], *Batch, Actual.data(), 4 * Entries + 40, Bits),
                      4 * Entries);
        } else {
            // The reference: the tree walk, then linbits and signs read one field at a time.
            for (int e = 0; e < Entries; ++e) {
                const int Value = HuffmanWalkTree(T[Table], *Single);
                ASSERT_GE(Value, 0);
                for (int Half = 0; Half < 2; ++Half) {
                    int V = Half == 0 ? Value >> 4 : Value & 15;
                    if (T[Table].Linbits > 0 && V == 15)
                        V += static_cast<int>(Single->GetBits(T[Table].Linbits));
                    if (V != 0 && Single->Get1Bit() != 0) V = -V;
                    Expected[2 * e + Half] = V;
                }
            }
            HuffmanDecodePairs(T[Table], *Batch, Actual.data(), Entries);
        }
        EXPECT_EQ(Single->TotalBits(), Bits) << Table;
        // The batch decoder reads ahead into its window, so ending exactly at Bits shows that bits
        // fetched but not used are given back.
        EXPECT_EQ(Batch->TotalBits(), Bits) << Table;
        const int Values = T[Table].IsQuadruple() ? 4 * Entries : 2 * Entries;
        for (int i = 0; i < Values; ++i)
            ASSERT_EQ(Actual[i], Expected[i]) << "table " << Table << " value " << i;
    }
}

} // namespace
