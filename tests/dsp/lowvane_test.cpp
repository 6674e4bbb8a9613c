/*
 * Checks the bass stage by running it in blocks and comparing it, mostly by exact equality, with
 * scalar restatements that take one sample at a time. The restatements keep filter, envelope and
 * gain state of their own and use coefficient rows typed in here, so a changed table or a
 * reordered sum in the stage shows as a mismatch. A record has no state until lowvane_load ties it
 * to one; a later change of size or level in the record is put into effect by a setter call. Other
 * tests fix single rules, such as resets and bad codes.
 */
#include "dsp/lowvane.hpp"

#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace qortech;

// A speaker-size row and detector pair as written in the coefficient
// tables, and a plain restatement of the one-channel algorithm over them.
struct Row {
    // Used by both low-pass stages. A constant input settles at 2b / (1 - a) times itself, which
    // is 1 for these rows.
    float b, a;
    float g1, a11, a12;
    float g2, a21, a22;
    // Share of the gap to the new magnitude that is kept per sample. In the 48000 Hz row the
    // release gap shrinks to 37 % in about 2880 samples, the attack gap in about 10.
    float attack, release;
};

struct Reference {
    Row c;
    float level;
    // 0 leaves the envelope unscaled.
    float detectorScale = 0.0f;
    float lp1 = 0, lp2 = 0, r1a = 0, r1b = 0, r2a = 0, r2b = 0, env = 0, gain = 0;

    // One sample: returns the bass signal, updates the pair.
    float Step(float& L, float& R)
    {
        // Terms are added in a fixed order because the results are compared exactly; regrouping a
        // sum could change its last bit and fail the test.
        float s = L + R;
        float y = c.b * s + lp1;
        lp1 = c.b * s + c.a * y;
        L = L - y;
        R = R - y;
        // The low-pass output, just taken off both channels, is the input of a second pass with
        // the same coefficients.
        const float x2 = y;
        y = c.b * x2 + lp2;
        lp2 = c.b * x2 + c.a * y;
        // Two resonators side by side share the second low-pass as input. Each computes o = t - t
        // two samples ago + a11 * o one ago + a12 * o two ago, so a constant input dies out.
        float t = c.g1 * y;
        const float o1 = t + r1a;
        // Reads r1b before the next line replaces it; the other order would lose one sample of
        // delay.
        r1a = c.a11 * o1 + r1b;
        r1b = c.a12 * o1 - t;
        t = c.g2 * y;
        const float o2 = t + r2a;
        r2a = c.a21 * o2 + r2b;
        r2b = c.a22 * o2 - t;
        const float x = -(o1 + o2);
        const float e = std::fabs(x);
        // From env = 0 a magnitude of 1 lifts env to 1 - 0.901 = 0.099 in the first row, while
        // silence after env = 1 leaves 0.99965.
        env = e <= env ? e + (env - e) * c.release : e - (e - env) * c.attack;
        // A scaled copy, so the stored envelope itself stays unscaled.
        float v = env;
        if (detectorScale > 0.0f)
            v = v * detectorScale;
        // Balances where v * v * gain^3 = 0.71: for v = 0.5 that is a gain of about 1.42. In
        // silence the gain grows by 0.71 * 0.02 = 0.0142 a sample until the ceiling stops it.
        gain = gain + (0.71f - v * gain * v * gain * gain) * 0.02f;
        const float ceiling = level * 6.0f + 2.0f;
        if (gain > ceiling)
            gain = ceiling;
        return (gain * x + 0.5f * y) * level;
    }
};

// 48000 Hz, 150 Hz (code 3); 32000 Hz, 400 Hz (code 7); 44100 Hz, 60 Hz (code 1).
const Row k48k150{0.00972234085f, 0.980555296f, 0.00353261153f, 1.99020958f,  -0.99059999f,
                  0.0254993103f,  1.97351563f,  -0.974687099f,  0.901075125f, 0.999652863f};
