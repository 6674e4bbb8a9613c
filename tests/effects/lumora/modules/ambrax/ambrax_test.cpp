// The Ambra-X core: its bypass and bare paths, the renderer against its
// formulas on mono and one-sided fixtures (the direct-path gain for every
// mix fade), the alternative path through Qor3D, block-size independence,
// and a preparation that fails.
#include "effects/lumora/modules/ambrax/ambrax_core.hpp"

#include "dsp/common.hpp"
#include "support/blocks.hpp"
#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace qortech;

// Default call length of Core::Run. Tests that need filter state carried over a call boundary use
// several times this many frames.
constexpr int32_t kN = 64;

struct Core {
    qortest::Blocks blocks;
    AmbraXCore* c = nullptr;
    // Sized for 256 frames, the longest call these tests make (the block-length test). A longer
    // call needs a larger scratch first.
    std::vector<float> scratch = std::vector<float>(AmbraXCoreScratchFloats(4 * kN));
    explicit Core(uint32_t rate = 48000)
    {
        // gtest's ASSERT macros cannot be used in a constructor, so a failure here is recorded and
        // the body carries on.
        EXPECT_EQ(AmbraXCoreCreate(&qortest::Blocks::Allocate, &blocks, &c), kQorOk);
        if (rate == 48000) {
            EXPECT_EQ(AmbraXCorePrepare48000(*c), kQorOk);
        } else if (rate == 44100) {
            EXPECT_EQ(AmbraXCorePrepare44100(*c), kQorOk);
        } else {
            EXPECT_EQ(AmbraXCorePrepare32000(*c), kQorOk);
        }
    }
    // Bass, detail and the dialogue lift off.
    void Plain()
    {
        // Only the enable flags change. Levels and sections stay as they were, so a test can
        // switch a single stage back on afterwards.
        c->deepra->enable = 0;
        for (EnhancerParams* e : {c->crestalL, c->crestalR, c->elevoL, c->elevoR, c->voxlift})
            e->enable = 0;
    }
    // In place, in calls of `n` frames.
    void Run(std::vector<float>& l, std::vector<float>& r, int32_t n = kN)
    {
        // The last call takes n frames too, so the vectors' length must be a multiple of n. A
        // failed ASSERT ends Run, not the test that called it.
        for (size_t at = 0; at < l.size(); at += static_cast<size_t>(n))
            ASSERT_EQ(
                AmbraXCoreProcess(*c, l.data() + at, r.data() + at, l.data() + at, r.data() + at, n, scratch.data()),
                kQorOk);
    }
};

TEST(AmbraXCore, DisabledCopiesAtTheBypassGainAndBareIsTheGainsAlone)
{
    Core k;
    const std::vector<float> l = qortest::Programme(kN, 48000, 0), r = qortest::Programme(kN, 48000, 1);
    // Separate outputs, unlike Run, so that the check on inL can show the source is left
    // untouched.
    std::vector<float> inL = l, inR = r, outL(kN), outR(kN);
    k.c->enable = 0;
    ASSERT_EQ(AmbraXCoreProcess(*k.c, inL.data(), inR.data(), outL.data(), outR.data(), kN, k.scratch.data()), kQorOk);
    // Exact equality holds because the bypass gain is still 1 here. The next call changes it.
    EXPECT_EQ(outL, l);
    EXPECT_EQ(outR, r);
    EXPECT_EQ(inL, l);
    k.c->bypassGain = 0.5f;
    ASSERT_EQ(AmbraXCoreProcess(*k.c, inL.data(), inR.data(), outL.data(), outR.data(), kN, k.scratch.data()), kQorOk);
    for (int32_t i = 0; i < kN; ++i)
        EXPECT_EQ(outL[i], l[i] * 0.5f);

    // Processing 0 on the spatial path with bass and detail off: the gains.
    k.c->enable = 1;
    k.c->processing = 0;
    k.c->outputGain = 0.8f;
    k.Plain();
    ASSERT_EQ(AmbraXCoreProcess(*k.c, inL.data(), inR.data(), outL.data(), outR.data(), kN, k.scratch.data()), kQorOk);
    for (int32_t i = 0; i < kN; ++i) {
        // The 0.5 is the input gain the core starts with, not the bypass gain set to the same
        // value above. Halving is exact, so only the product with 0.8 rounds and the results can
        // match bit for bit.
        EXPECT_EQ(outL[i], l[i] * 0.5f * 0.8f);
        EXPECT_EQ(outR[i], r[i] * 0.5f * 0.8f);
    }
}

// The direct path's gain: 0.125 / mixFade, and 1 where mixFade is not above
// 0.125 (0, negative, not a number).
float DirectGain(float fade) { return fade > 0.125f ? 0.125f / fade : 1.0f; }

