/*
 * Checks the headphone virtualizer against filters and gains written out in plain float loops, or
 * against a second engine set up differently. A test builds an engine for a sample rate, adjusts
 * its settings and sends six channels through Virtualize, whose left and right buffers hold the
 * two ear signals afterwards. Filter and delay history stays in the engine from block to block, so
 * each setting or block pattern being compared gets an engine of its own. Bit-exact checks stand
 * beside small tolerances where the order of the float additions may differ.
 */
#include "effects/rondix/headphone_virtualizer.hpp"

#include "rondix_fixture.hpp"
#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace qortech {
namespace {

using qortest::RondixEngine;

// The values index Channels, so they must run from 0 to 5 without gaps; some tests fill the six
// channels by plain number.
enum Ch { L, R, Ls, Rs, C, Sub };
using Channels = std::array<std::vector<float>, 6>;

Channels Silent(size_t frames)
{
    Channels c;
    for (auto& v : c)
        v.assign(frames, 0.0f);
    return c;
}

// Runs the virtualizer over whole signals in blocks of the given sizes.
Channels Virtualize(RondixEngine& e, Channels in, std::vector<uint32_t> blocks = {48})
{
    VirtualizerScratch scratch{};
    const size_t frames = in[0].size();
    size_t pos = 0;
    // The size list repeats until the signal is used up, and the last block is cut to fit: 120
    // frames with {48, 13} run as 48, 13, 48 and 11. The list must not be empty, since its size is
    // the divisor here.
    for (size_t b = 0; pos < frames; ++b) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(blocks[b % blocks.size()], frames - pos));
        // The ear signals replace the left and right channels in place. The channels came in by
        // value, so the caller's copy stays dry and can feed the reference filters afterwards.
        headphone_virtualize(e.settings(), in[L].data() + pos, in[R].data() + pos, in[Ls].data() + pos,
                             in[Rs].data() + pos, in[C].data() + pos, in[Sub].data() + pos, scratch, n);
        pos += n;
    }
    return in;
}

// y = c0*x + c1*x[n-1] + c2*x[n-2] + c3*y[n-1] + c4*y[n-2], written out.
std::vector<float> Biquad(const float* c, const std::vector<float>& x)
{
    // The feedback terms are added, so the tables carry c3 and c4 with that sign. History starts
    // at 0, as in a fresh engine.
    std::vector<float> y(x.size());
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        y[i] = c[0] * x[i] + c[1] * x1 + c[2] * x2 + c[3] * y1 + c[4] * y2;
        x2 = x1;
        x1 = x[i];
        y2 = y1;
        y1 = y[i];
    }
    return y;
}

// The headphone sets of each rate, copied from the design tables.
struct RateCase {
    uint32_t rate;
    // Delay of the cross-feed in samples, roughly 0.54 ms at every rate: 17 at 32000 Hz is 0.53
    // ms, 26 at 48000 Hz is 0.54 ms.
    uint32_t delay;
    // A and B are parallel filters: both take the same input and their outputs are summed.
    float frontA[5], frontB[5], surroundA[5], surroundB[5];
};
const RateCase kRates[] = {
    {32000,
     17,
     {0.495138824f, -0.965185821f, 0.495138824f, 1.93037164f, -0.980555296f},
     {0.23393406f, 0.0f, -0.23393406f, 1.20268977f, -0.668178618f},
     {0.0807342008f, 0.0f, -0.0807342008f, 1.5102092f, -0.741650522f},
     {0.541520178f, 1.07660854f, 0.541520178f, -1.53801215f, -0.547200501f}},
    {44100,
     24,
     {0.496463239f, -0.97965312f, 0.496463239f, 1.95930624f, -0.985852957f},
     {0.176887304f, 0.0f, -0.176887304f, 1.48773122f, -0.749096036f},
     {0.578713238f, 0.5544402f, 0.578713238f, -0.792057455f, -0.653466344f},
     {0.0605463833f, 0.0f, -0.0605463833f, 1.67895007f, -0.806251585f}},
    {48000,
     26,
     {0.496748745f, -0.982283115f, 0.496748745f, 1.96456623f, -0.986994982f},
     {0.164034471f, 0.0f, -0.164034471f, 1.54375708f, -0.767327011f},
     {0.0560378768f, 0.0f, -0.0560378768f, 1.71222889f, -0.820678771f},
     {0.587190628f, 0.376976103f, 0.587190628f, -0.538537264f, -0.677687407f}},
};

