/*
 * Fills two fixed channel arrays, each with its own write position. The range checks run before
 * any sample is stored, so a failed append throws and leaves the buffer as it was.
 */
#include "KEP_StereoBuffer.h"

#include <algorithm>

namespace {
constexpr const char* ModulePath = "Source\\KEP_StereoBuffer";
}

TStereoBuffer::TStereoBuffer() = default;

void TStereoBuffer::Append(int Channel, float Value) {
    KEP_ASSERT(Channel == 0 || Channel == 1, ModulePath);
    const auto C = static_cast<std::size_t>(Channel);
    int& pos = FWritePosition[C];
    KEP_ASSERT(pos < Capacity, ModulePath);
    FData[C][static_cast<std::size_t>(pos++)] = Value;
}

void TStereoBuffer::Append(int Channel, const float* Values, int Count) {
    KEP_ASSERT(Channel == 0 || Channel == 1, ModulePath);
    const auto C = static_cast<std::size_t>(Channel);
    int& pos = FWritePosition[C];
    // At position 1120 a Count of 32 ends exactly at 1152 and passes; 33 throws.
    KEP_ASSERT(Count >= 0 && pos + Count <= Capacity, ModulePath);
    std::copy(Values, Values + Count, FData[C].begin() + pos);
    pos += Count;
}

void TStereoBuffer::Clear() {
    for (auto& channel : FData) channel.fill(0.0f);
}

void TStereoBuffer::ResetWritePositions() { FWritePosition = {0, 0}; }
