// Deepra: the speaker sizes' sections (their band positions measured from
// the coefficients), the custom size at each rate, the all-pass and bass
// paths against their formulas, the gain computers' bounds, the setters.
#include "effects/lumora/modules/deepra/deepra.hpp"

#include "support/blocks.hpp"
#include "support/response.hpp"
#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace {

using namespace qortech;

// The rates DeepraPrepare accepts. The tests further down expect 22050 and 96000 to be refused.
constexpr uint32_t kRates[] = {32000, 44100, 48000};
// The index is the number given to DeepraSetAudioSize and DeepraSetAnalysisSize: 0 is 40 Hz, 2 is
// 100 Hz, 8 is 400 Hz.
constexpr double kTableHz[kDeepraTableSizes] = {40, 60, 100, 120, 150, 200, 250, 300, 400};
constexpr int32_t kN = 64;

// A created but unprepared Deepra. Each test prepares it itself, because an instance without a
// rate passes its input through. After DeepraCore the scratch holds the bass, left in the first kN
// floats and right in the next kN, so it must be read before the next call.
struct Instance {
    qortest::Blocks blocks;
    Deepra* d = nullptr;
    std::vector<float> scratch = std::vector<float>(DeepraScratchFloats(kN));
    Instance() { EXPECT_EQ(DeepraCreate(&qortest::Blocks::Allocate, &blocks, &d), kQorOk); }
};

// |H| of the first-order low-pass a (1 + z^-1) / (1 - b z^-1).
double LowPassGain(const float* lp, double f, double rate)
{
    // At 0 Hz the gain is 2a / (1 - b), which is 1 when 2a + b = 1. That lets LowPassCorner
    // compare with the square root of one half directly.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / rate);
    return std::abs(static_cast<double>(lp[0]) * (1.0 + z1) / (1.0 - static_cast<double>(lp[1]) * z1));
}

// The resonator g (1 - z^-2) / (1 - c1 z^-1 - c2 z^-2) as a biquad.
double BandGain(const float* band, double f, double rate)
{
    // Numerator first, then the two feedback terms with the signs they have in the recursion. The
    // numerator g, 0, -g puts zeros at 0 Hz and at half the rate.
    const float s[5] = {band[0], 0.0f, -band[0], band[1], band[2]};
    return std::abs(qortest::SectionResponse(s, f, rate));
}

// Finds the band's centre by a plain scan in steps of 0.05 Hz, with no formula for the resonator's
// peak involved. The highest centre in use is 1407 Hz, for the 1200 Hz size, so the limit of 2000
// Hz covers them all; a higher one would be reported wrongly.
double PeakFrequency(const float* band, double rate)
{
    // A start below any magnitude makes the first frequency count as the best so far.
    double best = 0.0, bestGain = -1.0;
    for (double f = 10.0; f < 2000.0; f += 0.05) {
        const double g = BandGain(band, f, rate);
        if (g > bestGain) {
            bestGain = g;
            best = f;
        }
    }
    return best;
}

// The frequency where the single low-pass stage is 3 dB down.
double LowPassCorner(const float* lp, double rate)
{
    // Bisection. It relies on the gain falling steadily with frequency and on the corner lying
    // between 1 Hz and a quarter of the rate, 8000 Hz at 32000. Sixty halvings shrink that span to
    // the limit of a double.
    double lo = 1.0, hi = rate / 4.0;
    for (int i = 0; i < 60; ++i) {
        // A midpoint that is still less than 3 dB down becomes the new lower end, otherwise the
        // upper end.
        const double mid = 0.5 * (lo + hi);
        (LowPassGain(lp, mid, rate) > std::sqrt(0.5) ? lo : hi) = mid;
    }
    return lo;
}

// The band centres of a speaker size f: 1.01 f and 1.75 f below 275 Hz,
// 1.05 f and 1.05 f + 147 Hz from there on.
double Band1Centre(double f) { return f >= 275.0 ? 1.05 * f : 1.01 * f; }
// A 100 Hz size has its bands at 101 and 175 Hz. At 275 Hz, which belongs to the upper rule, they
// are at 288.75 and 435.75 Hz.
double Band2Centre(double f) { return f >= 275.0 ? 1.05 * f + 147.0 : 1.75 * f; }

