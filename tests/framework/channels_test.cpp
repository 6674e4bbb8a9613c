#include "framework/channels.hpp"

#include "support/host.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace qortech {
namespace {

TEST(FindChannelBuffer, WalksNullTerminatedAndCircularLists)
{
    for (bool circular : {false, true}) {
        qortest::ChannelList list({1, 0, 1}, 4, circular);
        EXPECT_EQ(FindChannelBuffer(list.head(), 0), list.buffer(1));
        EXPECT_EQ(FindChannelBuffer(list.head(), 1), list.buffer(0)) << "first match wins";
        EXPECT_EQ(FindChannelBuffer(list.head(), 5), nullptr);
    }
    EXPECT_EQ(FindChannelBuffer(nullptr, 0), nullptr);
}

TEST(BucketSampleRate, Boundaries)
{
    struct Case {
        uint32_t rate, bucket;
    } cases[] = {{8000, 32000},  {32000, 32000}, {38049, 32000}, {38050, 44100}, {40000, 44100},
                 {44100, 44100}, {46049, 44100}, {46050, 48000}, {48000, 48000}, {96000, 48000}};
    for (const Case& c : cases)
        EXPECT_EQ(BucketSampleRate(c.rate), c.bucket) << c.rate;
}

TEST(RateLoaderMap, FindsFirstKeyNotBelowTheBucket)
{
    const RateLoaderMap<int> map{{{32000, 1}, {44100, 2}, {48000, 3}}};
    EXPECT_EQ(map.Find(BucketSampleRate(38049)).loader, 1);
    EXPECT_EQ(map.Find(BucketSampleRate(38050)).loader, 2);
    EXPECT_EQ(map.Find(BucketSampleRate(96000)).loader, 3);
}

TEST(PassThroughCopy, CopiesMatchingIdsOnly)
{
    qortest::ChannelList in({0, 1, 2}, 8);
    qortest::ChannelList out({1, 0, 4}, 8);
    std::iota(in.channel(0).begin(), in.channel(0).end(), 1.0f);
    std::iota(in.channel(1).begin(), in.channel(1).end(), 100.0f);
    out.channel(2).assign(8, -1.0f);
    PassThroughCopy(in.head(), out.head(), 8);
    EXPECT_EQ(out.byId(0), in.byId(0));
    EXPECT_EQ(out.byId(1), in.byId(1));
    EXPECT_EQ(out.byId(4), std::vector<float>(8, -1.0f)) << "an output without input stays untouched";
}

// A toy engine: output = input * 2 + running block count, so block
// boundaries and row routing both show in the result.
struct ToyEngine {
    float buf[7][16] = {};
    float* ptrs[7];
    int blocks = 0;
    ToyEngine()
    {
        for (int i = 0; i < 7; ++i)
            ptrs[i] = buf[i];
    }
    void Block(uint32_t n)
    {
        ++blocks;
        for (int c = 0; c < 7; ++c)
            for (uint32_t i = 0; i < n; ++i)
                buf[c][i] = buf[c][i] * 2.0f + static_cast<float>(c);
    }
};

TEST(BlockDriver, CutsIntoSixteenFrameBlocksAndRoutesRows)
{
    const std::vector<uint32_t> ids = {0, 1, 2, 3, 4, 5, 6};
    qortest::ChannelList in(ids, 37), out(ids, 37);
    for (size_t c = 0; c < ids.size(); ++c)
        std::iota(in.channel(c).begin(), in.channel(c).end(), 10.0f * c);
    ToyEngine engine;
    using Driver = BlockDriver<16, 7, 6>;
    ASSERT_TRUE(Driver::Run(in.head(), out.head(), 37, 7, engine.ptrs, [&](uint32_t n) { engine.Block(n); }));
    EXPECT_EQ(engine.blocks, 3);
    // Channel id 2 (centre) is internal channel 4; id 4 (left surround) internal 2.
    for (size_t i = 0; i < 37; ++i) {
        EXPECT_EQ(out.byId(2)[i], in.byId(2)[i] * 2.0f + 4.0f);
        EXPECT_EQ(out.byId(4)[i], in.byId(4)[i] * 2.0f + 2.0f);
    }
    EXPECT_EQ(out.byId(6), std::vector<float>(37, 0.0f)) << "back surround has no output";
}

TEST(BlockDriver, StereoHostTouchesOnlyFrontChannelsAndZeroFramesNothing)
{
    const std::vector<uint32_t> ids = {0, 1, 2, 3, 4, 5};
    qortest::ChannelList in(ids, 16), out(ids, 16);
    for (size_t c = 0; c < ids.size(); ++c)
        in.channel(c).assign(16, 1.0f), out.channel(c).assign(16, -7.0f);
    ToyEngine engine;
    auto run = [&](uint32_t frames) {
        return BlockDriver<16, 7, 6>::Run(in.head(), out.head(), frames, 2, engine.ptrs,
                                          [&](uint32_t n) { engine.Block(n); });
    };
    EXPECT_TRUE(run(0));
    EXPECT_EQ(out.byId(0), std::vector<float>(16, -7.0f));
    EXPECT_TRUE(run(16));
    EXPECT_EQ(out.byId(0), std::vector<float>(16, 2.0f));
    EXPECT_EQ(out.byId(1), std::vector<float>(16, 3.0f));
    for (uint32_t id : {2u, 3u, 4u, 5u})
        EXPECT_EQ(out.byId(id), std::vector<float>(16, -7.0f)) << id;
}

TEST(BlockDriver, MissingBuffersReadAsSilenceAndAreNotWritten)
{
    qortest::ChannelList in({0}, 16), out({1}, 16);
    in.channel(0).assign(16, 1.0f);
    ToyEngine engine;
    BlockDriver<16, 7, 6>::Run(in.head(), out.head(), 16, 6, engine.ptrs, [&](uint32_t n) { engine.Block(n); });
    EXPECT_EQ(out.byId(1), std::vector<float>(16, 1.0f)) << "absent right input is silence";
}

} // namespace
} // namespace qortech
