#include "KEP_TonvikTestAlloc.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool Counting = false;
thread_local std::size_t Count = 0;
} // namespace

TAllocationCounter::TAllocationCounter() {
    Count = 0;
    Counting = true;
}
TAllocationCounter::~TAllocationCounter() { Counting = false; }
std::size_t TAllocationCounter::Allocations() const { return Count; }

void* operator new(std::size_t Size) {
    if (Counting) ++Count;
    if (void* P = std::malloc(Size ? Size : 1)) return P;
    throw std::bad_alloc();
}
void* operator new[](std::size_t Size) {
    if (Counting) ++Count;
    if (void* P = std::malloc(Size ? Size : 1)) return P;
    throw std::bad_alloc();
}
void operator delete(void* P) noexcept { std::free(P); }
void operator delete[](void* P) noexcept { std::free(P); }
void operator delete(void* P, std::size_t) noexcept { std::free(P); }
void operator delete[](void* P, std::size_t) noexcept { std::free(P); }
