// qor_steadia: the composite's loudness leveller, the first stage of its
// chain, on the two channels of a block.
//
// Two gain stages, each behind a 14-sample look-ahead: a boost stage that
// slowly lifts quiet, sparse material by up to maxBoost, and a level stage
// that steers the K-weighted loudness measured after it towards a fixed
// target (0.707) and keeps the peaks below full scale. Since the level
// target follows the loudness measured after the stage's own gain, the
// stage corrects half of a level difference in dB: a gentle 2:1 leveller.
// A final scale maps the fixed target onto the reference level. The
// latency is 28 samples whether the module is enabled or not, and toggling
// it keeps every sample in order.
#pragma once

#include "dsp/status.hpp"

#include <cstdint>

namespace qortech {

inline constexpr int32_t kSteadiaLookAhead = 14;
inline constexpr int32_t kSteadiaLatency = 2 * kSteadiaLookAhead;
// Shortest block: each stage's delay hands on a whole look-ahead per block.
inline constexpr int32_t kSteadiaMinFrames = kSteadiaLookAhead;

inline constexpr uint32_t kSteadiaLight = 0;  // adaptive peak threshold
inline constexpr uint32_t kSteadiaNormal = 1; // fixed peak threshold

struct SteadiaChannel {
    float peak; // largest magnitude of the last analysed block
    int32_t peakCount;
    float delayA[kSteadiaLookAhead]; // boost-stage look-ahead line, oldest first
    float delayB[kSteadiaLookAhead]; // level-stage look-ahead line, oldest first
    int32_t silentBlocks;            // consecutive blocks with peak below 7e-5 (counted to 11)
    float rms;                       // smoothed block RMS
    float threshold;                 // adaptive peak threshold of mode Light
    int32_t loudRun, midRun, quietRun;
    float weightingState[4]; // shelf {s0, s1}, high-pass {s0, s1}
};

struct SteadiaState {
    SteadiaChannel channel[2]; // left, right
    float boostTarget;
    float levelTarget;
    float boostGain;
    float levelGain;
    float boostHoldPeak;
    int32_t boostHoldCount;
    float levelHoldPeak;
    int32_t levelHoldCount;
    float loudness; // K-weighted block loudness as a linear amplitude
    float loudnessSmoothed;
    int32_t countHistory[5]; // peak counts of the last five blocks, oldest first
    float peakHistory[3];    // level-stage block peaks, oldest first
    float lastLevelTarget;
    // 1 while the last measurement found digital silence (and after reset),
    // which the boost target takes as no loudness rather than as the 1.0 the
    // level target divides by.
    uint32_t measuredSilence;
};

struct SteadiaConfig {
    uint32_t enable;             // 0 runs the disabled path (a 28-sample delay)
    float inputGain;             // applied to the input when not 1.0
    float outputGain;            // applied to the output when not 1.0
    float bypassGain;            // applied by the disabled path
    uint32_t mode;               // kSteadiaLight or kSteadiaNormal
    float maxBoost;              // upper limit of the boost stage's gain
    uint32_t boostEnable;        // 0 leaves the boost stage a pure delay
    float normalThreshold;       // peak threshold of mode Normal
    uint32_t smoothedLoudness;   // 1: the level stage follows the smoothed loudness
    float reference;             // target level, linear
    const float* weightingShelf; // the rate's K-weighting sections {b0, b1, b2, c1, c2}
    const float* weightingHighPass;
    int32_t blockFrames; // frames of the last block
    float invBlockFrames;
    SteadiaState* state;
};

// The record and its state, each in a block from allocate used from its
// first 8-byte-aligned address, with the creation values (enabled, mode
// Normal, boost up to 2.0, reference -16 dB) and the state reset; no
// weighting until SteadiaPrepare. kQorOk and *out, kQorNoMemory (*out null).
int32_t SteadiaCreate(BlockAllocator allocate, void* owner, SteadiaConfig** out);

// The composite's own values: disabled, mode Normal, reference 0.25.
void SteadiaLumoraDefaults(SteadiaConfig& config);

// Attaches the K-weighting sections of 32000, 44100 or 48000 Hz and resets
// the state; kQorInvalid (nothing changes) for another rate.
int32_t SteadiaPrepare(SteadiaConfig& config, uint32_t sampleRate);

// Clears every delay, history, measurement and counter; thresholds -12 dB,
// the four gains, last level target and both loudness values 1.0.
void SteadiaReset(SteadiaConfig& config);

// Range-checked setters (a NaN fails every check): kQorOk, or
// kQorOutOfRange with nothing changed.
int32_t SteadiaSetMode(SteadiaConfig& config, uint32_t mode);        // kSteadiaLight or kSteadiaNormal
int32_t SteadiaSetReference(SteadiaConfig& config, float reference); // 0.001 .. 1

// Scratch floats a block of `frames` needs: each channel's line through
// both stages (frames + 28), the look-ahead envelope (frames + 14) and the
// gain curve (frames); 0 when that does not fit a u32.
uint32_t SteadiaScratchFloats(int32_t frames);

// One block of both channels; in and out may be the same buffers and in is
// only read. kQorOutOfRange (nothing touched) for fewer than
// kSteadiaMinFrames frames; kQorInvalid for a missing buffer, scratch
// smaller than SteadiaScratchFloats or a record without weighting (never
// prepared); else kQorOk.
int32_t SteadiaProcess(SteadiaConfig& config, const float* const in[2], float* const out[2], int32_t frames,
                       float* scratch, uint32_t scratchFloats);

} // namespace qortech
