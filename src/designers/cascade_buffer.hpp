// The working floats of one cascade design: on the stack for cascades of
// the size a client runs live (a control change may come from a host's
// audio thread, which must not allocate), on the heap beyond that.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace qortech {

class CascadeBuffer {
public:
    explicit CascadeBuffer(size_t floats) : size_(floats)
    {
        if (floats > kInline)
            heap_.resize(floats);
        else
            std::fill(inline_, inline_ + floats, 0.0f);
    }
    CascadeBuffer(const CascadeBuffer&) = delete;
    CascadeBuffer& operator=(const CascadeBuffer&) = delete;

    float* data() { return size_ > kInline ? heap_.data() : inline_; }
    size_t size() const { return size_; }

private:
    static constexpr size_t kInline = 128; // 25 sections and a gain
    float inline_[kInline];
    std::vector<float> heap_;
    size_t size_;
};

} // namespace qortech
