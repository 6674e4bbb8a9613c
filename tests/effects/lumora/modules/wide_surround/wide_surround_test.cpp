// Wide surround: the response tables (stated values, ranges, an impulse
// response that ends at 64 samples), the path against a direct DFT of one
// frame and against linear convolution over many, the delay rule, the
// setters, switching on, the memory it takes.
#include "effects/lumora/modules/wide_surround/wide_surround.hpp"

#include "support/alloc_counter.hpp"
#include "support/blocks.hpp"
#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace {

using namespace qortech;

// Compares wide surround with slow but plain double-precision arithmetic. Multipliers unpacks a
// response table into 128 bins, Dft turns them into an impulse response or filters one frame, and
// Model rebuilds the scaled inputs, their delayed cross differences and the final mix. An Instance
// supplies the module under test and runs it in place, so a Model must be built from the input
// before Run. The remaining cases cover the delay, the setters, cleared history and allocation.
constexpr int32_t kN = kWideSurroundFrames;
// The helpers need kM to be twice kN: a frame is the previous block followed by the current one.
constexpr int32_t kM = kWideSurroundFrame;
using Complex = std::complex<double>;

struct Instance {
    qortest::Blocks blocks;
    WideSurround* w = nullptr;
    std::vector<float> scratch = std::vector<float>(kWideSurroundScratchFloats);
    explicit Instance(uint32_t rate = 48000)
    {
        EXPECT_EQ(WideSurroundCreate(&qortest::Blocks::Allocate, &blocks, &w), kQorOk);
        EXPECT_EQ(WideSurroundPrepare(*w, rate), kQorOk);
    }
    // Processes the whole blocks inside the half-open range from, to, which lets a test change the
    // module's state between stretches of one signal.
    void Run(std::vector<float>& l, std::vector<float>& r, size_t from = 0, size_t to = SIZE_MAX)
    {
        for (size_t at = from; at + kN <= std::min(to, l.size()); at += kN)
            ASSERT_EQ(WideSurroundProcess(*w, l.data() + at, r.data() + at, kN, scratch.data()), kQorOk);
    }
};

// Bin k's multiplier from the table: real part at k, negated imaginary part
// at 128 - k, the upper half the conjugates.
std::vector<Complex> Multipliers(const float* t)
{
    std::vector<Complex> h(kM);
    // Bins 0 and 64 are purely real for a real impulse response. The 128 floats thus hold 65 real
    // parts and 63 imaginary ones.
    h[0] = t[0];
    h[kN] = t[kN];
    for (int k = 1; k < kN; ++k) {
        // For k = 1 the imaginary part is at index 127, for k = 63 at index 65.
        h[k] = Complex(t[k], -t[kM - k]);
        h[kM - k] = std::conj(h[k]);
    }
    return h;
}

std::vector<Complex> Dft(const std::vector<Complex>& x, double sign)
{
    // The sum is left unscaled in both directions: sign -1 is the forward transform, +1 the
    // inverse, and callers divide by kM after the inverse.
    std::vector<Complex> y(x.size());
    const double n = static_cast<double>(x.size());
    for (size_t k = 0; k < x.size(); ++k)
        for (size_t i = 0; i < x.size(); ++i)
            y[k] += x[i] * std::polar(1.0, sign * 2.0 * M_PI * static_cast<double>(k * i) / n);
    return y;
}

// The table's impulse response, h[n] = (1/128) sum_k H[k] e^(j 2 pi k n / 128).
std::vector<double> ImpulseResponse(const float* t)
{
    const std::vector<Complex> y = Dft(Multipliers(t), 1.0);
    std::vector<double> h(kM);
    // The conjugate upper half makes the sum real apart from rounding, so dropping the imaginary
    // part loses nothing.
    for (int i = 0; i < kM; ++i)
        h[i] = y[i].real() / kM;
    return h;
}

