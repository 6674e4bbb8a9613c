// qor_sbtr, the Subtera engine: psychoacoustic bass for small loudspeakers,
// in place on a stereo pair, 256 frames per call.
//
// The lows a speaker of size S cannot reproduce leave the main path through
// a high-pass at fc H; a copy of the input, normalised, clipped on its
// positive side and low-passed, is mixed back in with its harmonics; two
// peaking boosts and a high shelf add emphasis set by the temporal gain T;
// two look-ahead gain stages of 250 frames each raise the result as far as
// a ceiling allows. The main path lags the input by 500 frames.
//
// Three records, each in one block from the utility's allocator: the engine
// (settings, per-rate data and the designed sections), the dynamics (every
// running state) and the history area (delay lines and long rings).
// Settings take effect at the next block: the setters only mark the
// coefficients they change.
#pragma once

#include "dsp/status.hpp"
#include "effects/subtera/subtera_design.hpp"

#include <array>
#include <cstdint>

namespace qortech {

inline constexpr uint32_t kSbtrBlock = 256;     // frames per call
inline constexpr uint32_t kSbtrLookAhead = 250; // frames per level stage
inline constexpr uint32_t kSbtrLatency = 2 * kSbtrLookAhead;
// Scratch floats a call of n frames needs: two analysis signals of n, then
// the envelope of n + 250 (its first 500 floats also hold the two channels'
// samples entering the delay lines).
inline constexpr uint32_t SbtrScratchFloats(uint32_t n) { return 4 * n + 500; }

inline constexpr int32_t kSbtrAnalysisRing = 10;
inline constexpr int32_t kSbtrPeakRingA = 20;
inline constexpr int32_t kSbtrCountRing = 50;
inline constexpr int32_t kSbtrCountSum = 40; // count-ring entries the peak sum reads
inline constexpr int32_t kSbtrLevelHistory = 300;
inline constexpr int32_t kSbtrPeakRingB = 50;

// One look-ahead gain ramp: target, current and smoothed gain, the held
// envelope peak and the frames until it reaches the output.
struct SbtrRamp {
    float target;
    float gain;
    float smoothed;
    float peak;
    int32_t countdown;
};

// Two second-order sections and a unit output gain, as BiquadCascade reads
// them: each filter of the engine is a pair of sections.
using SbtrCascade = std::array<float, 11>;
SbtrCascade sbtr_cascade(const Section2& first, const Section2& second);

struct SbtrHistory {
    float lineA[2][kSbtrLookAhead];
    int32_t countRing[kSbtrCountRing];
    float levelHistory[kSbtrLevelHistory];
    float lineB[2][kSbtrLookAhead];
    float peakRingB[kSbtrPeakRingB];
};

struct SbtrDynamics {
    float analysisPeaks[2][kSbtrAnalysisRing];
    int32_t analysisIndex;
    // Filter states, per channel: BiquadCascade states of two sections, one
    // float per first-order section.
    float lowPassState[2][4];
    float extendedBassState[2];
    float boostState[2][4];
    float shelfState[2];
    float highPassState[2][4];
    // Stage A.
    float peakRingA[kSbtrPeakRingA];
    int32_t peakIndexA;
    int32_t countIndex;
    SbtrRamp rampA;
    // Stage B.
    int32_t peakIndexB;
    float leftPeakB; // the block's left-channel peak after the delay
    SbtrRamp rampB;
    float follower;  // lb
    float clipLevel; // ca, the smoothed analysis clip level
    float peakThreshold;
    float speakerFactor; // k(S)
    float mixDepth;      // D(S)
    float mixScale;
    float inverseCeiling;
    // Dirty flags: level constants, crossover, extended-bass-dependent sets,
    // temporal sets.
    bool levelsDirty;
    bool crossoverDirty;
    bool extendedBassDirty;
    bool temporalDirty;
};

struct SubteraEngine {
    uint32_t enable;
    float inputGain;
    float outputGain;
    float bypassGain;
    int32_t speakerSize;           // S
    float highPassRatio;           // H
    float temporalGain;            // T
    float ceiling;                 // Lc
    float maximumGain;             // M
    float analysisLevel;           // 1.3
    float mixFactor;               // 0.35
    int32_t lowPassOrder;          // 4: two identical sections
    int32_t highPassOrder;         // 4
    float extendedBass;            // E
    int32_t sampleRate;            // 0 until a coefficient loader ran
    const float* extendedBassBase; // the rate's {b0, b1, c1}
    float extendedBassBlend;       // eb
    SbtrCascade lowPass;           // set A
    SbtrCascade highPass;          // set A
    SbtrCascade boosts;            // set B
    Section1 shelf;                // set C
    SbtrDynamics* dynamics;
    SbtrHistory* history;
};

// One supported rate: its extended-bass base section and blend constant.
struct SbtrRateRow {
    int32_t rate;
    float extendedBassBase[3];
    float blend;
};
inline constexpr SbtrRateRow kSbtrRates[3] = {
    {32000, {1.0350206f, -0.81906003f, 0.85408068f}, 1.0f},
    {44100, {0.99994767f, -0.75422680f, 0.83087891f}, 0.34430405f},
    {48000, {1.0000215f, -0.79367340f, 0.85115188f}, 0.36065972f},
};
// The row of exactly this rate, or null.
const SbtrRateRow* sbtr_rate_row(uint32_t sampleRate);

// Takes the three records from allocate (each one block, used from its
// first 8-byte-aligned address) and sets the power-on values. kQorNoMemory
// (and *out null) when a block was not obtained.
int32_t sbtr_create(SubteraEngine** out, BlockAllocator allocate, void* owner);

// The coefficient loader of a rate: resets the dynamics, stores the rate and
// its extended-bass data. Always kQorOk.
int32_t sbtr_load_rate(SubteraEngine& e, const SbtrRateRow& row);
// Zeroes every running state and starts the gains at 1; the next block
// designs everything again.
void sbtr_reset(SubteraEngine& e);
// True once a coefficient loader ran.
inline bool sbtr_prepared(const SubteraEngine& e) { return e.sampleRate != 0; }
// Empties the four delay lines (a bypassed engine's lines hold old audio).
void sbtr_clear_delay_lines(SubteraEngine& e);

// Setters: kQorOk, or kQorOutOfRange with nothing changed (NaN is out of
// range). An unchanged value does nothing.
int32_t sbtr_set_speaker_size(SubteraEngine& e, int32_t size); // 40..500
int32_t sbtr_set_high_pass_ratio(SubteraEngine& e, float h);   // 0..1
int32_t sbtr_set_temporal_gain(SubteraEngine& e, float t);     // 1..2
int32_t sbtr_set_extended_bass(SubteraEngine& e, float x);     // 0..1

// Designs what the dirty flags ask for (the start of every block).
void sbtr_update(SubteraEngine& e);

// Processes n frames of x0 and x1 in place on a prepared engine (the effect
// gives exactly 256); scratch holds SbtrScratchFloats(n) floats. Non-finite
// samples count as silence.
void sbtr_process(SubteraEngine& e, float* x0, float* x1, float* scratch, uint32_t n);

// The two level stages' target gains (stage A, stage B), and setting them:
// each target and current gain takes the value.
void sbtr_get_sync(const SubteraEngine& e, float* a, float* b);
void sbtr_set_sync(SubteraEngine& e, float a, float b);

// Pieces of the block, for tests.
// The 250-frame look-ahead delay of x0 and x1 through lines, then the
// envelope w[0 .. n + 250) of the delayed block and of the lines; returns
// the channels' block peaks.
struct SbtrPeaks {
    float left, right;
};
SbtrPeaks sbtr_look_ahead(float* x0, float* x1, float (*lines)[kSbtrLookAhead], float* w, uint32_t n);
// The gain ramp towards r.target with step d over the envelope w, applying
// factor f on top of the ramp's gain.
void sbtr_gain_ramp(SbtrRamp& r, float d, const float* w, float* x0, float* x1, uint32_t n, float f);

} // namespace qortech
