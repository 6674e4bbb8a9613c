// "Qor Vistora" at 48 kHz through the interface: a stereo host, 480-frame
// calls, with the delay-line stage on and off (the effect's fixed
// configuration, every unit it enables after Init running).
#include "bench_util.hpp"
#include "support/host.hpp"
#include "support/signals.hpp"

#include <qortech64/qortech64.hpp>

#include <vector>

namespace {

void Vistora(benchmark::State& state, bool delayStage)
{
    qortech64::EffectHandle fx("Qor Vistora");
    fx->SetParameter("VSTR-VSTR Process Enable", delayStage ? 1 : 0);
    fx->SetParameterString("VSTR-Rendering Mode", "VSTR-Movie");
    fx->Init(2, 48000);
    constexpr size_t kBlock = 480;
    constexpr size_t kBlocks = 100;
    qortest::ChannelList in({0, 1}, kBlock * kBlocks), out({0, 1}, kBlock * kBlocks);
    for (size_t c = 0; c < 2; ++c)
        in.channel(c) = qortest::Programme(kBlock * kBlocks, 48000.0, static_cast<uint32_t>(c));
    // Walk through 1 s of programme, one 480-frame call per iteration.
    ChannelNode inNodes[2], outNodes[2];
    size_t block = 0;
    for (auto _ : state) {
        for (size_t c = 0; c < 2; ++c) {
            inNodes[c] = ChannelNode{in.buffer(c) + block * kBlock, static_cast<uint32_t>(c), 0,
                                     c == 0 ? &inNodes[1] : nullptr};
            outNodes[c] = ChannelNode{out.buffer(c) + block * kBlock, static_cast<uint32_t>(c), 0,
                                      c == 0 ? &outNodes[1] : nullptr};
        }
        block = (block + 1) % kBlocks;
        fx->Process(inNodes, outNodes, kBlock, nullptr);
        benchmark::DoNotOptimize(out.buffer(0));
    }
    qorbench::ReportRealTime(state, kBlock, 48000.0);
}

BENCHMARK_CAPTURE(Vistora, delay_stage_on, true);
BENCHMARK_CAPTURE(Vistora, delay_stage_off, false);

} // namespace
