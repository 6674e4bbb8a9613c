#include "effects/lumora/modules/limiter/limiter.hpp"

#include "dsp/common.hpp"
#include "dsp/levels.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace qortech {

namespace {

constexpr float kCeiling = 0.97f;     // of the limit level, where attacks aim
constexpr float kHoldDecay = 0.9982f; // per sample
constexpr float kAttackRelease = 0.0004f;

// Delays x by L samples into out through the channel's line, the incoming
// samples times gain: out = line[0 .. L-1], then x[0 .. n-L-1] * gain; the
// line takes x[n-L .. n-1] * gain. x may be out; temp holds L floats.
void DelayThrough(HardLimiterChannel& c, const float* x, float* out, int32_t n, int32_t L, float gain, float* temp)
{
    std::memcpy(temp, x + n - L, sizeof(float) * static_cast<size_t>(L));
    CopySamples(x, out + L, n - L);
    std::memcpy(out, c.delay, sizeof(float) * static_cast<size_t>(L));
    if (gain != 1.0f) {
        ScaleSamples(out + L, n - L, gain);
        ScaleSamples(temp, L, gain);
    }
    std::memcpy(c.delay, temp, sizeof(float) * static_cast<size_t>(L));
}

// The gain curve of channel block c over the envelope (n + L values); the
// hold fields and the inverse average are shared. An attack takes the gain,
// by 1 / (holdCount + 1) of the distance per sample, to ceiling / holdPeak,
// so that the held peak leaves at the ceiling.
void GainCurve(HardLimiter& lim, HardLimiterChannel& c, const float* env, int32_t n, float* curve)
{
    HardLimiterState& st = *lim.state;
    const int32_t L = lim.lookAhead;
    const float target = st.inverseAverage < lim.boostGain ? st.inverseAverage : lim.boostGain;
    float g = c.gain;
    float step;
    if (c.attackAtEnd == 1) {
        const float a = (1.0f - c.releaseAccumulator) * kAttackRelease;
        step = (target - g) * a;
        c.releaseAccumulator = c.releaseAccumulator + a;
    } else {
        step = (target - g) * lim.releaseRate;
        c.releaseAccumulator = 0.0f;
    }
    const float ceiling = lim.limiterLevel * kCeiling;
    float peak = st.holdPeak;
    int32_t hold = st.holdCount;
    int32_t attack = c.attackAtEnd;
    for (int32_t i = 0; i < n; ++i) {
        const float e = env[i + L - 1];
        if (e > peak) {
            peak = e;
            hold = L - 1;
        } else {
            peak = peak * kHoldDecay;
            hold -= hold > 0;
        }
        if ((static_cast<float>(hold) * step + g) * peak > ceiling && hold < L) {
            g = g - std::fabs(ceiling / peak - g) / static_cast<float>(hold + 1);
            attack = 1;
        } else {
            g = g + step;
            attack = 0;
        }
        curve[i] = g;
    }
    st.holdPeak = peak;
    st.holdCount = hold;
    c.attackAtEnd = attack;
    c.gain = curve[n - 1];
}

void Recover(float& v, float reset)
{
    if (!std::isfinite(v))
        v = reset;
}

// A state value that a non-finite sample made non-finite goes back to its
// reset value, so that the next block limits normally again.
void RecoverState(HardLimiterState& st)
{
    for (HardLimiterChannel& c : st.channel) {
        Recover(c.blockPeak, 0.0f);
        Recover(c.gain, 1.0f);
        Recover(c.releaseAccumulator, 0.0f);
    }
    Recover(st.peakHistory[0], 0.0f);
    Recover(st.peakHistory[1], 0.0f);
    Recover(st.inverseAverage, 1.0f);
    Recover(st.holdPeak, 0.0f);
}

void ProcessEnabled(HardLimiter& lim, const float* const in[2], float* const out[2], int32_t n, float* work)
{
    HardLimiterState& st = *lim.state;
    HardLimiterChannel* ch = st.channel;
    const int32_t L = lim.lookAhead;
    float* env = work;
    float* curve = work + 2 * n + L;

    // The delayed signal d of each channel is this block's output; the
    // envelope runs over d and the newest L inputs the lines now hold.
    for (int c = 0; c < 2; ++c)
        DelayThrough(ch[c], in[c], out[c], n, L, lim.inputGain, curve);
    float peaks[2];
    PairEnvelopePeaks(out[0], out[1], env, n, n, peaks);
    PairEnvelope(ch[0].delay, ch[1].delay, env + n, L);
    ch[0].blockPeak = peaks[0];
    ch[1].blockPeak = peaks[1];

    const float newest = ch[1].blockPeak > ch[0].blockPeak ? ch[1].blockPeak : ch[0].blockPeak;
    const float average = (st.peakHistory[0] + st.peakHistory[1] + newest) * 0.333f;
    st.peakHistory[0] = st.peakHistory[1];
    st.peakHistory[1] = newest;
    st.inverseAverage = 1.0f / (0.01f > average ? 0.01f : average);

    const bool left = ch[0].blockPeak > lim.silenceThreshold;
    const bool right = ch[1].blockPeak > lim.silenceThreshold;
    if (left || right) {
        const int led = left ? 0 : 1;
        GainCurve(lim, ch[led], env, n, curve);
        // The curve on each channel that is not silent, then the clip on both.
        const float level = lim.limiterLevel;
        const float clip = level < 1.0f ? (level * 1.02f < 1.0f ? level * 1.02f : 1.0f) : level;
        for (int c = 0; c < 2; ++c) {
            if (c == 0 ? left : right)
                ApplyGainCurveClipped(out[c], curve, out[c], n, clip);
            else
                ClipSamples(out[c], n, clip);
        }
        ch[1 - led].gain = ch[led].gain;
    } else {
        // Both silent: the plain delayed signal, and the gain starts again
        // from 1.0.
        ch[0].gain = ch[1].gain = 1.0f;
    }
    if (lim.outputGain != 1.0f) {
        ScaleSamples(out[0], n, lim.outputGain);
        ScaleSamples(out[1], n, lim.outputGain);
    }
    RecoverState(st);
}

} // namespace

