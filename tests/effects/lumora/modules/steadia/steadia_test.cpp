// The loudness leveller: its K-weighting against the published filters, the
// loudness it measures, the 2:1 levelling, the 28-sample latency in both
// paths and across toggles, the silence rule, the ceiling, recovery from
// non-finite input, reset and the refusals.
#include "effects/lumora/modules/steadia/steadia.hpp"

#include "support/alloc_counter.hpp"
#include "support/blocks.hpp"
#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace {

using namespace qortech;

constexpr int32_t kBlock = 64;

// One module at a rate with its scratch; Run feeds stereo programme through
// it in blocks, in place, calling `each` after every block.
struct Rig {
    qortest::Blocks blocks;
    SteadiaConfig* cfg = nullptr;
    std::vector<float> scratch;

    explicit Rig(uint32_t rate = 48000)
    {
        EXPECT_EQ(SteadiaCreate(&qortest::Blocks::Allocate, &blocks, &cfg), kQorOk);
        EXPECT_EQ(SteadiaPrepare(*cfg, rate), kQorOk);
        scratch.resize(SteadiaScratchFloats(4096));
    }
    SteadiaState& st() { return *cfg->state; }
    int32_t Block(float* l, float* r, int32_t n)
    {
        const float* in[2] = {l, r};
        float* out[2] = {l, r};
        return SteadiaProcess(*cfg, in, out, n, scratch.data(), static_cast<uint32_t>(scratch.size()));
    }
    void Run(std::vector<float>& l, std::vector<float>& r, int32_t block = kBlock,
             const std::function<void(size_t)>& each = {})
    {
        for (size_t pos = 0; pos + static_cast<size_t>(block) <= l.size(); pos += static_cast<size_t>(block)) {
            ASSERT_EQ(Block(l.data() + pos, r.data() + pos, block), kQorOk);
            if (each)
                each(pos);
        }
    }
};

double RmsDb(const std::vector<float>& v, size_t from, size_t to)
{
    double s = 0.0;
    for (size_t i = from; i < to; ++i)
        s += static_cast<double>(v[i]) * v[i];
    return 10.0 * std::log10(s / static_cast<double>(to - from));
}

// The published K-weighting of 48 kHz (pre-filter shelf, then the RLB
// high-pass), as (b, a) with a0 = 1.
struct Published {
    double b[3], a[3];
    double f0; // corner the filter is designed around
};
constexpr Published kPreFilter = {{1.53512485958697, -2.69169618940638, 1.19839281085285},
                                  {1.0, -1.69065929318241, 0.73248077421585},
                                  1681.974450955533};
constexpr Published kHighPass = {{1.0, -2.0, 1.0}, {1.0, -1.99004745483398, 0.99007225036621}, 38.13547087602444};

std::complex<double> Response(const double* b, const double* a, double f, double rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / rate);
    return (b[0] + b[1] * z1 + b[2] * z1 * z1) / (a[0] + a[1] * z1 + a[2] * z1 * z1);
}

// The published filter as designed at another rate: the same analog
// prototype through the bilinear transform warped at the filter's corner,
// that is the 48 kHz response at the frequency whose warped value matches.
double PublishedMagnitude(const Published& p, double f, double rate)
{
    const double k48 = std::tan(M_PI * p.f0 / 48000.0), k = std::tan(M_PI * p.f0 / rate);
    const double f48 = 48000.0 / M_PI * std::atan(std::tan(M_PI * f / rate) * k48 / k);
    return std::abs(Response(p.b, p.a, f48, 48000.0));
}

// A section in the module's layout {b0, b1, b2, c1, c2}, c = -a.
double SectionMagnitude(const float* c, double f, double rate)
{
    const double b[3] = {c[0], c[1], c[2]};
    const double a[3] = {1.0, -static_cast<double>(c[3]), -static_cast<double>(c[4])};
    return std::abs(Response(b, a, f, rate));
}

TEST(Steadia, KWeightingFollowsThePublishedFiltersAtEveryRate)
{
    for (uint32_t rate : {32000u, 44100u, 48000u}) {
        Rig rig(rate);
        for (double f = 20.0; f < 0.45 * rate; f *= 1.05) {
            const double shelf = 20.0 * std::log10(SectionMagnitude(rig.cfg->weightingShelf, f, rate) /
                                                   PublishedMagnitude(kPreFilter, f, rate));
            const double hp = 20.0 * std::log10(SectionMagnitude(rig.cfg->weightingHighPass, f, rate) /
                                                PublishedMagnitude(kHighPass, f, rate));
            ASSERT_NEAR(shelf, 0.0, 0.005) << rate << " Hz at " << f;
            ASSERT_NEAR(hp, 0.0, 0.03) << rate << " Hz at " << f;
        }
    }
    // Another rate changes nothing.
    Rig rig(44100);
    const float* shelf = rig.cfg->weightingShelf;
    EXPECT_EQ(SteadiaPrepare(*rig.cfg, 96000), kQorInvalid);
    EXPECT_EQ(rig.cfg->weightingShelf, shelf);
}

