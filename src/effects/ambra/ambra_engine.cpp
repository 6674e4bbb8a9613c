#include "effects/ambra/ambra_engine.hpp"

#include "dsp/block.hpp"
#include "framework/channels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace qortech {
namespace {

static_assert(std::is_trivially_copyable_v<AmbraEngine>);

// A blob's input mode past the table renders as the 3/2/1 layout.
constexpr InputLayout kFallbackLayout = InputLayout::k3_2_1;

// --- fixed filters of the chain ---------------------------------------------

// The fixed filters run their sections side by side in one per-sample loop
// so the independent recurrences overlap; each sample's arithmetic is the
// section formula in order.

// Satellite high-pass on one or two channels (state indices a and b).
QORTECH_FORCE_INLINE void SatelliteHighPass(AmbraChainState& st, uint32_t a, float* x, uint32_t n)
{
    biquad_process(st.tables->satHighPass[st.crossover], st.satHighPass[a], x, x, n);
}
QORTECH_FORCE_INLINE void SatelliteHighPass(AmbraChainState& st, uint32_t a, float* x, uint32_t b, float* y, uint32_t n)
{
    const BiquadSection c = st.tables->satHighPass[st.crossover];
    BiquadState sx = st.satHighPass[a], sy = st.satHighPass[b];
    for (uint32_t i = 0; i < n; ++i) {
        x[i] = biquad_step(c, sx, x[i]);
        y[i] = biquad_step(c, sy, y[i]);
    }
    st.satHighPass[a] = sx;
    st.satHighPass[b] = sy;
}

// The spatial filter on sideGain*D, the surround difference filter (Ls - Rs,
// into Sd) and the surround sum filter (Ls + Rs or the back surround, into
// Ss). A chain that the layout does not use keeps its state and yields 0.
// Lanes: 0 spatial, 1 difference, 2 sum; lane 3 runs section v from state sv
// (an idle zero section by default).
FirstOrderLanes SpatialSurroundStage(const FirstOrderSection& a, const FirstOrderSection& b, float sa, float sd,
                                     float ss, const FirstOrderSection& v = FirstOrderSection{}, float sv = 0.0f)
{
    return {lanes(a.c0, b.c0, b.c0, v.c0), lanes(a.c1, b.c1, b.c1, v.c1), lanes(a.c2, b.c2, b.c2, v.c2),
            lanes(sa, sd, ss, sv)};
}

QORTECH_FORCE_INLINE void SpatialAndSurround(AmbraChainState& st, bool headphones, float side, float diffGain,
                                             float sumGain, bool useDiff, bool useSum, const float* sumSource, float* D,
                                             const float* Ls, const float* Rs, float* Sd, float* Ss, LiftState* vox,
                                             float voxLevel, float* voxBuf, uint32_t n)
{
    const AmbraRateTables& tb = *st.tables;
    FirstOrderLanes f1 = SpatialSurroundStage(tb.sp1, tb.s1, st.spatial[0].s, st.surroundDiff[0].s,
                                              st.surroundSum[0].s);
    FirstOrderLanes f2 = SpatialSurroundStage(tb.sp2, tb.s2, st.spatial[1].s, st.surroundDiff[1].s,
                                              st.surroundSum[1].s);
    // Lane 3 of the third stage is Voxlift on voxBuf (its input is lane 3 of x).
    FirstOrderLanes f3 = vox ? SpatialSurroundStage(tb.sp3, tb.s3, st.spatial[2].s, st.surroundDiff[2].s,
                                                    st.surroundSum[2].s, *vox->coefs, vox->s.s)
                             : SpatialSurroundStage(tb.sp3, tb.s3, st.spatial[2].s, st.surroundDiff[2].s,
                                                    st.surroundSum[2].s);
    // Spatial lane: (kd*f2 + kt*t) + f3; surround lanes: (0.665*f2 + 0.34*f3)*gain.
    const Lanes k1 = lanes(headphones ? 1.78f : 1.41f, 0.665f, 0.665f, 0.0f);
    const Lanes k2 = lanes(headphones ? 0.158f : 0.5f, 0.34f, 0.34f, 0.0f);
    const Lanes gain = lanes(1.0f, diffGain, sumGain, 0.0f);
    // The inputs and outputs move four frames at a time, the recurrences a
    // frame at a time; lane 3 of an output row carries Voxlift's filter output.
    alignas(16) float xs[kAmbraBlock][4];  // (side*D, Ls - Rs, sum, Voxlift input)
    alignas(16) float out[kAmbraBlock][4]; // (D, Sd, Ss, Voxlift's filter output)
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Lanes ls = lanes_load(Ls + i), rs = lanes_load(Rs + i);
        Lanes a = splat(side) * lanes_load(D + i), b = ls - rs;
        Lanes c = sumSource ? lanes_load(sumSource + i) : ls + rs;
        Lanes d = vox ? lanes_load(voxBuf + i) : lanes_zero();
        lanes_transpose(a, b, c, d);
        lanes_store(xs[i], a);
        lanes_store(xs[i + 1], b);
        lanes_store(xs[i + 2], c);
        lanes_store(xs[i + 3], d);
    }
    for (; i < n; ++i) {
        const float sum = sumSource ? sumSource[i] : Ls[i] + Rs[i];
        lanes_store(xs[i], lanes(side * D[i], Ls[i] - Rs[i], sum, vox ? voxBuf[i] : 0.0f));
    }
    for (i = 0; i < n; ++i) {
        const Lanes x = lanes_load(xs[i]);
        const Lanes y1 = f1(x);
        const Lanes y2 = f2(y1);
        const Lanes y3 = f3(lanes_first_from(x, y1)); // spatial lane filters t = y1
        const Lanes p = k1 * y2 + k2 * lanes_first_from(y3, y1);
        lanes_store(out[i], lanes_last_from(lanes_add_first(p * gain, y3), y3));
    }
    // A chain that the layout does not use keeps its state.
    const FirstOrderLanes* stages[3] = {&f1, &f2, &f3};
    for (uint32_t k = 0; k < 3; ++k) {
        st.spatial[k].s = lane<0>(stages[k]->s);
        if (useDiff)
            st.surroundDiff[k].s = lane<1>(stages[k]->s);
        if (useSum)
            st.surroundSum[k].s = lane<2>(stages[k]->s);
    }
    // lift_run: filtered, then times level.
    const Lanes level = splat(voxLevel);
    for (i = 0; i + 4 <= n; i += 4) {
        Lanes a = lanes_load(out[i]), b = lanes_load(out[i + 1]), c = lanes_load(out[i + 2]),
              d = lanes_load(out[i + 3]);
        lanes_transpose(a, b, c, d);
        lanes_store(D + i, a);
        lanes_store(Sd + i, useDiff ? b : lanes_zero());
        lanes_store(Ss + i, useSum ? c : lanes_zero());
        if (vox)
            lanes_store(voxBuf + i, d * level);
    }
    for (; i < n; ++i) {
        D[i] = out[i][0];
        Sd[i] = useDiff ? out[i][1] : 0.0f;
        Ss[i] = useSum ? out[i][2] : 0.0f;
        if (vox)
            voxBuf[i] = out[i][3] * voxLevel;
    }
    if (vox) {
        vox->s.s = lane<3>(f3.s);
        lift_end_block(*vox);
    }
}

// The surround mix Ls = (0.251*Ls + Ss + Sd)*k, Rs = (0.251*Rs + Ss - Sd)*k
// followed by the satellite high-pass on Ls, Rs and, when asked, on C.
QORTECH_FORCE_INLINE void SurroundMixHighPass(AmbraChainState& st, bool centre, float k, float* Ls, float* Rs, float* C,
                                              const float* Ss, const float* Sd, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        Ls[i] = (0.251f * Ls[i] + Ss[i] + Sd[i]) * k;
        Rs[i] = (0.251f * Rs[i] + Ss[i] - Sd[i]) * k;
    }
    // One set of coefficients, three states: Ls, Rs and C as lanes 0 to 2
    // (lane 2 idles on silence without a centre output).
    const BiquadSection& c = st.tables->satHighPass[st.crossover];
    const BiquadState& a = st.satHighPass[2];
    const BiquadState& b = st.satHighPass[3];
    const BiquadState& d = st.satHighPass[4];
    BiquadLanes hp{splat(c.c0),
                   splat(c.c1),
                   splat(c.c2),
                   splat(c.c3),
                   splat(c.c4),
                   lanes(a.s0, b.s0, centre ? d.s0 : 0.0f),
                   lanes(a.s1, b.s1, centre ? d.s1 : 0.0f)};
    for (uint32_t i = 0; i < n; ++i) {
        const Lanes y = hp(lanes(Ls[i], Rs[i], centre ? C[i] : 0.0f));
        Ls[i] = lane<0>(y);
        Rs[i] = lane<1>(y);
        if (centre)
            C[i] = lane<2>(y);
    }
    st.satHighPass[2] = BiquadState{lane<0>(hp.s0), lane<0>(hp.s1)};
    st.satHighPass[3] = BiquadState{lane<1>(hp.s0), lane<1>(hp.s1)};
    if (centre)
        st.satHighPass[4] = BiquadState{lane<2>(hp.s0), lane<2>(hp.s1)};
}

