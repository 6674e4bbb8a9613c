// A plain, unoptimised transcription of the limiter for cross-checking the
// engine: full look-ahead scans for every sample, no range tables.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace hlref {

// Per-channel state carried from block to block. history holds the 256 delayed samples last put
// out, then the newest look-ahead samples that the next block starts with.
struct Channel {
    std::vector<float> history = std::vector<float>(1264, 0.0f);
    // gain is where the detection pass ended and lastGain is where the smoothed curve ended. The
    // two can differ, so both are kept.
    float gain = 1.0f, releaseStep = 0.0001f, releaseAccumulator = 0.0f, lastGain = 1.0f, attackStep = 0.0f;
    int attackAtEnd = 0;
    float peak = 0.0f;
};

struct Limiter {
    float boost = 2.82f, level = 1.0f, inputGain = 1.0f, outputGain = 1.0f;
    int L = 240;
    int L1 = 0; // channel 1's look-ahead where it differs from L
    Channel ch[2];
    std::vector<float> env = std::vector<float>(512, 0.0f);

    // Replaces x by the block `look` samples earlier and fills env with magnitudes for that block
    // plus its look-ahead. look may not exceed 256: newest is cut from a single block, and env has
    // room for 256 + look entries.
    void Delay(Channel& c, float* x, int look, bool merge)
    {
        std::vector<float> newest(x + 256 - look, x + 256);
        // Runs downwards because source and target overlap; going upwards would overwrite samples
        // not yet moved.
        for (int i = 255 - look; i >= 0; --i)
            x[i + look] = x[i];
        for (int i = 0; i < look; ++i)
            x[i] = c.history[256 + i];
        for (int i = 0; i < 256; ++i)
            c.history[i] = x[i];
        for (int i = 0; i < look; ++i)
            c.history[256 + i] = newest[i];
        c.peak = 0.0f;
        for (int i = 0; i < 256; ++i)
            c.peak = std::max(c.peak, std::fabs(x[i]));
        for (int i = 0; i < 256 + look; ++i)
            env[i] = merge ? std::max(env[i], std::fabs(c.history[i])) : std::fabs(c.history[i]);
    }

    std::vector<float> Curve(Channel& c, int look)
    {
        // Release step per sample, fixed for the whole block: from gain 1 towards boost 2.82 it is
        // 1.82 * 0.0004 = 0.000728. After a block that ended in attack, the accumulator grows
        // towards 1 and shrinks the step.
        float dist = boost - c.gain;
        float r = dist;
        if (c.attackAtEnd == 1) {
            float a = (1.0f - c.releaseAccumulator) * 0.0004f;
            r = r * a;
            c.releaseAccumulator = c.releaseAccumulator + a;
        } else {
            r = r * 0.0004f;
            c.releaseAccumulator = 0.0f;
        }
        std::vector<float> curve(256);
        std::vector<int> attacks;
        float g = c.gain;
        for (int i = 0; i < 256; ++i) {
            bool attack = false;
            // The nearest sample that would exceed 1 sets the slope. With g = 2 and the peak at k
            // = 3, the step is -1/4; the next samples see k = 2, 1, 0 and give 1.5, 1.25 and 1.0,
            // so the ramp lands on the peak.
            for (int k = 0; k < look; ++k) {
                if ((g + static_cast<float>(k + 1) * r) * env[i + k] > 1.0f) {
                    c.attackStep = -std::fabs(1.0f - g) * (1.0f / static_cast<float>(k + 1));
                    g = g + c.attackStep;
                    attacks.push_back(i);
                    attack = true;
                    break;
                }
            }
            if (!attack)
                g = g + r;
            c.attackAtEnd = attack ? 1 : 0;
            curve[i] = g;
        }
        // Stored before the smoothing below, so the next block's detection does not see the
        // smoothed curve.
        c.gain = g;
        // Multiplying by a rounded reciprocal can differ in the last bit from dividing, so keep
        // this form when comparing bits.
        auto recip = [](int n) { return 1.0f / static_cast<float>(n); };
        const int count = static_cast<int>(attacks.size());
        for (int j = 0; j < count; ++j) {
            const int p = attacks[j];
            // Attacks from sample 105 on are smoothed backwards over up to 150 samples, or back to
            // the previous attack; earlier ones are smoothed forwards. At p = 120 with no earlier
            // attack, n is cut from 150 to 120 and the ramp starts at curve[0].
            if (255 - p < 151) {
                int n = 150;
                if (j > 0 && attacks[j - 1] > p - 150) {
                    n = p - attacks[j - 1];
                    if (n <= 1)
                        continue;
                }
                if (p - n < 0)
                    n = p;
                float d = (curve[p] - curve[p - n]) * recip(n);
                if (curve[p] - curve[p - 1] >= 0.0f)
                    d = -d;
                for (int k = 0; k < n; ++k)
                    curve[p - n + k + 1] = curve[p - n + k] + d;
            } else {
                int n = j + 1 < count ? attacks[j + 1] - p : 255 - p;
                if (n <= 1)
                    continue;
                n = std::min(std::min(n, 150), 256 - p);
                if (p == 0) {
                    // An attack on the first sample has no predecessor in this block, so the ramp
                    // starts from the previous block's last smoothed gain.
                    float d = (curve[n] - c.lastGain) * recip(n);
                    if (curve[0] - c.lastGain >= 0.0f)
                        d = -d;
                    curve[0] = c.lastGain + d;
                    for (int k = 1; k < n; ++k)
                        curve[k] = curve[k - 1] + d;
                } else {
                    float d = (curve[p + n - 1] - curve[p - 1]) * recip(n);
                    if (curve[p] - curve[p - 1] >= 0.0f)
                        d = -d;
                    for (int k = 0; k < n; ++k)
                        curve[p + k] = curve[p + k - 1] + d;
                }
            }
        }
        c.lastGain = curve[255];
        return curve;
    }

