// The composite Rondix module's per-rate steps and its block.
#include "rondix_module.hpp"

#include "dsp/common.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>

namespace qortech {

namespace {

constexpr int32_t kMaxBlock = static_cast<int32_t>(kRondixDecoderMaxBlock);
static_assert(kRondixDecoderMaxBlock == kBinauralMaxBlock);

// The headphone module's sets share their poles with the headphone effect's
// but have their own gains; all {b0, b1, b2, c1, c2}. The split low-pass
// has its own values too.
struct RondixModuleRateTable {
    uint32_t rate;
    uint32_t delay; // D
    float front1[5], front2[5], surround1[5], surround2[5];
    float splitLowPass[5];
};

constexpr RondixModuleRateTable kTables[3] = {
    {32000,
     17,
     {0.11696703f, 0.0f, -0.11696703f, 1.20268977f, -0.668178618f},
     {0.623874903f, -1.21613419f, 0.623874903f, 1.93037164f, -0.980555296f},
     {0.0574827529f, 0.0f, -0.0574827529f, 1.5102092f, -0.741650522f},
     {0.611144185f, 1.2150296f, 0.611144185f, -1.53801215f, -0.547200501f},
     {6.10061797e-05f, 0.000122012359f, 6.10061797e-05f, 1.97778654f, -0.978030503f}},
    {44100,
     24,
     {0.0884436518f, 0.0f, -0.0884436518f, 1.48773122f, -0.749096036f},
     {0.625543654f, -1.23436296f, 0.625543654f, 1.95930624f, -0.985852957f},
     {0.0431090258f, 0.0f, -0.0431090258f, 1.67895007f, -0.806251585f},
     {0.653119206f, 0.625725389f, 0.653119206f, -0.792057455f, -0.653466344f},
     {3.22189735e-05f, 6.4437947e-05f, 3.22189735e-05f, 1.983881f, -0.984009922f}},
    {48000,
     26,
     {0.0820172355f, 0.0f, -0.0820172355f, 1.54375708f, -0.767327011f},
     {0.625903428f, -1.23767674f, 0.625903428f, 1.96456623f, -0.986994982f},
     {0.0398989692f, 0.0f, -0.0398989692f, 1.71222889f, -0.820678771f},
     {0.662686527f, 0.425444454f, 0.662686527f, -0.538537264f, -0.677687407f},
     {2.72138077e-05f, 5.44276154e-05f, 2.72138077e-05f, 1.98519063f, -0.985299528f}},
};

// The Mono spreader's sections, each the first-order {c, 1, -c} (an
// all-pass y = c*x + s, s = x - c*y). The module gives them so; they differ
// from the headphone effect's pairs by about 4e-6, and each keeps its own.
constexpr AllPassSection kSpreaderSections[6] = {
    {-0.9718399f, 0.9718399f}, {-0.7854309f, 0.7854309f}, {0.5430984f, -0.5430984f},
    {-0.9928856f, 0.9928856f}, {-0.9177856f, 0.9177856f}, {-0.4697266f, 0.4697266f},
};

constexpr float kCrossFeed = 0.5f;
constexpr float kSplitFront = 0.5f;
constexpr float kSplitMatrix = 0.355f; // 0.5 x 0.71
constexpr float kGuardInside = 0.25f;  // the work blocks with the guard on, restored by x4 after it

inline void Scale(float* x, int32_t n, float g)
{
    if (g != 1.0f)
        ScaleSamples(x, n, g);
}

int32_t Prepare(RondixModule& m, uint32_t rate)
{
    m.rate = 0;
    const RondixModuleRateTable* t = nullptr;
    for (const RondixModuleRateTable& row : kTables)
        if (row.rate == rate)
            t = &row;
    if (t == nullptr)
        return kQorInvalid;

    // 1. The decoder, at the effect's period, ramp and sets.
    RondixDecoderModule& d = *m.decoder;
    rondix_decoder_prepare(*d.state, d.spreader->state, rate, kRondixModuleForm, kSpreaderSections);
    d.state->inputScale = 0.63f;
    const DecoderRateTable& dt = *d.state->table;
    const float* sets[kRondixDecoderSets] = {dt.centreHighPass.c, dt.surroundA.c,  dt.surroundB.c,
                                             dt.detectorF1.c,     dt.detectorF2.c, dt.cancelLowPass.c,
                                             dt.subLowPass.c,     dt.rearShaping.c};
    std::copy(sets, sets + kRondixDecoderSets, d.sets);
    // 2. The passive split, 3. Voxlift.
    m.split->lowPass = t->splitLowPass;
    m.split->states[0] = m.split->states[1] = 0.0f;
    EnhancerLoad(*m.voxlift, FineLiftSectionFor(rate));
    // 4. The headphone module.
    RondixHeadphoneModule& h = *m.headphone;
    h.delayLength = static_cast<int32_t>(t->delay);
    const float* hp[4] = {t->front1, t->front2, t->surround1, t->surround2};
    std::copy(hp, hp + 4, h.sets);
    binaural_core_load(*h.core, hp, t->delay, *h.lines, BinauralForm::kTransposed);
    // 5. Crestal, 6. Deepra, 7. the guard.
    EnhancerLoad(*m.crestalLeft, FineCrestalSectionFor(rate));
    EnhancerLoad(*m.crestalRight, FineCrestalSectionFor(rate));
    const int32_t r = DeepraPrepare(*m.deepra, rate);
    m.guard->recovery = OutputGuardRecoveryFor(rate);
    m.guard->gain = 1.0f;
    if (r == kQorOk)
        m.rate = rate;
    return r;
}

// The seven work blocks of the module and the area the decoder, the
// binaural core and Deepra take in turn.
struct Work {
    float* w[kWorkCount];
    float* shared;
};

Work Layout(float* scratch)
{
    Work k{};
    for (uint32_t c = 0; c < kWorkCount; ++c)
        k.w[c] = scratch + c * kMaxBlock;
    k.shared = scratch + kWorkCount * kMaxBlock;
    return k;
}

// The decoder module on (L, R) into the work blocks, in pieces shorter than
// the rate's period.
void Decode(RondixModule& m, float* L, float* R, const Work& k, int32_t n)
{
    RondixDecoderModule& d = *m.decoder;
    DecoderState& st = *d.state;
    if (d.inputLevel != 1.0f) {
        ScaleSamples(L, n, d.inputLevel);
        ScaleSamples(R, n, d.inputLevel);
    }
    const CenterSpreaderRecord spreader{&d.spreader->state, 1, d.spreader->spreadGain, 1.0f, 1.0f};
    const RondixDecoderSettings s{d.mode, d.fullSurround, d.centreFilterBypass, d.foldDown, &spreader};
    auto* scratch = new (k.shared) DecoderScratch; // the shared area's floats as the decoder's blocks
    const int32_t piece = std::min(kMaxBlock, st.period - 1);
    for (int32_t p = 0; p < n; p += piece) {
        const int32_t len = std::min(piece, n - p);
        float* out[kWorkCount];
        for (uint32_t c = 0; c < kWorkCount; ++c)
            out[c] = k.w[c] + p;
        rondix_decode(s, st, L + p, R + p, out, *scratch, static_cast<uint32_t>(len));
        if (d.fullSurround == 0)
            rondix_decoder_surround_pair(out, static_cast<uint32_t>(len));
        // The spreader's sections are guarded as first-order sections are.
        denormal_sweep_all(d.spreader->state.sweep);
    }
}

// The passive matrix in place of the decoder.
void Split(RondixModule& m, const float* L, const float* R, const Work& k, int32_t n)
{
    float* wL = k.w[kWorkL];
    float* wR = k.w[kWorkR];
    float* wC = k.w[kWorkC];
    float* wLs = k.w[kWorkLs];
    float* wRs = k.w[kWorkRs];
    float* wSub = k.w[kWorkSub];
    for (int32_t i = 0; i < n; ++i) {
        const float l = L[i], r = R[i];
        wL[i] = kSplitFront * l;
        wR[i] = kSplitFront * r;
        const float c = kSplitMatrix * (l + r);
        wC[i] = c;
        wSub[i] = c;
        const float s = kSplitMatrix * (l - r);
        wLs[i] = s;
        wRs[i] = -s;
    }
    BiquadTdf2(wSub, n, m.split->lowPass, m.split->states);
}

// The headphone module from the work blocks into (L, R).
void Headphone(RondixModule& m, float* L, float* R, const Work& k, int32_t n)
{
    RondixHeadphoneModule& h = *m.headphone;
    float* wL = k.w[kWorkL];
    float* wR = k.w[kWorkR];
    if (h.enable == 0) {
        for (int32_t i = 0; i < n; ++i) {
            L[i] = wL[i] * h.bypassGain;
            R[i] = wR[i] * h.bypassGain;
        }
        return;
    }
    Scale(wL, n, h.inputGain);
    Scale(wR, n, h.inputGain);
    binaural_core_run(*h.core, kCrossFeed, wL, wR, k.w[kWorkLs], k.w[kWorkRs], k.w[kWorkC], k.w[kWorkSub], nullptr,
                      0.0f, *new (k.shared) BinauralScratch, static_cast<uint32_t>(n));
    CopySamples(wL, L, n);
    CopySamples(wR, R, n);
    Scale(L, n, h.outputGain);
    Scale(R, n, h.outputGain);
}

// x = x + 4 * level * Crestal(x), the copy in t.
void AddCrestal(EnhancerParams& e, float* x, float* t, int32_t n)
{
    CopySamples(x, t, n);
    BiquadTdf2(t, n, e.coefficients, e.history);
    const float k = 4.0f * e.level;
    for (int32_t i = 0; i < n; ++i)
        x[i] = x[i] + k * t[i];
}

void Run(RondixModule& m, float* L, float* R, float* scratch, int32_t n)
{
    const Work k = Layout(scratch);
    Scale(L, n, m.inputGain);
    Scale(R, n, m.inputGain);
    if (m.decoderEnable == 1)
        Decode(m, L, R, k, n);
    else
        Split(m, L, R, k, n);
    float* t = k.shared;
    if (m.voxlift->enable != 0) {
        float* c = k.w[kWorkC];
        CopySamples(c, t, n);
        FirstOrderTdf2(t, n, m.voxlift->coefficients, m.voxlift->history);
        const float level = m.voxlift->level;
        for (int32_t i = 0; i < n; ++i)
            c[i] = c[i] + level * t[i];
    }
    const bool guard = m.guard->enable != 0;
    if (guard)
        for (uint32_t c : {kWorkL, kWorkR, kWorkC, kWorkSub, kWorkLs, kWorkRs})
            ScaleSamples(k.w[c], n, kGuardInside);
    Headphone(m, L, R, k, n);
    if (m.crestalLeft->enable != 0)
        AddCrestal(*m.crestalLeft, L, t, n);
    if (m.crestalRight->enable != 0)
        AddCrestal(*m.crestalRight, R, t, n);
    DeepraProcess(*m.deepra, L, R, n, k.shared);
    if (guard) {
        OutputGuardProcess(*m.guard, L, R, n);
        ScaleSamples(L, n, 1.0f / kGuardInside);
        ScaleSamples(R, n, 1.0f / kGuardInside);
    }
    Scale(L, n, m.outputGain);
    Scale(R, n, m.outputGain);
}

} // namespace

uint32_t RondixModuleScratchFloats()
{
    constexpr size_t kShared = std::max({sizeof(DecoderScratch), sizeof(BinauralScratch),
                                         static_cast<size_t>(DeepraScratchFloats(kMaxBlock)) * sizeof(float)});
    return static_cast<uint32_t>(kWorkCount * kMaxBlock + (kShared + sizeof(float) - 1) / sizeof(float));
}

void RondixModuleClearHistory(RondixModule& m)
{
    if (m.rate == 0)
        return;
    RondixDecoderModule& d = *m.decoder;
    rondix_decoder_reset(*d.state, d.spreader->state, kSpreaderSections);
    m.split->states[0] = m.split->states[1] = 0.0f;
    for (EnhancerParams* e : {m.voxlift, m.crestalLeft, m.crestalRight})
        e->history[0] = e->history[1] = 0.0f;
    RondixHeadphoneModule& h = *m.headphone;
    binaural_core_load(*h.core, h.sets, static_cast<uint32_t>(h.delayLength), *h.lines, BinauralForm::kTransposed);
    DeepraClearHistory(*m.deepra);
    m.guard->gain = 1.0f;
}

int32_t RondixModulePrepare48000(RondixModule& m) { return Prepare(m, 48000); }
int32_t RondixModulePrepare44100(RondixModule& m) { return Prepare(m, 44100); }
int32_t RondixModulePrepare32000(RondixModule& m) { return Prepare(m, 32000); }

int32_t RondixModuleProcess(RondixModule& m, float* left, float* right, int32_t n, float* scratch)
{
    if (n < 1 || left == nullptr || right == nullptr || scratch == nullptr)
        return kQorOk;
    if (m.enable == 0) {
        Scale(left, n, m.bypassGain);
        Scale(right, n, m.bypassGain);
        return kQorOk;
    }
    if (m.rate == 0)
        return kQorOk; // unprepared: the input passes
    for (int32_t p = 0; p < n; p += kMaxBlock) {
        const int32_t len = std::min(kMaxBlock, n - p);
        Run(m, left + p, right + p, scratch, len);
    }
    return kQorOk;
}

} // namespace qortech