// --- the two paths ------------------------------------------------------------

// Whether an enabled module has its state and tables, so that its per-sample
// runner may be built; otherwise the chain takes the module-by-module loops.
QORTECH_FORCE_INLINE bool Ready(const LowvaneRecord& r) { return r.state && lowvane_ready(*r.state); }
QORTECH_FORCE_INLINE bool Ready(const CrestalRecord& r) { return r.enable == 0 || (r.state && r.state->coefs); }
QORTECH_FORCE_INLINE bool Ready(const LiftRecord& r) { return r.enable == 0 || (r.state && r.state->coefs); }

// The stereo enhancement's stages from Lowvane to Elevo in one per-sample
// loop. Its sections run as lanes: lane 0 the Qor 3D side filter (the
// biquad, then the all-pass as a first-order section whose input term is
// 1*x), lanes 1 and 2 Crestal (biquad) and Elevo (first order) on left and
// right, lane 3 idle on zero coefficients. Crestal and Elevo take the Qor 3D
// output, so they and the Lowvane bass (LowvaneLaggedRunner) work a frame
// behind the Qor 3D lane: step i renders frame i - 1. Per sample the
// operations are those of the stages run one after another.
//
// The frames may span grid block ends: `ends` holds the first frame after
// one (ends.next, then every kAmbraBlock frames; past n - 1 when none lies
// inside) and flushes the states in lanes there, ends.Front() those of the
// stages that work on the newest frame before it, ends.Back() those of the
// stages a frame behind once they have rendered the block's last frame.
// out holds n frames: frame i's left and right in lanes 1 and 2.
template <bool Spatial, bool Crestal, bool Elevo, bool SingleSpeaker, bool Scaled, class Ends>
QORTECH_FORCE_INLINE void StereoEnhanceFrames(LowvaneLaggedRunner& bass, BiquadLanes& bq, FirstOrderLanes& fo, Lanes kc,
                                              Lanes ke, Lanes centre, Lanes space, float* L, float* R, uint32_t n,
                                              float (*out)[4], Ends& ends)
{
    // Frame i after Lowvane (t its low-pass output): the Qor 3D input pair's
    // difference through the side filter's lane 0; returns the frame's
    // Qor 3D output as lanes 1 and 2. xPrev carries the previous frame's into
    // lanes 1 and 2 of the sections, yc and ye their outputs.
    auto front = [&](uint32_t i, Lanes t, Lanes xPrev, Lanes& yc, Lanes& ye) QORTECH_FORCE_INLINE_LAMBDA {
        const Lanes lr = lanes(L[i], R[i]) - lanes_pick<0, 0, 0, 0>(t); // l - t, r - t
        if constexpr (!Spatial) {
            if constexpr (Crestal)
                yc = bq(xPrev);
            if constexpr (Elevo)
                ye = fo(xPrev);
            return lanes_pick<0, 0, 1, 1>(lr);
        } else {
            const Lanes sw = lanes_pick<1, 0, 1, 0>(lr);
            const Lanes d = lr - sw; // lane 0: l - r
            const Lanes m = lr + sw; // lane 0: M = l + r
            yc = bq(lanes_first_from(xPrev, d));
            ye = fo(lanes_first_from(xPrev, yc));
            // L = M*centre + S*space, R = M*centre - S*space (as + S*-space).
            return lanes_pick<0, 0, 0, 0>(m) * centre + lanes_pick<0, 0, 0, 0>(ye) * space;
        }
    };
    // Frame i - 1's output from its Qor 3D output x and bass B:
    // (x + B) + Crestal + Elevo in that order (B - x for a single speaker).
    auto back = [&](uint32_t j, Lanes x, Lanes B, Lanes yc, Lanes ye) QORTECH_FORCE_INLINE_LAMBDA {
        Lanes o = SingleSpeaker ? B - x : x + B;
        if constexpr (Crestal)
            o = o + yc * kc;
        if constexpr (Elevo)
            o = o + ye * ke;
        lanes_store(out[j], o);
    };

    // Frame 0: the side filter's lane alone moves (the other lanes keep
    // their state).
    Lanes yc = lanes_zero(), ye = lanes_zero();
    Lanes x;
    {
        const Lanes t = bass.Begin(lanes(L[0] + R[0], 0.0f));
        const BiquadLanes keepB = bq;
        const FirstOrderLanes keepF = fo;
        x = front(0, t, lanes_zero(), yc, ye);
        bq.s0 = lanes_first_from(keepB.s0, bq.s0);
        bq.s1 = lanes_first_from(keepB.s1, bq.s1);
        fo.s = lanes_first_from(keepF.s, fo.s);
    }
    auto step = [&](uint32_t i) QORTECH_FORCE_INLINE_LAMBDA {
        Lanes t;
        const Lanes B = bass.Step<Scaled>(lanes(L[i] + R[i], 0.0f), t);
        const Lanes xi = front(i, t, x, yc, ye);
        back(i - 1, x, B, yc, ye);
        x = xi;
    };
    uint32_t end = ends.next;
    for (uint32_t i = 1; i < n;) {
        for (const uint32_t stop = end < n ? end : n; i < stop; ++i)
            step(i);
        if (i < n) { // a grid block ends after frame i - 1
            ends.Front();
            step(i);
            ends.Back();
            ++i;
            end += kAmbraBlock;
        }
    }
    // The last frame: the side filter's lane keeps its state.
    {
        const Lanes B = bass.Finish<Scaled>();
        const BiquadLanes keepB = bq;
        const FirstOrderLanes keepF = fo;
        if constexpr (Crestal)
            yc = bq(x);
        if constexpr (Elevo)
            ye = fo(x);
        bq.s0 = lanes_first_from(bq.s0, keepB.s0);
        bq.s1 = lanes_first_from(bq.s1, keepB.s1);
        fo.s = lanes_first_from(fo.s, keepF.s);
        back(n - 1, x, B, yc, ye);
    }
    if (end == n) {
        ends.Front();
        ends.Back();
    }

    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const Lanes a = lanes_shuffle<1, 2, 1, 2>(lanes_load(out[i]), lanes_load(out[i + 1]));
        const Lanes b = lanes_shuffle<1, 2, 1, 2>(lanes_load(out[i + 2]), lanes_load(out[i + 3]));
        ends.Deliver(L + i, R + i, lanes_even(a, b), lanes_odd(a, b));
    }
    for (; i < n; ++i)
        ends.Deliver(L[i], R[i], out[i][1], out[i][2]);
}

// No grid block ends inside the frames; the output as rendered.
struct NoBlockEnds {
    uint32_t next = ~0u;
    void Front() {}
    void Back() {}
    QORTECH_FORCE_INLINE void Deliver(float* l, float* r, Lanes a, Lanes b)
    {
        lanes_store(l, a);
        lanes_store(r, b);
    }
    QORTECH_FORCE_INLINE void Deliver(float& l, float& r, float a, float b)
    {
        l = a;
        r = b;
    }
};

