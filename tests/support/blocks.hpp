// Memory for the modules' create operations, handed out as a utility's
// AllocateBlock does: one owned block per request, here on purpose at an
// address 4 bytes past an 8-byte boundary so that the modules' own
// alignment is exercised; after `grant` blocks every request fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qortest {

class Blocks {
public:
    explicit Blocks(int grant = -1) : grant_(grant) {}

    static void* Allocate(uint32_t size, uint64_t /*reserved*/, void* owner)
    {
        auto* self = static_cast<Blocks*>(owner);
        if (self->grant_ == 0)
            return nullptr;
        if (self->grant_ > 0)
            --self->grant_;
        self->blocks_.emplace_back(new std::byte[size + 16]);
        const auto base = reinterpret_cast<uintptr_t>(self->blocks_.back().get());
        return reinterpret_cast<void*>(((base + 7) & ~uintptr_t{7}) + 4);
    }
    size_t count() const { return blocks_.size(); }

private:
    int grant_;
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
};

} // namespace qortest
