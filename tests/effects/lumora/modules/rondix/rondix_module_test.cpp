// The composite Rondix module: the passive split and the headphone module
// against their formulas on a mono fixture, the guard's x0.25 and x4 around
// the renderer, the decoder's 23 silent samples after a preparation, Mono
// mode's deaf right input, the cross-feed delay of every rate, and the
// range checks.
#include "effects/lumora/modules/rondix/rondix_module.hpp"

#include "support/blocks.hpp"
#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace qortech;

constexpr int32_t kN = 64;

struct Module {
    qortest::Blocks blocks;
    RondixModule* m = nullptr;
    std::vector<float> scratch = std::vector<float>(RondixModuleScratchFloats());
    explicit Module(uint32_t rate = 48000)
    {
        EXPECT_EQ(RondixModuleCreate(&qortest::Blocks::Allocate, &blocks, &m), kQorOk);
        EXPECT_EQ(rate == 48000   ? RondixModulePrepare48000(*m)
                  : rate == 44100 ? RondixModulePrepare44100(*m)
                                  : RondixModulePrepare32000(*m),
                  kQorOk);
    }
    // The stages around the renderer at rest: levels 0, bass and guard off.
    void Plain()
    {
        m->deepra->enable = 0;
        m->deepra->bypassGain = 1.0f;
        m->guard->enable = 0;
    }
    void Run(std::vector<float>& l, std::vector<float>& r)
    {
        for (size_t at = 0; at < l.size(); at += kN)
            ASSERT_EQ(RondixModuleProcess(*m, l.data() + at, r.data() + at, kN, scratch.data()), kQorOk);
    }
};

// y = b0 x + s0; s0 = b1 x + s1 + c1 y; s1 = b2 x + c2 y, in double.
std::vector<double> Section(const float* k, const std::vector<double>& x)
{
    std::vector<double> y(x.size());
    double s0 = 0, s1 = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        y[i] = k[0] * x[i] + s0;
        s0 = k[1] * x[i] + s1 + k[3] * y[i];
        s1 = k[2] * x[i] + k[4] * y[i];
    }
    return y;
}

TEST(RondixModule, WithThePassiveSplitAMonoInputTakesTheFrontAndSubPathsAlone)
{
    // decoderEnable 0, L = R = x: work L = R = 0.5 x, C = Sub input =
    // 0.355 (x + x) = 0.71 x, no surround. Each ear: front 1 + front 2 of
    // (0.5 x + C), the sub at 0.71 through the split low-pass, and the other
    // side at 0.5 D samples later.
    Module k;
    k.Plain();
    k.m->decoderEnable = 0;
    k.m->inputGain = 1.0f;
    const std::vector<float> x = qortest::Programme(6 * kN, 48000, 0);
    std::vector<float> l = x, r = x;
    k.Run(l, r);
    const RondixHeadphoneModule& h = *k.m->headphone;
    std::vector<double> front(x.size()), sub(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        front[i] = 0.5 * x[i] + 0.71 * x[i];
        sub[i] = 0.71 * x[i];
    }
    const std::vector<double> f1 = Section(h.sets[0], front), f2 = Section(h.sets[1], front);
    const std::vector<double> lp = Section(k.m->split->lowPass, sub);
    const size_t d = static_cast<size_t>(h.delayLength);
    ASSERT_EQ(d, 26u);
    for (size_t i = 0; i < x.size(); ++i) {
        const double cross = i >= d ? 0.5 * 0.5 * x[i - d] : 0.0;
        const double expected = f1[i] + f2[i] + 0.71 * lp[i] + cross;
        ASSERT_NEAR(l[i], expected, 1e-5) << i;
        ASSERT_EQ(r[i], l[i]) << i;
    }
}

