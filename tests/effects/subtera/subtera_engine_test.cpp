// The qor_sbtr engine: the look-ahead delay, the 500-frame
// latency, the reduction at T = 1, the ceiling of the level stages, refused
// settings, non-finite input, the per-rate loaders and the sync state.
#include "effects/subtera/subtera_engine.hpp"
#include "subtera_fixture.hpp"

#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <vector>

namespace {

using namespace qortech;
using qortest::SubteraFixture;

// Checks the engine functions beneath the effect, first the look-ahead and a level stage with
// state held by the test, then whole engines run through SubteraFixture. Setters only store a
// value, and the filters follow at the next sbtr_update, so tests that compare engine bytes or
// coefficients depend on that order. Run works in place on a left and a right vector, which is why
// inputs are copied before each use. Expected outputs come from a double-precision recursion, a
// clean copy of the input or a freshly made engine, and many comparisons are exact.
constexpr float kPowerOnT = 1.3335215f;

TEST(SubteraEngine, LookAheadDelaysBy250AndReportsTheEnvelopeAhead)
{
    // 256 is longer than the 250-frame delay, while 100 and 1 are shorter, so there a sample stays
    // in the lines over several calls.
    for (uint32_t n : {256u, 100u, 1u}) {
        SCOPED_TRACE(testing::Message() << n << " frames per call");
        // The lines carry the delay from call to call and therefore live outside the loop. Zeros
        // stand for silence before the first sample.
        float lines[2][kSbtrLookAhead] = {};
        std::vector<float> w(SbtrScratchFloats(n));
        std::deque<float> history[2];
        qortest::Noise noise(3);
        for (int call = 0; call < 9; ++call) {
            std::vector<float> x[2] = {std::vector<float>(n), std::vector<float>(n)};
            for (int c = 0; c < 2; ++c)
                for (float& v : x[c]) {
                    v = noise.Next();
                    history[c].push_back(v);
                }
            // The call replaces x with the delayed samples, so the new input can afterwards be
            // found only in history.
            const SbtrPeaks peaks = sbtr_look_ahead(x[0].data(), x[1].data(), lines, w.data(), n);
            float expected[2] = {0.0f, 0.0f};
            for (uint32_t i = 0; i < n; ++i) {
                for (int c = 0; c < 2; ++c) {
                    // The sample 250 frames back, silence before the first.
                    const ptrdiff_t back = static_cast<ptrdiff_t>(history[c].size()) - n + i - kSbtrLookAhead;
                    // On the first call with 256 frames, back is i - 250: frames 0 to 249 are
                    // silence and frame 250 is the very first input.
                    ASSERT_EQ(x[c][i], back >= 0 ? history[c][static_cast<size_t>(back)] : 0.0f) << "frame " << i;
                    expected[c] = std::max(expected[c], std::fabs(x[c][i]));
                }
                ASSERT_EQ(w[i], std::max(std::fabs(x[0][i]), std::fabs(x[1][i])));
            }
            // The peaks describe the delayed samples coming out of this call, not the input that
            // has just gone in.
            EXPECT_EQ(peaks.left, expected[0]);
            EXPECT_EQ(peaks.right, expected[1]);
            // Then the 250 frames that come out next: the newest inputs.
            for (uint32_t j = 0; j < kSbtrLookAhead; ++j) {
                // After one call of 100 frames, at is j - 150, so the first 150 places ahead are
                // silence and the last 100 hold that call's input.
                const ptrdiff_t at = static_cast<ptrdiff_t>(history[0].size()) - kSbtrLookAhead + j;
                const float l = at >= 0 ? history[0][static_cast<size_t>(at)] : 0.0f;
                const float r = at >= 0 ? history[1][static_cast<size_t>(at)] : 0.0f;
                // The scratch buffer holds the envelope of the n output frames, followed by that
                // of the 250 frames still in the lines. A gain can thus start falling before a
                // peak arrives.
                ASSERT_EQ(w[n + j], std::max(std::fabs(l), std::fabs(r))) << "ahead " << j;
            }
        }
    }
}

// An impulse on both channels comes out 500 frames later, not a frame sooner.
TEST(SubteraEngine, AnImpulseComesOutExactly500FramesLater)
{
    // Frame 1061 lies 37 frames into a 256-frame block, so the delay is not measured from a block
    // boundary. The impulse is due at 1561.
    constexpr size_t kAt = 1024 + 37;
    for (int32_t rate : {32000, 44100, 48000})
        for (float t : {1.0f, kPowerOnT})
            for (float h : {0.0f, 0.5f}) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, T " << t << ", H " << h);
                SubteraFixture f(rate);
                // T = 1 makes the boosts flat and H = 0 the high-pass, so the latency must be the
                // same with and without them.
                sbtr_set_temporal_gain(f.engine(), t);
                sbtr_set_high_pass_ratio(f.engine(), h);
                std::vector<float> l(4096, 0.0f), r(4096, 0.0f);
                l[kAt] = r[kAt] = 0.5f;
                f.Run(l, r);
                for (size_t i = 0; i < kAt + kSbtrLatency; ++i)
                    ASSERT_TRUE(l[i] == 0.0f && r[i] == 0.0f) << "frame " << i;
                EXPECT_NE(l[kAt + kSbtrLatency], 0.0f);
                EXPECT_NE(r[kAt + kSbtrLatency], 0.0f);
            }
}

