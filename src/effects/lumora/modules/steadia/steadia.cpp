#include "effects/lumora/modules/steadia/steadia.hpp"

#include "dsp/common.hpp"
#include "dsp/lanes.hpp"
#include "dsp/levels.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace qortech {

namespace {

constexpr int32_t kLook = kSteadiaLookAhead;
constexpr float kThresholdReset = 0.25118864f; // -12 dB
constexpr float kLevelAim = 0.707f;            // loudness the level stage steers to
constexpr float kLevelTargetMax = 8.0f;
constexpr float kSilentPeak = 7e-5f;
constexpr int32_t kSilentRule = 10;            // blocks after which the level gain returns to 1.0
constexpr int32_t kRunBlocks = 25;             // blocks in one RMS band before mode Light moves its threshold
constexpr float kLoudnessOffset = 0.92352784f; // -0.691 dB
constexpr float kBoostStep = 4e-5f;
constexpr float kLevelStep = 7e-5f;

// K-weighting per rate: the pre-filter shelf, then the high-pass.
constexpr float kShelf48[5] = {1.5351249f, -2.6916962f, 1.1983929f, 1.6906593f, -0.7324808f};
constexpr float kHighPass48[5] = {1.0f, -2.0f, 1.0f, 1.9900475f, -0.9900723f};
constexpr float kShelf44[5] = {1.5308412f, -2.65098f, 1.1690791f, 1.6636552f, -0.7125954f};
constexpr float kHighPass44[5] = {1.0f, -2.0f, 1.0f, 1.9891697f, -0.989199f};
constexpr float kShelf32[5] = {1.5111779f, -2.4648895f, 1.0416332f, 1.5390451f, -0.6269668f};
constexpr float kHighPass32[5] = {1.0f, -2.0f, 1.0f, 1.9850897f, -0.9851453f};

// The scratch of one block: per channel the whole line the block passes,
// [delayB | delayA | input x inputGain] (frames + 28 floats), so that the
// boost stage's block and look-ahead are line[14 .. frames + 27] and the
// level stage's line[0 .. frames + 13]; then the envelope and the curve.
struct Scratch {
    float* line[2];
    float* envelope; // frames + look-ahead
    float* curve;
};

Scratch Carve(float* f, int32_t n)
{
    const int32_t line = n + kSteadiaLatency;
    return {{f, f + line}, f + 2 * line, f + 2 * line + n + kLook};
}

// The line of one channel for this block (see Scratch).
void FillLine(const SteadiaChannel& c, const float* x, float gain, float* line, int32_t n)
{
    std::memcpy(line, c.delayB, sizeof c.delayB);
    std::memcpy(line + kLook, c.delayA, sizeof c.delayA);
    if (gain != 1.0f) {
        for (int32_t i = 0; i < n; ++i)
            line[kSteadiaLatency + i] = x[i] * gain;
    } else {
        std::memcpy(line + kSteadiaLatency, x, sizeof(float) * static_cast<size_t>(n));
    }
}

// After the block the lines keep its last 28 samples: delayB the older 14
// (through the boost stage when it ran), delayA the newest 14 inputs.
void KeepLine(SteadiaChannel& c, const float* line, int32_t n)
{
    std::memcpy(c.delayB, line + n, sizeof c.delayB);
    std::memcpy(c.delayA, line + n + kLook, sizeof c.delayA);
}

// The gain curve of a stage from the envelope e (n + 14 values): g its
// current gain, t its target, p and h its hold peak and count, k the step
// factor; returns the new current gain. An attack pulls the gain towards
// the value that puts the held peak at full scale, 1 / p for a peak above
// 1 and 1.0 otherwise, losing 1 / (h + 1) of the distance per sample.
// Each limiting position q then joins the previous one (the first joins the
// block's first sample) with a straight line, so that the attacks become
// ramps; the values a line starts and ends on are never redrawn, so drawing
// each line as soon as its end is known gives the curve of drawing them all
// after the block.
float GainCurve(const float* e, int32_t n, float g, float t, float& p, int32_t& h, float k, float* curve)
{
    const float d = (t - g) * k;
    float peak = p;
    int32_t hold = h;
    int32_t last = -1; // previous limiting position
    for (int32_t i = 0; i < n; ++i) {
        const float x = e[i + kLook];
        if (x > peak) {
            peak = x;
            hold = kLook - 1;
        } else {
            peak = 0.9995f * peak;
            hold -= hold > 0;
        }
        if ((static_cast<float>(hold) * d + g) * peak > 1.0f) {
            const float aim = peak > 1.0f ? 1.0f / peak : 1.0f;
            float delta = aim - g;
            if (delta > 0.0f)
                delta = -delta;
            g = g + delta / static_cast<float>(hold + 1);
            curve[i] = g;
            int32_t s = last < 0 ? n - 1 : i - last;
            s = s > i ? i : s;
            if (s > 1) {
                const float a = curve[i - s];
                const float step = (g - a) / static_cast<float>(s);
                for (int32_t m = 1; m < s; ++m)
                    curve[i - s + m] = a + step * static_cast<float>(m);
            }
            last = i;
        } else {
            g = g + d;
            curve[i] = g;
        }
    }
    p = peak;
    h = hold;
    return curve[n - 1];
}

// One transposed-direct-form-II step in the order of BiquadTdf2.
inline float Tdf2Step(const float* c, float* st, float x)
{
    const float y = c[0] * x + st[0];
    st[0] = c[1] * x + st[1] + c[3] * y;
    st[1] = c[2] * x + c[4] * y;
    return y;
}

inline void Guard(float& v)
{
    if (std::fabs(static_cast<double>(v)) < kStateFloor)
        v = 0.0f;
}

// The K-weighted energy of both channels: each channel through the shelf
// and then the high-pass, as two BiquadTdf2 calls would run them (the same
// values, the same state guard at the end), and the squares of the
// high-pass output summed. The four recursions run at once on lanes
// {left shelf, left high-pass, right shelf, right high-pass}, the
// high-pass lanes one sample behind the shelf lanes they take their input
// from; nothing is written to the block.
void WeightedEnergy(const float* l, const float* r, int32_t n, const float* shelf, const float* highPass, float* stL,
                    float* stR, float sums[2])
{
    const float* c[4] = {shelf, highPass, shelf, highPass};
    float coef[5][4], st[2][4];
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 5; ++i)
            coef[i][k] = c[k][i];
        const float* from = (k < 2 ? stL : stR) + 2 * (k % 2);
        st[0][k] = from[0];
        st[1][k] = from[1];
    }
    // Sample 0 through the shelves alone.
    float sL[2] = {st[0][0], st[1][0]}, sR[2] = {st[0][2], st[1][2]};
    const float y0L = Tdf2Step(shelf, sL, l[0]), y0R = Tdf2Step(shelf, sR, r[0]);
    st[0][0] = sL[0];
    st[1][0] = sL[1];
    st[0][2] = sR[0];
    st[1][2] = sR[1];
    const Lanes b0 = lanes_load(coef[0]), b1 = lanes_load(coef[1]), b2 = lanes_load(coef[2]);
    const Lanes c1 = lanes_load(coef[3]), c2 = lanes_load(coef[4]);
    Lanes s0 = lanes_load(st[0]), s1 = lanes_load(st[1]);
    Lanes y = lanes(y0L, 0.0f, y0R, 0.0f), energy = splat(0.0f);
    for (int32_t t = 1; t < n; ++t) {
        // (x_L[t], shelf_L[t-1], x_R[t], shelf_R[t-1])
        const Lanes in = lanes_interleave(lanes(l[t], r[t]), lanes_pick<0, 2, 0, 2>(y));
        y = b0 * in + s0;
        s0 = b1 * in + s1 + c1 * y;
        s1 = b2 * in + c2 * y;
        energy = energy + y * y; // lanes 1 and 3: the high-pass outputs of sample t-1
    }
    lanes_store(st[0], s0);
    lanes_store(st[1], s1);
    float yv[4], ev[4];
    lanes_store(yv, y);
    lanes_store(ev, energy);
    // Sample n-1 through the high-passes alone.
    float hL[2] = {st[0][1], st[1][1]}, hR[2] = {st[0][3], st[1][3]};
    const float zL = Tdf2Step(highPass, hL, yv[0]), zR = Tdf2Step(highPass, hR, yv[2]);
    sums[0] = ev[1] + zL * zL;
    sums[1] = ev[3] + zR * zR;
    float* to[4] = {stL, stL + 2, stR, stR + 2};
    const float fin[4][2] = {{st[0][0], st[1][0]}, {hL[0], hL[1]}, {st[0][2], st[1][2]}, {hR[0], hR[1]}};
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 2; ++i) {
            to[k][i] = fin[k][i];
            Guard(to[k][i]);
        }
}

