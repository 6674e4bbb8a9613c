/*
 * Checks the steering decoder, which turns a stereo pair into seven outputs under gains that move
 * in a repeating cycle, together with the logarithm and power approximations. Decode feeds whole
 * signals through an engine in blocks and records the outputs beside the gain of every sample.
 * Tests can then rebuild the matrix from the input and the recorded gains without modelling the
 * detector. Others read the engine's decoder state after the run, since the sequencer position,
 * sums and smoothers persist there between blocks.
 */
#include "dsp/rondix_decoder.hpp"

#include "rondix_fixture.hpp"
#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace qortech {
namespace {

using qortest::RondixEngine;

// Runs the decoder over whole signals in blocks of the given sizes (cycled)
// and keeps the seven outputs and every sample's steering gains.
struct DecodeRun {
    std::array<std::vector<float>, kWorkCount> out;
    std::array<std::vector<float>, kSteeringGainCount> gains;
};

DecodeRun Decode(RondixEngine& e, std::vector<float> l, std::vector<float> r, std::vector<uint32_t> blocks = {48})
{
    // The right signal must be at least as long as the left, whose length sets the frame count.
    // Block sizes must not exceed kRondixBlock, the room in each work buffer, and a list of only
    // zeros would never advance.
    DecodeRun run;
    const size_t frames = l.size();
    for (auto& o : run.out)
        o.resize(frames);
    for (auto& g : run.gains)
        g.resize(frames);
    DecoderScratch scratch{};
    float work[kWorkCount][kRondixBlock];
    float* ptrs[kWorkCount];
    // The decoder takes its outputs as a table of pointers, so each row of the work array is
    // entered once and reused for all blocks.
    for (uint32_t k = 0; k < kWorkCount; ++k)
        ptrs[k] = work[k];
    size_t pos = 0;
    for (size_t b = 0; pos < frames; ++b) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(blocks[b % blocks.size()], frames - pos));
        rondix_decode(rondix_decoder_settings(e.settings()), e.decoder(), l.data() + pos, r.data() + pos, ptrs, scratch,
                      n);
        // The work buffers and the scratch gains hold one block only, so they are copied out
        // before the next call overwrites them.
        for (uint32_t k = 0; k < kWorkCount; ++k)
            std::copy(work[k], work[k] + n, run.out[k].begin() + static_cast<long>(pos));
        // Without the full-surround flag the side gains are the Ls and Rs outputs.
        const bool full = e.settings().fullSurround != 0;
        for (uint32_t g = 0; g < kSteeringGainCount; ++g) {
            const float* from = scratch.gains[g];
            if (!full && g == kGainLs)
                from = work[kWorkLs];
            if (!full && g == kGainRs)
                from = work[kWorkRs];
            std::copy(from, from + n, run.gains[g].begin() + static_cast<long>(pos));
        }
        pos += n;
    }
    return run;
}

TEST(Log2Approx, ExamplePoints)
{
    // The result is log2(x) / 32, so 0.5 would ideally give -0.03125. For 0 the clamped exponent
    // gives -30 / 32 = -0.9375, and adding the value at 0.5, -0.030977, makes -0.968477.
    EXPECT_NEAR(Log2Approx(1.0f), -0.000205f, 1e-6f);
    EXPECT_NEAR(Log2Approx(0.5f), -0.030977f, 1e-6f);
    EXPECT_NEAR(Log2Approx(0.0f), -0.968477f, 1e-6f) << "clamped to 2^-31, normalised with e = -30";
}

TEST(Log2Approx, FollowsLog2Over32BelowOne)
{
    // Each halving below 0.5 moves the result down by exactly 1/32.
    EXPECT_FLOAT_EQ(Log2Approx(0.25f), Log2Approx(0.5f) - 0.03125f);
    for (float x = 0.001f; x < 1.0f; x *= 1.37f)
        EXPECT_NEAR(Log2Approx(x), std::log2(x) / 32.0f, 0.001f) << x;
}

TEST(Exp10Approx, ExamplePoints)
{
    EXPECT_FLOAT_EQ(Exp10Approx(0.0f), 1.0f);
    EXPECT_NEAR(Exp10Approx(-4.0f), 0.0001f, 1e-8f);
    EXPECT_NEAR(Exp10Approx(-0.5f), 0.316228f, 1e-6f);
}