// Two second-order sections in double: the reference high-pass.
std::vector<double> TwoSections(const std::vector<double>& x, const Section2& c)
{
    // The section is applied twice, the second pass running over the output of the first.
    std::vector<double> y = x;
    for (int pass = 0; pass < 2; ++pass) {
        double s0 = 0.0, s1 = 0.0;
        for (double& v : y) {
            const double in = v;
            v = c[0] * in + s0;
            // s0 takes the old s1, so it must be updated before s1 is. The feedback terms are
            // added because c[3] and c[4] are stored with that sign. A unit impulse gives c[0],
            // then c[1] + c[3] * c[0].
            s0 = c[1] * in + s1 + c[3] * v;
            s1 = c[2] * in + c[4] * v;
        }
    }
    return y;
}

TEST(SubteraEngine, TemporalGainOneOnlyDelaysHighPassesAndLimits)
{
    const std::vector<float> left = qortest::WhiteNoise(48 * 1024, 0.4f, 7);
    const std::vector<float> right = qortest::WhiteNoise(48 * 1024, 0.3f, 8);
    // Each call builds a new engine, so no run inherits gains or delay contents from the one
    // before. The left channel is returned and the right one only on request.
    auto run = [&](float e, float m, float h, float gain, std::vector<float>* outRight = nullptr) {
        SubteraFixture f(48000);
        sbtr_set_temporal_gain(f.engine(), 1.0f);
        sbtr_set_extended_bass(f.engine(), e);
        sbtr_set_high_pass_ratio(f.engine(), h);
        // The maximum gain is written straight into the engine, while the other three settings go
        // through their setters.
        f.engine().maximumGain = m;
        std::vector<float> l = left, r = right;
        for (size_t i = 0; i < l.size(); ++i) {
            l[i] *= gain;
            r[i] *= gain;
        }
        f.Run(l, r);
        if (outRight)
            *outRight = r;
        return l;
    };
    // No mix, flat boosts, no shelf, unit targets: the delayed input
    // through the high-pass once the smoothed gains have settled on 1.
    std::vector<float> outRight;
    const std::vector<float> out = run(0.2f, 0.3f, 0.5f, 1.0f, &outRight);
    // The reference uses the engine's own design for size 100, the power-on size, so the
    // comparison covers the signal path and not the filter formulas.
    const float fc = SubteraSpeakerFrequency(100, SubteraSpeakerFactor(100));
    const Section2 hp = SubteraDesignCrossover(fc, 0.5f, 48000.0f).highPass;
    for (int c = 0; c < 2; ++c) {
        const std::vector<float>& in = c == 0 ? left : right;
        std::vector<double> delayed(in.size(), 0.0);
        // The first 500 frames of the reference stay zero, matching the latency.
        for (size_t i = kSbtrLatency; i < in.size(); ++i)
            delayed[i] = in[i - kSbtrLatency];
        const std::vector<double> ref = TwoSections(delayed, hp);
        const std::vector<float>& y = c == 0 ? out : outRight;
        // Single-precision sections with a 38.5 Hz corner stay within about
        // -70 dB of the double recursion.
        for (size_t i = 4096; i < y.size(); ++i)
            ASSERT_NEAR(y[i], ref[i], 3e-4) << "channel " << c << ", frame " << i;
    }
    // The bass path and the maximum gain do not reach the output.
    EXPECT_EQ(run(1.0f, 1.0f, 0.5f, 1.0f), out);
    EXPECT_EQ(run(0.0f, 0.0f, 0.5f, 1.0f), out);
    // Limiting: far above full scale, the stages hold the output at it.
    const std::vector<float> loud = run(0.2f, 0.3f, 0.0f, 8.0f);
    EXPECT_LE(qortest::Peak(loud), 1.0f + 1e-6f);
    // The lower bound shows that the signal is held near full scale and not simply turned down.
    EXPECT_GT(qortest::Peak(loud), 0.9f);
}

