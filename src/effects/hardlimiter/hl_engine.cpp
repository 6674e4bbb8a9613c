#include "effects/hardlimiter/hl_engine.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qortech {
namespace {

constexpr float kBuiltInBoost = 2.82f; // 0x40347AE1, +9 dB
constexpr float kReleaseRate = 0.0004f;
constexpr int32_t kSmoothMax = 150;

// recip[n] = 1/n for n = 1..1024 (recip[0] unused).
const std::array<float, 1025> kRecip = [] {
    std::array<float, 1025> t{};
    for (int n = 1; n <= 1024; ++n)
        t[n] = 1.0f / static_cast<float>(n);
    return t;
}();

// (k+1) as float, so the scan multiplies by an exact table value.
const std::array<float, kHlMaxLookAhead> kSteps = [] {
    std::array<float, kHlMaxLookAhead> t{};
    for (int k = 0; k < kHlMaxLookAhead; ++k)
        t[k] = static_cast<float>(k + 1);
    return t;
}();

void ResetChannel(HlChannelState& c)
{
    std::memset(c.history, 0, sizeof c.history);
    c.lookAhead = kHlDefaultLookAhead;
    c.attackStep = 0.0f;
    c.gain = 1.0f;
    c.releaseStep = 0.0001f;
    c.boostDistance = 1.0f;
    c.envelopeMode = 0.0f;
    c.blockPeak = 0.0f;
    c.releaseAccumulator = 0.0f;
    c.attackAtEnd = 0;
    c.lastGain = 1.0f;
}

void Scale(float* x, float g)
{
    for (uint32_t i = 0; i < kHlBlock; ++i)
        x[i] *= g;
}

// Delays x by L samples through the history and folds |history| into the
// shared envelope (written by the first channel, merged by the second).
void DelayAndAnalyse(HlChannelState& c, float* x, float* env)
{
    const int32_t L = c.lookAhead;
    float newest[kHlMaxLookAhead];
    std::memcpy(newest, x + kHlBlock - L, L * sizeof(float));
    std::memmove(x + L, x, (kHlBlock - L) * sizeof(float));
    std::memcpy(x, c.history + kHlBlock, L * sizeof(float));
    std::memcpy(c.history, x, kHlBlock * sizeof(float));
    std::memcpy(c.history + kHlBlock, newest, L * sizeof(float));

    float peak = 0.0f;
    for (uint32_t i = 0; i < kHlBlock; ++i)
        peak = std::max(peak, std::fabs(x[i]));
    c.blockPeak = peak;

    const int32_t window = static_cast<int32_t>(kHlBlock) + L;
    if (c.envelopeMode == 0.0f) {
        for (int32_t i = 0; i < window; ++i)
            env[i] = std::fabs(c.history[i]);
    } else {
        for (int32_t i = 0; i < window; ++i)
            env[i] = std::max(env[i], std::fabs(c.history[i]));
    }
}

// dst[i] = max(a[i], b[i]), i < n: the envelope holds magnitudes, and MAXPS
// gives the same result as the comparison in C, four at a time.
void MaxOf(float* dst, const float* a, const float* b, int32_t n)
{
    int32_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(dst + i, _mm_max_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
#endif
    for (; i < n; ++i)
        dst[i] = a[i] > b[i] ? a[i] : b[i];
}

// Level j of the table holds max(env[i .. i + 2^j - 1]); the 16-sample
// level is also stored transposed.
void BuildRangeMax(HlWork& w, int32_t L)
{
    const int32_t length = static_cast<int32_t>(kHlBlock) + L;
    std::memset(w.envelope + length, 0, kHlChunk * sizeof(float));
    const int32_t padded = length + kHlChunk;
    std::memcpy(w.rangeMax[0], w.envelope, padded * sizeof(float));
    for (int32_t j = 1, half = 1; (half << 1) <= padded; ++j, half <<= 1)
        MaxOf(w.rangeMax[j], w.rangeMax[j - 1], w.rangeMax[j - 1] + half, padded - (half << 1) + 1);
    const float* sixteen = w.rangeMax[4];
    for (int32_t q = 0; q < padded / kHlChunk; ++q)
        for (int32_t row = 0; row < kHlChunk; ++row)
            w.chunkMax[row][q] = sixteen[q * kHlChunk + row];
}

// The look-ahead gain offsets (k+1)*r of one block, as the scan rounds them.
void BuildStepGains(HlWork& w, int32_t L, float r)
{
    for (int32_t k = 0; k < L; ++k)
        w.stepGain[k] = kSteps[k] * r;
    for (int32_t k = L; k < L + 2 * kHlChunk; ++k)
        w.stepGain[k] = w.stepGain[L - 1];
    for (int32_t q = 0; q < (L + kHlChunk) / kHlChunk + 1; ++q)
        for (int32_t row = 0; row < kHlChunk; ++row)
            w.stepGainT[row][q] = w.stepGain[q * kHlChunk + row];
}

inline int32_t FloorLog2(int32_t n) { return 31 - __builtin_clz(static_cast<uint32_t>(n)); }
inline uint32_t LowestBit(uint32_t mask) { return static_cast<uint32_t>(__builtin_ctz(mask)); }

// Bit c set where v[c] > 1, for 16 values: the comparisons of a plain loop,
// gathered four at a time where the target has SSE2 (every x86-64 does).
inline uint32_t AboveOne(const float* v)
{
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps(1.0f);
    uint32_t mask = 0;
    for (int q = 0; q < 4; ++q)
        mask |= static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpgt_ps(_mm_load_ps(v + 4 * q), one))) << (4 * q);
    return mask;
#else
    uint32_t mask = 0;
    for (uint32_t c = 0; c < kHlChunk; ++c)
        mask |= static_cast<uint32_t>(v[c] > 1.0f) << c;
    return mask;
#endif
}

