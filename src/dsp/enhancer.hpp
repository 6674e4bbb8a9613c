// The composite's detail enhancers and output guard, shared by its main
// technologies (VivraX, the Ambra-X core, the Rondix module).
//
// An enhancer makes a detail signal from a channel for the owner to add to
// it: a lift (Elevo, Voxlift) runs the rate's first-order section
// {b0, b1, c1}, a high-pass of about +6 dB at high frequencies; Crestal runs
// the rate's second-order high-pass {b0, b1, b2, c1, c2}. Both are in the
// transposed form (one or two history floats), scaled by the level, Crestal
// by 4 x level.
//
// The output guard holds the peaks of a stereo pair under 0.25 (full scale
// once the owner's x4 follows): each sample of both channels is multiplied
// by the running gain g; when the larger product m exceeds 0.25,
// g = max(g (1.05 - 0.2 m), floor), which settles where g x peak = 0.25 and
// reaches the floor only for peaks of four times full scale; when m <= 0.25
// and g < 1, g = min(g + g recovery, 1).
#pragma once

#include "dsp/status.hpp"

#include <cstdint>

namespace qortech {

struct EnhancerParams {
    uint32_t enable; // read by owners that say so (VivraX keeps its own switches)
    float design[3]; // design values, kept with the record; the processing does not read them
    float level;
    const float* coefficients; // the rate's section; null before the first preparation
    float history[2];
};

inline constexpr float kLiftDesign[3] = {0.5f, 1.0f, 0.707f}; // Elevo, Voxlift
inline constexpr float kCrestalDesign[3] = {0.5f, 1.0f, 0.71f};

// An enhancer record in a block from allocate: enabled, the design values,
// level, no section yet. kQorOk and *out; kQorNoMemory (out null).
int32_t EnhancerCreate(const float design[3], float level, BlockAllocator allocate, void* owner, EnhancerParams** out);

// Whether a level lies in 0 .. 1 (a NaN does not).
inline bool IsLevel(float v) { return v >= 0.0f && v <= 1.0f; }

// The level of one enhancer, or of both of a pair: kQorOutOfRange, nothing
// changed, outside 0 .. 1.
int32_t EnhancerSetLevel(EnhancerParams& enhancer, float level);
int32_t EnhancerPairSetLevel(EnhancerParams& left, EnhancerParams& right, float level);

// The rate's lift section (first order) and Crestal section (second order)
// of exactly 32000, 44100 or 48000 Hz; null for another rate.
const float* LiftSectionFor(uint32_t rate);
const float* CrestalSectionFor(uint32_t rate);
// The same sections as the Ambra-X core and the Rondix module carry them,
// to more digits (a few coefficients lie one float step from VivraX's).
const float* FineLiftSectionFor(uint32_t rate);
const float* FineCrestalSectionFor(uint32_t rate);

// Points the enhancer at a section and clears its history.
void EnhancerLoad(EnhancerParams& e, const float* coefficients);

// One sample through the lift or the Crestal section, the history in s.
inline float LiftStep(const float* c, float* s, float x)
{
    const float y = c[0] * x + s[0];
    s[0] = c[1] * x + c[2] * y;
    return y;
}
inline float CrestalStep(const float* c, float* s, float x)
{
    const float y = c[0] * x + s[0];
    s[0] = c[1] * x + s[1] + c[3] * y;
    s[1] = c[2] * x + c[4] * y;
    return y;
}

// The history floor of the common routines applied to an enhancer after a block.
void EnhancerEndBlock(EnhancerParams& e);

struct OutputGuard {
    uint32_t enable;
    float floor;    // lowest gain
    float recovery; // relative gain rise per sample below the threshold
    float gain;     // current gain, kept between blocks
};

inline constexpr float kOutputGuardThreshold = 0.25f;

// The guard's recovery per sample at 48000 or 44100 Hz, and at 32000 Hz for
// any other rate.
float OutputGuardRecoveryFor(uint32_t rate);

// A guard in a block from allocate: enable, floor, recovery 0, gain 1.
// kQorOk and *out; kQorNoMemory (out null).
int32_t OutputGuardCreate(uint32_t enable, float floor, BlockAllocator allocate, void* owner, OutputGuard** out);

// The guard on (left, right) in place, n frames (whatever its enable: the
// owner tests it).
void OutputGuardProcess(OutputGuard& guard, float* left, float* right, int32_t n);

} // namespace qortech