// After Init Voxlift and Crestal sit at level 0; Lowvane is switched off so
// only the binaural core shapes the outputs.
RondixEngine CoreOnly(uint32_t rate)
{
    RondixEngine e(rate);
    e.settings().lowvane.enable = 0;
    return e;
}

TEST(BinauralCore, ImpulseOnOneSideReachesTheOtherEarAtHalfLevelAfterD)
{
    for (const RateCase& rc : kRates) {
        for (Ch side : {L, Ls}) {
            RondixEngine e = CoreOnly(rc.rate);
            Channels in = Silent(120);
            // A unit impulse makes the own ear show the sum of the two impulse responses and the
            // other ear the bare delay line. The tail crosses the block borders at 48, 61 and 109,
            // so lost filter history would show.
            in[side][0] = 1.0f;
            const Channels out = Virtualize(e, in, {48, 13});
            const bool front = side == L;
            const auto a = Biquad(front ? rc.frontA : rc.surroundA, in[side]);
            const auto b = Biquad(front ? rc.frontB : rc.surroundB, in[side]);
            for (size_t i = 0; i < 120; ++i) {
                EXPECT_NEAR(out[L][i], a[i] + b[i], 1e-6f) << rc.rate << " own ear, sample " << i;
                // Compared exactly: the other ear gets the unfiltered impulse times 0.5 at sample
                // rc.delay, for example 26 at 48000 Hz, and true zeros elsewhere.
                EXPECT_EQ(out[R][i], i == rc.delay ? 0.5f : 0.0f) << rc.rate << " other ear, sample " << i;
            }
        }
    }
}

TEST(BinauralCore, SubReachesBothEarsUnfilteredAndCentreThroughTheFrontFilters)
{
    const RateCase& rc = kRates[2];
    RondixEngine e = CoreOnly(rc.rate);
    Channels in = Silent(200);
    // Left, right and the surrounds stay silent, so no cross-feed can hide a difference between
    // the ears.
    in[Sub] = qortest::WhiteNoise(200, 0.5f, 9);
    in[C] = qortest::WhiteNoise(200, 0.5f, 10);
    const Channels out = Virtualize(e, in);
    const auto a = Biquad(rc.frontA, in[C]);
    const auto b = Biquad(rc.frontB, in[C]);
    for (size_t i = 0; i < 200; ++i) {
        EXPECT_EQ(out[L][i], out[R][i]) << "centre and sub are the same in both ears";
        EXPECT_NEAR(out[L][i], 0.71f * in[Sub][i] + (a[i] + b[i]), 1e-6f) << i;
    }
}

TEST(HeadphoneVirtualizer, VoxliftLiftsTheCentreBeforeTheCore)
{
    const RateCase& rc = kRates[0];
    RondixEngine e = CoreOnly(rc.rate);
    e.settings().voxlift.level = 0.5f;
    Channels in = Silent(300);
    in[C] = qortest::Programme(300, 32000.0, 2);
    const Channels out = Virtualize(e, in, {48, 9});
    // C + firstorder(C) * level with y = c0*x + s; s = c2*x + c1*y.
    const float c0 = 1.86281645f, c1 = 0.867239654f, c2 = -1.86281645f;
    std::vector<float> lifted(300);
    float st = 0.0f;
    // With c2 = -c0 a constant input dies out, so the lift acts on the changing part of the
    // centre. On the first sample y is 1.8628 * x, and at level 0.5 the lifted value is about
    // 1.931 * x.
    for (size_t i = 0; i < 300; ++i) {
        const float x = in[C][i];
        const float y = c0 * x + st;
        st = c2 * x + c1 * y;
        lifted[i] = x + y * 0.5f;
    }
    const auto a = Biquad(rc.frontA, lifted), b = Biquad(rc.frontB, lifted);
    for (size_t i = 0; i < 300; ++i) {
        EXPECT_NEAR(out[L][i], a[i] + b[i], 1e-5f) << i;
        EXPECT_EQ(out[L][i], out[R][i]);
    }
}

