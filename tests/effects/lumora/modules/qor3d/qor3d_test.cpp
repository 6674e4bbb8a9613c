// Qor3D: the three modes against their formulas in double precision (direct
// form sections on a short fixture), the edge cases of the modes, the history
// cleared on a mode change, the setters and the unprepared pass-through.
#include "effects/lumora/modules/qor3d/qor3d.hpp"

#include "dsp/phase_network.hpp"
#include "support/blocks.hpp"
#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using namespace qortech;

// Drives a Qor3D record block by block and compares the output with signals rebuilt in double
// precision from the record's own filter coefficients. Instance creates and prepares the record,
// Run pushes buffers through it in place, and Section, Network and Combine rebuild the expected
// output from a copy of the input taken beforehand. Because the coefficients are read from the
// prepared record, the formulas test how the stages are wired and scaled, not how the filters were
// designed. Other tests compare exact floats, either against simple arithmetic or between two
// instances given the same input.
constexpr int32_t kN = 64;

// The constructor checks with EXPECT because gtest's ASSERT macros return from the enclosing
// function and so don't compile in a constructor. The scratch buffer is sized for kN frames, which
// ties Run to that block length.
struct Instance {
    qortest::Blocks blocks;
    Qor3D* q = nullptr;
    std::vector<float> scratch = std::vector<float>(Qor3DScratchFloats(kN));
    explicit Instance(uint32_t rate = 48000)
    {
        EXPECT_EQ(Qor3DCreate(&qortest::Blocks::Allocate, &blocks, &q), kQorOk);
        EXPECT_EQ(Qor3DPrepare(*q, rate), kQorOk);
    }
    // Works in place, so a caller that needs the input must copy it first. Only whole blocks are
    // processed: 150 samples would give two blocks and leave the last 22 untouched. r must be at
    // least as long as l.
    void Run(std::vector<float>& l, std::vector<float>& r)
    {
        for (size_t at = 0; at + kN <= l.size(); at += kN)
            ASSERT_EQ(Qor3DProcess(*q, l.data() + at, r.data() + at, l.data() + at, r.data() + at, kN, scratch.data()),
                      kQorOk);
    }
};

using Signal = std::vector<double>;

// A first-order {b0, b1, c1} or second-order {b0, b1, b2, c1, c2} section in
// direct form, in double.
Signal Section(const float* s, int order, const Signal& x)
{
    // Feedback terms are added, so c1 and c2 already carry their sign. History starts at zero,
    // matching a freshly prepared instance. With {0.5, 0.25, 0.5} an impulse 1, 0, 0 gives 0.5,
    // then 0.25 + 0.25 = 0.5, then 0.25.
    Signal y(x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        y[i] = order == 1 ? s[0] * x[i] + s[1] * x1 + s[2] * y1
                          : s[0] * x[i] + s[1] * x1 + s[2] * x2 + s[3] * y1 + s[4] * y2;
        // The older value must be shifted before the newer one is overwritten, or both delays
        // would hold the same sample.
        x2 = x1;
        x1 = x[i];
        y2 = y1;
        y1 = y[i];
    }
    return y;
}

// Cascades the first-order sections: the output of one is the input of the next, each with its own
// zero history.
Signal Network(const float (*sections)[3], Signal x)
{
    for (int k = 0; k < kPhaseNetworkSections; ++k)
        x = Section(sections[k], 1, x);
    return x;
}

// Length follows a, so b must not be shorter. A second factor of 0 turns it into a plain gain,
// which is how the input and output gains are applied below.
Signal Combine(const Signal& a, double ka, const Signal& b, double kb)
{
    Signal y(a.size());
    for (size_t i = 0; i < a.size(); ++i)
        y[i] = ka * a[i] + kb * b[i];
    return y;
}

void ExpectNear(const std::vector<float>& got, const Signal& expected, const char* what)
{
    // The tolerance is absolute and leaves room for single-precision rounding. The first bad
    // sample ends this function only, so the caller still checks the other channel.
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], expected[i], 2e-5) << what << " at " << i;
}

struct ModeCase {
    int32_t mode;
    uint32_t rate;
};

class Qor3DModes : public testing::TestWithParam<ModeCase> {};

