// The Ambra output limiter on its own.
#include "effects/ambra/ambra_limiter.hpp"
#include "effects/ambra/ambra_tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace qortech {
namespace {

// The processing call gets only the record, yet the tests read the gain from state, so loading
// ties the two together. An instance should not be copied, or the copy's record would still refer
// to the first state.
struct Limiter {
    AmbraLimiterState state{};
    AmbraLimiterRecord record{1, 0.75f, {1.0f, 1.0f, 1.0f}, 0, nullptr};
    explicit Limiter(float level)
    {
        record.level = level;
        ambra_limiter_load(record, state, kAmbraTables48000.limiterRecovery);
    }
    // The length comes from the left channel, so the right one must be at least as long.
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
    // The peak of 0.5 exceeds 0.25 by 0.25, giving 1 - 0.25 * 0.2 = 0.95. The floor at this level
    // is 0.4375 and does not interfere. The quiet right channel gets the same gain.
    EXPECT_FLOAT_EQ(lim.state.gain, 0.95f);
    EXPECT_FLOAT_EQ(l[0], 0.475f);
    EXPECT_FLOAT_EQ(r[0], -0.095f);
}

TEST(AmbraLimiter, BelowThresholdPassesUnchanged)
{
    Limiter lim(1.0f);
    // The right channel lies exactly on the threshold, which still counts as below it.
    std::vector<float> l(64, 0.2f), r(64, -0.25f);
    lim.Run(l, r);
    EXPECT_EQ(l, std::vector<float>(64, 0.2f));
    EXPECT_EQ(r, std::vector<float>(64, -0.25f));
    EXPECT_EQ(lim.state.gain, 1.0f);
}

TEST(AmbraLimiter, LevelSetsTheFloor)
{
    // The floor is 1 - 0.75 * level. An input of 4.0 asks for a factor of about 0.25 at once, so
    // level 0.5 stops at 0.625, and level 0 never reduces at all.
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
    // The growth is proportional to the gain itself. No cap at 1 is needed in this loop, because
    // the last check confirms that it stays below.
    float g = after;
    for (int i = 0; i < 1000; ++i)
        g = g * kAmbraTables48000.limiterRecovery + g;
    EXPECT_EQ(lim.state.gain, g);
    EXPECT_LT(g, 1.0f) << "recovery takes far longer than 1000 samples";
}

// Unity-gain blocks that stay within the threshold take a shortcut; every
// block must still give the bits of the per-sample law, written out here.
TEST(AmbraLimiter, EveryBlockFollowsTheSampleLaw)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float r = kAmbraTables48000.limiterRecovery;
    const float level = 0.8f, scale = 4.0f;
    // Blocks of 16: quiet, at the threshold, just and clearly above it, signed zeros,
    // quiet again (recovering), a NaN, then quiet.
    std::vector<float> l, rr;
    auto block = [&](float a, float b) {
        for (int i = 0; i < 16; ++i) {
            // The two sides change sign in different patterns, so the law has to work on
            // magnitudes.
            l.push_back(i % 3 ? a : -a);
            rr.push_back(i % 2 ? b : -b);
        }
    };
    block(0.1f, 0.2f);
    block(0.25f, -0.25f);
    // The smallest float above 0.25 must leave the shortcut, while 0.25 itself may take it.
    block(0.1f, std::nextafter(0.25f, 1.0f));
    block(0.1f, 0.3f);
    block(0.0f, -0.0f);
    block(0.05f, 0.24f);
    block(0.1f, nan);
    block(0.1f, 0.1f);
    std::vector<float> el = l, er = rr;
    float g = 1.0f;
    for (size_t i = 0; i < el.size(); ++i) {
        const float x = el[i], y = er[i];
        float a = x * g, b = y * g;
        // std::max returns its first argument when the comparison fails, so a NaN on the right
        // leaves the left magnitude as the peak, and the gain stays finite for the blocks that
        // follow.
        const float p = std::max(std::fabs(a), std::fabs(b));
        if (p <= 0.25f) {
            if (g < 1.0f)
                g = std::min(g * r + g, 1.0f);
        } else {
            g = std::max((1.0f - (p - 0.25f) * 0.2f) * g, level * -0.75f + 1.0f);
            a = g * x;
            b = g * y;
        }
        el[i] = scale * a;
        er[i] = scale * b;
    }
    Limiter lim(level);
    for (size_t pos = 0; pos < l.size(); pos += 16)
        ambra_limiter_process(lim.record, &l[pos], &rr[pos], 16, scale);
    for (size_t i = 0; i < l.size(); ++i) {
        // Bytes are compared because the signals contain NaN and signed zeros.
        ASSERT_EQ(0, std::memcmp(&l[i], &el[i], sizeof(float))) << "left " << i;
        ASSERT_EQ(0, std::memcmp(&rr[i], &er[i], sizeof(float))) << "right " << i;
    }
}

} // namespace
} // namespace qortech