// Mode Light's threshold from the channel's RMS band runs.
float LightThreshold(SteadiaChannel& c)
{
    int32_t* run;
    float value;
    if (c.rms > 0.1f) {
        run = &c.loudRun;
        c.midRun = c.quietRun = 0;
        value = 0.01f;
    } else if (c.rms > 0.01f) {
        run = &c.midRun;
        c.loudRun = c.quietRun = 0;
        value = 0.0316227f;
    } else {
        run = &c.quietRun;
        c.loudRun = c.midRun = 0;
        value = 0.1f;
    }
    if (*run < kRunBlocks)
        ++*run;
    if (*run == kRunBlocks)
        c.threshold = value;
    return c.threshold;
}

// A state value that a non-finite sample made non-finite goes back to its
// reset value, so that the block after it runs normally again.
void Recover(float& v, float reset)
{
    if (!std::isfinite(v))
        v = reset;
}

void RecoverState(SteadiaState& s)
{
    for (SteadiaChannel& c : s.channel) {
        Recover(c.rms, 0.0f);
        Recover(c.peak, 0.0f);
        for (float& w : c.weightingState)
            Recover(w, 0.0f);
    }
    Recover(s.boostTarget, 1.0f);
    Recover(s.levelTarget, 1.0f);
    Recover(s.boostGain, 1.0f);
    Recover(s.levelGain, 1.0f);
    Recover(s.boostHoldPeak, 0.0f);
    Recover(s.levelHoldPeak, 0.0f);
    Recover(s.loudness, 1.0f);
    Recover(s.loudnessSmoothed, 1.0f);
    for (float& v : s.peakHistory)
        Recover(v, 0.0f);
    Recover(s.lastLevelTarget, 1.0f);
}

