// The Vistora renderer through the effect interface and on the engine
// record: bypass, the fixed-configuration mix, clipping, block-size and
// in-place independence, a realistic programme, and blob values that must
// not reach outside a table or a line.
#include "effects/vistora/vistora_effect.hpp"

#include "support/alloc_counter.hpp"
#include "support/host.hpp"
#include "support/signals.hpp"
#include "support/simd_forms.hpp"

#include <qortech64/qortech64.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using qortech::QorTech_VSTR;
using qortech::VistoraEngine;
using qortest::ChannelList;

struct Effect {
    Effect() { EXPECT_TRUE(QorTechCreateProcess("Qor Vistora", &fx)); }
    ~Effect() { QorTechDestroyProcess(fx); }
    VistoraEngine& engine() { return *static_cast<QorTech_VSTR*>(qortech::QorDSP::FromInterface(fx))->Engine(); }
    void Set(const char* name, int32_t v) { ASSERT_TRUE(fx->SetParameter(name, v)) << name; }
    // Ambra mix, delay stage and every unit off; unity input and output gain.
    void Plain()
    {
        Set("VSTR-AMBR Mix Enable", 0);
        Set("VSTR-VSTR Process Enable", 0);
        Set("VSTR-Lowvane Enable", 0);
        Set("VSTR-Voxlift Enable", 0);
        Set("VSTR-Crestal Enable", 0);
        Set("VSTR-Input Gain", 0);
        Set("VSTR-Output Gain", 0);
    }
    IQorDSP* fx = nullptr;
};

// Runs a stereo programme through fx in calls of the given sizes (cycled).
std::vector<std::vector<float>> Render(IQorDSP* fx, const std::vector<float>& l, const std::vector<float>& r,
                                       std::vector<uint32_t> calls)
{
    const size_t frames = l.size();
    ChannelList in({0, 1, 2, 3, 4, 5}, frames);
    ChannelList out({0, 1, 2, 3, 4, 5}, frames);
    in.channel(0) = l;
    in.channel(1) = r;
    for (size_t k = 2; k < 6; ++k)
        for (size_t i = 0; i < frames; ++i) {
            in.channel(k)[i] = 0.3f;
            out.channel(k)[i] = 7.0f;
        }
    size_t pos = 0, c = 0;
    while (pos < frames) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(calls[c++ % calls.size()], frames - pos));
        std::vector<ChannelNode> inNodes(6), outNodes(6);
        for (size_t k = 0; k < 6; ++k) {
            inNodes[k] = {in.buffer(k) + pos, static_cast<uint32_t>(k), 0, k + 1 < 6 ? &inNodes[k + 1] : nullptr};
            outNodes[k] = {out.buffer(k) + pos, static_cast<uint32_t>(k), 0, k + 1 < 6 ? &outNodes[k + 1] : nullptr};
        }
        EXPECT_TRUE(fx->Process(inNodes.data(), outNodes.data(), n));
        pos += n;
    }
    std::vector<std::vector<float>> result;
    for (size_t k = 0; k < 6; ++k)
        result.push_back(out.channel(k));
    return result;
}

TEST(VistoraRender, BypassIsInputTimesBypassGainWithoutClipping)
{
    Effect e;
    e.Set("VSTR-Process Enable", 0);
    e.Set("VSTR-Bypass Gain", -6);
    e.Set("VSTR-VSTR Process Enable", 1);
    ASSERT_TRUE(e.fx->Init(6, 48000));
    const float b = e.engine().bypassGain;
    std::vector<float> l = qortest::Sine(300, 440.0, 48000.0, 3.0f), r = qortest::WhiteNoise(300, 2.5f);
    auto out = Render(e.fx, l, r, {300});
    for (size_t i = 0; i < l.size(); ++i) {
        ASSERT_EQ(out[0][i], l[i] * b);
        ASSERT_EQ(out[1][i], r[i] * b);
        for (size_t k = 2; k < 6; ++k)
            ASSERT_EQ(out[k][i], 0.0f);
    }
}

