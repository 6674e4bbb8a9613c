// "Qor Rondix Headphone" at 48 kHz through the interface, 480-frame calls:
// a stereo host (matrix decoder, then the headphone renderer) and a 5.1 host
// (its own channels straight into the headphone renderer).
#include "bench_util.hpp"
#include "support/host.hpp"
#include "support/signals.hpp"

#include <qortech64/qortech64.hpp>

#include <vector>

namespace {

void RondixHeadphone(benchmark::State& state, bool surround)
{
    qortech64::EffectHandle fx("Qor Rondix Headphone");
    const std::vector<uint32_t> ids =
        surround ? std::vector<uint32_t>{0, 1, 2, 3, 4, 5} : std::vector<uint32_t>{0, 1};
    fx->Init(static_cast<uint32_t>(ids.size()), 48000);
    // Every stage audible: Voxlift and Crestal are silent after Init.
    fx->SetParameter("RXHP-Voxlift Level", 50);
    fx->SetParameter("RXHP-Crestal Level", 10);
    constexpr size_t kBlock = 480;
    constexpr size_t kBlocks = 100;
    qortest::ChannelList in(ids, kBlock * kBlocks), out(ids, kBlock * kBlocks);
    for (size_t c = 0; c < ids.size(); ++c)
        in.channel(c) = qortest::Programme(kBlock * kBlocks, 48000.0, ids[c]);
    // Walk through 1 s of programme, one 480-frame call per iteration.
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
    qorbench::ReportRealTime(state, kBlock, 48000.0);
}

BENCHMARK_CAPTURE(RondixHeadphone, stereo_host, false);
BENCHMARK_CAPTURE(RondixHeadphone, surround_5_1_host, true);

} // namespace
