// BinauralCore: the heart of the headphone renderers (the Rondix effect's
// virtualizer and the composite's qor_phonex). Each ear hears its own side
// through two parallel filters and the other side D samples later at the
// cross-feed gain, for the front pair and the surround pair separately; the
// centre joins both front paths before the filters and the sub (x0.71) both
// ears after them.
//
// The filters run in one of two forms, fixed when the core is loaded, with
// five coefficients a set in the order {b0, b1, b2, c1, c2} in both:
//   kDirect (the effect):   y = b0*x + b1*x[n-1] + b2*x[n-2] + c1*y[n-1] + c2*y[n-2]
//   kTransposed (module):   y = b0*x + s0; s0 = b1*x + s1 + c1*y; s1 = b2*x + c2*y
#pragma once

#include "dsp/lift.hpp"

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

enum class BinauralForm : uint32_t { kDirect, kTransposed };

// The longest block the core takes.
inline constexpr uint32_t kBinauralMaxBlock = 64;

// Delay lines hold the last D inputs, oldest first.
struct BinauralCore {
    uint32_t delay; // D
    BinauralForm form;
    InterauralDelayBlock* lines;
    float coef[5][kCoreLanes];    // b0 .. c2 of each lane
    float history[4][kCoreLanes]; // kDirect: x[n-1], x[n-2], y[n-1], y[n-2]; kTransposed: s0, s1
    // While the flag it points to is false, the flush of the states and
    // lines waits (an owner whose blocks follow a grid flushes at the grid's
    // block ends, like its DenormalSweep gates); null after a load: every
    // block flushes.
    const bool* gate;
};

// Per-block temporaries (part of the owner's scratch area).
struct BinauralScratch {
    float history[4][kInterauralLineCapacity + kBinauralMaxBlock]; // each line's D samples, then the block
    float cross[4][kBinauralMaxBlock];                             // dL, dR, eL, eR
};

// The four sets (front A, front B, surround A, surround B), the delay
// length (at most 26) and the lines; the filter states and the lines cleared.
void binaural_core_load(BinauralCore& core, const float* const sets[4], uint32_t delay, InterauralDelayBlock& lines,
                        BinauralForm form);

// The core on n <= kBinauralMaxBlock samples, in place; the result is in L
// and R (Ls and Rs are overwritten). With a Voxlift state the centre first
// gains its lift, C = C + lift(C) * level, written back to C. Afterwards
// every state and line cell below 1e-15 is zeroed (unless the gate is shut).
void binaural_core_run(BinauralCore& core, float crossFeed, float* L, float* R, float* Ls, float* Rs, float* C,
                       const float* Sub, LiftState* voxlift, float voxliftLevel, BinauralScratch& scratch, uint32_t n);

// The longest run binaural_core_run_blocks takes.
inline constexpr uint32_t kBinauralMaxRun = 240;

// A run's temporaries: each line's D samples, then the run; the cross-fed
// copies.
struct BinauralRunScratch {
    float history[4][kInterauralLineCapacity + kBinauralMaxRun];
    float cross[4][kBinauralMaxRun];
};

// binaural_core_run over a run of `blocks` consecutive blocks (block k has
// sizes[k] frames; at most kBinauralMaxRun in all) in one pass, the states
// and lines flushed where a block with ends[k] set ends and nowhere else
// (the gate is not read): the output and states of one binaural_core_run
// per block, each with the gate open just on those blocks. A Voxlift
// state's end-of-block step runs at the same places; its sweep's gate must
// be open during the call.
void binaural_core_run_blocks(BinauralCore& core, float crossFeed, float* L, float* R, float* Ls, float* Rs, float* C,
                              const float* Sub, LiftState* voxlift, float voxliftLevel, BinauralRunScratch& scratch,
                              const uint32_t* sizes, const bool* ends, uint32_t blocks);

} // namespace qortech
