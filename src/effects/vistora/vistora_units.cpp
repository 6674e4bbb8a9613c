/*
 * Loads and runs the engine's small audio units, each made of a settings record and a separate
 * state that the record points to. A loader joins the two and takes the rate's coefficients; after
 * that the process functions read settings from the record and carry their history in the state
 * from block to block. Without a state, the detail and bass units give zeros as their output,
 * while the limiter and the widener leave the audio as it is. A loader therefore has to run before
 * a unit has an effect.
 */
#include "effects/vistora/vistora_units.hpp"

#include <cmath>

namespace qortech {

// The coefficient pointer is set after the shared loader so that Vistora's set is the one that
// stays. It points into t, which must outlive the state.
void crestal_unit_load(CrestalRecord& rec, CrestalState& st, const VistoraRateTables& t)
{
    crestal_load(rec, st, t.rate);
    st.coefs = &t.crestal; // Vistora's own high-pass set
}

void voxlift_unit_load(LiftRecord& rec, LiftState& st, const VistoraRateTables& t)
{
    lift_load(rec, st, t.rate);
    st.coefs = &t.voxlift; // Vistora's own lift set
}

// The shared loader gets speaker size and level as they stand now. A size written to the record
// later reaches the state through lowvane_unit_select_size or the next load.
void lowvane_unit_load(LowvaneUnitRecord& rec, LowvaneUnitState& st, const VistoraRateTables& t)
{
    rec.link = &st;
    lowvane_load(st, t.rate, rec.speakerSize, rec.level);
    // The Vistora unit's own detector coefficients.
    st.attack = t.lowvaneAttack;
    st.release = t.lowvaneRelease;
}

void chain_limiter_load(ChainLimiterRecord& rec, ChainLimiterState& st, const VistoraRateTables& t)
{
    rec.link = &st;
    st.gain = 1.0f;
    st.recovery = t.limiterRecovery;
}

void widener_load(Qor3DRecord& rec, Qor3DState& q, const VistoraRateTables& t)
{
    rec.state = &q;
    q.table = &qor3d_rate_table(t.rate);
    // A selector other than 0 or 1 keeps the set chosen before (the
    // coefficient block starts on speakers, high).
    if (q.sideIndex >= kQor3DSideSetCount)
        q.sideIndex = kQor3DSpeakersHigh;
    q.side = {0.0f, 0.0f};
    q.sideAllPass.s = 0.0f;
    q.singleSum.s = 0.0f;
    // The unit's list holds 13 words: the last three all-pass words stay off it.
    denormal_sweep_clear(q.sweep);
    denormal_sweep_add(q.sweep, &q.side.s0);
    denormal_sweep_add(q.sweep, &q.side.s1);
    denormal_sweep_add(q.sweep, &q.sideAllPass.s);
    denormal_sweep_add(q.sweep, &q.singleSum.s);
    for (BiquadState& b : q.singleSide) {
        b = {0.0f, 0.0f};
        denormal_sweep_add(q.sweep, &b.s0);
        denormal_sweep_add(q.sweep, &b.s1);
    }
    for (uint32_t k = 0; k < 6; ++k) {
        q.allPass[k].s = 0.0f;
        if (k < 3)
            denormal_sweep_add(q.sweep, &q.allPass[k].s);
    }
    // Comes after the link above, since the call gets only the record and reaches the state
    // through it.
    qor3d_select_side_set(rec);
}

// Zeros from an unlinked unit mean that adding its output to the input changes nothing.
void crestal_unit_process(const CrestalRecord& rec, const float* x, float* out, uint32_t n)
{
    if (!rec.state) {
        for (uint32_t i = 0; i < n; ++i)
            out[i] = 0.0f;
        return;
    }
    crestal_run<kVistoraCrestalScale>(*rec.state, rec.level, x, out, n);
}

void voxlift_unit_process(const LiftRecord& rec, const float* x, float* out, uint32_t n)
{
    if (!rec.state) {
        for (uint32_t i = 0; i < n; ++i)
            out[i] = 0.0f;
        return;
    }
    lift_run(*rec.state, rec.level, x, out, n);
}

// The whole block is computed before it is added. The scratch buffer needs room for n samples and
// must not overlap x, or the input would be lost before the sum.
void crestal_unit_add(const CrestalRecord& rec, float* x, float* scratch, uint32_t n)
{
    crestal_unit_process(rec, x, scratch, n);
    for (uint32_t i = 0; i < n; ++i)
        x[i] = x[i] + scratch[i];
}

void voxlift_unit_add(const LiftRecord& rec, float* x, float* scratch, uint32_t n)
{
    voxlift_unit_process(rec, x, scratch, n);
    for (uint32_t i = 0; i < n; ++i)
        x[i] = x[i] + scratch[i];
}

// The two-lane pass needs both states and both coefficient sets. If one is missing, each channel
// goes through the single form, so a channel without a state stays unchanged while the other can
// still be processed.
void crestal_unit_add_pair(const CrestalRecord& r0, float* x0, const CrestalRecord& r1, float* x1, uint32_t n)
{
    CrestalState* p = r0.state;
    CrestalState* q = r1.state;
    if (!p || !q || !p->coefs || !q->coefs) {
        float tmp[64];
        // The pieces fit the 64-sample buffer: 150 samples run as 64, 64 and 22.
        for (uint32_t pos = 0; pos < n; pos += 64) {
            const uint32_t m = n - pos < 64 ? n - pos : 64;
            crestal_unit_add(r0, x0 + pos, tmp, m);
            crestal_unit_add(r1, x1 + pos, tmp, m);
        }
        return;
    }
    CrestalPairRunnerOf<kVistoraCrestalScale> detail(*p, r0.level, *q, r1.level);
    for (uint32_t i = 0; i < n; ++i) {
        const Lanes x = lanes(x0[i], x1[i]);
        const Lanes y = x + detail(x);
        x0[i] = lane<0>(y);
        x1[i] = lane<1>(y);
    }
    // The runner's history goes back into the states before their end-of-block step works on them.
    detail.Store(*p, *q);
    crestal_end_block(*p);
    crestal_end_block(*q);
}

// Without a state both bass buffers are zeroed, so both need room for n samples. In the
// one-channel form bass1 is not passed on and keeps its old content.
void lowvane_unit_process(LowvaneUnitRecord& rec, float* x0, float* x1, float* bass0, float* bass1, uint32_t n)
{
    LowvaneUnitState* st = rec.link;
    if (!st) {
        for (uint32_t i = 0; i < n; ++i)
            bass0[i] = bass1[i] = 0.0f;
        return;
    }
    if (rec.twoChannel)
        lowvane_run_pair(*st, rec.level, x0, x1, bass0, bass1, n);
    else
        lowvane_run(*st, rec.level, x0, x1, bass0, n);
}

// The factor is not kept in the record, so a call before the first load is lost; size and level
// are kept there and picked up by the load.
void lowvane_unit_set_side_chain(LowvaneUnitRecord& rec, float factor)
{
    if (rec.link)
        lowvane_set_detector_scale(*rec.link, factor);
}

void lowvane_unit_select_size(LowvaneUnitRecord& rec)
{
    if (rec.link)
        lowvane_select_size(*rec.link, rec.speakerSize);
}

void lowvane_unit_apply_level(LowvaneUnitRecord& rec)
{
    if (rec.link)
        lowvane_set_level(*rec.link, rec.level);
}

// Not the Ambra limiter's loop: fmax skips a NaN sample where Ambra's max lets a NaN left one set the gain.
void chain_limiter_process(const ChainLimiterRecord& rec, float* left, float* right, uint32_t n)
{
    ChainLimiterState* st = rec.link;
    if (!st)
        return;
    float g = st->gain;
    const float r = st->recovery;
    // The lowest gain allowed: level 0.75 gives 0.4375, level 1 gives 0.25, and level 0 gives 1.0,
    // which cancels any reduction.
    const float floor = rec.level * -0.75f + 1.0f;
    for (uint32_t i = 0; i < n; ++i) {
        const float x = left[i], y = right[i];
        const float a = x * g, b = y * g;
        left[i] = a;
        right[i] = b;
        const float p = std::fmax(std::fabs(a), std::fabs(b));
        if (p <= 0.25f) {
            if (g < 1.0f) {
                // The gain recovers by the fraction r per sample and stops at 1.0.
                g = g * r + g;
                if (g > 1.0f)
                    g = 1.0f;
            }
        } else {
            // A peak of 0.75 gives 1 - 0.5 * 0.2 = 0.9, so the gain drops by a tenth. From gain
            // 1.0 that sample leaves at 0.675, still above the threshold: peaks are pulled down
            // over several samples, not clipped.
            g = (1.0f - (p - 0.25f) * 0.2f) * g;
            if (g < floor)
                g = floor;
            // Starts again from the input samples, so the old gain is not applied twice.
            left[i] = g * x;
            right[i] = g * y;
        }
    }
    // Carried into the next block, so the gain does not jump at the border.
    st->gain = g;
}

void widener_process(Qor3DRecord& rec, float* left, float* right, uint32_t n)
{
    Qor3DState* st = rec.state;
    if (!st)
        return;
    // The extreme mode's factor follows the level as it stands at this block.
    qor3d_apply_space(rec);
    if (const BiquadSection* side = qor3d_side_set(*st))
        qor3d_render(*st, *side, rec.mode, rec.headphone != 0, rec.space, rec.centre, left, right, n);
    // The sweep advances even when there is no side set and the audio passed unchanged.
    denormal_sweep_step(st->sweep);
}

} // namespace qortech