TEST_P(Qor3DModes, FollowTheirFormulas)
{
    const ModeCase c = GetParam();
    Instance in(c.rate);
    ASSERT_EQ(Qor3DSetMode(*in.q, c.mode), kQorOk);
    ASSERT_EQ(Qor3DSetSpace(*in.q, 0.7f), kQorOk);
    ASSERT_EQ(Qor3DSetCenter(*in.q, 0.4f), kQorOk);
    in.q->inputGain = 0.5f;
    in.q->outputGain = 1.5f;
    // Eight blocks against a reference computed in one pass: filter history lost between blocks
    // would show as a mismatch from the second block on.
    const size_t frames = 8 * kN;
    std::vector<float> l = qortest::WhiteNoise(frames, 0.5f, 21), r = qortest::WhiteNoise(frames, 0.5f, 22);
    // Copied before Run, which overwrites l and r with the output.
    Signal L(l.begin(), l.end()), R(r.begin(), r.end());
    in.Run(l, r);
    L = Combine(L, 0.5, L, 0.0);
    R = Combine(R, 0.5, R, 0.0);
    const Qor3D& q = *in.q;
    Signal outL, outR;
    if (c.mode == 2) {
        // The filtered difference enters left and right with opposite signs, the sum with the same
        // sign. For S = 0.5 and X = 0.2, left is 0.2 + 0.14 = 0.34 and right 0.2 - 0.14 = 0.06.
        const Signal X = Section(q.diffShelf, 1, Section(q.spaceFilter, 2, Combine(L, 1, R, -1)));
        const Signal S = Combine(L, 1, R, 1);
        outL = Combine(S, 0.4, X, 0.7);
        outR = Combine(S, 0.4, X, -0.7);
    } else if (c.mode == 1) {
        const Signal M = Section(q.sumAllpass, 1, Combine(L, 1, R, 1));
        const Signal D = Combine(L, 1, R, -1);
        // The three bands run in parallel on the unfiltered difference, and their total is scaled
        // by the space value. The centre value plays no part in this mode.
        const Signal sum = Combine(Combine(Section(q.band1, 2, D), 1, Section(q.band2, 2, D), 1), 1,
                                   Section(q.band3, 2, D), 1);
        outL = outR = Combine(sum, 0.7, M, 1);
    } else {
        const Signal l0 = Network(kMonoPhaseLeft, L);
        // The right channel is negated after its network, and this negated signal feeds both the
        // filters and the direct term of T.
        const Signal r0 = Combine(Network(kMonoPhaseRight, R), -1, R, 0);
        const Signal X = Section(q.diffShelf, 1, Section(q.spaceFilter, 2, r0));
        const Signal T = Combine(X, 0.7, r0, 1);
        outL = Combine(l0, 1, T, 1);
        outR = Combine(l0, 1, T, -1);
    }
    ExpectNear(l, Combine(outL, 1.5, outL, 0), "left");
    ExpectNear(r, Combine(outR, 1.5, outR, 0), "right");
}

INSTANTIATE_TEST_SUITE_P(ModesAndRates, Qor3DModes,
                         testing::Values(ModeCase{2, 48000}, ModeCase{1, 48000}, ModeCase{0, 48000}, ModeCase{2, 44100},
                                         ModeCase{1, 44100}, ModeCase{0, 32000}));

TEST(Qor3D, StereoWithSpaceZeroAveragesTheChannels)
{
    // Relies on the defaults of mode 2 and centre 0.5: with the difference term gone, 0.5 and 0.25
    // both become 0.75 * 0.5 = 0.375. Halving is exact here, hence the exact comparison.
    Instance in;
    ASSERT_EQ(Qor3DSetSpace(*in.q, 0.0f), kQorOk);
    std::vector<float> l = qortest::WhiteNoise(4 * kN, 0.8f, 3), r = qortest::Sine(4 * kN, 300.0, 48000.0);
    const std::vector<float> l0 = l, r0 = r;
    in.Run(l, r);
    for (size_t i = 0; i < l.size(); ++i) {
        EXPECT_EQ(l[i], (l0[i] + r0[i]) / 2);
        EXPECT_EQ(r[i], l[i]);
    }
}

TEST(Qor3D, SingleSpeakerGivesIdenticalChannels)
{
    Instance in;
    ASSERT_EQ(Qor3DSetMode(*in.q, 1), kQorOk);
    std::vector<float> l = qortest::WhiteNoise(4 * kN, 0.8f, 5), r = qortest::WhiteNoise(4 * kN, 0.8f, 6);
    in.Run(l, r);
    EXPECT_EQ(l, r);
    // With the variant's high bit, single speaker runs the stereo path.
    in.q->variantHigh = 1;
    // Both buffers now hold the same output, so differing inputs are restored before the second
    // run.
    l = qortest::WhiteNoise(4 * kN, 0.8f, 5);
    r = qortest::WhiteNoise(4 * kN, 0.8f, 6);
    in.Run(l, r);
    EXPECT_NE(l, r);
}