TEST(WideSurroundResponse, MeetsTheStatedValuesRangesAndEndsAt64Samples)
{
    struct Rate {
        uint32_t rate;
        float first[4];
    };
    const Rate rates[] = {{48000, {-0.50155f, -0.49389f, -0.49834f, -0.48881f}},
                          {44100, {-0.482f, -0.47831f, -0.4789f, -0.4751f}},
                          {32000, {-0.34587f, -0.34439f, -0.34295f, -0.34372f}}};
    for (const Rate& r : rates) {
        // A null pointer stands for a rate without a table, so the test stops here before reading
        // from it.
        const float* t = WideSurroundResponseFor(r.rate);
        ASSERT_NE(t, nullptr);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(t[k], r.first[k]) << r.rate << " " << k;
        // The 48 kHz ranges, scaled by the first value's ratio (to float rounding).
        const double scale = r.first[0] / -0.50155, slack = 1e-6;
        // Indices 0 to 64 are the real parts and are all negative. At 44.1 kHz the scale is about
        // 0.961, which moves the limits to roughly -0.592 and -0.342.
        for (int k = 0; k <= kN; ++k) {
            EXPECT_GE(t[k], -0.616 * scale - slack) << r.rate << " " << k;
            EXPECT_LE(t[k], -0.356 * scale + slack) << r.rate << " " << k;
        }
        for (int k = kN + 1; k < kM; ++k) {
            EXPECT_GE(t[k], -0.149 * scale - slack) << r.rate << " " << k;
            EXPECT_LE(t[k], 0.164 * scale + slack) << r.rate << " " << k;
        }
        const std::vector<double> h = ImpulseResponse(t);
        // Taps 65 to 127 must vanish. A 128-point frame with 65 taps has 128 - 65 + 1 = 64 outputs
        // free of wrap-around, exactly one block; a longer response would fold old samples into
        // the output.
        for (int i = kN + 1; i < kM; ++i)
            EXPECT_LT(std::fabs(h[i]), 1e-6) << r.rate << " tap " << i;
        EXPECT_GT(std::fabs(h[0]), 0.1);
        EXPECT_GT(std::fabs(h[kN]), 1e-4); // the tap at 64 is in use
    }
    EXPECT_EQ(WideSurroundResponseFor(48000)[kN], -0.356f);
    EXPECT_EQ(WideSurroundResponseFor(96000), nullptr);
}

// The scaled inputs of the path and its differences d = x - other[n - delay].
struct Model {
    // l and r hold the scaled inputs, dl and dr what goes into the filter. The delay is one fixed
    // number, so the model fits a run in which separation and rate do not change.
    std::vector<double> l, r, dl, dr;
    Model(const std::vector<float>& inL, const std::vector<float>& inR, float gain, int delay)
        : l(inL.size()), r(inL.size()), dl(inL.size()), dr(inL.size())
    {
        for (size_t i = 0; i < inL.size(); ++i) {
            // The product is formed in single precision before it is widened, so that the model
            // starts from float-rounded inputs.
            l[i] = static_cast<double>(inL[i] * gain * 0.5f);
            r[i] = static_cast<double>(inR[i] * gain * 0.5f);
        }
        for (size_t i = 0; i < inL.size(); ++i) {
            // Before the first sample the history counts as zero, as in a freshly prepared module.
            const bool back = i >= static_cast<size_t>(delay);
            dl[i] = l[i] - (back ? r[i - delay] : 0.0);
            dr[i] = r[i] - (back ? l[i - delay] : 0.0);
        }
    }
    static double Out(double x, double filtered, double boost)
    {
        // x already carries the factor 0.5, which the outer 2 undoes. With x = 0.2, boost 0.5 and
        // filtered = -0.1 the result is 2 x (-0.085 - 0.1768), about -0.524.
        return 2.0 * (x * boost * -0.85 + 1.7677670 * filtered);
    }
};

TEST(WideSurround, OneFrameMatchesADirectDftOfThePreviousAndCurrentDifferences)
{
    Instance in;
    in.w->inputGain = 1.0f;
    ASSERT_EQ(WideSurroundSetSeparation(*in.w, 0.2f), kQorOk); // delay trunc(2.8) x 1.5 = 3
    ASSERT_EQ(in.w->delay, 3);
    ASSERT_EQ(WideSurroundSetCenterBoost(*in.w, 0.5f), kQorOk);
    // Two blocks are the least that fill a frame with real signal in both halves.
    std::vector<float> l = qortest::WhiteNoise(2 * kN, 0.7f, 31), r = qortest::WhiteNoise(2 * kN, 0.7f, 32);
    const Model m(l, r, 1.0f, 3);
    in.Run(l, r);
    const std::vector<Complex> h = Multipliers(in.w->response);
    for (int path = 0; path < 2; ++path) {
        const std::vector<double>& d = path == 0 ? m.dl : m.dr;
        const std::vector<double>& x = path == 0 ? m.l : m.r;
        const std::vector<float>& out = path == 0 ? l : r;
        // The second block's frame: the first block's differences, then its own.
        std::vector<Complex> frame(d.begin(), d.end());
        std::vector<Complex> spectrum = Dft(frame, -1.0);
        // A product of spectra is a circular convolution over 128 samples; it equals the linear
        // one in the second half of the frame, the half compared below.
        for (int k = 0; k < kM; ++k)
            spectrum[k] *= h[k];
        const std::vector<Complex> y = Dft(spectrum, 1.0);
        for (int i = 0; i < kN; ++i) {
            // The second half of the inverse transform belongs to the current block, hence the
            // offset kN in the input, the result and the output alike.
            const double expected = Model::Out(x[kN + i], y[kN + i].real() / kM, 0.5);
            ASSERT_NEAR(out[kN + i], expected, 1e-5) << path << " " << i;
        }
    }
}

