// The Ambra block chain: bypass downmix, the stereo-source and multichannel
// paths against independent computations on short fixtures, and whole-chain
// properties (block-size independence, in-place processing, every layout).
#include "ambra_host.hpp"

#include "framework/channels.hpp"
#include "support/alloc_counter.hpp"
#include "support/simd_forms.hpp"

#include <cmath>
#include <cstring>
#include <functional>

namespace ambratest {
namespace {

using qortech::kAmbraTables48000;

// Independent one-sample forms of the chain's sections.
struct FirstOrder {
    // The single state holds c2 * x + c1 * y for the next sample, so an instance must see each
    // sample exactly once and in order. The feedback term is added, which means c1 carries its own
    // sign.
    qortech::FirstOrderSection c;
    float s = 0.0f;
    float operator()(float x)
    {
        const float y = c.c0 * x + s;
        s = c.c2 * x + c.c1 * y;
        return y;
    }
};
// Two-state counterpart of FirstOrder, with the same calling rule: one call per sample, in order,
// and a new instance for each signal that is filtered.
struct Biquad {
    qortech::BiquadSection c;
    float s0 = 0.0f, s1 = 0.0f;
    float operator()(float x)
    {
        const float y = c.c0 * x + s0;
        // s0 has to be updated before s1, because it takes in the s1 left by the previous sample.
        s0 = c.c1 * y + c.c2 * x + s1;
        s1 = c.c3 * y + c.c4 * x;
        return y;
    }
};

// Every stage that is not under test switched off, unit input gain.
void Plain(QorTech_AMBR& fx)
{
    // ASSERT_TRUE returns from this helper alone, so a name that is refused is reported while the
    // calling test runs on.
    for (const char* name :
         {"AMBR-Lowvane Enable", "AMBR-Lowvane Sub Enable", "AMBR-Voxlift Enable", "AMBR-Crestal Enable",
          "AMBR-Crestal Center Enable", "AMBR-Qor 3D Enable", "AMBR-ELEVO Enable", "AMBR-Limiter Enable"})
        ASSERT_TRUE(fx.SetParameter(name, 0)) << name;
    // The value is in decibels and a new instance holds -6, which would scale all the expected
    // values in the tests that use this helper.
    ASSERT_TRUE(fx.SetParameter("AMBR-Input Gain", 0));
}

bool Finite(const std::vector<float>& v)
{
    for (float x : v)
        if (!std::isfinite(x))
            return false;
    return true;
}

// fmax ignores a NaN operand, so a NaN sample leaves the peak where it was. A test that must
// exclude NaN has to ask Finite as well.
float Peak(const std::vector<float>& v)
{
    float p = 0.0f;
    for (float x : v)
        p = std::fmax(p, std::fabs(x));
    return p;
}

// --- bypass ------------------------------------------------------------------

TEST(AmbraBypass, DownmixFollowsTheLayout)
{
    const size_t frames = 200;
    const Signals in = Programme51(frames);
    // Internal order views of the host ids.
    enum { L = 0, R = 1, C = 2, Sub = 3, Ls = 4, Rs = 5, S = 6 };
    // Each row says which inputs the mode lets into the downmix. Mode 8 takes the mains alone,
    // mode 0 the centre and subwoofer without the mains, and mode 7 takes everything.
    struct Case {
        uint32_t mode;
        bool centre, surround, back, sub, mains;
    } cases[] = {
        {6, true, true, false, true, true},   {8, false, false, false, false, true},
        {0, true, false, false, true, false}, {2, false, false, true, true, true},
        {7, true, true, true, true, true},    {11, true, true, false, false, true},
    };
    for (const Case& c : cases) {
        QorTech_AMBR fx;
        ASSERT_TRUE(fx.SetParameter("AMBR-Process Enable", 0));
        // The code is written straight into the settings because the parameter offers just four
        // value strings, fewer than the modes tried here. It has to be in place before Init.
        fx.Engine()->settings.inputMode = c.mode;
        ASSERT_TRUE(fx.Init(7, 48000));
        // Calls of 37 frames do not line up with blocks of 16, and the 200 frames end in a short
        // call of 15.
        const Output r = Process(fx, in, {37});
        // The mains are weighted by g once. The other channels take g and then k, about 0.504
        // together, so a centre sample of 0.5 adds about 0.252 to both sides.
        const float g = 0.71f, k = 0.71f;
        for (size_t i = 0; i < frames; ++i) {
            float ls = in[Ls][i], rs = in[Rs][i];
            // With 0.2 in both surrounds and 0.5 in the subwoofer this gives 0.1 on the left and
            // -0.1 on the right. The subwoofer is not added again, as its flag is off for this
            // mode.
            if (c.mode == 11) { // the surrounds are modulated by the subwoofer first
                ls = ls * in[Sub][i];
                rs = -(rs * in[Sub][i]);
            }
            float l = c.mains ? g * in[L][i] : 0.0f;
            float rr = c.mains ? g * in[R][i] : 0.0f;
            // The comparison below is exact, so the contributions must be added in this order
            // (centre, surround, back, subwoofer) and each product grouped as (sample * g) * k.
            // Regrouping could change the last bit.
            if (c.centre) {
                l = l + (in[C][i] * g) * k;
                rr = rr + (in[C][i] * g) * k;
            }
            if (c.surround) {
                l = l + (ls * g) * k;
                rr = rr + (rs * g) * k;
            }
            if (c.back) {
                l = l + (in[S][i] * g) * k;
                rr = rr + (in[S][i] * g) * k;
            }
            if (c.sub) {
                l = l + (in[Sub][i] * g) * k;
                rr = rr + (in[Sub][i] * g) * k;
            }
            ASSERT_EQ(r.out[0][i], l) << "mode " << c.mode << " frame " << i;
            ASSERT_EQ(r.out[1][i], rr) << "mode " << c.mode << " frame " << i;
        }
        // Seven channels were announced to Init, yet the bypass still has to clear the outputs
        // beyond left and right.
        for (uint32_t id = 2; id < 6; ++id)
            EXPECT_EQ(Peak(r.out[id]), 0.0f) << "mode " << c.mode << " id " << id;
    }
}

// --- stereo-source path ------------------------------------------------------

struct StereoFixture : ::testing::Test {
    // The framework builds a new fixture for each test, so parameters set in one never reach the
    // next. SetUp leaves Init to the tests, which first finish their settings and then choose a
    // channel count.
    QorTech_AMBR fx;
    Signals in = Programme51(300);
    void SetUp() override
    {
        Plain(fx);
        ASSERT_TRUE(SetString(fx, "AMBR-Input Mode", "AMBR-2_0_1"));
        ASSERT_TRUE(SetString(fx, "AMBR-Output Mode", "AMBR-2_0_0"));
    }
};

TEST_F(StereoFixture, Qor3DStereoWithoutSpaceIsACentredMonoImage)
{
    ASSERT_TRUE(fx.SetParameter("AMBR-Qor 3D Enable", 1));
    ASSERT_TRUE(fx.SetParameter("AMBR-Qor 3D Space Level", 0));
    // A centre level of 50 becomes the factor 0.5 on the mono sum below, and a space level of 0
    // leaves no side signal, so both outputs are equal.
    ASSERT_TRUE(fx.SetParameter("AMBR-Qor 3D Center Level", 50));
    ASSERT_TRUE(fx.Init(6, 48000));
    const Output r = Process(fx, in, {16});
    for (size_t i = 0; i < in[0].size(); ++i) {
        // This input mode adds the subwoofer at full weight to both sides, so the mono sum holds
        // it twice. Left 0.2, right 0.1 and subwoofer 0.05 give 0.25 and 0.15, a sum of 0.4 and an
        // output of 0.2 on each side.
        const float l = in[0][i] + in[3][i];
        const float rr = in[1][i] + in[3][i];
        const float m = l + rr;
        ASSERT_EQ(r.out[0][i], m * 0.5f) << i;
        ASSERT_EQ(r.out[1][i], m * 0.5f) << i;
    }
    for (uint32_t id = 2; id < 6; ++id)
        EXPECT_EQ(Peak(r.out[id]), 0.0f) << id;
}

TEST_F(StereoFixture, LimiterPadsLimitsAndRestores)
{
    ASSERT_TRUE(fx.SetParameter("AMBR-Limiter Enable", 1));
    ASSERT_TRUE(fx.SetParameter("AMBR-Limiter Level", 60));
    // A loud burst: the first sample at 2.0 lands on the single-sample example.
    for (auto& ch : in)
        ch.assign(ch.size(), 0.0f);
    // All channels were cleared first because the subwoofer would otherwise be added to both mains
    // and the expected gain would no longer follow from these two sines alone.
    in[0] = qortest::Sine(300, 700.0, 48000.0, 3.0f, M_PI / 2);
    in[1] = qortest::Sine(300, 300.0, 48000.0, 1.5f);
    in[0][0] = 2.0f;
    ASSERT_TRUE(fx.Init(2, 48000));
    const Output r = Process(fx, in, {5});
    // The chain scales by 0.25 before the limiter and by 4 after it. So 2.0 enters as 0.5, exceeds
    // the threshold by 0.25, is multiplied by 0.95 to 0.475 and leaves as 1.9.
    EXPECT_EQ(r.out[0][0], 4.0f * ((1.0f - (0.5f - 0.25f) * 0.2f) * 0.5f)) << "0.475 before the factor 4";
    float g = 1.0f;
    // Level 60 puts the lowest gain at 1 - 0.6 * 0.75 = 0.55.
    const float level = 60 * 0.01f;
    for (size_t i = 0; i < in[0].size(); ++i) {
        const float x = 0.25f * in[0][i], y = 0.25f * in[1][i];
        float a = x * g, b = y * g;
        const float p = std::fmax(std::fabs(a), std::fabs(b));
        // On a quiet sample a and b keep the gain from before the recovery step, so the raised
        // gain first applies to the next sample.
        if (p <= 0.25f) {
            if (g < 1.0f)
                g = std::fmin(g * kAmbraTables48000.limiterRecovery + g, 1.0f);
        } else {
            // Above the threshold the order is reversed: the gain is lowered first and then
            // applied to the sample that caused it. The limiter therefore has no delay.
            g = std::fmax((1.0f - (p - 0.25f) * 0.2f) * g, level * -0.75f + 1.0f);
            a = g * x;
            b = g * y;
        }
        ASSERT_EQ(r.out[0][i], 4.0f * a) << i;
        ASSERT_EQ(r.out[1][i], 4.0f * b) << i;
    }
    // Shows that the limiter was still holding the gain down at the end, so the loop did not
    // merely compare a signal passed through at unit gain.
    EXPECT_LT(g, 1.0f);
}

TEST_F(StereoFixture, StereoSubOutputIsTheLowPassedInvertedMidOfTheMains)
{
    ASSERT_TRUE(SetString(fx, "AMBR-Output Mode", "AMBR-2_0_1"));
    ASSERT_TRUE(SetString(fx, "AMBR-Sub Crossover Frequency", "AMBR-120Hz"));
    // With these two stages on, the mains differ from the inputs. Deriving the expected subwoofer
    // from the rendered mains then shows that it is taken after both stages.
    ASSERT_TRUE(fx.SetParameter("AMBR-Qor 3D Enable", 1));
    ASSERT_TRUE(fx.SetParameter("AMBR-ELEVO Enable", 1));
    ASSERT_TRUE(fx.Init(6, 48000));
    const Output r = Process(fx, in, {37});
    // Row 1 is the 120 Hz choice made above; the two must be changed together.
    Biquad lp{kAmbraTables48000.subLowPass[1]};
    for (size_t i = 0; i < in[0].size(); ++i) {
        // The filter starts from zero state, as the chain does after Init, and runs over the whole
        // signal although the host cuts it into calls of 37 frames.
        const float mid = 0.5f * r.out[1][i] + 0.5f * r.out[0][i];
        ASSERT_EQ(r.out[3][i], -lp(mid)) << i;
    }
    // Rules out a match between two silent signals.
    EXPECT_GT(Peak(r.out[3]), 0.0f);
}

// A block whose output is not finite restarts the chain where it ends: what
// follows is what a fresh instance renders from that grid block's end on,
// whether the block lies inside a long call or is a call of its own, on the
// stereo and the headphone output (every stage on, limiter off).
TEST(AmbraStereoSource, AnOverflowingBlockRestartsTheChainAtItsEnd)
{
    // Sample 160 is the start of the eleventh block of 16, so the overflow fills one grid block
    // exactly, from 160 to 175.
    const size_t frames = 600, bad = 160, next = bad + 16;
    Signals in = Programme51(frames);
    // Each value is finite by itself, as a float reaches about 3.4e38, but the sum of the two
    // sides is not.
    for (size_t i = bad; i < next; ++i)
        in[0][i] = in[1][i] = 3.0e38f; // left + right overflows
    // The fresh instance gets the last 424 frames, so its first sample matches sample 176 of the
    // full run.
    Signals tail = in;
    for (std::vector<float>& ch : tail)
        ch.erase(ch.begin(), ch.begin() + next);
    for (const char* output : {"AMBR-2_0_0", "AMBR-Headphone"}) {
        auto make = [&](QorTech_AMBR& fx) {
            ASSERT_TRUE(SetString(fx, "AMBR-Input Mode", "AMBR-2_0_1"));
            ASSERT_TRUE(SetString(fx, "AMBR-Output Mode", output));
            ASSERT_TRUE(fx.SetParameter("AMBR-Input Gain", 0));
            ASSERT_TRUE(fx.SetParameter("AMBR-Limiter Enable", 0));
            ASSERT_TRUE(fx.Init(2, 48000));
        };
        QorTech_AMBR whole, blocks, fresh;
        make(whole);
        make(blocks);
        make(fresh);
        // One call of 600 frames puts the bad block inside a long call, while calls of 16 make it
        // a call of its own.
        const Output a = Process(whole, in, {frames});
        const Output b = Process(blocks, in, {16});
        const Output t = Process(fresh, tail, {frames});
        for (uint32_t ch = 0; ch < 2; ++ch) {
            const std::vector<float> hit(a.out[ch].begin() + bad, a.out[ch].begin() + next);
            EXPECT_FALSE(Finite(hit)) << output << " channel " << ch << ": the block overflows";
            EXPECT_EQ(std::vector<float>(a.out[ch].begin() + next, a.out[ch].end()), t.out[ch]) << output << " " << ch;
            // The bits are compared here because the range includes the overflowing block, where a
            // NaN would differ from itself under ==. The range after the block, checked above, can
            // use ordinary equality.
            EXPECT_EQ(std::memcmp(a.out[ch].data(), b.out[ch].data(), frames * sizeof(float)), 0)
                << output << " " << ch;
            EXPECT_GT(Peak(t.out[ch]), 0.0f);
        }
    }
}

// --- multichannel path ---------------------------------------------------------

TEST(AmbraMultichannel, SpatialStageOnTheFrontDifference)
{
    QorTech_AMBR fx;
    Plain(fx);
    ASSERT_TRUE(SetString(fx, "AMBR-Output Mode", "AMBR-2_2_0"));
    ASSERT_TRUE(fx.Init(6, 48000));
    Signals in = Silence(160);
    // With noise on the left and silence on the right, the front difference and the front sum are
    // both just the left sample.
    in[0] = qortest::WhiteNoise(160, 0.5f, 3);
    const Output r = Process(fx, in, {16});
    // The sections are chained: sp1 feeds sp2 and sp3, and each keeps its own state, so each must
    // run once per sample.
    FirstOrder sp1{kAmbraTables48000.sp1}, sp2{kAmbraTables48000.sp2}, sp3{kAmbraTables48000.sp3};
    for (size_t i = 0; i < 160; ++i) {
        const float x = in[0][i];
        const float d1 = sp1(0.63f * x);
        const float t = d1;
        // The sum is built in two steps to keep the rounding order that the exact comparison
        // needs.
        float d = 1.41f * sp2(d1) + 0.5f * t;
        d = d + sp3(t);
        const float ctr = 0.1f * x; // 3/2/1 has a centre: 0.1 of the front sum
        // The difference is added on the left and subtracted on the right, while the direct part
        // and the centre share keep their sign. The silent right input leaves -d + ctr on that
        // side.
        ASSERT_EQ(r.out[0][i], 0.126f * x + d + ctr) << i;
        ASSERT_EQ(r.out[1][i], 0.126f * 0.0f - d + ctr) << i;
    }
    for (uint32_t id : {2u, 3u, 4u, 5u})
        EXPECT_EQ(Peak(r.out[id]), 0.0f) << id;
}

// Surround-only input: the surround filters, then either separate surround
// outputs or (output mode 3) the surrounds folded into the mains.
TEST(AmbraMultichannel, SurroundStageAndFoldingIntoTheMains)
{
    const size_t frames = 150;
    Signals in = Silence(frames);
    in[4] = qortest::WhiteNoise(frames, 0.5f, 5); // left surround only
    for (const char* mode : {"AMBR-2_2_0", "AMBR-2_0_0"}) {
        QorTech_AMBR fx;
        Plain(fx);
        ASSERT_TRUE(fx.SetParameter("AMBR-Surround Level", 40));
        ASSERT_TRUE(SetString(fx, "AMBR-Output Mode", mode));
        ASSERT_TRUE(fx.Init(6, 48000));
        // Calls alternate between 5 and 16 frames, so filter states have to carry over calls that
        // end inside a block.
        const Output r = Process(fx, in, {5, 16});
        const bool folded = std::string(mode) == "AMBR-2_0_0";
        // Both sets filter the same x here, since the right surround is silent, but the difference
        // and the sum each need their own filter states.
        FirstOrder d1{kAmbraTables48000.s1}, d2{kAmbraTables48000.s2}, d3{kAmbraTables48000.s3};
        FirstOrder m1{kAmbraTables48000.s1}, m2{kAmbraTables48000.s2}, m3{kAmbraTables48000.s3};
        // Level 40 means a gain of 1.4 on both surrounds.
        const float k = 1.0f + 40 * 0.01f;
        for (size_t i = 0; i < frames; ++i) {
            const float x = in[4][i];
            // The difference is weighted ten times as heavily as the sum, 2.82 against 0.282,
            // which sets the two surrounds apart.
            const float sd = 2.82f * (0.665f * d2(d1(x)) + 0.34f * d3(x));
            const float ss = 0.282f * (0.665f * m2(m1(x)) + 0.34f * m3(x));
            const float ls = (0.251f * x + ss + sd) * k;
            const float rs = (0.251f * 0.0f + ss - sd) * k;
            // The front inputs are silent, so in the folded case the mains hold the surrounds and
            // nothing else.
            if (folded) {
                ASSERT_EQ(r.out[0][i], ls) << i;
                ASSERT_EQ(r.out[1][i], rs) << i;
            } else {
                ASSERT_EQ(r.out[4][i], ls) << i;
                ASSERT_EQ(r.out[5][i], rs) << i;
                ASSERT_EQ(r.out[0][i], 0.0f) << i;
            }
        }
        if (folded) {
            for (uint32_t id : {2u, 3u, 4u, 5u})
                EXPECT_EQ(Peak(r.out[id]), 0.0f) << id;
        }
    }
}

TEST(AmbraMultichannel, SubwooferOutputWithoutLowvaneIsLowPassedAndInverted)
{
    QorTech_AMBR fx;
    Plain(fx);
    ASSERT_TRUE(SetString(fx, "AMBR-Output Mode", "AMBR-3_2_1"));
    ASSERT_TRUE(fx.Init(6, 48000));
    Signals in = Silence(200);
    in[3] = qortest::WhiteNoise(200, 0.5f, 9); // subwoofer only
    const Output r = Process(fx, in, {16});
    // Row 0 is the 80 Hz crossover of a new instance, which this test leaves unchanged.
    Biquad lp{kAmbraTables48000.subLowPass[0]};
    for (size_t i = 0; i < 200; ++i)
        ASSERT_EQ(r.out[3][i], -lp(0.5f * (in[3][i] + 0.0f + 0.0f))) << i;
}

TEST(AmbraMultichannel, SilenceStaysSilentWhileTheLowvaneGainsRiseToTheirCeilings)
{
    QorTech_AMBR fx;
    ASSERT_TRUE(SetString(fx, "AMBR-Output Mode", "AMBR-3_2_1"));
    ASSERT_TRUE(fx.Init(6, 48000));
    const qortech::AmbraCoefficients& c = fx.Engine()->coefficients;
    float expected = 0.0f;
    for (int call = 0; call < 40; ++call) { // 40 blocks of 16: the gain meets the 3.8 ceiling on the way
        const Output r = Process(fx, Silence(16), {16});
        for (int i = 0; i < 16; ++i) {
            // From zero the gain gains 0.0142 per sample and meets the ceiling of 3.8, given by
            // the default level of 0.3, at the 268th sample, in the 17th call. The remaining calls
            // check that it stays there.
            expected = expected + (0.71f - 0.0f) * 0.02f; // envelope 0: only the rise term
            if (expected > 0.3f * 6.0f + 2.0f)
                expected = 0.3f * 6.0f + 2.0f;
        }
        ASSERT_EQ(c.lowvaneMain.gain, expected) << call;
        ASSERT_EQ(c.lowvaneSub.gain, expected) << call;
        for (uint32_t id = 0; id < 6; ++id)
            ASSERT_EQ(Peak(r.out[id]), 0.0f) << id;
    }
    EXPECT_EQ(c.lowvaneMain.gain, c.lowvaneMain.gainCeiling) << "held at the ceiling";
}

// --- whole-chain properties ------------------------------------------------------

TEST(AmbraChain, EveryLayoutGivesFiniteOutputOnlyOnItsChannels)
{
    const uint32_t masks[] = {3, 67, 35, 19, 51, 15, 47, 31, 63};
    const Signals in = Programme51(1920);
    // The second pass turns processing off, so the bypass is covered for the same modes and masks.
    for (uint32_t enable : {1u, 0u}) {
        for (uint32_t mode = 0; mode < 12; ++mode) {
            for (uint32_t mask : masks) {
                QorTech_AMBR fx;
                qortech::AmbraSettings& s = fx.Engine()->settings;
                s.processEnable = enable;
                s.inputMode = mode;
                ASSERT_TRUE(fx.Init(7, 44100));
                // The mask is applied to the running instance after Init, so the chain has to
                // follow a layout change without being initialised again.
                qortech::ambra_set_output_mode(s, mask);
                const Output r = Process(fx, in, {480});
                for (uint32_t id = 0; id < 6; ++id) {
                    // Mask bits follow the internal channel order, not the host ids, so the id has
                    // to go through the table first.
                    const uint32_t bit = 1u << qortech::kChannelIdTable[id].internal;
                    ASSERT_TRUE(Finite(r.out[id])) << "mode " << mode << " mask " << mask << " id " << id;
                    // Left and right are exempt, as all the masks above have the two lowest bits
                    // set. In bypass the mask does not matter: the remaining outputs must be
                    // silent.
                    if (id >= 2 && (!(mask & bit) || enable == 0)) {
                        ASSERT_EQ(Peak(r.out[id]), 0.0f) << "mode " << mode << " mask " << mask << " id " << id;
                    }
                }
                // A loose bound against runaway gain rather than an exact level; the programme is
                // generated with amplitude 0.4.
                EXPECT_LT(Peak(r.out[0]), 16.0f) << "mode " << mode << " mask " << mask;
            }
        }
    }
}

// A host with fewer channels than the layout still hears silence on every
// channel it supplies that the output mode leaves out (the centre of a
// three-channel host on a stereo output), whose block buffer held input.
TEST(AmbraChain, ADeliveredChannelOutsideTheOutputModeIsSilent)
{
    const Signals in = Programme51(960);
    for (uint32_t channels : {3u, 4u, 5u}) {
        QorTech_AMBR fx;
        qortech::AmbraSettings& s = fx.Engine()->settings;
        s.inputMode = 6;
        ASSERT_TRUE(fx.Init(channels, 48000));
        qortech::ambra_set_output_mode(s, qortech::kMaskStereo);
        // The 960 frames fall into calls of 480, 16, 5 and 459, so long, whole-block and partial
        // calls all have to clear the channel.
        const Output r = Process(fx, in, {480, 16, 5});
        // Ids from the channel count upwards are skipped, since Init was told the host does not
        // have them.
        for (uint32_t id = 2; id < channels; ++id)
            EXPECT_EQ(Peak(r.out[id]), 0.0f) << channels << " channels, id " << id;
        EXPECT_GT(Peak(r.out[0]), 0.0f);
    }
}

// The block function's AVX2 form and the baseline form give the same bits on
// each path: the stereo enhancer with each side stage on one side only or
// off, the single-speaker branch, the multichannel tail with and without the
// fused stages; whole and partial blocks.
TEST(AmbraChain, EverySimdFormGivesTheSameBits)
{
    struct Case {
        const char* name;
        uint32_t channels, inputMode, outputMask;
        // Runs after Init and after the output mask is set, so these changes act on live module
        // states.
        std::function<void(QorTech_AMBR&)> set;
    };
    auto none = [](QorTech_AMBR&) {};
    const Case cases[] = {
        {"headphones", 2, 1, qortech::kMaskHeadphones, none},
        {"stereo, limiter off, Crestal left only", 2, 1, 3,
         [](QorTech_AMBR& fx) {
             fx.SetParameter("AMBR-Limiter Enable", 0);
             fx.Engine()->settings.crestalRight.enable = 0;
         }},
        {"stereo single speaker, Elevo off", 2, 1, 3,
         [](QorTech_AMBR& fx) {
             fx.SetParameterString("AMBR-Qor 3D Mode", "Qor3D-Single Speaker");
             fx.SetParameter("AMBR-ELEVO Enable", 0);
         }},
        {"stereo, Qor 3D off", 2, 1, 3, [](QorTech_AMBR& fx) { fx.SetParameter("AMBR-Qor 3D Enable", 0); }},
        {"5.1", 6, 6, 63, none},
        {"5.1, Crestal off", 6, 6, 63, [](QorTech_AMBR& fx) { fx.SetParameter("AMBR-Crestal Enable", 0); }},
        {"5.1, sub Lowvane off", 6, 6, 63, [](QorTech_AMBR& fx) { fx.SetParameter("AMBR-Lowvane Sub Enable", 0); }},
        {"6.1 to 2.1", 7, 7, 35, none},
    };
    const Signals in = Programme51(2400);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Output> runs;
        for (qortech::SimdForm form : qortest::SimdForms()) {
            // Declared before the effect, so the chosen form stays in force from construction
            // through Init and processing until the effect is gone.
            qortest::ScopedSimdForm scoped(form);
            QorTech_AMBR fx;
            qortech::AmbraSettings& s = fx.Engine()->settings;
            s.inputMode = c.inputMode;
            ASSERT_TRUE(fx.Init(c.channels, 48000));
            qortech::ambra_set_output_mode(s, c.outputMask);
            c.set(fx);
            // The call of 7 is shorter than a block and 33 is two blocks and one frame over, so
            // partial blocks occur in each run.
            runs.push_back(Process(fx, in, {480, 7, 33}));
        }
        // The first form is the reference for the others. Comparing bytes also tells signed zeros
        // apart, which == would not.
        for (size_t k = 1; k < runs.size(); ++k)
            for (uint32_t id = 0; id < 6; ++id)
                ASSERT_EQ(0, std::memcmp(runs[0].out[id].data(), runs[k].out[id].data(), in[0].size() * sizeof(float)))
                    << "channel " << id;
    }
}

} // namespace
} // namespace ambratest
