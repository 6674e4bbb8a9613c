// The headphone virtualizer: folds left, right, the surround pair, centre
// and sub into a binaural left/right pair. Around the binaural core
// (dsp/binaural_core.hpp, in its direct form) sit a Voxlift stage on the
// centre, Crestal on both outputs and a Lowvane stage.
#pragma once

#include "dsp/binaural_core.hpp"
#include "dsp/crestal.hpp"
#include "dsp/lift.hpp"
#include "dsp/lowvane.hpp"
#include "effects/rondix/rondix_settings.hpp"
#include "effects/rondix/rondix_tables.hpp"

#include <cstdint>

namespace qortech {

// The virtualizer's coefficient block: the core and the stage states.
struct VirtualizerCoefficients {
    BinauralCore core;
    LowvaneState lowvane;
    LiftState voxlift;
    CrestalState crestalLeft;
    CrestalState crestalRight;
};

// Per-block temporaries (part of the engine's scratch area).
struct VirtualizerScratch {
    BinauralScratch core;
    float t[3][kRondixBlock];
};

// The virtualizer part of a coefficient loader: sets the delay length and
// filter links and clears the delay lines and filter states, loads the
// Lowvane, Voxlift and Crestal stages for the bucket and re-derives the
// Lowvane selection and ceiling from the settings.
void headphone_virtualizer_load(RondixSettings& s, VirtualizerCoefficients& coefs, InterauralDelayBlock& delay,
                                uint32_t bucket);

// Voxlift on the centre (when enabled), then the binaural core on n <= 48
// samples, in place; the result is in L and R (Ls, Rs and C are modified).
void binaural_core_process(RondixSettings& s, BinauralCore& core, float* L, float* R, float* Ls, float* Rs, float* C,
                           const float* Sub, VirtualizerScratch& scratch, uint32_t n);

// Virtualize on six buffers L, R, Ls, Rs, C, Sub, in place; the result is in
// L and R.
void headphone_virtualize(RondixSettings& s, float* L, float* R, float* Ls, float* Rs, float* C, float* Sub,
                          VirtualizerScratch& scratch, uint32_t n);

// headphone_virtualize over a run of `blocks` consecutive blocks of the
// 48-frame grid (block k has sizes[k] frames; at most kBinauralMaxRun in
// all): the output and states of one headphone_virtualize per block, each
// with blockEnds (the flag the flush gates read) set to ends[k]. The core
// runs over the whole run in one pass.
void headphone_virtualize_blocks(RondixSettings& s, float* L, float* R, float* Ls, float* Rs, float* C, float* Sub,
                                 VirtualizerScratch& scratch, BinauralRunScratch& run, const uint32_t* sizes,
                                 const bool* ends, uint32_t blocks, bool& blockEnds);

} // namespace qortech
