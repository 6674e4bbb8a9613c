// Builds the host side of a Process call: channel lists over owned buffers.
#pragma once

#include <qortech64/qortech64.hpp>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace qortest {

// A list of channel buffers with the given ids, null-terminated (or circular).
class ChannelList {
public:
    ChannelList(std::initializer_list<uint32_t> ids, size_t frames, bool circular = false)
        : ChannelList(std::vector<uint32_t>(ids), frames, circular)
    {}
    ChannelList(const std::vector<uint32_t>& ids, size_t frames, bool circular = false)
        : ids_(ids), data_(ids.size(), std::vector<float>(frames, 0.0f))
    {
        Link(circular);
    }
    ChannelList(const ChannelList&) = delete;
    ChannelList& operator=(const ChannelList&) = delete;

    // The nodes are re-pointed at the current buffers on every call, so
    // channel(i) may be reassigned freely between calls.
    ChannelNode* head()
    {
        for (size_t i = 0; i < nodes_.size(); ++i)
            nodes_[i].buffer = shared_ ? shared_->data_[i].data() : data_[i].data();
        return nodes_.empty() ? nullptr : nodes_.data();
    }
    std::vector<float>& channel(size_t i) { return data_[i]; }
    float* buffer(size_t i) { return data_[i].data(); }
    // Buffer of the node with this channel id.
    std::vector<float>& byId(uint32_t id)
    {
        for (size_t i = 0; i < ids_.size(); ++i)
            if (ids_[i] == id)
                return data_[i];
        return data_.at(ids_.size());
    }
    size_t size() const { return ids_.size(); }
    // Points this list's nodes at another list's buffers (in-place processing).
    void ShareBuffersOf(ChannelList& other) { shared_ = &other; }

private:
    void Link(bool circular)
    {
        nodes_.resize(ids_.size());
        for (size_t i = 0; i < ids_.size(); ++i) {
            nodes_[i].buffer = data_[i].data();
            nodes_[i].channelId = ids_[i];
            nodes_[i].reserved = 0;
            nodes_[i].next = i + 1 < ids_.size() ? &nodes_[i + 1] : (circular ? &nodes_[0] : nullptr);
        }
    }
    std::vector<uint32_t> ids_;
    std::vector<std::vector<float>> data_;
    std::vector<ChannelNode> nodes_;
    ChannelList* shared_ = nullptr;
};

} // namespace qortest
