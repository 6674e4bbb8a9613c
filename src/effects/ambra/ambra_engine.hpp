// The Ambra engine: the settings record (also the blob), the coefficient
// storage with every module state, the chain's work area and the seven
// 16-frame block buffers; the per-rate loaders and the block function.
#pragma once

#include "dsp/center_spreader.hpp"
#include "dsp/crestal.hpp"
#include "dsp/lift.hpp"
#include "dsp/lowvane.hpp"
#include "dsp/qor3d.hpp"
#include "dsp/sections.hpp"
#include "dsp/surround_layout.hpp"
#include "effects/ambra/ambra_limiter.hpp"
#include "effects/ambra/ambra_tables.hpp"
#include "framework/channels.hpp"

#include <cstddef>
#include <cstdint>

namespace qortech {

struct AmbraChainState;
struct AmbraCoefficients;

// The settings record: little-endian, 424 bytes, offsets fixed by the blob.
struct AmbraSettings {
    LowvaneRecord lowvaneSub;        // 0
    CrestalRecord crestalCentre;     // 32
    LiftRecord voxlift;              // 64
    uint32_t stereoEnable;           // 96, persisted only
    float stereoFixed[3];            // 100, persisted only
    LowvaneRecord lowvaneMain;       // 112
    LiftRecord elevoLeft;            // 144
    LiftRecord elevoRight;           // 176
    AmbraLimiterRecord limiter;      // 208
    Qor3DRecord qor3d;               // 240
    CrestalRecord crestalLeft;       // 288
    CrestalRecord crestalRight;      // 320
    AmbraChainState* chainState;     // 352
    CenterSpreaderRecord mono;       // 360: the mono-input module (spread gain 0.56)
    AmbraCoefficients* coefficients; // 384
    uint32_t processEnable;          // 392
    float inputGain;                 // 396
    float outputGain;                // 400
    float bypassGain;                // 404
    float surroundLevel;             // 408
    uint32_t inputMode;              // 412
    uint32_t outputMode;             // 416
    uint32_t subCrossover;           // 420
};
static_assert(sizeof(AmbraSettings) == 424);
static_assert(offsetof(AmbraSettings, crestalCentre) == 32 && offsetof(AmbraSettings, voxlift) == 64);
static_assert(offsetof(AmbraSettings, stereoEnable) == 96 && offsetof(AmbraSettings, lowvaneMain) == 112);
static_assert(offsetof(AmbraSettings, elevoLeft) == 144 && offsetof(AmbraSettings, elevoRight) == 176);
static_assert(offsetof(AmbraSettings, limiter) == 208 && offsetof(AmbraSettings, qor3d) == 240);
static_assert(offsetof(AmbraSettings, crestalLeft) == 288 && offsetof(AmbraSettings, crestalRight) == 320);
static_assert(offsetof(AmbraSettings, chainState) == 352 && offsetof(AmbraSettings, mono) == 360);
static_assert(offsetof(AmbraSettings, coefficients) == 384 && offsetof(AmbraSettings, processEnable) == 392);
static_assert(offsetof(AmbraSettings, inputMode) == 412 && offsetof(AmbraSettings, subCrossover) == 420);

// Filter states of the spatial, surround and crossover stages.
struct AmbraChainState {
    FirstOrderState spatial[3];      // d1, d2, d3
    FirstOrderState surroundSum[3];  // e1, e2, e3 of the sum chain
    FirstOrderState surroundDiff[3]; // e1, e2, e3 of the difference chain
    BiquadState subLowPass;
    BiquadState satHighPass[5]; // L, R, Ls, Rs, C
    const AmbraRateTables* tables;
    uint32_t crossover; // selected crossover code, 0..3
};

inline constexpr uint32_t kAmbraChainSweepCapacity = 32;

// Module states and the rate's table references (the coefficient storage).
struct AmbraCoefficients {
    LowvaneState lowvaneMain;
    LowvaneState lowvaneSub;
    CrestalState crestalLeft;
    CrestalState crestalRight;
    CrestalState crestalCentre;
    LiftState voxlift;
    LiftState elevoLeft;
    LiftState elevoRight;
    Qor3DState qor3d;
    AmbraLimiterState limiter;
    AmbraChainState chain;
    CenterSpreaderState mono;
    DenormalSweep<kAmbraChainSweepCapacity> sweep; // the chain's own filter words
    // Whether the block being run ends a 16-frame block of the stream's
    // grid: the gate of every denormal sweep above (the loader links them).
    bool blockEnds;
};

inline constexpr uint32_t kAmbraBlock = 16;
// The longest run of the stereo path's run form (ambra_process_stereo_run).
inline constexpr uint32_t kAmbraRun = 256;

struct AmbraEngine {
    AmbraSettings settings;
    AmbraCoefficients coefficients;
    alignas(16) float scratch[8][kAmbraBlock];
    alignas(16) float block[7][kAmbraBlock];
    float* in[7];
    float* out[6];
    alignas(16) float run[2][kAmbraRun];    // left and right of the run form
    alignas(16) float silence[kAmbraRun];   // stays zero: a row the host does not supply
    alignas(16) float frames[kAmbraRun][4]; // the fused stereo loop's outputs, a frame per lane set
    // Bit j: the host receives output j (internal order), so a silent one
    // is zeroed; the block driver refills every input row at each block.
    uint32_t delivered;
    BlockGrid grid; // where the stream stands in the 16-frame block grid
};

// Zeroes the engine, points the block pointers at the block buffers and
// installs the construction defaults.
void ambra_construct(AmbraEngine& engine);

// The loader of a bucket rate (32000, 44100 or 48000): point every stage at
// the rate's tables, zero the states, store the references in the record and
// re-apply the record.
void ambra_load(AmbraSettings& settings, AmbraCoefficients& storage, uint32_t bucket);

// Derived values (each does nothing while the module has no state yet).
void ambra_set_lowvane_level(LowvaneRecord& record, float level);
void ambra_select_speaker_size(LowvaneRecord& record);
void ambra_set_space(Qor3DRecord& record, float space);
void ambra_select_side_set(Qor3DRecord& record);
void ambra_set_output_mode(AmbraSettings& settings, uint32_t code);
void ambra_select_crossover(AmbraSettings& settings);

// One block of n (1..16) frames in place on the block buffers. `ends`
// tells whether the block ends a block of the 16-frame grid the stream is
// cut into (BlockGrid): the denormal flushes run only then, so a call that
// ends inside a grid block renders as a call that does not.
void ambra_process_block(AmbraEngine& engine, uint32_t n, bool ends);

// Whether the run form renders the stream: the engine is on, takes a stereo
// source to a stereo or headphone output without a subwoofer, and its stereo
// enhancement runs fused. A restart (ambra_load) keeps it so.
bool ambra_stereo_run_ready(const AmbraEngine& engine);
// The stereo path on n (1..kAmbraRun) frames of the host's left, right and
// subwoofer rows (`in`, each null when the host does not supply it) into the
// run buffers, as the block driver and the block function would render them
// block by block on the 16-frame grid from `phase` (the frames of the current
// grid block already run) and deliver left and right: each stage that does
// not depend on where the blocks end runs over the whole run, the fused
// enhancement block by block with its flushes at the grid's block ends.
void ambra_process_stereo_run(AmbraEngine& engine, const float* const* in, uint32_t n, uint32_t phase);

} // namespace qortech
