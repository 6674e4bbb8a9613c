// The composite's hard limiter: its ceiling on loud programmes, the
// 14-sample latency in both paths and across toggles, the clip, the silent
// channel paths, the make-up gain's rise, recovery from non-finite input
// and the refusals.
#include "effects/lumora/modules/limiter/limiter.hpp"

#include "support/alloc_counter.hpp"
#include "support/blocks.hpp"
#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace {

using namespace qortech;

constexpr int32_t kBlock = 64;
constexpr size_t kLatency = kHardLimiterLookAhead;

// One limiter with the composite's values (boost 2.5) and its scratch; Run
// feeds stereo programme through it in blocks, in place.
struct Rig {
    qortest::Blocks blocks;
    HardLimiter* lim = nullptr;
    std::vector<float> scratch;

    Rig()
    {
        EXPECT_EQ(HardLimiterCreate(&qortest::Blocks::Allocate, &blocks, &lim), kQorOk);
        HardLimiterLumoraDefaults(*lim);
        scratch.resize(HardLimiterScratchFloats(4096, kHardLimiterDelayCapacity));
    }
    HardLimiterState& st() { return *lim->state; }
    int32_t Block(const float* l, const float* r, float* ol, float* orr, int32_t n)
    {
        const float* in[2] = {l, r};
        float* out[2] = {ol, orr};
        return HardLimiterProcess(*lim, in, out, n, scratch.data(), static_cast<uint32_t>(scratch.size()));
    }
    void Run(std::vector<float>& l, std::vector<float>& r, int32_t block = kBlock)
    {
        for (size_t pos = 0; pos + static_cast<size_t>(block) <= l.size(); pos += static_cast<size_t>(block))
            ASSERT_EQ(Block(l.data() + pos, r.data() + pos, l.data() + pos, r.data() + pos, block), kQorOk);
    }
};

float ClipOf(float level) { return std::min(1.02f * level, 1.0f); }

// Loud programmes at two limit levels: nothing leaves above the clip, and
// on a steady sine the gain does the limiting (about one gain over the
// upper half of the wave, the peaks at about the ceiling) instead of the
// clip.
TEST(HardLimiterModule, HoldsTheCeilingOnLoudProgrammes)
{
    struct Case {
        const char* name;
        std::function<float(size_t)> x;
        float sine; // amplitude of a steady sine, 0 for the others
    };
    const Case cases[] = {
        {"sine 0.8", [](size_t i) { return 0.8f * static_cast<float>(std::sin(2.0 * M_PI * 997.0 * i / 48000.0)); },
         0.8f},
        {"sine 3", [](size_t i) { return 3.0f * static_cast<float>(std::sin(2.0 * M_PI * 997.0 * i / 48000.0)); },
         3.0f},
        {"sine 10 at 60 Hz",
         [](size_t i) { return 10.0f * static_cast<float>(std::sin(2.0 * M_PI * 60.0 * i / 48000.0)); }, 10.0f},
        {"square 1", [](size_t i) { return (i / 100) % 2 ? 1.0f : -1.0f; }, 0.0f},
        {"square 4", [](size_t i) { return (i / 37) % 2 ? 4.0f : -4.0f; }, 0.0f},
        {"noise bursts 4",
         [n = qortest::Noise(5)](size_t i) mutable { return i % 4800 < 900 ? 4.0f * n.Next() : 0.0f; }, 0.0f},
        {"burst after silence",
         [n = qortest::Noise(6)](size_t i) mutable { return i > 40000 ? 2.0f * n.Next() : 0.0f; }, 0.0f},
        {"clicks 8", [](size_t i) { return i % 1000 == 500 ? 8.0f : 0.0f; }, 0.0f},
    };
    for (float level : {1.0f, 0.5f}) {
        for (const Case& c : cases) {
            Rig rig;
            ASSERT_EQ(HardLimiterSetLevel(*rig.lim, level), kQorOk);
            constexpr size_t kFrames = 48000;
            std::vector<float> l(kFrames), r(kFrames);
            for (size_t i = 0; i < kFrames; ++i)
                r[i] = 0.7f * (l[i] = c.x(i));
            const std::vector<float> in = l;
            rig.Run(l, r);
            const float clip = ClipOf(level);
            float lo = 1e9f, hi = 0.0f, peak = 0.0f;
            for (size_t i = 0; i < kFrames; ++i) {
                ASSERT_LE(std::fabs(l[i]), clip) << c.name << " " << level << " " << i;
                ASSERT_LE(std::fabs(r[i]), clip) << c.name << " " << level << " " << i;
                if (i >= kFrames / 2 && std::fabs(in[i - kLatency]) > 0.5f * c.sine) {
                    lo = std::min(lo, l[i] / in[i - kLatency]);
                    hi = std::max(hi, l[i] / in[i - kLatency]);
                    peak = std::max(peak, std::fabs(l[i]));
                }
            }
            if (c.sine > 0.0f) {
                // A 60 Hz wave is longer than the look-ahead: its gain still
                // moves within a cycle, but nowhere near a clip's 1 / 0.33.
                EXPECT_LT(hi / lo, c.sine > 5.0f ? 1.25f : 1.02f) << c.name << " " << level;
                EXPECT_GT(peak, 0.95f * level) << c.name << " " << level;
            }
        }
    }
}

