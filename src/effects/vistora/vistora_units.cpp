#include "effects/vistora/vistora_units.hpp"

#include <cmath>

namespace qortech {

void crestal_unit_load(CrestalUnitRecord& rec, CrestalUnitState& st, const VistoraRateTables& t)
{
    rec.link = &st;
    st.section = &t.crestal;
    st.state = {0.0f, 0.0f};
    denormal_sweep_clear(st.sweep);
    denormal_sweep_add(st.sweep, &st.state.s0);
    denormal_sweep_add(st.sweep, &st.state.s1);
}

void voxlift_unit_load(VoxliftUnitRecord& rec, VoxliftUnitState& st, const VistoraRateTables& t)
{
    rec.link = &st;
    st.section = &t.voxlift;
    st.state.s = 0.0f;
    denormal_sweep_clear(st.sweep);
    denormal_sweep_add(st.sweep, &st.state.s);
}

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

void widener_load(WidenerRecord& rec, WidenerState& st, const VistoraRateTables& t)
{
    rec.link = &st;
    Qor3DState& q = st.render;
    q.table = &qor3d_rate_table(t.rate);
    // A selector other than 0 or 1 keeps the set chosen before (the
    // coefficient block starts on speakers, high).
    if (q.sideIndex >= kQor3DSideSetCount)
        q.sideIndex = kQor3DSpeakersHigh;
    q.side = {0.0f, 0.0f};
    q.sideAllPass.s = 0.0f;
    q.singleSum.s = 0.0f;
    // The unit's list holds 13 words: the last three all-pass words stay off it.
    denormal_sweep_clear(st.sweep);
    denormal_sweep_add(st.sweep, &q.side.s0);
    denormal_sweep_add(st.sweep, &q.side.s1);
    denormal_sweep_add(st.sweep, &q.sideAllPass.s);
    denormal_sweep_add(st.sweep, &q.singleSum.s);
    for (BiquadState& b : q.singleSide) {
        b = {0.0f, 0.0f};
        denormal_sweep_add(st.sweep, &b.s0);
        denormal_sweep_add(st.sweep, &b.s1);
    }
    for (AllPassState& a : q.allPass) {
        a.s = 0.0f;
        denormal_sweep_add(st.sweep, &a.s);
    }
    widener_select(rec);
}

void crestal_unit_process(const CrestalUnitRecord& rec, const float* x, float* out, uint32_t n)
{
    CrestalUnitState* st = rec.link;
    if (!st) {
        for (uint32_t i = 0; i < n; ++i)
            out[i] = 0.0f;
        return;
    }
    biquad_process(*st->section, st->state, x, out, n);
    const float level = rec.level;
    for (uint32_t i = 0; i < n; ++i)
        out[i] = out[i] * 4.0f * level;
    denormal_sweep_step(st->sweep);
}

void voxlift_unit_process(const VoxliftUnitRecord& rec, const float* x, float* out, uint32_t n)
{
    VoxliftUnitState* st = rec.link;
    if (!st) {
        for (uint32_t i = 0; i < n; ++i)
            out[i] = 0.0f;
        return;
    }
    first_order_process(*st->section, st->state, x, out, n);
    const float level = rec.level;
    for (uint32_t i = 0; i < n; ++i)
        out[i] = out[i] * level;
    denormal_sweep_step(st->sweep);
}

void crestal_unit_add(const CrestalUnitRecord& rec, float* x, float* scratch, uint32_t n)
{
    crestal_unit_process(rec, x, scratch, n);
    for (uint32_t i = 0; i < n; ++i)
        x[i] = x[i] + scratch[i];
}

void voxlift_unit_add(const VoxliftUnitRecord& rec, float* x, float* scratch, uint32_t n)
{
    voxlift_unit_process(rec, x, scratch, n);
    for (uint32_t i = 0; i < n; ++i)
        x[i] = x[i] + scratch[i];
}

void crestal_unit_add_pair(const CrestalUnitRecord& r0, float* x0, const CrestalUnitRecord& r1, float* x1, uint32_t n)
{
    CrestalUnitState* p = r0.link;
    CrestalUnitState* q = r1.link;
    if (!p || !q || p == q) {
        float tmp[64];
        for (uint32_t pos = 0; pos < n; pos += 64) {
            const uint32_t m = n - pos < 64 ? n - pos : 64;
            crestal_unit_add(r0, x0 + pos, tmp, m);
            crestal_unit_add(r1, x1 + pos, tmp, m);
        }
        return;
    }
    // Both biquads side by side, each with the arithmetic of biquad_process,
    // then y*4*level added to the input.
    const BiquadSection& a = *p->section;
    const BiquadSection& b = *q->section;
    const float la = r0.level, lb = r1.level;
    float a0 = p->state.s0, a1 = p->state.s1, b0 = q->state.s0, b1 = q->state.s1;
    for (uint32_t i = 0; i < n; ++i) {
        const float u = x0[i], v = x1[i];
        const float ya = a.c0 * u + a0;
        const float yb = b.c0 * v + b0;
        a0 = a.c1 * ya + a.c2 * u + a1;
        b0 = b.c1 * yb + b.c2 * v + b1;
        a1 = a.c3 * ya + a.c4 * u;
        b1 = b.c3 * yb + b.c4 * v;
        x0[i] = u + ya * 4.0f * la;
        x1[i] = v + yb * 4.0f * lb;
    }
    p->state = {a0, a1};
    q->state = {b0, b1};
    denormal_sweep_step(p->sweep);
    denormal_sweep_step(q->sweep);
}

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
    const float floor = rec.level * -0.75f + 1.0f;
    for (uint32_t i = 0; i < n; ++i) {
        const float x = left[i], y = right[i];
        const float a = x * g, b = y * g;
        left[i] = a;
        right[i] = b;
        const float p = std::fmax(std::fabs(a), std::fabs(b));
        if (p <= 0.25f) {
            if (g < 1.0f) {
                g = g * r + g;
                if (g > 1.0f)
                    g = 1.0f;
            }
        } else {
            g = (1.0f - (p - 0.25f) * 0.2f) * g;
            if (g < floor)
                g = floor;
            left[i] = g * x;
            right[i] = g * y;
        }
    }
    st->gain = g;
}

void widener_select(WidenerRecord& rec)
{
    WidenerState* st = rec.link;
    if (!st || rec.filterSelector > 1)
        return;
    const bool high = rec.filterSelector == 1;
    if (rec.flag67)
        st->render.sideIndex = high ? kQor3DHeadphoneHigh : kQor3DHeadphoneLow;
    else
        st->render.sideIndex = high ? kQor3DSpeakersHigh : kQor3DSpeakersLow;
}

void widener_process(const WidenerRecord& rec, float* left, float* right, uint32_t n)
{
    WidenerState* st = rec.link;
    if (!st)
        return;
    // The extreme mode's factor follows the level as it stands at this block.
    st->render.spaceFactor = qor3d_space_factor(rec.level);
    if (const BiquadSection* side = qor3d_side_set(st->render))
        qor3d_render(st->render, *side, rec.mode, rec.flag67 != 0, rec.level, rec.midLevel, left, right, n);
    denormal_sweep_step(st->sweep);
}

} // namespace qortech
