/*
 * Checks two filters that turn a block into a scaled detail signal, one of second order and one of
 * first order. Their gains at half the sample rate and at DC are measured and held against values
 * worked out from the coefficients. Exact sample comparisons then fix the order of the arithmetic
 * and the independence from block size. A record must be loaded with a state before it is
 * processed, and loading again restarts from silence, which the tests rely on between runs.
 */
#include "dsp/crestal.hpp"
#include "dsp/lift.hpp"

#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace qortech;

const uint32_t kRates[] = {32000, 44100, 48000};

// Steady-state amplitude of an alternating (half-rate) input after the
// transient has gone.
template <class Run>
float HalfRateGain(Run run)
{
    std::vector<float> x(2000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (i % 2) ? -1.0f : 1.0f;
    std::vector<float> y(x.size());
    run(x.data(), y.data(), static_cast<uint32_t>(x.size()));
    return std::fabs(y.back());
}

template <class Run>
float DcTail(Run run)
{
    std::vector<float> x(8000, 1.0f), y(8000);
    run(x.data(), y.data(), 8000u);
    return std::fabs(y.back());
}

TEST(Crestal, IsAHighPassScaledByFourTimesLevel)
{
    for (uint32_t rate : kRates) {
        SCOPED_TRACE(rate);
        const BiquadSection& c = crestal_coefficients(rate);
        // The transfer function at z = -1, where odd delays change sign: c0, c2, c4 weigh the
        // input and c1, c3 the past outputs. The 48000 Hz set gives 3.264418 / 3.264418, so about
        // 1.
        const float nyquist = (c.c0 - c.c2 + c.c4) / (1.0f + c.c1 - c.c3);
        EXPECT_GT(nyquist, 0.99f);
        CrestalState st;
        crestal_load(st, rate);
        auto run = [&](const float* in, float* out, uint32_t n) { crestal_run(st, 0.25f, in, out, n); };
        EXPECT_NEAR(HalfRateGain(run), nyquist, 1e-4f);
        // Loading again clears the history of the alternating run, so the DC run starts from
        // silence.
        crestal_load(st, rate);
        EXPECT_LT(DcTail(run), 1e-5f);
    }
}

TEST(Crestal, LevelZeroAddsNothingAndQuarterLevelIsTheHighPassCopy)
{
    const std::vector<float> x = qortest::Programme(200, 48000.0, 0);
    CrestalState st;
    CrestalRecord rec{1, 0.0f, {0.5f, 1.0f, 0.71f}, 0, nullptr};
    crestal_load(rec, st, 48000);
    std::vector<float> y = x;
    crestal_process(rec, y.data(), 200);
    // The result replaces the buffer instead of being added to it, so level 0 leaves silence and
    // not the input.
    EXPECT_EQ(y, std::vector<float>(200, 0.0f));

    crestal_load(rec, st, 48000);
    // The level is read when the record is processed, so it can change after loading without a new
    // load.
    rec.level = 0.25f;
    y = x;
    // Twelve blocks of 16 and a last one of 8 must match the unbroken loop below, so the state has
    // to carry across calls.
    for (uint32_t pos = 0; pos < 200; pos += 16)
        crestal_process(rec, y.data() + pos, std::min(16u, 200 - pos));
    // The 48000 Hz set restated, unit gain (4 * 0.25).
    const float c0 = 0.816104472f, c1 = 1.62367117f, c2 = -1.63220894f, c3 = -0.640746832f, c4 = 0.816104472f;
    float s0 = 0.0f, s1 = 0.0f;
    for (size_t i = 0; i < x.size(); ++i) {
        const float v = c0 * x[i] + s0;
        // The feedback term comes first here, unlike in BiquadTdf2. The comparison is exact, so
        // the order of the sum matters.
        s0 = c1 * v + c2 * x[i] + s1;
        s1 = c3 * v + c4 * x[i];
        ASSERT_EQ(y[i], v * 1.0f) << i;
    }
}

TEST(Crestal, RecordWithoutStateGivesNoDetail)
{
    CrestalRecord rec{1, 0.3f, {0.5f, 1.0f, 0.71f}, 0, nullptr};
    std::vector<float> x(16, 1.0f);
    crestal_process(rec, x.data(), 16);
    EXPECT_EQ(x, std::vector<float>(16, 0.0f));
}

TEST(Lift, IsAFirstOrderHighShelfScaledByLevel)
{
    for (uint32_t rate : kRates) {
        SCOPED_TRACE(rate);
        const FirstOrderSection& c = lift_coefficients(rate);
        // The 44100 Hz set gives 3.794895 / 1.901953 = 1.9953, or 6 dB. As c2 = -c0 in that set, a
        // constant input dies away.
        const float nyquist = (c.c0 - c.c2) / (1.0f + c.c1);
        LiftState st;
        lift_load(st, rate);
        auto run = [&](const float* in, float* out, uint32_t n) { lift_run(st, 0.5f, in, out, n); };
        EXPECT_NEAR(HalfRateGain(run), 0.5f * nyquist, 1e-3f);
        EXPECT_GT(nyquist, 1.9f); // about +6 dB at the top
        lift_load(st, rate);
        EXPECT_LT(DcTail(run), 1e-5f);
    }
}

TEST(Lift, RecordUsesItsLevelAndSplitsFreely)
{
    const std::vector<float> x = qortest::Programme(480, 44100.0, 4);
    LiftState st;
    // The level follows the braced group here, while CrestalRecord has it before. It scales
    // directly, without the factor of four.
    LiftRecord rec{1, {0.5f, 1.0f, 0.707f}, 0.4f, 0, nullptr};
    lift_load(rec, st, 44100);
    std::vector<float> whole = x;
    lift_process(rec, whole.data(), 480);
    const float c0 = 1.89744771f, c1 = 0.901953161f, c2 = -1.89744771f;
    float s = 0.0f;
    for (size_t i = 0; i < x.size(); ++i) {
        const float v = c0 * x[i] + s;
        s = c2 * x[i] + c1 * v;
        ASSERT_EQ(whole[i], v * 0.4f) << i;
    }
    for (uint32_t split : {1u, 5u, 16u, 37u}) {
        // Each split starts from a fresh load; otherwise it would continue from the previous run's
        // state and differ from whole.
        lift_load(rec, st, 44100);
        std::vector<float> y = x;
        for (uint32_t pos = 0; pos < 480; pos += split)
            lift_process(rec, y.data() + pos, std::min(split, 480 - pos));
        EXPECT_EQ(y, whole) << split;
    }
    LiftRecord unlinked{1, {0.5f, 1.0f, 0.707f}, 0.4f, 0, nullptr};
    std::vector<float> y(8, 1.0f);
    lift_process(unlinked, y.data(), 8);
    EXPECT_EQ(y, std::vector<float>(8, 0.0f));
}

TEST(CrestalLift, OtherRatesUseTheirBucketsSet)
{
    // Comparing addresses shows that both rates share one stored set. 46049 lies just under 46050,
    // the midpoint of 44100 and 48000, and still takes the lower set.
    EXPECT_EQ(&crestal_coefficients(22050), &crestal_coefficients(32000));
    EXPECT_EQ(&crestal_coefficients(44100), &crestal_coefficients(46049));
    EXPECT_EQ(&crestal_coefficients(192000), &crestal_coefficients(48000));
    EXPECT_NE(&crestal_coefficients(44100), &crestal_coefficients(48000));
    EXPECT_EQ(&lift_coefficients(8000), &lift_coefficients(32000));
    EXPECT_EQ(&lift_coefficients(96000), &lift_coefficients(48000));
    EXPECT_NE(&lift_coefficients(32000), &lift_coefficients(44100));
}

} // namespace
