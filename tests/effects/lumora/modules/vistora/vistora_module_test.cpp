// The composite Vistora module: without its delay stage it is the core
// between its gains; with the stage, the silence a preparation leaves lasts
// one analysis window at every rate, silence holds the side gain at 1 and
// the make-up gain at its cap; the stage's output section in the module's
// coefficient order is the effect's filter; the range checks.
#include "effects/lumora/modules/vistora/vistora_module.hpp"

#include "dsp/delay_line_core.hpp"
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
    VistoraModule* m = nullptr;
    std::vector<float> scratch = std::vector<float>(VistoraModuleScratchFloats(kN));
    // Prepared as the chain's per-rate loader does, in `mode`.
    Module(uint32_t rate, int32_t mode, uint32_t delay)
    {
        EXPECT_EQ(VistoraModuleCreate(&qortest::Blocks::Allocate, &blocks, &m), kQorOk);
        m->mode = mode;
        m->delayEnable = delay;
        m->core->processing = 1;
        EXPECT_EQ(ApplyVistoraMode(*m), kQorOk);
        AmbraXCore& c = *m->core;
        EXPECT_EQ(rate == 48000   ? AmbraXCorePrepare48000(c)
                  : rate == 44100 ? AmbraXCorePrepare44100(c)
                                  : AmbraXCorePrepare32000(c),
                  kQorOk);
        const VistoraModuleRate& t = *VistoraModuleRateFor(rate);
        m->window = t.window;
        m->attack = t.attack;
        m->release = t.release;
        m->outputCoefs = t.output;
        VistoraModulePrepare(*m);
    }
    void Run(std::vector<float>& l, std::vector<float>& r)
    {
        for (size_t at = 0; at < l.size(); at += kN)
            ASSERT_EQ(VistoraModuleProcess(*m, l.data() + at, r.data() + at, l.data() + at, r.data() + at, kN,
                                           scratch.data()),
                      kQorOk);
    }
};

TEST(VistoraModule, WithoutTheDelayStageItIsTheCoreBetweenItsGains)
{
    for (const int32_t mode : {kVistoraModeVistora, kVistoraModeAmbraX}) {
        for (const uint32_t delay : {0u, 1u}) {
            if (mode == kVistoraModeVistora && delay == 1)
                continue; // the stage runs
            Module a(48000, mode, delay), b(48000, mode, delay);
            a.m->outputGain = 0.9f;
            const std::vector<float> l0 = qortest::Programme(4 * kN, 48000, 0),
                                     r0 = qortest::Programme(4 * kN, 48000, 1);
            std::vector<float> l = l0, r = r0;
            a.Run(l, r);
            // The core alone on the input at the module's input gain.
            std::vector<float> cl = l0, cr = r0;
            for (size_t at = 0; at < l0.size(); at += kN) {
                for (size_t i = at; i < at + kN; ++i) {
                    cl[i] = cl[i] * 0.5f;
                    cr[i] = cr[i] * 0.5f;
                }
                ASSERT_EQ(AmbraXCoreProcess(*b.m->core, cl.data() + at, cr.data() + at, cl.data() + at, cr.data() + at,
                                            kN, b.scratch.data()),
                          kQorOk);
                for (size_t i = at; i < at + kN; ++i) {
                    ASSERT_EQ(l[i], cl[i] * 0.9f) << i;
                    ASSERT_EQ(r[i], cr[i] * 0.9f) << i;
                }
            }
            EXPECT_EQ(a.m->core->sideGain, mode == kVistoraModeAmbraX ? 1.0f : b.m->core->sideGain);
        }
    }
}

TEST(VistoraModule, AfterPreparationTheStageIsSilentForOneWindowAtEveryRate)
{
    for (const auto& [rate, window] : {std::pair{48000u, 96}, std::pair{44100u, 88}, std::pair{32000u, 64}}) {
        SCOPED_TRACE(rate);
        Module k(rate, kVistoraModeVistora, 1);
        EXPECT_EQ(k.m->window, window);
        std::vector<float> l = qortest::Programme(4 * kN, rate, 0), r = qortest::Programme(4 * kN, rate, 1);
        k.Run(l, r);
        for (int32_t i = 0; i < window; ++i) {
            ASSERT_EQ(l[i], 0.0f) << i;
            ASSERT_EQ(r[i], 0.0f) << i;
        }
        EXPECT_NE(l[window], 0.0f);
        // The first analysis has run once the window was counted.
        EXPECT_EQ(k.m->delayState->frameCount, (4 * kN) % window);
    }
}

