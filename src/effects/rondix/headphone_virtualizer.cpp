#include "effects/rondix/headphone_virtualizer.hpp"

#include "dsp/block.hpp"
#include "dsp/lanes.hpp"

#include <cmath>
#include <cstring>

namespace qortech {

namespace {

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

// L = A(L) + B(L), likewise R, Ls and Rs: the eight biquads of the core as
// two groups of four lanes (front A, B on L, then on R; surround A, B on Ls,
// then on Rs). Every lane computes (((c0*x + c1*x1) + c2*x2) + c3*y1) + c4*y2
// in single precision, as the scalar formula does on each lane.
//
// The front filters take L + C and R + C. With Voxlift the centre first
// gains its lift, C = C + firstorder(C) * level, its LiftRunner stepping in
// the same loop.
// Four lanes of the core, each a direct-form biquad with its own
// coefficients and input and output histories.
struct CoreLanes {
    Lanes c0, c1, c2, c3, c4, x1, x2, y1, y2;

    CoreLanes(const BinauralCore& core, uint32_t first)
        : c0(Load(core.coef[0], first)), c1(Load(core.coef[1], first)), c2(Load(core.coef[2], first)),
          c3(Load(core.coef[3], first)), c4(Load(core.coef[4], first)), x1(Load(core.history[0], first)),
          x2(Load(core.history[1], first)), y1(Load(core.history[2], first)), y2(Load(core.history[3], first))
    {}
    static Lanes Load(const float* row, uint32_t first)
    {
        return lanes(row[first], row[first + 1], row[first + 2], row[first + 3]);
    }

    // The A + B sum of each channel, in lanes 0 and 2.
    Lanes operator()(Lanes x)
    {
        const Lanes y = c0 * x + c1 * x1 + c2 * x2 + c3 * y1 + c4 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y + lanes_pick<1, 0, 3, 2>(y);
    }

    // Every state cell below the floor (or not a number) is cleared after each block.
    void Store(BinauralCore& core, uint32_t first) const
    {
        const Lanes rows[4] = {x1, x2, y1, y2};
        for (uint32_t j = 0; j < 4; ++j) {
            float v[4] = {lane<0>(rows[j]), lane<1>(rows[j]), lane<2>(rows[j]), lane<3>(rows[j])};
            for (uint32_t k = 0; k < 4; ++k)
                core.history[j][first + k] = std::fabs(v[k]) >= kDenormalFloor ? v[k] : 0.0f;
        }
    }
};

template <bool Vox>
void CoreFilters(BinauralCore& core, float* L, float* R, float* Ls, float* Rs, float* C, LiftState* vox, float level,
                 uint32_t n)
{
    CoreLanes front(core, kLaneLA), surround(core, kLaneLsA);
    LiftRunner lift = Vox ? LiftRunner(*vox, level) : LiftRunner();
    for (uint32_t i = 0; i < n; ++i) {
        float ctr = C[i];
        if constexpr (Vox) {
            ctr = ctr + lift(ctr);
            C[i] = ctr;
        }
        const float l = L[i] + ctr, r = R[i] + ctr;
        const Lanes f = front(lanes(l, l, r, r));
        const Lanes t = surround(lanes(Ls[i], Ls[i], Rs[i], Rs[i]));
        L[i] = lane<0>(f);
        R[i] = lane<2>(f);
        Ls[i] = lane<0>(t);
        Rs[i] = lane<2>(t);
    }
    front.Store(core, kLaneLA);
    surround.Store(core, kLaneLsA);
    if constexpr (Vox) {
        lift.Store(*vox);
        lift_end_block(*vox);
    }
}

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
    std::memset(&core, 0, sizeof core);
    core.table = &t;
    core.delay = t.delay;
    core.lines = &delay;
    std::memset(&delay, 0, sizeof delay);
    const DirectBiquadCoefs* lanes[kCoreLanes] = {&t.frontA,    &t.frontB,    &t.frontA,    &t.frontB,
                                                  &t.surroundA, &t.surroundB, &t.surroundA, &t.surroundB};
    for (uint32_t k = 0; k < kCoreLanes; ++k)
        for (uint32_t j = 0; j < 5; ++j)
            core.coef[j][k] = lanes[k]->c[j];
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
    const uint32_t d = core.delay;
    const float g = s.crossFeedGain;
    float* dL = sc.cross[0];
    float* dR = sc.cross[1];
    float* eL = sc.cross[2];
    float* eR = sc.cross[3];

    // The cross-fed copies are taken as the channels enter the core.
    DelayScaled(core.lines->line[kLineLeft], d, sc.history[0], L, g, dL, n);
    DelayScaled(core.lines->line[kLineRight], d, sc.history[1], R, g, dR, n);
    DelayScaled(core.lines->line[kLineLeftSurround], d, sc.history[2], Ls, g, eL, n);
    DelayScaled(core.lines->line[kLineRightSurround], d, sc.history[3], Rs, g, eR, n);
    if (vox)
        CoreFilters<true>(core, L, R, Ls, Rs, C, vox, s.voxlift.level, n);
    else
        CoreFilters<false>(core, L, R, Ls, Rs, C, nullptr, 0.0f, n);
    for (uint32_t i = 0; i < n; ++i) {
        const float sub = 0.71f * Sub[i];
        const float l = sub + L[i] + dR[i];
        const float r = sub + R[i] + dL[i];
        L[i] = Ls[i] + l + eR[i];
        R[i] = Rs[i] + r + eL[i];
    }
    for (auto& line : core.lines->line)
        for (uint32_t i = 0; i < d; ++i)
            line[i] = std::fabs(line[i]) < kDenormalFloor ? 0.0f : line[i];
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
