#include "dsp/sections.hpp"

namespace qortech {

// The state lives in a local for the whole block so the compiler keeps it in
// a register; each loop body is the section's formula, nothing reordered.

void first_order_process(const FirstOrderSection& c, FirstOrderState& st, const float* in, float* out, uint32_t n)
{
    const float c0 = c.c0, c1 = c.c1, c2 = c.c2;
    float s = st.s;
    for (uint32_t i = 0; i < n; ++i) {
        const float x = in[i];
        const float y = c0 * x + s;
        s = c2 * x + c1 * y;
        out[i] = y;
    }
    st.s = s;
}

void biquad_process(const BiquadSection& c, BiquadState& st, const float* in, float* out, uint32_t n)
{
    const float c0 = c.c0, c1 = c.c1, c2 = c.c2, c3 = c.c3, c4 = c.c4;
    float s0 = st.s0, s1 = st.s1;
    for (uint32_t i = 0; i < n; ++i) {
        const float x = in[i];
        const float y = c0 * x + s0;
        s0 = c1 * y + c2 * x + s1;
        s1 = c3 * y + c4 * x;
        out[i] = y;
    }
    st.s0 = s0;
    st.s1 = s1;
}

void allpass_process(const AllPassSection& c, AllPassState& st, const float* in, float* out, uint32_t n)
{
    const float a = c.a, b = c.b;
    float s = st.s;
    for (uint32_t i = 0; i < n; ++i) {
        const float x = in[i];
        const float y = a * x + s;
        s = b * y + x;
        out[i] = y;
    }
    st.s = s;
}

void lowpass_process(const LowPassSection& c, LowPassState& st, const float* in, float* out, uint32_t n)
{
    const float b = c.b, a = c.a;
    float s = st.s;
    for (uint32_t i = 0; i < n; ++i) {
        const float x = in[i];
        const float y = b * x + s;
        s = b * x + a * y;
        out[i] = y;
    }
    st.s = s;
}

void resonator_process(const ResonatorSection& c, ResonatorState& st, const float* in, float* out, uint32_t n)
{
    const float g = c.g, a1 = c.a1, a2 = c.a2;
    float s0 = st.s0, s1 = st.s1;
    for (uint32_t i = 0; i < n; ++i) {
        const float t = g * in[i];
        const float y = t + s0;
        s0 = a1 * y + s1;
        s1 = a2 * y - t;
        out[i] = y;
    }
    st.s0 = s0;
    st.s1 = s1;
}

void negfeed_process(const NegFeedSection& c, NegFeedState& st, const float* in, float* out, uint32_t n)
{
    const float a = c.a, b = c.b;
    float s = st.s;
    for (uint32_t i = 0; i < n; ++i) {
        const float x = in[i];
        const float y = a * x + s;
        s = b * y - x;
        out[i] = y;
    }
    st.s = s;
}

} // namespace qortech