TEST(Exp10Approx, FollowsPowerOfTenOnItsRange)
{
    // The step of 1/16 is exact in binary, so the loop lands on 0 itself and covers both ends of
    // the range. The error is taken relative to the true value, since the results span four
    // decades.
    for (float x = -4.0f; x <= 0.0f; x += 0.0625f) {
        const double want = std::pow(10.0, static_cast<double>(x));
        EXPECT_NEAR(Exp10Approx(x) / want, 1.0, 6e-3) << x;
    }
}

TEST(SteeringSequencer, GainsMoveOnlyOnTheRampPositionsOfEachCycle)
{
    RondixEngine e(48000);
    ASSERT_EQ(e.decoder().period, 139);
    ASSERT_EQ(e.decoder().ramp, 69);
    // Twelve full cycles with unequal channels, so that the gains have something to follow.
    const size_t frames = 139 * 12;
    auto l = qortest::Sine(frames, 700.0, 48000.0, 0.5f);
    auto r = qortest::Sine(frames, 700.0, 48000.0, 0.3f, 0.8);
    const DecodeRun run = Decode(e, l, r);

    for (size_t i = 0; i < 23; ++i)
        for (uint32_t g = 0; g < kSteeringGainCount; ++g)
            EXPECT_NEAR(run.gains[g][i], 0.0f, 1e-6f) << "gains start at 0 after Init";
    size_t moving = 0;
    for (size_t i = 1; i < frames; ++i) {
        // The cycle starts with the first sample after Init. The 69 ramp steps fall on positions
        // 23 to 91; position 22 restarts the ramp from the gain just reached, which may differ by
        // rounding.
        const size_t pos = i % 139;
        for (uint32_t g = 0; g < kSteeringGainCount; ++g) {
            const float d = run.gains[g][i] - run.gains[g][i - 1];
            if (pos == 22)
                EXPECT_LE(std::fabs(d), 1e-6f) << "ramp restart only rounds, sample " << i;
            else if (pos < 23 || pos > 91)
                EXPECT_EQ(d, 0.0f) << "gain " << g << " moved at cycle position " << pos;
            else if (d != 0.0f)
                ++moving;
        }
    }
    // Guards against an empty pass: gains stuck at 0 would meet every check above.
    EXPECT_GT(moving, 0u);
}

TEST(SteeringSequencer, FirstOutputSamplesAreSilent)
{
    RondixEngine e(44100);
    auto l = qortest::WhiteNoise(256, 0.5f, 3);
    auto r = qortest::WhiteNoise(256, 0.5f, 4);
    const DecodeRun run = Decode(e, l, r);
    for (size_t i = 0; i < 22; ++i) {
        EXPECT_EQ(run.out[kWorkL][i], 0.0f) << i;
        EXPECT_EQ(run.out[kWorkC][i], 0.0f) << i;
        EXPECT_EQ(run.out[kWorkSub][i], 0.0f) << i;
    }
    // Well after the start the left output must be alive, otherwise a decoder that never produces
    // sound would pass.
    EXPECT_NE(run.out[kWorkL][40], 0.0f);
}

TEST(SteeringSequencer, SilenceDrivesTheSmoothersFast)
{
    for (uint32_t rate : {32000u, 44100u, 48000u}) {
        RondixEngine e(rate);
        // 1000 samples of silence give the detector several cycles to bring its measure below the
        // threshold. The outputs are ignored; only the state left in the engine matters, and both
        // smoother values are expected to be the same at all three rates.
        const std::vector<float> silence(1000, 0.0f);
        Decode(e, silence, silence);
        EXPECT_LT(e.decoder().m, 0.0007266718f);
        EXPECT_NEAR(e.decoder().c1, 0.279919f, 1e-6f) << rate;
        EXPECT_NEAR(e.decoder().c2, 0.656392f, 1e-6f) << rate;
    }
}