TEST(VistoraRender, FixedConfigurationMix)
{
    // Units, delay stage and Ambra mix off: direct 0.126, side 0.63*0.56,
    // centre 0.355*(L+R), synthetic surrounds folded back with the
    // surround gain 0.355 and the factor (1 + surround level).
    const std::pair<float, float> inputs[] = {{0.1f, 0.1f}, {0.1f, 0.0f}, {0.0f, -0.2f}, {0.3f, -0.1f}};
    for (const auto& [x, y] : inputs) {
        Effect e;
        e.Plain();
        ASSERT_TRUE(e.fx->Init(2, 44100));
        const float sl = 1.0f + e.engine().surroundLevel;
        auto out = Render(e.fx, std::vector<float>(64, x), std::vector<float>(64, y), {64});
        const double d = x - y, m = x + y;
        const double side = d * 0.63 * 0.56, surround = (0.251 * d + 2.0 * d * 0.56 * 0.355) * sl;
        const double wantL = 0.126 * x + side + 0.355 * m + surround;
        const double wantR = 0.126 * y - side + 0.355 * m - surround;
        for (size_t i = 0; i < 64; ++i) {
            ASSERT_NEAR(out[0][i], wantL, 2e-6);
            ASSERT_NEAR(out[1][i], wantR, 2e-6);
        }
    }
}

TEST(VistoraRender, MonoAndLeftOnlyCoefficients)
{
    // The published forms, checked once with surround level 0.6 set exactly.
    Effect e;
    e.Plain();
    ASSERT_TRUE(e.fx->Init(2, 48000));
    e.engine().surroundLevel = 0.6f;
    auto mono = Render(e.fx, std::vector<float>(32, 0.25f), std::vector<float>(32, 0.25f), {32});
    EXPECT_NEAR(mono[0][31], 0.836f * 0.25f, 1e-6f);
    EXPECT_NEAR(mono[1][31], 0.836f * 0.25f, 1e-6f);
    auto left = Render(e.fx, std::vector<float>(32, 0.25f), std::vector<float>(32, 0.0f), {32});
    EXPECT_NEAR(left[0][31], 0.25f * (0.8338f + 0.6486f * 1.6f), 2e-5f);
    EXPECT_NEAR(left[1][31], 0.25f * (0.0022f - 0.6486f * 1.6f), 2e-5f);
}

TEST(VistoraRender, OutputIsClippedToUnity)
{
    Effect e;
    e.Set("VSTR-VSTR Process Enable", 1);
    e.Set("VSTR-Input Gain", 0);
    ASSERT_TRUE(e.fx->Init(2, 48000));
    auto l = qortest::Programme(4800, 48000.0, 0, 6.0f), r = qortest::Programme(4800, 48000.0, 1, 6.0f);
    auto out = Render(e.fx, l, r, {480});
    float peak = 0.0f;
    for (size_t k = 0; k < 2; ++k)
        for (float x : out[k]) {
            ASSERT_LE(std::fabs(x), 1.0f);
            peak = std::max(peak, std::fabs(x));
        }
    EXPECT_EQ(peak, 1.0f);
}

TEST(VistoraRender, RealisticProgrammeOnSixChannels)
{
    for (uint32_t rate : {32000u, 44100u, 48000u}) {
        Effect e;
        e.Set("VSTR-VSTR Process Enable", 1);
        ASSERT_TRUE(e.fx->Init(6, rate));
        const size_t frames = 9600;
        auto l = qortest::Programme(frames, rate, 0), r = qortest::Programme(frames, rate, 1);
        auto out = Render(e.fx, l, r, {480});
        for (size_t k = 0; k < 2; ++k) {
            double energy = 0.0;
            for (float x : out[k]) {
                ASSERT_TRUE(std::isfinite(x));
                energy += static_cast<double>(x) * x;
            }
            EXPECT_GT(energy / frames, 1e-4) << "channel " << k << " at " << rate;
        }
        for (size_t k = 2; k < 6; ++k)
            for (float x : out[k])
                ASSERT_EQ(x, 0.0f) << "channel " << k;
    }
}

