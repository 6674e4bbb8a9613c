// Settings-blob checks shared by the fixed-table effects: which bytes of a
// settings record hold floating-point fields, and whether a blob's values
// there are all finite (no blob an effect saves holds NaN or an infinity).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qortech {

// `count` consecutive float fields starting at byte `offset` of a record.
struct FloatRun {
    uint32_t offset;
    uint32_t count;
};

// The float runs of a sub-record that sits at byte `base` of the record.
struct FloatGroup {
    size_t base;
    std::span<const FloatRun> runs;
};

// Whether every float that the groups name, read from blob + base + offset,
// is finite. The blob need not be aligned.
bool FloatGroupsFinite(const void* blob, std::span<const FloatGroup> groups);

} // namespace qortech
