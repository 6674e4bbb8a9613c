#include "dsp/common_avx2.hpp"

#include "framework/simd.hpp"

#include <algorithm>
#include <cmath>

#if defined(QORTECH_AVX2)

// The loops over the lane sets run unrolled from the start, so that the
// sets are separate values the compiler keeps in registers.
#if defined(__GNUC__) && !defined(__clang__)
#define QORTECH_EACH_SET _Pragma("GCC unroll 4")
#else
#define QORTECH_EACH_SET
#endif

namespace qortech {

namespace {

// Every load and store is the unaligned form: the 64-bit Windows ABI keeps
// the stack 16-byte aligned only.
QORTECH_AVX2_TARGET QORTECH_FORCE_INLINE __m256 Load(const float* p) { return _mm256_loadu_ps(p); }
QORTECH_AVX2_TARGET QORTECH_FORCE_INLINE void Store(float* p, __m256 v) { _mm256_storeu_ps(p, v); }

// A wave's coefficients, gains and starting states by lane set. The floats
// of set r: 0 .. 3 are chain a's sections r, r + S, r + 2S, r + 3S and
// 4 .. 7 chain b's same sections. Section k takes what section k - 1 gave
// one step earlier, which for the sets after the first is the same float of
// the set before; the first set's floats take the float below in the last
// set, and its floats 0 and 4 the fresh samples. So at step t section k runs
// on sample t - k, as in the baseline wave.
template <int S>
struct WaveSets {
    float c[5][S][8];
    float g[2][S][8];
    float st[2][S][8];
};

// One step, every section one sample on; fresh holds chain a's sample in
// float 3 and chain b's in float 7.
template <int S, bool Gained>
QORTECH_AVX2_TARGET QORTECH_FORCE_INLINE void WaveStep(const WaveSets<S>& w, __m256* s0, __m256* s1, __m256* y,
                                                       __m256 fresh)
{
    // Each half shifted up by one float: (fresh, the last set's 0 .. 2).
    const __m256 first = _mm256_castsi256_ps(
        _mm256_alignr_epi8(_mm256_castps_si256(y[S - 1]), _mm256_castps_si256(fresh), 12));
    // From the last set down, so that each set reads its neighbour's output
    // of the step before.
    QORTECH_EACH_SET
    for (int r = S - 1; r >= 0; --r) {
        __m256 in = r == 0 ? first : y[r - 1];
        if constexpr (Gained)
            in = _mm256_mul_ps(_mm256_mul_ps(in, Load(w.g[0][r])), Load(w.g[1][r]));
        // y = b0*x + s0; s0 = b1*x + s1 + c1*y; s1 = b2*x + c2*y
        const __m256 out = _mm256_add_ps(_mm256_mul_ps(Load(w.c[0][r]), in), s0[r]);
        s0[r] = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(Load(w.c[1][r]), in), s1[r]),
                              _mm256_mul_ps(Load(w.c[3][r]), out));
        s1[r] = _mm256_add_ps(_mm256_mul_ps(Load(w.c[2][r]), in), _mm256_mul_ps(Load(w.c[4][r]), out));
        y[r] = out;
    }
}

// The edges of the wave at step t: section k = r + S j starts at step k and
// has taken its last sample after step n - 1 + k. Before and after, it runs
// on what its neighbour hands it, unseen: it starts from its own states
// again, and its states are taken as it ends (ended[i][k], its state i in
// float k / S of each half).
template <int S>
QORTECH_AVX2_TARGET QORTECH_FORCE_INLINE void WaveEdges(const WaveSets<S>& w, __m256* s0, __m256* s1, uint32_t t,
                                                        uint32_t n, uint32_t last,
                                                        float ended[2][kChainPairMaxSections][8])
{
    static const int32_t kLaneMask[4][8] = {
        {-1, 0, 0, 0, -1, 0, 0, 0}, {0, -1, 0, 0, 0, -1, 0, 0}, {0, 0, -1, 0, 0, 0, -1, 0}, {0, 0, 0, -1, 0, 0, 0, -1}};
    QORTECH_EACH_SET
    for (int r = 0; r < S; ++r) {
        if (t >= 1 && t <= last && t % S == static_cast<uint32_t>(r)) {
            const __m256 mask = Load(reinterpret_cast<const float*>(kLaneMask[t / S]));
            s0[r] = _mm256_blendv_ps(s0[r], Load(w.st[0][r]), mask);
            s1[r] = _mm256_blendv_ps(s1[r], Load(w.st[1][r]), mask);
        }
        if (t >= n && (t - n) % S == static_cast<uint32_t>(r)) {
            Store(ended[0][t - n], s0[r]);
            Store(ended[1][t - n], s1[r]);
        }
    }
}

// The set of the last section, by a constant index (the sets stay in
// registers).
template <int S>
QORTECH_AVX2_TARGET QORTECH_FORCE_INLINE void StoreSet(const __m256* v, uint32_t set, float* to)
{
    QORTECH_EACH_SET
    for (int r = 0; r < S; ++r)
        if (static_cast<uint32_t>(r) == set)
            Store(to, v[r]);
}

QORTECH_AVX2_TARGET QORTECH_FORCE_INLINE __m256 Fresh(const float* a, const float* b, uint32_t t)
{
    return _mm256_blend_ps(_mm256_broadcast_ss(a + t), _mm256_broadcast_ss(b + t), 0xf0);
}