TEST(AmbraXCore, AMonoInputIsTheDirectPathAndTheLiftedCentre)
{
    // The three fades give direct gains of 0.125, 0.5 and 1.
    for (const float fade : {1.0f, 0.25f, 0.0f}) {
        for (const bool lift : {false, true}) {
            SCOPED_TRACE(std::to_string(fade) + (lift ? " with the lift" : ""));
            Core k;
            k.Plain();
            // The input gain starts at 0.5. At 1 the formula below applies to the raw samples.
            k.c->inputGain = 1.0f;
            k.c->mixFade = fade;
            k.c->voxlift->enable = lift ? 1 : 0;
            const std::vector<float> x = qortest::Programme(3 * kN, 48000, 0);
            std::vector<float> l = x, r = x;
            k.Run(l, r);
            // L = R = g x + C, C = 0.355 (x + x) plus its lift; the side and
            // the surrounds are silent.
            const float* b = FineLiftSectionFor(48000);
            // The section's single state. It runs on through all three blocks, so a core that
            // cleared its section between calls would miss the expected values when the lift is
            // on.
            float s = 0.0f;
            for (size_t i = 0; i < x.size(); ++i) {
                float c = 0.355f * (x[i] + x[i]);
                // The section reads the centre before the lift is added, and half of its output is
                // the lift. Without the lift and at fade 1, the sample comes to 0.125 x + 0.71 x =
                // 0.835 x.
                const float y = b[0] * c + s;
                s = b[1] * c + b[2] * y;
                if (lift)
                    c = c + 0.5f * y;
                const float expected = DirectGain(fade) * x[i] + c;
                ASSERT_NEAR(l[i], expected, 1e-6f) << i;
                ASSERT_EQ(r[i], l[i]) << i;
            }
        }
    }
}

TEST(AmbraXCore, WithoutItsFiltersEachNetworkIsAGainOf056)
{
    // A left-only input: side D = 0.56 x (times the mixing gains), the
    // surround difference 2x through the same plain gain.
    for (const float fade : {1.0f, 0.25f, 0.125f, 0.0f, -0.5f}) {
        SCOPED_TRACE(fade);
        Core k;
        k.Plain();
        k.c->inputGain = 1.0f;
        k.c->filterEnable = 0;
        // At 0.125 both branches of DirectGain give 1, so the edge has no jump. At -0.5 the direct
        // gain is 1 while the side term, which takes the signed fade, changes sign.
        k.c->mixFade = fade;
        k.c->sideGain = 1.5f;
        k.c->surroundLevel = 0.6f;
        const std::vector<float> x = qortest::Programme(2 * kN, 48000, 0);
        std::vector<float> l = x, r(x.size(), 0.0f);
        k.Run(l, r);
        for (size_t i = 0; i < x.size(); ++i) {
            const double v = x[i];
            const double d = v * 0.63 * 0.56 * 1.5 * fade;
            const double c = 0.355 * v;
            const double sd = 2.0 * v * 0.56 * 0.355 * 1.5;
            // At fade 1: d = 0.5292 v, c = 0.355 v, sd = 0.5964 v and ls = 1.35424 v, so the left
            // output is 0.125 v + 0.5292 v + 0.355 v + 1.35424 v = 2.36344 v.
            const double ls = (0.25 * v + sd) * 1.6, rs = (-0.25 * v - sd) * 1.6;
            ASSERT_NEAR(l[i], DirectGain(fade) * v + d + c + ls, 1e-6) << i;
            // The right input is silent, so no direct term appears. Side and surround arrive with
            // their signs turned, the centre with the same sign.
            ASSERT_NEAR(r[i], -d + c + rs, 1e-6) << i;
        }
    }
}

