#include "effects/ambra/ambra_limiter.hpp"

#include <algorithm>
#include <cmath>

namespace qortech {

void ambra_limiter_load(AmbraLimiterRecord& record, AmbraLimiterState& state, float recovery)
{
    state.gain = 1.0f;
    state.recovery = recovery;
    record.state = &state;
}

void ambra_limiter_process(const AmbraLimiterRecord& record, float* left, float* right, uint32_t n,
                           float outputScale)
{
    AmbraLimiterState& st = *record.state;
    const float level = record.level;
    const float r = st.recovery;
    float g = st.gain;
    for (uint32_t i = 0; i < n; ++i) {
        const float x = left[i];
        const float y = right[i];
        float a = x * g;
        float b = y * g;
        const float p = std::max(std::fabs(a), std::fabs(b));
        if (p <= 0.25f) {
            if (g < 1.0f) {
                g = g * r + g;
                if (g > 1.0f)
                    g = 1.0f;
            }
        } else {
            g = (1.0f - (p - 0.25f) * 0.2f) * g;
            const float floor = level * -0.75f + 1.0f;
            if (g < floor)
                g = floor;
            // The sample is rescaled with the new gain.
            a = g * x;
            b = g * y;
        }
        left[i] = outputScale * a;
        right[i] = outputScale * b;
    }
    st.gain = g;
}

} // namespace qortech