TEST(WideSurround, ManyFramesEqualLinearConvolutionWithTheImpulseResponse)
{
    for (uint32_t rate : {44100u, 32000u, 48000u}) {
        Instance in(rate);
        // The delay before clamping is trunc(9.1) = 9 times the rate factor, so this gives 9
        // samples at 32 kHz and the limit of 10 at the two higher rates.
        ASSERT_EQ(WideSurroundSetSeparation(*in.w, 0.9f), kQorOk);
        const int delay = in.w->delay;
        const size_t frames = 40 * kN;
        std::vector<float> l = qortest::Programme(frames, rate, 0), r = qortest::Programme(frames, rate, 1);
        // Input gain and centre boost stay at their defaults here and are read from the module,
        // unlike in the single-frame test.
        const Model m(l, r, in.w->inputGain, delay);
        in.Run(l, r);
        const std::vector<double> h = ImpulseResponse(in.w->response);
        for (int path = 0; path < 2; ++path) {
            const std::vector<double>& d = path == 0 ? m.dl : m.dr;
            const std::vector<double>& x = path == 0 ? m.l : m.r;
            const std::vector<float>& out = path == 0 ? l : r;
            for (size_t i = 0; i < frames; ++i) {
                double y = 0.0;
                // Tap 64 is included, so 65 taps are summed; k may not exceed i because there is
                // no signal before the start.
                for (size_t k = 0; k <= static_cast<size_t>(kN) && k <= i; ++k)
                    y += h[k] * d[i - k];
                ASSERT_NEAR(out[i], Model::Out(x[i], y, in.w->centerBoost), 2e-5) << rate << " " << path << " " << i;
            }
        }
    }
}

TEST(WideSurround, DelayFollowsSeparationAndTheRate)
{
    // The values fit 1 + 9 x separation, truncated, times the rate factor, then truncated again:
    // here trunc(1 x 1.5) = 1.
    EXPECT_EQ(WideSurroundDelayFor(0.0f, 1.5f), 1);
    EXPECT_EQ(WideSurroundDelayFor(1.0f, 1.5f), 10); // 15 clamped
    // The inner truncation matters at higher rates: 3.448 x 1.5 would give 5, while trunc(3.448) x
    // 1.5 gives the 4 expected below.
    EXPECT_EQ(WideSurroundDelayFor(0.272f, 1.0f), 3);
    EXPECT_EQ(WideSurroundDelayFor(0.5f, 1.378125f), 6); // trunc(5.5) x 1.378125
    // NaN and results below zero end at 0, so the delay is never negative as an index into the
    // history.
    EXPECT_EQ(WideSurroundDelayFor(std::numeric_limits<float>::quiet_NaN(), 1.5f), 0);
    EXPECT_EQ(WideSurroundDelayFor(-5.0f, 1.0f), 0);
    Instance in(32000);
    EXPECT_EQ(in.w->delay, 3);
    // Preparing again for another rate keeps the separation and recomputes the delay from it.
    ASSERT_EQ(WideSurroundPrepare(*in.w, 48000), kQorOk);
    EXPECT_EQ(in.w->delay, 4); // trunc(3.448) x 1.5
    ASSERT_EQ(WideSurroundSetSeparation(*in.w, 0.0f), kQorOk);
    EXPECT_EQ(in.w->delay, 1);
    ASSERT_EQ(WideSurroundSetSeparation(*in.w, 1.0f), kQorOk);
    EXPECT_EQ(in.w->delay, 10);
}

TEST(WideSurround, SettersRefuseValuesOutsideTheirRanges)
{
    Instance in;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 0.2 and 0.0 are refused here although the separation accepts them, because the centre boost
    // starts at 0.25.
    for (float v : {0.2f, 0.0f, 1.01f, nan})
        EXPECT_EQ(WideSurroundSetCenterBoost(*in.w, v), kQorOutOfRange);
    for (float v : {-0.01f, 1.01f, nan})
        EXPECT_EQ(WideSurroundSetSeparation(*in.w, v), kQorOutOfRange);
    // After all the refusals both fields still hold their defaults; the calls that follow show
    // that the two ends of the range are accepted.
    EXPECT_EQ(in.w->centerBoost, 0.625f);
    EXPECT_EQ(in.w->separation, 0.272f);
    EXPECT_EQ(WideSurroundSetCenterBoost(*in.w, 0.25f), kQorOk);
    EXPECT_EQ(WideSurroundSetCenterBoost(*in.w, 1.0f), kQorOk);
}

