#include "effects/ambra/ambra_limiter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qortech {

namespace {

// |x| <= 0.25 exactly when these bits are at most kThresholdBits (false for NaN).
constexpr int32_t kThresholdBits = 0x3e800000; // 0.25f
inline int32_t MagnitudeBits(float x)
{
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return static_cast<int32_t>(u & 0x7fffffffu);
}

} // namespace

void ambra_limiter_load(AmbraLimiterRecord& record, AmbraLimiterState& state, float recovery)
{
    state.gain = 1.0f;
    state.recovery = recovery;
    record.state = &state;
}

void ambra_limiter_process(const AmbraLimiterRecord& record, float* left, float* right, uint32_t n, float outputScale)
{
    AmbraLimiterState& st = *record.state;
    const float level = record.level;
    const float r = st.recovery;
    float g = st.gain;
    if (g == 1.0f) {
        // At unity gain a block whose samples all stay within the threshold
        // keeps the gain at 1 and passes scaled: one vector pass. The test
        // compares magnitude bits as integers (so that it vectorises); a
        // NaN's bits lie above the threshold's, so it takes the sample loop.
        int32_t loud = 0;
        for (uint32_t i = 0; i < n; ++i)
            loud |= static_cast<int32_t>(MagnitudeBits(left[i]) > kThresholdBits) |
                    static_cast<int32_t>(MagnitudeBits(right[i]) > kThresholdBits);
        if (loud == 0) {
            for (uint32_t i = 0; i < n; ++i) {
                left[i] = outputScale * (left[i] * g);
                right[i] = outputScale * (right[i] * g);
            }
            return;
        }
    }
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
