/*
 * Replaces the global new and delete operators with malloc and free behind one function. The scope
 * objects only set thread-local state that this function reads, so other threads are neither
 * counted nor made to fail.
 */
#include "support/alloc_counter.hpp"

#include <cstdlib>
#include <new>

namespace {
thread_local bool g_counting = false;
thread_local size_t g_count = 0;
thread_local bool g_failing = false;

void* Allocate(std::size_t size)
{
    // Counted before the failure check, so a request refused by AllocationFailure still adds to
    // the count.
    if (g_counting)
        ++g_count;
    if (g_failing)
        throw std::bad_alloc();
    // malloc(0) may return null, which would pass for exhausted memory here, so zero bytes are
    // requested as one.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace qortest {
AllocationCounter::AllocationCounter()
{
    g_count = 0;
    g_counting = true;
}
AllocationCounter::~AllocationCounter() { g_counting = false; }
size_t AllocationCounter::count() const { return g_count; }
AllocationFailure::AllocationFailure() { g_failing = true; }
AllocationFailure::~AllocationFailure() { g_failing = false; }
} // namespace qortest
