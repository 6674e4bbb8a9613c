/*
 * Tests the channel-list lookup, the sample-rate buckets, the pass-through copy and the block
 * driver on small lists built by ChannelList. In the driver tests, samples go from the input list
 * into the rows behind ptrs, a callback works on those rows in place, and the rows go back out
 * through the output list. What a row holds between blocks matters, so several tests fill rows or
 * outputs with marker values first and then look for what was cleared, overwritten or left alone.
 */
#include "framework/channels.hpp"

#include "support/host.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numeric>

namespace qortech {
namespace {

TEST(FindChannelBuffer, WalksNullTerminatedAndCircularLists)
{
    // Run once per list ending. In the circular form no node has a null next, so the walk has to
    // stop when it is back at the head.
    for (bool circular : {false, true}) {
        // Id 1 sits at positions 0 and 2, id 0 at position 1. buffer() takes a position, not an
        // id, so id 0 is expected at buffer(1).
        qortest::ChannelList list({1, 0, 1}, 4, circular);
        EXPECT_EQ(FindChannelBuffer(list.head(), 0), list.buffer(1));
        EXPECT_EQ(FindChannelBuffer(list.head(), 1), list.buffer(0)) << "first match wins";
        // An absent id forces a full walk, which makes this the check that the search ends on both
        // kinds of list.
        EXPECT_EQ(FindChannelBuffer(list.head(), 5), nullptr);
    }
    EXPECT_EQ(FindChannelBuffer(nullptr, 0), nullptr);
}

TEST(BucketSampleRate, Boundaries)
{
    // The switch points are the midpoints between neighbouring buckets, and a midpoint goes up:
    // (32000 + 44100) / 2 = 38050 gives 44100, and (44100 + 48000) / 2 = 46050 gives 48000. Rates
    // beyond either end take the nearest bucket.
    struct Case {
        uint32_t rate, bucket;
    } cases[] = {{8000, 32000},  {32000, 32000}, {38049, 32000}, {38050, 44100}, {40000, 44100},
                 {44100, 44100}, {46049, 44100}, {46050, 48000}, {48000, 48000}, {96000, 48000}};
    for (const Case& c : cases)
        EXPECT_EQ(BucketSampleRate(c.rate), c.bucket) << c.rate;
}

TEST(PassThroughCopy, CopiesMatchingIdsOnly)
{
    // The two lists hold the shared ids in a different order, so a copy by position would swap
    // channels 0 and 1. Input id 2 has no output, and output id 4 has no input.
    qortest::ChannelList in({0, 1, 2}, 8);
    qortest::ChannelList out({1, 0, 4}, 8);
    std::iota(in.channel(0).begin(), in.channel(0).end(), 1.0f);
    std::iota(in.channel(1).begin(), in.channel(1).end(), 100.0f);
    // Position 2 is id 4. The -1 marker tells "left alone" apart from "filled with silence".
    out.channel(2).assign(8, -1.0f);
    PassThroughCopy(in.head(), out.head(), 8);
    EXPECT_EQ(out.byId(0), in.byId(0));
    EXPECT_EQ(out.byId(1), in.byId(1));
    EXPECT_EQ(out.byId(4), std::vector<float>(8, -1.0f)) << "an output without input stays untouched";
}

// A toy engine: output = input * 2 + internal channel index, so block
// boundaries, row routing and what a row held before all show in the result.
struct ToyEngine {
    // The rows live as long as the engine, so whatever one block or one Run leaves here is still
    // present when the next begins.
    float buf[7][16] = {};
    // These point into this object's own buf, so an engine must stay where it was built; a copy's
    // pointers would still lead to the original's rows.
    float* ptrs[7];
    int blocks = 0;
    int restarts = 0;
    ToyEngine()
    {
        for (int i = 0; i < 7; ++i)
            ptrs[i] = buf[i];
    }
    // Works in place, which exposes a row that was not refilled: from silence, row c becomes c,
    // but fed its own result it becomes 2c + c = 3c.
    void Block(uint32_t n)
    {
        ++blocks;
        for (int c = 0; c < 7; ++c)
            for (uint32_t i = 0; i < n; ++i)
                buf[c][i] = buf[c][i] * 2.0f + static_cast<float>(c);
    }
    // The 16 and 7 have to agree with the dimensions of buf, since the driver reaches the rows
    // only through ptrs. This block callback returns nothing, so it passes no verdict of its own
    // on the block.
    bool Run(ChannelNode* in, ChannelNode* out, uint32_t frames, uint32_t channels)
    {
        return BlockDriver<16, 7, 6>::Run(
            in, out, frames, channels, ptrs, [&](uint32_t n) { Block(n); }, [&] { ++restarts; });
    }
};

TEST(BlockDriver, CutsIntoSixteenFrameBlocksAndRoutesRows)
{
    const std::vector<uint32_t> ids = {0, 1, 2, 3, 4, 5, 6};
    qortest::ChannelList in(ids, 37), out(ids, 37);
    for (size_t c = 0; c < ids.size(); ++c)
        std::iota(in.channel(c).begin(), in.channel(c).end(), 10.0f * c);
    ToyEngine engine;
    ASSERT_TRUE(engine.Run(in.head(), out.head(), 37, 7));
    // 37 frames are cut into 16 + 16 + 5, and the short last block counts as well.
    EXPECT_EQ(engine.blocks, 3);
    // Channel id 2 (centre) is internal channel 4; id 4 (left surround) internal 2.
    for (size_t i = 0; i < 37; ++i) {
        // At frame 0, id 2 holds 20 and passes through row 4, giving 20 * 2 + 4 = 44; id 4 holds
        // 40 and passes through row 2, giving 82. A wrong route shows in the added index.
        EXPECT_EQ(out.byId(2)[i], in.byId(2)[i] * 2.0f + 4.0f);
        EXPECT_EQ(out.byId(4)[i], in.byId(4)[i] * 2.0f + 2.0f);
    }
    EXPECT_EQ(out.byId(6), std::vector<float>(37, 0.0f)) << "back surround has no output";
    EXPECT_EQ(engine.restarts, 0);
}

TEST(BlockDriver, StereoHostTouchesOnlyFrontChannelsAndZeroFramesNothing)
{
    const std::vector<uint32_t> ids = {0, 1, 2, 3, 4, 5};
    qortest::ChannelList in(ids, 16), out(ids, 16);
    for (size_t c = 0; c < ids.size(); ++c)
        in.channel(c).assign(16, 1.0f), out.channel(c).assign(16, -7.0f);
    ToyEngine engine;
    // Zero frames is a successful call that leaves the outputs at their marker.
    EXPECT_TRUE(engine.Run(in.head(), out.head(), 0, 2));
    EXPECT_EQ(out.byId(0), std::vector<float>(16, -7.0f));
    EXPECT_TRUE(engine.Run(in.head(), out.head(), 16, 2));
    // Row 0 gives 1 * 2 + 0 = 2 and row 1 gives 1 * 2 + 1 = 3.
    EXPECT_EQ(out.byId(0), std::vector<float>(16, 2.0f));
    EXPECT_EQ(out.byId(1), std::vector<float>(16, 3.0f));
    // These ids have output buffers, but they lie beyond the channel count of 2, so the marker
    // must survive.
    for (uint32_t id : {2u, 3u, 4u, 5u})
        EXPECT_EQ(out.byId(id), std::vector<float>(16, -7.0f)) << id;
}

TEST(BlockDriver, RowsTheHostDoesNotSupplyAreSilentAtEveryBlock)
{
    // The toy engine feeds each row's previous content back; a row beyond the
    // channel count, or one without a buffer, must start every block silent.
    qortest::ChannelList in({0, 2}, 48), out({0, 1, 2}, 48);
    in.channel(0).assign(48, 1.0f);
    in.channel(1).assign(48, 5.0f); // the centre: beyond a mono host's count
    ToyEngine engine;
    std::fill(&engine.buf[0][0], &engine.buf[0][0] + 7 * 16, 100.0f); // what a 6-channel host left
    EXPECT_TRUE(engine.Run(in.head(), out.head(), 48, 1));
    EXPECT_EQ(out.byId(0), std::vector<float>(48, 2.0f));
    // Row c ends at c only if it was silent before each of the three blocks. Cleared just once per
    // call it would go c, 3c, 7c, and never cleared it would start from the 100 filled in above.
    for (int c = 1; c < 7; ++c)
        EXPECT_EQ(engine.buf[c][0], static_cast<float>(c)) << "internal row " << c;
    EXPECT_EQ(out.byId(1), std::vector<float>(48, 0.0f)) << "a mono host's right output is not written";
    EXPECT_EQ(out.byId(2), std::vector<float>(48, 0.0f));

    // A stereo host without a right buffer: the right row is silence, the
    // right output (present) carries the engine's result on it.
    EXPECT_TRUE(engine.Run(in.head(), out.head(), 48, 2));
    EXPECT_EQ(out.byId(1), std::vector<float>(48, 1.0f));
}

TEST(BlockDriver, NonFiniteInputEntersAsSilenceDenormalsAsZerosAndOtherInputKeepsItsBits)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float denormal = std::numeric_limits<float>::denorm_min();
    const float smallest = std::numeric_limits<float>::min(); // the smallest normal float stays
    const float largeDenormal = smallest - denormal;
    // 19 samples: the four-sample steps and the remainders (blocks of 16 and 3) see every kind.
    const std::vector<float> x = {nan,    inf,  -inf,     -0.0f,     denormal,      -denormal,      3.0e38f,
                                  -1.0f,  0.5f, smallest, -smallest, largeDenormal, -largeDenormal, 0.0f,
                                  1e-30f, -nan, denormal, -inf,      2.0f};
    qortest::ChannelList in({0, 1}, x.size()), out({0, 1}, x.size());
    in.channel(0) = x;
    in.channel(1) = x;
    ToyEngine engine;
    float* ptrs[2] = {engine.buf[0], engine.buf[1]};
    std::vector<float> seen;
    // The callback only records row 0, so seen holds the samples as an engine receives them,
    // collected over both blocks.
    BlockDriver<16, 2, 2>::Run(
        in.head(), out.head(), static_cast<uint32_t>(x.size()), 2, ptrs,
        [&](uint32_t n) { seen.insert(seen.end(), engine.buf[0], engine.buf[0] + n); }, [] {});
    ASSERT_EQ(seen.size(), x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        // Infinities and NaN of either sign become +0, while a denormal keeps its sign: -denormal
        // is expected as -0.0f.
        const float want = !std::isfinite(x[i])                    ? 0.0f
                           : std::fpclassify(x[i]) == FP_SUBNORMAL ? std::copysign(0.0f, x[i])
                                                                   : x[i];
        // Bits are compared because -0.0f == 0.0f would hide a lost sign, and a NaN never equals
        // itself.
        EXPECT_EQ(std::bit_cast<uint32_t>(seen[i]), std::bit_cast<uint32_t>(want)) << i;
    }
    EXPECT_TRUE(std::isnan(in.channel(0)[0])) << "the host's input is not written";

