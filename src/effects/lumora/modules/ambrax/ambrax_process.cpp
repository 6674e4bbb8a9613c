// The Ambra-X core's per-rate steps and its block.
#include "ambrax_core.hpp"

#include "dsp/common.hpp"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace qortech {

namespace {

// The side (1 to 3) and surround (1 to 3) networks of a rate, first order
// {b0, b1, c1}.
struct AmbraXRateSections {
    // Rows with b1 = -b0 block DC (high-pass), rows with b1 = b0 block half the sample rate
    // (low-pass). Each has close to unity gain in its pass band: for the second row at 48000, 2 *
    // 0.01285 / (1 - 0.97429) is about 1.
    float side[3][3];
    float surround[3][3];
};

constexpr AmbraXRateSections kSections48000 = {
    {{0.996873856f, -0.996873856f, 0.993749619f},
     {0.0128517151f, 0.0128517151f, 0.974292755f},
     {0.678661346f, -0.678661346f, 0.3573246f}},
    {{0.467819214f, -0.467819214f, -0.0643596649f},
     {0.396615982f, 0.396615982f, 0.206764221f},
     {0.0587387085f, 0.0587387085f, 0.882518768f}},
};
constexpr AmbraXRateSections kSections44100 = {
    {{0.996599197f, -0.996599197f, 0.993200302f},
     {0.0139732361f, 0.0139732361f, 0.972049713f},
     {0.659908295f, -0.659908295f, 0.319818497f}},
    {{0.429765701f, -0.429765701f, -0.14046669f},
     {0.421827316f, 0.421827316f, 0.15634346f},
     {0.0636177063f, 0.0636177063f, 0.87276268f}},
};
constexpr AmbraXRateSections kSections32000 = {
    {{0.995319366f, -0.995319366f, 0.99064064f},
     {0.0191555023f, 0.0191555023f, 0.961685181f},
     {0.584716797f, -0.584716797f, 0.169433594f}},
    {{0.233167648f, -0.233167648f, -0.533660889f},
     {0.532381058f, 0.532381058f, -0.0647640228f},
     {0.0857219696f, 0.0857219696f, 0.828554153f}},
};

constexpr float kPlainNetworkGain = 0.56f; // each network's stand-in with the filters off

inline void Scale(float* x, int32_t n, float g)
{
    // Unity gain skips the pass over the buffer.
    if (g != 1.0f)
        ScaleSamples(x, n, g);
}

inline void Copy(const float* from, float* to, int32_t n)
{
    // Equal pointers mean in-place processing, where there is nothing to move.
    if (from != to)
        CopySamples(from, to, n);
}

// Shared by the three rates. The enhancers and sections are loaded even when Deepra or Qor3D
// fails; it is the rate field that decides whether the core runs.
int32_t Prepare(AmbraXCore& c, uint32_t rate, const AmbraXRateSections& t)
{
    const float* lift = FineLiftSectionFor(rate);
    const float* crestal = FineCrestalSectionFor(rate);
    for (EnhancerParams* e : {c.voxlift, c.elevoL, c.elevoR})
        EnhancerLoad(*e, lift);
    for (EnhancerParams* e : {c.crestalL, c.crestalR})
        EnhancerLoad(*e, crestal);
    int32_t r = DeepraPrepare(*c.deepra, rate);
    if (r == kQorOk)
        r = Qor3DPrepare(*c.qor3d, rate);
    for (int k = 0; k < 3; ++k) {
        // The core keeps pointers into the table, not copies, so t must outlive it; the tables at
        // namespace scope do.
        c.sideSections[k] = t.side[k];
        c.surroundSections[k] = t.surround[k];
    }
    // State built up under the old coefficients would sound as a transient under the new ones.
    std::memset(c.history, 0, kAmbraXHistoryFloats * sizeof(float));
    // A rate of 0 makes AmbraXCoreProcess pass its input through, so a half-prepared chain is
    // never run.
    c.rate = r == kQorOk ? rate : 0;
    return r;
}

// Zeroes a state that has decayed below kStateFloor, so that silence does not leave the recursions
// working on ever smaller values.
inline void FlushTiny(float& v)
{
    if (std::fabs(static_cast<double>(v)) < kStateFloor)
        v = 0.0f;
}

// One sample through a first-order {b0, b1, c1} or second-order {b0, b1,
// b2, c1, c2} section in the transposed form, as the common routines run it.
struct First {
    // The state is a local copy of the history; callers write it back after the block. c1 is
    // added, not subtracted, so the gain at DC is (b0 + b1) / (1 - c1).
    float b0, b1, c1, s;
    explicit First(const float* k, float state) : b0(k[0]), b1(k[1]), c1(k[2]), s(state) {}
    float operator()(float x)
    {
        const float y = b0 * x + s;
        s = b1 * x + c1 * y;
        return y;
    }
};
struct Second {
    float b0, b1, b2, c1, c2, s0, s1;
    Second(const float* k, const float* state)
        : b0(k[0]), b1(k[1]), b2(k[2]), c1(k[3]), c2(k[4]), s0(state[0]), s1(state[1])
    {}
    float operator()(float x)
    {
        const float y = b0 * x + s0;
        // s0 needs the previous s1, so it has to be updated before s1 is overwritten.
        s0 = b1 * x + s1 + c1 * y;
        s1 = b2 * x + c2 * y;
        return y;
    }
};

// The renderer on (L, R) in place, one pass: split, the side network, the
// centre with its lift, the mix, the surround network and pair. The
// sections' recursions step side by side; each value takes the operations
// in the order of the renderer's steps, and each state is guarded at the
// end as the common routines guard it.
template <bool Filters, bool Lift>
void Render(AmbraXCore& c, float* L, float* R, int32_t n)
{
    // Slots 0 to 2 belong to the side network and 3 to 5 to the surround network. The constructors
    // read the section pointers even with Filters off, so a successful preparation must have come
    // first.
    float* h = c.history;
    First side1(c.sideSections[0], h[0]), side2(c.sideSections[1], h[1]), side3(c.sideSections[2], h[2]);
    First sur1(c.surroundSections[0], h[3]), sur2(c.surroundSections[1], h[4]), sur3(c.surroundSections[2], h[5]);
    EnhancerParams& v = *c.voxlift;
    // Without Lift, h merely supplies three readable floats; this section is then never stepped
    // and its state is not stored.
    First lift(Lift ? v.coefficients : h, Lift ? v.history[0] : 0.0f);
    const float sideMix = c.sideMixGain, w1 = c.firstStageWeight, w2 = c.secondStageWeight;
    const float sideGain = c.sideGain, fade = c.mixFade, centre = c.centreGain, liftLevel = v.level;
    const float surroundMix = c.surroundMixGain, level = c.surroundLevel;
    // The direct path at 0.125 / mixFade, at most 1 (and 1 for a fade of
    // 0.125 or less, where the quotient would reach or pass it).
    const float g = fade > 0.125f ? 0.125f / fade : 1.0f;
    for (int32_t i = 0; i < n; ++i) {
        // Both inputs are read before either output is written, which is what allows working in
        // place.
        const float l = L[i], r = R[i];
        float cm = l + r;
        const float d0 = l - r;
        const float ls0 = d0, rs0 = -d0;
        float d = d0 * sideMix;
        if constexpr (Filters) {
            // side1 feeds two branches: side2, weighted by w2, and side3, added at unity. t itself
            // also enters with weight w1, so it must be kept while d is reused.
            const float t = side1(d);
            d = side2(t);
            d = w1 * t + w2 * d;
            d = d + side3(t);
        } else {
            d = d * kPlainNetworkGain;
        }
        d = d * sideGain;
        d = d * fade;
        cm = cm * centre;
        // The lift is taken from the centre after centreGain and added in parallel, so a lift
        // level of 0 leaves the centre unchanged.
        if constexpr (Lift)
            cm = cm + lift(cm) * liftLevel;
        // The side enters left and right with opposite signs. With equal inputs of 0.5 and the
        // default gains, d is 0 from cleared histories and each output is 0.125 * 0.5 + 0.355 =
        // 0.4175 before the lift.
        float outL = g * l + d + cm;
        float outR = g * r - d + cm;
        // rs0 is -ls0, so this is twice the left-right difference.
        float sd = ls0 - rs0;
        if constexpr (Filters) {
            // sur3 must take the unfiltered difference, so it runs before the sur1 and sur2
            // cascade overwrites sd.
            const float t = sur3(sd);
            sd = sur2(sur1(sd));
            sd = 0.34f * t + 0.665f * sd;
        } else {
            sd = sd * kPlainNetworkGain;
        }
        sd = sd * surroundMix;
        sd = sd * sideGain;
        // The surround pair is equal and opposite. With filters off, default gains, l = 1 and r =
        // 0: sd = 2 * 0.56 * 0.355 = 0.3976, ls = 0.6476, and level 0.6 raises it to about 1.036.
        float ls = 0.25f * ls0 + sd;
        ls = ls * level + ls;
        float rs = 0.25f * rs0 - sd;
        rs = rs * level + rs;
        L[i] = outL + ls;
        R[i] = outR + rs;
    }
    // With the filters off the stored states stay as they were, and the sections resume from them
    // when switched on again.
    if constexpr (Filters) {
        First* sections[6] = {&side1, &side2, &side3, &sur1, &sur2, &sur3};
        for (int k = 0; k < 6; ++k) {
            h[k] = sections[k]->s;
            FlushTiny(h[k]);
        }
    }
    if constexpr (Lift) {
        v.history[0] = lift.s;
        FlushTiny(v.history[0]);
    }
}

void Render(AmbraXCore& c, float* L, float* R, int32_t n)
{
    // The switches are read once per block and select a loop compiled without the unused branches.
    // A lift whose coefficients are not loaded counts as off.
    const bool filters = c.filterEnable != 0, lift = c.voxlift->enable != 0 && c.voxlift->coefficients != nullptr;
    if (filters && lift)
        Render<true, true>(c, L, R, n);
    else if (filters)
        Render<true, false>(c, L, R, n);
    else if (lift)
        Render<false, true>(c, L, R, n);
    else
        Render<false, false>(c, L, R, n);
}

// Crestal (x 4 level) and Elevo (x level) of each channel, made from
// (fromL, fromR) and added to (L, R) in that order; both channels in one
// pass. The sources may be the channels themselves.
void DetailTail(AmbraXCore& c, float* L, float* R, const float* fromL, const float* fromR, int32_t n)
{
    EnhancerParams& cl = *c.crestalL;
    EnhancerParams& cr = *c.crestalR;
    EnhancerParams& el = *c.elevoL;
    EnhancerParams& er = *c.elevoR;
    // Each stage has its own switch per channel, so left and right may differ.
    const bool crestalL = cl.enable != 0, crestalR = cr.enable != 0;
    const bool elevoL = el.enable != 0, elevoR = er.enable != 0;
    if (!crestalL && !crestalR && !elevoL && !elevoR)
        return;
    // Zero coefficients let a disabled stage run in the common loop without touching its
    // coefficient pointer; its output is discarded below.
    const float none[5] = {};
    Second kl(crestalL ? cl.coefficients : none, cl.history), kr(crestalR ? cr.coefficients : none, cr.history);
    First ul(elevoL ? el.coefficients : none, el.history[0]), ur(elevoR ? er.coefficients : none, er.history[0]);
    // The default Crestal level of 0.6 becomes a gain of 2.4.
    const float gl = cl.level * 4.0f, gr = cr.level * 4.0f, vl = el.level, vr = er.level;
    for (int32_t i = 0; i < n; ++i) {
        // The sources are read before L and R are written, since they may be the same buffers.
        // Crestal and Elevo both filter this source, so neither hears the other's result.
        const float xl = fromL[i], xr = fromR[i];
        const float dl = kl(xl) * gl, dr = kr(xr) * gr;
        const float el2 = ul(xl) * vl, er2 = ur(xr) * vr;
        float l = L[i], r = R[i];
        if (crestalL)
            l = l + dl;
        if (crestalR)
            r = r + dr;
        if (elevoL)
            l = l + el2;
        if (elevoR)
            r = r + er2;
        L[i] = l;
        R[i] = r;
    }
    // States go back for enabled stages alone; a disabled one keeps its history instead of the
    // state run with zero coefficients.
    if (crestalL) {
        cl.history[0] = kl.s0;
        cl.history[1] = kl.s1;
        FlushTiny(cl.history[0]);
        FlushTiny(cl.history[1]);
    }
    if (crestalR) {
        cr.history[0] = kr.s0;
        cr.history[1] = kr.s1;
        FlushTiny(cr.history[0]);
        FlushTiny(cr.history[1]);
    }
    if (elevoL) {
        el.history[0] = ul.s;
        FlushTiny(el.history[0]);
    }
    if (elevoR) {
        er.history[0] = ur.s;
        FlushTiny(er.history[0]);
    }
}

void Body(AmbraXCore& c, float* L, float* R, int32_t n, float* const B[7])
{
    Deepra& d = *c.deepra;
    // Both switches are sampled once, so the whole block takes one consistent route.
    const bool bass = d.enable != 0;
    const bool running = c.processing == 1;
    if (c.spatialFlags != kAmbraXAlternativePath) {
        if (running)
            Render(c, L, R, n);
        if (bass) {
            // Set on every block because both paths share this Deepra instance and the alternative
            // path sets it to 1. Here the bass joins L and R inside DeepraProcess, after the
            // renderer.
            d.crossoverOff = 0;
            DeepraProcess(d, L, R, n, B[0]);
        }
        DetailTail(c, L, R, L, R, n);
        return;
    }
    // The alternative path: Deepra's all-passed pair through Qor3D, its bass
    // (B0 left, B1 right; B0 alone in mono mode) added back after it.
    if (bass) {
        d.crossoverOff = 1;
        DeepraProcess(d, L, R, n, B[0]);
    }
    // Starts its scratch at B2 because B0 and B1 still hold the bass that is added back below.
    if (running)
        Qor3DProcess(*c.qor3d, L, R, L, R, n, B[2]);
    // The detail of the pair before its bass is put back.
    CopySamples(L, B[2], n);
    // B2 and B3 are free again once Qor3DProcess has returned, so they can hold the detail source.
    CopySamples(R, B[3], n);
    if (bass) {
        const float* xl = B[0];
        const float* xr = d.mode == 0 ? B[0] : B[1];
        const Qor3D& q = *c.qor3d;
        // In this Qor3D setting the pair is subtracted from the bass instead of added: bass 0.2
        // and L 0.5 give -0.3, not 0.7. The test includes running because a skipped Qor3D has not
        // altered the pair.
        if (q.variantHigh == 0 && running && q.mode == 1) {
            for (int32_t i = 0; i < n; ++i) {
                L[i] = xl[i] - L[i];
                R[i] = xr[i] - R[i];
            }
        } else {
            for (int32_t i = 0; i < n; ++i) {
                L[i] = L[i] + xl[i];
                R[i] = R[i] + xr[i];
            }
        }
    }
    DetailTail(c, L, R, B[2], B[3], n);
}

} // namespace