// The Ambra limiter's pass for a run it leaves at unit gain, taken with the
// fused loop's output: while every sample stays within the threshold
// (|x| < the next float above 0.25, false for NaN) the limiter keeps its
// gain at 1 and the output is 4 * (x * 1) * outputGain, written as it comes
// (x * 1 is x for a sample that is not NaN). `quiet` says whether that held
// for the whole run; if not, the caller renders the pass again from the
// loop's own output.
struct LimiterQuickPass {
    bool on = false;
    bool quiet = true;
    Lanes four = splat(4.0f), gain = splat(1.0f), within = splat(0x1.000002p-2f);
    float outputGain = 1.0f;
    QORTECH_FORCE_INLINE bool Within(Lanes a, Lanes b) const
    {
        return lanes_all_less(lanes_abs(a), within) && lanes_all_less(lanes_abs(b), within);
    }
};

// One block (no grid block end before its last frame).
template <bool Spatial, bool Crestal, bool Elevo, bool SingleSpeaker, bool Scaled>
QORTECH_FORCE_INLINE void StereoEnhanceLoop(LowvaneLaggedRunner& bass, BiquadLanes& bq, FirstOrderLanes& fo, Lanes kc,
                                            Lanes ke, Lanes centre, Lanes space, float* L, float* R, uint32_t n)
{
    alignas(16) float out[kAmbraBlock][4];
    NoBlockEnds none;
    StereoEnhanceFrames<Spatial, Crestal, Elevo, SingleSpeaker, Scaled>(bass, bq, fo, kc, ke, centre, space, L, R, n,
                                                                        out, none);
}

// Whether the stereo enhancement runs fused: Lowvane on, Qor 3D off or on
// its Stereo branch, Crestal and Elevo each on or off for both sides.
QORTECH_FORCE_INLINE bool StereoEnhanceFusable(const AmbraSettings& s)
{
    const bool spatial = s.qor3d.enable != 0;
    const BiquadSection* side = spatial && s.qor3d.state ? qor3d_side_set(*s.qor3d.state) : nullptr;
    return s.lowvaneMain.enable != 0 && Ready(s.lowvaneMain) && (!spatial || (side && qor3d_stereo_branch(s.qor3d))) &&
           (s.crestalLeft.enable != 0) == (s.crestalRight.enable != 0) &&
           (s.elevoLeft.enable != 0) == (s.elevoRight.enable != 0) && Ready(s.crestalLeft) && Ready(s.crestalRight) &&
           Ready(s.elevoLeft) && Ready(s.elevoRight);
}

// The fused loop's coefficients and choices, set up once for any number of
// blocks (StereoEnhanceFusable must hold).
struct StereoEnhanceSet {
    bool spatial, crestal, elevo, singleSpeaker, scaled;
    BiquadSection bq[3];     // the side filter, Crestal left and right (zeros when off)
    FirstOrderSection fo[3]; // the all-pass, Elevo left and right (zeros when off)
    Lanes kc, ke, centre, space;
};

QORTECH_FORCE_INLINE void StereoEnhanceSetUp(const AmbraSettings& s, StereoEnhanceSet& set)
{
    const bool spatial = s.qor3d.enable != 0;
    const bool crestal = s.crestalLeft.enable != 0, elevo = s.elevoLeft.enable != 0;
    set.spatial = spatial;
    set.crestal = crestal;
    set.elevo = elevo;
    set.singleSpeaker = s.qor3d.mode == 1 && s.qor3d.headphone == 0;
    set.scaled = lowvane_scaled(*s.lowvaneMain.state);
    set.bq[0] = spatial ? *qor3d_side_set(*s.qor3d.state) : BiquadSection{};
    set.bq[1] = crestal ? *s.crestalLeft.state->coefs : BiquadSection{};
    set.bq[2] = crestal ? *s.crestalRight.state->coefs : BiquadSection{};
    // The all-pass y = a*x + s; s = b*y + x as c0 = a, c1 = b, c2 = 1
    // (1*x + b*y is the same float).
    set.fo[0] = spatial
                    ? FirstOrderSection{s.qor3d.state->table->sideAllPass.a, s.qor3d.state->table->sideAllPass.b, 1.0f}
                    : FirstOrderSection{};
    set.fo[1] = elevo ? *s.elevoLeft.state->coefs : FirstOrderSection{};
    set.fo[2] = elevo ? *s.elevoRight.state->coefs : FirstOrderSection{};
    // CrestalRunner's y*(4*level), LiftRunner's y*level.
    set.kc = lanes(0.0f, 4.0f * s.crestalLeft.level, 4.0f * s.crestalRight.level);
    set.ke = lanes(0.0f, s.elevoLeft.level, s.elevoRight.level);
    set.centre = splat(s.qor3d.centre);
    set.space = lanes(0.0f, s.qor3d.space, -s.qor3d.space);
}

// The fused loop's sections with their states: lane 0 the side filter (the
// biquad, then the all-pass as a first-order section), lanes 1 and 2 Crestal
// and Elevo on left and right, lane 3 idle on zero coefficients.
struct StereoEnhanceLanes {
    LowvaneLaggedRunner bass;
    BiquadLanes bq;
    FirstOrderLanes fo;

    StereoEnhanceLanes(const AmbraSettings& s, const StereoEnhanceSet& set)
        : bass(*s.lowvaneMain.state, s.lowvaneMain.level)
    {
        const BiquadState bsz{};
        const BiquadState& qs = set.spatial ? s.qor3d.state->side : bsz;
        const BiquadState& sl = set.crestal ? s.crestalLeft.state->s : bsz;
        const BiquadState& sr = set.crestal ? s.crestalRight.state->s : bsz;
        const BiquadSection* c = set.bq;
        bq = BiquadLanes{lanes(c[0].c0, c[1].c0, c[2].c0), lanes(c[0].c1, c[1].c1, c[2].c1),
                         lanes(c[0].c2, c[1].c2, c[2].c2), lanes(c[0].c3, c[1].c3, c[2].c3),
                         lanes(c[0].c4, c[1].c4, c[2].c4), lanes(qs.s0, sl.s0, sr.s0),
                         lanes(qs.s1, sl.s1, sr.s1)};
        const FirstOrderSection* f = set.fo;
        fo = FirstOrderLanes{
            lanes(f[0].c0, f[1].c0, f[2].c0), lanes(f[0].c1, f[1].c1, f[2].c1), lanes(f[0].c2, f[1].c2, f[2].c2),
            lanes(set.spatial ? s.qor3d.state->sideAllPass.s : 0.0f, set.elevo ? s.elevoLeft.state->s.s : 0.0f,
                  set.elevo ? s.elevoRight.state->s.s : 0.0f)};
    }

    // The states back into the modules.
    void Store(AmbraSettings& s, const StereoEnhanceSet& set) const
    {
        bass.Store(*s.lowvaneMain.state);
        if (set.spatial) {
            s.qor3d.state->side = BiquadState{lane<0>(bq.s0), lane<0>(bq.s1)};
            s.qor3d.state->sideAllPass.s = lane<0>(fo.s);
        }
        if (set.crestal) {
            s.crestalLeft.state->s = BiquadState{lane<1>(bq.s0), lane<1>(bq.s1)};
            s.crestalRight.state->s = BiquadState{lane<2>(bq.s0), lane<2>(bq.s1)};
        }
        if (set.elevo) {
            s.elevoLeft.state->s.s = lane<1>(fo.s);
            s.elevoRight.state->s.s = lane<2>(fo.s);
        }
    }
};

// Runs f.template operator()<Spatial, Crestal, Elevo, SingleSpeaker, Scaled>()
// on the set's choices.
template <bool... Chosen, class F>
QORTECH_FORCE_INLINE void StereoEnhanceChoose(const StereoEnhanceSet& set, F&& f)
{
    constexpr size_t k = sizeof...(Chosen);
    if constexpr (k == 5) {
        f.template operator()<Chosen...>();
    } else {
        const bool flags[5] = {set.spatial, set.crestal, set.elevo, set.singleSpeaker, set.scaled};
        if (flags[k])
            StereoEnhanceChoose<Chosen..., true>(set, f);
        else
            StereoEnhanceChoose<Chosen..., false>(set, f);
    }
}

