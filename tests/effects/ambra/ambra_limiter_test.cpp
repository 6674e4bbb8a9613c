// The Ambra output limiter on its own.
#include "effects/ambra/ambra_limiter.hpp"
#include "effects/ambra/ambra_tables.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qortech {
namespace {

struct Limiter {
    AmbraLimiterState state{};
    AmbraLimiterRecord record{1, 0.75f, {1.0f, 1.0f, 1.0f}, 0, nullptr};
    explicit Limiter(float level) { record.level = level; ambra_limiter_load(record, state, kAmbraTables48000.limiterRecovery); }
    void Run(std::vector<float>& l, std::vector<float>& r)
    {
        ambra_limiter_process(record, l.data(), r.data(), static_cast<uint32_t>(l.size()));
    }
};

TEST(AmbraLimiter, SingleSampleAboveThreshold)
{
    Limiter lim(0.75f);
    std::vector<float> l{0.5f}, r{-0.1f};
    lim.Run(l, r);
    EXPECT_FLOAT_EQ(lim.state.gain, 0.95f);
    EXPECT_FLOAT_EQ(l[0], 0.475f);
    EXPECT_FLOAT_EQ(r[0], -0.095f);
}

TEST(AmbraLimiter, BelowThresholdPassesUnchanged)
{
    Limiter lim(1.0f);
    std::vector<float> l(64, 0.2f), r(64, -0.25f);
    lim.Run(l, r);
    EXPECT_EQ(l, std::vector<float>(64, 0.2f));
    EXPECT_EQ(r, std::vector<float>(64, -0.25f));
    EXPECT_EQ(lim.state.gain, 1.0f);
}

TEST(AmbraLimiter, LevelSetsTheFloor)
{
    struct Case {
        float level, floor;
    } cases[] = {{0.0f, 1.0f}, {1.0f, 0.25f}, {0.5f, 0.625f}};
    for (const Case& c : cases) {
        Limiter lim(c.level);
        std::vector<float> l(400, 4.0f), r(400, 0.0f);
        lim.Run(l, r);
        EXPECT_EQ(lim.state.gain, c.floor) << c.level;
        EXPECT_EQ(l.back(), c.floor * 4.0f) << c.level;
    }
}

TEST(AmbraLimiter, RecoversSlowlyTowardsUnitGain)
{
    Limiter lim(1.0f);
    std::vector<float> l{2.0f}, r{0.0f};
    lim.Run(l, r);
    const float after = lim.state.gain;
    ASSERT_LT(after, 1.0f);
    std::vector<float> quiet(1000, 0.0f), quietR(1000, 0.0f);
    lim.Run(quiet, quietR);
    float g = after;
    for (int i = 0; i < 1000; ++i)
        g = g * kAmbraTables48000.limiterRecovery + g;
    EXPECT_EQ(lim.state.gain, g);
    EXPECT_LT(g, 1.0f) << "recovery takes far longer than 1000 samples";
}

} // namespace
} // namespace qortech