// max(env[begin .. begin + count - 1]), count >= 1.
inline float RangeMax(const HlWork& w, int32_t begin, int32_t count)
{
    const int32_t j = FloorLog2(count);
    return std::max(w.rangeMax[j][begin], w.rangeMax[j][begin + count - (1 << j)]);
}

// First k in [start, L) with (g + (k+1)*r) * env[i+k] > 1, or -1; the
// caller guarantees that no k below start is an attack.
//
// Rounding is monotonic, so the product at any k of a range is at most
// (g + (top+1)*r) * max(env over the range), rounded the same way, where top
// is the range's last k for r >= 0 and its first for r < 0: ranges whose
// bound stays at or below 1 hold no attack and are skipped. The products
// that are evaluated are those of a plain scan, so the answer is identical.
int32_t FindAttack(const HlWork& w, int32_t i, int32_t start, int32_t L, float g, float r)
{
    const int32_t span = L - start;
    const float windowStep = r >= 0.0f ? w.stepGain[L - 1] : w.stepGain[start];
    if ((g + windowStep) * RangeMax(w, i + start, span) <= 1.0f)
        return -1;

    const int32_t x = i + start;
    const int32_t top = r >= 0.0f ? start + kHlChunk - 1 : start;
    const float* chunkMax = w.chunkMax[x % kHlChunk] + x / kHlChunk;
    const float* chunkStep = w.stepGainT[top % kHlChunk] + top / kHlChunk;
    const int32_t chunks = (span + kHlChunk - 1) / kHlChunk;
    alignas(16) float bound[kHlChunk] = {};
    for (int32_t c = 0; c < chunks; ++c)
        bound[c] = (g + chunkStep[c]) * chunkMax[c];

    const float* env = w.envelope + x;
    const float* step = w.stepGain + start;
    for (uint32_t open = AboveOne(bound); open != 0; open &= open - 1) {
        const int32_t k0 = static_cast<int32_t>(LowestBit(open)) * kHlChunk;
        const int32_t count = std::min(kHlChunk, span - k0);
        alignas(16) float product[kHlChunk] = {};
        for (int32_t k = 0; k < count; ++k)
            product[k] = (g + step[k0 + k]) * env[k0 + k];
        if (const uint32_t hits = AboveOne(product))
            return start + k0 + static_cast<int32_t>(LowestBit(hits));
    }
    return -1;
}

