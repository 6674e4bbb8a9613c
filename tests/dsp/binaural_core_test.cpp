// BinauralCore in both filter forms: one side's signal reaches the other
// ear only at the cross-feed gain, exactly D samples later, and its own ear
// through the two front filters from time 0; the transposed form is the
// direct form's filter.
#include "dsp/binaural_core.hpp"

#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace qortech;

// Two sets that differ only in their numerators, poles as the effect's 48 kHz front pair.
const float kA[5] = {0.496748745f, -0.982283115f, 0.496748745f, 1.96456623f, -0.986994982f};
const float kB[5] = {0.164034471f, 0.0f, -0.164034471f, 1.54375708f, -0.767327011f};
const float kS1[5] = {0.0560378768f, 0.0f, -0.0560378768f, 1.71222889f, -0.820678771f};
const float kS2[5] = {0.587190628f, 0.376976103f, 0.587190628f, -0.538537264f, -0.677687407f};

// Six channels of n frames through the core in blocks of `block`.
std::vector<std::vector<float>> Render(BinauralForm form, uint32_t delay, std::vector<std::vector<float>> ch,
                                       uint32_t block)
{
    BinauralCore core;
    InterauralDelayBlock lines;
    BinauralScratch scratch;
    const float* sets[4] = {kA, kB, kS1, kS2};
    binaural_core_load(core, sets, delay, lines, form);
    for (size_t at = 0; at < ch[0].size(); at += block) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, ch[0].size() - at));
        binaural_core_run(core, 0.5f, ch[0].data() + at, ch[1].data() + at, ch[2].data() + at, ch[3].data() + at,
                          ch[4].data() + at, ch[5].data() + at, nullptr, 0.0f, scratch, n);
    }
    return ch;
}

TEST(SharedBinauralCore, OneSideReachesTheOtherEarAtHalfLevelExactlyDSamplesLater)
{
    for (const BinauralForm form : {BinauralForm::kDirect, BinauralForm::kTransposed})
        for (const uint32_t d : {17u, 24u, 26u}) {
            std::vector<std::vector<float>> ch(6, std::vector<float>(300, 0.0f));
            ch[0] = qortest::Programme(300, 48000, 0);
            const std::vector<float> x = ch[0];
            const auto y = Render(form, d, ch, 64);
            for (size_t i = 0; i < x.size(); ++i)
                ASSERT_EQ(y[1][i], i < d ? 0.0f : 0.5f * x[i - d]) << i;
            // The own ear: front A + front B from the first sample, in double.
            double a[4] = {}, b[4] = {};
            for (size_t i = 0; i < x.size(); ++i) {
                auto step = [&](const float* k, double* h) {
                    const double v = k[0] * x[i] + k[1] * h[0] + k[2] * h[1] + k[3] * h[2] + k[4] * h[3];
                    h[1] = h[0];
                    h[0] = x[i];
                    h[3] = h[2];
                    h[2] = v;
                    return v;
                };
                const double expected = step(kA, a) + step(kB, b);
                ASSERT_NEAR(y[0][i], expected, 1e-5) << i;
            }
        }
}

TEST(SharedBinauralCore, OutputDoesNotDependOnTheBlockLength)
{
    std::vector<std::vector<float>> ch(6);
    for (uint32_t c = 0; c < 6; ++c)
        ch[c] = qortest::Programme(640, 48000, c);
    for (const BinauralForm form : {BinauralForm::kDirect, BinauralForm::kTransposed}) {
        const auto a = Render(form, 26, ch, 64), b = Render(form, 26, ch, 7);
        EXPECT_EQ(a[0], b[0]);
        EXPECT_EQ(a[1], b[1]);
    }
}

// With a gate, the flushes wait for the owner's flag: pieces of 48-frame
// blocks that flush only at the blocks' ends render as the whole blocks. A
// programme 260 dB down keeps the states and lines near the floor, where a
// flush shows (without the gate the same pieces render differently).
TEST(SharedBinauralCore, AGateHoldsTheFlushesForTheOwnersBlockEnds)
{
    std::vector<std::vector<float>> ch(6);
    for (uint32_t c = 0; c < 6; ++c) {
        ch[c] = qortest::Programme(960, 48000, c);
        for (float& x : ch[c])
            x *= 1e-13f;
    }
    auto pieces = [&](BinauralForm form, bool gated) {
        std::vector<std::vector<float>> y = ch;
        BinauralCore core;
        InterauralDelayBlock lines;
        BinauralScratch scratch;
        const float* sets[4] = {kA, kB, kS1, kS2};
        binaural_core_load(core, sets, 26, lines, form);
        bool ends = false;
        if (gated)
            core.gate = &ends;
        for (size_t at = 0; at < y[0].size();) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(7, 48 - at % 48));
            ends = (at + n) % 48 == 0;
            binaural_core_run(core, 0.5f, y[0].data() + at, y[1].data() + at, y[2].data() + at, y[3].data() + at,
                              y[4].data() + at, y[5].data() + at, nullptr, 0.0f, scratch, n);
            at += n;
        }
        return y;
    };
    for (const BinauralForm form : {BinauralForm::kDirect, BinauralForm::kTransposed}) {
        const auto whole = Render(form, 26, ch, 48);
        const auto gated = pieces(form, true);
        EXPECT_EQ(gated[0], whole[0]);
        EXPECT_EQ(gated[1], whole[1]);
        EXPECT_NE(pieces(form, false)[0], whole[0]) << "the fixture shows no flush";
    }
}

} // namespace