void AmbraXCoreClearHistory(AmbraXCore& c)
{
    // Both slots are cleared, although the first-order lift sections use just the first.
    for (EnhancerParams* e : {c.voxlift, c.elevoL, c.elevoR, c.crestalL, c.crestalR})
        e->history[0] = e->history[1] = 0.0f;
    DeepraClearHistory(*c.deepra);
    Qor3DClearHistory(*c.qor3d);
    std::memset(c.history, 0, kAmbraXHistoryFloats * sizeof(float));
}

void AmbraXCoreSaveHistory(const AmbraXCore& c, AmbraXCoreHistory& h)
{
    std::memcpy(h.sections, c.history, sizeof h.sections);
    // The order of this list fixes which enhancer owns each saved row; AmbraXCoreRestoreHistory
    // must list them identically.
    const EnhancerParams* e[5] = {c.voxlift, c.crestalL, c.crestalR, c.elevoL, c.elevoR};
    for (int k = 0; k < 5; ++k)
        std::memcpy(h.enhancers[k], e[k]->history, sizeof h.enhancers[k]);
    h.deepra = *c.deepra->state;
    std::memcpy(h.qor3d, c.qor3d->state, sizeof h.qor3d);
    // The path is saved with the state floats so that the two are restored as a matching pair.
    h.qor3dPath = c.qor3d->historyPath;
}

