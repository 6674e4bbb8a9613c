// qor_widesrd: the wide-surround processor of the composite's VivraX main
// technology, in place on a stereo pair of 64 frames. Each channel takes a
// delayed difference signal (its own minus the other's, a few samples
// late), filters it in the frequency domain with a 128-point transform
// (frames of the previous and the current 64 differences, the second half of
// the result kept: an overlap-save with the rate's response, whose impulse
// response ends at 64 samples) and mixes it with a negative share of itself.
#pragma once

#include "dsp/fft.hpp"
#include "dsp/status.hpp"

#include <cstdint>

namespace qortech {

inline constexpr int32_t kWideSurroundFrames = 64;   // frames per call
inline constexpr int32_t kWideSurroundFrame = 128;   // transform points
inline constexpr int32_t kWideSurroundMaxDelay = 10; // delay-line length
// Buffers: the previous left and right difference blocks, then the delay
// lines of the left path (the right input's past) and of the right path
// (the dry left's past).
inline constexpr int32_t kWideSurroundBufferFloats = 2 * kWideSurroundFrames + 2 * kWideSurroundMaxDelay;

struct WideSurround {
    uint32_t enable;
    float inputGain;
    float bypassGain;      // applied when disabled
    float separation;      // speaker separation level, 0 .. 1: sets the delay
    float centerBoost;     // 0.25 .. 1
    int32_t delay;         // inter-channel delay in samples, 0 .. 10
    const float* response; // the rate's 128 multipliers in transform positions
    float delayFactor;     // 1.5 at 48 kHz, 1.378125 at 44.1 kHz, 1.0 at 32 kHz
    float* buffers;        // kWideSurroundBufferFloats
    FftSetup* transform;   // the 128-point real transform, in the module's own memory
    // The prepared rate (0: unprepared, the input passes) and the enable of
    // the last block (switching on clears the history).
    uint32_t rate;
    uint32_t running;
};

// The record, its buffers and its transform handle in one block from
// allocate, the 128-point transform looked up once into it, the create
// defaults. kQorOk and *out; kQorNoMemory, or the look-up's
// kQorFftNotRegistered, with out null; kQorInvalid for a null out.
int32_t WideSurroundCreate(BlockAllocator allocate, void* owner, WideSurround** out);

// Create defaults: enabled, input gain 0.9, bypass gain 1.0, separation
// 0.272, center boost 0.625, delay factor 1.0 (delay 3).
void WideSurroundDefaults(WideSurround& w);

// The rate's response and delay factor (32000, 44100 or 48000 exactly), the
// delay recomputed, the history cleared. kQorInvalid for another rate or
// without a transform: the module is then unprepared and passes its input
// through.
int32_t WideSurroundPrepare(WideSurround& w, uint32_t rate);

// Separation in [0, 1] (the delay recomputed from the next block) and center
// boost in [0.25, 1]: kQorOutOfRange otherwise, nothing changed.
int32_t WideSurroundSetSeparation(WideSurround& w, float separation);
int32_t WideSurroundSetCenterBoost(WideSurround& w, float centerBoost);

// The center boosts the processor takes: 0.25 .. 1 (a NaN is none of them).
inline bool WideSurroundCenterBoostValid(float v) { return v >= 0.25f && v <= 1.0f; }

// Clears the difference frames and the delay lines.
void WideSurroundClearHistory(WideSurround& w);

// delay = min(trunc(trunc(separation x 9 + 1) x delayFactor), 10), within
// 0 .. 10 whatever the values.
int32_t WideSurroundDelayFor(float separation, float delayFactor);

// The responses (128 values) and delay factors of the three rates; null and
// 0 for another rate.
const float* WideSurroundResponseFor(uint32_t rate);
float WideSurroundDelayFactorFor(uint32_t rate);

// Working floats WideSurroundProcess needs: a transform frame and the dry left.
inline constexpr int32_t kWideSurroundScratchFloats = kWideSurroundFrame + kWideSurroundFrames;

// In place on (left, right), n = kWideSurroundFrames, scratch of
// kWideSurroundScratchFloats. kQorOk; kQorOutOfRange, nothing done, for
// another n.
int32_t WideSurroundProcess(WideSurround& w, float* left, float* right, int32_t n, float* scratch);

} // namespace qortech
