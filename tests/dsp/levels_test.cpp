// Peak counting and the stereo envelope of the level detectors: a fixture
// with each case known, and the formulas at every length.
#include "dsp/levels.hpp"

#include "support/signals.hpp"
#include "support/simd_forms.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using namespace qortech;

TEST(Levels, CountPeaksCountsStrictInteriorMaximaAboveTheThreshold)
{
    //                 0     1     2     3     4     5     6      7     8     9      10     11
    const float x[] = {0.2f, 0.5f, 0.2f, 0.1f, 0.3f, 0.3f, 0.1f, -0.6f, 0.0f, 0.13f, 0.12f, 0.9f};
    // Magnitudes decide, so -0.6 at 7 counts. The equal pair at 4 and 5 has no strict maximum, and
    // 11 has no right-hand neighbour.
    EXPECT_EQ(CountPeaks(x, 12, 0.125f), 3) << "1, 7 and 9; not the ends, not the plateau";
    EXPECT_EQ(CountPeaks(x, 12, 0.13f), 2) << "above the threshold, not at it";
    // Fewer than three samples have no interior, and a negative count is treated like zero.
    EXPECT_EQ(CountPeaks(x, 2, 0.0f), 0);
    EXPECT_EQ(CountPeaks(x, 0, 0.0f), 0);
    EXPECT_EQ(CountPeaks(x, -5, 0.0f), 0);
}

// Every length and starting offset, in every form the processor runs, on
// noise with ties, signed zeros, NaN and infinities: the count, the
// envelope, the peaks and the clipped gain curve of the formulas, bit for
// bit.
TEST(Levels, DetectorsFollowTheirFormulasAtEveryLength)
{
    // Offset plus count goes up to 86, so 90 values cover the longest run.
    std::vector<float> l = qortest::WhiteNoise(90, 0.9f, 31), r = qortest::WhiteNoise(90, 0.7f, 32);
    std::vector<float> g = qortest::WhiteNoise(90, 1.5f, 33);
    for (size_t i = 0; i < l.size(); i += 7)
        l[i + 1] = l[i]; // plateaus
    l[20] = -0.0f;
    r[21] = std::numeric_limits<float>::quiet_NaN();
    l[33] = std::numeric_limits<float>::infinity();
    r[34] = -std::numeric_limits<float>::infinity();
    l[50] = std::numeric_limits<float>::quiet_NaN();
    l[60] = 0.5f; // at the clip limit
    g[60] = 1.0f;
    // NaN fails the comparison and infinity exceeds the limit, so both count as 0 and can't hold
    // the envelope up.
    const auto finite = [](float v) { return std::fabs(v) <= std::numeric_limits<float>::max() ? std::fabs(v) : 0.0f; };
    const auto same = [](const std::vector<float>& a, const std::vector<float>& b) {
        return std::memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0;
    };
    for (SimdForm form : qortest::SimdForms()) {
        qortest::ScopedSimdForm scoped(form);
        // Four starts shift the data through the positions within a four-float register, while the
        // counts run from 0 to 86 - offset to reach whole registers and leftovers.
        for (int32_t offset = 0; offset < 4; ++offset)
            for (int32_t n = 0; n + offset <= 86; ++n) {
                SCOPED_TRACE(testing::Message() << "form " << form << ", offset " << offset << ", " << n << " samples");
                const float *x = l.data() + offset, *y = r.data() + offset, *gain = g.data() + offset;
                int32_t expected = 0;
                // A NaN sample spoils the comparisons of its neighbours as well, so no peak is
                // counted beside it.
                for (int32_t i = 1; i + 1 < n; ++i) {
                    const float a = std::fabs(x[i]);
                    expected += a > std::fabs(x[i - 1]) && a > std::fabs(x[i + 1]) && a > 0.3f;
                }
                EXPECT_EQ(CountPeaks(x, n, 0.3f), expected);

                // One spare element stays at -1 to reveal a write past the count, and gives n = 0
                // something to compare.
                const size_t size = static_cast<size_t>(n) + 1;
                std::vector<float> envelope(size, -1.0f), clipped(size, -1.0f);
                for (int32_t i = 0; i < n; ++i) {
                    envelope[i] = std::max(finite(x[i]), finite(y[i]));
                    clipped[i] = std::clamp(x[i] * gain[i], -0.5f, 0.5f);
                    // NaN input is expected to stay NaN, whereas an infinite product is clipped to
                    // 0.5 in magnitude.
                    if (std::isnan(x[i]))
                        clipped[i] = x[i] * gain[i];
                }
                std::vector<float> e(size, -1.0f);
                PairEnvelope(x, y, e.data(), n);
                EXPECT_TRUE(same(e, envelope)) << "the envelope, and nothing past the count";
                for (int32_t peakCount : {-1, 0, 1, n / 2, n - 1, n, n + 3}) {
                    // The peak count is limited to 0 to n: -1 acts as 0 and n + 3 as n. Peaks
                    // cover the first m samples, the envelope still all n.
                    const int32_t m = std::clamp(peakCount, 0, n);
                    // The -1 start shows that peaks are written even when m is 0 and the answer is
                    // 0.
                    float want[2] = {0.0f, 0.0f}, peaks[2] = {-1.0f, -1.0f};
                    for (int32_t i = 0; i < m; ++i) {
                        want[0] = std::max(want[0], finite(x[i]));
                        want[1] = std::max(want[1], finite(y[i]));
                    }
                    // Refilled, or the result of the previous pass could hide a call that writes
                    // nothing.
                    std::fill(e.begin(), e.end(), -1.0f);
                    PairEnvelopePeaks(x, y, e.data(), n, peakCount, peaks);
                    EXPECT_TRUE(same(e, envelope)) << peakCount << " peak samples";
                    EXPECT_EQ(peaks[0], want[0]) << peakCount << " peak samples";
                    EXPECT_EQ(peaks[1], want[1]) << peakCount << " peak samples";
                    if (n > 0 && m > 0 && m == n) {
                        // Over the whole run the two peaks have to agree with the single-channel
                        // BlockPeak.
                        EXPECT_EQ(peaks[0], BlockPeak(x, n));
                        EXPECT_EQ(peaks[1], BlockPeak(y, n));
                    }
                }
                std::vector<float> out(size, -1.0f);
                ApplyGainCurveClipped(x, gain, out.data(), n, 0.5f);
                EXPECT_TRUE(same(out, clipped)) << "the clipped curve";
            }
    }
}

} // namespace
