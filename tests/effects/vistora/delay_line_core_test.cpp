// DelayLineCore against a small model written with absolute time and
// per-tap delays instead of circular positions: tap placement, the ten-frame
// cross-fade and the analysis update.
#include "effects/vistora/vistora_engine.hpp"

#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace qortech;

// The model: histories of the inputs (lines A, B) and of the feedback
// signals (lines C, D), read through delays in samples.
struct Model {
    // n is both the analysis window in frames and the delay of the fixed input tap, so every A or
    // B delay is n plus an offset.
    int n;
    float att, rel;
    BiquadSection q;
    float aperture, limit, depth, far, near;
    bool compensate;

    // Each Step appends one value, so the index is the absolute frame number and nothing wraps.
    std::vector<float> x[2], v[2];
    int dOld[2], dNew[2], cOld[2], cNew[2];
    // MakeModel copies settings but no running state, so these starting values have to equal the
    // engine's after its reset and load.
    float f = 0.0f, w = 0.0f, sm[2] = {0.0f, 0.0f}, sum = 0.0f;
    float g = 1.0f, gInv = 1.0f, side = 1.0f, makeUp = 1.0f, comp[2] = {1.0f, 1.0f};
    float eSum = 0.0f, eDif = 0.0f, e[2] = {0.0f, 0.0f};
    int count = 0;
    BiquadState out[2] = {};

    bool moved = false;

    // The loader places every tap with the depth in force before it applies
    // the preset; the preset then moves the new input taps alone.
    void Place(float placedDepth)
    {
        for (int c = 0; c < 2; ++c) {
            // With n = 88 and a placed depth of 32.0 the old input delay is 120 and the feedback
            // delay 32. The fraction of a depth is cut off, not rounded.
            dOld[c] = n + static_cast<int>(placedDepth);
            dNew[c] = n + static_cast<int>(depth);
            cOld[c] = cNew[c] = static_cast<int>(placedDepth);
        }
    }
    // Frames before the start read as silence, as a cleared delay line would give.
    static float At(const std::vector<float>& h, long t) { return t < 0 ? 0.0f : h[static_cast<size_t>(t)]; }
    static float S(float value, float prev, float a, float r)
    {
        // The factor weighs the previous value, so a larger one means slower movement: a applies
        // while the value rises, r while it falls or stays.
        const float k = value > prev ? a : r;
        return (1.0f - k) * value + k * prev;
    }

    // Closes a window: the summed energies become RMS levels, these give the gains and new tap
    // delays, and then the fade and the sums start again.
    void Analyse()
    {
        const float N = static_cast<float>(n);
        const float dif = std::sqrt(eDif / N), l = std::sqrt(e[0] / N), r = std::sqrt(e[1] / N);
        const float s = std::sqrt(eSum / N);
        // The 1e-5 keeps the division defined when one channel is silent.
        w = S(std::pow(dif / std::sqrt(l * r + 1e-5f), aperture), w, att, rel);
        side = std::min(2.5f, std::max(1.0f, std::pow(w, 0.7f)));
        sm[0] = S(l, sm[0], att, rel);
        sm[1] = S(r, sm[1], att, rel);
        // The 1e-5 is stored with the sum and so enters the next smoothing too. It also keeps the
        // division in makeUp away from zero; near silence makeUp ends at its cap of 2.5.
        sum = S(s, sum, att, rel) + 1e-5f;
        makeUp = std::min(2.5f, 0.3f * std::pow(sum, 0.3f) / sum);
        float gg = std::pow(0.8f * w, near);
        // The order of the branches matters. With a high limit, 1.1 becomes 1.25, 0.9 becomes 0.8
        // and 0.1 becomes 0.2, but a gain over the limit takes the limit as it is, even one
        // between 0.8 and 1.25.
        if (gg > limit)
            gg = limit;
        else if (gg >= 1.0f && gg < 1.25f)
            gg = 1.25f;
        else if (gg > 0.8f && gg < 1.0f)
            gg = 0.8f;
        else if (gg < 0.2f)
            gg = 0.2f;
        g = gg;
        gInv = 1.0f / gg;
        for (int c = 0; c < 2; ++c) {
            // The delays reached so far become the start of the next fade, so with f back at 0 the
            // reading goes on without a jump.
            dOld[c] = dNew[c];
            cOld[c] = cNew[c];
            const float h = std::pow(sm[1 - c] / (sm[c] + 1e-5f), far);
            // o is how far the tap moves towards the fixed one. For n = 88 and depth 32, h = 0.5
            // gives o = 16 and delay 104; h = 2 gives o = -32 and delay 152. The lower bound on o
            // keeps the delay to about n + 2000.
            const float o = std::max((1.0f - h) * depth, depth - 2000.0f);
            dNew[c] = static_cast<int>(N + depth) - static_cast<int>(o);
            cNew[c] = dNew[c] - n; // the C delay follows the A offset from the fixed tap
            moved = moved || dNew[c] != n + static_cast<int>(depth);
            // A shortened delay is made louder and a lengthened one softer: o = 31 gives 32^0.2 =
            // 2, o = -31 gives 0.5, and o = 0 leaves the level alone.
            const float cc = o >= 0.0f ? std::pow(std::floor(o + 1.0f), 0.2f)
                                       : 1.0f / std::pow(std::floor(-o + 1.0f), 0.2f);
            comp[c] = std::min(2.0f, std::max(0.5f, cc));
        }
        f = 0.0f;
        eSum = eDif = e[0] = e[1] = 0.0f;
        count = 0;
    }

