/*
 * Checks the stereo effect by running it in place over generated signals and comparing each mode
 * with a scalar loop written out here. A test builds a record, lets qor3d_load tie it to a state
 * and a sample rate, then feeds blocks through qor3d_process. Input copies are taken first because
 * processing overwrites the buffers. Comparisons are mostly exact, so the reference loops must
 * keep the same single-precision operation order as the effect. The rest covers side-set
 * selection, reloads, rate buckets, block splits and inputs that must pass unchanged.
 */
#include "dsp/qor3d.hpp"

#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace qortech;

// Plain restatements of the section formulas, for the reference paths.
struct Bq {
    float c0, c1, c2, c3, c4;
    float s0 = 0, s1 = 0;
    // c1 and c3 weigh the output, c2 and c4 the input. s0 must be updated before s1, because it
    // takes in the s1 left by the previous sample; swapping the lines would lose one sample of
    // delay.
    float operator()(float x)
    {
        const float y = c0 * x + s0;
        s0 = c1 * y + c2 * x + s1;
        s1 = c3 * y + c4 * x;
        return y;
    }
};
struct Ap {
    float a, b;
    float s = 0;
    // Gives y[n] = a x[n] + x[n-1] + b y[n-1]. The gain is one at every frequency when b equals
    // -a, which the kP pairs meet to within about 2e-6.
    float operator()(float x)
    {
        const float y = a * x + s;
        s = b * y + x;
        return y;
    }
};
struct Nf {
    float a, b;
    float s = 0;
    // Differs from Ap in the sign of the stored input, so the gain is one when a equals b, as in
    // kSum44. A constant input then settles at its own negative: (a - 1) / (1 - a) = -1.
    float operator()(float x)
    {
        const float y = a * x + s;
        s = b * y - x;
        return y;
    }
};

// Coefficients as tabulated (48000 Hz unless named otherwise).
const Bq kSpeakersHigh48{-1.83879018f, 1.31361115f, 3.17756891f, -0.330681711f, -1.39205432f};
const Bq kHeadphoneLow48{-0.359561265f, 1.31361115f, 0.506576538f, -0.330681711f, -0.204734549f};
const Bq kSpeakersLow32{-0.857594907f, 1.05997288f, 1.04447424f, -0.0946976542f, -0.295020938f};
const Ap kSideAp48{-0.99925071f, 0.993736446f};
const Ap kSideAp32{-0.998876274f, 0.990619361f};
const Nf kSum44{0.455683231f, 0.455683231f};
// Each set has c2 = 0 and c4 = -c0, so the input enters as c0 (x[n] - x[n-2]). That cancels both a
// constant and a signal alternating every sample, leaving a band in between.
const Bq kSingle44[3] = {{0.0876438394f, 1.67787313f, 0.0f, -0.918933749f, -0.0876438394f},
                         {0.231405243f, 1.34779882f, 0.0f, -0.785961568f, -0.231405243f},
                         {0.179475933f, 0.859161615f, 0.0f, -0.833993614f, -0.179475933f}};
// The first three belong to the left chain and the last three to the right. The extreme mode uses
// only entries 1 and 2 on the left and entry 5 on the right. The tests use these same values at
// 48000 and 32000 Hz.
const Ap kP[6] = {{-0.971839905f, 0.97183609f}, {-0.785430908f, 0.785429001f}, {0.54309845f, -0.543100357f},
                  {-0.99288559f, 0.992883682f}, {-0.917785645f, 0.91778183f},  {-0.469726562f, 0.469724655f}};

struct Fixture {
    std::vector<float> L, R;
    // The signals are generated for 48000 Hz even where a test loads another rate. That does no
    // harm, since effect and reference get identical samples.
    explicit Fixture(size_t n = 320) : L(qortest::Programme(n, 48000.0, 0)), R(qortest::Programme(n, 48000.0, 1)) {}
};

// The parameters are not in member order: highBitrate comes last here but second in the record.
// The initialiser is positional, so a change to the member order must be repeated here. The record
// stays unlinked until qor3d_load.
Qor3DRecord Record(uint32_t mode, float space, float centre, uint32_t headphone = 0, uint32_t highBitrate = 1)
{
    return Qor3DRecord{1, highBitrate, space, centre, mode, headphone, {1.0f, 1.0f, 1.0f}, 0, nullptr};
}

