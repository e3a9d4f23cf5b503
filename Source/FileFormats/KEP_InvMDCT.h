// Inverse MDCT of Layer III with the block windows applied: 18 spectral lines of one subband give
// 36 windowed time samples (long blocks, block types 0, 1, 3), or three short transforms of 6
// lines each give 12 windowed samples apiece, placed at offsets 6, 12 and 18 of the 36 (block
// type 2). The result equals the direct formula
//     x[i] = sum_k X[k] cos(pi / (2n) (2i + 1 + n/2)(2k + 1)),  n = 36 or 12,
// multiplied by the block type's window. The transforms run through 9-point and 3-point
// decompositions; their constant output factors are folded into the window tables.
// Pure functions over caller-owned arrays; thread-safe; real-time safe.
#pragma once

// In: 18 lines, Out: 36 windowed samples. BlockType 0..3 (2 is treated as 0).
void InvMdctLong(const float* In, float* Out, int BlockType);
// In: 18 lines of a short-block subband in frequency order (window w's line k at In[3k + w]).
// Out: 36 samples, zero outside the three overlapping short windows.
void InvMdctShort(const float* In, float* Out);

// The windowed IMDCT of one subband plus overlap-add: Out[i] = x[i] + Overlap[i] for i < 18,
// then Overlap[i] = x[i + 18]. BlockType 2 selects the short transforms.
void InvMdctOverlap(const float* In, float* Overlap, float* Out, int BlockType);
// InvMdctOverlap of four neighbouring subbands with the same long block type (0, 1 or 3), with
// results equal to four single calls. In: the 4 x 18 lines, subband after subband. Out and
// Overlap in time order: sample i of the four subbands at [32 i .. 32 i + 3] (16-byte aligned).
void InvMdctOverlapLong4(const float* In, float* Overlap, float* Out, int BlockType);

// The window of block type BlockType (0..3) at sample i (0..35), for reference use.
double Layer3Window(int BlockType, int i);