// One block of the fused stereo enhancement on the set's coefficients: the
// states in lanes, the loop, the states back and each module's end of block.
QORTECH_FORCE_INLINE void StereoEnhanceBlock(AmbraSettings& s, const StereoEnhanceSet& set, float* L, float* R,
                                             uint32_t n)
{
    StereoEnhanceLanes st(s, set);
    StereoEnhanceChoose(set, [&]<bool Spatial, bool Crestal, bool Elevo, bool SingleSpeaker, bool Scaled>()
                                 QORTECH_FORCE_INLINE_LAMBDA {
                                     StereoEnhanceLoop<Spatial, Crestal, Elevo, SingleSpeaker, Scaled>(
                                         st.bass, st.bq, st.fo, set.kc, set.ke, set.centre, set.space, L, R, n);
                                 });
    st.Store(s, set);
    lowvane_end_block(*s.lowvaneMain.state);
    if (set.spatial)
        qor3d_end_block(*s.qor3d.state);
    if (set.crestal) {
        crestal_end_block(*s.crestalLeft.state);
        crestal_end_block(*s.crestalRight.state);
    }
    if (set.elevo) {
        lift_end_block(*s.elevoLeft.state);
        lift_end_block(*s.elevoRight.state);
    }
}

// False (nothing done) unless StereoEnhanceFusable holds.
QORTECH_FORCE_INLINE bool StereoEnhanceFused(AmbraSettings& s, float* L, float* R, uint32_t n)
{
    if (!StereoEnhanceFusable(s))
        return false;
    StereoEnhanceSet set;
    StereoEnhanceSetUp(s, set);
    StereoEnhanceBlock(s, set, L, R, n);
    return true;
}

// One step of a module's flush list at a grid block's end, as
// denormal_sweep_step_within(sw, words) takes it, for a module whose words
// may be held in lanes: inLanes(cell) flushes the word there and says so;
// any other word is flushed where it lies.
template <uint32_t Capacity, class InLanes>
QORTECH_FORCE_INLINE void FlushStep(DenormalSweep<Capacity>& sw, uint32_t words, InLanes&& inLanes)
{
    if (words == 0 || words > sw.count || !denormal_sweep_open(sw))
        return;
    if (sw.index >= words)
        sw.index = 0;
    float* cell = sw.cells[sw.index];
    if (!inLanes(cell) && std::fabs(*cell) < kDenormalFloor)
        *cell = 0.0f;
    if (++sw.index >= words)
        sw.index = 0;
}

// The flush of a biquad's or a first-order section's word held in the lanes
// of mask.
QORTECH_FORCE_INLINE bool FlushIn(const BiquadState& st, const float* cell, BiquadLanes& bq, Lanes mask)
{
    const Lanes floor = splat(kDenormalFloor);
    if (cell == &st.s0)
        bq.s0 = lanes_flush_below_in(bq.s0, floor, mask);
    else if (cell == &st.s1)
        bq.s1 = lanes_flush_below_in(bq.s1, floor, mask);
    else
        return false;
    return true;
}
QORTECH_FORCE_INLINE bool FlushIn(const float& word, const float* cell, FirstOrderLanes& fo, Lanes mask)
{
    if (cell != &word)
        return false;
    fo.s = lanes_flush_below_in(fo.s, splat(kDenormalFloor), mask);
    return true;
}

// StereoEnhanceBlock's end of block on the states in lanes, in two halves:
// FlushFront the side filter's words (lane 0, the newest frame's stages),
// FlushBack Lowvane's, Crestal's and Elevo's (the stages a frame behind).
// Lowvane's first low-pass stage, the one word of the runner on the newest
// frame, is not on its list (LaggedFlushable).
QORTECH_FORCE_INLINE void StereoEnhanceFlushFront(AmbraSettings& s, const StereoEnhanceSet& set, StereoEnhanceLanes& st)
{
    if (set.spatial) {
        const Lanes lane0 = lanes_mask(true, false, false, false);
        Qor3DState& q = *s.qor3d.state;
        FlushStep(q.sweep, q.sweep.count, [&](const float* cell) {
            return FlushIn(q.side, cell, st.bq, lane0) || FlushIn(q.sideAllPass.s, cell, st.fo, lane0);
        });
    }
}
QORTECH_FORCE_INLINE void StereoEnhanceFlushBack(AmbraSettings& s, const StereoEnhanceSet& set, StereoEnhanceLanes& st)
{
    LowvaneState& lv = *s.lowvaneMain.state;
    FlushStep(lv.sweep, 5, [&](const float* cell) { return st.bass.FlushWord(lv, cell); });
    const Lanes lane1 = lanes_mask(false, true, false, false);
    const Lanes lane2 = lanes_mask(false, false, true, false);
    if (set.crestal) {
        CrestalState& l = *s.crestalLeft.state;
        CrestalState& r = *s.crestalRight.state;
        FlushStep(l.sweep, l.sweep.count, [&](const float* cell) { return FlushIn(l.s, cell, st.bq, lane1); });
        FlushStep(r.sweep, r.sweep.count, [&](const float* cell) { return FlushIn(r.s, cell, st.bq, lane2); });
    }
    if (set.elevo) {
        LiftState& l = *s.elevoLeft.state;
        LiftState& r = *s.elevoRight.state;
        FlushStep(l.sweep, l.sweep.count, [&](const float* cell) { return FlushIn(l.s.s, cell, st.fo, lane1); });
        FlushStep(r.sweep, r.sweep.count, [&](const float* cell) { return FlushIn(r.s.s, cell, st.fo, lane2); });
    }
}

// Whether Lowvane's flush list leaves out the first low-pass stage, which
// the lagged runner holds a frame ahead of the words it flushes at a block's
// end (StereoEnhanceFlushBack); the loader never puts it there, and the run
// form waits for it.
QORTECH_FORCE_INLINE bool LaggedFlushable(const LowvaneState& lv)
{
    for (uint32_t k = 0; k < lv.sweep.count; ++k)
        if (lv.sweep.cells[k] == &lv.ch[0].lp1.s)
            return false;
    return true;
}

// The fused stereo enhancement over a run of n frames from grid phase
// `phase` in one pass: the states stay in lanes across the grid's block
// ends, where they are flushed.
QORTECH_FORCE_INLINE void StereoEnhanceRun(AmbraEngine& e, const StereoEnhanceSet& set, float* L, float* R, uint32_t n,
                                           uint32_t phase, LimiterQuickPass& quick)
{
    AmbraSettings& s = e.settings;
    e.coefficients.blockEnds = true; // the modules' flushes run only at the grid's block ends
    StereoEnhanceLanes st(s, set);
    struct Ends {
        uint32_t next;
        AmbraSettings& s;
        const StereoEnhanceSet& set;
        StereoEnhanceLanes& st;
        LimiterQuickPass& quick;
        QORTECH_FORCE_INLINE void Front() { StereoEnhanceFlushFront(s, set, st); }
        QORTECH_FORCE_INLINE void Back() { StereoEnhanceFlushBack(s, set, st); }
        QORTECH_FORCE_INLINE void Deliver(float* l, float* r, Lanes a, Lanes b)
        {
            if (quick.on) {
                quick.quiet = quick.Within(a, b) && quick.quiet;
                a = (quick.four * a) * quick.gain;
                b = (quick.four * b) * quick.gain;
            }
            lanes_store(l, a);
            lanes_store(r, b);
        }
        QORTECH_FORCE_INLINE void Deliver(float& l, float& r, float a, float b)
        {
            if (quick.on) {
                quick.quiet = std::fabs(a) <= 0.25f && std::fabs(b) <= 0.25f && quick.quiet;
                a = (4.0f * a) * quick.outputGain;
                b = (4.0f * b) * quick.outputGain;
            }
            l = a;
            r = b;
        }
    } ends{kAmbraBlock - phase, s, set, st, quick};
    StereoEnhanceChoose(set, [&]<bool Spatial, bool Crestal, bool Elevo, bool SingleSpeaker, bool Scaled>()
                                 QORTECH_FORCE_INLINE_LAMBDA {
                                     StereoEnhanceFrames<Spatial, Crestal, Elevo, SingleSpeaker, Scaled>(
                                         st.bass, st.bq, st.fo, set.kc, set.ke, set.centre, set.space, L, R, n,
                                         e.frames, ends);
                                 });
    st.Store(s, set);
}