// Checks the sections the audio pointers select at the moment, so the size has to be set and the
// rate prepared beforehand. The corner must lie within 1 percent of f. The tolerance for the peaks
// comes from the caller, as table sections are coarser than designed ones.
void ExpectSizeSections(const Deepra& d, double f, double rate, double peakTolerance)
{
    EXPECT_NEAR(LowPassCorner(d.audioLowPass, rate), f, 0.01 * f) << f << " Hz at " << rate;
    EXPECT_NEAR(PeakFrequency(d.audioBand1, rate), Band1Centre(f), peakTolerance) << f << " Hz at " << rate;
    EXPECT_NEAR(PeakFrequency(d.audioBand2, rate), Band2Centre(f), peakTolerance) << f << " Hz at " << rate;
    // A band-pass, zero at 0 Hz and half the rate.
    EXPECT_LT(BandGain(d.audioBand1, 0.01, rate), 1e-3);
    // Measured 0.01 Hz inside each end, one end on each band, since both bands share the same
    // numerator form.
    EXPECT_LT(BandGain(d.audioBand2, rate / 2.0 - 0.01, rate), 1e-3);
}

TEST(Deepra, TableSizesAtEveryRateHaveTheirCornersAndBands)
{
    for (uint32_t rate : kRates) {
        Instance in;
        ASSERT_EQ(DeepraPrepare(*in.d, rate), kQorOk);
        for (int32_t k = 0; k < kDeepraTableSizes; ++k) {
            // Here the rate comes first and the size second, so the setter must select the
            // sections for the current rate at once. The custom size test uses the opposite order.
            ASSERT_EQ(DeepraSetAudioSize(*in.d, k), kQorOk);
            // The tables' six digits place the narrow 40 Hz band within 3 Hz.
            ExpectSizeSections(*in.d, kTableHz[k], rate, 3.5 + 0.01 * kTableHz[k]);
        }
    }
}

TEST(Deepra, CustomSizeIsDesignedForEveryRateItIsPreparedFor)
{
    // The sizes lie on both sides of the 275 Hz switch and on it, up to 1200 Hz, the highest
    // accepted value: 1201 is refused further down.
    for (double f : {35.0, 100.0, 180.0, 275.0, 640.0, 1200.0}) {
        Instance in;
        // Set before the first rate: stored, designed by each preparation.
        ASSERT_EQ(DeepraSetCustomSizes(*in.d, static_cast<float>(f), static_cast<float>(f)), kQorOk);
        ASSERT_EQ(DeepraSetAudioSize(*in.d, kDeepraCustomSize), kQorOk);
        ASSERT_EQ(DeepraSetAnalysisSize(*in.d, kDeepraCustomSize), kQorOk);
        // One instance goes through all three rates. Coefficients kept from the rate before would
        // move the corner by the ratio of the rates, for example from 100 Hz to about 67 Hz going
        // from 48000 to 32000.
        for (uint32_t rate : {48000u, 32000u, 44100u}) {
            ASSERT_EQ(DeepraPrepare(*in.d, rate), kQorOk);
            // A comparison of addresses: the active low-pass must be the one at the start of the
            // custom set, not a table entry.
            EXPECT_EQ(in.d->audioLowPass, in.d->customAudio);
            ExpectSizeSections(*in.d, f, rate, 0.02 * f);
            // Each band has its gain at its centre.
            const double g1 = f >= 275.0 ? 1.5 : -2.5, g2 = f >= 275.0 ? 5.4 : 6.1;
            // In linear terms -2.5 dB is a gain of about 0.75 and 1.5 dB about 1.19.
            EXPECT_NEAR(20.0 * std::log10(BandGain(in.d->audioBand1, Band1Centre(f), rate)), g1, 0.01);
            EXPECT_NEAR(20.0 * std::log10(BandGain(in.d->audioBand2, Band2Centre(f), rate)), g2, 0.01);
            // Both custom sizes were given the same f, so the two designed sets must agree in
            // every float.
            for (int i = 0; i < kDeepraSetFloats; ++i)
                EXPECT_EQ(in.d->customAnalysis[i], in.d->customAudio[i]);
        }
    }
}

