// The Vistora engine's delay stage: the shared DelayLineCore run on the
// fields of the engine record (DelayLineCoreRecord, part of the settings
// blob) and on the tap set of the coefficient block.
#pragma once

#include "dsp/delay_line_core.hpp"
#include "effects/vistora/vistora_record.hpp"
#include "effects/vistora/vistora_tables.hpp"

#include <cstdint>

namespace qortech {

// The line positions, the rate's constants and the output section's
// states. Lives in the coefficient block; only the 44.1 and 48 kHz loaders
// set one up.
struct DelayTapSet : DelayLineTaps {
    const DelayCoreRateTable* table;
    BiquadState output[2];
};

// Loader placement (DelayLineCore's, with the record's initial depth) and
// the output states zeroed.
void delay_core_place_taps(const DelayLineCoreRecord& core, DelayTapSet& taps, const DelayCoreRateTable& table);
// After an initial-depth change: only the new A and B taps move.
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
