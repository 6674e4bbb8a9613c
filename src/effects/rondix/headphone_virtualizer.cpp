#include "effects/rondix/headphone_virtualizer.hpp"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace qortech {

namespace {

constexpr float kFlushFloor = 1e-15f;

void BuildCoreFlushList(BinauralCore& core)
{
    uint32_t k = 0;
    for (DirectBiquadState* set : {core.frontA, core.frontB, core.surroundA, core.surroundB})
        for (uint32_t ch = 0; ch < 2; ++ch)
            for (float* cell : {&set[ch].x1, &set[ch].x2, &set[ch].y1, &set[ch].y2})
                core.flush[k++] = cell;
    core.flushCount = k;
}

// delayed = the line's input D samples earlier, times g; the line then
// holds the last D inputs.
void DelayScaled(float* line, uint32_t d, float* work, const float* x, float g, float* delayed, uint32_t n)
{
    std::memcpy(work, line, d * sizeof(float));
    std::memcpy(work + d, x, n * sizeof(float));
    for (uint32_t i = 0; i < n; ++i)
        delayed[i] = work[i] * g;
    std::memcpy(line, work + n, d * sizeof(float));
}

// x = A(x) + B(x) on two channels at once, each channel with its own states.
void ParallelPair(const DirectBiquadCoefs& ka, const DirectBiquadCoefs& kb, DirectBiquadState* sa,
                  DirectBiquadState* sb, float* x0, float* x1, uint32_t n)
{
    const float a0 = ka.c[0], a1 = ka.c[1], a2 = ka.c[2], a3 = ka.c[3], a4 = ka.c[4];
    const float b0 = kb.c[0], b1 = kb.c[1], b2 = kb.c[2], b3 = kb.c[3], b4 = kb.c[4];
    DirectBiquadState p = sa[0], q = sb[0], r = sa[1], t = sb[1];
    for (uint32_t i = 0; i < n; ++i) {
        const float u = x0[i], v = x1[i];
        const float ya = a0 * u + a1 * p.x1 + a2 * p.x2 + a3 * p.y1 + a4 * p.y2;
        const float yb = b0 * u + b1 * q.x1 + b2 * q.x2 + b3 * q.y1 + b4 * q.y2;
        const float za = a0 * v + a1 * r.x1 + a2 * r.x2 + a3 * r.y1 + a4 * r.y2;
        const float zb = b0 * v + b1 * t.x1 + b2 * t.x2 + b3 * t.y1 + b4 * t.y2;
        p.x2 = p.x1;
        p.x1 = u;
        p.y2 = p.y1;
        p.y1 = ya;
        q.x2 = q.x1;
        q.x1 = u;
        q.y2 = q.y1;
        q.y1 = yb;
        r.x2 = r.x1;
        r.x1 = v;
        r.y2 = r.y1;
        r.y1 = za;
        t.x2 = t.x1;
        t.x1 = v;
        t.y2 = t.y1;
        t.y1 = zb;
        x0[i] = ya + yb;
        x1[i] = za + zb;
    }
    sa[0] = p;
    sb[0] = q;
    sa[1] = r;
    sb[1] = t;
}

void Scale(float* x, float g, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        x[i] = x[i] * g;
}

} // namespace

void headphone_virtualizer_load(RondixSettings& s, VirtualizerCoefficients& coefs, InterauralDelayBlock& delay,
                                uint32_t bucket)
{
    const uint32_t index = RondixRateIndex(bucket);
    const VirtualizerRateTable& t = kVirtualizerRateTables[index];
    s.virtualizer = &coefs;

    BinauralCore& core = coefs.core;
    std::memset(&core, 0, sizeof core);
    core.table = &t;
    core.delay = t.delay;
    core.lines = &delay;
    std::memset(&delay, 0, sizeof delay);
    BuildCoreFlushList(core);
    s.core = &core;

    lowvane_load(s.lowvane, coefs.lowvane, bucket);
    lift_load(s.voxlift, coefs.voxlift, bucket);
    crestal_load(s.crestalLeft, coefs.crestalLeft, bucket);
    crestal_load(s.crestalRight, coefs.crestalRight, bucket);
    // The headphone detail stage has its own high-pass set.
    coefs.crestalLeft.coefs = &t.crestal;
    coefs.crestalRight.coefs = &t.crestal;
    coefs.voxlift.coefs = &t.voxlift;
}