void AmbraXCoreRestoreHistory(AmbraXCore& c, const AmbraXCoreHistory& h)
{
    // Copies into the core's existing buffers, so the pointers and settings stay in place and only
    // signal state goes back.
    std::memcpy(c.history, h.sections, sizeof h.sections);
    EnhancerParams* e[5] = {c.voxlift, c.crestalL, c.crestalR, c.elevoL, c.elevoR};
    for (int k = 0; k < 5; ++k)
        std::memcpy(e[k]->history, h.enhancers[k], sizeof h.enhancers[k]);
    *c.deepra->state = h.deepra;
    std::memcpy(c.qor3d->state, h.qor3d, sizeof h.qor3d);
    c.qor3d->historyPath = h.qor3dPath;
}

// The rate and its table are matched by hand in these three calls; a wrong pairing would not be
// detected.
int32_t AmbraXCorePrepare48000(AmbraXCore& core) { return Prepare(core, 48000, kSections48000); }
int32_t AmbraXCorePrepare44100(AmbraXCore& core) { return Prepare(core, 44100, kSections44100); }
int32_t AmbraXCorePrepare32000(AmbraXCore& core) { return Prepare(core, 32000, kSections32000); }

int32_t AmbraXCoreProcess(AmbraXCore& c, float* inL, float* inR, float* outL, float* outR, int32_t n, float* scratch)
{
    // An empty block or a null buffer counts as success and nothing is touched.
    if (n < 1 || inL == nullptr || inR == nullptr || outL == nullptr || outR == nullptr || scratch == nullptr)
        return kQorOk;
    // Tested before the rate, so bypassGain applies to a disabled core even when it is unprepared.
    // The filter histories stand still meanwhile.
    if (c.enable == 0) {
        Copy(inL, outL, n);
        Copy(inR, outR, n);
        Scale(outL, n, c.bypassGain);
        Scale(outR, n, c.bypassGain);
        return kQorOk;
    }
    if (c.rate == 0) {
        // Unprepared (or its preparation failed): the input passes.
        Copy(inL, outL, n);
        Copy(inR, outR, n);
        return kQorOk;
    }
    // The gain is applied in the input buffers themselves, so a caller with separate output
    // buffers finds its input scaled afterwards.
    Scale(inL, n, c.inputGain);
    Scale(inR, n, c.inputGain);
    Copy(inL, outL, n);
    Copy(inR, outR, n);
    // Seven consecutive blocks of n floats; for n = 64 they start at 0, 64, 128 and so on, 448
    // floats in all.
    float* const B[7] = {scratch,         scratch + n,     scratch + 2 * n, scratch + 3 * n,
                         scratch + 4 * n, scratch + 5 * n, scratch + 6 * n};
    Body(c, outL, outR, n, B);
    Scale(outL, n, c.outputGain);
    Scale(outR, n, c.outputGain);
    return kQorOk;
}

} // namespace qortech
