// Qor Lumora through the interface, stereo, 48 kHz, 64-frame calls: main
// technology "None" with Steadia on, all 12 + 12 PrimEQ bands on, the
// high-pass and the limiter on (the figures the README gives beside the
// equaliser peers); the same with each other main technology; and the
// bypass.
#include "bench_util.hpp"

#include <string>

namespace {

qortech64::EffectHandle Lumora(const char* mainTech, bool enable)
{
    qortech64::EffectHandle fx("Qor Lumora");
    if (!fx || !fx->Init(2, 48000))
        return qortech64::EffectHandle();
    fx->SetParameterString("LUMORA3D-Main Tech", mainTech);
    fx->SetParameter("LUMORA3D-Steadia Enable", 1);
    fx->SetParameter("LUMORA3D-Process Enable", enable ? 1 : 0);
    for (const char* side : {"Left", "Right"})
        for (int band = 0; band < 12; ++band) {
            const std::string prefix = std::string("LUMORA3D-") + side + " DSGN-Peq Band " + std::to_string(band);
            fx->SetParameter((prefix + " Enable").c_str(), 1);
            fx->SetParameter((prefix + " Frequency").c_str(), 50 * (band + 1) * (band + 1));
            fx->SetParameter((prefix + " Gain").c_str(), band % 2 ? -40 : 30);
        }
    return fx;
}

void LumoraChain(benchmark::State& state, const char* mainTech, bool enable)
{
    qortech64::EffectHandle fx = Lumora(mainTech, enable);
    if (!fx) {
        state.SkipWithError("Qor Lumora is not in this build");
        return;
    }
    qorbench::WalkProgramme(state, fx.get(), {0, 1}, 64);
}
BENCHMARK_CAPTURE(LumoraChain, none_steadia_peq24_hpf_limiter, "LUMORA3D-None", true)->UseRealTime();
BENCHMARK_CAPTURE(LumoraChain, vivrax, "LUMORA3D-VIVRAX", true)->UseRealTime();
BENCHMARK_CAPTURE(LumoraChain, ambrax, "LUMORA3D-AMBRX", true)->UseRealTime();
BENCHMARK_CAPTURE(LumoraChain, vistora, "LUMORA3D-VSTR", true)->UseRealTime();
BENCHMARK_CAPTURE(LumoraChain, rondix_headphone, "LUMORA3D-RXHP", true)->UseRealTime();
BENCHMARK_CAPTURE(LumoraChain, bypass, "LUMORA3D-None", false)->UseRealTime();

} // namespace