TEST(VistoraRender, StageAtThirtyTwoKilohertzLeavesTheRendererAsWithoutIt)
{
    auto l = qortest::Programme(1000, 32000.0, 0), r = qortest::Programme(1000, 32000.0, 1);
    Effect on, off;
    on.Set("VSTR-VSTR Process Enable", 1);
    ASSERT_TRUE(on.fx->Init(2, 32000));
    ASSERT_TRUE(off.fx->Init(2, 32000));
    auto a = Render(on.fx, l, r, {480});
    auto b = Render(off.fx, l, r, {480});
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
}

// Every input configuration and output mask a blob can select, and blob
// values outside their tables, give finite output and stay inside the
// engine's buffers (the suite also runs under the address sanitizer).
TEST(VistoraRender, BlobConfigurationsStaySafe)
{
    const uint32_t masks[] = {3, 35, 67, 99, 63, 19, 31, 12, 0, 127, 0xFFFFFFFFu};
    for (uint32_t config = 0; config < 14; ++config)
        for (uint32_t mask : masks)
            for (uint32_t full : {0u, 1u}) {
                Effect e;
                e.Set("VSTR-VSTR Process Enable", 1);
                ASSERT_TRUE(e.fx->Init(7, 48000));
                VistoraEngine& g = e.engine();
                g.inputConfig = config == 13 ? 1000 : config;
                g.outputMask = mask;
                g.fullRenderer = full;
                g.subLowvane.enable = config & 1;
                g.centreCrestal.enable = 1;
                g.chain.widener.enable = 1;
                g.chain.widener.mode = config % 5;
                g.chain.widener.headphone = mask == 67;
                g.chain.limiter.enable = full;
                g.chain.voxliftLeft.enable = 1;
                g.chain.lowvane.twoChannel = config & 2;
                std::vector<uint32_t> ids = {0, 1, 2, 3, 4, 5, 6};
                ChannelList in(ids, 160), out(ids, 160);
                for (size_t k = 0; k < 7; ++k)
                    in.channel(k) = qortest::Programme(160, 48000.0, static_cast<uint32_t>(k));
                ASSERT_TRUE(e.fx->Process(in.head(), out.head(), 160));
                for (size_t k = 0; k < 7; ++k)
                    for (float x : out.channel(k))
                        ASSERT_TRUE(std::isfinite(x)) << config << " " << mask;
            }
}

TEST(VistoraRender, BlobDelayValuesKeepTapsInsideTheirLines)
{
    const float depths[] = {1e9f, -5e6f, NAN, INFINITY, 3999.0f, -1.0f};
    for (float depth : depths) {
        Effect e;
        e.Set("VSTR-VSTR Process Enable", 1);
        ASSERT_TRUE(e.fx->Init(2, 48000));
        VistoraEngine& g = e.engine();
        g.core.initialDepth = depth;
        g.core.frameCount = 1 << 30; // past the window: closes at once
        g.core.farField = 3.0f;
        g.core.smoothLeft = 1e-3f;
        g.core.smoothRight = 5.0f;
        g.crossoverSet = 77;
        g.chain.lowvane.speakerSize = 12;
        ASSERT_TRUE(e.fx->Init(2, 48000)); // re-places taps with the blob's depth
        g.core.initialDepth = depth;
        auto l = qortest::Programme(1000, 48000.0, 0), r = qortest::Programme(1000, 48000.0, 1);
        auto out = Render(e.fx, l, r, {480});
        const qortech::DelayTapSet& t = *g.core.taps;
        for (uint32_t p :
             {t.writeA, t.newA, t.oldA, t.fixedA, t.newB, t.oldB, t.fixedB, t.newC, t.oldC, t.newD, t.oldD})
            ASSERT_LT(p, qortech::kDelayLineLength);
        EXPECT_LT(g.core.frameCount, 96);
    }
}