TEST(Qor3D, AModeChangeStartsTheNewModeFromClearedHistory)
{
    const std::vector<float> warmL = qortest::WhiteNoise(8 * kN, 0.9f, 7), warmR = qortest::WhiteNoise(8 * kN, 0.9f, 8);
    const std::vector<float> blockL = qortest::WhiteNoise(kN, 0.9f, 9), blockR = qortest::WhiteNoise(kN, 0.9f, 10);
    for (int32_t from : {0, 1, 2}) {
        for (int32_t to : {0, 1, 2}) {
            if (from == to)
                continue;
            // The used instance carries eight blocks of history from the old mode, the fresh one
            // none. Exact equality over the next block means nothing of that history reaches the
            // output.
            Instance used, fresh;
            ASSERT_EQ(Qor3DSetMode(*used.q, from), kQorOk);
            std::vector<float> l = warmL, r = warmR;
            used.Run(l, r);
            ASSERT_EQ(Qor3DSetMode(*used.q, to), kQorOk);
            ASSERT_EQ(Qor3DSetMode(*fresh.q, to), kQorOk);
            std::vector<float> ul = blockL, ur = blockR, fl = blockL, fr = blockR;
            used.Run(ul, ur);
            fresh.Run(fl, fr);
            EXPECT_EQ(ul, fl) << from << " -> " << to;
            EXPECT_EQ(ur, fr) << from << " -> " << to;
        }
    }
}

TEST(Qor3D, SettersRefuseValuesOutsideTheirRanges)
{
    Instance in;
    // NaN fails every ordered comparison, so a check written as "below 0 or above 1" would let it
    // through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int32_t mode : {3, -1, std::numeric_limits<int32_t>::min()})
        EXPECT_EQ(Qor3DSetMode(*in.q, mode), kQorOutOfRange);
    for (float v : {nan, -0.001f, 1.001f}) {
        EXPECT_EQ(Qor3DSetSpace(*in.q, v), kQorOutOfRange);
        EXPECT_EQ(Qor3DSetCenter(*in.q, v), kQorOutOfRange);
    }
    // These are the creation defaults, so matching them shows that no refused call stored its
    // value.
    EXPECT_EQ(in.q->mode, 2);
    EXPECT_EQ(in.q->space, 0.8f);
    EXPECT_EQ(in.q->center, 0.5f);
}

TEST(Qor3D, DisabledScalesAndUnpreparedPasses)
{
    qortest::Blocks blocks;
    Qor3D* q = nullptr;
    ASSERT_EQ(Qor3DCreate(&qortest::Blocks::Allocate, &blocks, &q), kQorOk);
    std::vector<float> scratch(Qor3DScratchFloats(kN));
    const std::vector<float> l0 = qortest::WhiteNoise(kN, 0.5f, 11), r0 = qortest::WhiteNoise(kN, 0.5f, 12);
    std::vector<float> l(kN), r(kN);
    // Rate 0 stands for never calling Prepare; 96000 is a rate Prepare refuses. Either way Process
    // reports success and copies input to output bit for bit.
    for (uint32_t rate : {0u, 96000u}) {
        if (rate != 0) {
            EXPECT_EQ(Qor3DPrepare(*q, rate), kQorInvalid);
        }
        ASSERT_EQ(Qor3DProcess(*q, l0.data(), r0.data(), l.data(), r.data(), kN, scratch.data()), kQorOk);
        EXPECT_EQ(l, l0);
        EXPECT_EQ(r, r0);
    }
    // Prepared first, so the scaling below comes from the disabled path and not from the
    // unprepared one.
    ASSERT_EQ(Qor3DPrepare(*q, 48000), kQorOk);
    q->enable = 0;
    q->bypassGain = 0.5f;
    ASSERT_EQ(Qor3DProcess(*q, l0.data(), r0.data(), l.data(), r.data(), kN, scratch.data()), kQorOk);
    for (int32_t i = 0; i < kN; ++i) {
        EXPECT_EQ(l[i], l0[i] * 0.5f);
        EXPECT_EQ(r[i], r0[i] * 0.5f);
    }
}

} // namespace
