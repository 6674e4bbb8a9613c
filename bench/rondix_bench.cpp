// "Qor Rondix Headphone" at 48 kHz through the interface, 480-frame calls:
// a stereo host (matrix decoder, then the headphone renderer) and a 5.1 host
// (its own channels straight into the headphone renderer).
#include "bench_util.hpp"

namespace {

void RondixHeadphone(benchmark::State& state, bool surround)
{
    qortech64::EffectHandle fx("Qor Rondix Headphone");
    const std::vector<uint32_t> ids = surround ? std::vector<uint32_t>{0, 1, 2, 3, 4, 5} : std::vector<uint32_t>{0, 1};
    fx->Init(static_cast<uint32_t>(ids.size()), 48000);
    // Every stage audible: Voxlift and Crestal are silent after Init.
    fx->SetParameter("RXHP-Voxlift Level", 50);
    fx->SetParameter("RXHP-Crestal Level", 10);
    qorbench::WalkProgramme(state, fx.get(), ids);
}

BENCHMARK_CAPTURE(RondixHeadphone, stereo_host, false);
BENCHMARK_CAPTURE(RondixHeadphone, surround_5_1_host, true);

} // namespace
