// The composite Vistora module's per-rate values, preparation and block.
#include "vistora_module.hpp"

#include "dsp/common.hpp"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace qortech {

namespace {

// The output sections, {b0, b1, b2, c1, c2}. The 44.1 and 48 kHz rows are
// the Vistora effect's output sections (in its own order and rounding). The
// 32 kHz row is kept as the module has it: its c2 is the 48 kHz row's and
// its curve is not the bilinear re-mapping of the 48 kHz section (the 44.1
// kHz row is that re-mapping to within 0.006 dB); it is stable.
constexpr VistoraModuleRate kRate48000 = {
    96, 0.991075f, 0.999653f, {1.341166f, -1.155581f, 0.3021607f, 0.7707087f, -0.2118839f}};
constexpr VistoraModuleRate kRate44100 = {
    88, 0.990075f, 0.999603f, {1.33466f, -1.046391f, 0.253607f, 0.6861523f, -0.1802289f}};
constexpr VistoraModuleRate kRate32000 = {
    64, 0.987f, 0.99945f, {1.25f, -0.1071389f, 0.2816211f, -0.05071658f, -0.2118839f}};

constexpr float kDelayPreGain = 0.4f; // into the delay stage, restored by the make-up gain

inline void Scale(float* x, int32_t n, float g)
{
    if (g != 1.0f)
        ScaleSamples(x, n, g);
}

inline void FlushTiny(float& v)
{
    if (std::fabs(static_cast<double>(v)) < kStateFloor)
        v = 0.0f;
}

// The three tap weights that follow from the near-field gain g, as the
// stage applies them.
void StoreWeights(VistoraModule& m)
{
    const float g = m.nearGainLeft;
    if (g <= 1.0f) {
        m.fixedWeight = 1.0f;
        m.delayedWeight = g * g;
    } else {
        const float inv = 1.0f / g;
        m.fixedWeight = inv * inv;
        m.delayedWeight = 1.0f;
    }
    const float k = g * g;
    m.feedbackWeight = k >= 1.0f ? 1.0f / (g * g) : k;
}

// The delay stage over n frames of (L, R), on the module's own fields.
void RunDelayStage(VistoraModule& m, float* L, float* R, int32_t n)
{
    VistoraDelayLineState& d = *m.delayState;
    float sideGain = 1.0f; // the stage's own side gain; the module derives the core's below
    float inv[2] = {1.0f / m.nearGainLeft, 1.0f / m.nearGainRight};
    DelayLineStage s{};
    s.window = m.window;
    s.attack = m.attack;
    s.release = m.release;
    s.aperture = m.apertureExponent;
    s.nearField = m.nearFieldExponent;
    s.farField = m.farFieldExponent;
    s.maxGainLimit = m.maxGainLimit;
    s.initialDepth = static_cast<float>(m.initialDepth);
    s.compensate = m.compensationEnable != 0;
    s.output = m.outputCoefs;
    s.form = DelayOutputForm::kTdf2;
    s.sumEnergy = &d.sumEnergy;
    s.difEnergy = &d.difEnergy;
    s.leftEnergy = &d.leftEnergy;
    s.rightEnergy = &d.rightEnergy;
    s.frameCount = &d.frameCount;
    s.width = &m.width;
    s.widthCopy = &m.widthCopy;
    s.sideGain = &sideGain;
    s.smoothLeft = &m.smoothedLeft;
    s.smoothRight = &m.smoothedRight;
    s.smoothSum = &d.smoothedSum;
    s.makeUp = &m.makeUpGain;
    s.crossFade = &m.crossFade;
    s.nearGain[0] = &m.nearGainLeft;
    s.nearGain[1] = &m.nearGainRight;
    s.nearGainInv[0] = &inv[0];
    s.nearGainInv[1] = &inv[1];
    s.compensation[0] = &m.compensationLeft;
    s.compensation[1] = &m.compensationRight;
    s.taps = &d.taps;
    s.lines[0] = d.lineA;
    s.lines[1] = d.lineB;
    s.lines[2] = d.lineC;
    s.lines[3] = d.lineD;
    s.state[0] = d.outputHistoryLeft;
    s.state[1] = d.outputHistoryRight;
    delay_line_process(s, L, R, static_cast<uint32_t>(n));
    StoreWeights(m);
    // The output section's guard, as the common routines keep it.
    for (float* h : {d.outputHistoryLeft, d.outputHistoryRight}) {
        FlushTiny(h[0]);
        FlushTiny(h[1]);
    }
}

} // namespace

