// Result codes of the utility layer, its filter designers and the DSP
// modules (plain records with create, prepare and process operations), and
// the block callback the modules take their memory through.
#pragma once

#include <cstdint>

namespace qortech {

inline constexpr int32_t kQorOk = 0;
inline constexpr int32_t kQorFftNotRegistered = -996; // no registered transform setup of that size and kind
inline constexpr int32_t kQorNoMemory = -997;         // a block could not be obtained
inline constexpr int32_t kQorInvalid = -999;          // invalid index, id, value, pointer or format
inline constexpr int32_t kQorOutOfRange = -1000;      // a value outside its range
inline constexpr int32_t kQorNoBands = -1001;         // a designer without bands

// Takes size bytes for a module; the second argument is ignored, the third is
// the owner the callback was handed with (a QorTechUtility for
// QorTechUtility::AllocateBlockCallback). Null when no memory was obtained.
using BlockAllocator = void* (*)(uint32_t size, uint64_t reserved, void* owner);

// A block of size bytes from allocate, used from its first 8-byte-aligned
// address (8 bytes more are taken); null without a callback, for a size
// that does not fit the callback's, or when no memory was obtained.
inline void* AllocateAligned(BlockAllocator allocate, void* owner, uint32_t size)
{
    if (allocate == nullptr || size > UINT32_MAX - 8)
        return nullptr;
    void* block = allocate(size + 8, 0, owner);
    if (block == nullptr)
        return nullptr;
    return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(block) + 7) & ~uintptr_t{7});
}

} // namespace qortech
