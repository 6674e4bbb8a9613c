/*
 * Builds enhancer and guard records, selects the filter tables for a sample rate, and runs the
 * output guard over stereo blocks. The per-sample filter steps are inline in the header; the code
 * here sets up and tidies the state they use. A new enhancer has no section, so EnhancerLoad has
 * to give it one before a step function reads its coefficients, and EnhancerEndBlock then cleans
 * the history between blocks. The guard's running gain lives in its record, so consecutive blocks
 * continue one gain curve.
 */
#include "dsp/enhancer.hpp"

#include "dsp/common.hpp"

#include <cmath>
#include <cstring>

namespace qortech {

namespace {

// b0 and b1 cancel, so a constant input gives no output; at half the sample rate the gain is (b0 -
// b1) / (1 + c1), here 3.8101 / 1.9096, about 2.
constexpr float kLift48000[3] = {1.9050477f, -1.9050477f, 0.9095711f};
constexpr float kLift44100[3] = {1.8974477f, -1.8974477f, 0.9019532f};
constexpr float kLift32000[3] = {1.8628165f, -1.8628165f, 0.8672397f};
// The gain at half the sample rate is (b0 - b1 + b2) / (1 + c1 - c2), here 3.2644 / 3.2644 = 1.
constexpr float kCrestal48000[5] = {0.8161045f, -1.6322089f, 0.8161045f, 1.6236712f, -0.6407468f};
constexpr float kCrestal44100[5] = {0.8023874f, -1.6047747f, 0.8023874f, 1.5953125f, -0.6152211f};
constexpr float kCrestal32000[5] = {0.7409114f, -1.4818228f, 0.7409114f, 1.4734725f, -0.5085151f};
constexpr float kFineLift48000[3] = {1.90504766f, -1.90504766f, 0.909571111f};
constexpr float kFineLift44100[3] = {1.89744771f, -1.89744771f, 0.901953161f};
constexpr float kFineLift32000[3] = {1.86281645f, -1.86281645f, 0.867239654f};
constexpr float kFineCrestal48000[5] = {0.816104472f, -1.63220894f, 0.816104472f, 1.62367117f, -0.640746832f};
constexpr float kFineCrestal44100[5] = {0.802387357f, -1.60477471f, 0.802387357f, 1.59531248f, -0.615221083f};
constexpr float kFineCrestal32000[5] = {0.740911424f, -1.48182285f, 0.740911424f, 1.47347248f, -0.50851512f};

inline void FlushTiny(float& v)
{
    // A NaN fails this comparison and stays in the history.
    if (std::fabs(static_cast<double>(v)) < kStateFloor)
        v = 0.0f;
}

} // namespace

int32_t EnhancerCreate(const float design[3], float level, BlockAllocator allocate, void* owner, EnhancerParams** out)
{
    if (out == nullptr)
        return kQorInvalid;
    *out = nullptr;
    auto* e = static_cast<EnhancerParams*>(AllocateAligned(allocate, owner, sizeof(EnhancerParams)));
    if (e == nullptr)
        return kQorNoMemory;
    // Zeroing leaves the history silent and the section pointer null.
    std::memset(e, 0, sizeof *e);
    e->enable = 1;
    std::memcpy(e->design, design, sizeof e->design);
    e->level = level;
    *out = e;
    return kQorOk;
}

const float* LiftSectionFor(uint32_t rate)
{
    return rate == 48000 ? kLift48000 : rate == 44100 ? kLift44100 : rate == 32000 ? kLift32000 : nullptr;
}

const float* CrestalSectionFor(uint32_t rate)
{
    return rate == 48000 ? kCrestal48000 : rate == 44100 ? kCrestal44100 : rate == 32000 ? kCrestal32000 : nullptr;
}

const float* FineLiftSectionFor(uint32_t rate)
{
    return rate == 48000 ? kFineLift48000 : rate == 44100 ? kFineLift44100 : rate == 32000 ? kFineLift32000 : nullptr;
}

const float* FineCrestalSectionFor(uint32_t rate)
{
    return rate == 48000   ? kFineCrestal48000
           : rate == 44100 ? kFineCrestal44100
           : rate == 32000 ? kFineCrestal32000
                           : nullptr;
}

// Each value times its rate is about 0.1151, or ln(10)/20, so the gain recovers by about 1 dB per
// second whatever the rate.
float OutputGuardRecoveryFor(uint32_t rate)
{
    return rate == 48000 ? 2.3985303e-06f : rate == 44100 ? 2.6106454e-06f : 3.5977957e-06f;
}

int32_t EnhancerSetLevel(EnhancerParams& enhancer, float level)
{
    if (!IsLevel(level))
        return kQorOutOfRange;
    enhancer.level = level;
    return kQorOk;
}

int32_t EnhancerPairSetLevel(EnhancerParams& left, EnhancerParams& right, float level)
{
    // One test ahead of both writes keeps the pair from ending up with different levels.
    if (!IsLevel(level))
        return kQorOutOfRange;
    left.level = level;
    right.level = level;
    return kQorOk;
}

void EnhancerLoad(EnhancerParams& e, const float* coefficients)
{
    // Only the pointer is kept, so the table must outlive its use by the enhancer.
    e.coefficients = coefficients;
    e.history[0] = e.history[1] = 0.0f;
}

void EnhancerEndBlock(EnhancerParams& e)
{
    FlushTiny(e.history[0]);
    FlushTiny(e.history[1]);
}

// With recovery at 0 the gain can fall but not rise again until the owner sets a rate.
int32_t OutputGuardCreate(uint32_t enable, float floor, BlockAllocator allocate, void* owner, OutputGuard** out)
{
    if (out == nullptr)
        return kQorInvalid;
    *out = nullptr;
    auto* g = static_cast<OutputGuard*>(AllocateAligned(allocate, owner, sizeof(OutputGuard)));
    if (g == nullptr)
        return kQorNoMemory;
    *g = OutputGuard{enable, floor, 0.0f, 1.0f};
    *out = g;
    return kQorOk;
}

void OutputGuardProcess(OutputGuard& guard, float* left, float* right, int32_t n)
{
    float g = guard.gain;
    // The exact comparison works because recovery clamps the gain to exactly 1.
    if (g == 1.0f) {
        // At unity with every sample at or below the threshold the guard
        // changes nothing, neither the samples nor its gain (a NaN sample
        // changes neither either).
        float peak = 0.0f;
        for (int32_t i = 0; i < n; ++i) {
            const float a = std::fabs(left[i]), b = std::fabs(right[i]);
            peak = a > peak ? a : peak;
            peak = b > peak ? b : peak;
        }
        if (peak <= kOutputGuardThreshold)
            return;
    }
    const float floor = guard.floor, recovery = guard.recovery;
    for (int32_t i = 0; i < n; ++i) {
        const float l = left[i] * g, r = right[i] * g;
        left[i] = l;
        right[i] = r;
        const float al = std::fabs(l), ar = std::fabs(r);
        const float m = al > ar ? al : ar;
        if (m > kOutputGuardThreshold) {
            // The new gain applies from the next frame, so the frame that exceeds the threshold
            // keeps the old one. From g = 1, m = 0.5 gives 0.95; at m = 0.25 the factor is exactly
            // 1. Above m = 5.25 the factor is negative and the floor takes over.
            const float next = g * (1.05f - 0.2f * m);
            g = next > floor ? next : floor;
        } else if (m <= kOutputGuardThreshold && g < 1.0f) {
            const float next = g + g * recovery;
            g = next < 1.0f ? next : 1.0f;
        }
    }
    guard.gain = g;
}

} // namespace qortech
