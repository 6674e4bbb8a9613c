// The wide-surround processor's per-rate preparation and its processing.
#include "wide_surround.hpp"

#include "dsp/common.hpp"

#include <cstring>

namespace qortech {

namespace {

constexpr int32_t kN = kWideSurroundFrames;
constexpr float kDirectShare = -0.85f;
constexpr float kDifferenceGain = 1.7677670f;

// d[i] = x[i] - other[i - delay], the first `delay` values of other coming
// from its line, which then takes other's last `delay` samples; the frame
// gets the previous block of d, then d, and d becomes the previous block.
void DifferenceFrame(const float* x, const float* other, float* line, int32_t delay, float* previous, float* frame)
{
    std::memcpy(frame, previous, kN * sizeof(float));
    float* d = frame + kN;
    for (int32_t i = 0; i < delay; ++i)
        d[i] = x[i] - line[i];
    for (int32_t i = delay; i < kN; ++i)
        d[i] = x[i] - other[i - delay];
    std::memcpy(line, other + kN - delay, static_cast<size_t>(delay) * sizeof(float));
    std::memcpy(previous, d, kN * sizeof(float));
}

// The spectrum times the response, both in transform positions: DC and half
// the rate real, bin k as the pair (k, 128 - k) of real and negated
// imaginary parts.
void ApplyResponse(float* y, const float* r)
{
    y[0] *= r[0];
    y[kN] *= r[kN];
    for (int32_t k = 1; k < kN; ++k) {
        const float a = y[k], b = y[kWideSurroundFrame - k];
        const float c = r[k], d = r[kWideSurroundFrame - k];
        y[k] = a * c - b * d;
        y[kWideSurroundFrame - k] = a * d + b * c;
    }
}

// x = x * centerBoost * -0.85 + 1.7677670 * the filtered difference, then x 2.
void Mix(float* x, const float* filtered, float centerBoost)
{
    for (int32_t i = 0; i < kN; ++i)
        x[i] = (x[i] * centerBoost * kDirectShare + kDifferenceGain * filtered[i]) * 2.0f;
}

} // namespace

int32_t WideSurroundPrepare(WideSurround& w, uint32_t rate)
{
    w.rate = 0;
    const float* response = WideSurroundResponseFor(rate);
    if (response == nullptr || w.transform == nullptr || w.buffers == nullptr)
        return kQorInvalid;
    w.response = response;
    w.delayFactor = WideSurroundDelayFactorFor(rate);
    w.delay = WideSurroundDelayFor(w.separation, w.delayFactor);
    WideSurroundClearHistory(w);
    w.running = w.enable != 0;
    w.rate = rate;
    return kQorOk;
}

int32_t WideSurroundProcess(WideSurround& w, float* left, float* right, int32_t n, float* scratch)
{
    if (n != kN)
        return kQorOutOfRange;
    if (left == nullptr || right == nullptr || scratch == nullptr || w.rate == 0)
        return kQorOk; // unprepared: the input passes
    const int32_t delay = w.delay >= 0 && w.delay <= kWideSurroundMaxDelay ? w.delay : kWideSurroundMaxDelay;
    float* previousLeft = w.buffers;
    float* previousRight = previousLeft + kN;
    float* lineLeft = previousRight + kN;                // the right input's past
    float* lineRight = lineLeft + kWideSurroundMaxDelay; // the dry left's past
    if (w.enable == 0) {
        w.running = 0;
        // The lines stay current, so that the delay is filled when switched on.
        const float g = w.inputGain;
        for (int32_t i = 0; i < delay; ++i) {
            lineLeft[i] = right[kN - delay + i] * g;
            lineRight[i] = left[kN - delay + i] * g;
        }
        if (w.bypassGain != 1.0f) {
            ScaleSamples(left, n, w.bypassGain);
            ScaleSamples(right, n, w.bypassGain);
        }
        return kQorOk;
    }
    if (w.running == 0) {
        // Switched on: the history held x inputGain (and stale frames), not x 0.5.
        WideSurroundClearHistory(w);
        w.running = 1;
    }
    const float g = w.inputGain;
    for (int32_t i = 0; i < kN; ++i) {
        left[i] = left[i] * g * 0.5f;
        right[i] = right[i] * g * 0.5f;
    }
    float* frame = scratch;
    float* dryLeft = scratch + kWideSurroundFrame;
    const FftSetup& fft = *w.transform;

    DifferenceFrame(left, right, lineLeft, delay, previousLeft, frame);
    FftForward(fft, frame, frame);
    ApplyResponse(frame, w.response);
    FftInverse(fft, frame, frame);
    std::memcpy(dryLeft, left, kN * sizeof(float));
    Mix(left, frame + kN, w.centerBoost);

    DifferenceFrame(right, dryLeft, lineRight, delay, previousRight, frame);
    FftForward(fft, frame, frame);
    ApplyResponse(frame, w.response);
    FftInverse(fft, frame, frame);
    Mix(right, frame + kN, w.centerBoost);
    return kQorOk;
}

} // namespace qortech
