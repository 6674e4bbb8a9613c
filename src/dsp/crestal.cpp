/*
 * Links a filter state to its rate's shared high-pass set, then filters blocks in place; until a
 * load, processing gives silence.
 */
#include "dsp/crestal.hpp"

#include "framework/channels.hpp"

#include <algorithm>
#include <cmath>

namespace qortech {

namespace {

// In each set the first, third and fifth values run 1 : -2 : 1, so they sum to zero and a constant
// input dies away.
const BiquadSection kCrestal32000{0.740911424f, 1.47347248f, -1.48182285f, -0.50851512f, 0.740911424f};
const BiquadSection kCrestal44100{0.802387357f, 1.59531248f, -1.60477471f, -0.615221083f, 0.802387357f};
const BiquadSection kCrestal48000{0.816104472f, 1.62367117f, -1.63220894f, -0.640746832f, 0.816104472f};

} // namespace

const BiquadSection& crestal_coefficients(uint32_t rate)
{
    switch (BucketSampleRate(rate)) {
    case 32000: return kCrestal32000;
    case 44100: return kCrestal44100;
    default: return kCrestal48000;
    }
}

void crestal_load(CrestalState& st, uint32_t rate)
{
    st.coefs = &crestal_coefficients(rate);
    st.s = BiquadState{0.0f, 0.0f};
    // The sweep refers to this state's own words: clearing first keeps a reload from adding them
    // twice.
    denormal_sweep_clear(st.sweep);
    denormal_sweep_add(st.sweep, &st.s.s0);
    denormal_sweep_add(st.sweep, &st.s.s1);
}

void crestal_load(CrestalRecord& rec, CrestalState& storage, uint32_t rate)
{
    // Only borrowed, so storage must outlive the record's use.
    rec.state = &storage;
    crestal_load(storage, rate);
}

void crestal_process(CrestalRecord& rec, float* x, uint32_t n)
{
    if (!rec.state) {
        std::fill(x, x + n, 0.0f);
        return;
    }
    // rec.enable is not consulted here; the caller decides.
    crestal_run(*rec.state, rec.level, x, x, n);
}

} // namespace qortech