TEST(RondixModule, TheGuardWorksAQuarterDownAndRestoresTheLevel)
{
    // A quiet programme: the guard does not act, and x0.25 and x4 change no
    // bit of a linear path (bass off).
    for (const uint32_t decoder : {1u, 0u}) {
        Module off, on;
        off.Plain();
        on.Plain();
        off.m->decoderEnable = on.m->decoderEnable = decoder;
        on.m->guard->enable = 1;
        std::vector<float> l = qortest::Programme(8 * kN, 48000, 0, 0.2f),
                           r = qortest::Programme(8 * kN, 48000, 1, 0.2f);
        std::vector<float> l2 = l, r2 = r;
        off.Run(l, r);
        on.Run(l2, r2);
        EXPECT_EQ(l, l2) << decoder;
        EXPECT_EQ(r, r2) << decoder;
    }
    // A loud one: the guard lowers the peaks.
    float peak[2] = {};
    for (const uint32_t guard : {0u, 1u}) {
        Module loud;
        loud.Plain();
        loud.m->guard->enable = guard;
        loud.m->inputGain = 4.0f;
        std::vector<float> l = qortest::Programme(40 * kN, 48000, 0), r = qortest::Programme(40 * kN, 48000, 1);
        loud.Run(l, r);
        for (size_t i = 20 * kN; i < l.size(); ++i)
            peak[guard] = std::max({peak[guard], std::fabs(l[i]), std::fabs(r[i])});
        if (guard) {
            EXPECT_LT(loud.m->guard->gain, 1.0f);
        }
    }
    EXPECT_GT(peak[0], 1.0f);
    EXPECT_LT(peak[1], 0.8f * peak[0]);
}

TEST(RondixModule, TheDecoderStartsWith23SilentFramesAndMonoIgnoresTheRight)
{
    for (const uint32_t rate : {48000u, 44100u, 32000u}) {
        SCOPED_TRACE(rate);
        Module k(rate);
        std::vector<float> l = qortest::Programme(6 * kN, rate, 0), r = qortest::Programme(6 * kN, rate, 1);
        k.Run(l, r);
        // The gains start at 0 (the ramp's first step leaves a rounding
        // residue at the 23rd).
        for (int i = 0; i < 23; ++i) {
            ASSERT_NEAR(l[i], 0.0f, i < 22 ? 0.0f : 1e-8f) << i;
            ASSERT_NEAR(r[i], 0.0f, i < 22 ? 0.0f : 1e-8f) << i;
        }
        EXPECT_NE(l[30], 0.0f);
    }
    Module a, b;
    a.m->decoder->mode = b.m->decoder->mode = kRondixDecoderMono;
    std::vector<float> l = qortest::Programme(8 * kN, 48000, 0), r = qortest::Programme(8 * kN, 48000, 1);
    std::vector<float> l2 = l, r2 = qortest::WhiteNoise(8 * kN, 0.5f, 4);
    a.Run(l, r);
    b.Run(l2, r2);
    EXPECT_EQ(l, l2);
    EXPECT_EQ(r, r2);
}

TEST(RondixModule, AfterAClearedHistoryItRendersAsAfterItsPreparation)
{
    Module a, b;
    std::vector<float> l = qortest::Programme(8 * kN, 48000, 0), r = qortest::Programme(8 * kN, 48000, 1);
    std::vector<float> junkL = qortest::WhiteNoise(5 * kN, 0.7f, 2), junkR = qortest::WhiteNoise(5 * kN, 0.7f, 3);
    b.Run(junkL, junkR);
    RondixModuleClearHistory(*b.m);
    std::vector<float> l2 = l, r2 = r;
    a.Run(l, r);
    b.Run(l2, r2);
    EXPECT_EQ(l, l2);
    EXPECT_EQ(r, r2);
}

TEST(RondixModule, LevelsAndModesOutsideTheirRangesChangeNothing)
{
    Module k;
    ASSERT_EQ(RondixModuleSetCrestalLevel(*k.m, 0.2f), kQorOk);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const float bad : {1.5f, -0.5f, nan}) {
        EXPECT_EQ(RondixModuleSetCrestalLevel(*k.m, bad), kQorOutOfRange);
        EXPECT_EQ(RondixModuleSetVoxliftLevel(*k.m, bad), kQorOutOfRange);
    }
    EXPECT_EQ(k.m->crestalLeft->level, 0.2f);
    EXPECT_EQ(k.m->crestalRight->level, 0.2f);
    for (const uint32_t bad : {0u, 2u, 16u, 0xFFFFFFFFu})
        EXPECT_EQ(RondixModuleSetDecoderMode(*k.m, bad), kQorOutOfRange);
    EXPECT_EQ(k.m->decoder->mode, kRondixDecoderCinema);
}

} // namespace
