// DelayLineCore: the adaptive four-line delay stage of the Vistora renderer.
// Lines A and B hold the left and right inputs, C and D the left and right
// outputs; an analysis over a fixed window (88 frames at 44.1 kHz, 96 at
// 48 kHz) adapts the width, near-field gains, make-up gain and the tap
// offsets, and the new taps are cross-faded in over ten frames.
#pragma once

#include "effects/vistora/vistora_record.hpp"
#include "effects/vistora/vistora_tables.hpp"

#include <cstdint>

namespace qortech {

// Write and read positions of the four lines (0..1999) and the output
// filter states. Lives in the coefficient block; only the 44.1 and 48 kHz
// loaders set one up.
struct DelayTapSet {
    const DelayCoreRateTable* table;
    uint32_t writeA, writeB, writeC, writeD;
    uint32_t newA, oldA, fixedA;
    uint32_t newB, oldB, fixedB;
    uint32_t newC, oldC;
    uint32_t newD, oldD;
    BiquadState output[2];
};

// A position moved back by `back` samples, wrapped into the line.
uint32_t delay_line_back(uint32_t position, int32_t back);
// trunc(x) reduced modulo the line length (exact, any magnitude); a value
// that is not finite counts as 0 so that no blob value can move a tap out of
// its line.
int32_t delay_line_trunc(float x);

// Loader placement: write positions at the first sample, the fixed A and B
// taps N behind, the new and old A and B taps N + trunc(I) behind, the C and
// D taps trunc(I) behind; output filter states zeroed.
void delay_core_place_taps(const DelayLineCoreRecord& core, DelayTapSet& taps, const DelayCoreRateTable& table);
// After an initial-depth change: only the new A and B taps move to
// N + trunc(I) behind their write positions.
void delay_core_replace_input_taps(const DelayLineCoreRecord& core, DelayTapSet& taps);
// The stage's running measurements back to their construction values
// (smoothed levels, energies and width at 0, window count and cross-fade at
// 0, near-field, compensation, side and make-up gains at 1) and the four
// lines silent; the settings fields are kept.
void delay_core_clear(DelayLineCoreRecord& core);
// The analysis update run every N frames.
void delay_core_analysis(DelayLineCoreRecord& core, DelayTapSet& taps);
// Runs the stage on n frames of L and R in place.
void delay_core_process(DelayLineCoreRecord& core, DelayTapSet& taps, float* left, float* right, uint32_t n);

} // namespace qortech
