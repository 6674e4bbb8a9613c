#include "effects/hardlimiter/hl_engine.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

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

// Level j of the table holds max(env[i .. i + 2^j - 1]).
void BuildRangeMax(HlWork& w, int32_t length)
{
    std::memcpy(w.rangeMax[0], w.envelope, length * sizeof(float));
    for (int32_t j = 1, half = 1; (half << 1) <= length; ++j, half <<= 1) {
        const float* prev = w.rangeMax[j - 1];
        float* cur = w.rangeMax[j];
        for (int32_t i = 0; i + (half << 1) <= length; ++i)
            cur[i] = std::max(prev[i], prev[i + half]);
    }
}

inline int32_t FloorLog2(int32_t n) { return 31 - __builtin_clz(static_cast<uint32_t>(n)); }

// max(env[begin .. begin + count - 1]), count >= 1.
inline float RangeMax(const HlWork& w, int32_t begin, int32_t count)
{
    const int32_t j = FloorLog2(count);
    return std::max(w.rangeMax[j][begin], w.rangeMax[j][begin + count - (1 << j)]);
}

// Largest look-ahead gain g + (k+1)*r over k in [k0, k1], as the scan rounds
// it: rounding is monotonic, so the extreme k bounds every product.
inline float PeakGain(float g, float r, int32_t k0, int32_t k1)
{
    return g + (r >= 0.0f ? kSteps[k1] : kSteps[k0]) * r;
}

// First k in [0, L) with (g + (k+1)*r) * env[i+k] > 1, or -1. Windows that
// provably hold no attack are skipped; the products that are evaluated are
// the same as in a plain scan, so the answer is identical.
int32_t FindAttack(const HlWork& w, int32_t i, int32_t L, float g, float r)
{
    constexpr int32_t kChunk = 16;
    if (PeakGain(g, r, 0, L - 1) * RangeMax(w, i, L) <= 1.0f)
        return -1;
    const float* env = w.envelope + i;
    for (int32_t k0 = 0; k0 < L; k0 += kChunk) {
        const int32_t k1 = std::min(k0 + kChunk, L) - 1;
        if (PeakGain(g, r, k0, k1) * RangeMax(w, i + k0, k1 - k0 + 1) <= 1.0f)
            continue;
        for (int32_t k = k0; k <= k1; ++k)
            if ((g + kSteps[k] * r) * env[k] > 1.0f)
                return k;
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
    BuildRangeMax(w, static_cast<int32_t>(kHlBlock) + L);
    const float r = c.releaseStep;
    float g = c.gain;
    int32_t attackAtEnd = c.attackAtEnd;
    w.attackCount = 0;
    for (int32_t i = 0; i < static_cast<int32_t>(kHlBlock); ++i) {
        const int32_t k = FindAttack(w, i, L, g, r);
        if (k >= 0) {
            c.attackStep = -std::fabs(1.0f - g) * kRecip[k + 1];
            g = g + c.attackStep;
            w.attacks[w.attackCount++] = i;
            attackAtEnd = 1;
        } else {
            g = g + r;
            attackAtEnd = 0;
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