// A level stage run by itself: quiet for a second, so that the ramp gain
// sits at the target, then a 0.9 sine.
float StagePeakAfterQuiet(float target, double freq)
{
    SbtrRamp ramp{target, 1.0f, 0.0f, 0.0f, 0};
    float lines[2][kSbtrLookAhead] = {};
    std::vector<float> w(SbtrScratchFloats(kSbtrBlock));
    // 48000 frames are 187.5 blocks, so the tone sets in halfway through a block and the stage
    // meets quiet and loud samples in a single call.
    std::vector<float> x = qortest::WhiteNoise(48000, 0.001f, 3);
    const std::vector<float> tone = qortest::Sine(24000, freq, 48000.0, 0.9f);
    x.insert(x.end(), tone.begin(), tone.end());
    float peak = 0.0f;
    for (size_t pos = 0; pos + kSbtrBlock <= x.size(); pos += kSbtrBlock) {
        float l[kSbtrBlock], r[kSbtrBlock];
        std::copy_n(x.begin() + static_cast<ptrdiff_t>(pos), kSbtrBlock, l);
        // The right channel is an inverted copy at half level, so the louder left one sets the
        // envelope for both.
        for (uint32_t i = 0; i < kSbtrBlock; ++i)
            r[i] = -0.5f * l[i];
        // This has to come before the ramp: it delays l and r and fills w with the envelope that
        // the ramp reads.
        sbtr_look_ahead(l, r, lines, w.data(), kSbtrBlock);
        // The step is proportional to the distance left, so it shrinks as the gain nears the
        // target: from 1 towards 6 it is 5 * 0.00015 = 0.00075.
        sbtr_gain_ramp(ramp, (ramp.target - ramp.gain) * 0.00015f, w.data(), l, r, kSbtrBlock, 1.0f);
        for (uint32_t i = 0; i < kSbtrBlock; ++i)
            peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
    }
    return peak;
}

TEST(SubteraEngine, LevelStagesStayAtOrBelowFullScaleAfterQuietPassages)
{
    for (float target : {1.2f, 2.5f, 6.0f})
        for (double freq : {40.0, 100.0, 300.0, 1000.0, 5000.0})
            EXPECT_LE(StagePeakAfterQuiet(target, freq), 1.0f + 1e-6f) << "target " << target << ", " << freq << " Hz";

    // The whole engine without its output high-pass ends on stage B: loud
    // programme after a quiet stretch, at the sizes and maximum gains that
    // raise quiet programme the most.
    for (int32_t size : {40, 100, 500})
        for (float m : {0.3f, 1.0f}) {
            SubteraFixture f(44100);
            sbtr_set_speaker_size(f.engine(), size);
            sbtr_set_high_pass_ratio(f.engine(), 0.0f);
            f.engine().maximumGain = m;
            std::vector<float> l = qortest::WhiteNoise(44 * 2048, 0.002f, 4), r = l;
            const std::vector<float> loud = qortest::Programme(44 * 1024, 44100.0, 0, 0.9f);
            l.insert(l.end(), loud.begin(), loud.end());
            // The right channel plays the loud part backwards, so the two channels peak at
            // different times.
            r.insert(r.end(), loud.rbegin(), loud.rend());
            f.Run(l, r);
            EXPECT_LE(std::max(qortest::Peak(l), qortest::Peak(r)), 1.0f + 1e-6f) << "S " << size << ", M " << m;
        }
}

