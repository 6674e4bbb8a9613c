// Filter primitives of the fixed-table engines (Ambra, Vistora, Rondix).
//
// Each section is a coefficient record (constant, one per rate, shared by
// every channel) plus a state record of float words that persist between
// blocks. Every block function runs n samples from `in` to `out`; in and out
// may be the same array (in place). Arithmetic is single precision in exactly
// the order written beside each function, so that every engine built on
// these sections computes the same values.
//
// DenormalSweep is the flush convention of these engines: a list of state
// words, one of which is visited per processed block (round robin) and set to
// zero when its magnitude is below 1e-15.
#pragma once

#include "dsp/lanes.hpp"

#include <cmath>
#include <cstdint>

namespace qortech {

// First-order section: y = c0*x + s; s = c2*x + c1*y.
struct FirstOrderSection {
    float c0, c1, c2;
};
struct FirstOrderState {
    float s;
};

// Biquad: y = c0*x + s0; s0 = c1*y + c2*x + s1; s1 = c3*y + c4*x.
// c0, c2, c4 are the feed-forward terms, c1 and c3 the feedback terms with
// their sign already applied.
struct BiquadSection {
    float c0, c1, c2, c3, c4;
};
struct BiquadState {
    float s0, s1;
};

// All-pass: y = a*x + s; s = b*y + x.
struct AllPassSection {
    float a, b;
};
struct AllPassState {
    float s;
};

// First-order low-pass with its zero at half the sample rate:
// y = b*x + s; s = b*x + a*y.
struct LowPassSection {
    float b, a;
};
struct LowPassState {
    float s;
};

// Two-pole band-pass with zeros at 0 and half the sample rate:
// t = g*x; y = t + s0; s0 = a1*y + s1; s1 = a2*y - t.
struct ResonatorSection {
    float g, a1, a2;
};
struct ResonatorState {
    float s0, s1;
};

// Negative-feedback all-pass form: y = a*x + s; s = b*y - x.
struct NegFeedSection {
    float a, b;
};
struct NegFeedState {
    float s;
};

// One sample of each section: the formula itself. The block functions and
// the fused per-sample loops of the modules are built on these; a fused loop
// keeps copies of the coefficients and states in locals so that the
// independent recursions of several sections overlap in the pipeline.
QORTECH_FORCE_INLINE float first_order_step(const FirstOrderSection& c, FirstOrderState& st, float x)
{
    const float y = c.c0 * x + st.s;
    st.s = c.c2 * x + c.c1 * y;
    return y;
}

QORTECH_FORCE_INLINE float biquad_step(const BiquadSection& c, BiquadState& st, float x)
{
    const float y = c.c0 * x + st.s0;
    st.s0 = c.c1 * y + c.c2 * x + st.s1;
    st.s1 = c.c3 * y + c.c4 * x;
    return y;
}

QORTECH_FORCE_INLINE float allpass_step(const AllPassSection& c, AllPassState& st, float x)
{
    const float y = c.a * x + st.s;
    st.s = c.b * y + x;
    return y;
}

QORTECH_FORCE_INLINE float lowpass_step(const LowPassSection& c, LowPassState& st, float x)
{
    const float y = c.b * x + st.s;
    st.s = c.b * x + c.a * y;
    return y;
}

QORTECH_FORCE_INLINE float resonator_step(const ResonatorSection& c, ResonatorState& st, float x)
{
    const float t = c.g * x;
    const float y = t + st.s0;
    st.s0 = c.a1 * y + st.s1;
    st.s1 = c.a2 * y - t;
    return y;
}

QORTECH_FORCE_INLINE float negfeed_step(const NegFeedSection& c, NegFeedState& st, float x)
{
    const float y = c.a * x + st.s;
    st.s = c.b * y - x;
    return y;
}

// The biquad and first-order formulas on lanes: each lane is one section
// with its own coefficients and state (several channels at once).
struct BiquadLanes {
    Lanes c0, c1, c2, c3, c4, s0, s1;
    QORTECH_FORCE_INLINE Lanes operator()(Lanes x)
    {
        const Lanes y = c0 * x + s0;
        s0 = c1 * y + c2 * x + s1;
        s1 = c3 * y + c4 * x;
        return y;
    }
};

struct FirstOrderLanes {
    Lanes c0, c1, c2, s;
    QORTECH_FORCE_INLINE Lanes operator()(Lanes x)
    {
        const Lanes y = c0 * x + s;
        s = c2 * x + c1 * y;
        return y;
    }
};

// The block loop every section's block form runs: `step` over n samples from
// in to out (in == out allowed). Coefficients and state are copied into
// locals for the block: out may alias neither, and the state stays in
// registers.
template <class Section, class State, class Step>
inline void section_block(const Section& section, State& state, const float* in, float* out, uint32_t n, Step step)
{
    const Section c = section;
    State st = state;
    for (uint32_t i = 0; i < n; ++i)
        out[i] = step(c, st, in[i]);
    state = st;
}

// Block forms: n samples from in to out (in == out allowed).
void first_order_process(const FirstOrderSection& c, FirstOrderState& st, const float* in, float* out, uint32_t n);
void biquad_process(const BiquadSection& c, BiquadState& st, const float* in, float* out, uint32_t n);
void allpass_process(const AllPassSection& c, AllPassState& st, const float* in, float* out, uint32_t n);
void lowpass_process(const LowPassSection& c, LowPassState& st, const float* in, float* out, uint32_t n);
void resonator_process(const ResonatorSection& c, ResonatorState& st, const float* in, float* out, uint32_t n);
void negfeed_process(const NegFeedSection& c, NegFeedState& st, const float* in, float* out, uint32_t n);

// Smallest magnitude a state word keeps through the flush.
inline constexpr float kDenormalFloor = 1e-15f;

// One round-robin step over a list of count >= 1 state words: zero the
// current word if it is below the floor, advance (an index past the list
// starts again at the first word).
inline void denormal_flush_step(float* const* cells, uint32_t count, uint32_t& index)
{
    if (index >= count)
        index = 0;
    float* cell = cells[index];
    if (std::fabs(*cell) < kDenormalFloor)
        *cell = 0.0f;
    if (++index >= count)
        index = 0;
}

// Round-robin list of up to Capacity state words. The list points into the
// state records it was built over: rebuild it after moving them.
// An engine whose blocks follow a fixed grid (BlockGrid) points `gate` at a
// flag it sets for each block: the steps flush only while the flag is true,
// at the ends of whole grid blocks, so that where a call ends does not move
// a flush. Without a gate (null, as clearing the list leaves it) every step
// flushes.
template <uint32_t Capacity>
struct DenormalSweep {
    float* cells[Capacity];
    uint32_t count;
    uint32_t index;
    const bool* gate;
};

template <uint32_t Capacity>
bool denormal_sweep_open(const DenormalSweep<Capacity>& sw)
{
    return !sw.gate || *sw.gate;
}

template <uint32_t Capacity>
void denormal_sweep_clear(DenormalSweep<Capacity>& sw)
{
    sw.count = 0;
    sw.index = 0;
    sw.gate = nullptr; // its owner links a gate after building the list
}

// Appends a word; false (and nothing added) when the list is full.
template <uint32_t Capacity>
bool denormal_sweep_add(DenormalSweep<Capacity>& sw, float* cell)
{
    if (sw.count >= Capacity || cell == nullptr)
        return false;
    sw.cells[sw.count++] = cell;
    return true;
}

// Once per block: zero the current word if it is below the floor, advance.
template <uint32_t Capacity>
void denormal_sweep_step(DenormalSweep<Capacity>& sw)
{
    if (sw.count != 0 && denormal_sweep_open(sw))
        denormal_flush_step(sw.cells, sw.count, sw.index);
}

// The same step within the first `words` of the list (a module whose second
// half is idle in its one-channel form); the index is shared with the full
// step.
template <uint32_t Capacity>
void denormal_sweep_step_within(DenormalSweep<Capacity>& sw, uint32_t words)
{
    if (words != 0 && words <= sw.count && denormal_sweep_open(sw))
        denormal_flush_step(sw.cells, words, sw.index);
}

// Every word of the list at once.
template <uint32_t Capacity>
void denormal_sweep_all(DenormalSweep<Capacity>& sw)
{
    if (!denormal_sweep_open(sw))
        return;
    for (uint32_t c = 0; c < sw.count; ++c)
        if (std::fabs(*sw.cells[c]) < kDenormalFloor)
            *sw.cells[c] = 0.0f;
}

} // namespace qortech
