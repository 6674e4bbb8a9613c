// "Qor Ambra" at 48 kHz through the interface, 480-frame calls: 5.1 in to
// 5.1 out with the default modes, and stereo in to headphones.
#include "bench_util.hpp"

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
    const std::vector<uint32_t> ids = headphones ? std::vector<uint32_t>{0, 1}
                                                 : std::vector<uint32_t>{0, 1, 2, 3, 4, 5};
    qorbench::WalkProgramme(state, fx.get(), ids);
}

BENCHMARK_CAPTURE(Ambra, surround_5_1, false);
BENCHMARK_CAPTURE(Ambra, stereo_to_headphones, true);

} // namespace
