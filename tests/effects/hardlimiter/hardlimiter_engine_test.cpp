// The limiter's signal path: latency, ceiling, release, bypass, and the
// optimised look-ahead scan against a plain transcription.
#include "effects/hardlimiter/hardlimiter_engine.hpp"
#include "hl_reference.hpp"
#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace qortech {
namespace {

struct Fixture {
    HlSettings s{};
    std::unique_ptr<HlEngine> e = std::make_unique<HlEngine>();
    Fixture()
    {
        hl_default_settings(s);
        hl_reset(s, *e);
    }
    // Runs two channels through in 256-frame blocks; returns the outputs.
    std::vector<std::vector<float>> Run(std::vector<float> l, std::vector<float> r)
    {
        std::vector<std::vector<float>> out(2, std::vector<float>(l.size()));
        for (size_t pos = 0; pos + kHlBlock <= l.size(); pos += kHlBlock)
            hl_process(s, *e, l.data() + pos, r.data() + pos, out[0].data() + pos, out[1].data() + pos);
        return out;
    }
};

std::vector<float> Concat(std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> v;
    for (const auto& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    v.resize(v.size() / kHlBlock * kHlBlock, 0.0f);
    return v;
}

float Peak(const std::vector<float>& v)
{
    float m = 0.0f;
    for (float x : v)
        m = std::max(m, std::fabs(x));
    return m;
}

// Realistic material at +9 dB boost: the output never passes the ceiling.
struct CeilingCase {
    const char* name;
    std::vector<float> left, right;
};

std::vector<CeilingCase> CeilingCases()
{
    const size_t n = 48000 * 2;
    const std::vector<float> silence(48000, 0.0f);
    std::vector<float> spike(256 * 4, 0.0f);
    spike[300] = 0.999f;
    return {
        {"noise bursts", qortest::Bursts(n, 7000, 2500, 0.9f, 3), qortest::Bursts(n, 5100, 1700, 0.7f, 4)},
        {"sine sweep", qortest::Sweep(n, 20.0, 20000.0, 48000.0, 0.95f),
         qortest::Sweep(n, 30.0, 15000.0, 48000.0, 0.5f)},
        {"clicks", qortest::Clicks(n, 4410, 17, 0.99f), qortest::Clicks(n, 3000, 1000, -0.9f)},
        {"spike after silence", Concat({silence, spike}), Concat({silence, std::vector<float>(1024, 0.0f)})},
        {"right alone after silence",
         Concat({qortest::WhiteNoise(20000, 0.05f), silence, std::vector<float>(1024, 0.0f)}),
         Concat({std::vector<float>(20000, 0.0f), silence, spike})},
        {"above full scale", qortest::Sine(n, 440.0, 48000.0, 1.6f), qortest::WhiteNoise(n, 1.3f)},
    };
}

TEST(HlEngine, OutputNeverExceedsTheLimiterLevel)
{
    for (float level : {1.0f, 0.505f}) {
        for (const CeilingCase& c : CeilingCases()) {
            Fixture f;
            f.s.channel[0].limiterLevel = f.s.channel[1].limiterLevel = level;
            const auto out = f.Run(c.left, c.right);
            EXPECT_LE(Peak(out[0]), level) << c.name;
            EXPECT_LE(Peak(out[1]), level) << c.name;
            EXPECT_GT(Peak(out[0]) + Peak(out[1]), 0.3f * level) << c.name << ": the limiter must not mute";
        }
    }
}

// Bitwise equality, so that NaN and the sign of zero count too.
::testing::AssertionResult SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
            return ::testing::AssertionFailure() << "first difference at " << i << ": " << a[i] << " and " << b[i];
    return ::testing::AssertionSuccess();
}

// Quiet noise with loud clicks, NaN beside them (next to a click, and four
// samples on) and now and then an infinite sample: they enter as silence and
// must not hide a click from the scan.
std::vector<float> NonFinite(size_t n, uint32_t seed)
{
    std::vector<float> v = qortest::WhiteNoise(n, 0.3f, seed);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (size_t i = 3000, site = 0; i + 5 < n; i += 7919, ++site) {
        v[i] = site % 2 ? 0.99f : -0.97f;
        v[i + 1] = nan;
        v[i + 4] = nan;
        if (site % 3 == 2)
            v[i + 2] = site % 2 ? inf : -inf;
    }
    return v;
}

// The scan's shortcuts must not change a single product: every ceiling case
// and non-finite input, for a rising release (+9 dB), falling ones (boost
// below the gain the input lets through), look-aheads on and off the
// 16-sample chunk grid from 1 to 256, and channels with different look-aheads.
TEST(HlEngine, MatchesThePlainScanBitForBit)
{
    struct Setting {
        float boost;
        int32_t lookAhead, lookAhead1;
    } settings[] = {{2.82f, 240, 240}, {0.7f, 240, 240},  {0.25f, 240, 240}, {4.0f, 100, 100},
                    {2.0f, 7, 7},      {0.7f, 7, 7},      {2.82f, 1, 1},     {2.82f, 17, 17},
                    {8.0f, 256, 256},  {2.82f, 240, 200}, {1.5f, 96, 250}};
    std::vector<CeilingCase> cases = CeilingCases();
    cases.push_back({"non-finite samples", NonFinite(48000, 5), NonFinite(48000, 6)});
    // While the gain is still near 1 a falling release lifts the products of
    // the earlier window faster than the attacks on the louder click lower
    // them, so the earlier click becomes the first attack.
    std::vector<float> clicks(256 * 4, 0.0f);
    clicks[5] = 1.05f;
    clicks[10] = 2.0f;
    cases.push_back({"click before a louder one", clicks, std::vector<float>(clicks.size(), 0.0f)});
    // A level creeping up past full scale first crosses at any sample of a
    // group of sixteen, the first included.
    std::vector<float> creep(256 * 12);
    for (size_t i = 0; i < creep.size(); ++i)
        creep[i] = (i % 2 ? 1.0f : -1.0f) * (1.0011f + 2e-6f * static_cast<float>(i));
    cases.push_back({"level creeping past full scale", creep, std::vector<float>(creep.size(), 0.0f)});
    for (const Setting& setting : settings)
        for (const CeilingCase& c : cases) {
            Fixture f;
            hlref::Limiter ref;
            f.s.channel[0].boostGain = f.s.channel[1].boostGain = ref.boost = setting.boost;
            f.s.channel[0].lookAhead = ref.L = setting.lookAhead;
            f.s.channel[1].lookAhead = ref.L1 = setting.lookAhead1;
            const auto out = f.Run(c.left, c.right);
            std::vector<float> l = c.left, r = c.right, y0(l.size()), y1(l.size());
            for (size_t pos = 0; pos + 256 <= l.size(); pos += 256)
                ref.Block(&l[pos], &r[pos], &y0[pos], &y1[pos]);
            const auto where = [&] {
                return std::string(c.name) + ", boost " + std::to_string(setting.boost) + ", look-ahead " +
                       std::to_string(setting.lookAhead) + "/" + std::to_string(setting.lookAhead1);
            };
            ASSERT_TRUE(SameBits(out[0], y0)) << where();
            ASSERT_TRUE(SameBits(out[1], y1)) << where();
            EXPECT_EQ(f.e->channel[0].gain, ref.ch[0].gain) << where();
        }
}

// Hosts may hand one buffer to both channels, or an output that is another
// channel's input: the engine reads both inputs before it writes, so every
// layout gives what separate buffers give, and an input that is not also an
// output keeps its samples.
TEST(HlEngine, SharedBuffersServeAsSeparateOnes)
{
    enum Layout { kSeparate, kInPlace, kSharedInput, kSharedOutput, kSwapped };
    const char* names[] = {"separate", "in place", "shared input", "shared output", "swapped"};
    const size_t n = 256 * 40;
    const auto left = qortest::Bursts(n, 3000, 1500, 0.9f, 3);
    const auto right = qortest::WhiteNoise(n, 0.6f, 4);
    for (Layout layout : {kSeparate, kInPlace, kSharedInput, kSharedOutput, kSwapped}) {
        Fixture f;
        hlref::Limiter ref;
        f.s.inputGain = ref.inputGain = 0.5f;
        f.s.outputGain = ref.outputGain = 0.7f;
        std::vector<float> got[2], want[2];
        const auto block = [&](auto&& process, std::vector<float>* result, size_t pos) {
            float a0[256], a1[256], b0[256], b1[256];
            std::copy_n(&left[pos], 256, a0);
            std::copy_n(&right[pos], 256, a1);
            float* in1 = layout == kSharedInput ? a0 : a1;
            float* out0 = layout == kInPlace ? a0 : layout == kSwapped ? a1 : b0;
            float* out1 = layout == kInPlace ? a1 : layout == kSwapped ? a0 : layout == kSharedOutput ? b0 : b1;
            process(a0, in1, out0, out1);
            result[0].insert(result[0].end(), out0, out0 + 256);
            result[1].insert(result[1].end(), out1, out1 + 256);
            if (layout == kSeparate || layout == kSharedInput || layout == kSharedOutput) {
                EXPECT_TRUE(std::equal(a0, a0 + 256, &left[pos])) << names[layout] << ": input written";
            }
            if (layout == kSeparate || layout == kSharedOutput) {
                EXPECT_TRUE(std::equal(a1, a1 + 256, &right[pos])) << names[layout] << ": input written";
            }
        };
        for (size_t pos = 0; pos < n; pos += 256) {
            block([&](float* x0, float* x1, float* y0, float* y1) { hl_process(f.s, *f.e, x0, x1, y0, y1); }, got, pos);
            // The transcription on separate buffers (the shared input feeds both channels).
            float x0[256], x1[256], y0[256], y1[256];
            std::copy_n(&left[pos], 256, x0);
            std::copy_n(layout == kSharedInput ? &left[pos] : &right[pos], 256, x1);
            ref.Block(x0, x1, y0, y1);
            want[0].insert(want[0].end(), y0, y0 + 256);
            want[1].insert(want[1].end(), y1, y1 + 256);
        }
        if (layout == kSharedOutput) // channel 1 is written last
            want[0] = want[1];
        EXPECT_TRUE(SameBits(got[0], want[0])) << names[layout];
        EXPECT_TRUE(SameBits(got[1], want[1])) << names[layout];
    }
}

TEST(HlEngine, UnityBoostBelowFullScaleIsAPureDelay)
{
    for (int32_t lookAhead : {240, 1, 256}) {
        Fixture f;
        f.s.channel[0].boostGain = f.s.channel[1].boostGain = 1.0f;
        f.s.channel[0].lookAhead = f.s.channel[1].lookAhead = lookAhead;
        f.s.inputGain = 0.5f;
        f.s.outputGain = 0.25f;
        const auto l = qortest::WhiteNoise(256 * 12, 0.999f, 5);
        const auto r = qortest::Sine(256 * 12, 1000.0, 48000.0, 0.999f);
        const auto out = f.Run(l, r);
        for (size_t i = 0; i < l.size(); ++i) {
            const float dl = i >= size_t(lookAhead) ? l[i - lookAhead] : 0.0f;
            const float dr = i >= size_t(lookAhead) ? r[i - lookAhead] : 0.0f;
            ASSERT_EQ(out[0][i], dl * 0.5f * 1.0f * 1.0f * 0.25f) << lookAhead << " at " << i;
            ASSERT_EQ(out[1][i], dr * 0.5f * 1.0f * 1.0f * 0.25f) << lookAhead << " at " << i;
        }
        EXPECT_EQ(f.e->channel[0].gain, 1.0f);
    }
}

TEST(HlEngine, QuietInputReleasesTowardsTheBoostByBlockDistance)
{
    Fixture f;
    const auto quiet = qortest::Sine(256 * 3, 200.0, 48000.0, 0.01f);
    f.Run(quiet, quiet);
    // Independent: per block, step = (boost - gain) * 0.0004, added per sample.
    float g = 1.0f;
    for (int block = 0; block < 3; ++block) {
        const float step = (2.82f - g) * 0.0004f;
        for (int i = 0; i < 256; ++i)
            g = g + step;
    }
    EXPECT_EQ(f.e->channel[0].gain, g);
    EXPECT_EQ(f.e->channel[0].attackAtEnd, 0);
}

TEST(HlEngine, SilenceStaysSilent)
{
    Fixture f;
    const std::vector<float> zeros(256 * 4, 0.0f);
    const auto out = f.Run(zeros, zeros);
    EXPECT_EQ(Peak(out[0]) + Peak(out[1]), 0.0f);
}

TEST(HlEngine, DisabledIsBypassGainWithoutDelay)
{
    Fixture f;
    f.s.processEnable = 0;
    f.s.bypassGain = 0.5f;
    const auto l = qortest::WhiteNoise(512, 1.5f, 9);
    const auto out = f.Run(l, l);
    for (size_t i = 0; i < l.size(); ++i)
        ASSERT_EQ(out[0][i], 0.5f * l[i]);
}

TEST(HlEngine, OutOfRangeLookAheadIsClampedToOneBlock)
{
    for (int32_t lookAhead : {0, -5, 257, 1008, 100000}) {
        Fixture f;
        f.s.channel[0].lookAhead = lookAhead;
        f.s.channel[1].lookAhead = 3 - lookAhead;
        const auto out = f.Run(qortest::WhiteNoise(256 * 6, 0.9f), qortest::WhiteNoise(256 * 6, 0.9f, 2));
        EXPECT_LE(Peak(out[0]), 1.0f) << lookAhead;
        EXPECT_GE(f.e->channel[0].lookAhead, kHlMinLookAhead);
        EXPECT_LE(f.e->channel[0].lookAhead, kHlMaxLookAhead);
    }
}

} // namespace
} // namespace qortech
