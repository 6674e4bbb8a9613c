// The bytes the program holds on the heap, for the validator's leak check
// in its case processes. Counted where the allocator is entered, so blocks
// an allocator keeps cached for reuse do not show as held: glibc's entry
// points are replaced in this executable (they forward to glibc's own),
// and under AddressSanitizer its allocator's own count is used.
#pragma once

#include <cstddef>

namespace qortool {

std::size_t HeapBytesInUse();

} // namespace qortool