void ProcessDisabled(SteadiaConfig& cfg, const float* const in[2], float* const out[2], int32_t n, const Scratch& s)
{
    // The enabled path's line in its order, without the stages: a toggle
    // keeps every sample in place.
    for (int c = 0; c < 2; ++c) {
        SteadiaChannel& ch = cfg.state->channel[c];
        FillLine(ch, in[c], 1.0f, s.line[c], n);
        if (cfg.bypassGain != 1.0f) {
            for (int32_t i = 0; i < n; ++i)
                out[c][i] = s.line[c][i] * cfg.bypassGain;
        } else {
            std::memcpy(out[c], s.line[c], sizeof(float) * static_cast<size_t>(n));
        }
        KeepLine(ch, s.line[c], n);
    }
}

void ProcessEnabled(SteadiaConfig& cfg, const float* const in[2], float* const out[2], int32_t n, const Scratch& s)
{
    SteadiaState& st = *cfg.state;
    SteadiaChannel* ch = st.channel;
    if (n != cfg.blockFrames) {
        cfg.blockFrames = n;
        cfg.invBlockFrames = 1.0f / static_cast<float>(n);
    }
    const float inv = cfg.invBlockFrames;

    // Boost stage on A = line[14 ..]: analysis, target, gain curve.
    int32_t count = 0;
    for (int c = 0; c < 2; ++c)
        FillLine(ch[c], in[c], cfg.inputGain, s.line[c], n);
    float* aL = s.line[0] + kLook;
    float* aR = s.line[1] + kLook;
    // The boost stage's envelope (its block and look-ahead) and the block
    // peaks in one pass where the stage runs.
    float peaks[2];
    if (cfg.boostEnable != 0) {
        PairEnvelopePeaks(aL, aR, s.envelope, n + kLook, n, peaks);
    } else {
        peaks[0] = BlockPeak(aL, n);
        peaks[1] = BlockPeak(aR, n);
    }
    for (int c = 0; c < 2; ++c) {
        const float* a = s.line[c] + kLook;
        ch[c].peak = peaks[c];
        ch[c].rms = 0.1f * std::sqrt(SumSquares(a, n) * inv) + 0.9f * ch[c].rms;
        if (ch[c].peak < kSilentPeak)
            ch[c].silentBlocks += ch[c].silentBlocks <= kSilentRule; // counted to 11: only "above 10" matters
        else
            ch[c].silentBlocks = 0;
        const float threshold = cfg.mode == kSteadiaLight ? LightThreshold(ch[c]) : cfg.normalThreshold;
        ch[c].peakCount = CountPeaks(a, n, threshold);
        count = ch[c].peakCount > count ? ch[c].peakCount : count;
    }
    int32_t sum = 0;
    for (int k = 0; k < 4; ++k) {
        st.countHistory[k] = st.countHistory[k + 1];
        sum += st.countHistory[k];
    }
    st.countHistory[4] = count;
    sum += count;
    // Digital silence measures as loudness 1.0 (for the level target's
    // division), but it must not raise the boost: it counts as no loudness.
    if (sum >= 6 || st.loudness <= 1e-5f || st.measuredSilence != 0) {
        const float t = st.boostTarget * 0.99f;
        st.boostTarget = t > 1.0f ? t : 1.0f;
    } else {
        const float t = st.boostTarget * 1.01f;
        st.boostTarget = t < cfg.maxBoost ? t : cfg.maxBoost;
    }
    if (cfg.boostEnable != 0) {
        st.boostGain = GainCurve(s.envelope, n, st.boostGain, st.boostTarget, st.boostHoldPeak, st.boostHoldCount,
                                 kBoostStep, s.curve);
        ApplyGainCurveClipped(aL, s.curve, aL, n, 1.0f);
        ApplyGainCurveClipped(aR, s.curve, aR, n, 1.0f);
    }

    // Level stage on line[0 ..]: peaks, target, peak guard, gain curve.
    PairEnvelopePeaks(s.line[0], s.line[1], s.envelope, n + kLook, n, peaks);
    ch[0].peak = peaks[0];
    ch[1].peak = peaks[1];
    const float referenceScale = cfg.reference / kLevelAim;
    if (cfg.smoothedLoudness != 0) {
        if (st.loudnessSmoothed != 0.0f)
            st.levelTarget = kLevelAim / st.loudnessSmoothed;
    } else {
        st.levelTarget = kLevelAim / st.loudness;
    }
    if (referenceScale > 1.0f)
        st.levelTarget = st.levelTarget * referenceScale;
    if (!(st.levelTarget <= kLevelTargetMax))
        st.levelTarget = kLevelTargetMax;
    st.peakHistory[0] = st.peakHistory[1];
    st.peakHistory[1] = st.peakHistory[2];
    st.peakHistory[2] = ch[1].peak > ch[0].peak ? ch[1].peak : ch[0].peak;
    const float mean = (st.peakHistory[0] + st.peakHistory[1] + st.peakHistory[2]) / 3.0f;
    const float guard = 1.0f / (mean > 0.01f ? mean : 0.01f);
    st.levelTarget = guard < st.levelTarget ? guard : st.levelTarget;
    const float rise = 1.1f * st.lastLevelTarget;
    st.levelTarget = rise < st.levelTarget ? rise : st.levelTarget;
    st.lastLevelTarget = st.levelTarget;
    st.levelGain = GainCurve(s.envelope, n, st.levelGain, st.levelTarget, st.levelHoldPeak, st.levelHoldCount,
                             kLevelStep, s.curve);
    for (int c = 0; c < 2; ++c) {
        ApplyGainCurveClipped(s.line[c], s.curve, out[c], n, 1.0f);
        KeepLine(ch[c], s.line[c], n);
    }

    // Loudness of the output, K-weighted.
    float sums[2];
    WeightedEnergy(out[0], out[1], n, cfg.weightingShelf, cfg.weightingHighPass, ch[0].weightingState,
                   ch[1].weightingState, sums);
    if (sums[0] == 0.0f && sums[1] == 0.0f) {
        st.loudness = 1.0f;
        st.measuredSilence = 1;
    } else {
        st.loudness = std::sqrt((sums[0] + sums[1]) * inv) * kLoudnessOffset;
        st.measuredSilence = 0;
    }
    st.loudnessSmoothed = 0.8f * st.loudness + 0.2f * st.loudnessSmoothed;

    // Silence: the level gain returns to 1.0.
    if (ch[0].silentBlocks > kSilentRule && ch[1].silentBlocks > kSilentRule) {
        ch[0].silentBlocks = ch[1].silentBlocks = kSilentRule;
        const float g = st.levelGain * 0.95f;
        st.levelGain = g > 1.0f ? g : 1.0f;
    }

    if (referenceScale <= 1.0f) {
        ScaleSamples(out[0], n, referenceScale);
        ScaleSamples(out[1], n, referenceScale);
    }
    if (cfg.outputGain != 1.0f) {
        ScaleSamples(out[0], n, cfg.outputGain);
        ScaleSamples(out[1], n, cfg.outputGain);
    }
    RecoverState(st);
}

} // namespace

