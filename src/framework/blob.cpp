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

} // namespace qortech
