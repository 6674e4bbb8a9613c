// The lane runners (two module instances in one register) give exactly the
// bits of the modules' own block functions run on each instance by itself.
#include "dsp/crestal.hpp"
#include "dsp/lanes.hpp"
#include "dsp/lift.hpp"
#include "dsp/lowvane.hpp"

#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using namespace qortech;

// The tests read whole blocks without checking for a short last one, so their frame counts are
// multiples of this: 2000 is 125 blocks, 1504 is 94.
constexpr uint32_t kBlock = 16;

// Programme with a loud stretch, exact zeros and negative zeros, so that the
// envelope's branch, the gain cap and signed zeros are all exercised.
std::vector<float> Signal(uint32_t channel, size_t frames)
{
    std::vector<float> v = qortest::Programme(frames, 48000.0, channel);
    // With 2000 frames, samples 1000 to 1199 are four times louder and 1700 to 1999 are zeros.
    for (size_t i = frames / 2; i < frames / 2 + 200 && i < frames; ++i)
        v[i] *= 4.0f;
    // Needs at least 300 frames; with fewer the unsigned difference wraps round and the loop
    // writes nothing. Odd samples get the negative zero.
    for (size_t i = frames - 300; i < frames; ++i)
        v[i] = (i % 2) ? -0.0f : 0.0f;
    return v;
}

// Works on bit patterns, so -0 against +0 counts as a difference and NaNs of equal bits as a
// match. A failed ASSERT leaves just this helper; the calling test goes on.
void ExpectSameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(0, std::memcmp(&a[i], &b[i], sizeof(float))) << "sample " << i << ": " << a[i] << " vs " << b[i];
}

TEST(LaneRunners, LowvaneTwinEqualsTwoOneChannelRuns)
{
    // P and Q differ in size, level or scale, so a value that crosses from one instance to the
    // other changes a result. The middle two cases scale just one detector.
    struct Case {
        uint32_t rate, sizeP, sizeQ;
        float levelP, levelQ, scaleP, scaleQ;
    } cases[] = {
        {48000, 3, 0, 0.3f, 0.3f, 0.0f, 0.0f},
        {44100, 7, 2, 1.0f, 0.5f, 4.0f, 0.0f},
        {32000, 1, 5, 0.0f, 0.8f, 0.0f, 4.0f},
        {48000, 2, 4, 0.0f, 0.0f, 0.0f, 0.0f}, // both gains reach the ceiling in the closing silence
    };
    const size_t frames = 2000; // whole blocks
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        LowvaneState p, q, pRef, qRef;
        // Each state loaded by itself: the flush list points into its own record.
        lowvane_load(p, c.rate, c.sizeP, c.levelP);
        lowvane_load(q, c.rate, c.sizeQ, c.levelQ);
        lowvane_load(pRef, c.rate, c.sizeP, c.levelP);
        lowvane_load(qRef, c.rate, c.sizeQ, c.levelQ);
        lowvane_set_detector_scale(p, c.scaleP);
        lowvane_set_detector_scale(pRef, c.scaleP);
        lowvane_set_detector_scale(q, c.scaleQ);
        lowvane_set_detector_scale(qRef, c.scaleQ);
        std::vector<float> pa = Signal(0, frames), pb = Signal(1, frames), qa = Signal(2, frames),
                           qb = Signal(3, frames);
        std::vector<float> paRef = pa, pbRef = pb, qaRef = qa, qbRef = qb;
        std::vector<float> pBass(frames), qBass(frames), pBassRef(frames), qBassRef(frames);
        for (size_t pos = 0; pos < frames; pos += kBlock) {
            lowvane_run(pRef, c.levelP, &paRef[pos], &pbRef[pos], &pBassRef[pos], kBlock);
            lowvane_run(qRef, c.levelQ, &qaRef[pos], &qbRef[pos], &qBassRef[pos], kBlock);
            // Built anew from the two states for each block; Store puts the results back, and
            // without it the next block would start from old filter values.
            LowvaneTwinRunner twin(p, c.levelP, q, c.levelQ);
            // One scaled instance puts both through the scaled step, so the other, with scale 0,
            // still has to give the bits of its unscaled run.
            const bool scaled = lowvane_scaled(p) || lowvane_scaled(q);
            for (size_t i = pos; i < pos + kBlock; ++i) {
                // P rides in lane 0 and Q in lane 1; the upper lanes are idle on input.
                Lanes a = lanes(pa[i], qa[i], 0.0f, 0.0f), b = lanes(pb[i], qb[i], 0.0f, 0.0f);
                Lanes t;
                const Lanes bass = scaled ? twin.Step<true>(a + b, t) : twin.Step<false>(a + b, t);
                // t is the low-pass part that Step wrote for this frame, taken off both channels
                // of each instance after their sum went in.
                a = a - t;
                b = b - t;
                pa[i] = lane<0>(a);
                qa[i] = lane<1>(a);
                pb[i] = lane<0>(b);
                qb[i] = lane<1>(b);
                pBass[i] = lane<0>(bass);
                // The bass comes back in another arrangement than t: P in lane 0 but Q in lane 2.
                qBass[i] = lane<2>(bass);
            }
            twin.Store(p, q);
            // Acts on the stored state, so it has to come after Store, which would overwrite its
            // work.
            lowvane_end_block(p);
            lowvane_end_block(q);
        }
        ExpectSameBits(pBass, pBassRef);
        ExpectSameBits(qBass, qBassRef);
        ExpectSameBits(pa, paRef);
        ExpectSameBits(pb, pbRef);
        ExpectSameBits(qa, qaRef);
        ExpectSameBits(qb, qbRef);
        EXPECT_EQ(p.gain, pRef.gain);
        EXPECT_EQ(q.gain, qRef.gain);
    }
}