int32_t SteadiaCreate(BlockAllocator allocate, void* owner, SteadiaConfig** out)
{
    if (out == nullptr)
        return kQorInvalid;
    *out = nullptr;
    auto* config = static_cast<SteadiaConfig*>(AllocateAligned(allocate, owner, sizeof(SteadiaConfig)));
    auto* state = config ? static_cast<SteadiaState*>(AllocateAligned(allocate, owner, sizeof(SteadiaState))) : nullptr;
    if (state == nullptr)
        return kQorNoMemory;
    *config = SteadiaConfig{};
    config->enable = 1;
    config->inputGain = 1.0f;
    config->outputGain = 1.0f;
    config->bypassGain = 1.0f;
    config->mode = kSteadiaNormal;
    config->maxBoost = 2.0f;
    config->boostEnable = 1;
    config->normalThreshold = kThresholdReset;
    config->smoothedLoudness = 1;
    config->reference = 0.15848932f; // -16 dB
    config->weightingShelf = nullptr;
    config->weightingHighPass = nullptr;
    config->blockFrames = 256;
    config->invBlockFrames = 1.0f / 256.0f;
    config->state = state;
    SteadiaReset(*config);
    *out = config;
    return kQorOk;
}

void SteadiaLumoraDefaults(SteadiaConfig& config)
{
    config.enable = 0;
    config.mode = kSteadiaNormal;
    config.reference = 0.25f;
}