TEST(RondixDecoder, DetectorSumsCoverExactlyOnePeriod)
{
    RondixEngine e(48000);
    const size_t frames = 139 + 20;
    auto l = qortest::WhiteNoise(frames, 0.4f, 5);
    auto r = qortest::WhiteNoise(frames, 0.4f, 6);
    // The detector F1 on the scaled right input, written out here.
    const float c0 = -0.00695628719f, c1 = 0.00695628719f, c2 = 0.933847845f;
    // The filter runs over all samples from the first, although the sum starts later, because its
    // history at sample 2 depends on samples 0 and 1.
    std::vector<float> y(frames);
    float x1 = 0.0f, y1 = 0.0f;
    for (size_t i = 0; i < frames; ++i) {
        const float x = r[i] * 0.63f;
        y[i] = c0 * x + c1 * x1 + c2 * y1;
        x1 = x;
        y1 = y[i];
    }
    // These sizes put the second hand-over inside a block, the one covering samples 96 to 143, so
    // the sum must be latched in the middle of a block.
    Decode(e, l, r, {7, 48, 1, 33});
    // E_R hands over at position 2: the second hand-over (sample 141) latches
    // samples 2 to 140.
    float sum = 0.0f;
    // Samples 2 to 140 are 139 values, exactly one period. The run ends at sample 158, before a
    // third hand-over at 280 could replace the latched sum.
    for (size_t i = 2; i < 141; ++i)
        sum += std::fabs(y[i]);
    EXPECT_FLOAT_EQ(e.decoder().sum[kSumER], sum);
}

TEST(RondixDecoder, BlockSizeIndependent)
{
    for (uint32_t mode : {1u, 2u, 4u, 8u, 17u}) {
        for (uint32_t full : {0u, 1u}) {
            RondixEngine a(44100), b(44100);
            for (RondixEngine* e : {&a, &b}) {
                e->settings().mode = mode;
                e->settings().fullSurround = full;
                // The bypass is set opposite to the surround flag, so both settings of the centre
                // filter are run for each mode.
                e->settings().centreFilterBypass = full ? 0u : 1u;
            }
            auto l = qortest::Programme(3000, 44100.0, 0);
            auto r = qortest::Programme(3000, 44100.0, 1);
            const DecodeRun one = Decode(a, l, r, {48});
            const DecodeRun many = Decode(b, l, r, {5, 48, 17, 1, 2, 31});
            for (uint32_t k = 0; k < kWorkCount; ++k)
                EXPECT_EQ(one.out[k], many.out[k]) << "mode " << mode << " full " << full << " output " << k;
        }
    }
}

TEST(RondixDecoder, MusicModeHasNoCancellation)
{
    RondixEngine e(48000);
    e.settings().mode = kRondixMusic;
    const size_t frames = 2000;
    auto r = qortest::Programme(frames, 48000.0, 1);
    // With a silent left input, whatever appears on the left output can only come from the
    // cancellation term.
    const std::vector<float> l(frames, 0.0f);
    const DecodeRun run = Decode(e, l, r);
    for (size_t i = 0; i < frames; ++i) {
        ASSERT_EQ(run.gains[kGainCancelRight][i], 0.0f);
        ASSERT_EQ(run.gains[kGainCancelLeft][i], 0.0f);
        ASSERT_EQ(run.out[kWorkL][i], 0.0f) << "right leaks into left at " << i;
    }
    EXPECT_EQ(e.decoder().target[kGainCentre], e.decoder().target[kGainSurround]);

    // The mode is left as Init sets it. The left output is then -cancelLeft * R * front gain, so
    // one nonzero sample proves that cancellation is at work.
    RondixEngine cinema(48000);
    const DecodeRun c = Decode(cinema, l, r);
    float leak = 0.0f;
    for (float v : c.out[kWorkL])
        leak = std::max(leak, std::fabs(v));
    EXPECT_GT(leak, 0.0f) << "Cinema removes right from left";
}

TEST(RondixDecoder, MonoModeIgnoresTheRightInput)
{
    for (uint32_t spread : {0u, 1u}) {
        RondixEngine a(48000), b(48000);
        for (RondixEngine* e : {&a, &b}) {
            e->settings().mode = kRondixMono;
            e->settings().spreader.enable = spread;
        }
        auto l = qortest::Programme(1500, 48000.0, 0);
        // The two runs differ only in the right input, noise against a sine, so exact equality of
        // all outputs shows that nothing of it gets through, not even by way of the steering
        // gains.
        const DecodeRun x = Decode(a, l, qortest::WhiteNoise(1500, 0.9f, 1));
        const DecodeRun y = Decode(b, l, qortest::Sine(1500, 300.0, 48000.0));
        for (uint32_t k = 0; k < kWorkCount; ++k)
            EXPECT_EQ(x.out[k], y.out[k]) << "output " << k;
        if (!spread) {
            // Without the spreader both sides carry the same plain copy.
            EXPECT_EQ(x.out[kWorkL], x.out[kWorkR]);
        } else {
            EXPECT_NE(x.out[kWorkL], x.out[kWorkR]) << "the spreader decorrelates the sides";
        }
    }
}