// The stereo enhancement keeps the formulas' order per sample; stages that
// only copy or add run in as few passes as possible.
QORTECH_FORCE_INLINE void StereoPath(AmbraEngine& e, float* const* ch, uint32_t n)
{
    AmbraSettings& s = e.settings;
    float* L = ch[kInLeft];
    float* R = ch[kInRight];
    float* Sub = ch[kInSubwoofer];
    float* sc0 = e.scratch[0];
    float* sc1 = e.scratch[1];
    float* sc2 = e.scratch[2];
    float* sc3 = e.scratch[3];
    float* B = e.scratch[5];

    // L = L + Sub, then the limiter's 0.25 pad (x * 1 is x without it).
    const bool limiter = s.limiter.enable != 0;
    const float pad = limiter ? 0.25f : 1.0f;
    for (uint32_t i = 0; i < n; ++i) {
        L[i] = pad * (L[i] + Sub[i]);
        R[i] = pad * (R[i] + Sub[i]);
    }
    // The detector compensates the limiter's 12 dB pad.
    lowvane_set_detector_scale(s.lowvaneMain, limiter ? 4.0f : 0.0f);
    if (StereoEnhanceFused(s, L, R, n)) {
        if (limiter)
            ambra_limiter_process(s.limiter, L, R, n, 4.0f); // then L = 4*L, R = 4*R
        if (s.outputMode == kMaskStereoSub) {
            for (uint32_t i = 0; i < n; ++i)
                Sub[i] = 0.5f * R[i] + 0.5f * L[i];
        }
        return;
    }
    const bool lowvane = s.lowvaneMain.enable != 0;
    if (lowvane)
        lowvane_process(s.lowvaneMain, L, R, B, n); // the bass signal B
    if (s.qor3d.enable != 0)
        qor3d_process(s.qor3d, L, R, n);
    // Crestal works on copies of the spatial output (scratch2, scratch3),
    // Elevo on copies too (scratch0, scratch1); the bass joins the pair.
    const bool singleSpeaker = s.qor3d.mode == 1 && s.qor3d.headphone == 0;
    if (!lowvane) {
        for (uint32_t i = 0; i < n; ++i) {
            sc2[i] = sc0[i] = L[i];
            sc3[i] = sc1[i] = R[i];
        }
    } else if (singleSpeaker) {
        for (uint32_t i = 0; i < n; ++i) {
            const float l = L[i], r = R[i];
            sc2[i] = sc0[i] = l;
            sc3[i] = sc1[i] = r;
            L[i] = B[i] - l;
            R[i] = B[i] - r;
        }
    } else {
        for (uint32_t i = 0; i < n; ++i) {
            const float l = L[i], r = R[i];
            sc2[i] = sc0[i] = l;
            sc3[i] = sc1[i] = r;
            L[i] = l + B[i];
            R[i] = r + B[i];
        }
    }
    const bool crestalL = s.crestalLeft.enable != 0, crestalR = s.crestalRight.enable != 0;
    const bool elevoL = s.elevoLeft.enable != 0, elevoR = s.elevoRight.enable != 0;
    if (crestalL)
        crestal_process(s.crestalLeft, sc2, n);
    if (crestalR)
        crestal_process(s.crestalRight, sc3, n);
    if (elevoL)
        lift_process(s.elevoLeft, sc0, n);
    if (elevoR)
        lift_process(s.elevoRight, sc1, n);
    // L = (L + Crestal) + Elevo, in that order.
    if (crestalL)
        block_add(L, sc2, n);
    if (elevoL)
        block_add(L, sc0, n);
    if (crestalR)
        block_add(R, sc3, n);
    if (elevoR)
        block_add(R, sc1, n);
    if (limiter)
        ambra_limiter_process(s.limiter, L, R, n, 4.0f); // then L = 4*L, R = 4*R
    if (s.outputMode == kMaskStereoSub) {
        for (uint32_t i = 0; i < n; ++i)
            Sub[i] = 0.5f * R[i] + 0.5f * L[i];
    }
}

// Whether the multichannel path's last stages run fused (LowvaneCrestalSub):
// both Lowvanes on with a subwoofer output, Crestal on or off for both sides.
QORTECH_FORCE_INLINE bool LowvaneCrestalSubReady(const AmbraSettings& s)
{
    return s.lowvaneMain.enable != 0 && s.lowvaneSub.enable != 0 && (s.outputMode & kOutSub) != 0 &&
           Ready(s.lowvaneMain) && Ready(s.lowvaneSub) && (s.crestalLeft.enable != 0) == (s.crestalRight.enable != 0) &&
           Ready(s.crestalLeft) && Ready(s.crestalRight);
}

// The fused loop: the main and the sub Lowvane run as one LowvaneTwinRunner
// (the sub input is final before the main stage); one biquad set runs
// Crestal left and right as lanes 0 and 1 and the satellite high-pass of the
// surrounds as lanes 2 and 3 (idle lanes run zeros). Per sample the
// operations are those of the stages run one after another. The loop reads
// its inputs interleaved per frame and leaves its outputs so; the passes
// around it move four frames at a time.
template <bool Crestal, bool Surround, bool Scaled>
QORTECH_FORCE_INLINE void LowvaneCrestalSubLoop(LowvaneTwinRunner& bass, BiquadLanes& f, Lanes k, float* L, float* R,
                                                float* Sub, float* Ls, float* Rs, uint32_t n)
{
    alignas(16) float quad[kAmbraBlock][4]; // (L, R, Ls, Rs), then the outputs
    alignas(16) float sums[kAmbraBlock][2]; // (L + R, half + half), half = 0.5*Sub
    alignas(16) float sub[kAmbraBlock][4];  // the bass samples, lane 2 the sub's
    const Lanes half = splat(0.5f);
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Lanes l = lanes_load(L + i), r = lanes_load(R + i);
        Lanes ls = Surround ? lanes_load(Ls + i) : lanes_zero(), rs = Surround ? lanes_load(Rs + i) : lanes_zero();
        const Lanes h = half * lanes_load(Sub + i);
        const Lanes pm = l + r, ps = h + h;
        lanes_store(sums[i], lanes_interleave(pm, ps));
        lanes_store(sums[i + 2], lanes_interleave_high(pm, ps));
        lanes_transpose(l, r, ls, rs);
        lanes_store(quad[i], l);
        lanes_store(quad[i + 1], r);
        lanes_store(quad[i + 2], ls);
        lanes_store(quad[i + 3], rs);
    }
    for (; i < n; ++i) {
        const float h = 0.5f * Sub[i];
        sums[i][0] = L[i] + R[i];
        sums[i][1] = h + h;
        lanes_store(quad[i], Surround ? lanes(L[i], R[i], Ls[i], Rs[i]) : lanes(L[i], R[i]));
    }

    // (L - t) + B and (R - t) + B in lanes 0 and 1; Ls and Rs pass (x - 0
    // and x + -0 are x).
    const Lanes low = lanes_mask_low_half();
    const Lanes negHigh = lanes(0.0f, 0.0f, -0.0f, -0.0f);
    for (i = 0; i < n; ++i) {
        Lanes t;
        const Lanes B = bass.Step<Scaled>(lanes_load_pair(sums[i]), t);
        lanes_store(sub[i], B);
        const Lanes v = lanes_load(quad[i]);
        const Lanes x = (v - lanes_pick<0, 0, 2, 2>(t)) + lanes_or(lanes_and(B, low), negHigh);
        Lanes out = x;
        if constexpr (Crestal) {
            // L = Crestal(L) + L, likewise R; the surrounds' high-pass output
            // itself (y * 1 + -0 is y).
            out = f(x) * k + lanes_or(lanes_and(x, low), negHigh);
        } else if constexpr (Surround) {
            out = lanes_blend(low, x, f(x));
        }
        lanes_store(quad[i], out);
    }

    for (i = 0; i + 4 <= n; i += 4) {
        Lanes l = lanes_load(quad[i]), r = lanes_load(quad[i + 1]), ls = lanes_load(quad[i + 2]),
              rs = lanes_load(quad[i + 3]);
        lanes_transpose(l, r, ls, rs);
        lanes_store(L + i, l);
        lanes_store(R + i, r);
        if constexpr (Surround) {
            lanes_store(Ls + i, ls);
            lanes_store(Rs + i, rs);
        }
    }
    for (; i < n; ++i) {
        L[i] = quad[i][0];
        R[i] = quad[i][1];
        if constexpr (Surround) {
            Ls[i] = quad[i][2];
            Rs[i] = quad[i][3];
        }
    }
    // Lane 2 of four frames' bass samples at a time.
    for (i = 0; i + 4 <= n; i += 4) {
        const Lanes a = lanes_shuffle<2, 2, 2, 2>(lanes_load(sub[i]), lanes_load(sub[i + 1]));
        const Lanes b = lanes_shuffle<2, 2, 2, 2>(lanes_load(sub[i + 2]), lanes_load(sub[i + 3]));
        lanes_store(Sub + i, lanes_even(a, b));
    }
    for (; i < n; ++i)
        Sub[i] = sub[i][2];
}

