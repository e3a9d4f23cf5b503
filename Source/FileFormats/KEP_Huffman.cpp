#include "KEP_Huffman.h"

#include "KEP_Layer3Tables.h"

#include <algorithm>

namespace {

constexpr int MaxFirstBits = 11;
constexpr int MaxNextBits = 8;
constexpr std::uint32_t LinkFlag = 0x80000000u;
// A first-level entry of a pair table that resolves code word and sign bits at once:
// (x + 16) << 16 | (y + 16) << 8 | bits.
constexpr std::uint32_t CompleteFlag = 0x40000000u;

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

// Pairs whose code word and sign bits all fit into the first-level index (and need no linbits)
// are resolved by one lookup.
void AddCompletePairs(THuffmanTable& T) {
    const int Bits = T.FirstBits;
    for (int Index = 0; Index < (1 << Bits); ++Index) {
        const std::uint32_t Entry = T.Lookup[Index];
        if ((Entry & LinkFlag) != 0) continue;
        int Length = static_cast<int>(Entry & 0xFF);
        const int Value = static_cast<int>((Entry >> 8) & 0xFF);
        int XY[2] = {Value >> 4, Value & 15};
        if (T.Linbits > 0 && (XY[0] == T.XLen - 1 || XY[1] == T.YLen - 1)) continue;
        const int Signs = (XY[0] != 0) + (XY[1] != 0);
        if (Length + Signs > Bits) continue;
        for (int& V : XY) {
            if (V == 0) continue;
            if ((Index >> (Bits - 1 - Length)) & 1) V = -V;
            ++Length;
        }
        T.Lookup[Index] = CompleteFlag | static_cast<std::uint32_t>(XY[0] + 16) << 16 |
                          static_cast<std::uint32_t>(XY[1] + 16) << 8 | static_cast<std::uint32_t>(Length);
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
            const int Longest = Depth(T, 0);
            T.MaxEntryBits = T.IsQuadruple() ? Longest + 4 : Longest + 2 * (T.Linbits + 1);
            T.FirstBits = std::max(1, std::min(MaxFirstBits, Longest));
            T.Lookup.resize(std::size_t{1} << T.FirstBits);
            BuildLevel(T, 0, T.FirstBits, 0);
            if (!T.IsQuadruple()) AddCompletePairs(T);
        }
    }
};

// Resolves one code word from the left-aligned bit window W (at least 57 valid bits), shifting
// the code word out of W and adding its length to Used. Returns the leaf value.
inline int LookupValue(const THuffmanTable& T, std::uint64_t& W, int& Used) {
    int Width = T.FirstBits;
    std::uint32_t Entry = T.Lookup[W >> (64 - Width)];
    while (Entry & LinkFlag) {
        W <<= Width;
        Used += Width;
        Width = static_cast<int>(Entry & 0xFF);
        Entry = T.Lookup[((Entry & ~LinkFlag) >> 8) + (W >> (64 - Width))];
    }
    const int Length = static_cast<int>(Entry & 0xFF);
    W <<= Length;
    Used += Length;
    return static_cast<int>((Entry >> 8) & 0xFF);
}

// Linbits and sign of one value of a pair, taken from the window. The longest pair (19-bit
// code, two 13-bit linbits fields, two signs) needs 47 bits, within the window's 57.
inline int PairValue(int Value, int Linbits, int Escape, std::uint64_t& W, int& Used) {
    // Branch-free: the bits of coded data are unpredictable.
    const int Extra = (Linbits > 0 && Value == Escape) ? Linbits : 0;
    const std::uint64_t Low = Extra > 0 ? (W >> (64 - Extra)) : 0;
    Value += static_cast<int>(Low);
    W <<= Extra;
    Used += Extra;
    const int NonZero = Value != 0 ? 1 : 0;
    const int Negative = static_cast<int>(W >> 63) & NonZero;
    W <<= NonZero;
    Used += NonZero;
    return (Value ^ -Negative) + Negative;
}