TEST(Deepra, SizesOutsideTheirRangeAreRefusedAndChangeNothing)
{
    Instance in;
    ASSERT_EQ(DeepraPrepare(*in.d, 48000), kQorOk);
    ASSERT_EQ(DeepraSetAudioSize(*in.d, 3), kQorOk);
    ASSERT_EQ(DeepraSetAnalysisSize(*in.d, 2), kQorOk);
    // The addresses of the selected sections. A setter that moved its pointers before checking the
    // range would pass a test of the size fields alone.
    const float* sets[2] = {in.d->audioBand1, in.d->analysisBand1};
    // The lowest integer is included because arithmetic on it before the check could overflow.
    for (int32_t k : {10, -1, std::numeric_limits<int32_t>::min()}) {
        EXPECT_EQ(DeepraSetAudioSize(*in.d, k), kQorOutOfRange);
        EXPECT_EQ(DeepraSetAnalysisSize(*in.d, k), kQorOutOfRange);
    }
    EXPECT_EQ(in.d->audioSize, 3);
    EXPECT_EQ(in.d->analysisSize, 2);
    EXPECT_EQ(in.d->audioBand1, sets[0]);
    EXPECT_EQ(in.d->analysisBand1, sets[1]);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float v : {nan, -0.01f, 1.01f}) {
        EXPECT_EQ(DeepraSetLevel(*in.d, v), kQorOutOfRange);
        EXPECT_EQ(DeepraSetCompressor(*in.d, v), kQorOutOfRange);
    }
    for (float hz : {nan, 19.0f, 1201.0f, -100.0f})
        EXPECT_EQ(DeepraSetCustomSizes(*in.d, hz, 100.0f), kQorOutOfRange);
    EXPECT_EQ(DeepraSetMode(*in.d, 2), kQorOutOfRange);
    // The starting values, 0.6 and 8, must have survived the refused calls.
    EXPECT_EQ(in.d->level, 0.6f);
    EXPECT_EQ(in.d->gainCeiling, 8.0f);
    ASSERT_EQ(DeepraSetCompressor(*in.d, 0.5f), kQorOk);
    // The compressor value scales the ceiling: 0.5 gives 16 here, and the tests below work with 0
    // for a ceiling of 0 and 1 for 32.
    EXPECT_EQ(in.d->gainCeiling, 16.0f);
}

// y = b x - x[n-1] + b y[n-1]: the all-pass x - LP(2x) of the low-pass a (1 + z^-1) / (1 - b z^-1), 2a + b = 1.
std::vector<double> AllPass(const std::vector<float>& x, double b)
{
    // The recursion starts from zero memory, so it matches only an instance that has not processed
    // anything yet.
    std::vector<double> y(x.size());
    double x1 = 0.0, y1 = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        // Follows from 1 - 2a (1 + z^-1) / (1 - b z^-1): with 2a = 1 - b the numerator becomes b -
        // z^-1.
        y[i] = b * x[i] - x1 + b * y1;
        x1 = x[i];
        y1 = y[i];
    }
    return y;
}

// Works in double and takes double, so that it can be applied to its own output and its rounding
// stays well below the tolerances.
std::vector<double> LowPass(const std::vector<double>& x, const float* lp)
{
    std::vector<double> y(x.size());
    double x1 = 0.0, y1 = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        y[i] = lp[0] * (x[i] + x1) + lp[1] * y1;
        x1 = x[i];
        y1 = y[i];
    }
    return y;
}