void RunBlocks(Qor3DRecord& rec, std::vector<float>& L, std::vector<float>& R, uint32_t block = 16)
{
    const uint32_t n = static_cast<uint32_t>(L.size());
    // Filter state carries over from block to block, and the last block is shortened to what
    // remains: 320 samples in blocks of 37 make eight full blocks and one of 24.
    for (uint32_t pos = 0; pos < n; pos += block)
        qor3d_process(rec, L.data() + pos, R.data() + pos, std::min(block, n - pos));
}

// The stereo branch: side through the side biquad and all-pass, mixed with
// the centre-scaled sum.
void StereoReference(Bq side, Ap ap, float s, float c, std::vector<float>& L, std::vector<float>& R)
{
    // S and M are both taken before L[i] is overwritten. The filters arrive by value, so every
    // call starts from zero state.
    for (size_t i = 0; i < L.size(); ++i) {
        const float S = ap(side(L[i] - R[i]));
        const float M = L[i] + R[i];
        L[i] = M * c + S * s;
        R[i] = M * c - S * s;
    }
}

TEST(Qor3D, StereoWithSpaceZeroIsAMonoCentreImage)
{
    Fixture f;
    const std::vector<float> L0 = f.L, R0 = f.R;
    Qor3DState st;
    Qor3DRecord rec = Record(kQor3DStereo, 0.0f, 0.5f);
    qor3d_load(rec, st, 48000);
    RunBlocks(rec, f.L, f.R);
    // With space at 0 the side term is a zero, and adding it leaves M * c unchanged, so exact
    // equality holds although the side filters still run in the reference.
    for (size_t i = 0; i < L0.size(); ++i) {
        ASSERT_EQ(f.L[i], 0.5f * (L0[i] + R0[i])) << i;
        ASSERT_EQ(f.R[i], f.L[i]) << i;
    }
}