// The clip sits at min(1.02 x level, 1.0): never above full scale.
TEST(HardLimiterModule, ClipsAtTheLevelWithHeadroomButNeverAboveFullScale)
{
    for (float level : {0.99f, 0.5f, 1.0f, 0.0f}) {
        Rig rig;
        ASSERT_EQ(HardLimiterSetLevel(*rig.lim, level), kQorOk);
        std::vector<float> l(4800), r(4800);
        for (size_t i = 0; i < l.size(); ++i)
            l[i] = r[i] = (i % 2 ? 5.0f : -5.0f); // alternating full steps: the ramps cannot follow
        rig.Run(l, r);
        float peak = 0.0f;
        for (float v : l)
            peak = std::max(peak, std::fabs(v));
        EXPECT_LE(peak, ClipOf(level)) << level;
        EXPECT_GE(peak, 0.9f * level) << level;
    }
}

// Sparse programme (a third of the samples zero) in blocks of varying
// length with the limiter switched on and off: every output sample is the
// input 14 samples earlier times a positive gain, and exactly that input
// while disabled at bypass gain 1.
TEST(HardLimiterModule, DelaysBy14SamplesInBothPathsAndAcrossToggles)
{
    Rig rig;
    constexpr size_t kFrames = 24000;
    std::vector<float> l(kFrames), r(kFrames), ol(kFrames), orr(kFrames);
    qortest::Noise n(8);
    for (size_t i = 0; i < kFrames; ++i) {
        const float a = n.Next(), b = n.Next();
        l[i] = std::fabs(a) < 0.33f ? 0.0f : 1.5f * a;
        r[i] = std::fabs(b) < 0.33f ? 0.0f : 0.2f * b;
    }
    const int32_t lengths[] = {64, 14, 100, 15, 64, 33, 64};
    size_t pos = 0;
    for (int k = 0; pos + 100 <= kFrames; ++k) {
        const int32_t len = lengths[k % 7];
        rig.lim->enable = (k / 2) % 2;
        if (k % 2 == 0) { // in place
            std::copy(l.begin() + pos, l.begin() + pos + len, ol.begin() + pos);
            std::copy(r.begin() + pos, r.begin() + pos + len, orr.begin() + pos);
            ASSERT_EQ(rig.Block(ol.data() + pos, orr.data() + pos, ol.data() + pos, orr.data() + pos, len), kQorOk);
        } else {
            ASSERT_EQ(rig.Block(l.data() + pos, r.data() + pos, ol.data() + pos, orr.data() + pos, len), kQorOk);
        }
        for (size_t i = pos; i < pos + static_cast<size_t>(len); ++i) {
            const float xl = i >= kLatency ? l[i - kLatency] : 0.0f, xr = i >= kLatency ? r[i - kLatency] : 0.0f;
            if (rig.lim->enable == 0) {
                ASSERT_EQ(ol[i], xl) << i;
                ASSERT_EQ(orr[i], xr) << i;
            } else {
                ASSERT_EQ(ol[i] == 0.0f, xl == 0.0f) << i;
                ASSERT_EQ(orr[i] == 0.0f, xr == 0.0f) << i;
                ASSERT_GE(ol[i] * xl, 0.0f) << i;
                ASSERT_GE(orr[i] * xr, 0.0f) << i;
            }
        }
        pos += static_cast<size_t>(len);
    }
    // The bypass gain scales the disabled path; the gain state stays.
    rig.lim->enable = 0;
    rig.lim->bypassGain = 0.5f;
    const HardLimiterState before = rig.st();
    std::vector<float> a(64, 0.25f), b(64, -0.5f);
    ASSERT_EQ(rig.Block(a.data(), b.data(), a.data(), b.data(), 64), kQorOk);
    EXPECT_EQ(a[63], 0.125f);
    EXPECT_EQ(b[63], -0.25f);
    EXPECT_EQ(rig.st().channel[0].gain, before.channel[0].gain);
    EXPECT_EQ(rig.st().holdPeak, before.holdPeak);
}