// Gain curve for one block from the shared envelope, then attack smoothing.
void ComputeGain(HlChannelState& c, const HlChannelParams& p, HlWork& w)
{
    c.boostDistance = p.boostGain - c.gain;
    c.releaseStep = c.boostDistance;
    if (c.attackAtEnd == 1) {
        const float a = (1.0f - c.releaseAccumulator) * kReleaseRate;
        c.releaseStep = c.releaseStep * a;
        c.releaseAccumulator = c.releaseAccumulator + a;
    } else {
        c.releaseStep = c.releaseStep * kReleaseRate;
        c.releaseAccumulator = 0.0f;
    }

    const int32_t L = c.lookAhead;
    const float r = c.releaseStep;
    BuildRangeMax(w, L);
    BuildStepGains(w, L, r);
    float g = c.gain;
    int32_t attackAtEnd = c.attackAtEnd;
    w.attackCount = 0;
    // After an attack at k the gain has only fallen, so with a rising release
    // every k below k-1 stays clear at the next sample: the scan starts there.
    int32_t start = 0;
    for (int32_t i = 0; i < static_cast<int32_t>(kHlBlock); ++i) {
        const int32_t k = FindAttack(w, i, start, L, g, r);
        if (k >= 0) {
            c.attackStep = -std::fabs(1.0f - g) * kRecip[k + 1];
            g = g + c.attackStep;
            w.attacks[w.attackCount++] = i;
            attackAtEnd = 1;
            start = r >= 0.0f && k > 0 ? k - 1 : 0;
        } else {
            g = g + r;
            attackAtEnd = 0;
            start = 0;
        }
        w.curve[i] = g;
    }
    c.gain = g;
    c.attackAtEnd = attackAtEnd;
}

// Turns each attack point of the curve into a straight ramp.
void SmoothAttacks(float* curve, const int32_t* attacks, int32_t count, float lastGain)
{
    for (int32_t j = 0; j < count; ++j) {
        const int32_t p = attacks[j];
        if (255 - p < 151) {
            int32_t n = kSmoothMax;
            if (j > 0 && attacks[j - 1] > p - kSmoothMax) {
                n = p - attacks[j - 1];
                if (n <= 1)
                    continue;
            }
            if (p - n < 0)
                n = p;
            float d = (curve[p] - curve[p - n]) * kRecip[n];
            if (curve[p] - curve[p - 1] >= 0.0f)
                d = -d;
            for (int32_t k = 0; k < n; ++k)
                curve[p - n + k + 1] = curve[p - n + k] + d;
        } else {
            int32_t n = j + 1 < count ? attacks[j + 1] - p : 255 - p;
            if (n <= 1)
                continue;
            n = std::min({n, kSmoothMax, 256 - p});
            if (p == 0) {
                float d = (curve[n] - lastGain) * kRecip[n];
                if (curve[0] - lastGain >= 0.0f)
                    d = -d;
                curve[0] = lastGain + d;
                for (int32_t k = 1; k < n; ++k)
                    curve[k] = curve[k - 1] + d;
            } else {
                float d = (curve[p + n - 1] - curve[p - 1]) * kRecip[n];
                if (curve[p] - curve[p - 1] >= 0.0f)
                    d = -d;
                for (int32_t k = 0; k < n; ++k)
                    curve[p + k] = curve[p + k - 1] + d;
            }
        }
    }
}

// out = x * curve * level, held at the ceiling: the clip only acts where the
// curve alone would let a sample through (inputs above full scale).
void ApplyCurve(const float* x, const float* curve, float level, float* out)
{
    const float ceiling = std::fabs(level);
    for (uint32_t i = 0; i < kHlBlock; ++i) {
        const float y = x[i] * curve[i] * level;
        out[i] = std::min(std::max(y, -ceiling), ceiling);
    }
}

void LimitChannel(HlChannelState& c, const HlChannelParams& p, HlWork& w)
{
    ComputeGain(c, p, w);
    SmoothAttacks(w.curve, w.attacks, w.attackCount, c.lastGain);
    c.lastGain = w.curve[kHlBlock - 1];
}

// The gain state that carries from block to block.
void CopyGainState(HlChannelState& to, const HlChannelState& from)
{
    to.attackStep = from.attackStep;
    to.gain = from.gain;
    to.releaseStep = from.releaseStep;
    to.boostDistance = from.boostDistance;
    to.releaseAccumulator = from.releaseAccumulator;
    to.attackAtEnd = from.attackAtEnd;
    to.lastGain = from.lastGain;
}

