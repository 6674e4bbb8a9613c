// The headphone virtualizer: folds left, right, the surround pair, centre
// and sub into a binaural left/right pair. Around the binaural core sit a
// Voxlift stage on the centre, Crestal on both outputs and a Lowvane stage.
#pragma once

#include "dsp/crestal.hpp"
#include "dsp/lift.hpp"
#include "dsp/lowvane.hpp"
#include "effects/rondix/direct_form.hpp"
#include "effects/rondix/rondix_settings.hpp"
#include "effects/rondix/rondix_tables.hpp"

#include <cstdint>

namespace qortech {

// Room for the longest interaural delay (26 samples) in each of four lines.
inline constexpr uint32_t kInterauralLineCapacity = 27;

// The storage of the four interaural delay lines (432 bytes).
struct InterauralDelayBlock {
    float line[4][kInterauralLineCapacity];
};
static_assert(sizeof(InterauralDelayBlock) == 432);

// Interaural delay lines, by role.
enum InterauralLine : uint32_t { kLineRight, kLineLeft, kLineRightSurround, kLineLeftSurround };

// The core's eight filters run side by side, one lane each: front A and B
// on L, then on R; surround A and B on Ls, then on Rs.
inline constexpr uint32_t kCoreLanes = 8;
enum CoreLane : uint32_t { kLaneLA, kLaneLB, kLaneRA, kLaneRB, kLaneLsA, kLaneLsB, kLaneRsA, kLaneRsB };

// Each ear hears its own side through two parallel filters and the other
// side D samples later at the cross-feed gain, for the front and the
// surround pair separately. Delay lines hold the last D inputs, oldest first.
struct BinauralCore {
    const VirtualizerRateTable* table;
    uint32_t delay; // D
    InterauralDelayBlock* lines;
    float coef[5][kCoreLanes];    // c0..c4 of each lane's direct-form biquad
    float history[4][kCoreLanes]; // x[n-1], x[n-2], y[n-1], y[n-2] of each lane
};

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
    float history[4][kInterauralLineCapacity + kRondixBlock]; // each line's D samples, then the block
    float cross[4][kRondixBlock];                             // dL, dR, eL, eR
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

} // namespace qortech