TEST(VistoraModule, SilenceHoldsTheSideGainAtOneAndTheMakeUpAtItsCap)
{
    Module k(48000, kVistoraModeVistora, 1);
    std::vector<float> l(6 * kN, 0.0f), r(6 * kN, 0.0f);
    k.Run(l, r);
    EXPECT_EQ(k.m->width, 0.0f);
    EXPECT_EQ(k.m->core->sideGain, 1.0f);
    EXPECT_EQ(k.m->makeUpGain, 2.5f);
    for (float v : l)
        ASSERT_EQ(v, 0.0f);

    // A wide programme (two unrelated channels) lifts the side gain and, once
    // the smoothed level has risen, lowers the make-up gain.
    std::vector<float> a = qortest::WhiteNoise(300 * kN, 0.5f, 3), b = qortest::WhiteNoise(300 * kN, 0.5f, 5);
    k.Run(a, b);
    EXPECT_GT(k.m->core->sideGain, 1.0f);
    EXPECT_LE(k.m->core->sideGain, 2.5f);
    EXPECT_LT(k.m->makeUpGain, 2.5f);
    const float g = k.m->nearGainLeft;
    EXPECT_EQ(k.m->feedbackWeight, g * g < 1.0f ? g * g : 1.0f / (g * g));
}

// The output section alone: the stage with its taps at zero distance (a
// window of 1, no depth, unity gains) passes each frame through it. The
// module's {b0, b1, b2, c1, c2} row and the effect's {c0, c1, c2, c3, c4}
// arrangement of the same section give the same filter.
TEST(VistoraModule, TheOutputSectionInEitherOrderIsOneFilter)
{
    const float* t = VistoraModuleRateFor(48000)->output;
    const float section[5] = {t[0], t[3], t[1], t[4], t[2]};
    std::vector<float> out[2];
    for (int form = 0; form < 2; ++form) {
        std::vector<float> lines(4 * kDelayLineLength, 0.0f);
        DelayLineTaps taps{};
        float sum = 0, dif = 0, le = 0, re = 0, w = 0, wc = 0, side = 1, sl = 1, sr = 1, ss = 0, mk = 1, f = 1;
        float g[2] = {0.5f, 0.5f}, gi[2] = {2.0f, 2.0f}, comp[2] = {1.0f, 1.0f}, st[2][2] = {};
        int32_t count = 0;
        DelayLineStage s{};
        s.window = 1 << 20;
        s.attack = s.release = 0.99f;
        s.aperture = 3.0f;
        s.nearField = s.farField = 1.0f;
        s.maxGainLimit = 7.0f;
        s.output = form == 0 ? t : section;
        s.form = form == 0 ? DelayOutputForm::kTdf2 : DelayOutputForm::kSection;
        s.sumEnergy = &sum;
        s.difEnergy = &dif;
        s.leftEnergy = &le;
        s.rightEnergy = &re;
        s.frameCount = &count;
        s.width = &w;
        s.widthCopy = &wc;
        s.sideGain = &side;
        s.smoothLeft = &sl;
        s.smoothRight = &sr;
        s.smoothSum = &ss;
        s.makeUp = &mk;
        s.crossFade = &f;
        for (int c = 0; c < 2; ++c) {
            s.nearGain[c] = &g[c];
            s.nearGainInv[c] = &gi[c];
            s.compensation[c] = &comp[c];
            s.state[c] = st[c];
        }
        s.taps = &taps;
        for (int k = 0; k < 4; ++k)
            s.lines[k] = lines.data() + k * kDelayLineLength;
        delay_line_place_taps(taps, 1, 0.0f);
        std::vector<float> l = qortest::Programme(500, 48000, 0), r = l;
        delay_line_process(s, l.data(), r.data(), static_cast<uint32_t>(l.size()));
        out[form] = l;
    }
    for (size_t i = 0; i < out[0].size(); ++i)
        ASSERT_NEAR(out[0][i], out[1][i], 1e-6f * (1.0f + std::fabs(out[1][i]))) << i;
    double peak = 0.0;
    for (float v : out[0])
        peak = std::max(peak, static_cast<double>(std::fabs(v)));
    EXPECT_GT(peak, 0.1);
}

TEST(VistoraModule, LevelsOutsideTheirRangeChangeNothing)
{
    Module k(48000, kVistoraModeVistora, 1);
    ASSERT_EQ(VistoraModuleSetCrestalLevel(*k.m, 0.3f), kQorOk);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const float bad : {1.5f, -0.01f, nan}) {
        EXPECT_EQ(VistoraModuleSetCrestalLevel(*k.m, bad), kQorOutOfRange);
        EXPECT_EQ(VistoraModuleSetCompressorLevel(*k.m, bad), kQorOutOfRange);
    }
    EXPECT_EQ(k.m->core->crestalL->level, 0.3f);
    EXPECT_EQ(k.m->core->crestalR->level, 0.3f);
    EXPECT_EQ(k.m->core->deepra->compressor, 0.25f);
    ASSERT_EQ(VistoraModuleSetCompressorLevel(*k.m, 0.5f), kQorOk);
    EXPECT_EQ(k.m->core->deepra->gainCeiling, 16.0f);
    k.m->mode = 3;
    EXPECT_EQ(ApplyVistoraMode(*k.m), kQorOutOfRange);
    k.m->mode = -1;
    EXPECT_EQ(ApplyVistoraMode(*k.m), kQorOutOfRange);
    EXPECT_EQ(k.m->core->mixFade, 0.25f);
}

} // namespace