TEST(WideSurround, SwitchedOnItStartsFromClearedHistory)
{
    Instance used, fresh;
    std::vector<float> l = qortest::WhiteNoise(12 * kN, 0.7f, 41), r = qortest::WhiteNoise(12 * kN, 0.7f, 42);
    // The copies stay unprocessed until the end: they are the reference for the bypassed stretch
    // and then the input of the fresh instance.
    std::vector<float> l0 = l, r0 = r;
    used.Run(l, r, 0, 4 * kN);
    used.w->enable = 0;
    used.w->bypassGain = 0.5f;
    used.Run(l, r, 4 * kN, 8 * kN);
    for (size_t i = 4 * kN; i < 8 * kN; ++i) {
        // Halving a float is exact at these levels, so the bypass can be compared bit for bit.
        ASSERT_EQ(l[i], l0[i] * 0.5f);
        ASSERT_EQ(r[i], r0[i] * 0.5f);
    }
    // The field is written directly with no reset call, so Process itself has to start from
    // cleared history when it finds the module enabled again.
    used.w->enable = 1;
    used.Run(l, r, 8 * kN);
    fresh.Run(l0, r0, 8 * kN);
    for (size_t i = 8 * kN; i < l.size(); ++i) {
        // Equality without tolerance means that nothing of the first four blocks may remain,
        // neither in the delay nor in the overlapping half of the frame.
        ASSERT_EQ(l[i], l0[i]) << i;
        ASSERT_EQ(r[i], r0[i]) << i;
    }
}

TEST(WideSurround, RefusesOtherBlockLengthsAndPassesWhenUnprepared)
{
    qortest::Blocks blocks;
    WideSurround* w = nullptr;
    ASSERT_EQ(WideSurroundCreate(&qortest::Blocks::Allocate, &blocks, &w), kQorOk);
    std::vector<float> scratch(kWideSurroundScratchFloats);
    const std::vector<float> l0 = qortest::WhiteNoise(kN, 0.5f, 1), r0 = qortest::WhiteNoise(kN, 0.5f, 2);
    std::vector<float> l = l0, r = r0;
    // Rate 0 marks the round without a Prepare call; the second round follows a refused rate. Both
    // must leave the samples as they are.
    for (uint32_t rate : {0u, 88200u}) {
        if (rate != 0) {
            EXPECT_EQ(WideSurroundPrepare(*w, rate), kQorInvalid);
        }
        EXPECT_EQ(WideSurroundProcess(*w, l.data(), r.data(), kN, scratch.data()), kQorOk);
        EXPECT_EQ(l, l0);
        EXPECT_EQ(r, r0);
    }
    ASSERT_EQ(WideSurroundPrepare(*w, 48000), kQorOk);
    EXPECT_EQ(WideSurroundProcess(*w, l.data(), r.data(), kN - 1, scratch.data()), kQorOutOfRange);
    // A refused length leaves the buffers untouched, even now that the module is prepared.
    EXPECT_EQ(l, l0);
}

TEST(WideSurround, TakesOneBlockWithItsTransformAndNothingAfterwards)
{
    qortest::Blocks blocks;
    WideSurround* w = nullptr;
    ASSERT_EQ(WideSurroundCreate(&qortest::Blocks::Allocate, &blocks, &w), kQorOk);
    EXPECT_EQ(blocks.count(), 1u);
    const auto* begin = reinterpret_cast<const unsigned char*>(w);
    const auto* handle = reinterpret_cast<const unsigned char*>(w->transform);
    // The transform's address lies between the start of the module and its buffers, so it shares
    // their single block and needs no allocation of its own.
    EXPECT_GT(handle, begin);
    EXPECT_LT(handle, reinterpret_cast<const unsigned char*>(w->buffers)); // in the module's own block
    EXPECT_EQ(w->transform->size, 128u);
    std::vector<float> scratch(kWideSurroundScratchFloats), l(kN, 0.25f), r(kN, -0.25f);
    // Scratch and signal vectors exist before counting starts, so the count covers Prepare and
    // Process.
    qortest::AllocationCounter counter;
    for (uint32_t rate : {48000u, 44100u, 32000u, 48000u})
        ASSERT_EQ(WideSurroundPrepare(*w, rate), kQorOk);
    ASSERT_EQ(WideSurroundProcess(*w, l.data(), r.data(), kN, scratch.data()), kQorOk);
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(blocks.count(), 1u);

    // An allocator that gives out no block makes creation fail.
    qortest::Blocks none(0);
    // The pointer starts out non-null and is never dereferenced; finding it null afterwards proves
    // that a failed creation writes to it.
    WideSurround* missing = reinterpret_cast<WideSurround*>(&none);
    EXPECT_EQ(WideSurroundCreate(&qortest::Blocks::Allocate, &none, &missing), kQorNoMemory);
    EXPECT_EQ(missing, nullptr);
}

} // namespace
