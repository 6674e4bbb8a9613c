#include "dsp/common.hpp"

#include "dsp/sections.hpp"

#include <cmath>
#include <cstring>

namespace qortech {

namespace {

// The layouts of the coefficient and state arrays.
struct Tdf2Biquad {
    float b0, b1, b2, c1, c2;
};
struct Df1Biquad {
    float b0, b1, b2, c1, c2;
};
struct Df1BiquadState {
    float x1, x2, y1, y2;
};
struct Df1FirstOrder {
    float b0, b1, c1;
};
struct Df1FirstOrderState {
    float x1, y1;
};

// The transposed biquad sums its s0 terms in another order than the
// fixed-table engines' biquad_step (b1*x + s1 first), so it has a step of
// its own on the same block loop.
inline float tdf2_biquad_step(const Tdf2Biquad& c, BiquadState& st, float x)
{
    const float y = c.b0 * x + st.s0;
    st.s0 = c.b1 * x + st.s1 + c.c1 * y;
    st.s1 = c.b2 * x + c.c2 * y;
    return y;
}

inline float df1_biquad_step(const Df1Biquad& c, Df1BiquadState& st, float x)
{
    const float y = c.b0 * x + c.b1 * st.x1 + c.b2 * st.x2 + c.c1 * st.y1 + c.c2 * st.y2;
    st.x2 = st.x1;
    st.x1 = x;
    st.y2 = st.y1;
    st.y1 = y;
    return y;
}

inline float df1_first_order_step(const Df1FirstOrder& c, Df1FirstOrderState& st, float x)
{
    const float y = c.b0 * x + c.b1 * st.x1 + c.c1 * st.y1;
    st.x1 = x;
    st.y1 = y;
    return y;
}

inline void Guard(float& v)
{
    if (std::fabs(static_cast<double>(v)) < kStateFloor)
        v = 0.0f;
}

inline bool Runs(const float* buffer, int32_t count, const float* coefs, const float* state)
{
    return count > 0 && buffer != nullptr && coefs != nullptr && state != nullptr;
}

void RunTdf2Biquad(float* buffer, uint32_t n, const float* coefs, float* state)
{
    const Tdf2Biquad c{coefs[0], coefs[1], coefs[2], coefs[3], coefs[4]};
    BiquadState st{state[0], state[1]};
    section_block(c, st, buffer, buffer, n, tdf2_biquad_step);
    Guard(st.s0);
    Guard(st.s1);
    state[0] = st.s0;
    state[1] = st.s1;
}

} // namespace

void CopySamples(const float* source, float* destination, int32_t count)
{
    if (count <= 0 || source == nullptr || destination == nullptr || source == destination)
        return;
    std::memmove(destination, source, static_cast<size_t>(count) * sizeof(float));
}

void ScaleSamples(float* buffer, int32_t count, float gain)
{
    if (count <= 0 || buffer == nullptr)
        return;
    for (int32_t i = 0; i < count; ++i)
        buffer[i] *= gain;
}

void BiquadTdf2(float* buffer, int32_t count, const float* coefs, float* state)
{
    if (!Runs(buffer, count, coefs, state))
        return;
    RunTdf2Biquad(buffer, static_cast<uint32_t>(count), coefs, state);
}

void FirstOrderTdf2(float* buffer, int32_t count, const float* coefs, float* state)
{
    if (!Runs(buffer, count, coefs, state))
        return;
    // The fixed-table engines' first-order section is the same recursion,
    // with its feed-forward term b1 stored last.
    const FirstOrderSection c{coefs[0], coefs[2], coefs[1]};
    FirstOrderState st{state[0]};
    first_order_process(c, st, buffer, buffer, static_cast<uint32_t>(count));
    Guard(st.s);
    state[0] = st.s;
}

void BiquadDf1(float* buffer, int32_t count, const float* coefs, float* state)
{
    if (!Runs(buffer, count, coefs, state))
        return;
    const Df1Biquad c{coefs[0], coefs[1], coefs[2], coefs[3], coefs[4]};
    Df1BiquadState st{state[0], state[1], state[2], state[3]};
    section_block(c, st, buffer, buffer, static_cast<uint32_t>(count), df1_biquad_step);
    Guard(st.y1);
    state[0] = st.x1;
    state[1] = st.x2;
    state[2] = st.y1;
    state[3] = st.y2;
}

void FirstOrderDf1(float* buffer, int32_t count, const float* coefs, float* state)
{
    if (!Runs(buffer, count, coefs, state))
        return;
    const Df1FirstOrder c{coefs[0], coefs[1], coefs[2]};
    Df1FirstOrderState st{state[0], state[1]};
    section_block(c, st, buffer, buffer, static_cast<uint32_t>(count), df1_first_order_step);
    Guard(st.y1);
    state[0] = st.x1;
    state[1] = st.y1;
}

void BiquadCascade(float* buffer, int32_t count, const float* coefs, float* state, int32_t sections)
{
    if (count <= 0 || buffer == nullptr || coefs == nullptr || sections < 0 || (sections > 0 && state == nullptr))
        return;
    const uint32_t n = static_cast<uint32_t>(count);
    const size_t used = static_cast<size_t>(sections);
    for (size_t k = 0; k < used; ++k)
        RunTdf2Biquad(buffer, n, coefs + 5 * k, state + 2 * k);
    ScaleSamples(buffer, count, coefs[5 * used]);
}

} // namespace qortech
