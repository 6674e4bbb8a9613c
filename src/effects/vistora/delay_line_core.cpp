#include "effects/vistora/delay_line_core.hpp"

#include <cmath>

namespace qortech {
namespace {

constexpr int32_t kLength = static_cast<int32_t>(kDelayLineLength);

inline uint32_t Wrap(int32_t p)
{
    int32_t r = p % kLength;
    if (r < 0)
        r += kLength;
    return static_cast<uint32_t>(r);
}

inline void Advance(uint32_t& p)
{
    if (++p >= kDelayLineLength)
        p = 0;
}

// (1 - a)*new + a*old, a the attack coefficient on a rise, else the release.
inline float Smooth(float value, float previous, float attack, float release)
{
    const float a = value > previous ? attack : release;
    return (1.0f - a) * value + a * previous;
}

inline float Clamp(float x, float lo, float hi)
{
    if (x < lo)
        return lo;
    if (x > hi)
        return hi;
    return x;
}

float NearFieldShape(float g, float limit)
{
    if (g > limit)
        return limit;
    if (g >= 1.0f && g < 1.25f)
        return 1.25f;
    if (g > 0.8f && g < 1.0f)
        return 0.8f;
    if (g < 0.2f)
        return 0.2f;
    return g;
}

float Compensation(float offset)
{
    float c;
    if (offset >= 0.0f)
        c = std::pow(std::floor(offset + 1.0f), 0.2f);
    else
        c = 1.0f / std::pow(std::floor(-offset + 1.0f), 0.2f);
    return Clamp(c, 0.5f, 2.0f);
}

} // namespace

uint32_t delay_line_back(uint32_t position, int32_t back)
{
    return Wrap(static_cast<int32_t>(position) - back % kLength);
}

int32_t delay_line_trunc(float x)
{
    if (!std::isfinite(x))
        return 0;
    return static_cast<int32_t>(std::fmod(std::trunc(x), static_cast<float>(kLength)));
}

void delay_core_place_taps(const DelayLineCoreRecord& core, DelayTapSet& taps, const DelayCoreRateTable& table)
{
    taps.table = &table;
    const int32_t window = table.window;
    const int32_t depth = delay_line_trunc(core.initialDepth);
    taps.writeA = taps.writeB = taps.writeC = taps.writeD = 0;
    taps.fixedA = taps.fixedB = delay_line_back(0, window);
    taps.newA = taps.oldA = taps.newB = taps.oldB = delay_line_back(0, window + depth);
    taps.newC = taps.oldC = taps.newD = taps.oldD = delay_line_back(0, depth);
    taps.output[0] = {0.0f, 0.0f};
    taps.output[1] = {0.0f, 0.0f};
}

void delay_core_replace_input_taps(const DelayLineCoreRecord& core, DelayTapSet& taps)
{
    const int32_t back = taps.table->window + delay_line_trunc(core.initialDepth);
    taps.newA = delay_line_back(taps.writeA, back);
    taps.newB = delay_line_back(taps.writeB, back);
}

void delay_core_analysis(DelayLineCoreRecord& core, DelayTapSet& taps)
{
    const DelayCoreRateTable& t = *taps.table;
    const float att = t.attack, rel = t.release;
    const float frames = static_cast<float>(t.window);

    const float dif = std::sqrt(core.difEnergy / frames);
    const float left = std::sqrt(core.energy[0] / frames);
    const float right = std::sqrt(core.energy[1] / frames);
    const float sum = std::sqrt(core.sumEnergy / frames);
    core.difEnergy = dif;
    core.energy[0] = left;
    core.energy[1] = right;
    core.sumEnergy = sum;

    const float ratio = std::pow(dif / std::sqrt(left * right + 1e-5f), core.aperture);
    core.widthRatio = Smooth(ratio, core.widthRatio, att, rel);
    core.widthRatioCopy = core.widthRatio;
    const float w = core.widthRatio;

    core.sideGain = Clamp(std::pow(w, 0.7f), 1.0f, 2.5f);

    core.smoothLeft = Smooth(left, core.smoothLeft, att, rel);
    core.smoothRight = Smooth(right, core.smoothRight, att, rel);

    core.smoothSum = Smooth(sum, core.smoothSum, att, rel) + 1e-5f;
    const float makeUp = 0.3f * std::pow(core.smoothSum, 0.3f) / core.smoothSum;
    core.makeUp = makeUp > 2.5f ? 2.5f : makeUp;

    const float g = NearFieldShape(std::pow(0.8f * w, core.nearField), core.maxGainLimit);
    core.nearGain[0] = core.nearGain[1] = g;
    core.nearGainInv[0] = core.nearGainInv[1] = 1.0f / g;

    taps.oldA = taps.newA;
    taps.oldB = taps.newB;
    taps.oldC = taps.newC;
    taps.oldD = taps.newD;
    core.crossFade = 0.0f;

    const float depth = core.initialDepth;
    const float hL = std::pow(core.smoothRight / (core.smoothLeft + 1e-5f), core.farField);
    const float hR = std::pow(core.smoothLeft / (core.smoothRight + 1e-5f), core.farField);
    const float oL = std::fmax((1.0f - hL) * depth, depth - 2000.0f);
    const float oR = std::fmax((1.0f - hR) * depth, depth - 2000.0f);

    const int32_t back = delay_line_trunc(frames + depth);
    taps.newA = Wrap(static_cast<int32_t>(taps.writeA) - back + delay_line_trunc(oL));
    taps.newB = Wrap(static_cast<int32_t>(taps.writeB) - back + delay_line_trunc(oR));
    taps.newC = delay_line_back(taps.writeC, static_cast<int32_t>(Wrap(static_cast<int32_t>(taps.fixedA) -
                                                                       static_cast<int32_t>(taps.newA))));
    taps.newD = delay_line_back(taps.writeD, static_cast<int32_t>(Wrap(static_cast<int32_t>(taps.fixedB) -
                                                                       static_cast<int32_t>(taps.newB))));

    core.compensation[0] = Compensation(oL);
    core.compensation[1] = Compensation(oR);

    core.sumEnergy = core.difEnergy = 0.0f;
    core.energy[0] = core.energy[1] = 0.0f;
    core.frameCount = 0;
}

void delay_core_process(DelayLineCoreRecord& core, DelayTapSet& taps, float* left, float* right, uint32_t n)
{
    const DelayCoreRateTable& t = *taps.table;
    const BiquadSection& q = t.output;
    const int32_t window = t.window;
    float* const lineA = core.lineA;
    float* const lineB = core.lineB;
    float* const lineC = core.lineC;
    float* const lineD = core.lineD;

    for (uint32_t i = 0; i < n; ++i) {
        const float xL = left[i], xR = right[i];
        const float s = xL + xR, d = xL - xR;
        core.sumEnergy += s * s;
        core.difEnergy += d * d;
        core.energy[0] += xL * xL;
        core.energy[1] += xR * xR;
        // A window count that a blob left at or past N still closes the window.
        if (++core.frameCount >= window)
            delay_core_analysis(core, taps);

        lineA[taps.writeA] = xL;
        lineB[taps.writeB] = xR;
        Advance(taps.writeA);
        Advance(taps.writeB);

        const float f = core.crossFade;
        const float yL = (1.0f - f) * lineA[taps.oldA] + f * lineA[taps.newA];
        const float yR = (1.0f - f) * lineB[taps.oldB] + f * lineB[taps.newB];
        Advance(taps.oldA);
        Advance(taps.newA);
        Advance(taps.oldB);
        Advance(taps.newB);

        const float gL = core.nearGain[0], gR = core.nearGain[1];
        const float rL = core.nearGainInv[0], rR = core.nearGainInv[1];
        const float uL = gL <= 1.0f ? gL * gL * yL + lineA[taps.fixedA] : rL * rL * lineA[taps.fixedA] + yL;
        const float uR = gR <= 1.0f ? gR * gR * yR + lineB[taps.fixedB] : rR * rR * lineB[taps.fixedB] + yR;
        Advance(taps.fixedA);
        Advance(taps.fixedB);

        const float tL = (1.0f - f) * lineC[taps.oldC] + f * lineC[taps.newC];
        const float tR = (1.0f - f) * lineD[taps.oldD] + f * lineD[taps.newD];
        Advance(taps.oldC);
        Advance(taps.newC);
        Advance(taps.oldD);
        Advance(taps.newD);
        float kL = gL * gL;
        if (kL >= 1.0f)
            kL = 1.0f / (gL * gL);
        float kR = gR * gR;
        if (kR >= 1.0f)
            kR = 1.0f / (gR * gR);

        float vL = uL - kL * tL;
        float vR = uR - kR * tR;
        lineC[taps.writeC] = vL;
        lineD[taps.writeD] = vR;
        Advance(taps.writeC);
        Advance(taps.writeD);

        BiquadState& bl = taps.output[0];
        const float oL = q.c0 * vL + bl.s0;
        bl.s0 = q.c1 * oL + q.c2 * vL + bl.s1;
        bl.s1 = q.c3 * oL + q.c4 * vL;
        BiquadState& br = taps.output[1];
        const float oR = q.c0 * vR + br.s0;
        br.s0 = q.c1 * oR + q.c2 * vR + br.s1;
        br.s1 = q.c3 * oR + q.c4 * vR;
        vL = oL;
        vR = oR;

        if (core.distanceCompensation) {
            vL = vL * core.compensation[0];
            vR = vR * core.compensation[1];
        }
        left[i] = vL;
        right[i] = vR;
        if (core.crossFade < 1.0f)
            core.crossFade = core.crossFade + 0.1f;
    }
}

} // namespace qortech
