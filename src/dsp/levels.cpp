#include "dsp/levels.hpp"

#include <cmath>

namespace qortech {

namespace {
// a when it is larger, else b: a NaN a leaves b.
inline float Larger(float a, float b) { return a > b ? a : b; }
} // namespace

float BlockPeak(const float* x, int32_t count)
{
    float m[4] = {};
    int32_t i = 0;
    for (; i + 4 <= count; i += 4)
        for (int j = 0; j < 4; ++j)
            m[j] = Larger(std::fabs(x[i + j]), m[j]);
    for (; i < count; ++i)
        m[0] = Larger(std::fabs(x[i]), m[0]);
    return Larger(Larger(m[3], m[2]), Larger(m[1], m[0]));
}

float SumSquares(const float* x, int32_t count)
{
    float s[4] = {};
    int32_t i = 0;
    for (; i + 4 <= count; i += 4)
        for (int j = 0; j < 4; ++j)
            s[j] += x[i + j] * x[i + j];
    for (; i < count; ++i)
        s[0] += x[i] * x[i];
    return (s[0] + s[1]) + (s[2] + s[3]);
}

void PairEnvelope(const float* l, const float* r, float* e, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        const float a = std::fabs(l[i]), b = std::fabs(r[i]);
        e[i] = b > a ? b : a;
    }
}

void ApplyGainCurve(float* x, const float* g, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        x[i] = x[i] * g[i];
}

void ClipSamples(float* x, int32_t count, float limit)
{
    for (int32_t i = 0; i < count; ++i) {
        float y = x[i];
        y = y > limit ? limit : y;
        y = y < -limit ? -limit : y;
        x[i] = y;
    }
}

} // namespace qortech
