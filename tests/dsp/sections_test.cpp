/*
 * Checks the single-precision filter sections and the list that flushes tiny state values to zero.
 * Cases wraps each section so that shared tests can compare it with a double-precision difference
 * equation and with itself under other block sizes or in-place buffers. Further tests pin the
 * exact operation order of three sections and the all-pass energy. The sweep tests follow one list
 * through stepping, gating, clearing and filling up, where the order of calls decides which word
 * is visited next.
 */
#include "dsp/sections.hpp"

#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace qortech;

// One section behind a uniform face: fresh state, run(in, out, n), and the
// section's difference equation evaluated in double from its coefficients.
struct SectionCase {
    const char* name;
    // Every call to make yields a runner with its own zeroed state, which persists between calls
    // of that runner. The state sits behind a shared_ptr because std::function needs a copyable
    // callable; copies of one runner therefore share one state.
    std::function<std::function<void(const float*, float*, uint32_t)>()> make;
    std::function<std::vector<double>(const std::vector<float>&)> reference;
};

// Direct-form difference equation of a section with feed-forward b[] on
// x[n-k] and feedback a[] on y[n-k], in double.
std::vector<double> DirectForm(const std::vector<float>& x, std::vector<double> b, std::vector<double> a)
{
    // Samples before the start count as zero, which the index guards express by skipping them.
    // Feedback terms are added, not subtracted, so the section coefficients go in with their own
    // signs.
    std::vector<double> y(x.size(), 0.0);
    for (size_t i = 0; i < x.size(); ++i) {
        double acc = 0.0;
        for (size_t k = 0; k < b.size(); ++k)
            if (i >= k)
                acc += b[k] * x[i - k];
        // a[0] belongs to the previous output, hence the extra 1 in the index. At i = 1 only a[0]
        // * y[0] contributes, and at i = 0 there is no feedback at all.
        for (size_t k = 0; k < a.size(); ++k)
            if (i >= k + 1)
                acc += a[k] * y[i - k - 1];
        y[i] = acc;
    }
    return y;
}

// c2 is -c0, so a constant input is cancelled once the state has settled.
const FirstOrderSection kFirst{0.996873856f, 0.993749619f, -0.996873856f};
// c2 is -2 c0 and c4 equals c0, which makes the input part c0 (x[n] - 2 x[n-1] + x[n-2]) and
// removes a constant.
const BiquadSection kBiquad{0.816104472f, 1.62367117f, -1.63220894f, -0.640746832f, 0.816104472f};
const AllPassSection kAllPass{-0.785430908f, 0.785429001f};
// The gain for a constant input is 2 b / (1 - a) = 0.02584313 / 0.02584314, practically one.
const LowPassSection kLowPass{0.0129215643f, 0.974156857f};
const ResonatorSection kResonator{0.0180672668f, 1.96646154f, -0.969439626f};
const NegFeedSection kNegFeed{0.49127537f, 0.49127537f};

std::vector<SectionCase> Cases()
{
    return {
        {"first_order",
         [] {
             auto st = std::make_shared<FirstOrderState>(FirstOrderState{0.0f});
             return [st](const float* in, float* out, uint32_t n) { first_order_process(kFirst, *st, in, out, n); };
         },
         [](const std::vector<float>& x) {
             // Even-numbered coefficients weigh the input and odd-numbered ones the output, so
             // they are sorted into separate lists here.
             return DirectForm(x, {kFirst.c0, kFirst.c2}, {kFirst.c1});
         }},
        {"biquad",
         [] {
             auto st = std::make_shared<BiquadState>(BiquadState{0.0f, 0.0f});
             return [st](const float* in, float* out, uint32_t n) { biquad_process(kBiquad, *st, in, out, n); };
         },
         [](const std::vector<float>& x) {
             // c4 and c3 pass through both state words before they reach the output, so they act
             // on the input and output of two samples ago.
             return DirectForm(x, {kBiquad.c0, kBiquad.c2, kBiquad.c4}, {kBiquad.c1, kBiquad.c3});
         }},
        {"allpass",
         [] {
             auto st = std::make_shared<AllPassState>(AllPassState{0.0f});
             return [st](const float* in, float* out, uint32_t n) { allpass_process(kAllPass, *st, in, out, n); };
         },
         [](const std::vector<float>& x) {
             return DirectForm(x, {kAllPass.a, 1.0}, {kAllPass.b});
         }},
        {"lowpass",
         [] {
             auto st = std::make_shared<LowPassState>(LowPassState{0.0f});
             return [st](const float* in, float* out, uint32_t n) { lowpass_process(kLowPass, *st, in, out, n); };
         },
         [](const std::vector<float>& x) {
             return DirectForm(x, {kLowPass.b, kLowPass.b}, {kLowPass.a});
         }},
        {"resonator",
         [] {
             auto st = std::make_shared<ResonatorState>(ResonatorState{0.0f, 0.0f});
             return [st](const float* in, float* out, uint32_t n) { resonator_process(kResonator, *st, in, out, n); };
         },
         [](const std::vector<float>& x) {
             // The 0.0 holds the place of x[n-1], which this section does not use; without it, -g
             // would act one sample too early.
             return DirectForm(x, {kResonator.g, 0.0, -kResonator.g}, {kResonator.a1, kResonator.a2});
         }},
        {"negfeed",
         [] {
             auto st = std::make_shared<NegFeedState>(NegFeedState{0.0f});
             return [st](const float* in, float* out, uint32_t n) { negfeed_process(kNegFeed, *st, in, out, n); };
         },
         [](const std::vector<float>& x) {
             // The fixed -1.0 is the input subtracted in the state update; the all-pass case has
             // +1.0 in the same place.
             return DirectForm(x, {kNegFeed.a, -1.0}, {kNegFeed.b});
         }},
    };
}

