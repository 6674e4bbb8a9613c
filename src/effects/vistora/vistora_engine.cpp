#include "effects/vistora/vistora_engine.hpp"

#include "dsp/block.hpp"
#include "dsp/lanes.hpp"
#include "dsp/surround_layout.hpp"
#include "framework/channels.hpp"

#include <cstring>
#include <initializer_list>
#include <iterator>

namespace qortech {
namespace {

// The effect's own configuration; a blob's out-of-table configuration
// renders as this one rather than reading past the table.
constexpr InputLayout kFallbackLayout = InputLayout::kLtRt;

// The delay stage's side and make-up gains over a block: those in force
// before it up to frame `at` (the frame of an analysis inside the block, or
// n), the analysis's from there on. Each frame takes the gains of the
// analysis window it is rendered in, as it takes its taps, and no frame
// waits for an analysis later in its block: where a call ends moves no gain.
struct CoreGains {
    uint32_t at;
    float sideBefore, makeUpBefore;
    float side, makeUp;
};

// Two first-order sections side by side in one per-sample loop, so their
// recurrences overlap; both inputs are read before either output is written.
QORTECH_FORCE_INLINE void FirstOrderPair(const FirstOrderSection& p, FirstOrderState& ps, const float* pin, float* pout,
                                         const FirstOrderSection& q, FirstOrderState& qs, const float* qin, float* qout,
                                         uint32_t n)
{
    FirstOrderState a = ps, b = qs;
    for (uint32_t i = 0; i < n; ++i) {
        const float x0 = pin[i], x1 = qin[i];
        const float y0 = first_order_step(p, a, x0);
        const float y1 = first_order_step(q, b, x1);
        pout[i] = y0;
        qout[i] = y1;
    }
    ps = a;
    qs = b;
}

// Side shaper of the general path: a = A(x); x = 0.5a + 1.41B(a) + C(a)
// (0.158 and 1.78 with the variant mask 67).
QORTECH_FORCE_INLINE void SideShaper(VistoraCoefficients& k, float* x, float* tb, float* tc, bool variant, uint32_t n)
{
    const VistoraRateTables& t = *k.tables;
    first_order_process(t.side[0], k.sideShaper[0], x, x, n);
    FirstOrderPair(t.side[1], k.sideShaper[1], x, tb, t.side[2], k.sideShaper[2], x, tc, n);
    const float ga = variant ? 0.158f : 0.5f;
    const float gb = variant ? 1.78f : 1.41f;
    for (uint32_t i = 0; i < n; ++i)
        x[i] = ga * x[i] + gb * tb[i] + tc[i];
}

// Surround shaper: x = 0.665 B'(A'(x)) + 0.34 C'(x).
QORTECH_FORCE_INLINE void SurroundShaper(const VistoraRateTables& t, FirstOrderState* st, float* x, float* tmp,
                                         uint32_t n)
{
    FirstOrderPair(t.surround[2], st[2], x, tmp, t.surround[0], st[0], x, x, n);
    first_order_process(t.surround[1], st[1], x, x, n);
    for (uint32_t i = 0; i < n; ++i)
        x[i] = 0.665f * x[i] + 0.34f * tmp[i];
}

// Main bass unit on (L, R) with its bass added back.
QORTECH_FORCE_INLINE void MainLowvane(VistoraEngine& e, float* l, float* r, float* b0, float* b1, uint32_t n)
{
    LowvaneUnitRecord& u = e.chain.lowvane;
    lowvane_unit_set_side_chain(u, 0.0f);
    lowvane_unit_process(u, l, r, b0, b1, n);
    block_add(l, b0, n);
    block_add(r, u.twoChannel ? b1 : b0, n);
}

QORTECH_FORCE_INLINE void LeftRightCrestal(VistoraEngine& e, float* l, float* r, float* tmp, uint32_t n)
{
    CrestalRecord& cl = e.chain.crestalLeft;
    CrestalRecord& cr = e.chain.crestalRight;
    if (cl.enable && cr.enable) {
        crestal_unit_add_pair(cl, l, cr, r, n);
        return;
    }
    if (cl.enable)
        crestal_unit_add(cl, l, tmp, n);
    if (cr.enable)
        crestal_unit_add(cr, r, tmp, n);
}

// The main bass unit with its bass added back, then the left and right
// Crestal units and the make-up gain, with left and right as lanes: the
// Lowvane filters of the block run ahead, then the gain law's serial
// recurrence runs with the bass, Crestal and make-up work beside it. The operations are those of MainLowvane,
// LeftRightCrestal and the make-up ScaleAcross (when makeUp is given), in that
// order; false (nothing done) where the units are not in the two-channel,
// both-Crestal form it covers.
QORTECH_FORCE_INLINE bool BassAndDetail(VistoraEngine& e, float* L, float* R, const CoreGains* makeUp, uint32_t n)
{
    LowvaneUnitRecord& u = e.chain.lowvane;
    const CrestalRecord& cl = e.chain.crestalLeft;
    const CrestalRecord& cr = e.chain.crestalRight;
    LowvaneUnitState* lv = u.link;
    CrestalState* p = cl.state;
    CrestalState* q = cr.state;
    if (!u.enable || !u.twoChannel || !lv || !lowvane_ready(*lv) || !cl.enable || !cr.enable || !p || !q || !p->coefs ||
        !q->coefs || p == q)
        return false;
    lowvane_unit_set_side_chain(u, 0.0f);
    LowvanePairRunner bass(*lv, u.level);
    CrestalPairRunnerOf<kVistoraCrestalScale> detail(*p, cl.level, *q, cr.level);
    const uint32_t at = makeUp ? makeUp->at : n;
    const Lanes before = splat(makeUp ? makeUp->makeUpBefore : 1.0f), after = splat(makeUp ? makeUp->makeUp : 1.0f);
    // Two loops whose iterations are short enough to overlap one another
    // (one loop holding both chains keeps too few samples in flight).
    Lanes high[kVistoraBlock], band[kVistoraBlock], second[kVistoraBlock];
    float detector[kVistoraBlock];
    for (uint32_t i = 0; i < n; ++i) {
        high[i] = lanes(L[i], R[i]);
        detector[i] = bass.Filter(high[i], band[i], second[i]);
    }
    for (uint32_t i = 0; i < n; ++i) {
        Lanes x = high[i];
        x = x + bass.Bass(detector[i], band[i], second[i]);
        x = x + detail(x);
        if (makeUp)
            x = x * (i < at ? before : after);
        L[i] = lane<0>(x);
        R[i] = lane<1>(x);
    }
    bass.Store(*lv);
    lowvane_end_pair_block(*lv);
    detail.Store(*p, *q);
    crestal_end_block(*p);
    crestal_end_block(*q);
    return true;
}

QORTECH_FORCE_INLINE void StereoChain(VistoraEngine& e, float* l, float* r, float* const* t, uint32_t n)
{
    StereoChainRecord& sc = e.chain;
    const bool limit = sc.limiter.enable != 0;
    if (limit) {
        block_scale(l, 0.25f, n);
        block_scale(r, 0.25f, n);
    }
    lowvane_unit_set_side_chain(sc.lowvane, limit ? 4.0f : 0.0f);
    const bool bass = sc.lowvane.enable != 0;
    float* b0 = t[0];
    float* b1 = t[1];
    if (bass)
        lowvane_unit_process(sc.lowvane, l, r, b0, b1, n);
    if (sc.widener.enable)
        widener_process(sc.widener, l, r, n);
    float* cl = t[2];
    float* cr = t[3];
    float* tmp = t[4];
    block_copy(cl, l, n);
    block_copy(cr, r, n);
    if (bass) {
        const float* br = sc.lowvane.twoChannel ? b1 : b0;
        if (sc.widener.mode == kQor3DSingleSpeaker && !sc.widener.headphone) {
            for (uint32_t i = 0; i < n; ++i) {
                l[i] = b0[i] - l[i];
                r[i] = br[i] - r[i];
            }
        } else {
            block_add(l, b0, n);
            block_add(r, br, n);
        }
    }
    if (sc.crestalLeft.enable) {
        crestal_unit_process(sc.crestalLeft, cl, tmp, n);
        block_add(l, tmp, n);
    }
    if (sc.crestalRight.enable) {
        crestal_unit_process(sc.crestalRight, cr, tmp, n);
        block_add(r, tmp, n);
    }
    if (sc.voxliftLeft.enable) {
        voxlift_unit_process(sc.voxliftLeft, cl, tmp, n);
        block_add(l, tmp, n);
    }
    if (sc.voxliftRight.enable) {
        voxlift_unit_process(sc.voxliftRight, cr, tmp, n);
        block_add(r, tmp, n);
    }
    if (limit) {
        chain_limiter_process(sc.limiter, l, r, n);
        block_scale(l, 4.0f, n);
        block_scale(r, 4.0f, n);
    }
}

QORTECH_FORCE_INLINE void PlainStereo(VistoraEngine& e, float* const* ch, float* const* t, uint32_t n)
{
    float *L = ch[0], *R = ch[1];
    if (!BassAndDetail(e, L, R, nullptr, n)) {
        if (e.chain.lowvane.enable)
            MainLowvane(e, L, R, t[0], t[1], n);
        LeftRightCrestal(e, L, R, t[0], n);
    }
    if (e.centreVoxlift.enable) {
        LiftRecord& vl = e.chain.voxliftLeft;
        LiftRecord& vr = e.chain.voxliftRight;
        const float levelL = vl.level, levelR = vr.level;
        vl.level = vr.level = e.centreVoxlift.level;
        voxlift_unit_add(vl, L, t[0], n);
        voxlift_unit_add(vr, R, t[0], n);
        vl.level = levelL;
        vr.level = levelR;
    }
}

// The general renderer: the layout matrix of dsp/surround_layout.hpp, with
// the delay stage in front of the side signal in configuration 8 and the
// Vistora side and surround shapers (or the plain 0.56 side mix without the
// Ambra mix). Its scratch: M, Sd, Cm, Ds, Ms and three work arrays.
struct GeneralScratch {
    float *M, *Sd, *Cm, *Ds, *Ms, *T5, *T6, *T7;
};

// The stage on n frames of L and R, and its gains over them. The window's
// last frame runs the analysis (a count at or past the window, which only a
// blob leaves, runs it at the first frame).
QORTECH_FORCE_INLINE CoreGains RunDelayStage(DelayLineCoreRecord& d, float* L, float* R, uint32_t n)
{
    const int64_t until = static_cast<int64_t>(d.taps->table->window) - 1 - d.frameCount;
    CoreGains g{};
    g.at = until <= 0 ? 0 : until < n ? static_cast<uint32_t>(until) : n;
    g.sideBefore = d.sideGain;
    g.makeUpBefore = d.makeUp;
    delay_core_process(d, *d.taps, L, R, n);
    g.side = d.sideGain;
    g.makeUp = d.makeUp;
    return g;
}

// x *= before up to frame `at`, then after.
QORTECH_FORCE_INLINE void ScaleAcross(float* x, uint32_t at, float before, float after, uint32_t n)
{
    block_scale(x, before, at);
    block_scale(x + at, after, n - at);
}

// The front: the layout's folds, the delay stage on L and R, M and the side
// signal Sd (scaled by the layout's side gain), the synthesised surrounds and
// the centre feed Cm. Returns the surround-difference gain.
QORTECH_FORCE_INLINE float GeneralFront(VistoraEngine& e, InputLayout layout, const LayoutChannels& c, bool core,
                                        const GeneralScratch& t, CoreGains& gains, uint32_t n)
{
    const InputLayoutRow& row = input_layout_row(layout);
    layout_fold_inputs(layout, c, e.spreader, e.coefficients->spreader, n);
    if (core) {
        const float post = e.core.postGain;
        if (const VistoraCoreBlock* ahead = e.coefficients->coreBlock) {
            // The stage's output, scaled by the post-gain on the way in.
            for (uint32_t i = 0; i < n; ++i) {
                c.L[i] = ahead->left[i] * post;
                c.R[i] = ahead->right[i] * post;
            }
            gains = {ahead->at, ahead->sideBefore, ahead->makeUpBefore, ahead->side, ahead->makeUp};
        } else {
            block_scale(c.L, e.core.preGain, n);
            block_scale(c.R, e.core.preGain, n);
            gains = RunDelayStage(e.core, c.L, c.R, n);
            block_scale(c.L, post, n);
            block_scale(c.R, post, n);
        }
    }
    layout_mid_side(c, t.M, t.Sd, n);
    const float surroundDiff = layout_synth_surrounds(row, e.outputMask, c, t.Sd, n);
    block_scale(t.Sd, row.sideGain, n);
    layout_centre_feed(row, core ? 0.5f : row.centreGain, c, t.M, t.Cm, n);
    return surroundDiff;
}

// The shapers: the side shaper on Sd and, with the Ambra mix and the centre
// Voxlift on, the surround-difference shaper into Ds and the Voxlift on Cm in
// the same loop (seven independent recurrences side by side). Returns whether
// Ds and the Voxlift are done.
QORTECH_FORCE_INLINE bool GeneralShapers(VistoraEngine& e, InputLayout layout, const LayoutChannels& c,
                                         const GeneralScratch& t, uint32_t n)
{
    VistoraCoefficients& k = *e.coefficients;
    const VistoraRateTables& tab = *k.tables;
    const bool variant = e.outputMask == kMaskHeadphones;
    const bool fused = e.ambraMix != 0 && layout_has_surround_difference(layout) && e.centreVoxlift.enable &&
                       e.centreVoxlift.state;
    if (!fused) {
        if (e.ambraMix == 0)
            block_scale(t.Sd, 0.56f, n);
        else
            SideShaper(k, t.Sd, t.T5, t.T6, variant, n);
        return false;
    }
    for (uint32_t i = 0; i < n; ++i)
        t.Ds[i] = c.Ls[i] - c.Rs[i];
    LiftState& vs = *e.centreVoxlift.state;
    // Seven sections in one per-sample loop, as the lanes of two first-order
    // sets: A, C', A' and the Voxlift on (Sd, Ds, Ds, Cm), then B, C and B'
    // on (A, A, A') of the same sample (the fourth lane's result is never
    // read). Each lane's arithmetic is that of first_order_process; the
    // shapers' sums and the Voxlift's addition follow in the same frame.
    const FirstOrderSection sA = tab.side[0], sB = tab.side[1], sC = tab.side[2];
    const FirstOrderSection uA = tab.surround[0], uB = tab.surround[1], uC = tab.surround[2];
    const FirstOrderSection sv = *vs.coefs;
    FirstOrderLanes first{lanes(sA.c0, uC.c0, uA.c0, sv.c0), lanes(sA.c1, uC.c1, uA.c1, sv.c1),
                          lanes(sA.c2, uC.c2, uA.c2, sv.c2),
                          lanes(k.sideShaper[0].s, k.surroundDiff[2].s, k.surroundDiff[0].s, vs.s.s)};
    FirstOrderLanes second{lanes(sB.c0, sC.c0, uB.c0), lanes(sB.c1, sC.c1, uB.c1), lanes(sB.c2, sC.c2, uB.c2),
                           lanes(k.sideShaper[1].s, k.sideShaper[2].s, k.surroundDiff[1].s)};
    const float ga = variant ? 0.158f : 0.5f;
    const float gb = variant ? 1.78f : 1.41f;
    const float level = e.centreVoxlift.level;
    for (uint32_t i = 0; i < n; ++i) {
        const Lanes y1 = first(lanes(t.Sd[i], t.Ds[i], t.Ds[i], t.Cm[i]));
        const Lanes y2 = second(lanes_pick<0, 0, 2, 3>(y1));
        t.Sd[i] = ga * lane<0>(y1) + gb * lane<0>(y2) + lane<1>(y2);
        t.Ds[i] = 0.665f * lane<2>(y2) + 0.34f * lane<1>(y1);
        t.Cm[i] = t.Cm[i] + lane<3>(y1) * level;
    }
    k.sideShaper[0].s = lane<0>(first.s);
    k.surroundDiff[2].s = lane<1>(first.s);
    k.surroundDiff[0].s = lane<2>(first.s);
    vs.s.s = lane<3>(first.s);
    k.sideShaper[1].s = lane<0>(second.s);
    k.sideShaper[2].s = lane<1>(second.s);
    k.surroundDiff[1].s = lane<2>(second.s);
    denormal_sweep_step(vs.sweep);
    return true;
}

// The surround difference Ds (unless the shapers made it) and the surround
// sum Ms, each shaped and scaled by its gain.
QORTECH_FORCE_INLINE void GeneralSurrounds(VistoraEngine& e, InputLayout layout, const LayoutChannels& c, bool core,
                                           const CoreGains& gains, bool shaped, float surroundDiff, GeneralScratch& t,
                                           uint32_t n)
{
    VistoraCoefficients& k = *e.coefficients;
    const VistoraRateTables& tab = *k.tables;
    const InputLayoutRow& row = input_layout_row(layout);
    if (!layout_has_surround_difference(layout)) {
        block_zero(t.Ds, n);
    } else {
        if (!shaped) {
            for (uint32_t i = 0; i < n; ++i)
                t.Ds[i] = c.Ls[i] - c.Rs[i];
            if (e.ambraMix == 0)
                block_scale(t.Ds, 0.56f, n);
            else
                SurroundShaper(tab, k.surroundDiff, t.Ds, t.T5, n);
        }
        block_scale(t.Ds, surroundDiff, n);
        if (core)
            ScaleAcross(t.Ds, gains.at, gains.sideBefore, gains.side, n);
    }
    if (row.synthSurround) {
        block_zero(t.Ms, n);
        return;
    }
    if (layout == InputLayout::k3_3_1) {
        t.Ms = c.S; // the back surround is the sum
    } else {
        for (uint32_t i = 0; i < n; ++i)
            t.Ms[i] = c.Ls[i] + c.Rs[i];
    }
    SurroundShaper(tab, k.surroundSum, t.Ms, t.T5, n);
    block_scale(t.Ms, row.surroundSumGain, n);
}

QORTECH_FORCE_INLINE void General(VistoraEngine& e, InputLayout layout, float* const* ch, float* const* scratch,
                                  uint32_t n)
{
    VistoraCoefficients& k = *e.coefficients;
    const InputLayoutRow& row = input_layout_row(layout);
    const uint32_t mask = e.outputMask;
    const LayoutChannels c = layout_channels(ch);
    GeneralScratch t{scratch[0], scratch[1], scratch[2], scratch[3], scratch[4], scratch[5], scratch[6], scratch[7]};
    // At 32000 Hz there is no tap set: the stage stays out of the path there.
    const bool core = e.core.enable && layout == InputLayout::kLtRt && e.core.taps != nullptr;

    CoreGains gains{n, 1.0f, 1.0f, 1.0f, 1.0f};
    const float surroundDiff = GeneralFront(e, layout, c, core, t, gains, n);
    const bool shaped = GeneralShapers(e, layout, c, t, n);
    if (core) {
        const float before = gains.sideBefore, after = gains.side, fade = e.mixFade;
        for (uint32_t i = 0; i < gains.at; ++i)
            t.Sd[i] = t.Sd[i] * before * fade;
        for (uint32_t i = gains.at; i < n; ++i)
            t.Sd[i] = t.Sd[i] * after * fade;
    }
    if (!shaped && e.centreVoxlift.enable)
        voxlift_unit_add(e.centreVoxlift, t.Cm, t.T5, n);
    layout_centre_output(layout, row, mask, c, t.M, t.Cm, n);
    GeneralSurrounds(e, layout, c, core, gains, shaped, surroundDiff, t, n);

    float kD = 0.126f;
    if (core) {
        kD = 0.126f / e.mixFade;
        if (!(kD <= 1.0f))
            kD = 1.0f;
    }
    layout_front_mix(c, kD, t.Sd, t.Cm, n);
    layout_surround_mix(c, 1.0f + e.surroundLevel, t.Ms, t.Ds, n);
    layout_fold_outputs(layout, mask, c, t.Cm, t.Ms, n);

    if (BassAndDetail(e, c.L, c.R, core ? &gains : nullptr, n))
        return;
    if (e.chain.lowvane.enable) {
        MainLowvane(e, c.L, c.R, t.T5, t.T6, n);
    } else if (mask & kOutSub) {
        biquad_process(*k.highPass, k.highPassState[0], c.L, c.L, n);
        biquad_process(*k.highPass, k.highPassState[1], c.R, c.R, n);
    }
    LeftRightCrestal(e, c.L, c.R, t.T5, n);
    if (core) {
        ScaleAcross(c.L, gains.at, gains.makeUpBefore, gains.makeUp, n);
        ScaleAcross(c.R, gains.at, gains.makeUpBefore, gains.makeUp, n);
    }
}

QORTECH_FORCE_INLINE void CommonTail(VistoraEngine& e, float* const* ch, float* const* t, uint32_t n)
{
    VistoraCoefficients& k = *e.coefficients;
    const uint32_t mask = e.outputMask;
    float *Ls = ch[2], *Rs = ch[3], *C = ch[4], *Sub = ch[5];
    if (mask & kOutSub) {
        if (e.subLowvane.enable) {
            block_scale(Sub, 0.5f, n);
            e.subLowvane.twoChannel = 0;
            block_copy(t[0], Sub, n);
            lowvane_unit_process(e.subLowvane, Sub, t[0], t[1], t[2], n);
            block_copy(Sub, t[1], n);
        } else {
            biquad_process(*k.subLowPass, k.subLowPassState, Sub, Sub, n);
            for (uint32_t i = 0; i < n; ++i)
                Sub[i] = -Sub[i];
        }
        if (mask & (kOutLeftSurround | kOutRightSurround)) {
            biquad_process(*k.highPass, k.highPassState[2], Ls, Ls, n);
            biquad_process(*k.highPass, k.highPassState[3], Rs, Rs, n);
        }
        if (!(mask & kOutCentre))
            return;
        biquad_process(*k.highPass, k.highPassState[4], C, C, n);
    }
    if ((mask & kOutCentre) && e.centreCrestal.enable)
        crestal_unit_add(e.centreCrestal, C, t[0], n);
    denormal_sweep_step(k.sweep);
}

} // namespace

namespace {

// The block body is inlined twice, for full 16-frame blocks (every loop with
// a constant trip count) and for a shorter remainder block.
QORTECH_FORCE_INLINE bool Block(VistoraEngine& e, float* const* ch, float* const* scratch, uint32_t n)
{
    const InputLayout layout = input_layout(e.inputConfig, kFallbackLayout);
    const bool on = e.processEnable != 0;

    layout_input_stage(layout, ch, on, e.inputGain, n);
    if (on) {
        const uint32_t mask = e.outputMask;
        if (layout == InputLayout::k2_0_1 && (mask & ~(kOutSub | kOutFlag)) == kMaskStereo) {
            float *L = ch[kInLeft], *R = ch[kInRight], *Sub = ch[kInSubwoofer];
            block_add(L, Sub, n);
            block_add(R, Sub, n);
            StereoChain(e, L, R, scratch, n);
            if (mask == kMaskStereoSub)
                for (uint32_t i = 0; i < n; ++i)
                    Sub[i] = 0.5f * L[i] + 0.5f * R[i];
        } else if (layout == InputLayout::kLtRt && mask == kMaskStereo && e.fullRenderer == 0) {
            PlainStereo(e, ch, scratch, n);
        } else {
            General(e, layout, ch, scratch, n);
        }
        CommonTail(e, ch, scratch, n);
    } else {
        layout_bypass_mix<BypassProduct::kFactorGainSample>(layout, layout_channels(ch), e.bypassGain, n);
    }

    // The output clip would hide an infinite signal: finiteness is judged
    // before it.
    bool finite = true;
    for (uint32_t j = 0; j < 6; ++j) {
        float* x = ch[j];
        if (on && (e.outputMask & (1u << j))) {
            finite = block_finite(x, n) && finite;
            // The clip as lane selects (-1 > y ? -1 : y, then y > 1 ? 1 : y).
            const float g = e.outputGain;
            const Lanes gl = splat(g), lo = splat(-1.0f), hi = splat(1.0f);
            uint32_t i = 0;
            for (; i + 4 <= n; i += 4)
                lanes_store(x + i, lanes_cap(lanes_larger(lo, lanes_load(x + i) * gl), hi));
            for (; i < n; ++i) {
                float y = x[i] * g;
                y = y < -1.0f ? -1.0f : y;
                y = y > 1.0f ? 1.0f : y;
                x[i] = y;
            }
        } else if (j >= 2) {
            block_zero(x, n);
        }
    }
    return finite;
}

QORTECH_FORCE_INLINE bool AnyBlock(VistoraEngine& e, float* const* ch, float* const* scratch, uint32_t n)
{
    if (n >= kVistoraBlock)
        return Block(e, ch, scratch, kVistoraBlock);
    return Block(e, ch, scratch, n);
}

#if defined(QORTECH_AVX2)
// The same body in AVX2 encoding (the operations per lane are the baseline's).
QORTECH_AVX2_TARGET bool AnyBlockAvx2(VistoraEngine& e, float* const* ch, float* const* scratch, uint32_t n)
{
    return AnyBlock(e, ch, scratch, n);
}
#endif

} // namespace

bool vistora_process_block(VistoraEngine& e, float* const* ch, float* const* scratch, uint32_t n, bool ends)
{
    if (!e.coefficients || n == 0)
        return true;
    e.coefficients->blockEnds = ends;
#if defined(QORTECH_AVX2)
    if (SimdLevel() == kSimdAvx2)
        return AnyBlockAvx2(e, ch, scratch, n);
#endif
    return AnyBlock(e, ch, scratch, n);
}

bool vistora_core_runs(const VistoraEngine& e)
{
    // The block function's path to the stage: on, the general renderer on
    // the two-channel input, the stage enabled with a tap set.
    const InputLayout layout = input_layout(e.inputConfig, kFallbackLayout);
    return e.coefficients && e.processEnable != 0 && layout == InputLayout::kLtRt &&
           !(e.outputMask == kMaskStereo && e.fullRenderer == 0) && e.core.enable && e.core.taps != nullptr;
}

namespace {

// Parks the sweep's cells of the output section's states on `idle` (once
// per list: a restart rebuilds it and clears parkedCount).
void ParkSweepCells(VistoraCoefficients& k, VistoraAhead& a)
{
    if (a.parkedCount != 0)
        return;
    const float* states[4] = {&k.taps.output[0].s0, &k.taps.output[0].s1, &k.taps.output[1].s0, &k.taps.output[1].s1};
    for (uint32_t i = 0; i < k.sweep.count && a.parkedCount < 4; ++i)
        for (const float* st : states)
            if (k.sweep.cells[i] == st) {
                a.parkedAt[a.parkedCount] = i;
                a.parkedCell[a.parkedCount++] = k.sweep.cells[i];
                k.sweep.cells[i] = &a.idle;
                break;
            }
}

// Whether the block function's tail steps the coefficient block's sweep.
bool SweepSteps(const VistoraEngine& e)
{
    const uint32_t mask = e.outputMask;
    return !((mask & kOutSub) && !(mask & kOutCentre));
}

} // namespace

void vistora_ahead_run(VistoraEngine& e, VistoraAhead& a, const float* srcL, const float* srcR, uint32_t pos,
                       uint32_t frames, uint32_t n, bool ends)
{
    VistoraCoefficients& k = *e.coefficients;
    DelayLineCoreRecord& d = e.core;
    // The stretch ends at a block's end: the first block, then whole blocks.
    uint32_t end = frames;
    if (frames - pos > kVistoraAheadFrames)
        end = pos + n + (kVistoraAheadFrames - n) / kVistoraBlock * kVistoraBlock;
    const uint32_t m = end - pos;
    // The stage's input as the block function makes it: the host's samples
    // made finite, the input gain, the pre-gain.
    for (int c = 0; c < 2; ++c) {
        const float* src = c == 0 ? srcL : srcR;
        float* x = c == 0 ? a.left : a.right;
        if (src)
            block_copy_finite<kVistoraBlock>(x, src + pos, m);
        else
            block_zero(x, m);
        block_scale(x, e.inputGain, m);
        block_scale(x, d.preGain, m);
    }
    ParkSweepCells(k, a);

    a.begin = pos;
    a.end = end;
    a.side = d.sideGain;
    a.makeUp = d.makeUp;
    a.analysisCount = 0;
    a.next = 0;
    a.valid = true;

    // The grid block ends in the stretch and the sweep's word at each: the
    // stretch is cut only at the block ends where the word is one of the
    // stage's own.
    const bool steps = SweepSteps(e) && k.sweep.count != 0 && a.parkedCount != 0;
    uint32_t index = k.sweep.index;
    uint32_t boundary = ends ? pos + n : end + 1;
    float* flush = nullptr; // the stage's word flushed at `boundary`
    auto nextFlush = [&] {
        for (; steps && boundary <= end; boundary += kVistoraBlock) {
            if (index >= k.sweep.count)
                index = 0;
            flush = nullptr;
            for (uint32_t j = 0; j < a.parkedCount; ++j)
                if (a.parkedAt[j] == index)
                    flush = a.parkedCell[j];
            if (++index >= k.sweep.count)
                index = 0;
            if (flush)
                return;
            if (boundary + kVistoraBlock > frames)
                break;
        }
        boundary = end + 1;
    };
    nextFlush();
    const int64_t window = d.taps->table->window;
    for (uint32_t cur = pos; cur < end;) {
        // Up to and with the next analysis frame, or to the next flush.
        const int64_t until = window - 1 - d.frameCount;
        const uint32_t at = until <= 0 ? cur : until < end - cur ? cur + static_cast<uint32_t>(until) : end;
        uint32_t stop = at < end ? at + 1 : end;
        if (boundary < stop)
            stop = boundary;
        delay_core_process(d, *d.taps, a.left + (cur - pos), a.right + (cur - pos), stop - cur);
        if (at < stop && a.analysisCount < std::size(a.analyses))
            a.analyses[a.analysisCount++] = {at, d.sideGain, d.makeUp};
        cur = stop;
        if (cur == boundary) {
            // The block's tail flushes the sweep's word: the stage's own
            // words get that flush here, at the end of their block.
            float* one[1] = {flush};
            uint32_t first = 0;
            denormal_flush_step(one, 1, first);
            if (boundary + kVistoraBlock > frames) {
                boundary = end + 1;
            } else {
                boundary += kVistoraBlock;
                nextFlush();
            }
        }
    }
}

VistoraCoreBlock vistora_ahead_block(VistoraAhead& a, uint32_t pos, uint32_t n)
{
    // The blocks come in order: the analyses before this one are in force.
    for (; a.next < a.analysisCount && a.analyses[a.next].frame < pos; ++a.next) {
        a.side = a.analyses[a.next].side;
        a.makeUp = a.analyses[a.next].makeUp;
    }
    VistoraCoreBlock b{a.left + (pos - a.begin), a.right + (pos - a.begin), n, a.side, a.makeUp, a.side, a.makeUp};
    if (a.next < a.analysisCount && a.analyses[a.next].frame < pos + n) {
        const VistoraAheadAnalysis& an = a.analyses[a.next];
        b.at = an.frame - pos;
        b.side = an.side;
        b.makeUp = an.makeUp;
    }
    return b;
}

void vistora_ahead_release(VistoraEngine& e, VistoraAhead& a)
{
    if (e.coefficients)
        for (uint32_t j = 0; j < a.parkedCount; ++j)
            if (a.parkedAt[j] < e.coefficients->sweep.count && e.coefficients->sweep.cells[a.parkedAt[j]] == &a.idle)
                e.coefficients->sweep.cells[a.parkedAt[j]] = a.parkedCell[j];
    a.parkedCount = 0;
    a.valid = false;
}

} // namespace qortech