// The measured loudness is the K-weighted energy of each output block (run
// here through the published filters in double) with the -0.691 dB offset.
TEST(Steadia, MeasuresTheWeightedLoudnessOfItsOutput)
{
    Rig rig(48000);
    ASSERT_EQ(SteadiaSetReference(*rig.cfg, 1.0f), kQorOk); // no final scale: the output is what is measured
    std::vector<float> l = qortest::Programme(48000, 48000.0, 0), r = qortest::Programme(48000, 48000.0, 1);
    struct Filter {
        double s[2][2] = {};
        double Step(double x)
        {
            for (int k = 0; k < 2; ++k) {
                const Published& p = k == 0 ? kPreFilter : kHighPass;
                const double y = p.b[0] * x + s[k][0];
                s[k][0] = p.b[1] * x - p.a[1] * y + s[k][1];
                s[k][1] = p.b[2] * x - p.a[2] * y;
                x = y;
            }
            return x;
        }
    } fl, fr;
    rig.Run(l, r, kBlock, [&](size_t pos) {
        double z = 0.0;
        for (size_t i = pos; i < pos + kBlock; ++i) {
            const double yl = fl.Step(l[i]), yr = fr.Step(r[i]);
            z += yl * yl + yr * yr;
        }
        if (z == 0.0)
            return;
        const double loudness = std::sqrt(z / kBlock) * std::pow(10.0, -0.691 / 20.0);
        ASSERT_NEAR(rig.st().loudness, loudness, 5e-3 * loudness) << pos; // 0.04 dB: float sections near 38 Hz
    });
}

// Steady noise at several levels: a louder input never gives a quieter
// output, and the output spread in dB is about half the input spread.
TEST(Steadia, LevelsByAboutTwoToOne)
{
    const float amps[] = {0.01f, 0.03f, 0.1f, 0.2f};
    constexpr size_t kFrames = 6 * 48000, kFrom = 4 * 48000;
    std::vector<double> inDb, outDb;
    for (float amp : amps) {
        Rig rig(48000);
        std::vector<float> l = qortest::WhiteNoise(kFrames, amp, 3), r = qortest::WhiteNoise(kFrames, amp, 4);
        inDb.push_back(RmsDb(l, kFrom, kFrames));
        rig.Run(l, r);
        outDb.push_back(RmsDb(l, kFrom, kFrames));
    }
    for (size_t k = 1; k < outDb.size(); ++k)
        EXPECT_GT(outDb[k], outDb[k - 1]) << amps[k];
    const double ratio = (outDb.back() - outDb.front()) / (inDb.back() - inDb.front());
    EXPECT_GT(ratio, 0.4);
    EXPECT_LT(ratio, 0.6);
}