int32_t SteadiaPrepare(SteadiaConfig& config, uint32_t sampleRate)
{
    switch (sampleRate) {
    case 48000:
        config.weightingShelf = kShelf48;
        config.weightingHighPass = kHighPass48;
        break;
    case 44100:
        config.weightingShelf = kShelf44;
        config.weightingHighPass = kHighPass44;
        break;
    case 32000:
        config.weightingShelf = kShelf32;
        config.weightingHighPass = kHighPass32;
        break;
    default: return kQorInvalid;
    }
    SteadiaReset(config);
    return kQorOk;
}

void SteadiaReset(SteadiaConfig& config)
{
    SteadiaState& s = *config.state;
    s = SteadiaState{};
    for (SteadiaChannel& c : s.channel)
        c.threshold = kThresholdReset;
    s.boostTarget = s.levelTarget = s.boostGain = s.levelGain = 1.0f;
    s.lastLevelTarget = 1.0f;
    s.loudness = s.loudnessSmoothed = 1.0f;
    s.measuredSilence = 1; // nothing heard yet
}

int32_t SteadiaSetMode(SteadiaConfig& config, uint32_t mode)
{
    if (mode != kSteadiaLight && mode != kSteadiaNormal)
        return kQorOutOfRange;
    config.mode = mode;
    return kQorOk;
}

int32_t SteadiaSetReference(SteadiaConfig& config, float reference)
{
    if (!(reference >= 0.001f && reference <= 1.0f))
        return kQorOutOfRange;
    config.reference = reference;
    return kQorOk;
}

uint32_t SteadiaScratchFloats(int32_t frames)
{
    if (frames < 0)
        return 0;
    const int64_t floats = 4 * static_cast<int64_t>(frames) + 2 * kSteadiaLatency + kLook;
    return floats > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(floats);
}

int32_t SteadiaProcess(SteadiaConfig& config, const float* const in[2], float* const out[2], int32_t frames,
                       float* scratch, uint32_t scratchFloats)
{
    if (frames < kSteadiaMinFrames)
        return kQorOutOfRange;
    const uint32_t needed = SteadiaScratchFloats(frames);
    if (in == nullptr || out == nullptr || in[0] == nullptr || in[1] == nullptr || out[0] == nullptr ||
        out[1] == nullptr || scratch == nullptr || needed == 0 || scratchFloats < needed || config.state == nullptr ||
        config.weightingShelf == nullptr || config.weightingHighPass == nullptr)
        return kQorInvalid;
    const Scratch s = Carve(scratch, frames);
    if (config.enable != 0)
        ProcessEnabled(config, in, out, frames, s);
    else
        ProcessDisabled(config, in, out, frames, s);
    return kQorOk;
}

} // namespace qortech
