#include "dsp/levels_avx2.hpp"

#include "framework/simd.hpp"

#include <cmath>
#include <limits>

#if defined(QORTECH_AVX2)

namespace qortech {

namespace {

// Unaligned loads and stores only (the Windows stack is 16-byte aligned).
QORTECH_AVX2_TARGET QORTECH_FORCE_INLINE __m256 Load(const float* p) { return _mm256_loadu_ps(p); }
QORTECH_AVX2_TARGET QORTECH_FORCE_INLINE void Store(float* p, __m256 v) { _mm256_storeu_ps(p, v); }

// |x|, or 0 for a NaN or infinite x (NaN fails the comparison).
QORTECH_AVX2_TARGET QORTECH_FORCE_INLINE __m256 FiniteMagnitude(__m256 x)
{
    const __m256 a = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
    return _mm256_and_ps(_mm256_cmp_ps(a, _mm256_set1_ps(std::numeric_limits<float>::max()), _CMP_LE_OQ), a);
}

inline float FiniteMagnitude(float x)
{
    const float a = std::fabs(x);
    return a <= std::numeric_limits<float>::max() ? a : 0.0f;
}

QORTECH_AVX2_TARGET QORTECH_FORCE_INLINE float LargestLane(__m256 v)
{
    __m128 a = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    a = _mm_max_ps(_mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 0, 3, 2)), a);
    a = _mm_max_ps(_mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)), a);
    return _mm_cvtss_f32(a);
}

} // namespace

QORTECH_AVX2_TARGET int32_t CountPeaksAvx2(const float* x, int32_t count, float threshold)
{
    // Eight positions a step, each lane counting its own (at most count / 8,
    // exact in a float), then the positions after the last eight.
    const __m256 sign = _mm256_set1_ps(-0.0f), one = _mm256_set1_ps(1.0f), limit = _mm256_set1_ps(threshold);
    __m256 counts = _mm256_setzero_ps();
    int32_t i = 1;
    for (; i + 9 <= count; i += 8) {
        const __m256 a = _mm256_andnot_ps(sign, Load(x + i));
        const __m256 before = _mm256_andnot_ps(sign, Load(x + i - 1)), after = _mm256_andnot_ps(sign, Load(x + i + 1));
        const __m256 peak = _mm256_and_ps(
            _mm256_and_ps(_mm256_cmp_ps(a, before, _CMP_GT_OQ), _mm256_cmp_ps(a, after, _CMP_GT_OQ)),
            _mm256_cmp_ps(a, limit, _CMP_GT_OQ));
        counts = _mm256_add_ps(counts, _mm256_and_ps(peak, one));
    }
    float lanesCount[8];
    Store(lanesCount, counts);
    int32_t peaks = 0;
    for (float v : lanesCount)
        peaks += static_cast<int32_t>(v);
    for (; i + 1 < count; ++i) {
        const float a = std::fabs(x[i]);
        peaks += static_cast<int32_t>(a > std::fabs(x[i - 1])) & static_cast<int32_t>(a > std::fabs(x[i + 1])) &
                 static_cast<int32_t>(a > threshold);
    }
    return peaks;
}

QORTECH_AVX2_TARGET void PairEnvelopePeaksAvx2(const float* l, const float* r, float* e, int32_t count,
                                               int32_t peakCount, float peaks[2])
{
    // The peaks are maxima of finite magnitudes, the same in any order.
    __m256 peakL = _mm256_setzero_ps(), peakR = _mm256_setzero_ps();
    int32_t i = 0;
    for (; i + 8 <= peakCount; i += 8) {
        const __m256 a = FiniteMagnitude(Load(l + i)), b = FiniteMagnitude(Load(r + i));
        // b > a ? b : a
        Store(e + i, _mm256_max_ps(b, a));
        peakL = _mm256_max_ps(a, peakL);
        peakR = _mm256_max_ps(b, peakR);
    }
    float pl = LargestLane(peakL), pr = LargestLane(peakR);
    for (; i < peakCount; ++i) {
        const float a = FiniteMagnitude(l[i]), b = FiniteMagnitude(r[i]);
        e[i] = b > a ? b : a;
        pl = a > pl ? a : pl;
        pr = b > pr ? b : pr;
    }
    for (; i + 8 <= count; i += 8)
        Store(e + i, _mm256_max_ps(FiniteMagnitude(Load(r + i)), FiniteMagnitude(Load(l + i))));
    for (; i < count; ++i) {
        const float a = FiniteMagnitude(l[i]), b = FiniteMagnitude(r[i]);
        e[i] = b > a ? b : a;
    }
    peaks[0] = pl;
    peaks[1] = pr;
}

QORTECH_AVX2_TARGET void ApplyGainCurveClippedAvx2(const float* x, const float* g, float* out, int32_t count,
                                                   float limit)
{
    // min(limit, y) is y > limit ? limit : y, max(-limit, y) is
    // y < -limit ? -limit : y; a NaN y stays in both.
    const __m256 high = _mm256_set1_ps(limit), low = _mm256_set1_ps(-limit);
    int32_t i = 0;
    for (; i + 8 <= count; i += 8)
        Store(out + i, _mm256_max_ps(low, _mm256_min_ps(high, _mm256_mul_ps(Load(x + i), Load(g + i)))));
    for (; i < count; ++i) {
        float y = x[i] * g[i];
        y = y > limit ? limit : y;
        y = y < -limit ? -limit : y;
        out[i] = y;
    }
}

} // namespace qortech

#endif