// The whole wave over the block.
template <int S, bool Gained>
QORTECH_AVX2_TARGET void RunWave(const WaveSets<S>& w, float* a, float* b, uint32_t n, uint32_t m,
                                 float ended[2][kChainPairMaxSections][8])
{
    __m256 s0[S], s1[S], y[S];
    QORTECH_EACH_SET
    for (int r = 0; r < S; ++r) {
        s0[r] = Load(w.st[0][r]);
        s1[r] = Load(w.st[1][r]);
        y[r] = _mm256_setzero_ps();
    }
    const uint32_t last = m - 1, outSet = last % S, outLane = last / S, steps = n + last;
    constexpr uint32_t kTile = 32;
    float kept[kTile][8];
    for (uint32_t t0 = 0; t0 < steps; t0 += kTile) {
        const uint32_t t1 = std::min(steps, t0 + kTile);
        uint32_t t = t0;
        for (; t < t1 && t <= last; ++t) {
            WaveEdges<S>(w, s0, s1, t, n, last, ended);
            WaveStep<S, Gained>(w, s0, s1, y, t < n ? Fresh(a, b, t) : _mm256_setzero_ps());
            StoreSet<S>(y, outSet, kept[t % kTile]);
        }
        // The steady steps: no edge, a fresh sample every step.
        for (; t < t1 && t < n; ++t) {
            WaveStep<S, Gained>(w, s0, s1, y, Fresh(a, b, t));
            StoreSet<S>(y, outSet, kept[t % kTile]);
        }
        for (; t < t1; ++t) {
            WaveEdges<S>(w, s0, s1, t, n, last, ended);
            WaveStep<S, Gained>(w, s0, s1, y, _mm256_setzero_ps());
            StoreSet<S>(y, outSet, kept[t % kTile]);
        }
        // Sample t - last of each buffer was read at step t - last: writing
        // it after step t is in place safe.
        for (t = std::max(t0, last); t < t1; ++t) {
            a[t - last] = kept[t % kTile][outLane];
            b[t - last] = kept[t % kTile][4 + outLane];
        }
    }
    StoreSet<S>(s0, outSet, ended[0][last]);
    StoreSet<S>(s1, outSet, ended[1][last]);
}

// The smallest float at or above kStateFloor: |v| < it exactly where the
// guard's |v| < kStateFloor holds in double.
float StateFloorAsFloat()
{
    const auto f = static_cast<float>(kStateFloor);
    return static_cast<double>(f) < kStateFloor ? std::nextafter(f, 1.0f) : f;
}

// Zero for every lane the guard clears (|v| below the floor); NaN stays.
QORTECH_AVX2_TARGET QORTECH_FORCE_INLINE void GuardSet(float* v, __m256 floor)
{
    const __m256 x = Load(v);
    const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
    Store(v, _mm256_andnot_ps(_mm256_cmp_ps(magnitude, floor, _CMP_LT_OQ), x));
}

template <int S>
QORTECH_AVX2_TARGET void ChainPairWave8(float* a, float* b, uint32_t n, const ChainSection* ca, const ChainSection* cb,
                                        uint32_t m)
{
    WaveSets<S> w;
    bool gains = false;
    for (uint32_t k = 0; k < m; ++k)
        gains = gains || ca[k].inputGain[0] != 1.0f || ca[k].inputGain[1] != 1.0f || cb[k].inputGain[0] != 1.0f ||
                cb[k].inputGain[1] != 1.0f;
    // Section k sits in set k % S, float k / S of each half; the lanes past
    // the last section run no coefficients at unit gains.
    for (uint32_t k = 0; k < 4 * S; ++k)
        for (uint32_t h = 0; h < 2; ++h) {
            const uint32_t r = k % S, l = 4 * h + k / S;
            if (k < m) {
                const ChainSection& sec = h == 0 ? ca[k] : cb[k];
                for (int i = 0; i < 5; ++i)
                    w.c[i][r][l] = sec.coefs[i];
                w.st[0][r][l] = sec.state[0];
                w.st[1][r][l] = sec.state[1];
                if (gains) {
                    w.g[0][r][l] = sec.inputGain[0];
                    w.g[1][r][l] = sec.inputGain[1];
                }
            } else {
                for (int i = 0; i < 5; ++i)
                    w.c[i][r][l] = 0.0f;
                w.st[0][r][l] = w.st[1][r][l] = 0.0f;
                w.g[0][r][l] = w.g[1][r][l] = 1.0f;
            }
        }
    float ended[2][kChainPairMaxSections][8];
    if (gains)
        RunWave<S, true>(w, a, b, n, m, ended);
    else
        RunWave<S, false>(w, a, b, n, m, ended);
    // Only the floats of each section's own set were taken: the guard runs
    // on whole rows, and only those floats are read back.
    const __m256 floor = _mm256_set1_ps(StateFloorAsFloat());
    for (uint32_t k = 0; k < m; ++k) {
        GuardSet(ended[0][k], floor);
        GuardSet(ended[1][k], floor);
    }
    for (uint32_t k = 0; k < m; ++k)
        for (uint32_t h = 0; h < 2; ++h) {
            float* state = (h == 0 ? ca + k : cb + k)->state;
            state[0] = ended[0][k][4 * h + k / S];
            state[1] = ended[1][k][4 * h + k / S];
        }
}

} // namespace

void ChainPairAvx2(float* a, float* b, uint32_t count, const ChainSection* chainA, const ChainSection* chainB,
                   uint32_t sections)
{
    switch ((sections + 3) / 4) {
    case 1: ChainPairWave8<1>(a, b, count, chainA, chainB, sections); break;
    case 2: ChainPairWave8<2>(a, b, count, chainA, chainB, sections); break;
    case 3: ChainPairWave8<3>(a, b, count, chainA, chainB, sections); break;
    default: ChainPairWave8<4>(a, b, count, chainA, chainB, sections); break;
    }
}

} // namespace qortech

#endif