template <bool Crestal, bool Surround>
QORTECH_FORCE_INLINE void LowvaneCrestalSubLoops(bool scaled, LowvaneTwinRunner& bass, BiquadLanes& f, Lanes k,
                                                 float* L, float* R, float* Sub, float* Ls, float* Rs, uint32_t n)
{
    if (scaled)
        LowvaneCrestalSubLoop<Crestal, Surround, true>(bass, f, k, L, R, Sub, Ls, Rs, n);
    else
        LowvaneCrestalSubLoop<Crestal, Surround, false>(bass, f, k, L, R, Sub, Ls, Rs, n);
}

// Runs the fused stages (LowvaneCrestalSubReady must hold); with surround
// the satellite high-pass of Ls and Rs runs here too.
QORTECH_FORCE_INLINE void LowvaneCrestalSubFused(AmbraSettings& s, AmbraChainState& chain, bool surround, float* L,
                                                 float* R, float* Sub, float* Ls, float* Rs, uint32_t n)
{
    const bool crestal = s.crestalLeft.enable != 0;
    lowvane_set_detector_scale(s.lowvaneMain, 0.0f);
    LowvaneState& mainSt = *s.lowvaneMain.state;
    LowvaneState& subSt = *s.lowvaneSub.state;
    LowvaneTwinRunner bass(mainSt, s.lowvaneMain.level, subSt, s.lowvaneSub.level);
    // Lanes 0 and 1 Crestal (zeros when off), 2 and 3 the surrounds' high-pass.
    const BiquadSection cz{};
    const BiquadSection& cl = crestal ? *s.crestalLeft.state->coefs : cz;
    const BiquadSection& cr = crestal ? *s.crestalRight.state->coefs : cz;
    const BiquadSection& hp = surround ? chain.tables->satHighPass[chain.crossover] : cz;
    const BiquadState sz{};
    const BiquadState& sl = crestal ? s.crestalLeft.state->s : sz;
    const BiquadState& sr = crestal ? s.crestalRight.state->s : sz;
    const BiquadState& ha = surround ? chain.satHighPass[2] : sz;
    const BiquadState& hb = surround ? chain.satHighPass[3] : sz;
    BiquadLanes f{lanes(cl.c0, cr.c0, hp.c0, hp.c0), lanes(cl.c1, cr.c1, hp.c1, hp.c1),
                  lanes(cl.c2, cr.c2, hp.c2, hp.c2), lanes(cl.c3, cr.c3, hp.c3, hp.c3),
                  lanes(cl.c4, cr.c4, hp.c4, hp.c4), lanes(sl.s0, sr.s0, ha.s0, hb.s0),
                  lanes(sl.s1, sr.s1, ha.s1, hb.s1)};
    // CrestalRunner's y*(4*level) on the left and right; y*1 on the surrounds.
    const Lanes k = lanes(4.0f * s.crestalLeft.level, 4.0f * s.crestalRight.level, 1.0f, 1.0f);
    const bool scaled = lowvane_scaled(mainSt) || lowvane_scaled(subSt);
    if (crestal && surround)
        LowvaneCrestalSubLoops<true, true>(scaled, bass, f, k, L, R, Sub, Ls, Rs, n);
    else if (crestal)
        LowvaneCrestalSubLoops<true, false>(scaled, bass, f, k, L, R, Sub, Ls, Rs, n);
    else if (surround)
        LowvaneCrestalSubLoops<false, true>(scaled, bass, f, k, L, R, Sub, Ls, Rs, n);
    else
        LowvaneCrestalSubLoops<false, false>(scaled, bass, f, k, L, R, Sub, Ls, Rs, n);
    bass.Store(mainSt, subSt);
    lowvane_end_block(mainSt);
    lowvane_end_block(subSt);
    if (crestal) {
        s.crestalLeft.state->s = BiquadState{lane<0>(f.s0), lane<0>(f.s1)};
        s.crestalRight.state->s = BiquadState{lane<1>(f.s0), lane<1>(f.s1)};
        crestal_end_block(*s.crestalLeft.state);
        crestal_end_block(*s.crestalRight.state);
    }
    if (surround) {
        chain.satHighPass[2] = BiquadState{lane<2>(f.s0), lane<2>(f.s1)};
        chain.satHighPass[3] = BiquadState{lane<3>(f.s0), lane<3>(f.s1)};
    }
}

// block_add four frames at a time in a full block (a compiler's own rendering
// of the full block's loop packs single sums).
QORTECH_FORCE_INLINE void BlockAdd(float* x, const float* y, uint32_t n)
{
    if (n != kAmbraBlock) {
        block_add(x, y, n);
        return;
    }
    for (uint32_t i = 0; i < kAmbraBlock; i += 4)
        lanes_store(x + i, lanes_load(x + i) + lanes_load(y + i));
}

// The multichannel path: the layout matrix of dsp/surround_layout.hpp around
// the chain's own filters. Returns true when it has also run the common
// tail's subwoofer Lowvane.
QORTECH_FORCE_INLINE bool MultichannelPath(AmbraEngine& e, float* const* ch, InputLayout layout, uint32_t n)
{
    AmbraSettings& s = e.settings;
    AmbraChainState& chain = e.coefficients.chain;
    const InputLayoutRow& row = input_layout_row(layout);
    const uint32_t om = s.outputMode;
    const LayoutChannels c = layout_channels(ch);
    float* sc0 = e.scratch[0];
    float* M = e.scratch[1];
    float* D = e.scratch[2];
    float* Ctr = e.scratch[3];
    float* Sd = e.scratch[4];
    float* Ss = e.scratch[5];

    layout_fold_inputs(layout, c, s.mono, e.coefficients.mono, n);
    layout_mid_side(c, M, D, n);
    const float surroundDiff = layout_synth_surrounds(row, om, c, D, n);
    layout_centre_feed(row, row.centreGain, c, M, Ctr, n);
    const bool voxlift = s.voxlift.enable != 0;
    if (voxlift)
        block_copy(sc0, Ctr, n);

    // The spatial filter on sideGain*D, Sd (the filtered surround difference;
    // none for a back-only layout) and Ss (the filtered surround sum, the back
    // surround itself for 6.1; none when the surrounds are synthesised) and
    // Voxlift on the centre are independent: one loop runs their recurrences
    // side by side.
    const bool voxLane = voxlift && Ready(s.voxlift);
    SpatialAndSurround(chain, om == kMaskHeadphones, row.sideGain, surroundDiff, row.surroundSumGain,
                       layout_has_surround_difference(layout), !row.synthSurround,
                       layout == InputLayout::k3_3_1 ? c.S : nullptr, D, c.Ls, c.Rs, Sd, Ss,
                       voxLane ? s.voxlift.state : nullptr, s.voxlift.level, sc0, n);
    if (voxlift) {
        if (!voxLane)
            lift_process(s.voxlift, sc0, n);
        BlockAdd(Ctr, sc0, n);
    }
    layout_centre_output(layout, row, om, c, M, Ctr, n);
    layout_front_mix(c, 0.126f, D, Ctr, n);
    // With a subwoofer output the satellite high-pass on the surrounds and the
    // centre comes last for those channels (nothing below changes them), so
    // it runs here beside the surround mix.
    const float surround = 1.0f + s.surroundLevel;
    const bool satSurround = (om & kOutSub) && (om & kOutSurrounds);
    const bool satCentre = (om & kOutSub) && (om & kOutCentre);
    // The fused last stages take the surrounds' high-pass along (nothing
    // between changes Ls or Rs).
    const bool fused = LowvaneCrestalSubReady(s);
    if (satSurround && !fused) {
        SurroundMixHighPass(chain, satCentre, surround, c.Ls, c.Rs, c.C, Ss, Sd, n);
    } else {
        layout_surround_mix(c, surround, Ss, Sd, n);
        if (satCentre)
            SatelliteHighPass(chain, 4, c.C, n);
    }
    layout_fold_outputs(layout, om, c, Ctr, Ss, n);
    if (fused) {
        LowvaneCrestalSubFused(s, chain, satSurround, c.L, c.R, c.Sub, c.Ls, c.Rs, n);
        return true;
    }
    if (s.lowvaneMain.enable == 0) {
        if (om & kOutSub)
            SatelliteHighPass(chain, 0, c.L, 1, c.R, n);
    } else {
        lowvane_set_detector_scale(s.lowvaneMain, 0.0f);
        lowvane_process(s.lowvaneMain, c.L, c.R, sc0, n);
        block_add(c.L, sc0, n);
        block_add(c.R, sc0, n);
    }
    if (s.crestalLeft.enable != 0) {
        block_copy(sc0, c.L, n);
        crestal_process(s.crestalLeft, c.L, n);
        block_add(c.L, sc0, n);
    }
    if (s.crestalRight.enable != 0) {
        block_copy(sc0, c.R, n);
        crestal_process(s.crestalRight, c.R, n);
        block_add(c.R, sc0, n);
    }
    return false;
}

