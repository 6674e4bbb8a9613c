// Peak counting of the level detectors on a fixture with each case known.
#include "dsp/levels.hpp"

#include <gtest/gtest.h>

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

} // namespace
