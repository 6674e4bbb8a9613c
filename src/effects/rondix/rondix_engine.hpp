// The Rondix Headphone engine: the context that owns every block of engine
// storage, the per-rate loaders and the 48-frame block function that joins
// the matrix decoder and the headphone virtualizer.
#pragma once

#include "dsp/rondix_decoder.hpp"
#include "effects/rondix/headphone_virtualizer.hpp"
#include "effects/rondix/rondix_settings.hpp"
#include "framework/channels.hpp"

#include <cstdint>

namespace qortech {

// Decoder and virtualizer state: everything a loader initialises.
struct RondixCoefficients {
    DecoderState decoder;
    CenterSpreaderState spreader;
    VirtualizerCoefficients virtualizer;
};

// The decoder runs before the virtualizer, so they share one scratch area.
union RondixScratch {
    DecoderScratch decoder;
    VirtualizerScratch virtualizer;
};
static_assert(sizeof(RondixScratch) <= 6144);

// Input block buffers, in internal channel order.
enum RondixInput : uint32_t { kRxL, kRxR, kRxLs, kRxRs, kRxC, kRxSub, kRxInputCount };

// The longest run of the run form, five blocks of the 48-frame grid.
inline constexpr uint32_t kRondixRun = 240;
static_assert(kRondixRun <= kBinauralMaxRun && kRondixRun % kRondixBlock == 0);

// The run form's buffers: the left and right input (the output at the
// end), the decoder's outputs and the core's temporaries.
struct RondixRunBuffers {
    alignas(16) float in[2][kRondixRun];
    alignas(16) float work[kWorkCount][kRondixRun];
    BinauralRunScratch core;
};

struct RondixContext {
    RondixSettings settings;
    RondixCoefficients coefficients;
    InterauralDelayBlock delay;
    RondixScratch scratch;
    alignas(16) float work[kWorkCount][kRondixBlock];
    alignas(16) float input[kRxInputCount][kRondixBlock];
    BlockGrid grid; // where the stream stands in the 48-frame block grid
    // Whether the block being run ends a grid block: the gate of every
    // denormal flush of the decoder and the virtualizer (the loader links them).
    bool blockEnds;
    RondixRunBuffers run;
};

// The decoder part of a coefficient loader: links the state and the
// spreader, prepares the decoder in the effect's form for the bucket, raises
// the input level to at least 0.126 and derives the input scale.
void rondix_decoder_load(RondixSettings& s, DecoderState& st, CenterSpreaderState& spreader, uint32_t bucket);
// The decoder's view of the settings.
RondixDecoderSettings rondix_decoder_settings(const RondixSettings& s);

// Links the seven work buffers, zeroes them and sets every other field of
// the settings to its construction value.
void rondix_context_construct(RondixContext& ctx);

// Init's reset and load for a bucketed rate: settings back to their
// construction values with the mode Cinema, then rondix_context_load.
void rondix_context_init(RondixContext& ctx, uint32_t bucket);
// The decoder and virtualizer parts of the rate's loader (every state zeroed,
// the derived values taken from the settings) and the work buffers zeroed;
// the settings are kept. Also the restart after a non-finite block.
void rondix_context_load(RondixContext& ctx, uint32_t bucket);

// The block function on the input block buffers, n <= 48. present[k] tells
// which of L, R, Ls, Rs, C, Sub the host delivered (the others hold silence);
// the result is in the L and R input block buffers. `ends` tells whether
// the block ends a block of the 48-frame grid the stream is cut into
// (BlockGrid): the denormal flushes run only then, so a call that ends
// inside a grid block renders as one that does not.
void rondix_engine_block(RondixContext& ctx, const bool* present, uint32_t n, bool ends);

// Whether rondix_engine_run takes the host and settings: processing on and
// no centre row (the decoder's path).
inline bool rondix_engine_run_ready(const RondixContext& ctx, const bool* present)
{
    return ctx.settings.processEnable && !present[kRxC] && ctx.settings.decoder;
}

// rondix_engine_block over a run of n <= kRondixRun frames in the run
// buffers' left and right rows (silence where the host delivered none),
// which hold the result afterwards: the decoder block by block on the grid
// from `phase` (the grid's phase at the run's first frame), the virtualizer
// over the run (headphone_virtualize_blocks). The output and states of the
// block function on each of the grid's blocks in turn.
void rondix_engine_run(RondixContext& ctx, const bool* present, uint32_t n, uint32_t phase);

} // namespace qortech