QORTECH_FORCE_INLINE void CommonTail(AmbraEngine& e, float* const* ch, uint32_t n, bool subLowvaneDone)
{
    AmbraSettings& s = e.settings;
    AmbraChainState& chain = e.coefficients.chain;
    const uint32_t om = s.outputMode;
    float* C = ch[kInCenter];
    float* Sub = ch[kInSubwoofer];
    float* sc0 = e.scratch[0];
    float* sc4 = e.scratch[4];
    if ((om & kOutSub) && !subLowvaneDone) {
        if (s.lowvaneSub.enable == 0) {
            biquad_process(chain.tables->subLowPass[chain.crossover], chain.subLowPass, Sub, Sub, n);
            for (uint32_t i = 0; i < n; ++i)
                Sub[i] = -Sub[i];
        } else {
            block_scale(Sub, 0.5f, n);
            block_copy(sc4, Sub, n);
            lowvane_process(s.lowvaneSub, Sub, sc4, sc0, n);
            block_copy(Sub, sc0, n);
        }
        // The satellite high-pass of the surrounds and the centre ran in the
        // multichannel path; the stereo path has neither output.
    }
    if ((om & kOutCentre) && s.crestalCentre.enable != 0) {
        block_copy(sc0, C, n);
        crestal_process(s.crestalCentre, C, n);
        block_add(C, sc0, n);
    }
    denormal_sweep_step(e.coefficients.sweep);
}

// --- loaders -------------------------------------------------------------------

void BuildChainSweep(AmbraCoefficients& c)
{
    AmbraChainState& ch = c.chain;
    denormal_sweep_clear(c.sweep);
    for (FirstOrderState& st : ch.spatial)
        denormal_sweep_add(c.sweep, &st.s);
    for (FirstOrderState& st : ch.surroundSum)
        denormal_sweep_add(c.sweep, &st.s);
    for (FirstOrderState& st : ch.surroundDiff)
        denormal_sweep_add(c.sweep, &st.s);
    denormal_sweep_add(c.sweep, &ch.subLowPass.s0);
    denormal_sweep_add(c.sweep, &ch.subLowPass.s1);
    for (BiquadState& st : ch.satHighPass) {
        denormal_sweep_add(c.sweep, &st.s0);
        denormal_sweep_add(c.sweep, &st.s1);
    }
}

// The mono-input module is the centre spreader on Ambra's own sections.
void LoadMono(CenterSpreaderRecord& rec, CenterSpreaderState& st)
{
    center_spreader_reset(st, kAmbraMonoAllPass);
    rec.link = &st;
}

void Load(AmbraSettings& s, AmbraCoefficients& c, uint32_t rate, const AmbraRateTables& tables)
{
    lowvane_load(s.lowvaneMain, c.lowvaneMain, rate);
    lowvane_load(s.lowvaneSub, c.lowvaneSub, rate);
    crestal_load(s.crestalLeft, c.crestalLeft, rate);
    crestal_load(s.crestalRight, c.crestalRight, rate);
    crestal_load(s.crestalCentre, c.crestalCentre, rate);
    lift_load(s.voxlift, c.voxlift, rate);
    lift_load(s.elevoLeft, c.elevoLeft, rate);
    lift_load(s.elevoRight, c.elevoRight, rate);
    qor3d_load(s.qor3d, c.qor3d, rate);
    ambra_limiter_load(s.limiter, c.limiter, tables.limiterRecovery);
    LoadMono(s.mono, c.mono);

    // The crossover code survives a reload: a code outside 0..3 keeps the
    // previous selection at the new rate.
    const uint32_t crossover = c.chain.crossover;
    c.chain = AmbraChainState{};
    c.chain.tables = &tables;
    c.chain.crossover = crossover;
    s.chainState = &c.chain;
    s.coefficients = &c;
    BuildChainSweep(c);

    // Re-apply the record so that a blob loaded by SetState takes full effect.
    ambra_select_speaker_size(s.lowvaneMain);
    ambra_select_speaker_size(s.lowvaneSub);
    ambra_set_lowvane_level(s.lowvaneMain, s.lowvaneMain.level);
    ambra_set_lowvane_level(s.lowvaneSub, s.lowvaneSub.level);
    ambra_set_space(s.qor3d, s.qor3d.space);
    ambra_set_output_mode(s, s.outputMode);
    ambra_select_crossover(s);

    // Every flush waits for the end of a grid block.
    c.blockEnds = true;
    for (const bool** gate :
         {&c.sweep.gate, &c.lowvaneMain.sweep.gate, &c.lowvaneSub.sweep.gate, &c.crestalLeft.sweep.gate,
          &c.crestalRight.sweep.gate, &c.crestalCentre.sweep.gate, &c.voxlift.sweep.gate, &c.elevoLeft.sweep.gate,
          &c.elevoRight.sweep.gate, &c.qor3d.sweep.gate, &c.mono.sweep.gate})
        *gate = &c.blockEnds;
}

} // namespace

// --- derived values ------------------------------------------------------------

void ambra_set_lowvane_level(LowvaneRecord& record, float level)
{
    record.level = level;
    lowvane_apply_level(record);
}

void ambra_select_speaker_size(LowvaneRecord& record) { lowvane_select_speaker_size(record); }

void ambra_set_space(Qor3DRecord& record, float space)
{
    record.space = space;
    qor3d_apply_space(record);
}

void ambra_select_side_set(Qor3DRecord& record) { qor3d_select_side_set(record); }

void ambra_set_output_mode(AmbraSettings& settings, uint32_t code)
{
    settings.outputMode = code;
    settings.qor3d.headphone = code == kMaskHeadphones ? 1u : 0u;
    ambra_select_side_set(settings.qor3d);
}

void ambra_select_crossover(AmbraSettings& settings)
{
    if (!settings.chainState)
        return;
    if (settings.subCrossover <= 3)
        settings.chainState->crossover = settings.subCrossover;
}

// --- construction ----------------------------------------------------------------

void ambra_construct(AmbraEngine& e)
{
    std::memset(static_cast<void*>(&e), 0, sizeof(e));
    for (uint32_t k = 0; k < 7; ++k)
        e.in[k] = e.block[k];
    for (uint32_t k = 0; k < 6; ++k)
        e.out[k] = e.block[k];
    e.delivered = 0x3fu;

    AmbraSettings& s = e.settings;
    s.lowvaneSub = lowvane_record_defaults(0, 0.3f);
    s.crestalCentre = crestal_record_defaults(0.3f);
    s.voxlift = lift_record_defaults(0.5f);
    s.stereoEnable = 1;
    s.stereoFixed[0] = 0.5f;
    s.stereoFixed[1] = 1.0f;
    s.stereoFixed[2] = 0.5f;
    s.lowvaneMain = lowvane_record_defaults(3, 0.3f);
    s.elevoLeft = s.elevoRight = lift_record_defaults(0.4f);
    s.limiter = AmbraLimiterRecord{1, 0.75f, {1.0f, 1.0f, 1.0f}, 0, nullptr};
    s.qor3d.enable = 1;
    s.qor3d.highBitrate = 1;
    s.qor3d.space = 0.8f;
    s.qor3d.centre = 0.5f;
    s.qor3d.mode = 2;
    s.qor3d.headphone = 0;
    s.qor3d.fixed[0] = s.qor3d.fixed[1] = s.qor3d.fixed[2] = 1.0f;
    s.crestalLeft = s.crestalRight = crestal_record_defaults(0.3f);
    s.mono.enable = 1;
    s.mono.spreadGain = 0.56f;
    s.mono.reserved = 1.0f;
    s.mono.plainGain = 1.0f;
    s.processEnable = 1;
    s.inputGain = 0.5f;
    s.outputGain = 1.0f;
    s.bypassGain = 0.71f;
    s.surroundLevel = 0.6f;
    s.inputMode = static_cast<uint32_t>(InputLayout::k3_2_1);
    s.outputMode = kMask2_2_1;
    s.subCrossover = 0;
    // Derived values follow the defaults (they wait for the first load).
    ambra_select_speaker_size(s.lowvaneMain);
    ambra_select_speaker_size(s.lowvaneSub);
    ambra_select_side_set(s.qor3d);
}