// Steady programme of peak 0.1 from a fresh start: no attack, and the gain
// rises towards the boost by 0.0004 of the distance per sample, the
// distance taken at the start of each block.
TEST(HardLimiterModule, MakeUpGainRisesTowardsTheBoost)
{
    Rig rig;
    std::vector<float> l(48000), r(48000);
    for (size_t i = 0; i < l.size(); ++i)
        l[i] = r[i] = 0.1f * static_cast<float>(std::sin(2.0 * M_PI * 750.0 * i / 48000.0)); // 64 per period
    float g = 1.0f;
    for (size_t pos = 0; pos + kBlock <= l.size(); pos += kBlock) {
        ASSERT_EQ(rig.Block(l.data() + pos, r.data() + pos, l.data() + pos, r.data() + pos, kBlock), kQorOk);
        const float step = (2.5f - g) * 0.0004f;
        for (int32_t i = 0; i < kBlock; ++i)
            g += step;
        ASSERT_EQ(rig.st().channel[0].attackAtEnd, 0) << pos;
        ASSERT_NEAR(rig.st().channel[0].gain, g, 1e-5f) << pos;
        ASSERT_EQ(rig.st().channel[1].gain, rig.st().channel[0].gain);
    }
    EXPECT_GT(g, 2.4f);
}

