/*
 * Runs each filter section over a block by passing its one-sample step to the shared block loop.
 * The state is written back after the last sample, so consecutive blocks continue one stream and n
 * = 0 changes nothing.
 */
#include "dsp/sections.hpp"

namespace qortech {

void first_order_process(const FirstOrderSection& c, FirstOrderState& st, const float* in, float* out, uint32_t n)
{
    section_block(c, st, in, out, n, first_order_step);
}

void biquad_process(const BiquadSection& c, BiquadState& st, const float* in, float* out, uint32_t n)
{
    // From zero state, input 1, 0 gives c0, then c1*c0 + c2.
    section_block(c, st, in, out, n, biquad_step);
}

void allpass_process(const AllPassSection& c, AllPassState& st, const float* in, float* out, uint32_t n)
{
    section_block(c, st, in, out, n, allpass_step);
}

void lowpass_process(const LowPassSection& c, LowPassState& st, const float* in, float* out, uint32_t n)
{
    section_block(c, st, in, out, n, lowpass_step);
}

void resonator_process(const ResonatorSection& c, ResonatorState& st, const float* in, float* out, uint32_t n)
{
    section_block(c, st, in, out, n, resonator_step);
}

void negfeed_process(const NegFeedSection& c, NegFeedState& st, const float* in, float* out, uint32_t n)
{
    section_block(c, st, in, out, n, negfeed_step);
}

} // namespace qortech
