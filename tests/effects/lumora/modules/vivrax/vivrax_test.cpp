// VivraX: the disabled and bare paths, the crossover split, the output guard
// as its formula makes it behave, the setters, the preparation and the
// memory it takes.
#include "effects/lumora/modules/vivrax/vivrax.hpp"

#include "designers/filter_design.hpp"

#include "support/alloc_counter.hpp"
#include "support/blocks.hpp"
#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace qortech;

// Checks VivraX against references worked out in the tests themselves. An Instance creates the
// module from test blocks, prepares it with a designed crossover and the module's sub-bass table,
// and feeds it whole blocks that are overwritten in place. Bare then strips the chain down so that
// its output can be compared with Cascade, a double-precision model of the same filter sections.
// References and copies of the input therefore have to be taken before Run. The OutputGuard cases
// call the guard directly on a local struct, without an Instance.
constexpr int32_t kN = kVivraXFrames;

// The crossover as the composite designs it for 350 Hz at 48 kHz: fourth-order
// Butterworth low-pass at 300 Hz and high-pass at 400 Hz (two sections, gain).
struct Crossover {
    // Eleven floats are two sections of five coefficients plus the gain at index 10, which is
    // where Cascade looks for it when called with two sections.
    float low[11], high[11];
    Crossover()
    {
        // EXPECT is used because the ASSERT macros return from the enclosing function and do not
        // compile in a constructor.
        EXPECT_EQ(DesignButterworthCascade(ButterworthKind::kLowPass, 300.0f, 4, 48000, low, 11), kQorOk);
        EXPECT_EQ(DesignButterworthCascade(ButterworthKind::kHighPass, 400.0f, 4, 48000, high, 11), kQorOk);
    }
};
const Crossover kCrossover;
// Both pointers lead into kCrossover, which has static storage, so a filter set built from them
// stays valid for as long as the tests run.
const float* const kLow300 = kCrossover.low;
const float* const kHigh300 = kCrossover.high;

struct Instance {
    qortest::Blocks blocks;
    VivraX* v = nullptr;
    std::vector<float> scratch = std::vector<float>(kVivraXScratchFloats);
    explicit Instance(uint32_t rate = 48000)
    {
        // The 6 is the filter-order capacity fixed at creation; a later preparation with order 8
        // is refused because of it.
        EXPECT_EQ(VivraXCreate(6, &qortest::Blocks::Allocate, &blocks, &v), kQorOk);
        EXPECT_EQ(VivraXPrepare(*v, rate, Set()), kQorOk);
    }
    static VivraXFilterSet Set() { return {kLow300, kHigh300, kVivraXSubBassOrder, kVivraXSubBassTable}; }
    void Run(std::vector<float>& l, std::vector<float>& r)
    {
        // Steps by whole blocks, so samples after the last full block stay as they were, and r
        // must be at least as long as l. A failed ASSERT leaves Run, not the test that called it.
        for (size_t at = 0; at + kN <= l.size(); at += kN)
            ASSERT_EQ(VivraXProcess(*v, l.data() + at, r.data() + at, kN, scratch.data()), kQorOk);
    }
    // Everything but the sub-bass filter off.
    void Bare()
    {
        // Creation sets the input gain to 0.5, so without this line the output would be half of
        // what the references predict.
        v->inputGain = 1.0f;
        VivraXSetCrossoverEnable(*v, 0);
        v->deepra->enable = 0;
        // With deepra disabled its band still passes, scaled by bypassGain; unity makes that path
        // neutral.
        v->deepra->bypassGain = 1.0f;
        ASSERT_EQ(VivraXSetEnhanceMode(*v, kVivraXEnhanceNone), kQorOk);
        VivraXSetElevoEnable(*v, 0);
        VivraXSetCrestalEnable(*v, 0);
    }
};

