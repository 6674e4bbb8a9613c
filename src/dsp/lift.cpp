/*
 * Runs one first-order filter over a buffer and scales the result by a level, leaving the mix with
 * the dry signal to the caller. lift_load must come first: it links one of three constant
 * coefficient sets and registers the filter word for the denormal sweep. Until then the output is
 * zero.
 */
#include "dsp/lift.hpp"

#include "framework/channels.hpp"

#include <algorithm>
#include <cmath>

namespace qortech {

namespace {

const FirstOrderSection kLift32000{1.86281645f, 0.867239654f, -1.86281645f};
const FirstOrderSection kLift44100{1.89744771f, 0.901953161f, -1.89744771f};
const FirstOrderSection kLift48000{1.90504766f, 0.909571111f, -1.90504766f};

} // namespace

const FirstOrderSection& lift_coefficients(uint32_t rate)
{
    switch (BucketSampleRate(rate)) {
    case 32000: return kLift32000;
    case 44100: return kLift44100;
    default: return kLift48000;
    }
}

void lift_load(LiftState& st, uint32_t rate)
{
    st.coefs = &lift_coefficients(rate);
    st.s = FirstOrderState{0.0f};
    denormal_sweep_clear(st.sweep);
    denormal_sweep_add(st.sweep, &st.s.s);
}

void lift_load(LiftRecord& rec, LiftState& storage, uint32_t rate)
{
    rec.state = &storage;
    lift_load(storage, rate);
}

void lift_run(LiftState& st, float level, const float* in, float* out, uint32_t n)
{
    if (!st.coefs) {
        std::fill(out, out + n, 0.0f);
        return;
    }
    LiftRunner run(st, level);
    for (uint32_t i = 0; i < n; ++i)
        out[i] = run(in[i]);
    // The runner worked on a copy of the filter word, so the copy goes back before the sweep step,
    // which flushes the word held in the state.
    run.Store(st);
    lift_end_block(st);
}

void lift_process(LiftRecord& rec, float* x, uint32_t n)
{
    if (!rec.state) {
        std::fill(x, x + n, 0.0f);
        return;
    }
    lift_run(*rec.state, rec.level, x, x, n);
}

} // namespace qortech
