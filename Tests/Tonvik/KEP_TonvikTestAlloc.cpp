/*
 * Replaces the global allocation functions so that a test can count what its own thread allocates.
 * A counter object resets and opens the thread's count, operator new adds to it while it is open,
 * and the destructor closes it. The flag and the count are shared by all counters of a thread, so
 * their lifetimes must not overlap.
 */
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
    // malloc(0) may return null, which would be taken for a failure here, so size 0 asks for 1
    // byte.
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
// The nothrow forms too (Qt's item models use them): every replaced delete frees with free(),
// so every new it can meet must come from malloc().
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept {
    if (Counting) ++Count;
    return std::malloc(Size ? Size : 1);
}
void* operator new[](std::size_t Size, const std::nothrow_t&) noexcept {
    if (Counting) ++Count;
    return std::malloc(Size ? Size : 1);
}
void operator delete(void* P, const std::nothrow_t&) noexcept { std::free(P); }
void operator delete[](void* P, const std::nothrow_t&) noexcept { std::free(P); }
