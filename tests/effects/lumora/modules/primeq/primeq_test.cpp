// The PrimEQ stage against the cascade recursion written out here, its
// bypass, its set-up for a band count and its creation.
#include "effects/lumora/modules/primeq/primeq.hpp"

#include "support/blocks.hpp"
#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace qortech;

// Peaking sections of an equaliser (stable: poles inside the unit circle)
// in the {b0, b1, b2, c1, c2} layout, then the cascade's output gain.
std::vector<float> Bands(int bands, float gain)
{
    std::vector<float> c;
    for (int k = 0; k < bands; ++k) {
        const double w = 2.0 * M_PI * (100.0 * std::pow(3.0, k)) / 48000.0, alpha = std::sin(w) / 2.0;
        const double a = std::pow(10.0, (k % 2 ? -4.0 : 6.0) / 40.0), a0 = 1.0 + alpha / a;
        c.insert(c.end(), {static_cast<float>((1.0 + alpha * a) / a0), static_cast<float>(-2.0 * std::cos(w) / a0),
                           static_cast<float>((1.0 - alpha * a) / a0), static_cast<float>(2.0 * std::cos(w) / a0),
                           static_cast<float>(-(1.0 - alpha / a) / a0)});
    }
    c.push_back(gain);
    return c;
}

// The stage written out: input gain, each section in turn (transposed
// direct form II, single precision), the cascade gain, the output gain.
struct Reference {
    std::vector<float> s;
    explicit Reference(int bands) : s(2 * bands, 0.0f) {}
    float Step(const std::vector<float>& c, int bands, float in, float out, float x)
    {
        x = x * in;
        for (int k = 0; k < bands; ++k) {
            const float* q = &c[5 * k];
            const float y = q[0] * x + s[2 * k];
            s[2 * k] = q[1] * x + s[2 * k + 1] + q[3] * y;
            s[2 * k + 1] = q[2] * x + q[4] * y;
            x = y;
        }
        return x * c[5 * bands] * out;
    }
};

TEST(PrimEQ, RunsTheCascadeBetweenItsGains)
{
    qortest::Blocks blocks;
    PrimEQStage* eq = nullptr;
    ASSERT_EQ(PrimEQCreate(12, &qortest::Blocks::Allocate, &blocks, &eq), kQorOk);
    const std::vector<float> coefs = Bands(5, 0.8f);
    ASSERT_EQ(PrimEQSetup(*eq, 5, coefs.data()), kQorOk);
    EXPECT_EQ(eq->cascade->sections, 5);
    eq->inputGain = 0.5f;
    eq->outputGain = 1.25f;
    Reference ref(5);
    std::vector<float> x = qortest::WhiteNoise(64 * 40, 0.5f, 2);
    const std::vector<float> in = x;
    for (size_t pos = 0; pos < x.size(); pos += 64)
        ASSERT_EQ(PrimEQProcess(*eq, x.data() + pos, 64), kQorOk);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(x[i], ref.Step(coefs, 5, 0.5f, 1.25f, in[i]), 1e-6f) << i;
}

// Disabled: the bypass gain alone (nothing at all when it is 1.0).
TEST(PrimEQ, DisabledAppliesTheBypassGainOnly)
{
    qortest::Blocks blocks;
    PrimEQStage* eq = nullptr;
    ASSERT_EQ(PrimEQCreate(2, &qortest::Blocks::Allocate, &blocks, &eq), kQorOk);
    const std::vector<float> coefs = Bands(2, 2.0f);
    ASSERT_EQ(PrimEQSetup(*eq, 2, coefs.data()), kQorOk);
    eq->cascade->enable = 0;
    eq->inputGain = eq->outputGain = 3.0f;
    const std::vector<float> in = qortest::WhiteNoise(64, 0.5f, 4);
    std::vector<float> x = in;
    EXPECT_EQ(PrimEQProcess(*eq, x.data(), 64), kQorOk);
    EXPECT_EQ(x, in);
    eq->bypassGain = 0.5f;
    EXPECT_EQ(PrimEQProcess(*eq, x.data(), 64), kQorOk);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(x[i], in[i] * 0.5f);
}

// A redesign for more bands keeps the history of the bands in use and
// starts the new ones from rest; band counts outside the capacity change
// nothing.
TEST(PrimEQ, SetsUpForABandCountWithinItsCapacity)
{
    qortest::Blocks blocks;
    PrimEQStage* eq = nullptr;
    ASSERT_EQ(PrimEQCreate(4, &qortest::Blocks::Allocate, &blocks, &eq), kQorOk);
    EXPECT_EQ(eq->cascade->capacity, 8);
    const std::vector<float> two = Bands(2, 1.0f);
    std::vector<float> four = Bands(4, 1.0f);
    ASSERT_EQ(PrimEQSetup(*eq, 2, two.data()), kQorOk);
    Reference ref(4);
    std::vector<float> x = qortest::WhiteNoise(64, 0.5f, 6);
    const std::vector<float> in = x;
    PrimEQProcess(*eq, x.data(), 64);
    for (size_t i = 0; i < x.size(); ++i)
        ref.Step(two, 2, 1.0f, 1.0f, in[i]);
    eq->cascade->state[4] = eq->cascade->state[7] = 1.0f; // stale history of sections 2 and 3
    for (int bad : {0, -1, 5})
        EXPECT_EQ(PrimEQSetup(*eq, bad, four.data()), kQorInvalid) << bad;
    EXPECT_EQ(eq->cascade->sections, 2);
    ASSERT_EQ(PrimEQSetup(*eq, 4, four.data()), kQorOk);
    x = in;
    PrimEQProcess(*eq, x.data(), 64);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(x[i], ref.Step(four, 4, 1.0f, 1.0f, in[i]), 1e-6f) << i;
}

TEST(PrimEQ, RefusesNoBandsAndReportsMissingMemory)
{
    qortest::Blocks blocks;
    PrimEQStage* eq = nullptr;
    EXPECT_EQ(PrimEQCreate(0, &qortest::Blocks::Allocate, &blocks, &eq), kQorInvalid);
    for (int grant : {0, 1}) {
        qortest::Blocks few(grant);
        EXPECT_EQ(PrimEQCreate(12, &qortest::Blocks::Allocate, &few, &eq), kQorNoMemory);
        EXPECT_EQ(eq, nullptr);
    }
    ASSERT_EQ(PrimEQCreate(12, &qortest::Blocks::Allocate, &blocks, &eq), kQorOk);
    EXPECT_EQ(eq->cascade->enable, 1u);
    EXPECT_EQ(eq->cascade->sections, 0);
    EXPECT_EQ(eq->inputGain, 1.0f);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(eq) % 8, 0u);
}

} // namespace