inline void DecodePairFromWindow(const THuffmanTable& T, std::uint64_t& W, int& Used, std::int32_t* Out) {
    const std::uint32_t First = T.Lookup[W >> (64 - T.FirstBits)];
    if ((First & CompleteFlag) != 0) {
        const int Length = static_cast<int>(First & 0xFF);
        Out[0] = static_cast<int>((First >> 16) & 0xFF) - 16;
        Out[1] = static_cast<int>((First >> 8) & 0xFF) - 16;
        W <<= Length;
        Used += Length;
        return;
    }
    const int Value = LookupValue(T, W, Used);
    Out[0] = PairValue(Value >> 4, T.Linbits, T.XLen - 1, W, Used);
    Out[1] = PairValue(Value & 15, T.Linbits, T.YLen - 1, W, Used);
}

inline int QuadFromWindow(const THuffmanTable& T, std::uint64_t& W, int& Used, std::int32_t* Out) {
    const int Value = LookupValue(T, W, Used);
    for (int i = 0; i < 4; ++i) {
        const int V = (Value >> (3 - i)) & 1;
        const int Negative = static_cast<int>(W >> 63) & V;
        W <<= V;
        Used += V;
        Out[i] = (V ^ -Negative) + Negative;
    }
    return Value;
}

constexpr int WindowBits = 57;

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
    std::int32_t Out[2] = {0, 0};
    if (Table.TreeLength != 0) {
        std::uint64_t W = Reserve.PeekBits57();
        int Used = 0;
        DecodePairFromWindow(Table, W, Used, Out);
        Reserve.SkipBits(Used);
    }
    X = Out[0];
    Y = Out[1];
}

void HuffmanDecodePairs(const THuffmanTable& Table, TBitReserve& Reserve, std::int32_t* Out, int Count) {
    if (Table.TreeLength == 0) {
        for (int i = 0; i < 2 * Count; ++i) Out[i] = 0;
        return;
    }
    // The window is refilled only when it might not hold a whole pair, which keeps the reservoir
    // load off the bit-serial chain for most pairs.
    std::uint64_t W = Reserve.PeekBits57();
    int Used = 0;
    int Available = WindowBits;
    for (int i = 0; i < Count; ++i) {
        if (Available < Table.MaxEntryBits) {
            Reserve.SkipBits(Used);
            W = Reserve.PeekBits57();
            Used = 0;
            Available = WindowBits;
        }
        const int Before = Used;
        DecodePairFromWindow(Table, W, Used, Out + 2 * i);
        Available -= Used - Before;
    }
    Reserve.SkipBits(Used);
}

int HuffmanDecodeQuads(const THuffmanTable& Table, TBitReserve& Reserve, std::int32_t* Out, int MaxValues,
                       int EndBit) {
    int Written = 0;
    std::uint64_t W = Reserve.PeekBits57();
    int Used = 0;
    int Available = WindowBits;
    while (Reserve.TotalBits() + Used < EndBit && Written < MaxValues) {
        if (Available < Table.MaxEntryBits) {
            Reserve.SkipBits(Used);
            W = Reserve.PeekBits57();
            Used = 0;
            Available = WindowBits;
        }
        const int Before = Used;
        if (Table.TreeLength != 0)
            QuadFromWindow(Table, W, Used, Out + Written);
        else
            Out[Written] = Out[Written + 1] = Out[Written + 2] = Out[Written + 3] = 0;
        Available -= Used - Before;
        Written += 4;
        if (Used == Before) break; // a table without codes reads nothing: stop rather than loop
    }
    Reserve.SkipBits(Used);
    return Written;
}

void HuffmanDecodeQuad(const THuffmanTable& Table, TBitReserve& Reserve, int* VWXY) {
    std::int32_t Out[4] = {0, 0, 0, 0};
    if (Table.TreeLength != 0) {
        std::uint64_t W = Reserve.PeekBits57();
        int Used = 0;
        QuadFromWindow(Table, W, Used, Out);
        Reserve.SkipBits(Used);
    }
    for (int i = 0; i < 4; ++i) VWXY[i] = Out[i];
}
