// "Qor Hard Limiter" at 48 kHz, stereo, 256-frame calls through the interface.
#include "bench_util.hpp"
#include "support/host.hpp"
#include "support/signals.hpp"

#include <qortech64/qortech64.hpp>

#include <algorithm>
#include <vector>

namespace {

// Quiet: the look-ahead never finds an attack, the worst case for a plain
// scan. Loud: noise bursts near full scale at +9 dB, frequent attacks.
void HardLimiter(benchmark::State& state, float amplitude, bool bursts)
{
    qortech64::EffectHandle fx("Qor Hard Limiter");
    fx->Init(2, 48000);
    constexpr size_t kBlock = 256, kBlocks = 375; // 2 s
    std::vector<float> source[2];
    for (int c = 0; c < 2; ++c)
        source[c] = bursts ? qortest::Bursts(kBlock * kBlocks, 9600, 4800, amplitude, c + 1)
                           : qortest::Sine(kBlock * kBlocks, 440.0 + 110.0 * c, 48000.0, amplitude);
    qortest::ChannelList in({0, 1}, kBlock), out({0, 1}, kBlock);
    size_t block = 0;
    ChannelNode* inHead = in.head();
    ChannelNode* outHead = out.head();
    // The input is the limiter's working storage, so each call refills it
    // (two 1 KiB copies, counted in the timing like a host's own copy).
    for (auto _ : state) {
        for (int c = 0; c < 2; ++c)
            std::copy_n(source[c].begin() + block * kBlock, kBlock, in.buffer(c));
        block = (block + 1) % kBlocks;
        fx->Process(inHead, outHead, kBlock, nullptr);
        benchmark::DoNotOptimize(out.buffer(0));
    }
    qorbench::ReportRealTime(state, kBlock, 48000.0);
}

BENCHMARK_CAPTURE(HardLimiter, quiet, 0.05f, false);
BENCHMARK_CAPTURE(HardLimiter, loud, 0.95f, true);

} // namespace
