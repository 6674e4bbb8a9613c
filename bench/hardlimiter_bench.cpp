// "Qor Hard Limiter" at 48 kHz, stereo, 256-frame calls through the interface.
#include "bench_util.hpp"
#include "support/host.hpp"
#include "support/signals.hpp"

#include <qortech64/qortech64.hpp>

#include <algorithm>
#include <vector>

namespace {

enum class Input { kQuiet, kBursts, kProgramme, kAboveFullScale };

// Quiet: the look-ahead never finds an attack, the worst case for a plain
// scan. Loud: noise bursts near full scale at +9 dB, frequent attacks.
// Programme: tones, bass and noise bursts held just below the ceiling, where
// the look-ahead is searched at most samples. Above full scale: noise at
// 1.5, an attack at nearly every sample at a position that keeps moving.
void HardLimiter(benchmark::State& state, Input input)
{
    qortech64::EffectHandle fx("Qor Hard Limiter");
    fx->Init(2, 48000);
    constexpr size_t kBlock = 256, kBlocks = 375; // 2 s
    std::vector<float> source[2];
    for (uint32_t c = 0; c < 2; ++c) {
        const size_t n = kBlock * kBlocks;
        switch (input) {
        case Input::kQuiet: source[c] = qortest::Sine(n, 440.0 + 110.0 * c, 48000.0, 0.05f); break;
        case Input::kBursts: source[c] = qortest::Bursts(n, 9600, 4800, 0.95f, c + 1); break;
        case Input::kProgramme: source[c] = qortest::Programme(n, 48000.0, c, 0.9f); break;
        case Input::kAboveFullScale: source[c] = qortest::WhiteNoise(n, 1.5f, c + 1); break;
        }
    }
    qortest::ChannelList in({0, 1}, kBlock), out({0, 1}, kBlock);
    size_t block = 0;
    ChannelNode* inHead = in.head();
    ChannelNode* outHead = out.head();
    // Each call copies the next block into the host's buffers (two 1 KiB
    // copies, counted in the timing like a host's own copy).
    for (auto _ : state) {
        for (int c = 0; c < 2; ++c)
            std::copy_n(source[c].begin() + block * kBlock, kBlock, in.buffer(c));
        block = (block + 1) % kBlocks;
        fx->Process(inHead, outHead, kBlock, nullptr);
        benchmark::DoNotOptimize(out.buffer(0));
    }
    qorbench::ReportRealTime(state, kBlock, 48000.0);
}

BENCHMARK_CAPTURE(HardLimiter, quiet, Input::kQuiet);
BENCHMARK_CAPTURE(HardLimiter, loud, Input::kBursts);
BENCHMARK_CAPTURE(HardLimiter, programme, Input::kProgramme);
BENCHMARK_CAPTURE(HardLimiter, above_full_scale, Input::kAboveFullScale);

} // namespace
