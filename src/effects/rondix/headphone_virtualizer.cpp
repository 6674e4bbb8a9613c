#include "effects/rondix/headphone_virtualizer.hpp"

#include "dsp/block.hpp"
#include "dsp/lanes.hpp"

#include <cmath>
#include <cstring>

namespace qortech {

namespace {

// Both Crestal stages at once: x += highpass(x) * (4 * level) on each side,
// the two recursions side by side in one loop.
QORTECH_FORCE_INLINE void CrestalPair(CrestalState& a, float levelA, CrestalState& b, float levelB, float* xa,
                                      float* xb, uint32_t n)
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

// How many frames the gain law of CrestalPairBass runs behind its filters.
constexpr uint32_t kGainLag = 4;

// Both Crestal stages as two lanes, then Lowvane on the pair and its bass
// added to each side, in one loop: per frame the operations of CrestalPair,
// lowvane_process and the bass sum in that order for each state. The
// filters of frame i run beside the gain law of frame i - kGainLag: the gain
// law's recursion, the longest, depends on no other state, and so finds its
// inputs ready instead of waiting with the filters' work of its own frame.
template <bool Scaled>
QORTECH_FORCE_INLINE void CrestalPairBass(CrestalPairRunner& detail, LowvaneRunner& lv, float* L, float* R, uint32_t n)
{
    // Each frame's band, second low-pass output and detector value, from
    // the filters to the gain law.
    float band[kRondixBlock], low[kRondixBlock], detector[kRondixBlock];
    auto filters = [&](uint32_t i) QORTECH_FORCE_INLINE_LAMBDA {
        Lanes x = lanes(L[i], R[i]);
        x = x + detail(x);
        float a = lane<0>(x), b = lane<1>(x);
        const float y = lv.LowPass(a, b);
        Lanes v;
        band[i] = lane<0>(lv.bass.Band<Scaled>(splat(y), v));
        low[i] = y;
        detector[i] = lane<0>(v);
        L[i] = a;
        R[i] = b;
    };
    auto gainLaw = [&](uint32_t i) QORTECH_FORCE_INLINE_LAMBDA {
        const float B = lane<0>(lv.bass.Gain(splat(band[i]), splat(low[i]), splat(detector[i])));
        L[i] = L[i] + B;
        R[i] = R[i] + B;
    };
    const uint32_t lead = n < kGainLag ? n : kGainLag;
    uint32_t i = 0;
    for (; i < lead; ++i)
        filters(i);
    for (; i < n; ++i) {
        filters(i);
        gainLaw(i - kGainLag);
    }
    for (uint32_t j = n - lead; j < n; ++j)
        gainLaw(j);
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

namespace {

// Crestal and Lowvane on the core's output.
QORTECH_FORCE_INLINE void VirtualizeDetail(RondixSettings& s, float* L, float* R, VirtualizerScratch& sc, uint32_t n);

QORTECH_FORCE_INLINE void Virtualize(RondixSettings& s, float* L, float* R, float* Ls, float* Rs, float* C, float* Sub,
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
    VirtualizeDetail(s, L, R, sc, n);
}

QORTECH_FORCE_INLINE void VirtualizeDetail(RondixSettings& s, float* L, float* R, VirtualizerScratch& sc, uint32_t n)
{
    float* t = sc.t[0];

    const bool crestalPair = s.crestalLeft.enable && s.crestalRight.enable && s.crestalLeft.state &&
                             s.crestalRight.state;
    lowvane_set_detector_scale(s.lowvane, 0.0f);
    if (crestalPair && s.lowvane.enable && s.lowvane.state && lowvane_ready(*s.lowvane.state)) {
        CrestalState& a = *s.crestalLeft.state;
        CrestalState& b = *s.crestalRight.state;
        LowvaneState& lv = *s.lowvane.state;
        CrestalPairRunner detail(a, s.crestalLeft.level, b, s.crestalRight.level);
        LowvaneRunner bass(lv, s.lowvane.level);
        if (bass.scaled)
            CrestalPairBass<true>(detail, bass, L, R, n);
        else
            CrestalPairBass<false>(detail, bass, L, R, n);
        detail.Store(a, b);
        crestal_end_block(a);
        crestal_end_block(b);
        bass.Store(lv);
        lowvane_end_block(lv);
        return;
    }
    if (crestalPair) {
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

    if (s.lowvane.enable) {
        float* bass = sc.t[1];
        lowvane_process(s.lowvane, L, R, bass, n);
        for (uint32_t i = 0; i < n; ++i) {
            L[i] = L[i] + bass[i];
            R[i] = R[i] + bass[i];
        }
    }
}

#if defined(QORTECH_AVX2)
// The same stages in AVX2 encoding (the operations per lane are the baseline's).
QORTECH_AVX2_TARGET void VirtualizeAvx2(RondixSettings& s, float* L, float* R, float* Ls, float* Rs, float* C,
                                        float* Sub, VirtualizerScratch& sc, uint32_t n)
{
    Virtualize(s, L, R, Ls, Rs, C, Sub, sc, n);
}
QORTECH_AVX2_TARGET void VirtualizeDetailAvx2(RondixSettings& s, float* L, float* R, VirtualizerScratch& sc, uint32_t n)
{
    VirtualizeDetail(s, L, R, sc, n);
}
#endif

void Detail(RondixSettings& s, float* L, float* R, VirtualizerScratch& sc, uint32_t n)
{
#if defined(QORTECH_AVX2)
    if (SimdLevel() == kSimdAvx2) {
        VirtualizeDetailAvx2(s, L, R, sc, n);
        return;
    }
#endif
    VirtualizeDetail(s, L, R, sc, n);
}

} // namespace

void headphone_virtualize(RondixSettings& s, float* L, float* R, float* Ls, float* Rs, float* C, float* Sub,
                          VirtualizerScratch& sc, uint32_t n)
{
#if defined(QORTECH_AVX2)
    if (SimdLevel() == kSimdAvx2) {
        VirtualizeAvx2(s, L, R, Ls, Rs, C, Sub, sc, n);
        return;
    }
#endif
    Virtualize(s, L, R, Ls, Rs, C, Sub, sc, n);
}

void headphone_virtualize_blocks(RondixSettings& s, float* L, float* R, float* Ls, float* Rs, float* C, float* Sub,
                                 VirtualizerScratch& sc, BinauralRunScratch& run, const uint32_t* sizes,
                                 const bool* ends, uint32_t blocks, bool& blockEnds)
{
    LiftState* vox = s.voxlift.enable ? s.voxlift.state : nullptr;
    if (!s.virtualizerEnable || s.virtualizerSkip || !s.coreEnable || (s.voxlift.enable && !vox)) {
        for (uint32_t k = 0, at = 0; k < blocks; at += sizes[k], ++k) {
            blockEnds = ends[k];
            headphone_virtualize(s, L + at, R + at, Ls + at, Rs + at, C + at, Sub + at, sc, sizes[k]);
        }
        return;
    }
    // The core flushes by the ends flags; the Voxlift sweep it steps there
    // finds its gate open.
    blockEnds = true;
    binaural_core_run_blocks(*s.core, s.crossFeedGain, L, R, Ls, Rs, C, Sub, vox, vox ? s.voxlift.level : 0.0f, run,
                             sizes, ends, blocks);
    for (uint32_t k = 0, at = 0; k < blocks; at += sizes[k], ++k) {
        blockEnds = ends[k];
        Detail(s, L + at, R + at, sc, sizes[k]);
    }
}

} // namespace qortech
