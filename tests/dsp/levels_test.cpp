// Peak counting and the stereo envelope of the level detectors: a fixture
// with each case known, and the formulas at every length.
#include "dsp/levels.hpp"

#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace qortech;

TEST(Levels, CountPeaksCountsStrictInteriorMaximaAboveTheThreshold)
{
    //                 0     1     2     3     4     5     6      7     8     9      10     11
    const float x[] = {0.2f, 0.5f, 0.2f, 0.1f, 0.3f, 0.3f, 0.1f, -0.6f, 0.0f, 0.13f, 0.12f, 0.9f};
    EXPECT_EQ(CountPeaks(x, 12, 0.125f), 3) << "1, 7 and 9; not the ends, not the plateau";
    EXPECT_EQ(CountPeaks(x, 12, 0.13f), 2) << "above the threshold, not at it";
    EXPECT_EQ(CountPeaks(x, 2, 0.0f), 0);
    EXPECT_EQ(CountPeaks(x, 0, 0.0f), 0);
    EXPECT_EQ(CountPeaks(x, -5, 0.0f), 0);
}

// Every length and starting offset, on noise with ties, signed zeros, NaN and
// infinities: the count and the envelope of the formulas, sample by sample.
TEST(Levels, CountPeaksAndPairEnvelopeFollowTheirFormulasAtEveryLength)
{
    std::vector<float> l = qortest::WhiteNoise(90, 0.9f, 31), r = qortest::WhiteNoise(90, 0.7f, 32);
    for (size_t i = 0; i < l.size(); i += 7)
        l[i + 1] = l[i]; // plateaus
    l[20] = -0.0f;
    r[21] = std::numeric_limits<float>::quiet_NaN();
    l[33] = std::numeric_limits<float>::infinity();
    r[34] = -std::numeric_limits<float>::infinity();
    l[50] = std::numeric_limits<float>::quiet_NaN();
    const auto finite = [](float v) { return std::fabs(v) <= std::numeric_limits<float>::max() ? std::fabs(v) : 0.0f; };
    for (int32_t offset = 0; offset < 4; ++offset)
        for (int32_t n = 0; n + offset <= 86; ++n) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << ", " << n << " samples");
            const float* x = l.data() + offset;
            int32_t expected = 0;
            for (int32_t i = 1; i + 1 < n; ++i) {
                const float a = std::fabs(x[i]);
                expected += a > std::fabs(x[i - 1]) && a > std::fabs(x[i + 1]) && a > 0.3f;
            }
            EXPECT_EQ(CountPeaks(x, n, 0.3f), expected);
            std::vector<float> e(static_cast<size_t>(n) + 1, -1.0f);
            PairEnvelope(x, r.data() + offset, e.data(), n);
            for (int32_t i = 0; i < n; ++i)
                ASSERT_EQ(e[i], std::max(finite(x[i]), finite(r[offset + i]))) << i;
            EXPECT_EQ(e[n], -1.0f) << "written past the count";
        }
}

} // namespace
