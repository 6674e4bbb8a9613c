// Counts heap allocations made on the calling thread while a scope is open,
// so tests can prove that Process allocates nothing. Link alloc_counter.cpp.
#pragma once

#include <cstddef>

namespace qortest {

class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;
    size_t count() const;
};

// Makes every heap allocation on this thread fail with std::bad_alloc while
// alive, to test out-of-memory paths.
class AllocationFailure {
public:
    AllocationFailure();
    ~AllocationFailure();
    AllocationFailure(const AllocationFailure&) = delete;
    AllocationFailure& operator=(const AllocationFailure&) = delete;
};

} // namespace qortest