TEST(VistoraRender, OutOfTableSelectionsKeepThePreviousOne)
{
    using qortech::vistora_rate_tables;
    Effect e;
    VistoraEngine& g = e.engine();
    g.crossoverSet = 2;
    g.chain.widener.highBitrate = 0;
    ASSERT_TRUE(e.fx->Init(2, 48000));
    const qortech::VistoraCoefficients& k = *g.coefficients;
    EXPECT_EQ(k.highPass, &vistora_rate_tables(48000).highPass[2]);
    EXPECT_EQ(k.subLowPass, &vistora_rate_tables(48000).subLowPass[2]);
    EXPECT_EQ(qortech::qor3d_side_set(k.widener), &qortech::qor3d_rate_table(48000).side[qortech::kQor3DSpeakersLow]);

    // Values a blob can hold: the selections stay, re-pointed at the new rate.
    g.crossoverSet = 77;
    g.chain.widener.highBitrate = 9;
    ASSERT_TRUE(e.fx->Init(2, 44100));
    EXPECT_EQ(k.highPass, &vistora_rate_tables(44100).highPass[2]);
    EXPECT_EQ(qortech::qor3d_side_set(k.widener), &qortech::qor3d_rate_table(44100).side[qortech::kQor3DSpeakersLow]);
}

// The two other renderer paths a blob can select, on fixtures whose result
// is known without the filters.
TEST(VistoraRender, PlainTwoChannelPathWithUnitsOffIsTheInput)
{
    Effect e;
    e.Plain();
    ASSERT_TRUE(e.fx->Init(2, 48000));
    e.engine().fullRenderer = 0;
    auto l = qortest::Programme(500, 48000.0, 0, 0.4f), r = qortest::Programme(500, 48000.0, 1, 0.4f);
    auto out = Render(e.fx, l, r, {100});
    EXPECT_EQ(out[0], l);
    EXPECT_EQ(out[1], r);
}

TEST(VistoraRender, StereoChainFoldsToTheMidWithANarrowWidener)
{
    // Widener in stereo mode with level 0: L = R = 0.5(L + R); the chain's
    // other units off. With mask 35 the sub output is half the sum of the
    // processed pair, low-passed and inverted in the tail.
    Effect e;
    e.Plain();
    ASSERT_TRUE(e.fx->Init(6, 48000));
    VistoraEngine& g = e.engine();
    g.inputConfig = 1;
    g.outputMask = 35;
    g.chain.widener.enable = 1;
    g.chain.widener.mode = 2;
    g.chain.widener.space = 0.0f;
    auto l = qortest::Programme(400, 48000.0, 0, 0.4f), r = qortest::Programme(400, 48000.0, 1, 0.4f);
    auto out = Render(e.fx, l, r, {400});
    const qortech::BiquadSection& lp = qortech::vistora_rate_tables(48000).subLowPass[0];
    float s0 = 0.0f, s1 = 0.0f;
    for (size_t i = 0; i < l.size(); ++i) {
        const float sub = 0.3f; // the host's constant subwoofer input, added to both
        const float mid = (l[i] + sub + r[i] + sub) * 0.5f;
        ASSERT_NEAR(out[0][i], mid, 1e-6f) << i;
        ASSERT_NEAR(out[1][i], mid, 1e-6f) << i;
        const float x = 0.5f * mid + 0.5f * mid;
        const float y = lp.c0 * x + s0;
        s0 = lp.c1 * y + lp.c2 * x + s1;
        s1 = lp.c3 * y + lp.c4 * x;
        ASSERT_NEAR(out[3][i], -y, 1e-6f) << i; // id 3: subwoofer
        ASSERT_EQ(out[2][i], 0.0f);             // centre not in the mask
    }
}

