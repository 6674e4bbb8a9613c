#include "dsp/levels.hpp"

#include "dsp/lanes.hpp"
#include "dsp/levels_avx2.hpp"
#include "framework/simd.hpp"

#include <cmath>
#include <limits>

namespace qortech {

namespace {
// a when it is larger, else b: a NaN a leaves b.
inline float Larger(float a, float b) { return a > b ? a : b; }
// |x|, or 0 for a NaN or infinite x.
inline float FiniteMagnitude(float x)
{
    const float a = std::fabs(x);
    return a <= std::numeric_limits<float>::max() ? a : 0.0f;
}
} // namespace

// Four lane sets (sixteen partial results), so that a block's reduction is
// not one long chain of dependent steps; the sets and then the lanes are
// combined pairwise, and the samples after the last whole step follow.
constexpr int kSets = 4;
constexpr int32_t kStep = 4 * kSets;

float BlockPeak(const float* x, int32_t count)
{
    const Lanes zero = splat(0.0f), largest = splat(std::numeric_limits<float>::max());
    Lanes m[kSets];
    for (Lanes& v : m)
        v = zero;
    int32_t i = 0;
    for (; i + kStep <= count; i += kStep)
        for (int j = 0; j < kSets; ++j) {
            const Lanes a = lanes_abs(lanes_load(x + i + 4 * j));
            m[j] = lanes_larger(lanes_select_le(a, largest, a, zero), m[j]);
        }
    Lanes a = lanes_larger(lanes_larger(m[1], m[0]), lanes_larger(m[3], m[2]));
    a = lanes_larger(lanes_pick<2, 3, 0, 1>(a), a);
    a = lanes_larger(lanes_pick<1, 0, 3, 2>(a), a);
    float peak = lane<0>(a);
    for (; i < count; ++i)
        peak = Larger(FiniteMagnitude(x[i]), peak);
    return peak;
}

float SumSquares(const float* x, int32_t count)
{
    Lanes s[kSets];
    for (Lanes& v : s)
        v = splat(0.0f);
    int32_t i = 0;
    for (; i + kStep <= count; i += kStep)
        for (int j = 0; j < kSets; ++j) {
            const Lanes v = lanes_load(x + i + 4 * j);
            s[j] = s[j] + v * v;
        }
    Lanes a = (s[0] + s[1]) + (s[2] + s[3]);
    a = a + lanes_pick<2, 3, 0, 1>(a);
    a = a + lanes_pick<1, 0, 3, 2>(a);
    float sum = lane<0>(a);
    for (; i < count; ++i)
        sum += x[i] * x[i];
    return sum;
}

int32_t CountPeaks(const float* x, int32_t count, float threshold)
{
#if defined(QORTECH_AVX2)
    if (SimdLevel() == kSimdAvx2 && count > 2)
        return CountPeaksAvx2(x, count, threshold);
#endif
    // Four positions at a time, each lane counting its own (at most
    // count / 4, exact in a float), then the positions after the last four.
    const Lanes zero = splat(0.0f), one = splat(1.0f), limit = splat(threshold);
    Lanes counts = zero;
    int32_t i = 1;
    for (; i + 5 <= count; i += 4) {
        const Lanes a = lanes_abs(lanes_load(x + i));
        const Lanes before = lanes_abs(lanes_load(x + i - 1)), after = lanes_abs(lanes_load(x + i + 1));
        counts = counts + lanes_select_gt(a, before,
                                          lanes_select_gt(a, after, lanes_select_gt(a, limit, one, zero), zero), zero);
    }
    float lanesCount[4];
    lanes_store(lanesCount, counts);
    int32_t peaks = 0;
    for (float v : lanesCount)
        peaks += static_cast<int32_t>(v);
    for (; i + 1 < count; ++i) {
        const float a = std::fabs(x[i]);
        // All three comparisons, without a branch per sample.
        peaks += static_cast<int32_t>(a > std::fabs(x[i - 1])) & static_cast<int32_t>(a > std::fabs(x[i + 1])) &
                 static_cast<int32_t>(a > threshold);
    }
    return peaks;
}

namespace {
// The largest lane of a set.
float LargestLane(Lanes a)
{
    a = lanes_larger(lanes_pick<2, 3, 0, 1>(a), a);
    a = lanes_larger(lanes_pick<1, 0, 3, 2>(a), a);
    return lane<0>(a);
}
} // namespace

void PairEnvelopePeaks(const float* l, const float* r, float* e, int32_t count, int32_t peakCount, float peaks[2])
{
    peaks[0] = peaks[1] = 0.0f;
    if (count <= 0)
        return;
    peakCount = peakCount < 0 ? 0 : (peakCount > count ? count : peakCount);
#if defined(QORTECH_AVX2)
    if (SimdLevel() == kSimdAvx2) {
        PairEnvelopePeaksAvx2(l, r, e, count, peakCount, peaks);
        return;
    }
#endif
    // The peaks are maxima of finite magnitudes, the same in any order.
    const Lanes zero = splat(0.0f), largest = splat(std::numeric_limits<float>::max());
    Lanes peakL = zero, peakR = zero;
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        Lanes a = lanes_abs(lanes_load(l + i)), b = lanes_abs(lanes_load(r + i));
        a = lanes_select_le(a, largest, a, zero);
        b = lanes_select_le(b, largest, b, zero);
        // b > a ? b : a of the finite magnitudes.
        lanes_store(e + i, lanes_larger(b, a));
        if (i + 4 <= peakCount) {
            peakL = lanes_larger(a, peakL);
            peakR = lanes_larger(b, peakR);
        }
    }
    float pl = LargestLane(peakL), pr = LargestLane(peakR);
    for (int32_t k = (peakCount / 4) * 4; k < peakCount; ++k) {
        pl = Larger(FiniteMagnitude(l[k]), pl);
        pr = Larger(FiniteMagnitude(r[k]), pr);
    }
    for (; i < count; ++i) {
        const float a = FiniteMagnitude(l[i]), b = FiniteMagnitude(r[i]);
        e[i] = b > a ? b : a;
    }
    peaks[0] = pl;
    peaks[1] = pr;
}

void PairEnvelope(const float* l, const float* r, float* e, int32_t count)
{
    float peaks[2];
    PairEnvelopePeaks(l, r, e, count, 0, peaks);
}

void ApplyGainCurve(float* x, const float* g, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        x[i] = x[i] * g[i];
}

void ApplyGainCurveClipped(const float* x, const float* g, float* out, int32_t count, float limit)
{
#if defined(QORTECH_AVX2)
    if (SimdLevel() == kSimdAvx2 && count > 0) {
        ApplyGainCurveClippedAvx2(x, g, out, count, limit);
        return;
    }
#endif
    for (int32_t i = 0; i < count; ++i) {
        float y = x[i] * g[i];
        y = y > limit ? limit : y;
        y = y < -limit ? -limit : y;
        out[i] = y;
    }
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