// Runs blocks of kN through DeepraCore.
void RunCore(Instance& in, std::vector<float>& l, std::vector<float>& r, std::vector<float>* bassL = nullptr,
             std::vector<float>* bassR = nullptr)
{
    // Only whole blocks are processed, in place. Frames after the last whole block keep their
    // input values, so the tests pass lengths that are multiples of kN.
    for (size_t at = 0; at + kN <= l.size(); at += kN) {
        ASSERT_EQ(DeepraCore(*in.d, l.data() + at, r.data() + at, kN, in.scratch.data()), kQorOk);
        for (int32_t i = 0; i < kN; ++i) {
            // Copied straight after each call, because the next one writes its bass over the same
            // scratch.
            if (bassL != nullptr)
                (*bassL)[at + i] = in.scratch[i];
            if (bassR != nullptr)
                (*bassR)[at + i] = in.scratch[kN + i];
        }
    }
}

TEST(Deepra, LevelZeroLeavesTheAllPassOfTheInput)
{
    const size_t frames = 16 * kN;
    // Mode 1 filters each channel by itself, mode 0 takes one low-pass of both together.
    for (uint32_t mode : {1u, 0u}) {
        Instance in;
        ASSERT_EQ(DeepraPrepare(*in.d, 44100), kQorOk);
        ASSERT_EQ(DeepraSetAudioSize(*in.d, 4), kQorOk);
        in.d->level = 0.0f;
        in.d->mode = mode;
        // Different seeds for the two channels, so that a mix-up between left and right would
        // show.
        std::vector<float> l = qortest::WhiteNoise(frames, 0.5f, 3), r = qortest::WhiteNoise(frames, 0.5f, 4);
        const std::vector<float> l0 = l, r0 = r;
        RunCore(in, l, r);
        const float* lp = in.d->audioLowPass;
        if (mode == 1) {
            const std::vector<double> el = AllPass(l0, lp[1]), er = AllPass(r0, lp[1]);
            for (size_t i = 0; i < frames; ++i) {
                ASSERT_NEAR(l[i], el[i], 1e-5) << i;
                ASSERT_NEAR(r[i], er[i], 1e-5) << i;
            }
        } else {
            std::vector<double> sum(frames);
            for (size_t i = 0; i < frames; ++i)
                sum[i] = static_cast<double>(l0[i]) + r0[i];
            const std::vector<double> low = LowPass(sum, lp);
            for (size_t i = 0; i < frames; ++i) {
                // One low-passed sum is taken from both channels. With equal channels the sum is
                // 2x and the result is the same all-pass as in mode 1.
                ASSERT_NEAR(l[i], l0[i] - low[i], 1e-5) << i;
                ASSERT_NEAR(r[i], r0[i] - low[i], 1e-5) << i;
            }
        }
    }
}

TEST(Deepra, CompressorZeroLeavesHalfTheTwiceLowPassedBandAsTheBass)
{
    const size_t frames = 16 * kN;
    for (uint32_t adaptive : {0u, 1u}) {
        Instance in;
        ASSERT_EQ(DeepraPrepare(*in.d, 48000), kQorOk);
        ASSERT_EQ(DeepraSetAudioSize(*in.d, 2), kQorOk);
        // The ceiling becomes 0, which holds the gain at 0 with either gain computer and leaves
        // only the path that does not depend on it.
        ASSERT_EQ(DeepraSetCompressor(*in.d, 0.0f), kQorOk);
        in.d->adaptive = adaptive;
        in.d->crossoverOff = 1;
        in.d->level = 0.5f;
        // A tone on the left and noise on the right, so each channel is checked against its own
        // filter chain.
        std::vector<float> l = qortest::Sine(frames, 80.0, 48000.0, 0.7f), r = qortest::WhiteNoise(frames, 0.3f);
        const std::vector<float> l0 = l, r0 = r;
        std::vector<float> bassL(frames), bassR(frames);
        RunCore(in, l, r, &bassL, &bassR);
        EXPECT_EQ(in.d->state->gain, 0.0f);
        const float* lp = in.d->audioLowPass;
        for (int c = 0; c < 2; ++c) {
            const std::vector<float>& x0 = c == 0 ? l0 : r0;
            const std::vector<float>& bass = c == 0 ? bassL : bassR;
            std::vector<double> twice(frames);
            for (size_t i = 0; i < frames; ++i)
                twice[i] = 2.0 * x0[i];
            const std::vector<double> low = LowPass(LowPass(twice, lp), lp);
            const std::vector<double> all = AllPass(x0, lp[1]);
            const std::vector<float>& out = c == 0 ? l : r;
            for (size_t i = 0; i < frames; ++i) {
                // One 0.5 is the level set above, the other is the fixed half. For a very low tone
                // the two low-passes leave the doubled input at 2x, so the bass comes to 0.25 * 2x
                // = 0.5x.
                ASSERT_NEAR(bass[i], 0.5 * 0.5 * low[i], 1e-5) << i;
                ASSERT_NEAR(out[i], all[i], 1e-5) << i; // the pair keeps the all-passed input
            }
        }
    }
}

