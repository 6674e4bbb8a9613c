// The Vistora engine: coefficient block, per-rate loaders, rendering-mode
// presets and the 16-frame block function.
#pragma once

#include "dsp/center_spreader.hpp"
#include "dsp/surround_layout.hpp"
#include "effects/vistora/vistora_delay_stage.hpp"
#include "effects/vistora/vistora_record.hpp"
#include "effects/vistora/vistora_tables.hpp"
#include "effects/vistora/vistora_units.hpp"

#include <cstdint>

namespace qortech {

inline constexpr uint32_t kVistoraBlock = 16;
inline constexpr uint32_t kVistoraScratchCount = 8;

// The delay stage's output over one block, taken from a run ahead of the
// block function, and its side and make-up gains: those in force before the
// block up to frame `at` (an analysis inside the block, or n), the
// analysis's from there on.
struct VistoraCoreBlock {
    const float* left;
    const float* right;
    uint32_t at;
    float sideBefore, makeUpBefore;
    float side, makeUp;
};

// Per-rate coefficient links, every filter state and the delay-line taps.
struct VistoraCoefficients {
    const VistoraRateTables* tables;
    LowvaneUnitState subLowvane;
    LowvaneUnitState mainLowvane;
    CrestalState centreCrestal;
    CrestalState crestalLeft;
    CrestalState crestalRight;
    LiftState centreVoxlift;
    LiftState voxliftLeft;
    LiftState voxliftRight;
    ChainLimiterState limiter;
    Qor3DState widener; // side set selection kept across loads
    CenterSpreaderState spreader;
    DelayTapSet taps;
    // The renderer's own sections.
    FirstOrderState sideShaper[3];
    FirstOrderState surroundDiff[3];
    FirstOrderState surroundSum[3];
    uint32_t crossover; // the selected crossover set, kept across loads
    const BiquadSection* subLowPass;
    const BiquadSection* highPass;
    BiquadState subLowPassState;
    BiquadState highPassState[5]; // L, R, Ls, Rs, C
    DenormalSweep<32> sweep;
    // Whether the block being run ends a 16-frame block of the stream's
    // grid: the gate of every denormal sweep above (the loaders link them).
    bool blockEnds;
    // The block's delay-stage output when the stage ran ahead (VistoraAhead),
    // else null: the block function runs the stage itself.
    const VistoraCoreBlock* coreBlock;
};

// The delay stage run ahead of the block function over a stretch of a call
// (up to kVistoraAheadFrames): its output, its analyses and the blocks' gains
// follow from it. The stage's own result does not depend on where its runs
// are cut; the only outside change to its state between blocks, the
// coefficient block's denormal sweep over its output section's states, is
// applied here at the block ends where the sweep reaches them, and the sweep
// passes over those states while the stretch is in use.
inline constexpr uint32_t kVistoraAheadFrames = 1024;
struct VistoraAheadAnalysis {
    uint32_t frame; // in the call
    float side, makeUp;
};
struct VistoraAhead {
    float left[kVistoraAheadFrames];
    float right[kVistoraAheadFrames];
    VistoraAheadAnalysis analyses[kVistoraAheadFrames / kVistoraBlock + 2];
    uint32_t analysisCount;
    uint32_t next;       // the first analysis at or after the last block taken
    uint32_t begin, end; // the call's frames covered
    float side, makeUp;  // in force at that block
    bool valid;
    // The sweep's cells of the output section's states, parked on `idle`.
    uint32_t parkedAt[4];
    float* parkedCell[4];
    uint32_t parkedCount;
    float idle;
};

// Whether the block function runs the delay stage with the current settings.
bool vistora_core_runs(const VistoraEngine& e);
// Runs the stage ahead from call frame `pos`, the first block of n frames
// (ending a grid block when `ends`), up to kVistoraAheadFrames or the call's
// `frames`; srcL and srcR are the host's left and right (null: silence).
void vistora_ahead_run(VistoraEngine& e, VistoraAhead& a, const float* srcL, const float* srcR, uint32_t pos,
                       uint32_t frames, uint32_t n, bool ends);
// The block [pos, pos + n) of the stretch (blocks taken in order).
VistoraCoreBlock vistora_ahead_block(VistoraAhead& a, uint32_t pos, uint32_t n);
// The sweep's parked cells back in place.
void vistora_ahead_release(VistoraEngine& e, VistoraAhead& a);

// Construction values of the record (links null, lines zeroed) and of the
// coefficient block's persistent selections.
void vistora_reset(VistoraEngine& e);
void vistora_coefficients_reset(VistoraCoefficients& k);

// The coefficient loader of a bucket rate (32000, 44100, 48000): links every
// unit to its state and tables, zeroes the filter states, places the taps
// (44100 and 48000; the 32000 bucket has no tap set), then re-applies the
// settings: speaker size, Lowvane ceilings, crossover set and the preset of
// the current rendering mode.
void vistora_load(VistoraEngine& e, VistoraCoefficients& k, uint32_t bucket);

// Rendering-mode preset (codes above 2 take the User values); stores the code.
void vistora_apply_preset(VistoraEngine& e, uint32_t code);
// Sets the initial depth and re-places the input taps when there are any.
void vistora_set_initial_depth(VistoraEngine& e, float samples);

// After a non-finite block: every filter state and the taps as the loader
// leaves them, and the delay stage's lines and measurements cleared (which
// Init keeps); the settings, preset values included, are kept.
void vistora_restart(VistoraEngine& e, VistoraCoefficients& k);

// One block of n <= 16 frames, in place on the seven channel buffers
// (L, R, Ls, Rs, C, Sub, S); scratch holds kVistoraScratchCount arrays of 16.
// `ends` tells whether the block ends a block of the 16-frame grid the
// stream is cut into (BlockGrid): the denormal flushes run only then, so a
// call that ends inside a grid block renders as a call that does not.
// False when a written output channel was not finite before the output clip.
bool vistora_process_block(VistoraEngine& e, float* const* ch, float* const* scratch, uint32_t n, bool ends);

} // namespace qortech