TEST(AmbraXCore, TheAlternativePathInSingleSpeakerModeIsTheBassMinusQor3D)
{
    // Spatial flags 3, Qor3D in single-speaker mode: each channel becomes
    // Deepra's bass minus Qor3D's output on Deepra's all-passed pair.
    Core k;
    k.Plain();
    // Plain switched Deepra off, but this path is built on its bass and its all-passed pair.
    k.c->deepra->enable = 1;
    k.c->spatialFlags = kAmbraXAlternativePath;
    ASSERT_EQ(Qor3DSetMode(*k.c->qor3d, 1), kQorOk);
    k.c->qor3d->variantHigh = 0;

    qortest::Blocks blocks;
    Deepra* d = nullptr;
    Qor3D* q = nullptr;
    ASSERT_EQ(DeepraCreate(&qortest::Blocks::Allocate, &blocks, &d), kQorOk);
    ASSERT_EQ(Qor3DCreate(&qortest::Blocks::Allocate, &blocks, &q), kQorOk);
    *d->state = *k.c->deepra->state;
    // The struct copy below also overwrites the state pointer. Without putting d's own state back,
    // the reference and the core would advance the same filter memory.
    const DeepraState* keep = d->state;
    *d = *k.c->deepra; // the core's settings and tables
    d->state = const_cast<DeepraState*>(keep);
    // Keeps the bass in the scratch instead of the pair, so that it can be combined with Qor3D's
    // output separately.
    d->crossoverOff = 1;
    ASSERT_EQ(Qor3DPrepare(*q, 48000), kQorOk);
    ASSERT_EQ(Qor3DSetMode(*q, 1), kQorOk);
    q->variantHigh = 0;

    const std::vector<float> l0 = qortest::Programme(4 * kN, 48000, 0), r0 = qortest::Programme(4 * kN, 48000, 1);
    std::vector<float> l = l0, r = r0;
    k.Run(l, r);
    // The bass takes floats 0 to 127, left block then right block. Qor3D works from float 128 on,
    // which is why two more blocks are added to Deepra's need.
    std::vector<float> pl = l0, pr = r0, scratch(DeepraScratchFloats(kN) + 2 * kN);
    for (size_t at = 0; at < l0.size(); at += kN) {
        for (size_t i = at; i < at + kN; ++i) {
            pl[i] = pl[i] * 0.5f; // the core's input gain
            pr[i] = pr[i] * 0.5f;
        }
        ASSERT_EQ(DeepraProcess(*d, pl.data() + at, pr.data() + at, kN, scratch.data()), kQorOk);
        std::vector<float> bassL(scratch.begin(), scratch.begin() + kN),
            bassR(scratch.begin() + kN, scratch.begin() + 2 * kN);
        ASSERT_EQ(Qor3DProcess(*q, pl.data() + at, pr.data() + at, pl.data() + at, pr.data() + at, kN,
                               scratch.data() + 2 * kN),
                  kQorOk);
        for (int32_t i = 0; i < kN; ++i) {
            // Equality can be exact because the reference takes the same steps in the same blocks
            // of 64 frames from the same starting state.
            ASSERT_EQ(l[at + i], bassL[i] - pl[at + i]) << at + i;
            ASSERT_EQ(r[at + i], bassR[i] - pr[at + i]) << at + i;
        }
    }
}

TEST(AmbraXCore, OutputDoesNotDependOnTheBlockLength)
{
    for (const uint32_t rate : {48000u, 44100u, 32000u}) {
        Core a(rate), b(rate);
        ASSERT_EQ(AmbraXCoreSetVoxliftLevel(*a.c, 0.7f), kQorOk);
        ASSERT_EQ(AmbraXCoreSetVoxliftLevel(*b.c, 0.7f), kQorOk);
        // Plain is not called here, and both elevo stages are switched on, so more stages with
        // memory are at work across the block edges.
        for (Core* k : {&a, &b})
            k->c->elevoL->enable = k->c->elevoR->enable = 1;
        std::vector<float> l = qortest::Programme(4 * kN, rate, 0), r = qortest::Programme(4 * kN, rate, 1);
        std::vector<float> l2 = l, r2 = r;
        // Four calls of 64 frames against one of 256, on identical input.
        a.Run(l, r, kN);
        b.Run(l2, r2, 4 * kN);
        EXPECT_EQ(l, l2) << rate;
        EXPECT_EQ(r, r2) << rate;
        float peak = 0.0f;
        for (float v : l)
            peak = std::max(peak, std::fabs(v));
        // Two silent outputs would also be equal, so a peak is required.
        EXPECT_GT(peak, 0.05f);
    }
}

TEST(AmbraXCore, AFailedPreparationPassesTheInputAndRangesRefuseNaN)
{
    Core k;
    // Written straight into the field, since this is meant to reach the preparation and not be
    // stopped by a setter.
    k.c->deepra->audioSize = 12; // a size no table has: Deepra's step fails
    EXPECT_EQ(AmbraXCorePrepare44100(*k.c), kQorOutOfRange);
    const std::vector<float> l0 = qortest::Programme(kN, 44100, 0), r0 = qortest::Programme(kN, 44100, 1);
    std::vector<float> l = l0, r = r0;
    // The constructor had already prepared this core for 48000. The failure has to end that
    // processing as well, and the input passes without even the input gain of 0.5.
    k.Run(l, r);
    EXPECT_EQ(l, l0);
    EXPECT_EQ(r, r0);
    ASSERT_EQ(DeepraSetSpeakerSizes(*k.c->deepra, 4, 4), kQorOk);
    EXPECT_EQ(AmbraXCorePrepare44100(*k.c), kQorOk);
    // l still equals l0 after the pass-through, so a difference now shows that a good preparation
    // brings the processing back.
    k.Run(l, r);
    EXPECT_NE(l, l0);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN compares false with everything, so a test of the form v < 0 or v > 1 would accept it.
    // The range check has to be written so that NaN fails.
    for (const float bad : {nan, -0.1f, 1.5f}) {
        EXPECT_EQ(AmbraXCoreSetVoxliftLevel(*k.c, bad), kQorOutOfRange);
        EXPECT_EQ(AmbraXCoreSetSurroundLevel(*k.c, bad), kQorOutOfRange);
    }
    // Both levels still have their starting values, so no refused call stored anything.
    EXPECT_EQ(k.c->voxlift->level, 0.5f);
    EXPECT_EQ(k.c->surroundLevel, 0.6f);
}

} // namespace
