/*
 * Holds the coefficients of two filter chains and runs whichever one the caller passes over a
 * block.
 */
#include "dsp/phase_network.hpp"

#include "dsp/common.hpp"

namespace qortech {

const float kMonoPhaseLeft[kPhaseNetworkSections][3] = {
    {-0.9718399f, 1.0f, 0.9718361f},
    {-0.7854309f, 1.0f, 0.785429f},
    {0.5430984f, 1.0f, -0.5431004f},
};
const float kMonoPhaseRight[kPhaseNetworkSections][3] = {
    {-0.9928856f, 1.0f, 0.9928837f},
    {-0.9177856f, 1.0f, 0.9177818f},
    {-0.46972656f, 1.0f, 0.46972466f},
};

void PhaseNetworkRun(const float (*sections)[3], float* state, float* x, int32_t count)
{
    // Each pass filters the previous section's output, and state[k] must stay with section k from
    // block to block.
    for (int32_t k = 0; k < kPhaseNetworkSections; ++k)
        FirstOrderTdf2(x, count, sections[k], state + k);
}

} // namespace qortech