TEST(Deepra, MonoWithCrossoverOffDeliversOneBassBlockForBothChannels)
{
    Instance in;
    ASSERT_EQ(DeepraPrepare(*in.d, 48000), kQorOk);
    in.d->mode = 0;
    in.d->crossoverOff = 1;
    std::vector<float> l = qortest::Sine(kN, 60.0, 48000.0), r = qortest::Sine(kN, 60.0, 48000.0, 0.5f);
    const std::vector<float> l0 = l, r0 = r;
    const float marker = 12345.0f;
    // Fills the place of the right bass block with a value the processing would not produce, so
    // that any write to it shows.
    std::fill(in.scratch.begin() + kN, in.scratch.begin() + 2 * kN, marker);
    ASSERT_EQ(DeepraCore(*in.d, l.data(), r.data(), kN, in.scratch.data()), kQorOk);
    double energy = 0.0;
    for (int32_t i = 0; i < kN; ++i) {
        energy += in.scratch[i] * in.scratch[i];
        EXPECT_EQ(in.scratch[kN + i], marker); // no second block
        // Both channels lost the same low-passed sum and got no bass.
        EXPECT_NEAR(l0[i] - l[i], r0[i] - r[i], 1e-6);
    }
    EXPECT_GT(energy, 0.0);
}

// Loud bass after a quiet passage, with the compressor at 1 (ceiling 32).
TEST(Deepra, GainStaysWithinZeroAndTheCeilingOnLoudAfterQuiet)
{
    const double rate = 48000.0;
    for (uint32_t adaptive : {1u, 0u}) {
        for (float loud : {1.0f, 0.8f}) {
            for (uint32_t split : {1u, 0u}) {
                Instance in;
                ASSERT_EQ(DeepraPrepare(*in.d, 48000), kQorOk);
                ASSERT_EQ(DeepraSetCompressor(*in.d, 1.0f), kQorOk);
                ASSERT_EQ(DeepraSetAudioSize(*in.d, 1), kQorOk);
                ASSERT_EQ(DeepraSetAnalysisSize(*in.d, 1), kQorOk);
                in.d->adaptive = adaptive;
                in.d->splitAnalysis = split;
                in.d->crossoverOff = 1;
                in.d->level = 0.8f;
                // One second of quiet lets the gain climb, then half a second is loud. Both
                // lengths are multiples of kN (750 and 375 blocks), so the loop below ends exactly
                // at the end of the vectors.
                const size_t quiet = 48000, frames = quiet + 24000;
                std::vector<float> l = qortest::Sine(frames, 55.0, rate, loud), r = l;
                for (size_t i = 0; i < quiet; ++i) {
                    // 60 dB below the loud passage.
                    l[i] *= 1e-3f;
                    r[i] *= 1e-3f;
                }
                std::vector<float> bass(frames);
                float lowest = 0.0f, highest = 0.0f;
                for (size_t at = 0; at < frames; at += kN) {
                    ASSERT_EQ(DeepraCore(*in.d, l.data() + at, r.data() + at, kN, in.scratch.data()), kQorOk);
                    std::copy_n(in.scratch.begin(), kN, bass.begin() + at);
                    // The gain is read once per block, after its last sample. Changes inside a
                    // block show only in the bass, which is what the energy and step sums are for.
                    lowest = std::min(lowest, in.d->state->gain);
                    highest = std::max(highest, in.d->state->gain);
                }
                EXPECT_GE(lowest, 0.0f);
                EXPECT_LE(highest, 32.0f);
                // The loud passage's bass is a smooth low tone: no gain that flips
                // from sample to sample, no forty-fold level.
                double energy = 0.0, steps = 0.0, peak = 0.0;
                // Starts one frame late so that the first difference lies wholly in the loud
                // passage.
                for (size_t i = quiet + 1; i < frames; ++i) {
                    energy += bass[i] * bass[i];
                    steps += (bass[i] - bass[i - 1]) * (bass[i] - bass[i - 1]);
                    peak = std::max(peak, std::fabs(static_cast<double>(bass[i])));
                }
                // For a pure 55 Hz tone the ratio is the square of 2 pi 55 / 48000, about 5.2e-5,
                // so 1e-3 leaves room for harmonics. A bass that changed sign every sample would
                // come near 4.
                EXPECT_LT(steps, 1e-3 * energy) << adaptive << " " << loud;
                EXPECT_LT(peak, 4.0 * loud) << adaptive << " " << loud;
            }
        }
    }
}