TEST(Sections, MatchTheirDifferenceEquations)
{
    const std::vector<float> x = qortest::WhiteNoise(200, 0.5f, 3);
    for (const SectionCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        auto run = c.make();
        std::vector<float> y(x.size());
        run(x.data(), y.data(), static_cast<uint32_t>(x.size()));
        const std::vector<double> ref = c.reference(x);
        // The tolerance is absolute near zero and relative for large values: a reference of 0.5
        // allows 3e-5. Rounding errors feed back through the state, so exact equality with the
        // double result cannot be expected.
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(y[i], ref[i], 2e-5 * (1.0 + std::fabs(ref[i]))) << "sample " << i;
    }
}

TEST(Sections, BlockSplitInPlaceAndSeparateBuffersAgree)
{
    const std::vector<float> x = qortest::WhiteNoise(480, 0.8f, 9);
    const uint32_t splits[] = {1, 5, 16, 37};
    for (const SectionCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::vector<float> whole(x.size());
        c.make()(x.data(), whole.data(), 480);
        for (uint32_t split : splits) {
            // A fresh runner per split is essential, since state left by the previous split would
            // alter the first samples.
            auto run = c.make();
            std::vector<float> inPlace = x;
            // Input and output are the same pointer, so a section must read each sample before
            // writing it. With a split of 37 the last block holds 36 samples.
            for (uint32_t pos = 0; pos < 480; pos += split)
                run(inPlace.data() + pos, inPlace.data() + pos, std::min(split, 480 - pos));
            EXPECT_EQ(inPlace, whole) << "split " << split;
        }
    }
}

// The single-precision operation order, restated on a five-sample fixture.
TEST(Sections, KeepTheSinglePrecisionOrderOfTheirFormulas)
{
    const float x[5] = {1.0f, -0.25f, 0.5f, 0.125f, -1.0f};
    float y[5];

    BiquadState bq{0.0f, 0.0f};
    biquad_process(kBiquad, bq, x, y, 5);
    float s0 = 0.0f, s1 = 0.0f;
    for (int i = 0; i < 5; ++i) {
        const float v = kBiquad.c0 * x[i] + s0;
        // s0 has to be computed while s1 still holds the value from the previous sample. The final
        // states are compared too, so a difference that has not yet reached the output is also
        // caught.
        s0 = kBiquad.c1 * v + kBiquad.c2 * x[i] + s1;
        s1 = kBiquad.c3 * v + kBiquad.c4 * x[i];
        EXPECT_EQ(y[i], v);
    }
    EXPECT_EQ(bq.s0, s0);
    EXPECT_EQ(bq.s1, s1);

    ResonatorState rs{0.0f, 0.0f};
    resonator_process(kResonator, rs, x, y, 5);
    // The reference words are shared with the biquad check above and must restart from zero, like
    // the new ResonatorState.
    s0 = s1 = 0.0f;
    for (int i = 0; i < 5; ++i) {
        // The product g * x[i] is rounded once and used twice, in the output and, negated, in the
        // second state word.
        const float t = kResonator.g * x[i];
        const float v = t + s0;
        s0 = kResonator.a1 * v + s1;
        s1 = kResonator.a2 * v - t;
        EXPECT_EQ(y[i], v);
    }

    FirstOrderState fo{0.0f};
    first_order_process(kFirst, fo, x, y, 5);
    float s = 0.0f;
    for (int i = 0; i < 5; ++i) {
        const float v = kFirst.c0 * x[i] + s;
        s = kFirst.c2 * x[i] + kFirst.c1 * v;
        EXPECT_EQ(y[i], v);
    }
}

