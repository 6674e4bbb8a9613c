// Shared modules at 48 kHz on the 16-frame blocks of the surround chains,
// 480 frames per iteration: Lowvane one- and two-channel forms, Qor 3D.
#include "bench_util.hpp"
#include "dsp/lowvane.hpp"
#include "dsp/qor3d.hpp"
#include "support/signals.hpp"

#include <vector>

namespace {

// Since 480 is a multiple of 16, the inner loops below make 30 calls and end exactly at the end of
// the buffers. A block size that does not divide kFrames would make the last call run past them.
constexpr uint32_t kFrames = 480, kBlock = 16;

void LowvaneOneChannel(benchmark::State& state)
{
    // The state is loaded once, outside the timed loop, so the load is not measured and each call
    // continues from the state the previous one left.
    qortech::LowvaneState st;
    qortech::lowvane_load(st, 48000, 3, 0.3f);
    std::vector<float> a = qortest::Programme(kFrames, 48000.0, 0), b = qortest::Programme(kFrames, 48000.0, 1);
    std::vector<float> bass(kFrames);
    for (auto _ : state) {
        for (uint32_t pos = 0; pos < kFrames; pos += kBlock)
            qortech::lowvane_run(st, 0.3f, a.data() + pos, b.data() + pos, bass.data() + pos, kBlock);
        benchmark::DoNotOptimize(bass.data());
    }
    qorbench::ReportRealTime(state, kFrames, 48000.0);
}
BENCHMARK(LowvaneOneChannel);

void LowvaneTwoChannel(benchmark::State& state)
{
    qortech::LowvaneState st;
    qortech::lowvane_load(st, 48000, 3, 0.3f);
    std::vector<float> a = qortest::Programme(kFrames, 48000.0, 0), b = qortest::Programme(kFrames, 48000.0, 1);
    // The pair form takes one bass buffer per channel, where the one-channel form writes a single
    // buffer for both inputs.
    std::vector<float> ba(kFrames), bb(kFrames);
    for (auto _ : state) {
        for (uint32_t pos = 0; pos < kFrames; pos += kBlock)
            qortech::lowvane_run_pair(st, 0.3f, a.data() + pos, b.data() + pos, ba.data() + pos, bb.data() + pos,
                                      kBlock);
        benchmark::DoNotOptimize(ba.data());
    }
    qorbench::ReportRealTime(state, kFrames, 48000.0);
}
BENCHMARK(LowvaneTwoChannel);

void Qor3D(benchmark::State& state)
{
    qortech::Qor3DState st;
    qortech::Qor3DRecord rec{1, 1,      0.8f, 0.5f, static_cast<uint32_t>(state.range(0)), 0, {1.0f, 1.0f, 1.0f},
                             0, nullptr};
    // qor3d_process is handed only the record, so this load has to come first, and st stays in
    // scope for the whole loop.
    qortech::qor3d_load(rec, st, 48000);
    std::vector<float> L = qortest::Programme(kFrames, 48000.0, 0), R = qortest::Programme(kFrames, 48000.0, 1);
    for (auto _ : state) {
        for (uint32_t pos = 0; pos < kFrames; pos += kBlock)
            qortech::qor3d_process(rec, L.data() + pos, R.data() + pos, kBlock);
        benchmark::DoNotOptimize(L.data());
    }
    qorbench::ReportRealTime(state, kFrames, 48000.0);
}
// Registers four runs, with state.range(0) equal to 0, 1, 2 and 3 in turn.
BENCHMARK(Qor3D)->DenseRange(0, 3)->ArgName("mode");

} // namespace
