// Result codes of the tuning-utility layer and of the modules built on it,
// and the plain allocator callback modules take their memory through.
#pragma once

#include <cstdint>

namespace qortech {

inline constexpr int32_t kQorOk = 0;
inline constexpr int32_t kQorFftSizeMissing = -996; // no registered transform setup of that size and kind
inline constexpr int32_t kQorNoMemory = -997;       // the heap returned no block
inline constexpr int32_t kQorInvalid = -999;        // invalid index, id, value or format
inline constexpr int32_t kQorOutOfRange = -1000;    // index beyond every range, or buffer too small
inline constexpr int32_t kQorNoBands = -1001;       // designer without bands

// Takes size bytes for a module; the second argument is ignored, the third is
// the owner the callback was handed with (a QorTechUtility for
// QorTechUtility::AllocateBlockCallback). Null when no memory was obtained.
using BlockAllocator = void* (*)(uint32_t size, uint64_t reserved, void* owner);

} // namespace qortech