const VistoraModuleRate* VistoraModuleRateFor(uint32_t rate)
{
    return rate == 48000 ? &kRate48000 : rate == 44100 ? &kRate44100 : rate == 32000 ? &kRate32000 : nullptr;
}

void VistoraModuleClearDelayStage(VistoraModule& m)
{
    const uint32_t rate = m.rate;
    VistoraModulePrepare(m);
    m.rate = rate;
}

void VistoraModuleClearHistory(VistoraModule& m)
{
    VistoraModuleClearDelayStage(m);
    AmbraXCoreClearHistory(*m.core);
}

void VistoraModuleWarmDelayStage(VistoraModule& m, const float* inL, const float* inR, int32_t n, float* scratch)
{
    if (m.rate == 0 || n < 1 || scratch == nullptr)
        return;
    float* L = scratch;
    float* R = scratch + n;
    CopySamples(inL, L, n);
    CopySamples(inR, R, n);
    Scale(L, n, m.inputGain);
    Scale(R, n, m.inputGain);
    ScaleSamples(L, n, kDelayPreGain);
    ScaleSamples(R, n, kDelayPreGain);
    RunDelayStage(m, L, R, n);
}

int32_t VistoraModuleProcessAs(VistoraModule& m, int32_t mode, float* inL, float* inR, float* outL, float* outR,
                               int32_t n, float* scratch)
{
    const int32_t own = m.mode;
    if (mode != own) {
        m.mode = mode;
        VistoraModuleCorePreset(m, mode);
    }
    const int32_t r = VistoraModuleProcess(m, inL, inR, outL, outR, n, scratch);
    if (mode != own) {
        m.mode = own;
        VistoraModuleCorePreset(m, own);
    }
    return r;
}

void VistoraModulePrepare(VistoraModule& m)
{
    VistoraDelayLineState& d = *m.delayState;
    d.sumEnergy = d.difEnergy = d.rightEnergy = d.leftEnergy = 0.0f;
    d.frameCount = 0;
    d.smoothedSum = 0.0f;
    for (float* line : {d.lineA, d.lineB, d.lineC, d.lineD})
        std::memset(line, 0, kDelayLineLength * sizeof(float));
    d.outputHistoryLeft[0] = d.outputHistoryLeft[1] = 0.0f;
    d.outputHistoryRight[0] = d.outputHistoryRight[1] = 0.0f;
    const bool placed = m.window > 0 && m.window < static_cast<int32_t>(kDelayLineLength) && m.outputCoefs != nullptr;
    delay_line_place_taps(d.taps, placed ? m.window : 0, static_cast<float>(m.initialDepth));
    m.rate = placed ? m.core->rate : 0;
}

int32_t VistoraModuleProcess(VistoraModule& m, float* inL, float* inR, float* outL, float* outR, int32_t n,
                             float* scratch)
{
    if (n < 1 || inL == nullptr || inR == nullptr || outL == nullptr || outR == nullptr || scratch == nullptr)
        return kQorOk;
    if (outL != inL)
        CopySamples(inL, outL, n);
    if (outR != inR)
        CopySamples(inR, outR, n);
    float* L = outL;
    float* R = outR;
    if (m.enable == 0) {
        Scale(L, n, m.bypassGain);
        Scale(R, n, m.bypassGain);
        return kQorOk;
    }
    if (m.rate == 0)
        return kQorOk; // unprepared: the input passes
    Scale(L, n, m.inputGain);
    Scale(R, n, m.inputGain);
    AmbraXCore& core = *m.core;
    const bool delay = m.delayEnable == 1 && m.mode == kVistoraModeVistora;
    if (delay) {
        ScaleSamples(L, n, kDelayPreGain);
        ScaleSamples(R, n, kDelayPreGain);
        RunDelayStage(m, L, R, n);
        const float s = std::pow((m.width + m.widthCopy) / 2.0f, 0.7f);
        core.sideGain = s > 2.5f ? 2.5f : s < 1.0f ? 1.0f : s;
    }
    AmbraXCoreProcess(core, L, R, L, R, n, scratch);
    if (delay) {
        ScaleSamples(L, n, m.makeUpGain);
        ScaleSamples(R, n, m.makeUpGain);
    }
    Scale(L, n, m.outputGain);
    Scale(R, n, m.outputGain);
    return kQorOk;
}

} // namespace qortech
