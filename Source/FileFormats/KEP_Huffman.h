// The Huffman table set of Layer III and the decoder of one pair or quadruple.
//
// The set holds one entry per table_select value 0..31 and the two count1 tables as 32 (A, the
// variable-length code) and 33 (B, the fixed 4-bit code): name, x and y dimension, linbits,
// linmax and the decoding tree (byte pairs, see KEP_Layer3Tables.h), built once on first use.
// Besides the tree each entry carries a lookup table derived from the tree, which the decoder
// uses to resolve up to 11 bits in its first step; both give the same result for every bit string.
//
// Decoding never reads outside the reservoir ring (see KEP_BitReserve.h) and always ends: every
// tree is complete, so any bit string reaches a leaf within the longest code (19 bits).
// Thread-safe after the first call of HuffmanTables(); real-time safe after that.
#pragma once

#include "KEP_BitReserve.h"

#include <cstdint>
#include <string>
#include <vector>

struct THuffmanTable {
    std::string Name; // "0" .. "33"
    int XLen = 0;
    int YLen = 0;
    int Linbits = 0;
    int Linmax = 0;
    const std::uint8_t (*Tree)[2] = nullptr; // nullptr: no codes (tables 0, 4, 14)
    int TreeLength = 0;
    // Lookup: entries of the first level are at 0 .. 2^FirstBits - 1. An entry is a leaf
    // (value << 8 | code length), a link (bit 31 set: offset << 8 | bits of the next level) or,
    // in the first level of pair tables, a pair resolved with its sign bits (bit 30 set:
    // (x + 16) << 16 | (y + 16) << 8 | bits).
    int FirstBits = 0;
    std::vector<std::uint32_t> Lookup;
    // Most bits one pair or quadruple can take: longest code word, linbits and signs.
    int MaxEntryBits = 0;

    bool IsQuadruple() const { return XLen == 1; }
};

static constexpr int HuffmanTableCount = 34;

// The table set, built on the first call.
const THuffmanTable* HuffmanTables();

// Walks the tree of Table one bit per step from Reserve (at most 32 steps) and returns the leaf
// value, or -1 when the table has no tree or the walk did not end (the position then stands
// after the bits taken).
int HuffmanWalkTree(const THuffmanTable& Table, TBitReserve& Reserve);

// Decodes one pair of a big-values table: code, then for x and y in turn the linbits (when x or
// y equals 15 and the table has linbits) and a sign bit for a nonzero value. Tables without
// codes yield 0, 0 and read nothing.
void HuffmanDecodePair(const THuffmanTable& Table, TBitReserve& Reserve, int& X, int& Y);

// Decodes Count pairs into Out[0 .. 2 Count - 1] (x, y, x, y, ...), as HuffmanDecodePair does.
void HuffmanDecodePairs(const THuffmanTable& Table, TBitReserve& Reserve, std::int32_t* Out, int Count);

// Decodes quadruples into Out (v, w, x, y, ...) while the reservoir position is below EndBit and
// fewer than MaxValues values were written, so Out needs MaxValues + 3 entries; returns the number
// of values written (a multiple of 4). The position is left after the last quadruple, which may
// lie past EndBit.
int HuffmanDecodeQuads(const THuffmanTable& Table, TBitReserve& Reserve, std::int32_t* Out, int MaxValues,
                       int EndBit);

// Decodes one quadruple of a count1 table (32 or 33) with its sign bits, in the order v, w, x, y.
void HuffmanDecodeQuad(const THuffmanTable& Table, TBitReserve& Reserve, int* VWXY);