// The lagged form hands each frame's bass out one step after its pair sum
// went in; per frame it must give lowvane_run's bits.
TEST(LaneRunners, LowvaneLaggedEqualsOneChannelRun)
{
    const size_t frames = 2000; // whole blocks
    for (float scale : {0.0f, 4.0f}) {
        SCOPED_TRACE(scale);
        LowvaneState st, ref;
        lowvane_load(st, 44100, 4, 0.7f);
        lowvane_load(ref, 44100, 4, 0.7f);
        lowvane_set_detector_scale(st, scale);
        lowvane_set_detector_scale(ref, scale);
        std::vector<float> a = Signal(0, frames), b = Signal(1, frames);
        std::vector<float> aRef = a, bRef = b, bass(frames), bassRef(frames);
        for (size_t pos = 0; pos < frames; pos += kBlock) {
            lowvane_run(ref, 0.7f, &aRef[pos], &bRef[pos], &bassRef[pos], kBlock);
            LowvaneLaggedRunner run(st, 0.7f);
            const bool scaled = lowvane_scaled(st);
            // One low-pass value serves both channels, as it was made from their sum.
            auto take = [&](size_t i, Lanes t) {
                a[i] = a[i] - lane<0>(t);
                b[i] = b[i] - lane<0>(t);
            };
            // Begin accepts the first sum and yields its low-pass part, but no bass yet.
            take(pos, run.Begin(lanes(a[pos] + b[pos], 0.0f)));
            for (size_t i = pos + 1; i < pos + kBlock; ++i) {
                Lanes t;
                // The sum is formed before take changes a[i] and b[i] for the same frame.
                const Lanes s = lanes(a[i] + b[i], 0.0f);
                // Frame i goes in and the bass of frame i - 1 comes out, while t already belongs
                // to frame i.
                bass[i - 1] = lane<0>(scaled ? run.Step<true>(s, t) : run.Step<false>(s, t));
                take(i, t);
            }
            // Begin and 15 steps give 16 low-pass values but 15 bass samples; Finish delivers the
            // sixteenth, so Store comes after it.
            bass[pos + kBlock - 1] = lane<0>(scaled ? run.Finish<true>() : run.Finish<false>());
            run.Store(st);
            lowvane_end_block(st);
        }
        ExpectSameBits(bass, bassRef);
        ExpectSameBits(a, aRef);
        ExpectSameBits(b, bRef);
        EXPECT_EQ(st.gain, ref.gain);
    }
}

TEST(LaneRunners, CrestalAndLiftPairsEqualTheirBlockFunctions)
{
    const size_t frames = 1504; // whole blocks
    for (uint32_t rate : {32000u, 44100u, 48000u}) {
        SCOPED_TRACE(rate);
        CrestalState cl, cr, clRef, crRef;
        LiftState ll, lr, llRef, lrRef;
        // Each state loaded by itself: the sweep lists point into their own records.
        for (CrestalState* st : {&cl, &cr, &clRef, &crRef})
            crestal_load(*st, rate);
        for (LiftState* st : {&ll, &lr, &llRef, &lrRef})
            lift_load(*st, rate);
        const std::vector<float> l = Signal(0, frames), r = Signal(1, frames);
        std::vector<float> clOut(frames), crOut(frames), llOut(frames), lrOut(frames);
        std::vector<float> clRefOut(frames), crRefOut(frames), llRefOut(frames), lrRefOut(frames);
        // Unequal levels per side would expose swapped lanes.
        const float cLevelL = 0.3f, cLevelR = 0.25f, lLevelL = 0.4f, lLevelR = 1.0f;
        for (size_t pos = 0; pos < frames; pos += kBlock) {
            crestal_run(clRef, cLevelL, &l[pos], &clRefOut[pos], kBlock);
            crestal_run(crRef, cLevelR, &r[pos], &crRefOut[pos], kBlock);
            lift_run(llRef, lLevelL, &l[pos], &llRefOut[pos], kBlock);
            lift_run(lrRef, lLevelR, &r[pos], &lrRefOut[pos], kBlock);
            CrestalPairRunner detail(cl, cLevelL, cr, cLevelR);
            LiftPairRunner lift(ll, lLevelL, lr, lLevelR);
            for (size_t i = pos; i < pos + kBlock; ++i) {
                const Lanes x = lanes(l[i], r[i], 0.0f, 0.0f);
                // Both runners read the same unchanged input, unlike the bass tests, which alter
                // their channels as they go.
                const Lanes d = detail(x), e = lift(x);
                clOut[i] = lane<0>(d);
                crOut[i] = lane<1>(d);
                llOut[i] = lane<0>(e);
                lrOut[i] = lane<1>(e);
            }
            // As with the twin runner, state goes back before the end-of-block step touches the
            // records.
            detail.Store(cl, cr);
            lift.Store(ll, lr);
            crestal_end_block(cl);
            crestal_end_block(cr);
            lift_end_block(ll);
            lift_end_block(lr);
        }
        ExpectSameBits(clOut, clRefOut);
        ExpectSameBits(crOut, crRefOut);
        ExpectSameBits(llOut, llRefOut);
        ExpectSameBits(lrOut, lrRefOut);
    }
}