// Sparse programme (a third of the samples zero) through blocks of varying
// length with the module switched on and off: every output sample is the
// input 28 samples earlier, scaled by a positive gain, and exactly the
// input while disabled at bypass gain 1.
TEST(Steadia, DelaysBy28SamplesInBothPathsAndAcrossToggles)
{
    Rig rig(48000);
    constexpr size_t kFrames = 48000;
    std::vector<float> l(kFrames), r(kFrames);
    qortest::Noise n(5);
    for (size_t i = 0; i < kFrames; ++i) {
        const float a = n.Next(), b = n.Next();
        l[i] = std::fabs(a) < 0.33f ? 0.0f : 0.5f * a;
        r[i] = std::fabs(b) < 0.33f ? 0.0f : 0.3f * b;
    }
    std::vector<float> ol = l, orr = r;
    const int32_t lengths[] = {64, 17, 100, 14, 64, 31};
    size_t pos = 0, enabledUntil = 0;
    for (int k = 0; pos + 100 <= kFrames; ++k) {
        const int32_t len = lengths[k % 6];
        rig.cfg->enable = (k / 3) % 2; // three blocks on, three off
        ASSERT_EQ(rig.Block(ol.data() + pos, orr.data() + pos, len), kQorOk);
        if (rig.cfg->enable != 0)
            enabledUntil = pos + static_cast<size_t>(len);
        for (size_t i = pos; i < pos + static_cast<size_t>(len); ++i) {
            const float xl = i >= 28 ? l[i - 28] : 0.0f, xr = i >= 28 ? r[i - 28] : 0.0f;
            // Disabled, a sample leaves exactly as it came unless it passed
            // the boost stage before the switch (the first 14 of the run).
            if (rig.cfg->enable == 0 && i >= enabledUntil + 14) {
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
    // The bypass gain scales the disabled path.
    rig.cfg->enable = 0;
    rig.cfg->bypassGain = 0.5f;
    std::vector<float> a, b;
    for (int k = 0; k < 2; ++k) {
        a.assign(64, 0.25f);
        b.assign(64, -0.5f);
        ASSERT_EQ(rig.Block(a.data(), b.data(), 64), kQorOk);
    }
    EXPECT_EQ(a[63], 0.125f);
    EXPECT_EQ(b[63], -0.25f);
}

// Digital silence keeps the boost target at 1.0, and after ten silent
// blocks the level gain returns to 1.0: the first sound after a silence
// comes out at the gain of a fresh start, not boosted.
TEST(Steadia, SilenceRaisesNeitherTheBoostNorTheLevelGain)
{
    Rig rig(48000);
    const float scale = rig.cfg->reference / 0.707f;
    std::vector<float> silence(3 * 48000, 0.0f), silenceR = silence;
    float highest = 0.0f;
    rig.Run(silence, silenceR, kBlock, [&](size_t) { highest = std::max(highest, rig.st().boostTarget); });
    EXPECT_EQ(highest, 1.0f);
    EXPECT_EQ(rig.st().boostGain, 1.0f);

    // Quiet sparse sound raises the boost; the silence after it lowers it.
    std::vector<float> quiet = qortest::WhiteNoise(3 * 48000, 0.05f, 9),
                       quietR = qortest::WhiteNoise(3 * 48000, 0.05f, 10);
    rig.Run(quiet, quietR);
    EXPECT_GT(rig.st().boostTarget, 1.9f);
    EXPECT_GT(rig.st().levelGain, 2.0f);
    std::vector<float> pause(2 * 48000, 0.0f), pauseR = pause;
    size_t blocks = 0, settled = 0;
    rig.Run(pause, pauseR, kBlock, [&](size_t) {
        ++blocks;
        if (settled == 0 && rig.st().levelGain == 1.0f)
            settled = blocks;
    });
    EXPECT_GT(settled, 10u);
    EXPECT_LT(settled, 60u);
    EXPECT_EQ(rig.st().boostTarget, 1.0f);
    EXPECT_LT(rig.st().boostGain, 1.05f); // still falling, by 0.26 % of the distance per block

    // The first sound: a block at 0.1 comes out at about 0.1 times the
    // final scale (the level stage starts from 1.0 and moves slowly).
    std::vector<float> l(256, 0.0f), r(256, 0.0f);
    for (size_t i = 0; i < 256; ++i)
        l[i] = r[i] = (i % 2 ? 0.1f : -0.1f);
    rig.Run(l, r);
    float peak = 0.0f;
    for (size_t i = 28; i < 256; ++i)
        peak = std::max(peak, std::fabs(l[i]));
    EXPECT_GT(peak, 0.09f * scale);
    EXPECT_LT(peak, 0.11f * scale);
}

// Loud programmes stay within full scale before the final scale, and a
// sine far above full scale is turned down by the gains, keeping its shape
// and polarity, rather than clipped (or, without the boost stage's clip,
// inverted by a gain run below zero).
TEST(Steadia, KeepsLoudProgrammeWithinFullScale)
{
    const auto sine3 = [](size_t i) { return 3.0f * static_cast<float>(std::sin(2.0 * M_PI * 441.0 * i / 48000.0)); };
    struct Case {
        const char* name;
        std::function<float(size_t)> x;
        uint32_t boostEnable;
        bool sine;
    };
    const Case cases[] = {
        {"full-scale square", [](size_t i) { return (i / 240) % 2 ? 1.0f : -1.0f; }, 1, false},
        {"noise at 2", [n = qortest::Noise(3)](size_t) mutable { return 2.0f * n.Next(); }, 1, false},
        {"sine at 3", sine3, 1, true},
        {"sine at 3, no boost stage", sine3, 0, true},
    };
    for (const Case& c : cases) {
        Rig rig(48000);
        ASSERT_EQ(SteadiaSetReference(*rig.cfg, 1.0f), kQorOk);
        rig.cfg->boostEnable = c.boostEnable;
        constexpr size_t kFrames = 2 * 48000;
        std::vector<float> l(kFrames), r;
        for (size_t i = 0; i < kFrames; ++i)
            l[i] = c.x(i);
        r = l;
        const std::vector<float> in = l;
        rig.Run(l, r);
        double cross = 0.0;
        float lo = 1e9f, hi = 0.0f; // output over input where the input is large
        for (size_t i = 0; i < kFrames; ++i) {
            ASSERT_LE(std::fabs(l[i]), 1.0f) << c.name << " " << i;
            if (i >= kFrames / 2) {
                cross += static_cast<double>(l[i]) * in[i - 28];
                if (std::fabs(in[i - 28]) > 1.5f) {
                    lo = std::min(lo, l[i] / in[i - 28]);
                    hi = std::max(hi, l[i] / in[i - 28]);
                }
            }
        }
        EXPECT_GT(RmsDb(l, kFrames / 2, kFrames), -12.0) << c.name;
        EXPECT_GT(cross, 0.0) << c.name;
        EXPECT_LE(rig.st().levelTarget, 1.0f / 0.99f) << c.name; // at most 1 / mean peak
        if (c.sine) {
            EXPECT_GT(lo, 0.0f) << c.name;
            EXPECT_LT(hi / lo, 1.05f) << c.name; // one gain over the whole wave: no flat tops
        }
    }
}

// Mode Light moves each channel's peak threshold after 25 blocks in one RMS
// band (above 0.1, above 0.01, below), and keeps it between changes; mode
// Normal leaves it alone.
TEST(Steadia, LightModeFollowsTheProgrammeRms)
{
    struct Case {
        float amp; // uniform noise: RMS amp / sqrt(3)
        float threshold;
    };
    const Case cases[] = {{0.5f, 0.01f}, {0.05f, 0.0316227f}, {0.005f, 0.1f}};
    for (const Case& c : cases) {
        Rig rig(48000);
        ASSERT_EQ(SteadiaSetMode(*rig.cfg, kSteadiaLight), kQorOk);
        std::vector<float> l = qortest::WhiteNoise(24 * kBlock, c.amp, 1),
                           r = qortest::WhiteNoise(24 * kBlock, c.amp, 2);
        rig.Run(l, r); // the smoothed RMS settles within a few blocks: not yet 25 in the band
        EXPECT_EQ(rig.st().channel[0].threshold, 0.25118864f) << c.amp;
        l = qortest::WhiteNoise(40 * kBlock, c.amp, 3);
        r = qortest::WhiteNoise(40 * kBlock, c.amp, 4);
        rig.Run(l, r);
        EXPECT_EQ(rig.st().channel[0].threshold, c.threshold) << c.amp;
        EXPECT_EQ(rig.st().channel[1].threshold, c.threshold) << c.amp;
        EXPECT_LE(rig.st().channel[0].loudRun + rig.st().channel[0].midRun + rig.st().channel[0].quietRun, 25);
    }
    Rig normal(48000);
    std::vector<float> l = qortest::WhiteNoise(64 * kBlock, 0.5f, 1), r = l;
    normal.Run(l, r);
    EXPECT_EQ(normal.st().channel[0].threshold, 0.25118864f);
}

// NaN and infinite samples reach the output for a moment only: the state
// stays finite and the output soon matches a run without them.
TEST(Steadia, RecoversFromNonFiniteInput)
{
    constexpr size_t kFrames = 48000;
    std::vector<float> l = qortest::Programme(kFrames, 48000.0, 0), r = qortest::Programme(kFrames, 48000.0, 1);
    std::vector<float> cl = l, cr = r;
    for (size_t i = 9000; i < 9100; i += 7) {
        l[i] = std::numeric_limits<float>::quiet_NaN();
        r[i + 3] = std::numeric_limits<float>::infinity();
        l[i + 5] = -std::numeric_limits<float>::infinity();
    }
    Rig dirty(48000), clean(48000);
    dirty.Run(l, r, kBlock, [&](size_t pos) {
        const SteadiaState& s = dirty.st();
        for (float v : {s.boostGain, s.levelGain, s.levelTarget, s.boostTarget, s.loudness, s.loudnessSmoothed,
                        s.boostHoldPeak, s.levelHoldPeak, s.channel[0].rms, s.channel[0].weightingState[0]})
            ASSERT_TRUE(std::isfinite(v)) << pos;
    });
    clean.Run(cl, cr);
    // Infinite samples leave clipped; the NaN samples themselves leave as NaN.
    for (size_t i = 9000; i < kFrames; ++i) {
        if (i >= 9200) {
            ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << i;
        }
        ASSERT_FALSE(std::isinf(l[i]) || std::isinf(r[i])) << i;
        if (i >= 10000) {
            ASSERT_NEAR(l[i], cl[i], 0.05f) << i;
        }
    }
}

TEST(Steadia, ResetClearsEveryStateValue)
{
    Rig used(48000), fresh(48000);
    std::vector<float> l = qortest::Programme(24000, 48000.0, 0), r = qortest::Programme(24000, 48000.0, 1);
    used.cfg->mode = kSteadiaLight;
    used.Run(l, r);
    ASSERT_NE(used.st().peakHistory[1], 0.0f);
    ASSERT_EQ(SteadiaPrepare(*used.cfg, 48000), kQorOk);
    EXPECT_EQ(std::memcmp(&used.st(), &fresh.st(), sizeof(SteadiaState)), 0);
}

TEST(Steadia, RefusesShortBlocksMissingScratchAndValuesOutOfRange)
{
    Rig rig(48000);
    std::vector<float> l(64, 0.5f), r(64, 0.5f);
    const SteadiaState before = rig.st();
    EXPECT_EQ(rig.Block(l.data(), r.data(), 13), kQorOutOfRange);
    EXPECT_EQ(rig.Block(l.data(), r.data(), 0), kQorOutOfRange);
    const float* in[2] = {l.data(), r.data()};
    float* out[2] = {l.data(), r.data()};
    EXPECT_EQ(SteadiaProcess(*rig.cfg, in, out, 64, rig.scratch.data(), SteadiaScratchFloats(64) - 1), kQorInvalid);
    float* missing[2] = {l.data(), nullptr};
    EXPECT_EQ(SteadiaProcess(*rig.cfg, in, missing, 64, rig.scratch.data(), SteadiaScratchFloats(64)), kQorInvalid);
    EXPECT_EQ(std::memcmp(&before, &rig.st(), sizeof before), 0);
    EXPECT_EQ(l, std::vector<float>(64, 0.5f));
    EXPECT_EQ(rig.Block(l.data(), r.data(), 14), kQorOk);

    // Never prepared: no weighting to measure with.
    qortest::Blocks blocks;
    SteadiaConfig* raw = nullptr;
    ASSERT_EQ(SteadiaCreate(&qortest::Blocks::Allocate, &blocks, &raw), kQorOk);
    EXPECT_EQ(SteadiaProcess(*raw, in, out, 64, rig.scratch.data(), SteadiaScratchFloats(64)), kQorInvalid);

    for (float v : {0.0005f, 1.5f, -1.0f, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ(SteadiaSetReference(*rig.cfg, v), kQorOutOfRange) << v;
    EXPECT_EQ(rig.cfg->reference, 0.15848932f);
    EXPECT_EQ(SteadiaSetReference(*rig.cfg, 0.001f), kQorOk);
    EXPECT_EQ(SteadiaSetMode(*rig.cfg, 2), kQorOutOfRange);
    EXPECT_EQ(SteadiaSetMode(*rig.cfg, kSteadiaLight), kQorOk);
    EXPECT_EQ(rig.cfg->mode, kSteadiaLight);
}

TEST(Steadia, CreatesAlignedRecordsOrReportsMissingMemory)
{
    for (int grant : {0, 1}) {
        qortest::Blocks blocks(grant);
        SteadiaConfig* cfg = reinterpret_cast<SteadiaConfig*>(&blocks);
        EXPECT_EQ(SteadiaCreate(&qortest::Blocks::Allocate, &blocks, &cfg), kQorNoMemory);
        EXPECT_EQ(cfg, nullptr);
    }
    Rig rig(48000);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(rig.cfg) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(rig.cfg->state) % 8, 0u);
    EXPECT_EQ(rig.cfg->enable, 1u);
    EXPECT_EQ(rig.cfg->maxBoost, 2.0f);
    SteadiaLumoraDefaults(*rig.cfg);
    EXPECT_EQ(rig.cfg->enable, 0u);
    EXPECT_EQ(rig.cfg->mode, kSteadiaNormal);
    EXPECT_EQ(rig.cfg->reference, 0.25f);
}

TEST(Steadia, ProcessesWithoutAllocating)
{
    Rig rig(48000);
    std::vector<float> l = qortest::Programme(4096, 48000.0, 0), r = qortest::Programme(4096, 48000.0, 1);
    qortest::AllocationCounter counter;
    for (size_t pos = 0; pos < l.size(); pos += kBlock) {
        rig.cfg->enable = (pos / kBlock) % 2;
        rig.Block(l.data() + pos, r.data() + pos, kBlock);
    }
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