// The moment the loud passage meets the gain the quiet one left: the gain at
// its ceiling, the detected level high. The cubic step then overshoots far
// below 0, where it would alternate with the ceiling every sample.
TEST(Deepra, GainAtTheCeilingMeetingALoudLevelStaysBounded)
{
    for (uint32_t adaptive : {1u, 0u}) {
        for (float level : {0.35f, 0.8f}) {
            Instance in;
            ASSERT_EQ(DeepraPrepare(*in.d, 48000), kQorOk);
            ASSERT_EQ(DeepraSetCompressor(*in.d, 1.0f), kQorOk);
            in.d->adaptive = adaptive;
            in.d->crossoverOff = 1;
            DeepraState& st = *in.d->state;
            // The state is written by hand after the preparation, so the critical moment comes
            // with the first sample and not after a long quiet passage. 32 is the ceiling for
            // compressor 1.
            st.gain = 32.0f;
            st.channel[0].envelope = st.channel[1].envelope = level;
            st.detector.peak = st.detector.lastEnvelope = level;
            // Has to agree with the peak set above: a level of 0.35 gives about 2.86.
            st.detector.reciprocal = 1.0f / level;
            const size_t frames = 4800;
            std::vector<float> l = qortest::Sine(frames, 60.0, 48000.0, 2.0f * level), r = l, bass(frames);
            for (size_t at = 0; at < frames; at += kN) {
                ASSERT_EQ(DeepraCore(*in.d, l.data() + at, r.data() + at, kN, in.scratch.data()), kQorOk);
                std::copy_n(in.scratch.begin(), kN, bass.begin() + at);
                ASSERT_GE(st.gain, 0.0f);
                ASSERT_LE(st.gain, 32.0f);
            }
            double energy = 0.0, steps = 0.0;
            // The first half is left out, so that the settling from the forced state does not
            // count.
            for (size_t i = frames / 2; i < frames; ++i) {
                energy += bass[i] * bass[i];
                steps += (bass[i] - bass[i - 1]) * (bass[i] - bass[i - 1]);
            }
            EXPECT_LT(steps, 1e-3 * energy) << adaptive << " " << level;
        }
    }
}

