#include "effects/rondix/headphone_virtualizer.hpp"

#include "dsp/block.hpp"
#include "dsp/lanes.hpp"

#include <cmath>
#include <cstring>

namespace qortech {

namespace {

// Both Crestal stages at once: x += highpass(x) * (4 * level) on each side,
// the two recursions side by side in one loop.
void CrestalPair(CrestalState& a, float levelA, CrestalState& b, float levelB, float* xa, float* xb, uint32_t n)
{
    CrestalRunner ra(a, levelA), rb(b, levelB);
    for (uint32_t i = 0; i < n; ++i) {
        const float u = xa[i], v = xb[i];
        xa[i] = u + ra(u);
        xb[i] = v + rb(v);
    }
    ra.Store(a);
    rb.Store(b);
    crestal_end_block(a);
    crestal_end_block(b);
}

} // namespace

void headphone_virtualizer_load(RondixSettings& s, VirtualizerCoefficients& coefs, InterauralDelayBlock& delay,
                                uint32_t bucket)
{
    const uint32_t index = RondixRateIndex(bucket);
    const VirtualizerRateTable& t = kVirtualizerRateTables[index];
    s.virtualizer = &coefs;

    BinauralCore& core = coefs.core;
    const float* const sets[4] = {t.frontA.c, t.frontB.c, t.surroundA.c, t.surroundB.c};
    binaural_core_load(core, sets, t.delay, delay, BinauralForm::kDirect);
    s.core = &core;

    lowvane_load(s.lowvane, coefs.lowvane, bucket);
    // The headphone bass stage's own detector coefficients.
    coefs.lowvane.attack = t.lowvaneAttack;
    coefs.lowvane.release = t.lowvaneRelease;
    lift_load(s.voxlift, coefs.voxlift, bucket);
    crestal_load(s.crestalLeft, coefs.crestalLeft, bucket);
    crestal_load(s.crestalRight, coefs.crestalRight, bucket);
    // The headphone detail stage has its own high-pass set.
    coefs.crestalLeft.coefs = &t.crestal;
    coefs.crestalRight.coefs = &t.crestal;
    coefs.voxlift.coefs = &t.voxlift;
}

void binaural_core_process(RondixSettings& s, BinauralCore& core, float* L, float* R, float* Ls, float* Rs, float* C,
                           const float* Sub, VirtualizerScratch& sc, uint32_t n)
{
    LiftState* vox = s.voxlift.enable ? s.voxlift.state : nullptr;
    if (!s.coreEnable || !vox) {
        if (s.voxlift.enable) {
            float* t = sc.t[0];
            std::memcpy(t, C, n * sizeof(float));
            lift_process(s.voxlift, t, n);
            for (uint32_t i = 0; i < n; ++i)
                C[i] = C[i] + t[i];
        }
        vox = nullptr;
    }
    if (!s.coreEnable) {
        block_scale(L, s.coreDisabledGain, n);
        block_scale(R, s.coreDisabledGain, n);
        return;
    }
    binaural_core_run(core, s.crossFeedGain, L, R, Ls, Rs, C, Sub, vox, vox ? s.voxlift.level : 0.0f, sc.core, n);
}

void headphone_virtualize(RondixSettings& s, float* L, float* R, float* Ls, float* Rs, float* C, float* Sub,
                          VirtualizerScratch& sc, uint32_t n)
{
    if (!s.virtualizerEnable) {
        block_scale(L, s.virtualizerDisabledGain, n);
        block_scale(R, s.virtualizerDisabledGain, n);
        return;
    }
    if (s.virtualizerSkip)
        return;

    // Voxlift on the centre runs inside the core.
    binaural_core_process(s, *s.core, L, R, Ls, Rs, C, Sub, sc, n);
    float* t = sc.t[0];

    if (s.crestalLeft.enable && s.crestalRight.enable && s.crestalLeft.state && s.crestalRight.state) {
        CrestalPair(*s.crestalLeft.state, s.crestalLeft.level, *s.crestalRight.state, s.crestalRight.level, L, R, n);
    } else {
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