void ambra_load(AmbraSettings& settings, AmbraCoefficients& storage, uint32_t bucket)
{
    switch (bucket) {
    case 32000: Load(settings, storage, 32000, kAmbraTables32000); break;
    case 44100: Load(settings, storage, 44100, kAmbraTables44100); break;
    default: Load(settings, storage, 48000, kAmbraTables48000); break;
    }
}

// --- the block function ------------------------------------------------------------

namespace {

// layout_input_stage with the gain applied four frames at a time (the
// per-sample product x*gain; a compiler's own rendering of the full block's
// loop packs single products).
QORTECH_FORCE_INLINE void InputStage(InputLayout layout, float* const* ch, bool on, float gain, uint32_t n)
{
    if (layout == InputLayout::kRXII || !on || n != kAmbraBlock) {
        layout_input_stage(layout, ch, on, gain, n);
        return;
    }
    const InputLayoutRow& row = input_layout_row(layout);
    const Lanes g = splat(gain);
    for (uint32_t k = 0; k < kInternalChannelCount; ++k) {
        float* x = ch[k];
        if (!row.present[k]) {
            block_zero(x, n);
            continue;
        }
        for (uint32_t i = 0; i < kAmbraBlock; i += 4)
            lanes_store(x + i, lanes_load(x + i) * g);
    }
}

// The block body is inlined twice: once for full 16-frame blocks, where every
// loop has a constant trip count, and once for a shorter remainder block.
QORTECH_FORCE_INLINE void ProcessBlock(AmbraEngine& e, uint32_t n)
{
    AmbraSettings& s = e.settings;
    float* const* ch = e.in;
    const InputLayout layout = input_layout(s.inputMode, kFallbackLayout);
    const bool on = s.processEnable != 0;

    InputStage(layout, ch, on, s.inputGain, n);
    if (on) {
        bool subLowvaneDone = false;
        // A stereo source on a stereo or headphone output takes the stereo path.
        if (layout == InputLayout::k2_0_1 && (s.outputMode & ~(kOutSub | kOutFlag)) == kMaskStereo)
            StereoPath(e, ch, n);
        else
            subLowvaneDone = MultichannelPath(e, ch, layout, n);
        CommonTail(e, ch, n, subLowvaneDone);
    } else {
        layout_bypass_mix<BypassProduct::kSampleGainFactor>(layout, layout_channels(ch), s.bypassGain, n);
    }
    for (uint32_t j = 0; j < 6; ++j) {
        if (on && (s.outputMode & (1u << j))) {
            if (s.outputGain != 1.0f) // x * 1 is x
                block_scale(e.out[j], s.outputGain, n);
        } else if (j >= 2 && (e.delivered & (1u << j)))
            block_zero(e.out[j], n);
    }
}

QORTECH_FORCE_INLINE void ProcessAnyBlock(AmbraEngine& e, uint32_t n)
{
    if (n == kAmbraBlock)
        ProcessBlock(e, kAmbraBlock);
    else
        ProcessBlock(e, n);
}

#if defined(QORTECH_AVX2)
// The same body in AVX2 encoding: three-operand forms spare the fused loops
// their register copies; the operations per lane are the baseline's.
QORTECH_AVX2_TARGET void ProcessAnyBlockAvx2(AmbraEngine& e, uint32_t n) { ProcessAnyBlock(e, n); }
#endif

// The run form: the stages of StereoPath, CommonTail and ProcessBlock's
// output gain that the run form's settings reach, in the same order per
// sample.
QORTECH_FORCE_INLINE void StereoRun(AmbraEngine& e, const float* const* in, uint32_t n, uint32_t phase)
{
    AmbraSettings& s = e.settings;
    AmbraCoefficients& c = e.coefficients;
    float* L = e.run[0];
    float* R = e.run[1];
    // The host's three rows as the block driver takes them in, the input
    // gain on each, L = L + Sub, then the limiter's 0.25 pad (x * 1 is x
    // without it).
    const float* inL = in[0] ? in[0] : e.silence;
    const float* inR = in[1] ? in[1] : e.silence;
    const float* inSub = in[2] ? in[2] : e.silence;
    const float gain = s.inputGain;
    const bool limiter = s.limiter.enable != 0;
    const float pad = limiter ? 0.25f : 1.0f;
    for (uint32_t i = 0; i < n; ++i) {
        const float sub = block_kept(inSub[i]) * gain;
        L[i] = pad * (block_kept(inL[i]) * gain + sub);
        R[i] = pad * (block_kept(inR[i]) * gain + sub);
    }
    lowvane_set_detector_scale(s.lowvaneMain, limiter ? 4.0f : 0.0f);
    StereoEnhanceSet set;
    StereoEnhanceSetUp(s, set);
    // At unit limiter gain the loop's last pass takes the limiter's quick
    // check and scaling and the output gain.
    LimiterQuickPass quick;
    quick.on = limiter && s.limiter.state->gain == 1.0f;
    quick.outputGain = s.outputGain;
    quick.gain = splat(s.outputGain);
    StereoEnhanceRun(e, set, L, R, n, phase, quick);
    const uint32_t completed = (phase + n) / kAmbraBlock; // grid blocks the run completes
    if (quick.on && !quick.quiet) {                       // the loop's output again, for the limiter's sample loop
        for (uint32_t i = 0; i < n; ++i) {
            L[i] = e.frames[i][1];
            R[i] = e.frames[i][2];
        }
    }
    if (!quick.on || !quick.quiet) {
        // The limiter's gain and the chain's own flush list do not depend on
        // where the blocks end (the stereo path leaves the chain's filters alone).
        if (limiter)
            ambra_limiter_process(s.limiter, L, R, n, 4.0f); // then L = 4*L, R = 4*R
        if (s.outputGain != 1.0f) {
            block_scale(L, s.outputGain, n);
            block_scale(R, s.outputGain, n);
        }
    }
    c.blockEnds = true;
    for (uint32_t k = 0; k < completed; ++k)
        denormal_sweep_step(c.sweep);
}

#if defined(QORTECH_AVX2)
QORTECH_AVX2_TARGET void StereoRunAvx2(AmbraEngine& e, const float* const* in, uint32_t n, uint32_t phase)
{
    StereoRun(e, in, n, phase);
}
#endif

} // namespace

void ambra_process_block(AmbraEngine& e, uint32_t n, bool ends)
{
    e.coefficients.blockEnds = ends;
#if defined(QORTECH_AVX2)
    if (SimdLevel() == kSimdAvx2) {
        ProcessAnyBlockAvx2(e, n);
        return;
    }
#endif
    ProcessAnyBlock(e, n);
}

bool ambra_stereo_run_ready(const AmbraEngine& e)
{
    const AmbraSettings& s = e.settings;
    return s.processEnable != 0 && input_layout(s.inputMode, kFallbackLayout) == InputLayout::k2_0_1 &&
           (s.outputMode & ~kOutFlag) == kMaskStereo && StereoEnhanceFusable(s) &&
           LaggedFlushable(*s.lowvaneMain.state);
}

void ambra_process_stereo_run(AmbraEngine& e, const float* const* in, uint32_t n, uint32_t phase)
{
#if defined(QORTECH_AVX2)
    if (SimdLevel() == kSimdAvx2) {
        StereoRunAvx2(e, in, n, phase);
        return;
    }
#endif
    StereoRun(e, in, n, phase);
}

} // namespace qortech
