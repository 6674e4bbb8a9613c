// The composite's modules alone, stereo, 48 kHz, 64-frame blocks: Steadia
// (enabled and disabled), the two PrimEQ stages of twelve bands, the
// chain's hard limiter with the composite's values, main technology 0:
// VivraX with the composite's values and each spatial enhancer, and its
// Deepra, Qor3D and wide-surround parts alone; main technologies 1 and 2,
// the Vistora module in its Ambra-X and Vistora modes, and 3, the Rondix
// module with its decoder and with the passive split, each with the
// composite's values.
//
// The programme is the one /work/shared/tools/peerbench feeds its peers, so
// that Steadia's figures sit beside the levellers measured there: stereo
// pink noise (Kellet's filter over SplitMix64, 80 % shared and 45 %
// independent per channel) normalised to -16 dBFS RMS, then a +-6 dB level
// sine of period 2 s; 21 s are made and the 20 s after the first are walked
// (-14.1 dBFS RMS, peaks near +2.5 dBFS). Each iteration runs one block
// from the programme into an output block; times are wall-clock, as
// peerbench times its peers.
#include "designers/filter_design.hpp"
#include "effects/lumora/modules/limiter/limiter.hpp"
#include "effects/lumora/modules/primeq/primeq.hpp"
#include "effects/lumora/modules/rondix/rondix_module.hpp"
#include "effects/lumora/modules/steadia/steadia.hpp"
#include "effects/lumora/modules/vistora/vistora_module.hpp"
#include "effects/lumora/modules/vivrax/vivrax.hpp"
#include "support/blocks.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using namespace qortech;

constexpr int32_t kBlock = 64;
constexpr double kRate = 48000.0;

struct Programme {
    std::vector<float> l, r;
    size_t first = 0; // the walk starts after the warm-up second
};

const Programme& PeerProgramme()
{
    static const Programme p = [] {
        struct SplitMix {
            uint64_t s;
            double Next()
            {
                uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
                z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
                z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
                return static_cast<double>((z ^ (z >> 31)) >> 11) * (2.0 / 9007199254740992.0) - 1.0;
            }
        };
        struct Pink {
            double b[7] = {};
            double Step(double w)
            {
                b[0] = 0.99886 * b[0] + w * 0.0555179;
                b[1] = 0.99332 * b[1] + w * 0.0750759;
                b[2] = 0.96900 * b[2] + w * 0.1538520;
                b[3] = 0.86650 * b[3] + w * 0.3104856;
                b[4] = 0.55000 * b[4] + w * 0.5329522;
                b[5] = -0.7616 * b[5] - w * 0.0168980;
                const double p = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
                b[6] = w * 0.115926;
                return p;
            }
        };
        constexpr uint64_t kSeed = 0x5EEDBEEFULL;
        const size_t frames = static_cast<size_t>(21 * kRate);
        SplitMix rc{kSeed}, rl{kSeed * 31 + 7}, rr{kSeed * 131 + 17};
        Pink pc, pl, pr;
        std::vector<double> dl(frames), dr(frames);
        double energy = 0.0;
        for (size_t i = 0; i < frames; ++i) {
            const double c = pc.Step(rc.Next()), a = pl.Step(rl.Next()), b = pr.Step(rr.Next());
            dl[i] = 0.8 * c + 0.45 * a;
            dr[i] = 0.8 * c + 0.45 * b;
            energy += dl[i] * dl[i] + dr[i] * dr[i];
        }
        const double k = std::pow(10.0, -16.0 / 20.0) / std::sqrt(energy / (2.0 * static_cast<double>(frames)));
        Programme out;
        out.l.resize(frames);
        out.r.resize(frames);
        for (size_t i = 0; i < frames; ++i) {
            const double g = std::pow(10.0, 6.0 * std::sin(2.0 * M_PI * 0.5 * static_cast<double>(i) / kRate) / 20.0);
            out.l[i] = static_cast<float>(dl[i] * k * g);
            out.r[i] = static_cast<float>(dr[i] * k * g);
        }
        out.first = static_cast<size_t>(kRate);
        return out;
    }();
    return p;
}