    std::vector<float> scaled(x.size());
    // Here the input is judged, not the product: 3.0e38f is finite, so its doubled value is
    // expected even though that overflows to infinity. This comparison is by value and ignores the
    // sign of a zero.
    block_scale_finite(scaled.data(), x.data(), 2.0f, static_cast<uint32_t>(x.size()));
    for (size_t i = 0; i < x.size(); ++i)
        EXPECT_EQ(scaled[i], std::isfinite(x[i]) && std::fpclassify(x[i]) != FP_SUBNORMAL ? 2.0f * x[i] : 0.0f) << i;
}

TEST(BlockDriver, ANonFiniteBlockRestartsTheEngineBeforeTheNextBlock)
{
    qortest::ChannelList in({0, 1}, 64), out({0, 1}, 64);
    in.channel(0).assign(64, 1.0f);
    in.channel(1).assign(64, 1.0f);
    float buf[2][16] = {};
    float* ptrs[2] = {buf[0], buf[1]};
    float gain = 1.0f;
    // Holds the restart count seen on entry to each block, which is what proves the order of
    // restart and block.
    std::vector<int> restartsBeforeBlock;
    int restarts = 0;
    // Each call makes four blocks of 16. Only row 1 is scaled, so with one channel the spoiled row
    // is one the host does not receive.
    auto run = [&](uint32_t channels, bool verdict) {
        return BlockDriver<16, 2, 2>::Run(
            in.head(), out.head(), 64, channels, ptrs,
            [&](uint32_t n) {
                restartsBeforeBlock.push_back(restarts);
                for (uint32_t i = 0; i < n; ++i)
                    buf[1][i] = buf[1][i] * gain;
                return verdict;
            },
            [&] { ++restarts; });
    };
    // Row 1 is refilled with 1.0 before each block, so it comes out infinite in all four.
    gain = std::numeric_limits<float>::infinity();
    run(2, true);
    EXPECT_EQ(restarts, 4) << "every block with a non-finite delivered row";
    EXPECT_EQ(restartsBeforeBlock[1], 1) << "the restart comes before the next block";
    EXPECT_TRUE(std::isinf(out.channel(1)[0])) << "the block itself is delivered as computed";

    restarts = 0;
    // With one channel row 1 enters silent, and 0 * infinity makes it NaN, yet that must cause no
    // restart.
    run(1, true);
    EXPECT_EQ(restarts, 0) << "a row the host does not receive is not judged";
    // The same undelivered row as before, so the four restarts come from the false verdict alone.
    run(1, false);
    EXPECT_EQ(restarts, 4) << "the engine's own verdict counts too";
}

// With a grid the blocks follow the stream, not the calls: a call ending
// inside a 16-frame block leaves its rest to the next call, only blocks
// ending on the grid are complete, and Init's fresh grid starts again.
TEST(BlockDriver, AGridCutsBlocksAtTheStreamsBlockEnds)
{
    // In the second case the call of 5 stops at stream position 5, the call of 20 is cut into 11
    // (up to 16) and 9 (up to 25), and the call of 7 reaches 32. Only the pieces ending at 16 and
    // 32 are complete.
    struct Case {
        std::vector<uint32_t> calls;
        std::vector<std::pair<uint32_t, bool>> blocks; // (frames, complete)
    } cases[] = {
        {{48}, {{16, true}, {16, true}, {16, true}}},
        {{5, 20, 7}, {{5, false}, {11, true}, {9, false}, {7, true}}},
        {{1, 1, 14, 17}, {{1, false}, {1, false}, {14, true}, {16, true}, {1, false}}},
        {{40}, {{16, true}, {16, true}, {8, false}}},
    };
    for (const Case& c : cases) {
        qortest::ChannelList in({0, 1}, 64), out({0, 1}, 64);
        float buf[2][16] = {};
        float* ptrs[2] = {buf[0], buf[1]};
        // One grid serves all calls of a case, since it carries the stream position from call to
        // call; a new one per case starts at a block boundary.
        BlockGrid grid;
        std::vector<std::pair<uint32_t, bool>> blocks;
        for (uint32_t n : c.calls)
            BlockDriver<16, 2, 2>::Run(
                in.head(), out.head(), n, 2, ptrs, grid,
                [&](uint32_t frames, bool complete) { blocks.emplace_back(frames, complete); }, [] {});
        EXPECT_EQ(blocks, c.blocks) << c.calls.size() << " calls, the first of " << c.calls[0];
    }
}

TEST(BlockDriver, MissingBuffersReadAsSilenceAndAreNotWritten)
{
    // The lists have no id in common: the left row has input but no output, and the right row has
    // output but no input. The right output is therefore 0 * 2 + 1 = 1.
    qortest::ChannelList in({0}, 16), out({1}, 16);
    in.channel(0).assign(16, 1.0f);
    ToyEngine engine;
    engine.Run(in.head(), out.head(), 16, 6);
    EXPECT_EQ(out.byId(1), std::vector<float>(16, 1.0f)) << "absent right input is silence";
}

} // namespace
} // namespace qortech
