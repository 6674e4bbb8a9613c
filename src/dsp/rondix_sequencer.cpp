/*
 * Turns the latched detector sums into steering gains through a state machine that does one short
 * piece of work per call. Logarithms of paired sums are subtracted to give level ratios, which are
 * smoothed, shaped and turned back into linear gains. Every result passes from one position to a
 * later one through DecoderState, so the positions must run in order and the sums must hold still
 * until position 5 has read them. Smoothers, histories and confidence carry over from cycle to
 * cycle.
 */
#include "dsp/rondix_decoder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qortech {
namespace {

float Clamp4(float v) { return std::min(std::max(v, -4.0f), 0.0f); }
float Max3(float a, float b, float c) { return std::max(std::max(a, b), c); }

// Moves q up only when both ratios sit in a narrow window and are steady; inside the window but
// unsteady, q holds, and outside it q falls. From 0, full confidence takes 58 steady cycles (1 /
// 0.0173).
void UpdateConfidence(DecoderState& st)
{
    const float ra = std::fabs(st.rlS);
    const float fbS = st.fbS;
    const float* hr = st.historyRa;
    const float* hf = st.historyFb;
    if (fbS > -0.118f && fbS < -0.09f && ra > 0.012f && ra < 0.024f) {
        // Entry 7 is the value from eight cycles ago, and the sign tests ask whether the latest
        // two changes went the same way. After a reset the zero history fails the first test, as
        // ra exceeds 0.012.
        const bool steady = std::fabs(ra - hr[7]) < 0.002f &&
                            ((ra - hr[0] >= -0.0005f) == (hr[0] - hr[1] >= -0.0005f)) &&
                            std::fabs(fbS - hf[7]) < 0.004f &&
                            ((fbS - hf[0] >= -0.0005f) == (hf[0] - hf[1] >= -0.0005f));
        if (steady)
            st.q = st.q + 0.0173f;
    } else {
        st.q = st.q - 0.0173f;
    }
    st.q = std::min(std::max(st.q, 0.0f), 1.0f);
    // The shift comes after the comparisons, which need entry 0 to be the previous cycle; the
    // ranges overlap, hence memmove.
    std::memmove(st.historyRa + 1, st.historyRa, 7 * sizeof(float));
    std::memmove(st.historyFb + 1, st.historyFb, 7 * sizeof(float));
    st.historyRa[0] = ra;
    st.historyFb[0] = fbS;
}

// The steps of one analysis cycle, by position: 0 to 5 take the period's
// detector sums into the log domain, 6 to 11 smooth them and derive the
// steering quantities, 12 to 20 compute the nine target gains, 22 starts the
// ramp towards them and the positions after it advance the current gains.

void MeasureStep(DecoderState& st, int32_t pos, bool full)
{
    switch (pos) {
    case 0: st.bk = full ? Log2Approx(st.sum[kSumE2R]) : 0.0f; break;
    case 1:
        if (full) {
            st.bk = st.bk - Log2Approx(st.sum[kSumE2L]);
            st.bkS = 0.6966f * st.bk + 0.57f * st.bkS;
        } else {
            st.bk = 0.0f;
            st.bkS = 0.0f;
        }
        break;
    case 2: st.rl = Log2Approx(st.sum[kSumER]); break;
    case 3:
        st.rl = st.rl - Log2Approx(st.sum[kSumEL]);
        // The weights sum to more than one, so a constant ratio settles at 0.345 / 0.25 = 1.38
        // times its value.
        st.rlS = 0.345f * st.rl + 0.75f * st.rlS;
        break;
    case 4: st.fb = Log2Approx(st.sum[kSumES]); break;
    case 5:
        st.fb = st.fb - Log2Approx(st.sum[kSumED]);
        st.fbS = 0.345f * st.fb + 0.75f * st.fbS;
        break;
    default: break;
    }
}

void SmoothingStep(DecoderState& st, int32_t pos, uint32_t mode, bool cinema, bool full)
{
    switch (pos) {
    case 6:
        st.a = 0.5f * (full ? st.bkS : 0.0f);
        st.f13 = 1.3f * st.fbS;
        st.m = 2.0f * Max3(std::fabs(st.a), std::fabs(st.rlS), std::fabs(st.f13));
        break;
    case 7: {
        const float cap = cinema ? 0.31143075f : 0.15571538f;
        float v = std::min(std::max(st.m, 0.072667174f), cap);
        // Tests m itself because v is already clamped. A near-zero m gives v = 1 and the fastest
        // smoothing, c1 about 0.28, against 0.995 at the lower clamp.
        if (st.m < 0.0007266718f)
            v = 1.0f;
        st.c1 = 1.051326f - 0.771407f * v;
        st.c1Complement = 1.0f - st.c1;
        st.c2 = 1.024525f - 0.368133f * v;
        st.c2Complement = 1.0f - st.c2;
        // Doubled only now, since step 6 compares the single value and step 8 smooths the doubled
        // one.
        st.f13 = 2.0f * st.f13;
        break;
    }
    case 8:
        st.fbA = st.c2Complement * st.f13 + st.c2 * st.fbA;
        // Must run before q is read below.
        UpdateConfidence(st);
        if (st.fbA >= 0.0f) {
            st.u = 0.0f;
            st.fp = st.fbA;
            st.bq = 0.0f;
        } else {
            const float w = st.q - st.fbA;
            // The quadratic stays below zero until w reaches about 0.17, so u is 0 up to there.
            st.u = std::max(0.0f, (1.3486135f * w + 0.0335188f) * w - 0.0444056f);
            st.fp = 0.0f;
            st.bq = (mode & kRondixRear) ? 0.0f : -st.fbA;
        }
        break;
    case 9: {
        const float upper = 0.24395409f;
        const float b = std::min(std::max(st.bq, 0.16298209f), upper);
        st.gb = 0.91177356f * b - 0.14430588f;
        // Exact equality works because the clamp returns upper itself. This replaces step 7's c1
        // before bkA uses it; c2 keeps its value.
        if (b == upper) {
            st.c1 = 0.99527f;
            st.c1Complement = 0.00473f;
        }
        st.bkA = st.c1 * st.bkA + st.c1Complement * st.a;
        // gb runs from about 0.0043 to 0.0781, so bkA is scaled by 1.1 to 20. At most one of xp
        // and xn is non-zero.
        const float x = 256.0f * st.gb * st.bkA;
        st.xp = std::max(x, 0.0f);
        st.xn = std::max(-x, 0.0f);
        break;
    }
    case 10: {
        st.rlA = st.c2Complement * st.rlS + st.c2 * st.rlA;
        const float y = 128.0f * st.gb * st.rlA;
        st.yp = std::max(y, 0.0f);
        st.yn = std::max(-y, 0.0f);
        st.h = 0.5f * st.rlA;
        break;
    }
    case 11: {
        st.ha = std::fabs(st.h);
        st.cl = cinema ? 0.5f * st.ha + 0.015571537f - 0.075f * st.fp : 0.015571537f;
        // With fp = 0 both eL and eR are at least 0.1557, which holds the cinema cancel gains to
        // 10^-3 or less; a growing fp lifts that limit.
        const float wf = 0.15571538f - 1.5f * st.fp;
        st.eR = Max3(st.h, 0.0f, wf);
        st.eL = Max3(-st.h, 0.0f, wf);
        break;
    }
    default: break;
    }
}

void TargetStep(DecoderState& st, int32_t pos, uint32_t mode, bool cinema)
{
    float* target = st.target;
    switch (pos) {
    case 12: {
        const float u = st.u;
        // The quartic starts near 0.998 at u = 0 and turns upwards again past this limit, so a
        // constant takes over.
        if (u <= 0.12222f) {
            const float u2 = u * u, u3 = u2 * u, u4 = u3 * u;
            target[kGainFront] = 857.0f *
                                 (0.6388448f * u4 + 0.0011647f - 0.0013519f * u - 0.1951225f * u2 + 0.999218f * u3);
        } else {
            target[kGainFront] = 0.01f;
        }
        break;
    }
    case 13: target[kGainCancelRight] = cinema ? Exp10Approx(Clamp4(-19.26592f * st.eL)) : 0.0f; break;
    case 14: target[kGainCancelLeft] = cinema ? Exp10Approx(Clamp4(-19.26592f * st.eR)) : 0.0f; break;
    case 15:
        if (mode & kRondixSmoothedSurround) {
            const float z = 32.0f * st.fp * st.ha;
            // Separate weights for rising and falling z; zS keeps its last value while the mode
            // bit is off.
            const float* ab = z > st.zS ? st.zsRise : st.zsFall;
            st.zS = ab[1] * st.zS + ab[0] * z;
            target[kGainSurround] = Exp10Approx(Clamp4(-7.706368f * (st.zS + st.ha)));
        } else {
            target[kGainSurround] = Exp10Approx(Clamp4(-7.706368f * st.ha));
        }
        break;
    // Outside the cinema types this copies the surround target, so step 15 has to come first.
    case 16: target[kGainCentre] = cinema ? Exp10Approx(Clamp4(-19.26592f * st.cl)) : target[kGainSurround]; break;
    case 17:
    case 18:
    case 19:
    case 20: {
        const float k = cinema ? -7.706368f : -2.71f;
        switch (pos) {
        case 17: target[kGainCrossA] = Exp10Approx(Clamp4(k * st.xp)); break;
        case 18: target[kGainLs] = Exp10Approx(Clamp4(k * st.yp)); break;
        case 19: target[kGainCrossB] = Exp10Approx(Clamp4(k * st.xn)); break;
        default: target[kGainRs] = Exp10Approx(Clamp4(k * st.yn)); break;
        }
        break;
    }
    default: break;
    }
}

void RampStep(DecoderState& st, int32_t pos)
{
    float* target = st.target;
    switch (pos) {
    case 21: break;
    case 22:
        for (uint32_t g = 0; g < kSteeringGainCount; ++g) {
            // Restarts from the target minus the whole ramp, so rounding from earlier additions is
            // not carried on.
            const float d = (target[g] - st.current[g]) * st.rampReciprocal;
            st.current[g] = target[g] - d * st.rampF;
            st.increment[g] = d;
        }
        break;
    default:
        // Positions 23 to N + 22 make N additions, which complete only if N + 22 is below the
        // period. Afterwards the gains hold until the next position 22.
        if (pos <= st.ramp + 22)
            for (uint32_t g = 0; g < kSteeringGainCount; ++g)
                st.current[g] = st.current[g] + st.increment[g];
        break;
    }
}

} // namespace