int32_t HardLimiterCreate(BlockAllocator allocate, void* owner, HardLimiter** out)
{
    if (out == nullptr)
        return kQorInvalid;
    *out = nullptr;
    auto* limiter = static_cast<HardLimiter*>(AllocateAligned(allocate, owner, sizeof(HardLimiter)));
    auto* state = limiter ? static_cast<HardLimiterState*>(AllocateAligned(allocate, owner, sizeof(HardLimiterState)))
                          : nullptr;
    if (state == nullptr)
        return kQorNoMemory;
    limiter->enable = 1;
    limiter->inputGain = 1.0f;
    limiter->outputGain = 1.0f;
    limiter->bypassGain = 1.0f;
    limiter->lookAhead = kHardLimiterLookAhead;
    limiter->boostGain = 1.0f;
    limiter->limiterLevel = 1.0f;
    limiter->releaseRate = 0.0004f;
    limiter->silenceThreshold = 0.0f;
    limiter->state = state;
    HardLimiterReset(*limiter);
    *out = limiter;
    return kQorOk;
}

void HardLimiterLumoraDefaults(HardLimiter& limiter)
{
    limiter.enable = 1;
    limiter.outputGain = 1.0f;
    limiter.boostGain = 2.5f;
    limiter.limiterLevel = 1.0f;
}

void HardLimiterReset(HardLimiter& limiter)
{
    HardLimiterState& st = *limiter.state;
    st = HardLimiterState{};
    st.channel[0].gain = st.channel[1].gain = 1.0f;
    st.inverseAverage = 1.0f;
}

int32_t HardLimiterSetOutputGain(HardLimiter& limiter, float gain)
{
    if (!(gain >= 0.0f && gain <= 4.0f))
        return kQorOutOfRange;
    limiter.outputGain = gain;
    return kQorOk;
}

int32_t HardLimiterSetBoost(HardLimiter& limiter, float boost)
{
    if (!(boost >= 1.0f && boost <= 32.0f))
        return kQorOutOfRange;
    limiter.boostGain = boost;
    return kQorOk;
}

int32_t HardLimiterSetLevel(HardLimiter& limiter, float level)
{
    if (!(level >= 0.0f && level <= 1.0f))
        return kQorOutOfRange;
    limiter.limiterLevel = level;
    return kQorOk;
}

int32_t HardLimiterSetLookAhead(HardLimiter& limiter, int32_t lookAhead)
{
    if (lookAhead < 1 || lookAhead > kHardLimiterDelayCapacity)
        return kQorOutOfRange;
    limiter.lookAhead = lookAhead;
    return kQorOk;
}

uint32_t HardLimiterScratchFloats(int32_t frames, int32_t lookAhead)
{
    if (frames < 0 || lookAhead < 0)
        return 0;
    const int64_t floats = 3 * static_cast<int64_t>(frames) + lookAhead;
    return floats > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(floats);
}

int32_t HardLimiterProcess(HardLimiter& limiter, const float* const in[2], float* const out[2], int32_t frames,
                           float* scratch, uint32_t scratchFloats)
{
    const int32_t L = limiter.lookAhead;
    if (frames < 1 || L < 1 || L > kHardLimiterDelayCapacity || frames < L)
        return kQorOutOfRange;
    const uint32_t needed = HardLimiterScratchFloats(frames, L);
    if (in == nullptr || out == nullptr || in[0] == nullptr || in[1] == nullptr || out[0] == nullptr ||
        out[1] == nullptr || scratch == nullptr || needed == 0 || scratchFloats < needed || limiter.state == nullptr)
        return kQorInvalid;
    float* work = scratch;
    if (limiter.enable != 0) {
        ProcessEnabled(limiter, in, out, frames, work);
        return kQorOk;
    }
    // Disabled: the same delay without the input gain, then the bypass gain;
    // the gain state is left as it is.
    for (int c = 0; c < 2; ++c) {
        DelayThrough(limiter.state->channel[c], in[c], out[c], frames, L, 1.0f, work);
        if (limiter.bypassGain != 1.0f)
            ScaleSamples(out[c], frames, limiter.bypassGain);
    }
    return kQorOk;
}

} // namespace qortech