TEST(Sections, AllPassFormsKeepTheEnergyOfAnImpulse)
{
    std::vector<float> x(20000, 0.0f);
    x[0] = 1.0f;
    std::vector<float> y(x.size());
    AllPassState ap{0.0f};
    allpass_process(kAllPass, ap, x.data(), y.data(), static_cast<uint32_t>(x.size()));
    double e = 0.0;
    for (float v : y)
        e += static_cast<double>(v) * v;
    // The squared impulse response sums to the mean squared gain over all frequencies, which is
    // one for an all-pass. The feedback of about 0.785 dies out long before 20000 samples; the
    // tolerance covers rounding and the slight mismatch between a and b.
    EXPECT_NEAR(e, 1.0, 1e-4);
}

TEST(DenormalSweepTest, VisitsOneWordPerStepRoundRobin)
{
    float words[3] = {1e-16f, -1e-16f, 1e-14f};
    DenormalSweep<4> sw;
    denormal_sweep_clear(sw);
    // The list keeps addresses, so later steps change these variables directly. Three words in a
    // list of capacity 4 also show that the round robin wraps at the number added, not at the
    // capacity.
    for (float& w : words)
        ASSERT_TRUE(denormal_sweep_add(sw, &w));

    denormal_sweep_step(sw);
    EXPECT_EQ(words[0], 0.0f);
    EXPECT_EQ(words[1], -1e-16f);
    denormal_sweep_step(sw);
    EXPECT_EQ(words[1], 0.0f);
    denormal_sweep_step(sw);
    EXPECT_EQ(words[2], 1e-14f); // at or above the floor: kept
    // A value that becomes tiny after its visit stays until the cursor returns, here on the fourth
    // step. The test is on magnitude, as the flushed -1e-16f shows.
    words[0] = 5e-16f;
    denormal_sweep_step(sw); // wrapped to the first word
    EXPECT_EQ(words[0], 0.0f);
}

// Behind a gate a list flushes only while its owner's flag is set (at the
// ends of whole grid blocks), the round robin included; clearing the list
// removes the gate.
TEST(DenormalSweepTest, AGateHoldsEveryFlushUntilItOpens)
{
    float words[2] = {1e-16f, 1e-16f};
    DenormalSweep<2> sw;
    denormal_sweep_clear(sw);
    for (float& w : words)
        ASSERT_TRUE(denormal_sweep_add(sw, &w));
    bool open = false;
    // The gate is a pointer to the owner's flag, read at each call, so setting open later takes
    // effect without touching the list. It is set after the clear, which would reset it to null.
    sw.gate = &open;
    denormal_sweep_step(sw);
    denormal_sweep_step_within(sw, 2);
    denormal_sweep_all(sw);
    EXPECT_EQ(words[0], 1e-16f);
    EXPECT_EQ(words[1], 1e-16f);
    open = true;
    denormal_sweep_step(sw);
    EXPECT_EQ(words[0], 0.0f) << "the round robin did not move while the gate was shut";
    EXPECT_EQ(words[1], 1e-16f);
    // Unlike a single step, this flushes the whole list in one call, so words[1] need not wait for
    // its turn.
    denormal_sweep_all(sw);
    EXPECT_EQ(words[1], 0.0f);
    denormal_sweep_clear(sw);
    EXPECT_EQ(sw.gate, nullptr);
}

TEST(DenormalSweepTest, EmptyAndFullListsAreSafe)
{
    DenormalSweep<1> sw;
    denormal_sweep_clear(sw);
    denormal_sweep_step(sw); // nothing to visit
    float a = 0.0f, b = 0.0f;
    EXPECT_TRUE(denormal_sweep_add(sw, &a));
    EXPECT_FALSE(denormal_sweep_add(sw, &b));
    EXPECT_FALSE(denormal_sweep_add(sw, nullptr));
    // A rejected add leaves the count as it was, so callers have to check the returned value to
    // know whether a word will be swept.
    EXPECT_EQ(sw.count, 1u);
}

} // namespace