// Sections {b0, b1, b2, c1, c2} then a gain, in direct form and double.
std::vector<double> Cascade(const float* c, int sections, std::vector<double> x)
{
    // Each section starts from zero state, as a freshly created module does, and writes its result
    // back into x so that the next section filters the previous one's output.
    for (int k = 0; k < sections; ++k) {
        const float* s = c + 5 * k;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : x) {
            // The feedback terms are added, so c1 and c2 are stored with the opposite sign to the
            // usual a1 and a2 of a transfer function's denominator.
            const double y = s[0] * v + s[1] * x1 + s[2] * x2 + s[3] * y1 + s[4] * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
    // The gain follows the last section: index 10 for two sections, 15 for three.
    for (double& v : x)
        v *= c[5 * sections];
    return x;
}

TEST(VivraX, DisabledWithUnityBypassLeavesTheSignal)
{
    Instance in;
    in.v->enable = 0;
    std::vector<float> l = qortest::Programme(8 * kN, 48000, 0), r = qortest::Programme(8 * kN, 48000, 1);
    // Run overwrites its arguments, so copies are kept. The comparison below is exact, which means
    // that the disabled path may not even round a sample.
    const std::vector<float> l0 = l, r0 = r;
    in.Run(l, r);
    EXPECT_EQ(l, l0);
    EXPECT_EQ(r, r0);
}

TEST(VivraX, WithEverythingOffTheOutputIsTheInputThroughTheSubBassFilter)
{
    Instance in;
    in.Bare();
    const size_t frames = 32 * kN;
    // Noise exercises the whole band on the left while a 150 Hz tone runs on the right, so swapped
    // or mixed channels would miss their references.
    std::vector<float> l = qortest::WhiteNoise(frames, 0.2f, 1), r = qortest::Sine(frames, 150.0, 48000.0, 0.2f);
    const std::vector<double> el = Cascade(kVivraXSubBassTable, 3, {l.begin(), l.end()});
    const std::vector<double> er = Cascade(kVivraXSubBassTable, 3, {r.begin(), r.end()});
    in.Run(l, r);
    for (size_t i = 0; i < frames; ++i) {
        // The tolerance covers single precision in the module against double in the reference.
        ASSERT_NEAR(l[i], el[i], 1e-5) << i;
        ASSERT_NEAR(r[i], er[i], 1e-5) << i;
    }
}

TEST(VivraX, TheCrossoverSplitsTheBandAndAddsItBack)
{
    Instance in;
    in.Bare();
    VivraXSetCrossoverEnable(*in.v, 1);
    // The setter takes an enable flag but the field holds the opposite, so 1 is stored as 0.
    EXPECT_EQ(in.v->deepra->crossoverOff, 0u);
    // A factor other than one shows which band the gain acts on: a low band left at unity, or a
    // gain applied to both bands, would miss the expected sum.
    in.v->deepra->bypassGain = 0.5f; // the low band at half level
    const size_t frames = 32 * kN;
    std::vector<float> l = qortest::WhiteNoise(frames, 0.2f, 3), r = qortest::WhiteNoise(frames, 0.2f, 4);
    std::vector<std::vector<double>> expected;
    for (const std::vector<float>* x : {&l, &r}) {
        const std::vector<double> in0(x->begin(), x->end());
        // Both bands are filtered from the same input, side by side, and not one from the other's
        // remainder.
        std::vector<double> low = Cascade(kLow300, 2, in0), high = Cascade(kHigh300, 2, in0);
        for (size_t i = 0; i < frames; ++i)
            high[i] += 0.5 * low[i];
        // The sub-bass filter acts on the sum of the bands, so the expected signal goes through it
        // last.
        expected.push_back(Cascade(kVivraXSubBassTable, 3, high));
    }
    in.Run(l, r);
    for (size_t i = 0; i < frames; ++i) {
        ASSERT_NEAR(l[i], expected[0][i], 1e-5) << i;
        ASSERT_NEAR(r[i], expected[1][i], 1e-5) << i;
    }
}

TEST(VivraX, DeepraMonoWithoutCrossoverAddsOneBassToBothChannels)
{
    Instance in;
    in.Bare();
    in.v->deepra->enable = 1;
    ASSERT_EQ(DeepraSetMode(*in.v->deepra, 0), kQorOk);
    // A 250 Hz tone lies below the 300 Hz low-pass corner, and equal channels mean that one shared
    // bass signal must leave them equal to the last bit.
    std::vector<float> l = qortest::Sine(16 * kN, 250.0, 48000.0, 0.5f), r = l;
    in.Run(l, r);
    EXPECT_EQ(l, r);
    double energy = 0.0;
    for (float x : l)
        energy += x * x;
    // Two silent channels would also compare equal, so a loose lower bound on the energy rules
    // that out.
    EXPECT_GT(energy, 10.0);
}

// The guard's formula: above 0.25 the gain falls by (1.05 - 0.2 m) per
// sample, so it settles where gain x peak = 0.25 and reaches the floor only
// for peaks of four times the threshold; below it recovers by (1 + recovery).
TEST(OutputGuard, SettlesAtTheThresholdAndReachesTheFloorOnlyFromFourTimesIt)
{
    // The larger magnitude of the two channels drives the gain, here the left 0.5 and not the
    // right 0.1.
    OutputGuard one{1, 0.25f, 2.3985303e-06f, 1.0f};
    float l = 0.5f, r = -0.1f;
    OutputGuardProcess(one, &l, &r, 1);
    // The sample that crosses the threshold leaves unchanged; the lowered gain applies from the
    // next sample on.
    EXPECT_EQ(l, 0.5f);
    // For 0.5 the factor is 0.95. At the threshold itself it is 1.05 - 0.2 x 0.25 = 1, so the fall
    // sets in gradually and not with a step.
    EXPECT_EQ(one.gain, 1.05f - 0.2f * 0.5f);

    struct Case {
        float amplitude;
        bool floor;
    };
    // The floor of 0.25 decides the cases. For 0.9 it would give 0.225, below the threshold, so
    // the gain stops earlier at about 0.278; for 1.2 it still gives 0.3, so the gain is driven
    // down to the floor.
    for (const Case c : {Case{0.5f, false}, Case{0.9f, false}, Case{1.2f, true}, Case{2.0f, true}}) {
        OutputGuard g{1, 0.25f, 2.3985303e-06f, 1.0f};
        std::vector<float> a = qortest::Sine(48000, 1000.0, 48000.0, c.amplitude), b = a;
        OutputGuardProcess(g, a.data(), b.data(), static_cast<int32_t>(a.size()));
        float peak = 0.0f;
        // The last 480 samples are ten periods of 1 kHz at 48 kHz, read once the gain has settled.
        for (size_t i = a.size() - 480; i < a.size(); ++i)
            peak = std::max(peak, std::fabs(a[i]));
        if (c.floor) {
            EXPECT_NEAR(g.gain, 0.25f, 1e-4f) << c.amplitude; // at the floor at each peak
            EXPECT_NEAR(peak, 0.25f * c.amplitude, 1e-3) << c.amplitude;
        } else {
            EXPECT_GT(g.gain, 0.25f) << c.amplitude;
            EXPECT_NEAR(peak, 0.25f, 0.01f) << c.amplitude;
            EXPECT_NEAR(g.gain * c.amplitude, 0.25f, 0.01f) << c.amplitude;
        }
        // Below the threshold it recovers by (1 + recovery) per sample (the
        // rise to within the rounding of so small a step in single precision).
        const float start = g.gain;
        // One buffer serves as both channels. That is harmless here because its samples are not
        // checked, just the gain, and 0.01 stays far below the threshold.
        std::vector<float> quiet(4800, 0.01f);
        OutputGuardProcess(g, quiet.data(), quiet.data(), static_cast<int32_t>(quiet.size()));
        // Over 4800 samples the factor is about 1.0116, or 0.1 dB, which makes 1 dB per second at
        // 48 kHz.
        const double rise = start * (std::pow(1.0 + 2.3985303e-06, 4800.0) - 1.0);
        EXPECT_NEAR(g.gain - start, rise, 0.03 * rise) << c.amplitude;
    }
}

// At unity a block at or below the threshold passes as it is, a NaN sample
// included; one sample above it starts the gain falling from there.
TEST(OutputGuard, AtUnityAQuietBlockPassesAndOneLoudSampleEngagesIt)
{
    OutputGuard g{1, 0.25f, 2.3985303e-06f, 1.0f};
    std::vector<float> l = qortest::Sine(64, 1000.0, 48000.0, 0.25f), r = l;
    // A comparison with NaN is false, so the sample does not count as above the threshold. The
    // right channel is not compared afterwards, since NaN is unequal to itself.
    r[10] = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> l0 = l;
    OutputGuardProcess(g, l.data(), r.data(), 64);
    EXPECT_EQ(l, l0);
    EXPECT_EQ(g.gain, 1.0f);
    l[40] = 0.3f;
    OutputGuardProcess(g, l.data(), r.data(), 64);
    EXPECT_EQ(l[40], 0.3f);
    // A sample of 0.3 gives the factor 1.05 - 0.06 = 0.99, first applied to the sample after it.
    EXPECT_EQ(l[41], l0[41] * (1.05f - 0.2f * 0.3f));
    EXPECT_LT(g.gain, 1.0f);
}

TEST(VivraX, TheGuardHoldsAFullScaleProgrammeNearFullScale)
{
    Instance in;
    in.v->inputGain = 1.0f;
    const size_t frames = 750 * kN;
    std::vector<float> l = qortest::Sine(frames, 200.0, 48000.0, 1.0f), r = qortest::Sine(frames, 300.0, 48000.0, 1.0f);
    in.Run(l, r);
    float peak = 0.0f;
    // The first half is left out of the measurement so that the gain has time to settle.
    for (size_t i = frames / 2; i < frames; ++i)
        peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
    EXPECT_LT(peak, 1.1f);
    EXPECT_GT(peak, 0.8f);
    // A gain below one shows that the guard was at work and that the peak was not simply low by
    // itself.
    EXPECT_LT(in.v->limiter->gain, 1.0f);
}

TEST(VivraX, SettersRefuseValuesOutsideTheirRanges)
{
    Instance in;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(VivraXSetEnhanceMode(*in.v, 3), kQorOutOfRange);
    EXPECT_EQ(VivraXSetEnhanceMode(*in.v, 0xffffffffu), kQorOutOfRange);
    // A refused call leaves the mode that creation had set.
    EXPECT_EQ(in.v->enhanceMode, kVivraXEnhanceWideSurround);
    EXPECT_EQ(VivraXSetQor3DMode(*in.v, -1), kQorOutOfRange);
    EXPECT_EQ(VivraXSetWideCenterBoost(*in.v, 0.2f), kQorOutOfRange); // the setter's range is 0.25 .. 1
    // NaN fails both comparisons of a range check, so a test for below or above the limits would
    // let it through; it has to be refused explicitly.
    for (float v : {nan, -0.5f, 1.5f}) {
        EXPECT_EQ(VivraXSetQor3DSpace(*in.v, v), kQorOutOfRange);
        EXPECT_EQ(VivraXSetQor3DCenter(*in.v, v), kQorOutOfRange);
        EXPECT_EQ(VivraXSetWideCenterBoost(*in.v, v), kQorOutOfRange);
        EXPECT_EQ(VivraXSetWideSeparation(*in.v, v), kQorOutOfRange);
        EXPECT_EQ(VivraXSetElevoLevel(*in.v, v), kQorOutOfRange);
        EXPECT_EQ(VivraXSetCrestalLevel(*in.v, v), kQorOutOfRange);
    }
    ASSERT_EQ(VivraXSetElevoLevel(*in.v, 0.7f), kQorOk);
    ASSERT_EQ(VivraXSetCrestalLevel(*in.v, 0.2f), kQorOk);
    // One setter writes the left and the right unit, so both are read back.
    EXPECT_EQ(in.v->elevoL->level, 0.7f);
    EXPECT_EQ(in.v->elevoR->level, 0.7f);
    EXPECT_EQ(in.v->crestalL->level, 0.2f);
    EXPECT_EQ(in.v->crestalR->level, 0.2f);
    VivraXSetCrossoverEnable(*in.v, 0);
    EXPECT_EQ(in.v->deepra->crossoverOff, 1u);
}

TEST(VivraX, LumoraDefaultsAndCreateDefaults)
{
    Instance in;
    EXPECT_EQ(in.v->inputGain, 0.5f);
    EXPECT_EQ(in.v->enhanceMode, kVivraXEnhanceWideSurround);
    EXPECT_EQ(in.v->deepra->audioSize, 4);
    EXPECT_EQ(in.v->deepra->analysisSize, 3);
    EXPECT_EQ(in.v->deepra->drive, 2.0f);
    EXPECT_EQ(in.v->deepra->gainCeiling, 8.0f);
    EXPECT_EQ(in.v->limiter->floor, 0.25f);
    // Replaces values that creation has set, such as the input gain, which goes from 0.5 to 1.
    VivraXLumoraDefaults(*in.v);
    EXPECT_EQ(in.v->inputGain, 1.0f);
    EXPECT_EQ(in.v->enhanceMode, kVivraXEnhanceQor3D);
    EXPECT_EQ(in.v->elevoL->level, 0.3f);
    EXPECT_EQ(in.v->crestalR->level, 0.1f);
    EXPECT_EQ(in.v->wideSurround->centerBoost, 0.5f);
    EXPECT_EQ(in.v->wideSurround->separation, 0.2f);
    EXPECT_EQ(in.v->wideSurround->delay, 3); // trunc(2.8) x 1.5 at 48 kHz
}

TEST(VivraX, UnpreparedPassesAndAFailedPreparationStaysUnprepared)
{
    qortest::Blocks blocks;
    VivraX* v = nullptr;
    EXPECT_EQ(VivraXCreate(0, &qortest::Blocks::Allocate, &blocks, &v), kQorOutOfRange);
    ASSERT_EQ(VivraXCreate(6, &qortest::Blocks::Allocate, &blocks, &v), kQorOk);
    std::vector<float> scratch(kVivraXScratchFloats);
    const std::vector<float> l0 = qortest::WhiteNoise(kN, 0.5f, 5), r0 = qortest::WhiteNoise(kN, 0.5f, 6);
    std::vector<float> l = l0, r = r0;
    ASSERT_EQ(VivraXProcess(*v, l.data(), r.data(), kN, scratch.data()), kQorOk);
    // Unprepared, the block passes without even the default input gain of 0.5.
    EXPECT_EQ(l, l0);
    ASSERT_EQ(VivraXPrepare(*v, 48000, Instance::Set()), kQorOk);
    EXPECT_EQ(VivraXPrepare(*v, 96000, Instance::Set()), kQorInvalid);
    const VivraXFilterSet tooHigh{kLow300, kHigh300, 8, kVivraXSubBassTable}; // above the capacity of 6
    // The module was prepared at 48 kHz before, yet after this refusal it passes audio again: a
    // failed preparation also ends the earlier one.
    ASSERT_EQ(VivraXPrepare(*v, 48000, tooHigh), kQorOutOfRange);
    ASSERT_EQ(VivraXProcess(*v, l.data(), r.data(), kN, scratch.data()), kQorOk);
    EXPECT_EQ(l, l0);
    EXPECT_EQ(r, r0);
    // The buffers hold kN samples, so the length must be refused before any sample is touched.
    EXPECT_EQ(VivraXProcess(*v, l.data(), r.data(), kN + 1, scratch.data()), kQorOutOfRange);
}

TEST(VivraX, EveryPathRunsWithoutAllocatingAndStaysFinite)
{
    Instance in;
    std::vector<std::vector<float>> blocks;
    // Blocks 0 to 3 feed the left channel and 4 to 7 the right. Noise of amplitude 4 lies far
    // above full scale.
    for (uint32_t seed = 0; seed < 8; ++seed)
        blocks.push_back(qortest::WhiteNoise(kN, 4.0f, 7 + seed));
    std::vector<float> l(kN), r(kN);
    // Counting starts after the vectors are built. The assignments in the loop copy equal lengths
    // and reuse the storage already there.
    qortest::AllocationCounter counter;
    // Three modes, two crossover states, three Qor3D modes and two deepra modes make 36
    // combinations on one instance, so each starts from the state that the last one left.
    for (uint32_t mode : {0u, 1u, 2u}) {
        for (uint32_t crossover : {0u, 1u}) {
            for (int32_t qmode : {0, 1, 2}) {
                ASSERT_EQ(VivraXSetEnhanceMode(*in.v, mode), kQorOk);
                VivraXSetCrossoverEnable(*in.v, crossover);
                ASSERT_EQ(VivraXSetQor3DMode(*in.v, qmode), kQorOk);
                for (uint32_t deepraMode : {0u, 1u}) {
                    in.v->deepra->mode = deepraMode;
                    for (int block = 0; block < 4; ++block) {
                        l = blocks[block];
                        r = blocks[block + 4];
                        ASSERT_EQ(VivraXProcess(*in.v, l.data(), r.data(), kN, in.scratch.data()), kQorOk);
                        for (int32_t i = 0; i < kN; ++i)
                            ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i]));
                    }
                }
            }
        }
    }
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