TEST(BinauralCore, CrossFeedTakesTheChannelsBeforeTheCentreIsAdded)
{
    const RateCase& rc = kRates[1];
    RondixEngine e = CoreOnly(rc.rate);
    Channels in = Silent(150);
    in[L] = qortest::WhiteNoise(150, 0.5f, 1);
    in[R] = qortest::WhiteNoise(150, 0.5f, 2);
    in[C] = qortest::WhiteNoise(150, 0.5f, 3);
    in[Rs] = qortest::WhiteNoise(150, 0.5f, 4);
    const Channels out = Virtualize(e, in, {7, 48});
    std::vector<float> rc_in(150), rs = in[Rs];
    for (size_t i = 0; i < 150; ++i)
        rc_in[i] = in[R][i] + in[C][i];
    // Right and centre pass through the same front filters, and filtering is linear, so one run
    // over their sum stands for both.
    const auto fa = Biquad(rc.frontA, rc_in), fb = Biquad(rc.frontB, rc_in);
    const auto sa = Biquad(rc.surroundA, rs), sb = Biquad(rc.surroundB, rs);
    for (size_t i = 0; i < 150; ++i) {
        // The delayed term holds the left input alone. If the centre were mixed in before the
        // cross-feed, its noise would appear here too and break the comparison from sample 24 on.
        const float dL = i >= rc.delay ? in[L][i - rc.delay] * 0.5f : 0.0f;
        const float want = (sa[i] + sb[i]) + (fa[i] + fb[i]) + dL;
        EXPECT_NEAR(out[R][i], want, 2e-6f) << i;
    }
}

TEST(HeadphoneVirtualizer, DisabledGivesLeftAndRightTimesItsGain)
{
    RondixEngine e(48000);
    e.settings().virtualizerEnable = 0;
    Channels in = Silent(100);
    // The surrounds, centre and sub carry noise as well, so the exact comparison also proves that
    // none of them reaches the ears in this state.
    for (uint32_t k = 0; k < 6; ++k)
        in[k] = qortest::WhiteNoise(100, 0.5f, k + 1);
    const Channels out = Virtualize(e, in);
    for (size_t i = 0; i < 100; ++i) {
        EXPECT_EQ(out[L][i], in[L][i] * 0.71f);
        EXPECT_EQ(out[R][i], in[R][i] * 0.71f);
    }
}

TEST(HeadphoneVirtualizer, DisabledCoreStillRunsTheDetailStages)
{
    RondixEngine e(48000);
    e.settings().coreEnable = 0;
    e.settings().lowvane.enable = 0;
    Channels in = Silent(100);
    in[L] = qortest::WhiteNoise(100, 0.5f, 1);
    in[R] = qortest::WhiteNoise(100, 0.5f, 2);
    // The centre noise must not turn up in the output, because mixing it in belongs to the core
    // that is off here.
    in[C] = qortest::WhiteNoise(100, 0.5f, 3);
    Channels out = Virtualize(e, in);
    for (size_t i = 0; i < 100; ++i)
        ASSERT_EQ(out[L][i], in[L][i] * 0.71f) << "Crestal at level 0 adds nothing";

    // Crestal at level 0.25 adds its high-passed copy at unit gain.
    RondixEngine d(48000);
    d.settings().coreEnable = 0;
    d.settings().lowvane.enable = 0;
    d.settings().crestalLeft.level = 0.25f;
    out = Virtualize(d, in);
    const float hp[5] = {0.816103458f, -1.63220692f, 0.816103458f, 1.62366855f, -0.640745401f};
    std::vector<float> scaled(100);
    // The detail filter is fed after the 0.71 gain, not with the raw input. On the first sample
    // the output is therefore scaled * (1 + 0.816).
    for (size_t i = 0; i < 100; ++i)
        scaled[i] = in[L][i] * 0.71f;
    const auto detail = Biquad(hp, scaled);
    for (size_t i = 0; i < 100; ++i)
        EXPECT_NEAR(out[L][i], scaled[i] + detail[i], 1e-5f) << i;
}