    void Step(float& l, float& r)
    {
        const float in[2] = {l, r};
        eSum += (l + r) * (l + r);
        eDif += (l - r) * (l - r);
        e[0] += l * l;
        e[1] += r * r;
        // The analysis runs before the taps are read, so the frame that fills the window is
        // already rendered with the new gains and with f = 0.
        if (++count == n)
            Analyse();
        const long k = static_cast<long>(x[0].size());
        float o[2];
        for (int c = 0; c < 2; ++c) {
            x[c].push_back(in[c]);
            const float y = (1.0f - f) * At(x[c], k - dOld[c]) + f * At(x[c], k - dNew[c]);
            const float fixed = At(x[c], k - n);
            // The larger path keeps weight 1 and the other is reduced: g = 0.8 scales the moving
            // tap by 0.64, g = 1.25 scales the fixed tap by 0.64.
            const float u = g <= 1.0f ? g * g * y + fixed : gInv * gInv * fixed + y;
            const float t = (1.0f - f) * At(v[c], k - cOld[c]) + f * At(v[c], k - cNew[c]);
            float kk = g * g;
            // Inverting a factor of 1 or more keeps the feedback weight from exceeding 1, so g =
            // 1.25 feeds back 0.64 just as g = 0.8 does.
            if (kk >= 1.0f)
                kk = 1.0f / (g * g);
            const float vv = u - kk * t;
            v[c].push_back(vv);
            BiquadState& b = out[c];
            float y2 = q.c0 * vv + b.s0;
            b.s0 = q.c1 * y2 + q.c2 * vv + b.s1;
            b.s1 = q.c3 * y2 + q.c4 * vv;
            o[c] = compensate ? y2 * comp[c] : y2;
        }
        // f is raised after use, so the first frame after an analysis hears the old taps alone.
        if (f < 1.0f)
            f = f + 0.1f;
        l = o[0];
        r = o[1];
    }
};

struct Rig {
    std::unique_ptr<VistoraEngine> e = std::make_unique<VistoraEngine>();
    std::unique_ptr<VistoraCoefficients> k = std::make_unique<VistoraCoefficients>();
    float placed = 0.0f;
    explicit Rig(uint32_t rate, uint32_t mode, float far = -1.0f)
    {
        vistora_reset(*e);
        vistora_coefficients_reset(*k);
        // The mode has to be set before the load, which applies its preset, and farField
        // overridden after it, or the preset would replace the value.
        e->core.renderingMode = mode;
        placed = e->core.initialDepth;
        vistora_load(*e, *k, rate);
        if (far >= 0.0f)
            e->core.farField = far;
    }
    Model MakeModel() const
    {
        const DelayLineCoreRecord& d = e->core;
        const DelayCoreRateTable& t = *d.taps->table;
        Model m;
        m.n = t.window;
        m.att = t.attack;
        m.rel = t.release;
        m.q = t.output;
        m.aperture = d.aperture;
        m.limit = d.maxGainLimit;
        m.depth = d.initialDepth;
        m.far = d.farField;
        m.near = d.nearField;
        m.compensate = d.distanceCompensation != 0;
        m.Place(placed);
        return m;
    }
};

struct CoreCase {
    uint32_t rate;
    uint32_t mode;
    float far; // negative: the preset's
};

class DelayLineCoreModel : public ::testing::TestWithParam<CoreCase> {};