// Silent channels: a channel whose block peak does not exceed the silence
// threshold passes as the plain delayed signal (then clipped), the other
// takes the gain, and both channels end with the same gain; when both are
// silent the gain starts again from 1.0.
TEST(HardLimiterModule, PassesSilentChannelsAndLinksTheGains)
{
    Rig rig;
    rig.lim->silenceThreshold = 0.01f;
    std::vector<float> l(4800), r(4800);
    for (size_t i = 0; i < l.size(); ++i) {
        l[i] = 2.0f * static_cast<float>(std::sin(2.0 * M_PI * 500.0 * i / 48000.0));
        r[i] = 0.005f * static_cast<float>(std::sin(2.0 * M_PI * 300.0 * i / 48000.0));
    }
    std::vector<float> ol = l, orr = r;
    rig.Run(ol, orr);
    for (size_t i = kLatency; i < l.size(); ++i) {
        ASSERT_EQ(orr[i], r[i - kLatency]) << i;
        ASSERT_LE(std::fabs(ol[i]), 1.0f) << i;
    }
    EXPECT_LT(rig.st().channel[0].gain, 0.6f);
    EXPECT_EQ(rig.st().channel[1].gain, rig.st().channel[0].gain);

    // The same with the channels the other way round.
    Rig swapped;
    swapped.lim->silenceThreshold = 0.01f;
    std::vector<float> sl = r, sr = l;
    swapped.Run(sl, sr);
    for (size_t i = kLatency; i < l.size(); ++i)
        ASSERT_EQ(sl[i], r[i - kLatency]) << i;
    EXPECT_EQ(swapped.st().channel[0].gain, swapped.st().channel[1].gain);
    EXPECT_EQ(swapped.st().channel[1].gain, rig.st().channel[0].gain);

    // Both silent: the plain delayed signal, gains back to 1.0.
    std::vector<float> ql(256, 0.004f), qr(256, -0.003f);
    rig.Run(ql, qr);
    EXPECT_EQ(ql[255], 0.004f);
    EXPECT_EQ(qr[255], -0.003f);
    EXPECT_EQ(rig.st().channel[0].gain, 1.0f);
    EXPECT_EQ(rig.st().channel[1].gain, 1.0f);
}

// NaN and infinite samples reach the output for a moment only: the state
// stays finite and the output soon matches a run without them.
TEST(HardLimiterModule, RecoversFromNonFiniteInput)
{
    constexpr size_t kFrames = 48000;
    std::vector<float> l = qortest::Programme(kFrames, 48000.0, 0, 1.5f),
                       r = qortest::Programme(kFrames, 48000.0, 1, 1.5f);
    std::vector<float> cl = l, cr = r;
    for (size_t i = 9000; i < 9100; i += 7) {
        l[i] = std::numeric_limits<float>::quiet_NaN();
        r[i + 3] = std::numeric_limits<float>::infinity();
        l[i + 5] = -std::numeric_limits<float>::infinity();
    }
    Rig dirty, clean;
    dirty.Run(l, r);
    clean.Run(cl, cr);
    const HardLimiterState& s = dirty.st();
    for (float v : {s.channel[0].gain, s.channel[1].gain, s.holdPeak, s.inverseAverage, s.peakHistory[0],
                    s.peakHistory[1], s.channel[0].releaseAccumulator})
        EXPECT_TRUE(std::isfinite(v));
    // Infinite samples leave clipped; from the next blocks on the output is
    // the clean run's.
    for (size_t i = 9000; i < kFrames; ++i) {
        if (i >= 9200) {
            ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << i;
        }
        ASSERT_FALSE(std::isinf(l[i]) || std::isinf(r[i])) << i;
        if (i >= 9400) {
            ASSERT_NEAR(l[i], cl[i], 1e-4f) << i;
        }
    }
}

