// "Qor Vistora" at 48 kHz through the interface: a stereo host, 480-frame
// calls, with the delay-line stage on and off (the effect's fixed
// configuration, every unit it enables after Init running).
#include "bench_util.hpp"

namespace {

void Vistora(benchmark::State& state, bool delayStage)
{
    qortech64::EffectHandle fx("Qor Vistora");
    fx->SetParameter("VSTR-VSTR Process Enable", delayStage ? 1 : 0);
    fx->SetParameterString("VSTR-Rendering Mode", "VSTR-Movie");
    fx->Init(2, 48000);
    qorbench::WalkProgramme(state, fx.get(), {0, 1});
}

BENCHMARK_CAPTURE(Vistora, delay_stage_on, true);
BENCHMARK_CAPTURE(Vistora, delay_stage_off, false);

} // namespace