TEST(VistoraRender, NonStereoHostsGetSilenceBeyondLeftAndRight)
{
    Effect e;
    ASSERT_TRUE(e.fx->Init(2, 48000));
    ChannelList in({0, 1, 2}, 64), out({0, 1, 2}, 64);
    for (size_t i = 0; i < 64; ++i) {
        in.channel(0)[i] = 0.2f;
        in.channel(2)[i] = 0.2f;
        out.channel(2)[i] = 5.0f;
    }
    ASSERT_TRUE(e.fx->Process(in.head(), out.head(), 64));
    EXPECT_EQ(out.channel(2)[0], 5.0f); // channels = 2: the centre row is not touched
    EXPECT_NE(out.channel(0)[63], 0.0f);
}

// The block function's AVX2 form gives the baseline's bits: every rendering
// mode with the delay stage on, and off, on a stereo and a six-channel host;
// whole and partial blocks.
TEST(VistoraRender, EverySimdFormGivesTheSameBits)
{
    const size_t frames = 4800;
    const auto l = qortest::Programme(frames, 48000.0, 0), r = qortest::Programme(frames, 48000.0, 1);
    for (const char* mode : {"VSTR-Music", "VSTR-Movie", "VSTR-Game", "VSTR-User"})
        for (int32_t stage : {1, 0})
            for (uint32_t channels : {2u, 6u}) {
                SCOPED_TRACE(std::string(mode) + (stage ? ", stage on, " : ", stage off, ") + std::to_string(channels));
                std::vector<std::vector<std::vector<float>>> runs;
                for (qortech::SimdForm form : qortest::SimdForms()) {
                    qortest::ScopedSimdForm scoped(form);
                    Effect e;
                    e.Set("VSTR-VSTR Process Enable", stage);
                    ASSERT_TRUE(e.fx->SetParameterString("VSTR-Rendering Mode", mode));
                    ASSERT_TRUE(e.fx->Init(channels, 48000));
                    runs.push_back(Render(e.fx, l, r, {480, 7, 33}));
                }
                for (size_t k = 1; k < runs.size(); ++k)
                    for (size_t ch = 0; ch < 6; ++ch)
                        ASSERT_EQ(0, std::memcmp(runs[0][ch].data(), runs[k][ch].data(), frames * sizeof(float)))
                            << "channel " << ch;
            }
}

// The delay stage runs ahead of the 16-frame blocks over stretches of a call:
// a call far longer than a stretch, one-frame calls and mixed sizes give the
// same bits, with samples large enough to make the output overflow (the
// renderer restarts mid-call), a non-finite input sample and a silence in
// which the stage's output states decay through the flush floor.
TEST(VistoraRender, DelayStageIsTheSameForAnyCallSize)
{
    const size_t frames = 6000;
    auto l = qortest::Programme(frames, 48000.0, 0), r = qortest::Programme(frames, 48000.0, 1);
    for (size_t i = 3100; i < frames; ++i)
        l[i] = r[i] = 0.0f;
    l[1500] = r[1501] = std::numeric_limits<float>::max();
    r[2201] = std::numeric_limits<float>::quiet_NaN();
    std::vector<std::vector<std::vector<float>>> runs;
    for (const std::vector<uint32_t>& calls :
         std::vector<std::vector<uint32_t>>{{6000}, {1}, {16}, {480, 7, 33, 2500}}) {
        Effect e;
        e.Set("VSTR-VSTR Process Enable", 1);
        ASSERT_TRUE(e.fx->SetParameterString("VSTR-Rendering Mode", "VSTR-Movie"));
        ASSERT_TRUE(e.fx->Init(2, 48000));
        runs.push_back(Render(e.fx, l, r, calls));
    }
    for (size_t k = 1; k < runs.size(); ++k)
        for (size_t ch = 0; ch < 2; ++ch)
            ASSERT_EQ(0, std::memcmp(runs[0][ch].data(), runs[k][ch].data(), frames * sizeof(float)))
                << "calls " << k << ", channel " << ch;
}

} // namespace