void StereoCore(HlSettings& s, HlEngine& e, float* x0, float* x1, float* out0, float* out1)
{
    HlChannelState& c0 = e.channel[0];
    HlChannelState& c1 = e.channel[1];
    c0.lookAhead = std::clamp(s.channel[0].lookAhead, kHlMinLookAhead, kHlMaxLookAhead);
    c1.lookAhead = std::clamp(s.channel[1].lookAhead, kHlMinLookAhead, kHlMaxLookAhead);
    c0.envelopeMode = 0.0f;
    c1.envelopeMode = 1.0f;
    c0.blockPeak = 0.0f;
    c1.blockPeak = 0.0f;
    HlWork& w = e.work;
    DelayAndAnalyse(c0, x0, w.envelope);
    if (c1.lookAhead > c0.lookAhead) // the merge reads what channel 0 wrote
        std::memset(w.envelope + kHlBlock + c0.lookAhead, 0, (c1.lookAhead - c0.lookAhead) * sizeof(float));
    DelayAndAnalyse(c1, x1, w.envelope);

    const bool loud0 = c0.blockPeak > 0.0f;
    const bool loud1 = c1.blockPeak > 0.0f;
    if (loud1 && !loud0) {
        LimitChannel(c1, s.channel[1], w);
        std::memmove(out0, x0, kHlBlock * sizeof(float));
        ApplyCurve(x1, w.curve, s.channel[1].limiterLevel, out1);
        CopyGainState(c0, c1);
        return;
    }
    // A silent delayed block still runs the gain computation (its output is
    // silence either way), so the gain state follows the look-ahead and a
    // transient after digital silence is anticipated like any other.
    LimitChannel(c0, s.channel[0], w);
    const float level = s.channel[0].limiterLevel;
    ApplyCurve(x0, w.curve, level, out0);
    if (loud1)
        ApplyCurve(x1, w.curve, level, out1);
    else
        std::memmove(out1, x1, kHlBlock * sizeof(float));
    CopyGainState(c1, c0);
}

} // namespace

void hl_default_settings(HlSettings& s)
{
    HlChannelState* states[2] = {s.channel[0].state, s.channel[1].state};
    HlEngine* engine = s.engine;
    std::memset(&s, 0, sizeof s);
    s.processEnable = 1;
    s.inputGain = 1.0f;
    s.outputGain = 1.0f;
    s.bypassGain = 1.0f;
    s.blockSize = kHlBlock;
    for (int c = 0; c < 2; ++c) {
        HlChannelParams& p = s.channel[c];
        p.reserved0 = 1;
        p.reserved1 = 0;
        p.reserved2[0] = p.reserved2[1] = p.reserved2[2] = 1.0f;
        p.boostGain = kBuiltInBoost;
        p.limiterLevel = 1.0f;
        p.lookAhead = kHlDefaultLookAhead;
        p.state = states[c];
    }
    s.engine = engine;
}

void hl_reset(HlSettings& s, HlEngine& e)
{
    s.engine = &e;
    e.reserved[0] = 1;
    e.reserved[1] = 1;
    e.reserved[2] = 0;
    e.reserved[3] = 0;
    for (int c = 0; c < 2; ++c) {
        s.channel[c].state = &e.channel[c];
        ResetChannel(e.channel[c]);
    }
    s.blockSize = kHlBlock;
    s.channel[0].lookAhead = kHlDefaultLookAhead;
    s.channel[1].lookAhead = kHlDefaultLookAhead;
}

void hl_process(HlSettings& s, HlEngine& e, float* in0, float* in1, float* out0, float* out1)
{
    if (s.processEnable == 0) {
        for (uint32_t i = 0; i < kHlBlock; ++i)
            out0[i] = s.bypassGain * in0[i];
        for (uint32_t i = 0; i < kHlBlock; ++i)
            out1[i] = s.bypassGain * in1[i];
        return;
    }
    Scale(in0, s.inputGain);
    Scale(in1, s.inputGain);
    StereoCore(s, e, in0, in1, out0, out1);
    Scale(out0, s.outputGain);
    Scale(out1, s.outputGain);
}

} // namespace qortech
