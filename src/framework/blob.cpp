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

bool BlobLoad(const BlobLayout& layout, void* record, const void* data, uint32_t size)
{
    // At most a few references per record: kept on the stack.
    constexpr size_t kMaxLinks = 32;
    if (size < layout.size || layout.links.size() > kMaxLinks || !FloatGroupsFinite(data, layout.floats))
        return false;
    unsigned char* bytes = static_cast<unsigned char*>(record);
    void* kept[kMaxLinks];
    const size_t links = layout.links.size();
    for (size_t i = 0; i < links; ++i)
        std::memcpy(&kept[i], bytes + layout.links[i], sizeof(void*));
    std::memcpy(bytes, data, layout.size);
    for (size_t i = 0; i < links; ++i)
        std::memcpy(bytes + layout.links[i], &kept[i], sizeof(void*));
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
