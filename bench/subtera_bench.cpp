// "Qor Subtera" at 48 kHz, stereo, 256-frame calls through the interface.
#include "bench_util.hpp"
#include "support/host.hpp"
#include "support/signals.hpp"

#include <qortech64/qortech64.hpp>

#include <algorithm>
#include <vector>

namespace {

enum class Input { kProgramme, kQuiet };

// Programme: bass line, tones and noise bursts near full scale, the level
// stages busy. Quiet: the same 40 dB down, the gains rising towards their
// targets. Both with the power-on settings (processing on, T 1.33).
void Subtera(benchmark::State& state, Input input)
{
    qortech64::EffectHandle fx("Qor Subtera");
    fx->Init(2, 48000);
    constexpr size_t kBlock = 256, kBlocks = 375; // 2 s
    const float level = input == Input::kQuiet ? 0.009f : 0.9f;
    std::vector<float> source[2];
    for (uint32_t c = 0; c < 2; ++c)
        source[c] = qortest::Programme(kBlock * kBlocks, 48000.0, c, level);
    qortest::ChannelList in({0, 1}, kBlock), out({0, 1}, kBlock);
    ChannelNode* inHead = in.head();
    ChannelNode* outHead = out.head();
    size_t block = 0;
    for (auto _ : state) {
        for (int c = 0; c < 2; ++c)
            std::copy_n(source[c].begin() + static_cast<std::ptrdiff_t>(block * kBlock), kBlock, in.buffer(c));
        block = (block + 1) % kBlocks;
        fx->Process(inHead, outHead, kBlock, nullptr);
        benchmark::DoNotOptimize(out.buffer(0));
    }
    qorbench::ReportRealTime(state, kBlock, 48000.0);
}

BENCHMARK_CAPTURE(Subtera, programme, Input::kProgramme);
BENCHMARK_CAPTURE(Subtera, quiet, Input::kQuiet);

} // namespace