    static float Clip(float y, float ceiling) { return std::min(std::max(y, -ceiling), ceiling); }

    // One block, with the gain computed on silent blocks too and the two
    // channels' gain states kept equal. Both inputs are taken in (NaN and
    // infinities as 0) before any output is written, so buffers shared
    // between channels or between input and output serve as separate ones.
    void Block(const float* in0, const float* in1, float* y0, float* y1)
    {
        std::vector<float> a(in0, in0 + 256), b(in1, in1 + 256);
        float* x0 = a.data();
        float* x1 = b.data();
        for (int i = 0; i < 256; ++i) {
            x0[i] = std::isfinite(x0[i]) ? x0[i] * inputGain : 0.0f;
            x1[i] = std::isfinite(x1[i]) ? x1[i] * inputGain : 0.0f;
        }
        const int l1 = L1 ? L1 : L;
        Delay(ch[0], x0, L, false);
        for (int i = 256 + L; i < 256 + l1; ++i) // channel 1 merges into silence past channel 0's window
            env[i] = 0.0f;
        // Has to follow channel 0's call, which overwrites env rather than merging into it.
        Delay(ch[1], x1, l1, true);
        const bool loud0 = ch[0].peak > 0.0f, loud1 = ch[1].peak > 0.0f;
        // Channel 1 leads only when it alone has signal; otherwise channel 0's state and
        // look-ahead drive the shared curve.
        const int lead = (loud1 && !loud0) ? 1 : 0;
        const std::vector<float> curve = Curve(ch[lead], lead ? l1 : L);
        // Positional initialisation: the values follow the field order of Channel, so reordering
        // its fields means changing this line too. The follower keeps its own history and peak.
        ch[1 - lead] = Channel{ch[1 - lead].history,        ch[lead].gain,     0,
                               ch[lead].releaseAccumulator, ch[lead].lastGain, ch[lead].attackStep,
                               ch[lead].attackAtEnd,        ch[1 - lead].peak};
        for (int i = 0; i < 256; ++i) {
            // The clip bounds the signal at level before outputGain is applied, so level 0.9 with
            // output gain 2 can reach 1.8.
            y0[i] = loud0 ? Clip(x0[i] * curve[i] * level, level) : x0[i];
            y1[i] = loud1 ? Clip(x1[i] * curve[i] * level, level) : x1[i];
            y0[i] *= outputGain;
            y1[i] *= outputGain;
        }
    }
};

} // namespace hlref