TEST(Deepra, ProcessAppliesItsGainsAndBypass)
{
    Instance in;
    ASSERT_EQ(DeepraPrepare(*in.d, 48000), kQorOk);
    in.d->enable = 0;
    std::vector<float> l = qortest::WhiteNoise(kN, 0.5f, 5), r = qortest::WhiteNoise(kN, 0.5f, 6);
    const std::vector<float> l0 = l, r0 = r;
    // Filled with ones so that the zeros expected below can only come from the bypass clearing
    // both bass blocks. A caller that adds the bass then adds nothing.
    std::fill(in.scratch.begin(), in.scratch.end(), 1.0f);
    ASSERT_EQ(DeepraProcess(*in.d, l.data(), r.data(), kN, in.scratch.data()), kQorOk);
    for (int32_t i = 0; i < kN; ++i) {
        // With enable at 0 only the bypass gain of 0.707 applies; the input gain of 0.5 plays no
        // part.
        EXPECT_EQ(l[i], l0[i] * 0.707f);
        EXPECT_EQ(r[i], r0[i] * 0.707f);
        EXPECT_EQ(in.scratch[i], 0.0f);
        EXPECT_EQ(in.scratch[kN + i], 0.0f);
    }
    // Enabled with level 0: the all-pass of input x 0.5, times output gain 2.
    Instance on;
    ASSERT_EQ(DeepraPrepare(*on.d, 48000), kQorOk);
    on.d->level = 0.0f;
    on.d->outputGain = 2.0f;
    // The bypass call worked in place and scaled l and r, so the second instance gets the original
    // input again.
    l = l0;
    r = r0;
    ASSERT_EQ(DeepraProcess(*on.d, l.data(), r.data(), kN, on.scratch.data()), kQorOk);
    std::vector<float> half(kN);
    for (int32_t i = 0; i < kN; ++i)
        half[i] = l0[i] * 0.5f;
    // The filter is linear, so halving the input before it and doubling after it gives back the
    // all-pass at the input's own level.
    const std::vector<double> expected = AllPass(half, on.d->audioLowPass[1]);
    for (int32_t i = 0; i < kN; ++i)
        EXPECT_NEAR(l[i], 2.0 * expected[i], 1e-5);
}

TEST(Deepra, UnpreparedOrUnsupportedRatePassesTheInputThrough)
{
    Instance in;
    in.d->crossoverOff = 1;
    // A rate of 0 stands for no preparation at all. The three cases run on one instance, one after
    // another.
    for (uint32_t rate : {0u, 96000u, 48000u}) {
        if (rate != 0) {
            EXPECT_EQ(DeepraPrepare(*in.d, rate), rate == 48000 ? kQorOk : kQorInvalid);
        }
        if (rate == 48000) {
            // The refused rate has to cancel the 48000 preparation before it; otherwise the input
            // would come out all-passed instead of unchanged.
            EXPECT_EQ(DeepraPrepare(*in.d, 22050), kQorInvalid); // a failure after a success
        }
        std::vector<float> l = qortest::WhiteNoise(kN, 0.5f, 7), r = qortest::WhiteNoise(kN, 0.5f, 8);
        const std::vector<float> l0 = l, r0 = r;
        std::fill(in.scratch.begin(), in.scratch.end(), 1.0f);
        // Passing through counts as success, so the status does not tell a caller that the
        // instance has no valid rate.
        ASSERT_EQ(DeepraCore(*in.d, l.data(), r.data(), kN, in.scratch.data()), kQorOk);
        EXPECT_EQ(l, l0);
        EXPECT_EQ(r, r0);
        for (int32_t i = 0; i < 2 * kN; ++i)
            ASSERT_EQ(in.scratch[i], 0.0f);
    }
}

TEST(Deepra, SplitAnalysisDrivesTheGainFromTheAnalysisBand)
{
    // A 400 Hz tone is far above the 40 Hz analysis band: the detector sees
    // little, so the gain rises higher than when the 400 Hz audio band drives it.
    float gains[2];
    for (uint32_t split : {0u, 1u}) {
        Instance in;
        ASSERT_EQ(DeepraPrepare(*in.d, 48000), kQorOk);
        // Audio size 400 Hz, analysis size 40 Hz. With splitAnalysis at 0 the audio band drives
        // the gain, with 1 the analysis band does.
        ASSERT_EQ(DeepraSetAudioSize(*in.d, 8), kQorOk);
        ASSERT_EQ(DeepraSetAnalysisSize(*in.d, 0), kQorOk);
        in.d->splitAnalysis = split;
        // 420 Hz is 1.05 * 400, the centre of the audio size's first band, so the unsplit detector
        // sees the tone at full strength.
        std::vector<float> l = qortest::Sine(24000, 420.0, 48000.0, 0.5f), r = l;
        RunCore(in, l, r);
        gains[split] = in.d->state->gain;
    }
    // The factor of two asks for a clear difference. Equal gains would mean that the analysis
    // sections are ignored.
    EXPECT_GT(gains[1], 2.0f * gains[0]);
}

} // namespace