TEST(Qor3D, StereoMatchesTheSideFilterPathForSpeakersAndHeadphones)
{
    // The last two rows show that the headphone flag overrides modes 1 and 3: both must match the
    // stereo reference with the headphone side set.
    struct Case {
        const char* name;
        uint32_t rate, headphone, highBitrate, mode;
        Bq side;
        Ap ap;
    } cases[] = {
        {"speakers high 48k", 48000, 0, 1, kQor3DStereo, kSpeakersHigh48, kSideAp48},
        {"speakers low 32k", 32000, 0, 0, kQor3DStereo, kSpeakersLow32, kSideAp32},
        {"headphone low 48k, mode 1", 48000, 1, 0, kQor3DSingleSpeaker, kHeadphoneLow48, kSideAp48},
        {"headphone low 48k, mode 3", 48000, 1, 0, kQor3DExtreme, kHeadphoneLow48, kSideAp48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        std::vector<float> L = f.L, R = f.R;
        Qor3DState st;
        Qor3DRecord rec = Record(c.mode, 0.8f, 0.5f, c.headphone, c.highBitrate);
        qor3d_load(rec, st, c.rate);
        RunBlocks(rec, f.L, f.R);
        StereoReference(c.side, c.ap, 0.8f, 0.5f, L, R);
        EXPECT_EQ(f.L, L);
        EXPECT_EQ(f.R, R);
    }
}

TEST(Qor3D, HighBitrateSwitchesTheSideSetImmediately)
{
    Qor3DState st;
    Qor3DRecord rec = Record(kQor3DStereo, 0.8f, 0.5f, 1, 1);
    qor3d_load(rec, st, 44100);
    const Qor3DRateTable& t = qor3d_rate_table(44100);
    EXPECT_EQ(qor3d_side_set(st), &t.side[kQor3DHeadphoneHigh]);
    // Changing the field alone is not relied on; the call to qor3d_select_side_set applies it to
    // the linked state. Comparing addresses proves that the selection points into the rate's
    // table.
    rec.highBitrate = 0;
    qor3d_select_side_set(rec);
    EXPECT_EQ(qor3d_side_set(st), &t.side[kQor3DHeadphoneLow]);
    rec.headphone = 0;
    qor3d_select_side_set(rec);
    EXPECT_EQ(qor3d_side_set(st), &t.side[kQor3DSpeakersLow]);
    rec.highBitrate = 1;
    qor3d_select_side_set(rec);
    EXPECT_EQ(qor3d_side_set(st), &t.side[kQor3DSpeakersHigh]);
    // A blob value other than 0 or 1 keeps the selection, also across a load
    // at another rate (then on that rate's table).
    rec.highBitrate = 7;
    // The headphone change is ignored as well while highBitrate is unusable: the speaker set stays
    // selected, and the load at 32000 Hz keeps that index.
    rec.headphone = 1;
    qor3d_select_side_set(rec);
    EXPECT_EQ(qor3d_side_set(st), &t.side[kQor3DSpeakersHigh]);
    qor3d_load(rec, st, 32000);
    EXPECT_EQ(qor3d_side_set(st), &qor3d_rate_table(32000).side[kQor3DSpeakersHigh]);
}

TEST(Qor3D, FirstLoadWithAnUnusableHighBitrateWordStartsOnTheHighSet)
{
    // A first load has no earlier selection to keep, so the high set is the fallback, while the
    // headphone flag still decides between the two high sets.
    for (uint32_t headphone : {0u, 1u}) {
        Qor3DState st;
        Qor3DRecord rec = Record(kQor3DStereo, 0.8f, 0.5f, headphone, 0xffffffffu);
        qor3d_load(rec, st, 48000);
        const Qor3DRateTable& t = qor3d_rate_table(48000);
        EXPECT_EQ(qor3d_side_set(st), &t.side[headphone ? kQor3DHeadphoneHigh : kQor3DSpeakersHigh]);
        Fixture f;
        RunBlocks(rec, f.L, f.R);
        for (float v : f.L)
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(Qor3D, ExtremeAtSpaceZeroIsTheAllPassFilteredInput)
{
    Fixture f;
    std::vector<float> L = f.L, R = f.R;
    Qor3DState st;
    Qor3DRecord rec = Record(kQor3DExtreme, 0.0f, 0.5f);
    qor3d_load(rec, st, 48000);
    EXPECT_EQ(st.spaceFactor, 1.0f);
    RunBlocks(rec, f.L, f.R);
    // The scaled difference vanishes at space 0 and the factor is 1, which leaves the bare
    // all-pass chains: two sections on the left, one on the right.
    Ap p2 = kP[1], p3 = kP[2], p6 = kP[5];
    for (size_t i = 0; i < L.size(); ++i) {
        ASSERT_EQ(f.L[i], p3(p2(L[i]))) << i;
        ASSERT_EQ(f.R[i], p6(R[i])) << i;
    }
}

TEST(Qor3D, ExtremeAddsTheScaledDifference)
{
    Fixture f;
    std::vector<float> L = f.L, R = f.R;
    Qor3DState st;
    Qor3DRecord rec = Record(kQor3DExtreme, 0.6f, 0.5f);
    qor3d_load(rec, st, 32000);
    // For space 0.6 this is 0.36 * 0.158 + (1 - 0.378), about 0.679. It is compared exactly, so
    // the expression must keep its grouping.
    const float k = 0.6f * 0.6f * 0.158f + (1.0f - 0.6f * 0.63f);
    EXPECT_EQ(st.spaceFactor, k);
    RunBlocks(rec, f.L, f.R);
    Ap p2 = kP[1], p3 = kP[2], p6 = kP[5];
    for (size_t i = 0; i < L.size(); ++i) {
        const float a = k * p6(R[i]);
        const float b = k * p3(p2(L[i]));
        // d is added on one side and subtracted on the other, so the sum of the outputs stays a +
        // b while their difference grows by 1 + 2 * 0.6 * 2.51, about 4 times.
        const float d = (b - a) * 0.6f * 2.51f;
        ASSERT_EQ(f.L[i], d + b) << i;
        ASSERT_EQ(f.R[i], a - d) << i;
    }
}

TEST(Qor3D, SingleSpeakerFeedsBothOutputsTheSameSignal)
{
    Fixture f;
    std::vector<float> L = f.L, R = f.R;
    Qor3DState st;
    Qor3DRecord rec = Record(kQor3DSingleSpeaker, 0.7f, 0.5f);
    qor3d_load(rec, st, 44100);
    RunBlocks(rec, f.L, f.R, 5);
    Nf sum = kSum44;
    Bq b1 = kSingle44[0], b2 = kSingle44[1], b3 = kSingle44[2];
    for (size_t i = 0; i < L.size(); ++i) {
        const float M = sum(L[i] + R[i]);
        const float S = L[i] - R[i];
        const float x2 = b1(S), x3 = b2(S), x4 = b3(S);
        // The addition order x3 + x2 + x4 is part of the expected result: single-precision sums
        // can round differently when regrouped, and the comparison is exact.
        const float v = (x3 + x2 + x4) * 0.7f + M;
        ASSERT_EQ(f.L[i], v) << i;
        ASSERT_EQ(f.R[i], v) << i;
    }
}

TEST(Qor3D, MonoDecorrelatesThroughBothAllPassChains)
{
    Fixture f;
    std::vector<float> L = f.L, R = f.R;
    Qor3DState st;
    Qor3DRecord rec = Record(kQor3DMono, 0.8f, 0.5f, 0, 0);
    qor3d_load(rec, st, 32000);
    RunBlocks(rec, f.L, f.R, 37);
    Ap p[6] = {kP[0], kP[1], kP[2], kP[3], kP[4], kP[5]};
    Bq side = kSpeakersLow32;
    Ap ap = kSideAp32;
    for (size_t i = 0; i < L.size(); ++i) {
        const float l = p[2](p[1](p[0](L[i])));
        const float r = -p[5](p[4](p[3](R[i])));
        // The filtered right chain is added to its own input before it is spread as l + t and l -
        // t. Summing both outputs cancels t and leaves 2 l, apart from rounding.
        const float t = ap(side(r)) * 0.8f + r;
        ASSERT_EQ(f.L[i], l + t) << i;
        ASSERT_EQ(f.R[i], l - t) << i;
    }
}

TEST(Qor3D, UnknownModesAndUnlinkedRecordsLeaveThePair)
{
    Fixture f;
    const std::vector<float> L0 = f.L, R0 = f.R;
    Qor3DRecord unlinked = Record(kQor3DStereo, 0.8f, 0.5f);
    // No load has linked this record, so processing, set selection and the space update all have
    // to return without touching a state or the samples.
    RunBlocks(unlinked, f.L, f.R);
    qor3d_select_side_set(unlinked);
    qor3d_apply_space(unlinked);
    EXPECT_EQ(f.L, L0);
    Qor3DState st;
    // The buffers are reused from pass to pass because each unknown mode must leave them exactly
    // as they were.
    for (uint32_t mode : {4u, 17u, 0xffffffffu}) {
        Qor3DRecord rec = Record(mode, 0.8f, 0.5f);
        qor3d_load(rec, st, 48000);
        RunBlocks(rec, f.L, f.R);
        EXPECT_EQ(f.L, L0);
        EXPECT_EQ(f.R, R0);
    }
}

TEST(Qor3D, EveryModeIsIndependentOfTheBlockSplit)
{
    for (uint32_t headphone : {0u, 1u}) {
        for (uint32_t mode = 0; mode < 4; ++mode) {
            // The trace number packs both loop values: 12 means headphone 1 with mode 2.
            SCOPED_TRACE(mode + 10 * headphone);
            Qor3DState st;
            Qor3DRecord rec = Record(mode, 0.8f, 0.5f, headphone);
            Fixture whole(480);
            qor3d_load(rec, st, 48000);
            RunBlocks(rec, whole.L, whole.R, 480);
            for (uint32_t split : {1u, 5u, 16u, 37u}) {
                Fixture f(480);
                // Loading again zeroes the filter words, so every split starts from the same state
                // as the whole run even though st and rec are shared.
                qor3d_load(rec, st, 48000);
                RunBlocks(rec, f.L, f.R, split);
                EXPECT_EQ(f.L, whole.L) << split;
                EXPECT_EQ(f.R, whole.R) << split;
            }
        }
    }
}

TEST(Qor3D, LoadZeroesTheFilterWordsAndOtherRatesUseTheirBucket)
{
    Qor3DState st;
    Qor3DRecord rec = Record(kQor3DMono, 0.8f, 0.5f);
    qor3d_load(rec, st, 48000);
    Fixture f;
    RunBlocks(rec, f.L, f.R);
    // Makes sure that processing really moved the word; otherwise the zero found after the second
    // load would prove nothing.
    ASSERT_NE(st.allPass[0].s, 0.0f);
    qor3d_load(rec, st, 48000);
    EXPECT_EQ(st.allPass[0].s, 0.0f);
    EXPECT_EQ(st.side.s0, 0.0f);
    // Equal addresses show that rates share one table: 22050 uses the one for 32000, 45000 the one
    // for 44100, and 96000 the one for 48000.
    EXPECT_EQ(&qor3d_rate_table(22050), &qor3d_rate_table(32000));
    EXPECT_EQ(&qor3d_rate_table(45000), &qor3d_rate_table(44100));
    EXPECT_EQ(&qor3d_rate_table(96000), &qor3d_rate_table(48000));
}

} // namespace
