// The settings blobs of the fixed-table effects: a blob is the raw image of
// the effect's settings record, except for the engine references inside it,
// which a blob never brings along (the record keeps the instance's own) and a
// saved blob carries as zeros, and the signal state some records hold, which
// a blob never brings along either. A blob whose floating-point fields hold NaN or
// an infinity is refused (no saved blob holds one).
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

// `size` bytes at byte `offset` of a record.
struct ByteRun {
    uint32_t offset;
    uint32_t size;
};

// A settings record's blob: its size, the byte offsets of its engine
// references (from offsetof), its float fields and the runs of signal state
// the record holds besides its settings (delay lines, running measurements),
// which a blob carries as they stand but never brings along: loading
// settings does not replace the receiving instance's audio history.
struct BlobLayout {
    uint32_t size;
    std::span<const size_t> links;
    std::span<const FloatGroup> floats;
    std::span<const ByteRun> running = {};
};

// SetState on a record: a blob shorter than the layout or holding a
// non-finite float is refused (false, the record untouched); otherwise its
// first layout.size bytes replace the record with the record's references
// and running state kept.
bool BlobLoad(const BlobLayout& layout, void* record, const void* data, uint32_t size);

// GetState of a record: a null buffer reports the size; a size variable
// below the blob size copies nothing and returns 0; otherwise the record is
// copied with zeros at the references (the size variable is not updated).
uint32_t BlobSave(const BlobLayout& layout, const void* record, void* data, uint32_t* size);

} // namespace qortech