const Row k32k400{0.0378047526f, 0.924390495f, 0.0268927813f, 1.94786441f,  -0.954511464f,
                  0.0555267707f, 1.92850471f,  -0.940552831f, 0.855345309f, 0.999479294f};
const Row k44k60{0.00425610971f, 0.991487801f, 0.00154256029f, 1.99582171f, -0.995895922f,
                 0.0111806924f,  1.98867691f,  -0.988900602f,  0.89281249f, 0.999622166f};

struct Pair {
    std::vector<float> a, b, bass;
};

Pair Programme(size_t frames)
{
    Pair p;
    p.a = qortest::Programme(frames, 48000.0, 0);
    p.b = qortest::Programme(frames, 48000.0, 1);
    p.bass.assign(frames, 0.0f);
    return p;
}

// The last block may be short: 480 frames in blocks of 37 end with one of 36.
void RunBlocks(LowvaneRecord& rec, Pair& p, uint32_t block)
{
    const uint32_t n = static_cast<uint32_t>(p.a.size());
    for (uint32_t pos = 0; pos < n; pos += block) {
        const uint32_t m = std::min(block, n - pos);
        lowvane_process(rec, p.a.data() + pos, p.b.data() + pos, p.bass.data() + pos, m);
    }
}

LowvaneRecord Record(uint32_t size, float level) { return LowvaneRecord{1, size, level, {0.5f, 1.0f, 1.0f}, nullptr}; }

