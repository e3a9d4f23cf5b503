// Counts the allocations the calling thread makes while a counter object lives (the test
// program replaces the global operator new to do so).
#pragma once

#include <cstddef>

class TAllocationCounter {
public:
    TAllocationCounter();
    ~TAllocationCounter();
    std::size_t Allocations() const;
};