TEST(SubteraEngine, RefusedSettingsChangeNothing)
{
    SubteraFixture f(48000);
    SubteraEngine& e = f.engine();
    std::vector<float> l = qortest::WhiteNoise(2048, 0.5f, 1), r = l;
    // Running first designs the filters for the current settings, so the sbtr_update calls below
    // have no pending work that would change the bytes.
    f.Run(l, r);
    struct Case {
        const char* what;
        std::function<int32_t()> set;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"T 2.5", [&] { return sbtr_set_temporal_gain(e, 2.5f); }},
        {"T 0.99", [&] { return sbtr_set_temporal_gain(e, 0.99f); }},
        {"T NaN", [&] { return sbtr_set_temporal_gain(e, nan); }},
        {"H -0.01", [&] { return sbtr_set_high_pass_ratio(e, -0.01f); }},
        {"H NaN", [&] { return sbtr_set_high_pass_ratio(e, nan); }},
        {"E 1.5", [&] { return sbtr_set_extended_bass(e, 1.5f); }},
        {"E NaN", [&] { return sbtr_set_extended_bass(e, nan); }},
        {"S 501", [&] { return sbtr_set_speaker_size(e, 501); }},
        {"S 39", [&] { return sbtr_set_speaker_size(e, 39); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The engine holds only a pointer to its dynamics, so a copy of the engine alone would not
        // show a change in them.
        unsigned char engine[sizeof(SubteraEngine)], dynamics[sizeof(SbtrDynamics)];
        std::memcpy(engine, &e, sizeof engine);
        std::memcpy(dynamics, e.dynamics, sizeof dynamics);
        EXPECT_EQ(c.set(), kQorOutOfRange);
        // A refused setter must not leave a redesign pending either, and the update would bring
        // that to light.
        sbtr_update(e);
        EXPECT_EQ(0, std::memcmp(engine, &e, sizeof engine));
        EXPECT_EQ(0, std::memcmp(dynamics, e.dynamics, sizeof dynamics));
    }
    // An accepted value is designed at the next block.
    const SbtrCascade before = e.boosts;
    EXPECT_EQ(sbtr_set_temporal_gain(e, 2.0f), kQorOk);
    EXPECT_EQ(e.boosts, before);
    sbtr_update(e);
    EXPECT_NE(e.boosts, before);
}

TEST(SubteraEngine, NonFiniteSamplesCountAsSilence)
{
    std::vector<float> l = qortest::Programme(24 * 1024, 48000.0, 0, 0.8f),
                       r = qortest::Programme(24 * 1024, 48000.0, 1);
    std::vector<float> cleanL = l, cleanR = r;
    const float inf = std::numeric_limits<float>::infinity();
    const size_t bad[] = {3000, 3001, 3100, 7000};
    for (size_t i : bad) {
        // Frame 3001 gets +inf and the three even ones NaN, while the right channel gets -inf at
        // all four.
        l[i] = i % 2 ? inf : std::numeric_limits<float>::quiet_NaN();
        r[i] = -inf;
        cleanL[i] = cleanR[i] = 0.0f;
    }
    SubteraFixture a(48000), b(48000);
    a.Run(l, r);
    b.Run(cleanL, cleanR);
    // Checked separately, because the same infinity in both runs would pass the equality below.
    EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](float v) { return std::isfinite(v); }));
    // The sections feed their output back, so a single NaN let through would spoil all that
    // follows. Exact equality shows that the bad samples leave no trace.
    EXPECT_EQ(l, cleanL);
    EXPECT_EQ(r, cleanR);
}

