// Channel routing and block processing: buffer lookup in the host's channel
// lists, the 7-row channel table, the block driver of the multichannel
// engines, the plain pass-through copy, and sample-rate buckets.
#pragma once

#include "dsp/block.hpp"

#include <qortech64/qortech64.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace qortech {

// Internal channel order of the multichannel engines; also the bit order of
// their output-layout masks.
enum InternalChannel : uint32_t {
    kInLeft = 0,
    kInRight = 1,
    kInLeftSurround = 2,
    kInRightSurround = 3,
    kInCenter = 4,
    kInSubwoofer = 5,
    kInBackSurround = 6,
    kInternalChannelCount = 7,
};

struct ChannelIdRow {
    uint32_t internal;
    uint32_t channelId;
};

// (internal index, channel id) in copy order.
inline constexpr ChannelIdRow kChannelIdTable[7] = {
    {kInLeft, QOR_CHANNEL_FRONT_LEFT},
    {kInRight, QOR_CHANNEL_FRONT_RIGHT},
    {kInCenter, QOR_CHANNEL_CENTER},
    {kInSubwoofer, QOR_CHANNEL_SUBWOOFER},
    {kInLeftSurround, QOR_CHANNEL_LEFT_SURROUND},
    {kInRightSurround, QOR_CHANNEL_RIGHT_SURROUND},
    {kInBackSurround, QOR_CHANNEL_BACK_SURROUND},
};

// First buffer with channel id `id`; the walk stops at a null next or when
// next leads back to the head. Null when the list has none.
float* FindChannelBuffer(const ChannelNode* list, uint32_t id);

// Copies every input channel to the output buffer of the same id (when there
// is one and it is a different buffer).
void PassThroughCopy(const ChannelNode* in, const ChannelNode* out, uint32_t frames);
// The same for the input channels whose id lies in firstId .. endId - 1.
void PassThroughCopyIds(const ChannelNode* in, const ChannelNode* out, uint32_t frames, uint32_t firstId,
                        uint32_t endId);

// 32000 below 38050 Hz, 44100 up to 46049 Hz, 48000 from 46050 Hz.
uint32_t BucketSampleRate(uint32_t sampleRate);

// Cuts a call into blocks of at most Block frames. For each block, the
// engine's block buffers (indexed by internal channel) of the first
// min(channels, InRows) rows of the channel table are filled from the host's
// input, the engine's block function runs, and the first
// min(channels, OutRows) rows are copied back.
// - A row the host does not supply (beyond its channel count, or without a
//   buffer in the list) reads as silence at every block; no host buffer
//   beyond the channel count is looked up. A missing output buffer is skipped.
// - NaN and infinite input samples enter the block buffers as 0, so they
//   never reach an engine's state; denormal ones enter as zeros of their
//   sign, so a signal fading below the normal range costs what silence does.
// - When a block's delivered output is not finite (a parameter value the
//   engine cannot render, an overflow), restart() runs after it: the engine
//   drops its signal history, so that the next block starts clean. The block
//   function may return false to report a non-finite signal the delivered
//   rows do not show (an output clip).
//
// With a BlockGrid the blocks follow a grid of Block frames from the stream's
// start instead of starting at each call's first frame: a call that ends
// part-way through a grid block leaves the rest of that block to the next
// call, and the block function (n, complete) learns whether its block ends
// on the grid. An engine whose per-block work (denormal flushes, analysis
// windows) runs only on complete blocks renders the same output however the
// host cuts the stream into calls, and calls of whole multiples of Block
// frames cut it exactly as before.
struct BlockGrid {
    uint32_t phase = 0; // frames of the current grid block already run
};

template <uint32_t Block, uint32_t InRows, uint32_t OutRows>
struct BlockDriver {
    static_assert(InRows <= 7 && OutRows <= InRows);

    template <class BlockFn, class RestartFn>
    static bool Run(const ChannelNode* in, const ChannelNode* out, uint32_t frames, uint32_t channels,
                    float* const* blockBuffers, BlockFn&& blockFn, RestartFn&& restart)
    {
        static_assert(std::is_invocable_v<BlockFn&, uint32_t>, "the block function takes (n)");
        return Drive(in, out, frames, channels, blockBuffers, nullptr, blockFn, restart);
    }

    template <class BlockFn, class RestartFn>
    static bool Run(const ChannelNode* in, const ChannelNode* out, uint32_t frames, uint32_t channels,
                    float* const* blockBuffers, BlockGrid& grid, BlockFn&& blockFn, RestartFn&& restart)
    {
        static_assert(std::is_invocable_v<BlockFn&, uint32_t, bool>, "a grid's block function takes (n, complete)");
        return Drive(in, out, frames, channels, blockBuffers, &grid, blockFn, restart);
    }

private:
    // The block function's verdict on its block: true unless it returns false.
    template <class Fn, class... Args>
    static bool Call(Fn& fn, Args... args)
    {
        if constexpr (std::is_same_v<std::invoke_result_t<Fn&, Args...>, bool>)
            return fn(args...);
        else {
            fn(args...);
            return true;
        }
    }

    template <class BlockFn, class RestartFn>
    static bool Drive(const ChannelNode* in, const ChannelNode* out, uint32_t frames, uint32_t channels,
                      float* const* blockBuffers, BlockGrid* grid, BlockFn& blockFn, RestartFn& restart)
    {
        if (frames == 0)
            return true;
        const uint32_t inRows = std::min(channels, InRows);
        const uint32_t outRows = std::min(channels, OutRows);
        const float* src[InRows] = {};
        float* dst[OutRows > 0 ? OutRows : 1] = {};
        for (uint32_t r = 0; r < inRows; ++r)
            src[r] = FindChannelBuffer(in, kChannelIdTable[r].channelId);
        for (uint32_t r = 0; r < outRows; ++r)
            dst[r] = FindChannelBuffer(out, kChannelIdTable[r].channelId);

        for (uint32_t pos = 0; pos < frames;) {
            const uint32_t n = std::min(frames - pos,
                                        grid ? Block - grid->phase : Block); // a grid's phase is below Block
            for (uint32_t r = 0; r < InRows; ++r) {
                float* block = blockBuffers[kChannelIdTable[r].internal];
                if (src[r])
                    block_copy_finite<Block>(block, src[r] + pos, n);
                else
                    block_zero<Block>(block, n);
            }
            bool finite = true;
            if constexpr (std::is_invocable_v<BlockFn&, uint32_t, bool>) {
                const bool complete = grid->phase + n == Block;
                grid->phase = complete ? 0 : grid->phase + n;
                finite = Call(blockFn, n, complete);
            } else {
                finite = Call(blockFn, n);
            }
            for (uint32_t r = 0; r < outRows; ++r)
                if (dst[r])
                    finite = block_copy_checked<Block>(dst[r] + pos, blockBuffers[kChannelIdTable[r].internal], n) &&
                             finite;
            if (!finite)
                restart();
            pos += n;
        }
        return true;
    }
};

} // namespace qortech
