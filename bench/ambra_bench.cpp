// "Qor Ambra" at 48 kHz through the interface, 480-frame calls: 5.1 in to
// 5.1 out with the default modes, and stereo in to headphones.
#include "bench_util.hpp"
#include "support/host.hpp"
#include "support/signals.hpp"

#include <qortech64/qortech64.hpp>

#include <vector>

namespace {

void Ambra(benchmark::State& state, bool headphones)
{
    qortech64::EffectHandle fx("Qor Ambra");
    const uint32_t channels = headphones ? 2 : 6;
    if (headphones) {
        fx->SetParameterString("AMBR-Input Mode", "AMBR-2_0_1");
        fx->SetParameterString("AMBR-Output Mode", "AMBR-Headphone");
    }
    fx->Init(channels, 48000);
    constexpr size_t kBlock = 480;
    const std::vector<uint32_t> ids = headphones ? std::vector<uint32_t>{0, 1} : std::vector<uint32_t>{0, 1, 2, 3, 4, 5};
    qortest::ChannelList in(ids, kBlock * 100), out(ids, kBlock * 100);
    for (size_t c = 0; c < ids.size(); ++c)
        in.channel(c) = qortest::Programme(kBlock * 100, 48000.0, ids[c]);
    // Walk through 1 s of programme, one 480-frame call per iteration.
    std::vector<ChannelNode> inNodes(ids.size()), outNodes(ids.size());
    size_t block = 0;
    for (auto _ : state) {
        for (size_t c = 0; c < ids.size(); ++c) {
            inNodes[c] = ChannelNode{in.buffer(c) + block * kBlock, ids[c], 0, c + 1 < ids.size() ? &inNodes[c + 1] : nullptr};
            outNodes[c] = ChannelNode{out.buffer(c) + block * kBlock, ids[c], 0, c + 1 < ids.size() ? &outNodes[c + 1] : nullptr};
        }
        block = (block + 1) % 100;
        fx->Process(inNodes.data(), outNodes.data(), kBlock, nullptr);
        benchmark::DoNotOptimize(out.buffer(0));
    }
    qorbench::ReportRealTime(state, kBlock, 48000.0);
}

BENCHMARK_CAPTURE(Ambra, surround_5_1, false);
BENCHMARK_CAPTURE(Ambra, stereo_to_headphones, true);

} // namespace