TEST(SubteraEngine, LoadersResetTheRunningState)
{
    const std::vector<float> first = qortest::Programme(8192, 48000.0, 0),
                             second = qortest::Programme(8192, 44100.0, 1);
    SubteraFixture used(48000), fresh(44100);
    std::vector<float> l = first, r = first;
    used.Run(l, r);
    // sbtr_rate_row returns null for a rate it does not have, so dereferencing it is right only
    // for the supported ones.
    ASSERT_EQ(sbtr_load_rate(used.engine(), *sbtr_rate_row(44100)), kQorOk);
    EXPECT_EQ(used.engine().sampleRate, 44100);
    std::vector<float> a = second, b = second, c = second, d = second;
    // The used engine must match the new one exactly, so neither delay contents nor gains from the
    // 48 kHz run may survive the load.
    used.Run(a, b);
    fresh.Run(c, d);
    EXPECT_EQ(a, c);
    EXPECT_EQ(b, d);
    EXPECT_EQ(sbtr_rate_row(96000), nullptr);
    EXPECT_EQ(sbtr_rate_row(44099), nullptr);
}

// The extended bass scales nothing in the 32 kHz bass section (its blend
// constant is 1), but it still widens the first boost when T > 1.
TEST(SubteraEngine, At32kHzExtendedBassStillShapesTheFirstBoost)
{
    auto outputWith = [](float e, SbtrCascade* boosts) {
        SubteraFixture f(32000);
        sbtr_set_extended_bass(f.engine(), e);
        std::vector<float> l = qortest::Programme(8192, 32000.0, 0), r = l;
        f.Run(l, r);
        *boosts = f.engine().boosts;
        return l;
    };
    SbtrCascade none, full;
    // Both runs happen inside this check and fill none and full, which the next two lines compare.
    EXPECT_NE(outputWith(0.0f, &none), outputWith(1.0f, &full));
    // The cascade stores five coefficients per section. The first boost's bandwidth scales with
    // 0.5 + 0.5 E, so E = 0 gives half the width of E = 1, while the second boost does not use E.
    EXPECT_FALSE(std::equal(none.begin(), none.begin() + 5, full.begin())) << "first boost";
    EXPECT_TRUE(std::equal(none.begin() + 5, none.end(), full.begin() + 5)) << "second boost";
}

TEST(SubteraEngine, SyncStateIsTheStageTargetsAndSetsTheGains)
{
    SubteraFixture f(48000);
    float a = 0.0f, b = 0.0f;
    sbtr_get_sync(f.engine(), &a, &b);
    EXPECT_EQ(a, 1.0f) << "reset";
    EXPECT_EQ(b, 1.0f);
    sbtr_set_sync(f.engine(), 1.75f, 2.25f);
    sbtr_get_sync(f.engine(), &a, &b);
    EXPECT_EQ(a, 1.75f);
    EXPECT_EQ(b, 2.25f);
    // Setting the sync state moves the running gains along with the targets, so a synced engine
    // takes up the level at once and does not ramp towards it.
    EXPECT_EQ(f.engine().dynamics->rampA.gain, 1.75f);
    EXPECT_EQ(f.engine().dynamics->rampB.gain, 2.25f);
}

TEST(SubteraEngine, CreationReportsEveryMissingBlock)
{
    for (int budget : {0, 1, 2}) {
        qortest::TestHeap heap(budget);
        // The pointer starts as a non-null address that is never dereferenced, so the check for
        // null proves that a failed creation clears it.
        SubteraEngine* e = reinterpret_cast<SubteraEngine*>(&heap);
        EXPECT_EQ(sbtr_create(&e, qortest::TestHeap::Take, &heap), kQorNoMemory) << budget << " blocks";
        EXPECT_EQ(e, nullptr);
    }
    qortest::TestHeap heap(3);
    SubteraEngine* e = nullptr;
    ASSERT_EQ(sbtr_create(&e, qortest::TestHeap::Take, &heap), kQorOk);
    // Creation sets the power-on values but loads no rate, so the engine is not yet prepared.
    EXPECT_FALSE(sbtr_prepared(*e));
    EXPECT_EQ(e->speakerSize, 100);
    EXPECT_EQ(e->temporalGain, kPowerOnT);
}

} // namespace
