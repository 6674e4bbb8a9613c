// DelayLineCore: the adaptive four-line delay stage of the Vistora renderer
// and of the composite's Vistora module. Lines A and B hold the left and
// right inputs, C and D the left and right outputs; an analysis over a fixed
// window (96 frames at 48 kHz, 88 at 44.1 kHz, 64 in the module at 32 kHz)
// adapts the width, near-field gains, make-up gain and the tap offsets, and
// the new taps are cross-faded in over ten frames.
//
// Its two owners keep the stage's values in records of their own layout (the
// effect's is its settings blob), so the stage works through a view: the
// run's settings by value and the running values through pointers into the
// owner's record. The owners also differ in the output section's form.
#pragma once

#include <cstdint>

namespace qortech {

inline constexpr uint32_t kDelayLineLength = 2000;

// Write and read positions of the four lines, each 0 .. 1999.
struct DelayLineTaps {
    uint32_t writeA, writeB;
    uint32_t newA, newB;
    uint32_t oldA, oldB;
    uint32_t fixedA, fixedB;
    uint32_t writeC, writeD;
    uint32_t newC, newD;
    uint32_t oldC, oldD;
};

// The output section's coefficient order and arithmetic, per sample:
//   kDelayOutputSection {c0, c1, c2, c3, c4}: y = c0*x + s0; s0 = c1*y + c2*x + s1; s1 = c3*y + c4*x
//   kDelayOutputTdf2 {b0, b1, b2, c1, c2}:    y = b0*x + s0; s0 = b1*x + s1 + c1*y; s1 = b2*x + c2*y
enum class DelayOutputForm : uint32_t { kSection, kTdf2 };

// One owner's stage for one call.
struct DelayLineStage {
    // Settings.
    int32_t window; // N, frames per analysis
    float attack;   // level smoothing on a rise
    float release;  // and on a fall
    float aperture; // exponent of the width ratio
    float nearField;
    float farField;
    float maxGainLimit;
    float initialDepth;  // I, samples
    bool compensate;     // distance compensation
    const float* output; // five coefficients in `form`'s order
    DelayOutputForm form;

    // Running values, in the owner's record.
    float* sumEnergy; // sums over the window (then the RMS during the analysis)
    float* difEnergy;
    float* leftEnergy;
    float* rightEnergy;
    int32_t* frameCount;
    float* width; // smoothed width ratio w, and its copy
    float* widthCopy;
    float* sideGain; // clamp(w^0.7, 1, 2.5)
    float* smoothLeft;
    float* smoothRight;
    float* smoothSum;
    float* makeUp;
    float* crossFade;
    float* nearGain[2];
    float* nearGainInv[2];
    float* compensation[2];
    DelayLineTaps* taps;
    float* lines[4]; // A, B, C, D, kDelayLineLength each
    float* state[2]; // the output section's two states per channel
};

// A position moved back by `back` samples, wrapped into the line.
uint32_t delay_line_back(uint32_t position, int32_t back);
// trunc(x) reduced modulo the line length (exact, any magnitude); a value
// that is not finite counts as 0, so that no value can move a tap out of its
// line.
int32_t delay_line_trunc(float x);

// Placement: write positions at the first sample, the fixed A and B taps N
// behind, the new and old A and B taps N + trunc(I) behind, the C and D
// taps trunc(I) behind.
void delay_line_place_taps(DelayLineTaps& taps, int32_t window, float initialDepth);
// After an initial-depth change: only the new A and B taps move to
// N + trunc(I) behind their write positions.
void delay_line_replace_input_taps(DelayLineTaps& taps, int32_t window, float initialDepth);

// The analysis update run every N frames.
void delay_line_analysis(const DelayLineStage& stage);
// Runs the stage on n frames of L and R in place.
void delay_line_process(const DelayLineStage& stage, float* left, float* right, uint32_t n);

} // namespace qortech