TEST(HardLimiterModule, RefusesShortBlocksLongLookAheadsAndValuesOutOfRange)
{
    Rig rig;
    std::vector<float> l(64, 0.5f), r(64, 0.5f);
    const HardLimiterState before = rig.st();
    EXPECT_EQ(rig.Block(l.data(), r.data(), l.data(), r.data(), 0), kQorOutOfRange);
    EXPECT_EQ(rig.Block(l.data(), r.data(), l.data(), r.data(), 13), kQorOutOfRange); // shorter than the look-ahead
    for (int32_t bad : {0, -1, 49, 1000})
        EXPECT_EQ(HardLimiterSetLookAhead(*rig.lim, bad), kQorOutOfRange) << bad;
    EXPECT_EQ(rig.lim->lookAhead, 14);
    rig.lim->lookAhead = 100; // written past the setter
    EXPECT_EQ(rig.Block(l.data(), r.data(), l.data(), r.data(), 64), kQorOutOfRange);
    rig.lim->lookAhead = 14;
    const float* in[2] = {l.data(), r.data()};
    float* out[2] = {l.data(), r.data()};
    EXPECT_EQ(HardLimiterProcess(*rig.lim, in, out, 64, rig.scratch.data(), HardLimiterScratchFloats(64, 14) - 1),
              kQorInvalid);
    EXPECT_EQ(std::memcmp(&before, &rig.st(), sizeof before), 0);
    EXPECT_EQ(l, std::vector<float>(64, 0.5f));

    // A look-ahead of the whole capacity in a block of that length.
    ASSERT_EQ(HardLimiterSetLookAhead(*rig.lim, 48), kQorOk);
    std::vector<float> a(48, 0.25f), b(48, 0.25f);
    ASSERT_EQ(rig.Block(a.data(), b.data(), a.data(), b.data(), 48), kQorOk);
    EXPECT_EQ(a[47], 0.0f);
    ASSERT_EQ(rig.Block(a.data(), b.data(), a.data(), b.data(), 48), kQorOk);
    EXPECT_GT(a[0], 0.2f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(HardLimiterSetOutputGain(*rig.lim, 4.5f), kQorOutOfRange);
    EXPECT_EQ(HardLimiterSetOutputGain(*rig.lim, nan), kQorOutOfRange);
    EXPECT_EQ(HardLimiterSetBoost(*rig.lim, 0.5f), kQorOutOfRange);
    EXPECT_EQ(HardLimiterSetBoost(*rig.lim, nan), kQorOutOfRange);
    EXPECT_EQ(HardLimiterSetLevel(*rig.lim, 1.01f), kQorOutOfRange);
    EXPECT_EQ(HardLimiterSetLevel(*rig.lim, nan), kQorOutOfRange);
    EXPECT_EQ(rig.lim->outputGain, 1.0f);
    EXPECT_EQ(rig.lim->boostGain, 2.5f);
    EXPECT_EQ(rig.lim->limiterLevel, 1.0f);
    EXPECT_EQ(HardLimiterSetOutputGain(*rig.lim, 4.0f), kQorOk);
    EXPECT_EQ(HardLimiterSetBoost(*rig.lim, 32.0f), kQorOk);
    EXPECT_EQ(HardLimiterSetLevel(*rig.lim, 0.0f), kQorOk);
}

TEST(HardLimiterModule, CreatesAlignedRecordsOrReportsMissingMemory)
{
    for (int grant : {0, 1}) {
        qortest::Blocks blocks(grant);
        HardLimiter* lim = reinterpret_cast<HardLimiter*>(&blocks);
        EXPECT_EQ(HardLimiterCreate(&qortest::Blocks::Allocate, &blocks, &lim), kQorNoMemory);
        EXPECT_EQ(lim, nullptr);
    }
    qortest::Blocks blocks;
    HardLimiter* lim = nullptr;
    ASSERT_EQ(HardLimiterCreate(&qortest::Blocks::Allocate, &blocks, &lim), kQorOk);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(lim) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(lim->state) % 8, 0u);
    EXPECT_EQ(lim->boostGain, 1.0f);
    EXPECT_EQ(lim->lookAhead, 14);
    EXPECT_EQ(lim->releaseRate, 0.0004f);
    EXPECT_EQ(lim->state->inverseAverage, 1.0f);
    EXPECT_EQ(lim->state->channel[1].gain, 1.0f);
}

TEST(HardLimiterModule, ProcessesWithoutAllocating)
{
    Rig rig;
    std::vector<float> l = qortest::Programme(4096, 48000.0, 0, 2.0f), r = qortest::Programme(4096, 48000.0, 1, 2.0f);
    qortest::AllocationCounter counter;
    for (size_t pos = 0; pos < l.size(); pos += kBlock) {
        rig.lim->enable = (pos / kBlock) % 3 != 0;
        rig.Block(l.data() + pos, r.data() + pos, l.data() + pos, r.data() + pos, kBlock);
    }
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
