/*
 * Writes silence into the first FBlockSize samples of each block, for either float precision, and
 * skips null block pointers.
 */
#include "KEP_AsioGenerator.h"

#include <algorithm>

void TASIOGenerator::ProcessBuffer32(TKEPArrayOfSingleFixedArray Buffer, bool /*Output*/) {
    for (float* Block : Buffer)
        if (Block) std::fill_n(Block, FBlockSize, 0.0f);
}

void TASIOGenerator::ProcessBuffer64(TKEPArrayOfDoubleFixedArray Buffer, bool /*Output*/) {
    for (double* Block : Buffer)
        if (Block) std::fill_n(Block, FBlockSize, 0.0);
}
