// Shared counters: frames per second and the real-time factor at a rate; and
// the programme walk the any-size effects are measured with.
#pragma once

#include "support/host.hpp"
#include "support/signals.hpp"

#include <qortech64/qortech64.hpp>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace qorbench {

inline void ReportRealTime(benchmark::State& state, int64_t framesPerIteration, double sampleRate)
{
    const double frames = static_cast<double>(framesPerIteration) * static_cast<double>(state.iterations());
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["realtime"] = benchmark::Counter(frames / sampleRate, benchmark::Counter::kIsRate);
}

// Walks 1 s of programme at 48 kHz through fx on the channel ids `ids`, one
// call of `kBlock` frames (480 unless given) per iteration.
inline void WalkProgramme(benchmark::State& state, IQorDSP* fx, const std::vector<uint32_t>& ids, size_t kBlock = 480)
{
    const size_t kBlocks = 48000 / kBlock;
    qortest::ChannelList in(ids, kBlock * kBlocks), out(ids, kBlock * kBlocks);
    for (size_t c = 0; c < ids.size(); ++c)
        in.channel(c) = qortest::Programme(kBlock * kBlocks, 48000.0, ids[c]);
    std::vector<ChannelNode> inNodes(ids.size()), outNodes(ids.size());
    size_t block = 0;
    for (auto _ : state) {
        for (size_t c = 0; c < ids.size(); ++c) {
            ChannelNode* nextIn = c + 1 < ids.size() ? &inNodes[c + 1] : nullptr;
            ChannelNode* nextOut = c + 1 < ids.size() ? &outNodes[c + 1] : nullptr;
            inNodes[c] = ChannelNode{in.buffer(c) + block * kBlock, ids[c], 0, nextIn};
            outNodes[c] = ChannelNode{out.buffer(c) + block * kBlock, ids[c], 0, nextOut};
        }
        block = (block + 1) % kBlocks;
        fx->Process(inNodes.data(), outNodes.data(), kBlock, nullptr);
        benchmark::DoNotOptimize(out.buffer(0));
    }
    ReportRealTime(state, kBlock, 48000.0);
}

} // namespace qorbench