TEST(HeadphoneVirtualizer, EachCrestalSideIsIndependentOfTheOther)
{
    // Both sides together and one side alone give that side the same detail.
    RondixEngine both(32000), rightOnly(32000);
    for (RondixEngine* e : {&both, &rightOnly}) {
        e->settings().crestalLeft.level = 0.3f;
        e->settings().crestalRight.level = 0.2f;
        e->settings().lowvane.enable = 0; // the bass stage would couple the sides
    }
    // The core stays on, so the left input still reaches the right ear through the cross-feed. The
    // right outputs can only match if the left detail is not part of what is fed across; the left
    // outputs must differ, or the switch did nothing.
    rightOnly.settings().crestalLeft.enable = 0;
    Channels in = Silent(500);
    in[L] = qortest::Programme(500, 32000.0, 0);
    in[R] = qortest::Programme(500, 32000.0, 1);
    const Channels x = Virtualize(both, in, {48, 7});
    const Channels y = Virtualize(rightOnly, in, {48, 7});
    EXPECT_EQ(x[R], y[R]);
    EXPECT_NE(x[L], y[L]);
}

TEST(HeadphoneVirtualizer, SkipFlagLeavesTheChannelsAlone)
{
    RondixEngine e(48000);
    // Unlike virtualizerEnable = 0, which still applies the 0.71 gain, this flag must leave the
    // samples bit for bit as they were.
    e.settings().virtualizerSkip = 1;
    Channels in = Silent(64);
    in[L] = qortest::WhiteNoise(64, 0.5f, 1);
    in[R] = qortest::WhiteNoise(64, 0.5f, 2);
    const Channels out = Virtualize(e, in);
    EXPECT_EQ(out[L], in[L]);
    EXPECT_EQ(out[R], in[R]);
}

TEST(HeadphoneVirtualizer, BlockSizeIndependentWithEveryStage)
{
    RondixEngine a(44100), b(44100);
    for (RondixEngine* e : {&a, &b}) {
        e->settings().voxlift.level = 0.5f;
        e->settings().crestalLeft.level = 0.1f;
        e->settings().crestalRight.level = 0.1f;
    }
    Channels in = Silent(2000);
    for (uint32_t k = 0; k < 6; ++k)
        in[k] = qortest::Programme(2000, 44100.0, k);
    const Channels x = Virtualize(a, in, {48});
    // The sizes fall on both sides of the 24-sample delay at 44100 Hz, so the delay line is read
    // both within a block and across several short ones. Equality is exact: splitting the signal
    // may not even change the rounding.
    const Channels y = Virtualize(b, in, {1, 5, 48, 26, 27, 3});
    EXPECT_EQ(x[L], y[L]);
    EXPECT_EQ(x[R], y[R]);
}

TEST(HeadphoneVirtualizer, LowvaneAddsItsBassToBothEars)
{
    RondixEngine with(48000), without(48000);
    without.settings().lowvane.enable = 0;
    Channels in = Silent(4800);
    in[L] = qortest::Sine(4800, 50.0, 48000.0, 0.3f);
    in[R] = in[L];
    const Channels x = Virtualize(with, in);
    const Channels y = Virtualize(without, in);
    double ex = 0, ey = 0;
    // Only the second half is measured, to let the filters settle. Its 2400 samples are 2.5
    // periods of the 50 Hz tone, a whole number of half periods, so the energy does not depend on
    // the phase.
    for (size_t i = 2400; i < 4800; ++i) {
        ex += static_cast<double>(x[L][i]) * x[L][i];
        ey += static_cast<double>(y[L][i]) * y[L][i];
        ASSERT_EQ(x[L][i], x[R][i]);
    }
    EXPECT_GT(ex, ey * 1.2) << "the bass stage lifts a 50 Hz tone";
}

} // namespace
} // namespace qortech
