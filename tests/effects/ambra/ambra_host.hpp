// A small host for the Ambra tests: seven input and six output channels over
// owned buffers, a realistic programme, and a Process wrapper that cuts one
// run into calls of given sizes.
#pragma once

#include "effects/ambra/ambra_effect.hpp"
#include "effects/ambra/ambra_engine.hpp"
#include "support/host.hpp"
#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace ambratest {

using qortech::QorTech_AMBR;

// Channel ids of the host buffers, in this order.
inline const std::vector<uint32_t> kInIds = {0, 1, 2, 3, 4, 5, 6};
inline const std::vector<uint32_t> kOutIds = {0, 1, 2, 3, 4, 5};

struct Output {
    std::vector<std::vector<float>> out; // by channel id 0..5
};

// Input signals by channel id 0..6.
using Signals = std::vector<std::vector<float>>;

inline Signals Programme51(size_t frames, double rate = 48000.0)
{
    Signals s(7);
    for (uint32_t id = 0; id < 7; ++id)
        s[id] = qortest::Programme(frames, rate, id, 0.4f);
    return s;
}

inline Signals Silence(size_t frames) { return Signals(7, std::vector<float>(frames, 0.0f)); }

// Processes `in` through fx in calls whose sizes cycle through `chunks`.
inline Output Process(QorTech_AMBR& fx, const Signals& in, std::initializer_list<uint32_t> chunks = {480},
                      bool inPlace = false)
{
    const size_t frames = in[0].size();
    qortest::ChannelList inList(kInIds, frames);
    qortest::ChannelList outList(kOutIds, frames);
    for (uint32_t id = 0; id < 7; ++id)
        inList.byId(id) = in[id];
    if (inPlace)
        outList.ShareBuffersOf(inList);
    // Offset views of the lists for each call.
    std::vector<ChannelNode> inNodes(7), outNodes(6);
    size_t pos = 0;
    auto chunk = chunks.begin();
    while (pos < frames) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(*chunk, frames - pos));
        for (uint32_t k = 0; k < 7; ++k) {
            inNodes[k] = *(inList.head() + k);
            inNodes[k].buffer += pos;
            inNodes[k].next = k + 1 < 7 ? &inNodes[k + 1] : nullptr;
        }
        for (uint32_t k = 0; k < 6; ++k) {
            outNodes[k] = *(outList.head() + k);
            outNodes[k].buffer += pos;
            outNodes[k].next = k + 1 < 6 ? &outNodes[k + 1] : nullptr;
        }
        EXPECT_TRUE(fx.Process(inNodes.data(), outNodes.data(), n, nullptr));
        pos += n;
        if (++chunk == chunks.end())
            chunk = chunks.begin();
    }
    Output r;
    r.out.resize(6);
    for (uint32_t id = 0; id < 6; ++id)
        r.out[id] = inPlace ? inList.byId(id) : outList.byId(id);
    return r;
}

inline bool SetString(QorTech_AMBR& fx, const char* name, const char* value)
{
    return fx.SetParameterString(name, value);
}

} // namespace ambratest
