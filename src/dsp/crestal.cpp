#include "dsp/crestal.hpp"

#include "framework/channels.hpp"

#include <algorithm>
#include <cmath>

namespace qortech {

namespace {

const BiquadSection kCrestal32000{0.740911424f, 1.47347248f, -1.48182285f, -0.50851512f, 0.740911424f};
const BiquadSection kCrestal44100{0.802387357f, 1.59531248f, -1.60477471f, -0.615221083f, 0.802387357f};
const BiquadSection kCrestal48000{0.816104472f, 1.62367117f, -1.63220894f, -0.640746832f, 0.816104472f};

} // namespace

const BiquadSection& crestal_coefficients(uint32_t rate)
{
    switch (BucketSampleRate(rate)) {
    case 32000:
        return kCrestal32000;
    case 44100:
        return kCrestal44100;
    default:
        return kCrestal48000;
    }
}

void crestal_load(CrestalState& st, uint32_t rate)
{
    st.coefs = &crestal_coefficients(rate);
    st.s = BiquadState{0.0f, 0.0f};
    st.flushIndex = 0;
}

void crestal_load(CrestalRecord& rec, CrestalState& storage, uint32_t rate)
{
    rec.state = &storage;
    crestal_load(storage, rate);
}

void crestal_run(CrestalState& st, float level, const float* in, float* out, uint32_t n)
{
    if (!st.coefs) {
        std::fill(out, out + n, 0.0f);
        return;
    }
    CrestalRunner run(st, level);
    for (uint32_t i = 0; i < n; ++i)
        out[i] = run(in[i]);
    run.Store(st);
    crestal_end_block(st);
}

void crestal_end_block(CrestalState& st)
{
    float* cell = st.flushIndex == 0 ? &st.s.s0 : &st.s.s1;
    if (std::fabs(*cell) < kDenormalFloor)
        *cell = 0.0f;
    st.flushIndex = st.flushIndex == 0 ? 1 : 0;
}

void crestal_process(CrestalRecord& rec, float* x, uint32_t n)
{
    if (!rec.state) {
        std::fill(x, x + n, 0.0f);
        return;
    }
    crestal_run(*rec.state, rec.level, x, x, n);
}

} // namespace qortech