TEST(LaneOperations, FirstFromAddFirstAndStoreTouchOnlyTheirLanes)
{
    // The -0 in lane 1 of a is a probe: adding even +0 to it would turn it into +0, so an
    // operation that touches a lane it should leave is seen.
    const Lanes a = lanes(1.5f, -0.0f, 3.0f, -4.0f);
    const Lanes b = lanes(-0.0f, 6.0f, 7.0f, 8.0f);
    float out[4];
    lanes_store(out, lanes_first_from(a, b));
    // Lane 0 comes from the second operand, the other three from the first.
    const float firstFrom[4] = {-0.0f, -0.0f, 3.0f, -4.0f};
    EXPECT_EQ(0, std::memcmp(out, firstFrom, sizeof out));
    lanes_store(out, lanes_add_first(a, b));
    const float addFirst[4] = {1.5f + -0.0f, -0.0f, 3.0f, -4.0f};
    EXPECT_EQ(0, std::memcmp(out, addFirst, sizeof out));
    // -0 + -0 stays -0 on lane 0, as the scalar sum does.
    lanes_store(out, lanes_add_first(lanes(-0.0f, 1.0f), b));
    const float zeroSum = -0.0f + -0.0f;
    EXPECT_EQ(0, std::memcmp(&out[0], &zeroSum, sizeof zeroSum));
}

// The lane flush is the scalar one: below the floor in magnitude to +0, the
// floor itself, NaN and everything above kept.
TEST(LaneOperations, FlushBelowIsTheScalarFlush)
{
    const float floor = 1e-15f;
    const float cases[][4] = {{1e-16f, -1e-16f, 1e-15f, -1e-15f},
                              {1e-40f, -0.0f, std::nanf(""), -3.0f},
                              {2e-15f, -9e-16f, 1.0f, -std::numeric_limits<float>::infinity()}};
    for (const auto& c : cases) {
        float out[4];
        lanes_store(out, lanes_flush_below(lanes_load(c), splat(floor)));
        for (int k = 0; k < 4; ++k) {
            // The strict comparison keeps the floor itself, and NaN, for which it is false. -0 is
            // below the floor in magnitude and so becomes +0.
            const float want = std::fabs(c[k]) < floor ? 0.0f : c[k];
            EXPECT_EQ(0, std::memcmp(&out[k], &want, sizeof want)) << c[k];
        }
    }
}

TEST(LaneOperations, AllLessHoldsOnlyWhenEveryLaneIsBelow)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float y[4] = {1.0f, -2.0f, 0.0f, 3.0f};
    // Only the first and last rows are true. The others fail in one lane each: equal values, -0
    // against 0, NaN, or 9 against 3.
    const float cases[][4] = {{0.5f, -3.0f, -1.0f, 2.0f},   {1.0f, -3.0f, -1.0f, 2.0f}, {0.5f, -3.0f, -0.0f, 2.0f},
                              {0.5f, -3.0f, -1.0f, nan},    {0.5f, -2.0f, -1.0f, 2.0f}, {-9.0f, -9.0f, -9.0f, 9.0f},
                              {-9.0f, -9.0f, -1e-30f, 2.9f}};
    for (const auto& x : cases) {
        bool want = true;
        for (int k = 0; k < 4; ++k)
            want = want && x[k] < y[k];
        EXPECT_EQ(want, lanes_all_less(lanes_load(x), lanes_load(y)))
            << x[0] << " " << x[1] << " " << x[2] << " " << x[3];
    }
}

} // namespace