TEST(RondixDecoder, MonoModeSpreadsTheLeftInput)
{
    RondixEngine e(48000);
    e.settings().mode = kRondixMono;
    const size_t frames = 600;
    auto l = qortest::Programme(frames, 48000.0, 0);
    const DecodeRun run = Decode(e, l, std::vector<float>(frames, 0.0f), {48, 11});
    // Both chains written out: y = a*x + s; s = b*y + x, three sections each.
    float sl[3] = {}, sr[3] = {};
    for (size_t i = 0; i < frames; ++i) {
        // Both chains start from the same value, the left input times 0.63 and 0.71, which is
        // 0.4473 for an input of 1. They part only through their coefficients.
        float a = 0.71f * (l[i] * 0.63f), b = a;
        for (int k = 0; k < 3; ++k) {
            const AllPassSection& p = kCenterSpreaderAllPass[k];
            const AllPassSection& q = kCenterSpreaderAllPass[3 + k];
            const float ya = p.a * a + sl[k];
            sl[k] = p.b * ya + a;
            a = ya;
            const float yb = q.a * b + sr[k];
            sr[k] = q.b * yb + b;
            b = yb;
        }
        // The sides are the sum and the difference of the two chains. If the chains were equal,
        // the right output would be 0 and the left one doubled.
        const float gF = run.gains[kGainFront][i];
        ASSERT_FLOAT_EQ(run.out[kWorkL][i], (a + b) * gF) << i;
        ASSERT_FLOAT_EQ(run.out[kWorkR][i], (a - b) * gF) << i;
    }
}

TEST(RondixDecoder, DefaultMatrixFromTheSampleGains)
{
    RondixEngine e(32000);
    const size_t frames = 900;
    auto l = qortest::Programme(frames, 32000.0, 0);
    auto r = qortest::Programme(frames, 32000.0, 2);
    const DecodeRun run = Decode(e, l, r);
    for (size_t i = 0; i < frames; ++i) {
        // 0.63 is the input scale at the default input level. For l = r = 1 both become 0.63, so
        // the centre is 1.008 times its gain and the difference signal in the sub output is 0.
        const float L = l[i] * 0.63f, R = r[i] * 0.63f;
        const auto& g = run.gains;
        // The recorded gain of the same sample is needed, because the gains change within a block
        // during a ramp. The comparisons are exact, so the order of the operations here has to
        // follow the decoder's.
        ASSERT_EQ(run.out[kWorkL][i], (L - g[kGainCancelLeft][i] * R) * g[kGainFront][i]) << i;
        ASSERT_EQ(run.out[kWorkR][i], (R - g[kGainCancelRight][i] * L) * g[kGainFront][i]) << i;
        ASSERT_EQ(run.out[kWorkC][i], (0.8f * L + 0.8f * R) * g[kGainCentre][i]) << i;
        ASSERT_EQ(run.out[kWorkSub][i], (0.8f * L - 0.8f * R) * g[kGainSurround][i]) << i;
        ASSERT_EQ(run.out[kWorkS][i], 0.0f);
    }
    // The side gains leave as Ls and Rs: the last sample's are the
    // sequencer's current ones.
    EXPECT_EQ(run.out[kWorkLs][frames - 1], e.decoder().current[kGainLs]);
    EXPECT_EQ(run.out[kWorkRs][frames - 1], e.decoder().current[kGainRs]);
}