TEST(Lowvane, MatchesAnIndependentComputationOfTheStage)
{
    struct Case {
        uint32_t rate, size;
        Row row;
        float level, detectorScale;
    } cases[] = {
        {48000, 3, k48k150, 0.3f, 0.0f},
        {32000, 7, k32k400, 0.7f, 4.0f},
        {44100, 1, k44k60, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Pair p = Programme(400);
        LowvaneState st;
        LowvaneRecord rec = Record(c.size, c.level);
        lowvane_load(rec, st, c.rate);
        lowvane_set_detector_scale(rec, c.detectorScale);
        Reference ref{c.row, c.level, c.detectorScale};
        // Copied first, as RunBlocks overwrites the pair.
        std::vector<float> L = p.a, R = p.b;
        RunBlocks(rec, p, 16);
        for (size_t i = 0; i < L.size(); ++i) {
            const float bass = ref.Step(L[i], R[i]);
            ASSERT_EQ(p.bass[i], bass) << "sample " << i;
            ASSERT_EQ(p.a[i], L[i]);
            ASSERT_EQ(p.b[i], R[i]);
        }
    }
}

TEST(Lowvane, SilenceRaisesTheGainToItsCeilingAndStaysSilent)
{
    LowvaneState st;
    LowvaneRecord rec = Record(3, 0.3f);
    lowvane_load(rec, st, 48000);
    // bass starts at 1 so that the zeros found later were written by the call.
    std::vector<float> a(16, 0.0f), b(16, 0.0f), bass(16, 1.0f);
    float expected = 0.0f;
    for (int block = 0; block < 25; ++block) {
        lowvane_process(rec, a.data(), b.data(), bass.data(), 16);
        for (int i = 0; i < 16; ++i)
            expected = std::min(expected + 0.71f * 0.02f, 3.8f);
        ASSERT_FLOAT_EQ(st.gain, expected) << "block " << block;
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(bass[i], 0.0f);
    }
    EXPECT_EQ(st.gain, 0.3f * 6.0f + 2.0f); // 3.8 reached after ~268 samples
    EXPECT_EQ(a, std::vector<float>(16, 0.0f));
}

TEST(Lowvane, LevelZeroGivesNoBassButStillHighPassesThePair)
{
    Pair p = Programme(256);
    const std::vector<float> a0 = p.a, b0 = p.b;
    LowvaneState st;
    LowvaneRecord rec = Record(3, 0.0f);
    lowvane_load(rec, st, 48000);
    RunBlocks(rec, p, 16);
    // The first low-pass alone shapes the pair, so nothing else is restated; the rest acts on the
    // bass, which level 0 wipes out.
    float lp = 0.0f;
    for (size_t i = 0; i < a0.size(); ++i) {
        ASSERT_EQ(p.bass[i], 0.0f);
        const float s = a0[i] + b0[i];
        const float y = k48k150.b * s + lp;
        lp = k48k150.b * s + k48k150.a * y;
        ASSERT_EQ(p.a[i], a0[i] - y);
        ASSERT_EQ(p.b[i], b0[i] - y);
    }
}

TEST(Lowvane, EveryRateAndSizeSelectsItsOwnRowAndBadCodesSelect40Hz)
{
    const uint32_t rates[] = {32000, 44100, 48000};
    for (uint32_t rate : rates) {
        const LowvaneRateTable& t = lowvane_rate_table(rate);
        EXPECT_EQ(t.rate, rate);
        LowvaneState st;
        LowvaneRecord rec = Record(0, 0.3f);
        lowvane_load(rec, st, rate);
        for (uint32_t code = 0; code < 8; ++code) {
            rec.speakerSize = code;
            lowvane_select_speaker_size(rec);
            EXPECT_EQ(st.selected, &t.sizes[code]);
        }
        // Cut-off rises with the size code: the low-pass coefficient b grows.
        for (uint32_t code = 1; code < 8; ++code)
            EXPECT_GT(t.sizes[code].lowPass.b, t.sizes[code - 1].lowPass.b);
        // 8 is the first code past the table; 0xffffffff would be -1 if read as signed and could
        // slip under a check of the upper limit.
        for (uint32_t bad : {8u, 9u, 0x7fffffffu, 0xffffffffu}) {
            rec.speakerSize = bad;
            lowvane_select_speaker_size(rec);
            EXPECT_EQ(st.selected, &t.sizes[0]) << bad;
        }
    }
    // Other rates use their bucket's table.
    EXPECT_EQ(&lowvane_rate_table(22050), &lowvane_rate_table(32000));
    // 46049 lies just below 46050, the midpoint of 44100 and 48000, and still takes the lower
    // table.
    EXPECT_EQ(&lowvane_rate_table(46049), &lowvane_rate_table(44100));
    EXPECT_EQ(&lowvane_rate_table(96000), &lowvane_rate_table(48000));
    EXPECT_EQ(&lowvane_rate_table(0), &lowvane_rate_table(32000));
}

TEST(Lowvane, BlockSplitAndInPlaceBassAgree)
{
    Pair whole = Programme(480);
    LowvaneState st;
    LowvaneRecord rec = Record(2, 0.5f);
    lowvane_load(rec, st, 44100);
    RunBlocks(rec, whole, 480);
    for (uint32_t split : {1u, 5u, 16u, 37u}) {
        Pair p = Programme(480);
        // Reloading clears the states, so each split starts like the whole run.
        lowvane_load(rec, st, 44100);
        RunBlocks(rec, p, split);
        EXPECT_EQ(p.bass, whole.bass) << split;
        EXPECT_EQ(p.a, whole.a) << split;
        EXPECT_EQ(p.b, whole.b) << split;
    }
    // Bass written over the second channel (the subwoofer stage's use).
    Pair p = Programme(480);
    lowvane_load(rec, st, 44100);
    // Bass and second channel share memory, so the stage has to read a sample before writing
    // there, and the filtered second channel is lost.
    for (uint32_t pos = 0; pos < 480; pos += 16)
        lowvane_process(rec, p.a.data() + pos, p.b.data() + pos, p.b.data() + pos, 16);
    EXPECT_EQ(p.b, whole.bass);
}

TEST(Lowvane, LoadResetsAndSettersKeepTheFilterStates)
{
    Pair p = Programme(160);
    LowvaneState st;
    LowvaneRecord rec = Record(3, 0.3f);
    lowvane_load(rec, st, 48000);
    RunBlocks(rec, p, 16);
    const float lp1 = st.ch[0].lp1.s;
    // A zero state would make the later check that the setters keep it meaningless.
    ASSERT_NE(lp1, 0.0f);
    rec.speakerSize = 5;
    lowvane_select_speaker_size(rec);
    rec.level = 1.0f;
    lowvane_apply_level(rec);
    EXPECT_EQ(st.ch[0].lp1.s, lp1);
    EXPECT_EQ(st.gainCeiling, 8.0f);
    lowvane_load(rec, st, 32000);
    EXPECT_EQ(st.ch[0].lp1.s, 0.0f);
    EXPECT_EQ(st.ch[0].envelope, 0.0f);
    EXPECT_EQ(st.gain, 0.0f);
    // The size code lives in the record, so a reload at another rate keeps code 5 and looks it up
    // in the new table.
    EXPECT_EQ(st.selected, &lowvane_rate_table(32000).sizes[5]);
}

TEST(Lowvane, RecordWithoutStateEmitsSilenceAndLeavesThePair)
{
    LowvaneRecord rec = Record(3, 0.3f);
    // The setters are called without a state on purpose: they have to return without touching one.
    lowvane_select_speaker_size(rec);
    lowvane_apply_level(rec);
    lowvane_set_detector_scale(rec, 4.0f);
    Pair p = Programme(16);
    const std::vector<float> a0 = p.a;
    std::fill(p.bass.begin(), p.bass.end(), 1.0f);
    lowvane_process(rec, p.a.data(), p.b.data(), p.bass.data(), 16);
    EXPECT_EQ(p.a, a0);
    EXPECT_EQ(p.bass, std::vector<float>(16, 0.0f));
}

TEST(Lowvane, TwoChannelFormOnEqualChannelsEqualsTheOneChannelForm)
{
    const std::vector<float> x = qortest::Programme(320, 48000.0, 2);
    LowvaneState one, two;
    lowvane_load(one, 48000, 4, 0.6f);
    lowvane_load(two, 48000, 4, 0.6f);
    // x + x and 2 * x are the same float, and equal channels have equal envelopes, so the two
    // forms have to agree exactly.
    std::vector<float> a = x, b = x, bass(x.size());
    std::vector<float> x0 = x, x1 = x, bass0(x.size()), bass1(x.size());
    for (uint32_t pos = 0; pos < 320; pos += 16) {
        lowvane_run(one, 0.6f, a.data() + pos, b.data() + pos, bass.data() + pos, 16);
        lowvane_run_pair(two, 0.6f, x0.data() + pos, x1.data() + pos, bass0.data() + pos, bass1.data() + pos, 16);
    }
    EXPECT_EQ(bass0, bass);
    EXPECT_EQ(bass1, bass);
    EXPECT_EQ(x0, a);
    EXPECT_EQ(x1, b);
}

// The two-channel form restated: each channel doubled through its own
// filters, the larger envelope driving the one gain.
struct PairReference {
    struct Channel {
        float lp1 = 0, lp2 = 0, r1a = 0, r1b = 0, r2a = 0, r2b = 0, env = 0;
    };
    Row c;
    float level, detectorScale;
    Channel ch[2];
    float gain = 0;

    // Filters one channel in place; returns the band, sets the second low-pass in y.
    float Filter(Channel& k, float& x, float& y) const
    {
        // Doubling stands in for the sum L + R of the one-channel form.
        const float s = 2.0f * x;
        const float t = c.b * s + k.lp1;
        k.lp1 = c.b * s + c.a * t;
        x = x - t;
        y = c.b * t + k.lp2;
        k.lp2 = c.b * t + c.a * y;
        const float u1 = c.g1 * y, o1 = u1 + k.r1a;
        k.r1a = c.a11 * o1 + k.r1b;
        k.r1b = c.a12 * o1 - u1;
        const float u2 = c.g2 * y, o2 = u2 + k.r2a;
        k.r2a = c.a21 * o2 + k.r2b;
        k.r2b = c.a22 * o2 - u2;
        const float band = -(o1 + o2);
        const float e = std::fabs(band);
        k.env = e <= k.env ? e + (k.env - e) * c.release : e - (e - k.env) * c.attack;
        return band;
    }

    void Step(float& x0, float& x1, float& bass0, float& bass1)
    {
        float y0, y1;
        // Both channels are filtered before the gain moves, so that the new gain sees both
        // envelopes and applies to both.
        const float p0 = Filter(ch[0], x0, y0);
        const float p1 = Filter(ch[1], x1, y1);
        float v = ch[0].env > ch[1].env ? ch[0].env : ch[1].env;
        if (detectorScale > 0.0f)
            v = v * detectorScale;
        gain = gain + (0.71f - v * gain * v * gain * gain) * 0.02f;
        const float ceiling = level * 6.0f + 2.0f;
        if (gain > ceiling)
            gain = ceiling;
        bass0 = (gain * p0 + 0.5f * y0) * level;
        bass1 = (gain * p1 + 0.5f * y1) * level;
    }
};

TEST(Lowvane, TwoChannelFormMatchesAnIndependentComputation)
{
    // Channels of different levels, so either envelope leads at times.
    std::vector<float> l = qortest::Programme(480, 48000.0, 0);
    std::vector<float> r = qortest::Programme(480, 48000.0, 3);
    for (size_t i = 0; i < 240; ++i)
        r[i] *= 3.0f;
    for (float scale : {0.0f, 4.0f}) {
        SCOPED_TRACE(scale);
        LowvaneState st;
        lowvane_load(st, 48000, 3, 0.3f);
        lowvane_set_detector_scale(st, scale);
        PairReference ref{k48k150, 0.3f, scale, {}, 0.0f};
        std::vector<float> x0 = l, x1 = r, b0(480), b1(480);
        for (uint32_t pos = 0; pos < 480; pos += 16)
            lowvane_run_pair(st, 0.3f, x0.data() + pos, x1.data() + pos, b0.data() + pos, b1.data() + pos, 16);
        for (size_t i = 0; i < 480; ++i) {
            // Fresh copies of the input, as Step changes its arguments in place.
            float y0 = l[i], y1 = r[i], c0, c1;
            ref.Step(y0, y1, c0, c1);
            ASSERT_EQ(b0[i], c0) << "sample " << i;
            ASSERT_EQ(b1[i], c1) << "sample " << i;
            ASSERT_EQ(x0[i], y0) << "sample " << i;
            ASSERT_EQ(x1[i], y1) << "sample " << i;
        }
    }
}

TEST(Lowvane, TwoChannelFormIsSymmetricInItsChannels)
{
    const std::vector<float> l = qortest::Programme(200, 48000.0, 0);
    const std::vector<float> r = qortest::Programme(200, 48000.0, 3);
    LowvaneState s1, s2;
    lowvane_load(s1, 32000, 6, 0.4f);
    lowvane_load(s2, 32000, 6, 0.4f);
    std::vector<float> a0 = l, a1 = r, ab0(200), ab1(200);
    // The same signals with the channels exchanged; a stage that favoured one envelope would give
    // other gains.
    std::vector<float> b0 = r, b1 = l, bb0(200), bb1(200);
    lowvane_run_pair(s1, 0.4f, a0.data(), a1.data(), ab0.data(), ab1.data(), 200);
    lowvane_run_pair(s2, 0.4f, b0.data(), b1.data(), bb0.data(), bb1.data(), 200);
    EXPECT_EQ(ab0, bb1);
    EXPECT_EQ(ab1, bb0);
    EXPECT_EQ(a0, b1);
}

TEST(Lowvane, OutputStaysFiniteOnLoudProgramme)
{
    for (uint32_t size = 0; size < 8; ++size) {
        LowvaneState st;
        LowvaneRecord rec = Record(size, 1.0f);
        lowvane_load(rec, st, 48000);
        Pair p = Programme(4800);
        // One channel alone is raised, with level 1 and so the highest gain ceiling used here, 8.
        for (float& v : p.a)
            v *= 8.0f;
        RunBlocks(rec, p, 16);
        for (float v : p.bass)
            ASSERT_TRUE(std::isfinite(v)) << size;
    }
}

} // namespace