void binaural_core_process(const RondixSettings& s, BinauralCore& core, float* L, float* R, float* Ls, float* Rs,
                           const float* C, const float* Sub, VirtualizerScratch& sc, uint32_t n)
{
    if (!s.coreEnable) {
        Scale(L, s.coreDisabledGain, n);
        Scale(R, s.coreDisabledGain, n);
        return;
    }
    const VirtualizerRateTable& t = *core.table;
    const uint32_t d = core.delay;
    const float g = s.crossFeedGain;
    float* dL = sc.cross[0];
    float* dR = sc.cross[1];
    float* eL = sc.cross[2];
    float* eR = sc.cross[3];

    // The cross-fed copies are taken as the channels enter the core.
    DelayScaled(core.lines->line[kLineLeft], d, sc.history[0], L, g, dL, n);
    DelayScaled(core.lines->line[kLineRight], d, sc.history[1], R, g, dR, n);
    for (uint32_t i = 0; i < n; ++i) {
        L[i] = L[i] + C[i];
        R[i] = R[i] + C[i];
    }
    ParallelPair(t.frontA, t.frontB, core.frontA, core.frontB, L, R, n);
    for (uint32_t i = 0; i < n; ++i) {
        const float sub = 0.71f * Sub[i];
        L[i] = sub + L[i] + dR[i];
        R[i] = sub + R[i] + dL[i];
    }

    DelayScaled(core.lines->line[kLineLeftSurround], d, sc.history[2], Ls, g, eL, n);
    DelayScaled(core.lines->line[kLineRightSurround], d, sc.history[3], Rs, g, eR, n);
    ParallelPair(t.surroundA, t.surroundB, core.surroundA, core.surroundB, Ls, Rs, n);
    for (uint32_t i = 0; i < n; ++i) {
        L[i] = Ls[i] + L[i] + eR[i];
        R[i] = Rs[i] + R[i] + eL[i];
    }

    for (uint32_t k = 0; k < core.flushCount; ++k)
        if (std::fabs(*core.flush[k]) < kFlushFloor)
            *core.flush[k] = 0.0f;
    for (auto& line : core.lines->line)
        for (uint32_t i = 0; i < d; ++i)
            if (std::fabs(line[i]) < kFlushFloor)
                line[i] = 0.0f;
}

void headphone_virtualize(RondixSettings& s, float* L, float* R, float* Ls, float* Rs, float* C, float* Sub,
                          VirtualizerScratch& sc, uint32_t n)
{
    if (!s.virtualizerEnable) {
        Scale(L, s.virtualizerDisabledGain, n);
        Scale(R, s.virtualizerDisabledGain, n);
        return;
    }
    if (s.virtualizerSkip)
        return;

    float* t = sc.t[0];
    if (s.voxlift.enable) {
        std::memcpy(t, C, n * sizeof(float));
        lift_process(s.voxlift, t, n);
        for (uint32_t i = 0; i < n; ++i)
            C[i] = C[i] + t[i];
    }

    binaural_core_process(s, *s.core, L, R, Ls, Rs, C, Sub, sc, n);

    if (s.crestalLeft.enable) {
        std::memcpy(t, L, n * sizeof(float));
        crestal_process(s.crestalLeft, t, n);
        for (uint32_t i = 0; i < n; ++i)
            L[i] = L[i] + t[i];
    }
    if (s.crestalRight.enable) {
        std::memcpy(t, R, n * sizeof(float));
        crestal_process(s.crestalRight, t, n);
        for (uint32_t i = 0; i < n; ++i)
            R[i] = R[i] + t[i];
    }

    lowvane_set_detector_scale(s.lowvane, 0.0f);
    if (s.lowvane.enable) {
        float* bass = sc.t[1];
        lowvane_process(s.lowvane, L, R, bass, n);
        for (uint32_t i = 0; i < n; ++i) {
            L[i] = L[i] + bass[i];
            R[i] = R[i] + bass[i];
        }
    }
}

} // namespace qortech