TEST(RondixDecoder, FullSurroundDeliversSignals)
{
    // Music mode: no cancellation, so only the surround pair and the sub
    // change with the flag; the filters are written out here.
    RondixEngine e(44100);
    e.settings().mode = kRondixMusic;
    e.settings().fullSurround = 1;
    const size_t frames = 800;
    auto l = qortest::Programme(frames, 44100.0, 0);
    auto r = qortest::Programme(frames, 44100.0, 3);
    const DecodeRun run = Decode(e, l, r, {48, 5});
    // A is a first-order high-pass, whose opposite input terms cancel a constant. B is the
    // matching low-pass with a gain of about 1 for a constant.
    const float A[3] = {0.874548018f, -0.874548018f, 0.749095976f};
    const float B[3] = {0.123256303f, 0.123256303f, 0.753487527f};
    const float S[5] = {3.2218999e-05f, 6.44379033e-05f, 3.2218999e-05f, 1.983881f, -0.984009922f};
    float ax1 = 0, ay1 = 0, bx1 = 0, by1 = 0;
    // Two identical low-pass sections in series, each holding x[n-1], x[n-2], y[n-1] and y[n-2] in
    // that order.
    float h[2][4] = {};
    for (size_t i = 0; i < frames; ++i) {
        const auto& g = run.gains;
        const float L = l[i] * 0.63f, R = r[i] * 0.63f;
        // The surround gain is applied before the filters, so their history holds the steered
        // signal; the side and cross gains come after them.
        const float s = (0.8f * L - 0.8f * R) * g[kGainSurround][i];
        const float a = A[0] * s + A[1] * ax1 + A[2] * ay1;
        const float b = B[0] * s + B[1] * bx1 + B[2] * by1;
        ax1 = bx1 = s;
        ay1 = a;
        by1 = b;
        // The sub is taken from the sum of the inputs and carries no steering gain. Without the
        // flag the same output holds the steered difference instead.
        float x = 0.8f * L + 0.8f * R;
        for (auto& st : h) {
            const float y = S[0] * x + S[1] * st[0] + S[2] * st[1] + S[3] * st[2] + S[4] * st[3];
            st[1] = st[0];
            st[0] = x;
            st[3] = st[2];
            st[2] = y;
            x = y;
        }
        // Each side gets the low band by its own gain and the high band by a cross gain, so the
        // two differ only in these gains.
        ASSERT_FLOAT_EQ(run.out[kWorkLs][i], b * g[kGainLs][i] + a * g[kGainCrossA][i]) << i;
        ASSERT_FLOAT_EQ(run.out[kWorkRs][i], a * g[kGainCrossB][i] + b * g[kGainRs][i]) << i;
        ASSERT_FLOAT_EQ(run.out[kWorkSub][i], x) << i;
        ASSERT_EQ(run.out[kWorkL][i], L * g[kGainFront][i]);
    }
}

TEST(RondixDecoder, FoldDownMovesTheCentreIntoTheFronts)
{
    RondixEngine plain(48000), folded(48000);
    folded.settings().centreFoldDown = 1;
    auto l = qortest::Programme(700, 48000.0, 0);
    auto r = qortest::Programme(700, 48000.0, 1);
    const DecodeRun p = Decode(plain, l, r);
    const DecodeRun f = Decode(folded, l, r);
    for (size_t i = 0; i < 700; ++i) {
        // The steering is the same in both runs, so the folded fronts can be rebuilt from the
        // plain ones: a centre sample of 0.5 adds 0.355 to each side, and the centre output itself
        // is emptied.
        ASSERT_EQ(f.out[kWorkC][i], 0.0f);
        ASSERT_EQ(f.out[kWorkL][i], p.out[kWorkL][i] + 0.71f * p.out[kWorkC][i]);
        ASSERT_EQ(f.out[kWorkR][i], p.out[kWorkR][i] + 0.71f * p.out[kWorkC][i]);
    }
}

TEST(RondixDecoder, InputLevelIsRaisedToItsFloorAtLoad)
{
    RondixEngine e(48000);
    e.settings().inputLevel = 0.01f;
    CenterSpreaderState& sp = e.ctx->coefficients.spreader;
    // Loading corrects the setting in place and derives the scale from the corrected value: 0.63 *
    // 0.126 is 0.07938, where the level 0.01 as given would have made it 0.0063.
    rondix_decoder_load(e.settings(), e.decoder(), sp, 48000);
    EXPECT_FLOAT_EQ(e.settings().inputLevel, 0.126f);
    EXPECT_FLOAT_EQ(e.decoder().inputScale, 0.63f * 0.126f);
}

} // namespace
} // namespace qortech
