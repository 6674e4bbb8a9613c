// qor_hardlimiter: the composite's last stage, a linked stereo look-ahead
// peak limiter with automatic make-up gain and a final clip, from the
// chain's working buffers to its outputs.
//
// Any block length of at least lookAhead frames; the signal is delayed by
// lookAhead samples (14 in the composite) whether the limiter is enabled or
// not. The gain rises towards min(boost, 1 / mean of the recent block peaks)
// and an attack brings it, over the look-ahead, to the value that puts the
// held peak at the ceiling (97 % of the limit level); a clip at
// min(1.02 x level, 1.0) catches what the ramps leave. A channel whose block
// is silent passes unchanged.
//
// Not the stand-alone "Qor Hard Limiter" effect's engine: that one works on
// fixed 256-frame calls with its own curve and smoothing.
#pragma once

#include "dsp/status.hpp"

#include <cstdint>

namespace qortech {

inline constexpr int32_t kHardLimiterDelayCapacity = 48;
inline constexpr int32_t kHardLimiterLookAhead = 14;

struct HardLimiterChannel {
    float delay[kHardLimiterDelayCapacity]; // the first lookAhead: the newest input samples of the last block
    float blockPeak;
    float gain;
    float releaseAccumulator;
    int32_t attackAtEnd;
};

struct HardLimiterState {
    HardLimiterChannel channel[2]; // left, right
    float peakHistory[2];          // larger block peak of the last but one and of the last block
    float inverseAverage;
    float holdPeak;
    int32_t holdCount;
};

struct HardLimiter {
    uint32_t enable;        // 0 runs the disabled path (the delay and the bypass gain)
    float inputGain;        // applied to the input when not 1.0
    float outputGain;       // applied to the output when not 1.0
    float bypassGain;       // applied by the disabled path when not 1.0
    int32_t lookAhead;      // delay and look-ahead window, 1 .. kHardLimiterDelayCapacity
    float boostGain;        // upper bound of the gain target
    float limiterLevel;     // output ceiling
    float releaseRate;      // part of the distance to the target the gain moves per sample
    float silenceThreshold; // a channel whose block peak does not exceed it counts as silent
    HardLimiterState* state;
};

// The record and its state, each in a block from allocate used from its
// first 8-byte-aligned address, with the creation values (enabled, unity
// gains, look-ahead 14, boost 1.0, level 1.0, release 0.0004, silence
// threshold 0) and the state reset. kQorOk and *out, kQorNoMemory (*out null).
int32_t HardLimiterCreate(BlockAllocator allocate, void* owner, HardLimiter** out);

// The composite's own values: enabled, output gain 1.0, boost 2.5, level 1.0.
void HardLimiterLumoraDefaults(HardLimiter& limiter);

// Delays, peaks, release and hold state cleared; gains and inverse average 1.0.
void HardLimiterReset(HardLimiter& limiter);

// Range-checked setters (a NaN fails every check): kQorOk, or
// kQorOutOfRange with nothing changed.
int32_t HardLimiterSetOutputGain(HardLimiter& limiter, float gain);       // 0 .. 4
int32_t HardLimiterSetBoost(HardLimiter& limiter, float boost);           // 1 .. 32
int32_t HardLimiterSetLevel(HardLimiter& limiter, float level);           // 0 .. 1
int32_t HardLimiterSetLookAhead(HardLimiter& limiter, int32_t lookAhead); // 1 .. kHardLimiterDelayCapacity

// Scratch floats a block of `frames` needs with the given look-ahead: the
// envelope (frames + lookAhead), then frames, then the gain curve (frames);
// 0 when that does not fit a u32.
uint32_t HardLimiterScratchFloats(int32_t frames, int32_t lookAhead);

// One block from in to out; in and out may be the same buffers, and in is
// only read. kQorOutOfRange (nothing touched) for frames below 1, a
// look-ahead outside 1 .. kHardLimiterDelayCapacity or longer than the
// block; kQorInvalid for a missing buffer or scratch smaller than
// HardLimiterScratchFloats; else kQorOk.
int32_t HardLimiterProcess(HardLimiter& limiter, const float* const in[2], float* const out[2], int32_t frames,
                           float* scratch, uint32_t scratchFloats);

} // namespace qortech