// Walks the programme block by block through run(in, out), reporting the
// time per stereo frame and the real-time factor.
template <class Run>
void Walk(benchmark::State& state, Run run)
{
    const Programme& p = PeerProgramme();
    std::vector<float> ol(kBlock), orr(kBlock);
    size_t pos = p.first;
    for (auto _ : state) {
        const float* in[2] = {p.l.data() + pos, p.r.data() + pos};
        float* out[2] = {ol.data(), orr.data()};
        run(in, out);
        benchmark::DoNotOptimize(ol.data());
        benchmark::DoNotOptimize(orr.data());
        pos += kBlock;
        if (pos + kBlock > p.l.size())
            pos = p.first;
    }
    const double frames = static_cast<double>(state.iterations()) * kBlock;
    state.counters["ns/frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
}

void Steadia(benchmark::State& state, bool enabled)
{
    qortest::Blocks blocks;
    SteadiaConfig* cfg = nullptr;
    if (SteadiaCreate(&qortest::Blocks::Allocate, &blocks, &cfg) != kQorOk || SteadiaPrepare(*cfg, 48000) != kQorOk) {
        state.SkipWithError("no Steadia");
        return;
    }
    cfg->enable = enabled ? 1 : 0;
    std::vector<float> scratch(SteadiaScratchFloats(kBlock));
    Walk(state, [&](const float* const in[2], float* const out[2]) {
        SteadiaProcess(*cfg, in, out, kBlock, scratch.data(), static_cast<uint32_t>(scratch.size()));
    });
}
BENCHMARK_CAPTURE(Steadia, enabled, true)->UseRealTime();
BENCHMARK_CAPTURE(Steadia, disabled, false)->UseRealTime();

void PrimEqStereo(benchmark::State& state)
{
    constexpr int32_t kBands = 12;
    qortest::Blocks blocks;
    PrimEQStage* eq[2] = {};
    // Twelve peaking bands across the spectrum, alternately +6 and -4 dB.
    std::vector<float> coefs;
    for (int k = 0; k < kBands; ++k) {
        const double w = 2.0 * M_PI * 40.0 * std::pow(1.8, k) / kRate, alpha = std::sin(w) / 1.4;
        const double a = std::pow(10.0, (k % 2 ? -4.0 : 6.0) / 40.0), a0 = 1.0 + alpha / a;
        for (double c : {(1.0 + alpha * a) / a0, -2.0 * std::cos(w) / a0, (1.0 - alpha * a) / a0,
                         2.0 * std::cos(w) / a0, -(1.0 - alpha / a) / a0})
            coefs.push_back(static_cast<float>(c));
    }
    coefs.push_back(1.0f);
    for (PrimEQStage*& e : eq)
        if (PrimEQCreate(kBands, &qortest::Blocks::Allocate, &blocks, &e) != kQorOk ||
            PrimEQSetup(*e, kBands, coefs.data()) != kQorOk) {
            state.SkipWithError("no PrimEQ");
            return;
        }
    Walk(state, [&](const float* const in[2], float* const out[2]) {
        for (int c = 0; c < 2; ++c) {
            std::copy_n(in[c], kBlock, out[c]); // the stage works in place
            PrimEQProcess(*eq[c], out[c], kBlock);
        }
    });
}
BENCHMARK(PrimEqStereo)->UseRealTime();

void HardLimiterModule(benchmark::State& state)
{
    qortest::Blocks blocks;
    HardLimiter* lim = nullptr;
    if (HardLimiterCreate(&qortest::Blocks::Allocate, &blocks, &lim) != kQorOk) {
        state.SkipWithError("no limiter");
        return;
    }
    HardLimiterLumoraDefaults(*lim);
    std::vector<float> scratch(HardLimiterScratchFloats(kBlock, lim->lookAhead));
    Walk(state, [&](const float* const in[2], float* const out[2]) {
        HardLimiterProcess(*lim, in, out, kBlock, scratch.data(), static_cast<uint32_t>(scratch.size()));
    });
}
BENCHMARK(HardLimiterModule)->UseRealTime();

// VivraX as the composite runs it: its values, the crossover the composite
// designs for 350 Hz (fourth-order Butterworth at 300 and 400 Hz) and the
// given enhancer.
void VivraXModule(benchmark::State& state, uint32_t enhanceMode)
{
    float low[11], high[11];
    DesignButterworthCascade(ButterworthKind::kLowPass, 300.0f, 4, 48000, low, 11);
    DesignButterworthCascade(ButterworthKind::kHighPass, 400.0f, 4, 48000, high, 11);
    qortest::Blocks blocks;
    VivraX* v = nullptr;
    if (VivraXCreate(kVivraXSubBassOrder, &qortest::Blocks::Allocate, &blocks, &v) != kQorOk) {
        state.SkipWithError("no VivraX");
        return;
    }
    VivraXLumoraDefaults(*v);
    Deepra& d = *v->deepra;
    DeepraSetCompressor(d, 0.25f);
    DeepraSetLevel(d, 0.4f);
    DeepraSetSpeakerSizes(d, 1, 1);
    VivraXSetEnhanceMode(*v, enhanceMode);
    if (VivraXPrepare(*v, 48000, {low, high, kVivraXSubBassOrder, kVivraXSubBassTable}) != kQorOk) {
        state.SkipWithError("not prepared");
        return;
    }
    std::vector<float> scratch(kVivraXScratchFloats);
    Walk(state, [&](const float* const in[2], float* const out[2]) {
        std::copy_n(in[0], kBlock, out[0]); // the module works in place
        std::copy_n(in[1], kBlock, out[1]);
        VivraXProcess(*v, out[0], out[1], kBlock, scratch.data());
    });
}
BENCHMARK_CAPTURE(VivraXModule, qor3d, kVivraXEnhanceQor3D)->UseRealTime();
BENCHMARK_CAPTURE(VivraXModule, wide_surround, kVivraXEnhanceWideSurround)->UseRealTime();
BENCHMARK_CAPTURE(VivraXModule, no_enhancer, kVivraXEnhanceNone)->UseRealTime();

// The composite's bass values of a main technology.
void ChainBass(Deepra& d, float compressor, float level)
{
    d.enable = 1;
    d.splitAnalysis = 1;
    DeepraSetCompressor(d, compressor);
    d.mode = 1;
    DeepraSetLevel(d, level);
    DeepraSetSpeakerSizes(d, 1, 1);
}

// Main technologies 1 (mode 2) and 2 (mode 0): the module as the chain
// selects and prepares it.
void VistoraModuleBench(benchmark::State& state, int32_t mode)
{
    qortest::Blocks blocks;
    VistoraModule* m = nullptr;
    if (VistoraModuleCreate(&qortest::Blocks::Allocate, &blocks, &m) != kQorOk) {
        state.SkipWithError("no Vistora module");
        return;
    }
    AmbraXCore& c = *m->core;
    c.elevoL->enable = c.elevoR->enable = 0;
    VistoraModuleSetCrestalLevel(*m, 0.2f);
    ChainBass(*c.deepra, 0.25f, 0.4f);
    m->delayEnable = 1;
    c.processing = 1;
    m->mode = mode;
    ApplyVistoraMode(*m);
    if (AmbraXCorePrepare48000(c) != kQorOk) {
        state.SkipWithError("not prepared");
        return;
    }
    const VistoraModuleRate& t = *VistoraModuleRateFor(48000);
    m->window = t.window;
    m->attack = t.attack;
    m->release = t.release;
    m->outputCoefs = t.output;
    VistoraModulePrepare(*m);
    std::vector<float> scratch(VistoraModuleScratchFloats(kBlock));
    Walk(state, [&](const float* const in[2], float* const out[2]) {
        std::copy_n(in[0], kBlock, out[0]);
        std::copy_n(in[1], kBlock, out[1]);
        VistoraModuleProcess(*m, out[0], out[1], out[0], out[1], kBlock, scratch.data());
    });
}
BENCHMARK_CAPTURE(VistoraModuleBench, ambrax, kVistoraModeAmbraX)->UseRealTime();
BENCHMARK_CAPTURE(VistoraModuleBench, vistora, kVistoraModeVistora)->UseRealTime();

// Main technology 3 with the composite's values.
void RondixModuleBench(benchmark::State& state, uint32_t decoder)
{
    qortest::Blocks blocks;
    RondixModule* m = nullptr;
    if (RondixModuleCreate(&qortest::Blocks::Allocate, &blocks, &m) != kQorOk ||
        RondixModulePrepare48000(*m) != kQorOk) {
        state.SkipWithError("no Rondix module");
        return;
    }
    m->decoderEnable = decoder;
    ChainBass(*m->deepra, 0.4f, 0.25f);
    std::vector<float> scratch(RondixModuleScratchFloats());
    Walk(state, [&](const float* const in[2], float* const out[2]) {
        std::copy_n(in[0], kBlock, out[0]);
        std::copy_n(in[1], kBlock, out[1]);
        RondixModuleProcess(*m, out[0], out[1], kBlock, scratch.data());
    });
}
BENCHMARK_CAPTURE(RondixModuleBench, decoder, 1u)->UseRealTime();
BENCHMARK_CAPTURE(RondixModuleBench, passive_split, 0u)->UseRealTime();

void DeepraModule(benchmark::State& state)
{
    qortest::Blocks blocks;
    Deepra* d = nullptr;
    if (DeepraCreate(&qortest::Blocks::Allocate, &blocks, &d) != kQorOk || DeepraPrepare(*d, 48000) != kQorOk) {
        state.SkipWithError("no Deepra");
        return;
    }
    d->splitAnalysis = 1;
    DeepraSetSpeakerSizes(*d, 1, 1);
    std::vector<float> scratch(DeepraScratchFloats(kBlock));
    Walk(state, [&](const float* const in[2], float* const out[2]) {
        std::copy_n(in[0], kBlock, out[0]);
        std::copy_n(in[1], kBlock, out[1]);
        DeepraProcess(*d, out[0], out[1], kBlock, scratch.data());
    });
}
BENCHMARK(DeepraModule)->UseRealTime();

void Qor3DModule(benchmark::State& state)
{
    qortest::Blocks blocks;
    Qor3D* q = nullptr;
    if (Qor3DCreate(&qortest::Blocks::Allocate, &blocks, &q) != kQorOk || Qor3DPrepare(*q, 48000) != kQorOk) {
        state.SkipWithError("no Qor3D");
        return;
    }
    std::vector<float> scratch(Qor3DScratchFloats(kBlock));
    Walk(state, [&](const float* const in[2], float* const out[2]) {
        Qor3DProcess(*q, in[0], in[1], out[0], out[1], kBlock, scratch.data());
    });
}
BENCHMARK(Qor3DModule)->UseRealTime();

void WideSurroundModule(benchmark::State& state)
{
    qortest::Blocks blocks;
    WideSurround* w = nullptr;
    if (WideSurroundCreate(&qortest::Blocks::Allocate, &blocks, &w) != kQorOk ||
        WideSurroundPrepare(*w, 48000) != kQorOk) {
        state.SkipWithError("no wide surround");
        return;
    }
    std::vector<float> scratch(kWideSurroundScratchFloats);
    Walk(state, [&](const float* const in[2], float* const out[2]) {
        std::copy_n(in[0], kBlock, out[0]);
        std::copy_n(in[1], kBlock, out[1]);
        WideSurroundProcess(*w, out[0], out[1], kBlock, scratch.data());
    });
}
BENCHMARK(WideSurroundModule)->UseRealTime();

} // namespace