TEST_P(DelayLineCoreModel, MatchesTheModel)
{
    const CoreCase c = GetParam();
    Rig rig(c.rate, c.mode, c.far);
    Model model = rig.MakeModel();
    // At 44100 the window is 88 frames, so 700 frames close seven windows and leave 84, which
    // gives the final frameCount check a value other than 0.
    const size_t frames = 700;
    std::vector<float> l = qortest::WhiteNoise(frames, 0.4f, 3), r(frames);
    const std::vector<float> other = qortest::WhiteNoise(frames, 0.2f, 9);
    for (size_t i = 0; i < frames; ++i)
        r[i] = 0.3f * l[i] + other[i] * (i < 350 ? 1.0f : 3.0f); // the balance moves halfway

    // The engine works in place, so it gets copies and the model still reads the untouched input.
    // The last block is a short one of 12 frames.
    std::vector<float> gl = l, gr = r;
    for (size_t pos = 0; pos < frames; pos += 16)
        delay_core_process(rig.e->core, *rig.e->core.taps, gl.data() + pos, gr.data() + pos,
                           static_cast<uint32_t>(std::min<size_t>(16, frames - pos)));
    for (size_t i = 0; i < frames; ++i) {
        float a = l[i], b = r[i];
        model.Step(a, b);
        ASSERT_NEAR(gl[i], a, 1e-5f * (1.0f + std::fabs(a))) << "frame " << i;
        ASSERT_NEAR(gr[i], b, 1e-5f * (1.0f + std::fabs(b))) << "frame " << i;
    }
    const DelayLineCoreRecord& d = rig.e->core;
    EXPECT_FLOAT_EQ(d.nearGain[0], model.g);
    EXPECT_FLOAT_EQ(d.nearGainInv[1], model.gInv);
    EXPECT_FLOAT_EQ(d.sideGain, model.side);
    EXPECT_FLOAT_EQ(d.makeUp, model.makeUp);
    EXPECT_FLOAT_EQ(d.compensation[0], model.comp[0]);
    EXPECT_FLOAT_EQ(d.compensation[1], model.comp[1]);
    EXPECT_EQ(d.frameCount, static_cast<int32_t>(frames % model.n));
    // Without this check a run whose taps stayed at rest would also pass and prove nothing about
    // tap movement.
    if (c.far > 0.5f) {
        EXPECT_TRUE(model.moved) << "the balance change must move the taps";
    }
}

INSTANTIATE_TEST_SUITE_P(RatesAndModes, DelayLineCoreModel,
                         ::testing::Values(CoreCase{48000, kRenderMovie, -1.0f}, CoreCase{44100, kRenderMusic, -1.0f},
                                           CoreCase{48000, kRenderGame, -1.0f}, CoreCase{44100, kRenderUser, 1.0f},
                                           CoreCase{48000, kRenderMovie, 3.0f}));

TEST(DelayLineCore, PlacementAndWindow)
{
    Rig rig(44100, kRenderMovie);
    const DelayTapSet& t = *rig.e->core.taps;
    // Positions count back from write position 0 and wrap at 2000, so a delay of 88 stands at
    // 1912. The C taps carry no window offset.
    EXPECT_EQ(t.writeA, 0u);
    EXPECT_EQ(t.fixedA, 2000u - 88u);
    EXPECT_EQ(t.newA, 2000u - 88u - 32u);
    EXPECT_EQ(t.oldB, 2000u - 88u - 32u);
    EXPECT_EQ(t.newC, 2000u - 32u);
    // An initial-depth change moves only the new input taps.
    vistora_set_initial_depth(*rig.e, 40.7f);
    EXPECT_EQ(t.newA, 2000u - 88u - 40u);
    EXPECT_EQ(t.newB, 2000u - 88u - 40u);
    EXPECT_EQ(t.oldA, 2000u - 88u - 32u);
    EXPECT_EQ(t.newC, 2000u - 32u);

    // The analysis runs every 88 frames, whatever the block size.
    std::vector<float> l(88 * 3, 0.1f), r(88 * 3, -0.05f);
    uint32_t pos = 0;
    for (uint32_t n : {5u, 16u, 16u, 16u, 16u, 16u}) { // 85 frames
        delay_core_process(rig.e->core, *rig.e->core.taps, l.data() + pos, r.data() + pos, n);
        pos += n;
    }
    EXPECT_EQ(rig.e->core.frameCount, 85);
    // The last of these three frames is the 88th, so the analysis falls at the end of this call
    // and not on a block boundary of 16.
    delay_core_process(rig.e->core, *rig.e->core.taps, l.data() + pos, r.data() + pos, 3);
    EXPECT_EQ(rig.e->core.frameCount, 0);
    EXPECT_EQ(rig.e->core.crossFade, 0.1f); // reset by the analysis, then one frame
}

TEST(DelayLineCore, NearFieldGainAvoidsTheDeadBand)
{
    // For any width and exponent the gain lies outside (0.8, 1.25) unless
    // the limit itself does.
    for (float limit : {0.35f, 1.75f, 3.5f, 7.0f})
        for (float w = 0.0f; w < 4.0f; w += 0.01f) {
            Rig rig(48000, kRenderMovie);
            DelayLineCoreRecord& d = rig.e->core;
            d.maxGainLimit = limit;
            d.widthRatio = w;
            d.frameCount = 0;
            // With no energy in the window, the width that reaches the gain comes from the
            // widthRatio set above, through the smoothing.
            d.difEnergy = d.sumEnergy = d.energy[0] = d.energy[1] = 0.0f;
            delay_core_analysis(d, *d.taps);
            const float g = d.nearGain[0];
            if (limit > 0.8f && limit < 1.25f)
                continue;
            EXPECT_FALSE(g > 0.8f && g < 1.25f) << "w " << w << " limit " << limit << " g " << g;
            EXPECT_LE(g, std::max(limit, 0.2f));
        }
}

} // namespace
