#include "framework/blob.hpp"

#include <cmath>
#include <cstring>

namespace qortech {

bool FloatGroupsFinite(const void* blob, std::span<const FloatGroup> groups)
{
    for (const FloatGroup& group : groups) {
        const unsigned char* bytes = static_cast<const unsigned char*>(blob) + group.base;
        for (const FloatRun& run : group.runs)
            for (uint32_t k = 0; k < run.count; ++k) {
                float x;
                std::memcpy(&x, bytes + run.offset + k * sizeof(float), sizeof x);
                if (!std::isfinite(x))
                    return false;
            }
    }
    return true;
}

namespace {

// The first byte at or after `from` that the blob does not bring along, and
// where that run of the record's own bytes ends (both layout.size when none).
void NextKept(const BlobLayout& layout, size_t from, size_t* begin, size_t* end)
{
    *begin = *end = layout.size;
    auto consider = [&](size_t first, size_t last) {
        if (last > from && first < *begin) {
            *begin = first < from ? from : first;
            *end = last;
        }
    };
    for (size_t offset : layout.links)
        consider(offset, offset + sizeof(void*));
    for (const ByteRun& run : layout.running)
        consider(run.offset, size_t{run.offset} + run.size);
}

} // namespace

bool BlobLoad(const BlobLayout& layout, void* record, const void* data, uint32_t size)
{
    if (size < layout.size || !FloatGroupsFinite(data, layout.floats))
        return false;
    // The blob's bytes between the kept runs, in place: no copy of the
    // record (32 KiB for Vistora) on the stack.
    unsigned char* bytes = static_cast<unsigned char*>(record);
    const unsigned char* blob = static_cast<const unsigned char*>(data);
    for (size_t at = 0; at < layout.size;) {
        size_t begin = 0, end = 0;
        NextKept(layout, at, &begin, &end);
        std::memcpy(bytes + at, blob + at, begin - at);
        at = end;
    }
    return true;
}

uint32_t BlobSave(const BlobLayout& layout, const void* record, void* data, uint32_t* size)
{
    if (!data) {
        *size = layout.size;
        return layout.size;
    }
    if (*size < layout.size)
        return 0;
    unsigned char* bytes = static_cast<unsigned char*>(data);
    std::memcpy(bytes, record, layout.size);
    for (size_t offset : layout.links)
        std::memset(bytes + offset, 0, sizeof(void*));
    return layout.size;
}

} // namespace qortech
