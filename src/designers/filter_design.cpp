/*
 * Computes second-order sections from filter settings, keeping nothing between calls. The peaking
 * and gain designs each fill one section and leave the chaining and the output gain to the caller.
 * The Butterworth design writes a whole cascade, gain included, into a buffer that callers size
 * with ButterworthFloats.
 */
#include "designers/filter_design.hpp"

#include "dsp/status.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qortech {

void DesignBilinearPeakingSection(double frequency, double q, double gainDb, double sampleRate,
                                  float section[kSectionFloats])
{
    const double a = std::pow(10.0, gainDb / 20.0);
    const double w0 = 2.0 * std::numbers::pi * frequency / sampleRate;
    const double v = std::min(a, 1.0); // 1 for a boost, the gain for a cut
    const double t = std::tan(w0 / (3.0 * q));
    // Dividing by d, the constant term of the denominator, makes a0 equal 1. With t = 0.1, a
    // doubling (a = 2, v = 1) gives b0 = 1.2 / 1.1 and a halving (a = v = 0.5) gives b0 = 0.55 /
    // 0.6, its reciprocal.
    const double d = t + v;
    const double cw = std::cos(w0);
    section[0] = static_cast<float>((t * a + v) / d);
    section[1] = static_cast<float>(-2.0 * v * cw / d);
    section[2] = static_cast<float>((v - t * a) / d);
    section[3] = static_cast<float>(2.0 * v * cw / d);
    section[4] = static_cast<float>((t - v) / d);
}

void DesignGainSection(double gainDb, float section[kSectionFloats])
{
    section[0] = static_cast<float>(std::pow(10.0, gainDb / 20.0));
    std::fill(section + 1, section + kSectionFloats, 0.0f);
}

// Widened before the addition, so the largest 32-bit order does not wrap to 0. Order 5 gives 3
// sections and 16 floats.
uint64_t ButterworthSections(uint32_t order) { return (static_cast<uint64_t>(order) + 1) / 2; }

uint64_t ButterworthFloats(uint32_t order) { return kSectionFloats * ButterworthSections(order) + 1; }

int32_t DesignButterworthCascade(ButterworthKind kind, float frequency, uint32_t order, uint32_t sampleRate, float* out,
                                 size_t capacity)
{
    // Written so that a NaN frequency fails as well.
    const float half = static_cast<float>(sampleRate / 2);
    const float edge = kButterworthEdge * static_cast<float>(sampleRate);
    // At 48 kHz this admits corners from about 4.8 Hz to 23995.2 Hz.
    if (!(frequency >= edge && frequency < half && half - frequency >= edge))
        return kQorOutOfRange;
    if (!out)
        return kQorInvalid;
    if (ButterworthFloats(order) > capacity)
        return kQorOutOfRange;

    constexpr float kPi = 3.1415927f; // the single-precision constant, as the design has always used
    const bool lowPass = kind == ButterworthKind::kLowPass;
    const float k = std::tan(kPi * frequency / static_cast<float>(sampleRate)); // pre-warped corner
    float* s = out;
    if (order % 2 == 1) {
        // The real pole: first-order section.
        const float k1 = k + 1.0f;
        s[0] = lowPass ? k / k1 : 1.0f / k1;
        s[1] = lowPass ? k / k1 : -1.0f / k1;
        s[2] = 0.0f;
        s[3] = -(k - 1.0f) / k1;
        s[4] = 0.0f;
        s += kSectionFloats;
    }
    const float kk = k * k;
    const float twiceOrder = static_cast<float>(2 * static_cast<uint64_t>(order));
    for (uint32_t m = 0; m < order / 2; ++m) {
        // Pole pair at angle theta of the analogue prototype (cos theta < 0).
        const float theta = static_cast<float>(static_cast<uint64_t>(order) + 1 + 2 * static_cast<uint64_t>(m)) * kPi /
                            twiceOrder;
        const float c = std::cos(theta);
        // With c negative and k positive every term of d is positive, so the divisions never meet
        // zero. At a quarter of the rate k is 1: order 2 then has c = -0.7071, d = 3.414 and a
        // low-pass b0 of 0.293.
        const float d = 1.0f - 2.0f * c * k + kk;
        if (lowPass) {
            s[0] = kk / d;
            s[1] = 2.0f * kk / d;
            s[2] = kk / d;
        } else {
            s[0] = 1.0f / d;
            s[1] = -2.0f / d;
            s[2] = 1.0f / d;
        }
        s[3] = -(2.0f * kk - 2.0f) / d;
        s[4] = -(1.0f + 2.0f * c * k + kk) / d;
        s += kSectionFloats;
    }
    // By now s has stepped past the last section; for order 0 it still equals out.
    s[0] = 1.0f; // output gain
    return kQorOk;
}

} // namespace qortech
