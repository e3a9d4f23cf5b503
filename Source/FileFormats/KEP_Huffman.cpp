#include "KEP_Huffman.h"

#include "KEP_Layer3Tables.h"

#include <algorithm>

namespace {

constexpr int MaxFirstBits = 9;
constexpr int MaxNextBits = 8;
constexpr std::uint32_t LinkFlag = 0x80000000u;

// One step of the tree walk: the index of the entry reached from Node with Bit.
int StepTree(const THuffmanTable& T, int Node, int Bit) {
    int Distance = T.Tree[Node][Bit];
    while (Distance >= 250) {
        Node += Distance;
        if (Node >= T.TreeLength) return -1;
        Distance = T.Tree[Node][Bit];
    }
    Node += Distance;
    return Node < T.TreeLength ? Node : -1;
}

bool IsLeaf(const THuffmanTable& T, int Node) { return T.Tree[Node][0] == 0; }

int Depth(const THuffmanTable& T, int Node) {
    if (IsLeaf(T, Node)) return 0;
    int Result = 0;
    for (int Bit = 0; Bit < 2; ++Bit) {
        const int Next = StepTree(T, Node, Bit);
        if (Next >= 0) Result = std::max(Result, 1 + Depth(T, Next));
    }
    return Result;
}

// Fills a lookup level of 2^Bits entries at Offset for the subtree at Node.
void BuildLevel(THuffmanTable& T, int Node, int Bits, std::size_t Offset) {
    for (int Index = 0; Index < (1 << Bits); ++Index) {
        int At = Node;
        int Used = 0;
        while (Used < Bits && At >= 0 && !IsLeaf(T, At)) {
            At = StepTree(T, At, (Index >> (Bits - 1 - Used)) & 1);
            ++Used;
        }
        if (At < 0) {
            // Not reachable with the standard's complete trees; decode as a zero value.
            T.Lookup[Offset + Index] = static_cast<std::uint32_t>(Used);
        } else if (IsLeaf(T, At)) {
            T.Lookup[Offset + Index] = (static_cast<std::uint32_t>(T.Tree[At][1]) << 8) | Used;
        } else {
            const int NextBits = std::min(MaxNextBits, Depth(T, At));
            const std::size_t NextOffset = T.Lookup.size();
            T.Lookup.resize(NextOffset + (std::size_t{1} << NextBits));
            T.Lookup[Offset + Index] = LinkFlag | (static_cast<std::uint32_t>(NextOffset) << 8) | NextBits;
            BuildLevel(T, At, NextBits, NextOffset);
        }
    }
}

struct TTableSet {
    THuffmanTable Tables[HuffmanTableCount];

    TTableSet() {
        for (int i = 0; i < HuffmanTableCount; ++i) {
            const TL3HuffmanTree& Source = KEP_L3HuffmanTrees[i];
            THuffmanTable& T = Tables[i];
            T.Name = Source.Name;
            T.XLen = Source.XLen;
            T.YLen = Source.YLen;
            T.Linbits = Source.Linbits;
            T.Linmax = Source.Linmax;
            T.Tree = Source.Tree;
            T.TreeLength = Source.Tree ? Source.TreeLength : 0;
            if (T.TreeLength == 0) continue;
            T.FirstBits = std::max(1, std::min(MaxFirstBits, Depth(T, 0)));
            T.Lookup.resize(std::size_t{1} << T.FirstBits);
            BuildLevel(T, 0, T.FirstBits, 0);
        }
    }
};

// The leaf value reached by the lookup, consuming its bits.
inline int LookupValue(const THuffmanTable& T, TBitReserve& Reserve) {
    std::uint32_t Bits = Reserve.PeekBits32();
    int Width = T.FirstBits;
    std::uint32_t Entry = T.Lookup[Bits >> (32 - Width)];
    int Consumed = 0;
    while (Entry & LinkFlag) {
        Consumed += Width;
        Bits <<= Width;
        Width = static_cast<int>(Entry & 0xFF);
        Entry = T.Lookup[((Entry & ~LinkFlag) >> 8) + (Bits >> (32 - Width))];
    }
    Reserve.SkipBits(Consumed + static_cast<int>(Entry & 0xFF));
    return static_cast<int>((Entry >> 8) & 0xFF);
}

} // namespace

const THuffmanTable* HuffmanTables() {
    static const TTableSet Set;
    return Set.Tables;
}

int HuffmanWalkTree(const THuffmanTable& Table, TBitReserve& Reserve) {
    if (Table.TreeLength == 0) return -1;
    int Node = 0;
    for (int Step = 0; Step < 32; ++Step) {
        if (IsLeaf(Table, Node)) return Table.Tree[Node][1];
        Node = StepTree(Table, Node, static_cast<int>(Reserve.Get1Bit()));
        if (Node < 0) return -1;
    }
    return IsLeaf(Table, Node) ? Table.Tree[Node][1] : -1;
}

void HuffmanDecodePair(const THuffmanTable& Table, TBitReserve& Reserve, int& X, int& Y) {
    if (Table.TreeLength == 0) {
        X = 0;
        Y = 0;
        return;
    }
    const int Value = LookupValue(Table, Reserve);
    int A = Value >> 4;
    int B = Value & 15;
    if (Table.Linbits > 0 && A == Table.XLen - 1) A += static_cast<int>(Reserve.GetBits(Table.Linbits));
    if (A != 0 && Reserve.Get1Bit()) A = -A;
    if (Table.Linbits > 0 && B == Table.YLen - 1) B += static_cast<int>(Reserve.GetBits(Table.Linbits));
    if (B != 0 && Reserve.Get1Bit()) B = -B;
    X = A;
    Y = B;
}

void HuffmanDecodeQuad(const THuffmanTable& Table, TBitReserve& Reserve, int* VWXY) {
    const int Value = Table.TreeLength == 0 ? 0 : LookupValue(Table, Reserve);
    for (int i = 0; i < 4; ++i) {
        int V = (Value >> (3 - i)) & 1;
        if (V != 0 && Reserve.Get1Bit()) V = -V;
        VWXY[i] = V;
    }
}
