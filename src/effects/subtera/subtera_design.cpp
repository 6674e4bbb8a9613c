/*
 * Turns the speaker size, gains and sample rate into filter coefficients, without shared state.
 * The size yields a factor and then the frequency fc, on which the crossover, boosts and shelf are
 * all placed. The shelf also needs the ceiling from SubteraLevelConstants, so the levels come
 * first.
 */
#include "effects/subtera/subtera_design.hpp"

#include <algorithm>
#include <cmath>

namespace qortech {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kSqrt2 = 1.4142135f;

// Rounded once from double, so every platform's library gives the same single.
float Tan(float x) { return static_cast<float>(std::tan(static_cast<double>(x))); }
float Cos(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }

// The bandwidth gain of a boost or shelf of gain g: sqrt((g^2 + 1) / 2).
float BandGain(float g) { return std::sqrt((g * g + 1.0f) / 2.0f); }

// sqrt((gB^2 - 1) / (g^2 - gB^2)): how far the band-edge gain sits between 1 and g.
float BandRatio(float g, float gB) { return std::sqrt((gB * gB - 1.0f) / (g * g - gB * gB)); }

} // namespace

float SubteraSpeakerFactor(int32_t size) { return 0.00033211955f * static_cast<float>(size) + 0.7368902f; }

float SubteraSpeakerFrequency(int32_t size, float speakerFactor) { return static_cast<float>(size) * speakerFactor; }

float SubteraMixDepth(int32_t size)
{
    // At size 100 the sum is 0.0606 - 0.5235 + 1.9452 = 1.4824, giving a depth of about 1.631.
    const float s = static_cast<float>(size);
    return 1.1f * (6.063393e-6f * (s * s) - 0.005235102f * s + 1.9452411f);
}

float SubteraSizeFactor(int32_t size)
{
    // Upper bounds are inclusive: size 100 gives 1.262 and 101 gives 1.187.
    if (size <= 60)
        return 1.377f;
    if (size <= 100)
        return 1.262f;
    if (size <= 200)
        return 1.187f;
    if (size <= 300)
        return 1.04f;
    if (size <= 400)
        return 0.972f;
    return 0.9826f;
}

float SubteraBandFactor(float fc)
{
    // Upper bounds are exclusive here: exactly 100 Hz already gives 1.2.
    if (fc < 100.0f)
        return 1.7f;
    if (fc < 200.0f)
        return 1.2f;
    if (fc < 300.0f)
        return 1.35f;
    if (fc < 400.0f)
        return 1.55f;
    return 1.7f;
}

SubteraLevels SubteraLevelConstants(float t, int32_t size)
{
    SubteraLevels l;
    l.mixScale = 1.0f / (1.1f * t);
    if (size > 100)
        l.mixScale /= 1.3395635f;
    // With t = 1 and size 100 this is 1.4016 * 1.262, about 1.769.
    l.ceiling = t * (0.22138274f * (t * t) - 0.0067901528f * t + 1.1869731f) * SubteraSizeFactor(size);
    l.inverseCeiling = 1.0f / l.ceiling;
    return l;
}

Section2 ButterworthLowPass2(float corner, float rate)
{
    const float k = Tan(kPi * corner / rate);
    // A corner at a quarter of the rate gives k = u = 1, so b0 is about 0.293, c1 is 0 and c2
    // about -0.172.
    const float u = 1.0f / k;
    const float b0 = 1.0f / (1.0f + kSqrt2 * u + u * u);
    return {b0, 2.0f * b0, b0, -(2.0f - 2.0f * (u * u)) * b0, -(u * u - kSqrt2 * u + 1.0f) * b0};
}

Section2 ButterworthHighPass2(float corner, float rate)
{
    const float k = Tan(kPi * corner / rate);
    const float b0 = 1.0f / (kSqrt2 * k + k * k + 1.0f);
    return {b0, -2.0f * b0, b0, -(2.0f * (k * k) - 2.0f) * b0, -(k * k - kSqrt2 * k + 1.0f) * b0};
}

Section2 PeakingBoost(float w0, float gain, float t)
{
    // BandGain makes both halves of BandRatio equal, so bw comes out close to t. A gain of exactly
    // 1 would give 0/0; SubteraDesignBoosts returns flat sections before that can happen.
    const float bw = t * BandRatio(gain, BandGain(gain));
    const float c = Cos(w0);
    return {(1.0f + bw * gain) / (1.0f + bw), -2.0f * c / (1.0f + bw), (1.0f - bw * gain) / (1.0f + bw),
            2.0f * c / (1.0f + bw), -(1.0f - bw) / (1.0f + bw)};
}

Section1 HighShelf1(float gain, float corner, float rate)
{
    const float v = BandRatio(gain, BandGain(gain)) / Tan(kPi * corner / rate);
    return {(1.0f + v * gain) / (1.0f + v), (1.0f - v * gain) / (1.0f + v), -(1.0f - v) / (1.0f + v)};
}

SubteraCrossover SubteraDesignCrossover(float fc, float highPassRatio, float rate)
{
    SubteraCrossover x;
    // For size 100, fc is about 77 Hz and this corner about 148 Hz.
    x.lowPass = ButterworthLowPass2(fc * (1.9793812f - 0.0006936957f * fc), rate);
    // Below 0.05 the corner would lie under 2 Hz: the main path keeps its lows.
    x.highPass = highPassRatio >= 0.05f ? ButterworthHighPass2(fc * highPassRatio, rate) : kFlatSection2;
    return x;
}

SubteraBoosts SubteraDesignBoosts(int32_t size, float fc, float temporalGain, float extendedBass, float rate)
{
    // The negated test also sends NaN to the flat sections.
    if (!(temporalGain > 1.0f))
        return {kFlatSection2, kFlatSection2};
    float g = temporalGain;
    if (size > 100)
        g *= 1.26245f;
    const float band = SubteraBandFactor(fc);
    SubteraBoosts b;
    // The first boost is centred near 0.616 fc, the second at 0.9625 fc. Extended bass widens only
    // the first, from half its band at 0 to the full band at 1.
    b.first = PeakingBoost(3.8704422f * fc / rate, g, Tan(kPi * band * fc * (0.5f + 0.5f * extendedBass) / rate));
    b.second = PeakingBoost(2.0f * kPi * 0.9625f * fc / rate, g, Tan(0.85f * kPi * band * fc / rate));
    return b;
}

Section1 SubteraDesignShelf(float fc, float ceiling, float rate)
{
    if (!(ceiling > 1.0f))
        return kFlatSection1;
    return HighShelf1(ceiling, std::min(1.5f * fc, rate / 2.0f), rate);
}

bool SubteraDesignable(int32_t size, int32_t rate, float t, float h, float e)
{
    // These sizes put fc at about 30 to 451 Hz and the low-pass corner at about 59 to 752 Hz, far
    // below half of each accepted rate.
    return size >= kSubteraMinSize && size <= kSubteraMaxSize && (rate == 32000 || rate == 44100 || rate == 48000) &&
           t >= 1.0f && t <= 2.0f && h >= 0.0f && h <= 1.0f && e >= 0.0f && e <= 1.0f;
}

} // namespace qortech
