// The common sample-buffer routines against their difference equations in
// double, block splits, the single-precision order of their formulas and
// the denormal guard.
#include "dsp/common.hpp"

#include "support/signals.hpp"
#include "support/simd_forms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <vector>

namespace {

using namespace qortech;

// Difference equation y[n] = sum b[k] x[n-k] + sum c[k] y[n-1-k] in double.
std::vector<double> Recursion(const std::vector<double>& x, const std::vector<double>& b, const std::vector<double>& c)
{
    std::vector<double> y(x.size(), 0.0);
    // Both inner bounds treat samples before the buffer as zero, which matches a routine started
    // on cleared state. At n = 1 a biquad uses b[0], b[1] and c[0]; the remaining terms join from
    // n = 2.
    for (size_t n = 0; n < x.size(); ++n) {
        double acc = 0.0;
        for (size_t k = 0; k < b.size() && k <= n; ++k)
            acc += b[k] * x[n - k];
        for (size_t k = 0; k < c.size() && k + 1 <= n; ++k)
            acc += c[k] * y[n - 1 - k];
        y[n] = acc;
    }
    return y;
}

// Widening float to double is exact, so the reference filters the same input values as the routine
// under test.
std::vector<double> ToDouble(const std::vector<float>& v) { return std::vector<double>(v.begin(), v.end()); }

// A high shelf, a peak and a low-pass in {b0, b1, b2, c1, c2}, first-order
// sections in {b0, b1, c1}.
const float kShelf[5] = {1.24618673f, -1.63406944f, 0.60547578f, 1.64044034f, -0.72090119f};
// Feedback coefficients are added, not subtracted, so the denominator at DC is 1 - c1 - c2. Here
// that is 1 - 1.90519357 + 0.91152543 = 0.00633186, the same as b0 + b1 + b2, which gives a gain
// of 1 at DC.
const float kPeak[5] = {1.01876509f, -1.90519357f, 0.89276034f, 1.90519357f, -0.91152543f};
// The gain is about 1 at DC (0.0156645 over 0.0156645) and 0 at half the sample rate, where b0 -
// b1 + b2 cancels.
const float kLowPass[5] = {0.00391612f, 0.00783224f, 0.00391612f, 1.81534108f, -0.83100557f};
// b0 = -b1 cancels a constant input. At half the sample rate the gain is 2 * 0.93906251 / (1 +
// 0.87812502) = 1.
const float kFirstHigh[3] = {0.93906251f, -0.93906251f, 0.87812502f};

// One routine behind a uniform face: the state floats it keeps, a run on a
// buffer, and its transfer function for the reference.
struct RoutineCase {
    const char* name;
    // The tests size their state vectors from this number, so a value too small lets the routine
    // write past the end. The transposed forms keep one float per order, the direct forms two.
    size_t stateFloats;
    // Filters the buffer in place: samples, count, then the state carried from one call to the
    // next.
    std::function<void(float*, int32_t, float*)> run;
    // Takes the whole signal and starts from silence, so it can be compared only with a run that
    // began on zeroed state.
    std::function<std::vector<double>(const std::vector<double>&)> reference;
};

// Splits the five coefficients into the three on the input and the two on past outputs that
// Recursion expects.
std::vector<double> Section(const std::vector<double>& x, const float* c)
{
    return Recursion(x, {c[0], c[1], c[2]}, {c[3], c[4]});
}

// Three sections and an output gain of 0.5.
std::vector<float> CascadeCoefs()
{
    // Five floats for each section and then the gain: 3 * 5 + 1 = 16 floats, with the gain at
    // index 15.
    std::vector<float> c(kShelf, kShelf + 5);
    c.insert(c.end(), kPeak, kPeak + 5);
    c.insert(c.end(), kLowPass, kLowPass + 5);
    c.push_back(0.5f);
    return c;
}

std::vector<RoutineCase> Routines()
{
    return {
        {"BiquadTdf2", 2, [](float* x, int32_t n, float* s) { BiquadTdf2(x, n, kShelf, s); },
         [](const std::vector<double>& x) { return Section(x, kShelf); }},
        {"FirstOrderTdf2", 1, [](float* x, int32_t n, float* s) { FirstOrderTdf2(x, n, kFirstHigh, s); },
         [](const std::vector<double>& x) {
             return Recursion(x, {kFirstHigh[0], kFirstHigh[1]}, {kFirstHigh[2]});
         }},
        {"BiquadDf1", 4, [](float* x, int32_t n, float* s) { BiquadDf1(x, n, kPeak, s); },
         [](const std::vector<double>& x) { return Section(x, kPeak); }},
        {"FirstOrderDf1", 2, [](float* x, int32_t n, float* s) { FirstOrderDf1(x, n, kFirstHigh, s); },
         [](const std::vector<double>& x) {
             return Recursion(x, {kFirstHigh[0], kFirstHigh[1]}, {kFirstHigh[2]});
         }},
        {"BiquadCascade", 6,
         [](float* x, int32_t n, float* s) {
             // Static, so the coefficients are built on the first call and not again for each
             // block of the split tests.
             static const std::vector<float> c = CascadeCoefs();
             BiquadCascade(x, n, c.data(), s, 3);
         },
         [](const std::vector<double>& x) {
             // The innermost call is the first section, so the order is shelf, peak, low-pass, as
             // CascadeCoefs lays them out. The gain follows at the end.
             std::vector<double> y = Section(Section(Section(x, kShelf), kPeak), kLowPass);
             for (double& v : y)
                 v *= 0.5;
             return y;
         }},
    };
}

TEST(CommonRoutines, MatchTheirDifferenceEquationsInDouble)
{
    const std::vector<float> x = qortest::WhiteNoise(2000, 0.7f, 5);
    for (const RoutineCase& r : Routines()) {
        SCOPED_TRACE(r.name);
        std::vector<float> y = x, state(r.stateFloats, 0.0f);
        r.run(y.data(), static_cast<int32_t>(y.size()), state.data());
        const std::vector<double> ref = r.reference(ToDouble(x));
        // The tolerance scales with the largest reference output, because rounding error grows
        // with the signal level. A peak of 0.5 allows an error of 1e-5.
        const double peak = qortest::Peak(ref);
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(y[i], ref[i], 2e-5 * peak) << "sample " << i;
    }
}

// 4 + 4 gives the bits of 8, and any other split those of one call.
TEST(CommonRoutines, BlockSplitsGiveTheBitsOfOneCall)
{
    const std::vector<float> x = qortest::WhiteNoise(480, 0.9f, 8);
    // The zero in the third split puts an empty call in mid-signal, which must leave the running
    // state as it was.
    const std::vector<std::vector<int32_t>> splits = {{4, 4}, {1, 7}, {3, 5, 0, 64, 17}, {13, 13, 13}, {480}};
    for (const RoutineCase& r : Routines()) {
        SCOPED_TRACE(r.name);
        std::vector<float> whole = x, wholeState(r.stateFloats, 0.0f);
        r.run(whole.data(), 480, wholeState.data());
        for (const std::vector<int32_t>& split : splits) {
            std::vector<float> part = x, state(r.stateFloats, 0.0f);
            int32_t pos = 0;
            // The inner loop finishes its list even after the buffer is used up, so the last calls
            // may have n = 0. With {3, 5, 0, 64, 17} five rounds cover 445 samples, then 3, 5, 0
            // and 27 reach 480, and the final call gets none.
            while (pos < 480)
                for (int32_t len : split) {
                    const int32_t n = std::min(len, 480 - pos);
                    r.run(part.data() + pos, n, state.data());
                    pos += n;
                }
            // memcmp compares bits, so it also tells -0 from 0, which == would accept.
            ASSERT_EQ(0, std::memcmp(part.data(), whole.data(), sizeof(float) * 480)) << "split " << split[0];
            ASSERT_EQ(0, std::memcmp(state.data(), wholeState.data(), sizeof(float) * state.size()));
        }
    }
}

// The formulas as written, in single precision, on a six-sample fixture: the
// transposed biquad adds b1*x + s1 before c1*y.
TEST(CommonRoutines, KeepTheSinglePrecisionOrderOfTheirFormulas)
{
    const float x[6] = {1.0f, -0.3f, 0.7f, 0.11f, -0.9f, 0.25f};
    const float* c = kShelf;
    float y[6];
    std::memcpy(y, x, sizeof y);
    float st[2] = {0.0f, 0.0f};
    BiquadTdf2(y, 6, c, st);
    float s0 = 0.0f, s1 = 0.0f;
    for (int i = 0; i < 6; ++i) {
        const float v = c[0] * x[i] + s0;
        // s0 must be updated before s1, since it needs the s1 of the previous sample. The sum runs
        // from left to right; grouping s1 with the feedback term could round differently and fail
        // the exact comparison below.
        s0 = c[1] * x[i] + s1 + c[3] * v;
        s1 = c[2] * x[i] + c[4] * v;
        EXPECT_EQ(y[i], v) << i;
    }
    EXPECT_EQ(st[0], s0);
    EXPECT_EQ(st[1], s1);

    std::memcpy(y, x, sizeof y);
    float df[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    BiquadDf1(y, 6, kPeak, df);
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    for (int i = 0; i < 6; ++i) {
        const float v = kPeak[0] * x[i] + kPeak[1] * x1 + kPeak[2] * x2 + kPeak[3] * y1 + kPeak[4] * y2;
        // The older value moves first: were x1 overwritten before this line, x2 would receive the
        // current sample and a delay would be lost. The same holds for y2 and y1.
        x2 = x1;
        x1 = x[i];
        y2 = y1;
        y1 = v;
        EXPECT_EQ(y[i], v) << i;
    }
    // The state of the direct form is laid out as x1, x2, y1, y2. Checking the first and last
    // entries pins both ends of that order.
    EXPECT_EQ(df[0], x1);
    EXPECT_EQ(df[3], y2);

    std::memcpy(y, x, sizeof y);
    float fs = 0.0f;
    FirstOrderTdf2(y, 6, kFirstHigh, &fs);
    float s = 0.0f;
    for (int i = 0; i < 6; ++i) {
        const float v = kFirstHigh[0] * x[i] + s;
        // The new state uses the output v just computed, so this line cannot move above the
        // previous one.
        s = kFirstHigh[1] * x[i] + kFirstHigh[2] * v;
        EXPECT_EQ(y[i], v) << i;
    }
    EXPECT_EQ(fs, s);
}

TEST(CommonRoutines, AnImpulseOfFourThenZerosIsOneCallOfEight)
{
    for (const RoutineCase& r : Routines()) {
        SCOPED_TRACE(r.name);
        // Seven zeros follow the impulse, so the output after sample 0 comes from state alone. A
        // state lost between the two calls of four would show from sample 4 on.
        float whole[8] = {1.0f, 0, 0, 0, 0, 0, 0, 0}, split[8] = {1.0f, 0, 0, 0, 0, 0, 0, 0};
        std::vector<float> a(r.stateFloats, 0.0f), b(r.stateFloats, 0.0f);
        r.run(whole, 8, a.data());
        r.run(split, 4, b.data());
        r.run(split + 4, 4, b.data());
        EXPECT_EQ(0, std::memcmp(whole, split, sizeof whole));
    }
}

TEST(CommonRoutines, UnitSectionLeavesTheBufferAndTheStateAlone)
{
    // With b0 = 1 and the rest 0 the output is x + 0, which is exact. The states only gather
    // products with zero; one that ends as -0 still passes EXPECT_EQ.
    const float unit[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    std::vector<float> x = qortest::WhiteNoise(37, 1.0f, 2), y = x;
    float st[2] = {0.0f, 0.0f};
    BiquadTdf2(y.data(), 37, unit, st);
    EXPECT_EQ(x, y);
    EXPECT_EQ(st[0], 0.0f);
    EXPECT_EQ(st[1], 0.0f);
}

// A section that only stores its input (y = s; s = x) leaves exactly that
// input in the state, which the guard then keeps or clears.
TEST(CommonRoutines, DenormalGuardClearsStatesBelowTheFloorInDouble)
{
    // In the first-order form s = b1 * x + c1 * y, so b1 = 1 alone stores x. The biquad needs both
    // b1 and b2 at 1, so that s0 and s1 each end as x after one sample.
    const float store1[3] = {0.0f, 1.0f, 0.0f};
    const float store2[5] = {0.0f, 1.0f, 1.0f, 0.0f, 0.0f};
    const float below = std::nextafter(static_cast<float>(kStateFloor), 0.0f); // < 1e-15 in double
    const float kept = 1e-15f;                                                 // just above it in double
    // These two checks make sure that the chosen values really lie on either side of the floor;
    // otherwise the loop could pass without testing the limit.
    ASSERT_LT(static_cast<double>(below), kStateFloor);
    ASSERT_GE(static_cast<double>(kept), kStateFloor);
    for (float v : {below, -below, 1e-16f, 1e-30f, kept, -kept}) {
        SCOPED_TRACE(v);
        // The comparison is strict and ignores the sign: 1e-16 and -1e-16 both give 0, while
        // 1e-15f and its negative come back unchanged.
        const float expect = std::fabs(static_cast<double>(v)) < kStateFloor ? 0.0f : v;
        float x = v, s = 0.0f;
        FirstOrderTdf2(&x, 1, store1, &s);
        EXPECT_EQ(s, expect);
        float b = v, st[2] = {0.0f, 0.0f};
        BiquadTdf2(&b, 1, store2, st);
        EXPECT_EQ(st[0], expect);
        EXPECT_EQ(st[1], expect);
    }
    // The direct forms guard y1 only: x1 keeps its tiny value.
    const float pass[3] = {1.0f, 0.0f, 0.0f};
    // The section passes its input through, so x1 and y1 both receive 1e-16. Only the output side
    // may read back as 0.
    float x = 1e-16f, df[2] = {0.0f, 0.0f};
    FirstOrderDf1(&x, 1, pass, df);
    EXPECT_EQ(df[0], 1e-16f);
    EXPECT_EQ(df[1], 0.0f);
    const float pass2[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    // Two samples are needed to fill y2. The first output still holds 1e-16 when it moves into y2,
    // so the guard must not clear it between samples; only the y1 left at the end reads 0.
    float xs[2] = {1e-16f, 1e-16f}, dq[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    BiquadDf1(xs, 2, pass2, dq);
    EXPECT_EQ(dq[0], 1e-16f);
    EXPECT_EQ(dq[1], 1e-16f);
    EXPECT_EQ(dq[2], 0.0f);
    EXPECT_EQ(dq[3], 1e-16f);
}

// An impulse response run until its state has decayed to about 1e-16: the
// unguarded recursion still holds that value, the routine reads back 0.
TEST(CommonRoutines, DecayingStateReadsBackAsZero)
{
    const float* c = kLowPass;
    float s0 = 0.0f, s1 = 0.0f;
    int32_t n = 0;
    // The step expression sets x to 0 after the first pass, so the input is a single impulse
    // followed by silence.
    for (float x = 1.0f;; x = 0.0f) {
        const float y = c[0] * x + s0;
        s0 = c[1] * x + s1 + c[3] * y;
        s1 = c[2] * x + c[4] * y;
        ++n;
        // Both states have to be small at the same time, as one alone may just be crossing zero.
        // The limit of 2e-16 lies well below the guard's floor of 1e-15.
        if (n > 8 && std::fabs(s0) < 2e-16f && std::fabs(s1) < 2e-16f)
            break;
        ASSERT_LT(n, 100000);
    }
    // If the plain recursion had already reached zero by itself, a zero from the routine would
    // prove nothing about the guard.
    ASSERT_NE(s0, 0.0f);
    // The same n samples as the loop above, so the routine ends at the very point where the
    // unguarded states were measured.
    std::vector<float> x(static_cast<size_t>(n), 0.0f);
    x[0] = 1.0f;
    float st[2] = {0.0f, 0.0f};
    BiquadTdf2(x.data(), n, c, st);
    EXPECT_EQ(st[0], 0.0f);
    EXPECT_EQ(st[1], 0.0f);
}

TEST(CommonRoutines, CascadeTakesItsGainAfterTheLastSection)
{
    const float unit[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    std::vector<float> c;
    for (int k = 0; k < 2; ++k)
        c.insert(c.end(), unit, unit + 5);
    // The gain's index is 5 * sections, here 5 * 2 = 10. The 9.0 behind it would make an index one
    // too high show at once.
    c.push_back(0.25f); // coefficient 10
    c.push_back(9.0f);  // past the cascade
    std::vector<float> x = qortest::WhiteNoise(20, 1.0f, 4), y = x;
    float st[4] = {0, 0, 0, 0};
    BiquadCascade(y.data(), 20, c.data(), st, 2);
    for (size_t i = 0; i < x.size(); ++i)
        EXPECT_EQ(y[i], x[i] * 0.25f);
    y = x;
    // With no sections the gain is read at index 0, which holds the first section's b0 of 1.0, so
    // the output equals the input. A null state is accepted here because there is no section to
    // use it.
    BiquadCascade(y.data(), 20, c.data(), nullptr, 0); // no sections: the gain alone
    EXPECT_EQ(y[3], x[3] * 1.0f);
}

// Stable sections with poles at radius 0.5 .. 0.98 and assorted zeros.
std::vector<float> ManySections(int count)
{
    qortest::Noise noise(17);
    std::vector<float> c;
    for (int k = 0; k < count; ++k) {
        // r is the pole radius and w the pole angle; the feedback pair 2r cos(w) and -r * r below
        // puts the poles at that place. A radius under 1 keeps the section stable. The two draws
        // happen in the order written.
        const double r = 0.74 + 0.24 * noise.Next(), w = 1.5 + 1.4 * noise.Next();
        c.push_back(static_cast<float>(1.0 + 0.5 * noise.Next()));
        c.push_back(static_cast<float>(noise.Next()));
        c.push_back(static_cast<float>(0.6 * noise.Next()));
        c.push_back(static_cast<float>(2.0 * r * std::cos(w)));
        c.push_back(static_cast<float>(-r * r));
    }
    // The output gain comes last, at index 5 * count. For a count of 0 it is the only element.
    c.push_back(0.75f);
    return c;
}

// However many sections and samples, the cascade gives the bits of its
// sections run one after another over the block, call after call; the input
// has signed zeros and a stretch of silence that drives states into the guard.
TEST(CommonRoutines, CascadeGivesTheBitsOfItsSectionsInTurn)
{
    std::vector<float> x = qortest::WhiteNoise(700, 0.8f, 12);
    for (size_t i = 40; i < 60; ++i)
        x[i] = (i % 2) ? -0.0f : 0.0f;
    for (size_t i = 200; i < 700; ++i)
        x[i] = i < 205 ? x[i] : 0.0f;
    for (int sections : {1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 13, 16, 25}) {
        const std::vector<float> c = ManySections(sections);
        for (int32_t n : {1, 2, 3, 7, 11, 12, 13, 64, 200}) {
            SCOPED_TRACE(testing::Message() << sections << " sections, " << n << " samples");
            std::vector<float> fast = x, plain = x;
            std::vector<float> fastState(2 * sections, 0.0f), plainState(2 * sections, 0.0f);
            // A tail shorter than n is left unfiltered in both buffers, so the full comparison
            // still holds. With n = 200 three blocks cover 600 samples and the last 100 stay as
            // input.
            for (int32_t pos = 0; pos + n <= 700; pos += n) {
                BiquadCascade(fast.data() + pos, n, c.data(), fastState.data(), sections);
                // The reference runs a section over the whole block before the next one starts, so
                // its guard acts at the block's end. The cascade may interleave sections but has
                // to leave the same state bits.
                for (int k = 0; k < sections; ++k)
                    BiquadTdf2(plain.data() + pos, n, c.data() + 5 * k, plainState.data() + 2 * k);
                ScaleSamples(plain.data() + pos, n, c[5 * sections]);
            }
            ASSERT_EQ(0, std::memcmp(fast.data(), plain.data(), sizeof(float) * fast.size()));
            ASSERT_EQ(0, std::memcmp(fastState.data(), plainState.data(), sizeof(float) * fastState.size()));
        }
    }
}

// A stereo pair through the pair forms gives each channel the bits of the
// single-buffer routine, over the same fixture of signed zeros and silence.
TEST(CommonRoutines, PairFormsGiveEachChannelTheBitsOfTheSingleRoutine)
{
    std::vector<float> left = qortest::WhiteNoise(700, 0.8f, 12), right = qortest::WhiteNoise(700, 0.6f, 13);
    for (size_t i = 40; i < 60; ++i)
        left[i] = (i % 2) ? -0.0f : 0.0f;
    // Both channels are silent from 205 to 399. From 400 on the right one carries the left one's
    // samples, so the channels then have equal input but different histories.
    for (size_t i = 205; i < 700; ++i)
        left[i] = right[i] = i < 400 ? 0.0f : left[i];
    for (int sections : {0, 1, 2, 3, 4, 5}) {
        const std::vector<float> c = ManySections(sections);
        for (int32_t n : {1, 2, 3, 7, 64, 256}) {
            SCOPED_TRACE(testing::Message() << sections << " sections, " << n << " samples");
            std::vector<float> pair[2] = {left, right}, single[2] = {left, right};
            std::vector<float> pairState[2], singleState[2];
            for (int ch = 0; ch < 2; ++ch) {
                // Two floats per section plus one at index 2 * sections for the first-order filter
                // that follows the cascade.
                pairState[ch].assign(2 * sections + 1, 0.0f);
                singleState[ch] = pairState[ch];
            }
            for (int32_t pos = 0; pos + n <= 700; pos += n) {
                BiquadCascadePair(pair[0].data() + pos, pair[1].data() + pos, n, c.data(), pairState[0].data(),
                                  pairState[1].data(), sections);
                FirstOrderTdf2Pair(pair[0].data() + pos, pair[1].data() + pos, n, kFirstHigh,
                                   pairState[0].data() + 2 * sections, pairState[1].data() + 2 * sections);
                for (int ch = 0; ch < 2; ++ch) {
                    BiquadCascade(single[ch].data() + pos, n, c.data(), singleState[ch].data(), sections);
                    FirstOrderTdf2(single[ch].data() + pos, n, kFirstHigh, singleState[ch].data() + 2 * sections);
                }
            }
            for (int ch = 0; ch < 2; ++ch) {
                ASSERT_EQ(0, std::memcmp(pair[ch].data(), single[ch].data(), sizeof(float) * 700)) << "channel " << ch;
                ASSERT_EQ(
                    0, std::memcmp(pairState[ch].data(), singleState[ch].data(), sizeof(float) * pairState[ch].size()));
            }
        }
    }
}

// Two chains of sections with gains before some of them: each buffer gets
// the bits of its sections run in turn after their gains, whatever the
// count and the block length, in every form the processor runs; a chain's
// states are its own.
TEST(CommonRoutines, ChainPairGivesEachChainTheBitsOfItsSectionsInTurn)
{
    std::vector<float> left = qortest::WhiteNoise(700, 0.8f, 21), right = qortest::WhiteNoise(700, 0.5f, 22);
    for (size_t i = 300; i < 450; ++i)
        left[i] = right[i] = 0.0f;
    for (size_t i = 40; i < 50; ++i)
        left[i] = (i % 2) ? -0.0f : 0.0f;
    for (SimdForm form : qortest::SimdForms())
        for (int sections : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 15, 16}) {
            // Must outlive the runs below: the chains and the plain reference are both computed
            // while this form is selected.
            qortest::ScopedSimdForm scoped(form);
            const std::vector<float> c[2] = {ManySections(sections), ManySections(sections + 3)};
            for (int32_t n : {1, 2, 5, 6, 7, 64, 100}) {
                SCOPED_TRACE(testing::Message()
                             << "form " << form << ", " << sections << " sections, " << n << " samples");
                std::vector<float> chained[2] = {left, right}, plain[2] = {left, right};
                std::vector<float> chainState[2], plainState[2];
                // The section counts in the list above must not exceed kChainPairMaxSections, or
                // the fill loop writes past these arrays.
                ChainSection chain[2][kChainPairMaxSections];
                for (int ch = 0; ch < 2; ++ch) {
                    // The states are sized before their addresses go into chain, because a later
                    // resize could move them and leave the pointers dangling.
                    chainState[ch].assign(2 * sections, 0.0f);
                    plainState[ch] = chainState[ch];
                    for (int k = 0; k < sections; ++k) {
                        // Only section 3 has gains other than 1: 1.25 in both chains and a further
                        // 0.5 in chain 1, so 0.625 in total there. Runs of one to three sections
                        // thus have unit gains throughout.
                        const float g0 = k == 3 ? 1.25f : 1.0f, g1 = k == 3 && ch == 1 ? 0.5f : 1.0f;
                        // Chain 1 starts at the fourth section of its longer set, so k = 0 reads
                        // from coefficient 15. The two chains therefore run different filters, and
                        // mixing them up would show.
                        chain[ch][k] = {c[ch].data() + 5 * (k + 3 * ch), chainState[ch].data() + 2 * k, {g0, g1}};
                    }
                }
                for (int32_t pos = 0; pos + n <= 700; pos += n) {
                    BiquadChainPair(chained[0].data() + pos, chained[1].data() + pos, n, chain[0], chain[1], sections);
                    for (int ch = 0; ch < 2; ++ch)
                        for (int k = 0; k < sections; ++k) {
                            // The gains scale the section's input, so they come before the filter,
                            // one after the other as in inputGain.
                            ScaleSamples(plain[ch].data() + pos, n, chain[ch][k].inputGain[0]);
                            ScaleSamples(plain[ch].data() + pos, n, chain[ch][k].inputGain[1]);
                            BiquadTdf2(plain[ch].data() + pos, n, chain[ch][k].coefs, plainState[ch].data() + 2 * k);
                        }
                }
                for (int ch = 0; ch < 2; ++ch) {
                    ASSERT_EQ(0, std::memcmp(chained[ch].data(), plain[ch].data(), sizeof(float) * 700))
                        << "chain " << ch;
                    ASSERT_EQ(0, std::memcmp(chainState[ch].data(), plainState[ch].data(),
                                             sizeof(float) * chainState[ch].size()));
                }
            }
        }
    // States about the guard's floor (a section that swaps its two states
    // each sample, on silence): each is kept or cleared as the plain routine
    // does.
    const float floor = static_cast<float>(kStateFloor);
    const float near[] = {floor,
                          std::nextafter(floor, 0.0f),
                          std::nextafter(floor, 1.0f),
                          -floor,
                          -std::nextafter(floor, 1.0f),
                          1e-40f,
                          -0.0f,
                          2e-15f,
                          std::numeric_limits<float>::quiet_NaN()};
    // With only c2 = 1 the output is s0, the new s0 is the old s1 and the new s1 is that output.
    // Two samples therefore bring finite states back to where they began, ready for the guard.
    const float swap[5] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    for (SimdForm form : qortest::SimdForms()) {
        qortest::ScopedSimdForm scoped(form);
        std::vector<float> chainState[2], plainState(2 * std::size(near));
        ChainSection chain[2][kChainPairMaxSections];
        // Section k starts with near[k] and near[(k + 4) % 9], so a section mixes two different
        // values; section 1 gets entries 1 and 5. The NaN also reaches later sections through the
        // buffer, since 0 * NaN is NaN.
        for (size_t i = 0; i < plainState.size(); ++i)
            plainState[i] = near[(i / 2 + i % 2 * 4) % std::size(near)];
        chainState[0] = chainState[1] = plainState;
        for (int ch = 0; ch < 2; ++ch)
            for (size_t k = 0; k < std::size(near); ++k)
                chain[ch][k] = {swap, chainState[ch].data() + 2 * k, {1.0f, 1.0f}};
        float silence[2][2] = {};
        BiquadChainPair(silence[0], silence[1], 2, chain[0], chain[1], static_cast<int32_t>(std::size(near)));
        float x[2] = {};
        for (size_t k = 0; k < std::size(near); ++k)
            BiquadTdf2(x, 2, swap, plainState.data() + 2 * k);
        // Comparing bytes lets a NaN match itself, which a float comparison would refuse, and
        // checks the sign of zeros.
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ(0, std::memcmp(chainState[ch].data(), plainState.data(), sizeof(float) * plainState.size()))
                << "form " << form << ", chain " << ch;
    }
    std::vector<float> untouched = left;
    // One element with a null state: a call that did not return on its count would go past the
    // array or through the null pointer.
    ChainSection one[1] = {{kPeak, nullptr, {1.0f, 1.0f}}};
    BiquadChainPair(untouched.data(), untouched.data(), 64, one, one, 0);
    BiquadChainPair(untouched.data(), untouched.data(), 64, one, one, kChainPairMaxSections + 1);
    EXPECT_EQ(untouched, left) << "counts out of range do nothing";
}

TEST(CommonRoutines, CopySamplesIsSafeForOverlapBothWays)
{
    std::vector<float> v = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The source comes first. Copying forward here would read v[0] again from each slot just
    // written and fill the buffer with zeros.
    CopySamples(v.data(), v.data() + 1, 9); // destination above: backward
    EXPECT_EQ(v, (std::vector<float>{0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
    v = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Seven samples move down by three, so the last three places keep 7, 8, 9. Copying backward
    // would overwrite v[6] before it had been read for v[3].
    CopySamples(v.data() + 3, v.data(), 7); // destination below: forward
    EXPECT_EQ(v, (std::vector<float>{3, 4, 5, 6, 7, 8, 9, 7, 8, 9}));
}

TEST(CommonRoutines, EmptyCountsAndMissingPointersDoNothing)
{
    std::vector<float> v = qortest::WhiteNoise(8, 1.0f, 6);
    const std::vector<float> keep = v;
    // Nonzero states, six for the three-section cascade, so that a cleared or updated state shows
    // up as well as a changed sample.
    float st[6] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    const std::vector<float> c = CascadeCoefs();
    // The lowest int32_t is written as a difference because 2147483648 does not fit an int. Counts
    // below zero must be rejected before any conversion to an unsigned size.
    for (int32_t n : {0, -1, -2147483647 - 1}) {
        CopySamples(keep.data(), v.data(), n);
        ScaleSamples(v.data(), n, 3.0f);
        BiquadTdf2(v.data(), n, kShelf, st);
        FirstOrderTdf2(v.data(), n, kFirstHigh, st);
        BiquadDf1(v.data(), n, kPeak, st);
        FirstOrderDf1(v.data(), n, kFirstHigh, st);
        BiquadCascade(v.data(), n, c.data(), st, 3);
        BiquadCascadePair(v.data(), v.data(), n, c.data(), st, st, 3);
        FirstOrderTdf2Pair(v.data(), v.data(), n, kFirstHigh, st, st);
    }
    // A negative section count skips the gain too, unlike a count of 0, which still applies it.
    BiquadCascade(v.data(), 8, c.data(), st, -1);
    BiquadCascadePair(v.data(), nullptr, 8, c.data(), st, st, 2);
    BiquadCascadePair(v.data(), v.data(), 8, c.data(), st, nullptr, 2);
    BiquadCascadePair(v.data(), v.data(), 8, c.data(), st, st, -1);
    FirstOrderTdf2Pair(nullptr, v.data(), 8, kFirstHigh, st, st);
    FirstOrderTdf2Pair(v.data(), v.data(), 8, kFirstHigh, nullptr, st);
    BiquadCascade(v.data(), 8, nullptr, st, 3);
    // A null state is refused here because three sections need one; with no sections it is
    // allowed.
    BiquadCascade(v.data(), 8, c.data(), nullptr, 3);
    BiquadTdf2(v.data(), 8, nullptr, st);
    BiquadTdf2(v.data(), 8, kShelf, nullptr);
    BiquadTdf2(nullptr, 8, kShelf, st);
    CopySamples(nullptr, v.data(), 8);
    CopySamples(keep.data(), nullptr, 8);
    ScaleSamples(nullptr, 8, 2.0f);
    EXPECT_EQ(v, keep);
    for (float s : st)
        EXPECT_EQ(s, 0.5f);
}

TEST(CommonRoutines, ScaleSamplesMultipliesEverySample)
{
    // 67 is a multiple of neither 4 nor 8, so a version working in such groups also has samples
    // left over to scale.
    std::vector<float> x = qortest::WhiteNoise(67, 1.0f, 3), y = x;
    ScaleSamples(y.data(), 67, 0.3f);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(y[i], x[i] * 0.3f);
}

} // namespace