float Log2Approx(float x)
{
    float v = std::max(x, 4.656612873077392578125e-10f); // 2^-31
    int32_t e = 0;
    // The floor limits this to 30 doublings, each worth 1/32. For x = 0.25, one doubling gives v =
    // 0.5 and a result of about -0.0622, against an exact -0.0625.
    while (v < 0.5f) {
        v = 2.0f * v;
        e = e - 1;
    }
    return (0.12477448f - 0.04215279f * v) * v - 0.08282631f + static_cast<float>(e) * 0.03125f;
}

float Exp10Approx(float x)
{
    int k;
    if (x >= -1.0f)
        k = 0;
    else if (x >= -2.0f)
        k = 1;
    else if (x >= -3.0f)
        k = 2;
    else
        k = 3;
    // Example: x = -2.5 gives k = 2 and v = -0.5, p is about 0.3162 and the result 0.00316. At v =
    // -1 p is about 0.1, so neighbouring decades meet.
    const float v = x + static_cast<float>(k);
    const float p = (((0.391355f * v + 1.481234f) * v + 2.4720685f) * v + 2.2821896f) * v + 1.0f;
    switch (k) {
    case 0: return p;
    case 1: return p * 0.1f;
    case 2: return p * 0.01f;
    default: return p * 0.001f;
    }
}

void rondix_sequencer_step(DecoderState& st, uint32_t mode, bool full)
{
    const bool cinema = RondixCinemaType(mode);
    const int32_t pos = st.position;
    if (pos < 6)
        MeasureStep(st, pos, full);
    else if (pos < 12)
        SmoothingStep(st, pos, mode, cinema, full);
    else if (pos < 21)
        TargetStep(st, pos, mode, cinema);
    else
        RampStep(st, pos);
    st.position = pos + 1 >= st.period ? 0 : pos + 1;
}

} // namespace qortech
