// The coefficient design functions against references computed here in
// double: the analogue Butterworth prototype from its poles (as it is and
// through the pre-warped bilinear transform) and the closed-form magnitude
// of the peaking section.
#include "designers/filter_design.hpp"
#include "designers/fixtures.hpp"
#include "dsp/status.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <utility>
#include <vector>

namespace qortest {
namespace {

using namespace qortech;

// Judges the design functions by the response of the coefficients they return, not by the
// coefficients themselves. Cascade designs into a buffer of exactly the required length and
// requires success; the Butterworth tests then evaluate the result and compare it with references
// computed independently in double. Most tolerances are a small fixed margin plus RoundingBoundDb
// for the same coefficients and frequency, so they widen where single precision matters more.
std::vector<float> Cascade(ButterworthKind kind, float corner, uint32_t order, uint32_t rate)
{
    // The -7 fill makes a float that the design leaves unwritten stand out in the response or in
    // the gain check.
    std::vector<float> c(ButterworthFloats(order), -7.0f);
    EXPECT_EQ(DesignButterworthCascade(kind, corner, order, rate, c.data(), c.size()), kQorOk);
    return c;
}

const char* KindName(ButterworthKind kind) { return kind == ButterworthKind::kLowPass ? "low-pass" : "high-pass"; }

TEST(ButterworthCascade, OrdersOneToSixMeetTheirCornerAndTheBilinearDesign)
{
    for (const uint32_t rate : {32000u, 44100u, 48000u})
        for (const ButterworthKind kind : {ButterworthKind::kLowPass, ButterworthKind::kHighPass})
            for (const float corner : {60.0f, 1000.0f, 8000.0f})
                for (uint32_t order = 1; order <= 6; ++order) {
                    SCOPED_TRACE(testing::Message() << KindName(kind) << " order " << order << " at " << corner
                                                    << " Hz, " << rate << " Hz");
                    const std::vector<float> c = Cascade(kind, corner, order, rate);
                    // Two orders share a section and an odd one takes a section of its own: orders
                    // 5 and 6 both give 3.
                    const size_t sections = (order + 1) / 2;
                    EXPECT_EQ(c[5 * sections], 1.0f);
                    auto near = [&](double f, double expected) {
                        EXPECT_NEAR(CascadeDb(c.data(), sections, f, rate), expected,
                                    1e-4 + RoundingBoundDb(c.data(), sections, f, rate))
                            << f << " Hz";
                    };
                    near(corner, kCornerDb);
                    near(kind == ButterworthKind::kLowPass ? 0.0 : rate / 2.0, 0.0); // unity where it passes
                    for (const double f : LogFrequencies(10.0, 0.49 * rate, 60)) {
                        const double ref = BilinearDb(kind, order, f, corner, rate);
                        // Points deep in the stop band are left out. An order 6 filter falls by
                        // about 36 dB per octave, so three octaves past the corner it is already
                        // near -108 dB.
                        if (ref > -100.0)
                            near(f, ref);
                    }
                }
}

TEST(ButterworthCascade, FollowsTheAnalogueTargetWellBelowHalfTheRate)
{
    // Warping moves the response only where tan(pi f / fs) departs from
    // pi f / fs: with the corner at 100 Hz the digital filter is the
    // analogue one to within thousandths of a dB up to twice the corner.
    for (const uint32_t rate : {32000u, 44100u, 48000u})
        for (const ButterworthKind kind : {ButterworthKind::kLowPass, ButterworthKind::kHighPass})
            for (uint32_t order = 1; order <= 6; ++order) {
                SCOPED_TRACE(testing::Message() << KindName(kind) << " order " << order << ", " << rate << " Hz");
                const std::vector<float> c = Cascade(kind, 100.0f, order, rate);
                const size_t sections = (order + 1) / 2;
                // The margin follows from the worst case, order 6 low-pass at 200 Hz and 32 kHz:
                // warping shifts the frequency ratio by about 1e-4, which on a slope of 36 dB per
                // octave comes to roughly 0.005 dB.
                for (const double f : LogFrequencies(25.0, 200.0, 25))
                    EXPECT_NEAR(CascadeDb(c.data(), sections, f, rate), AnalogueDb(kind, order, f, 100.0),
                                0.005 + RoundingBoundDb(c.data(), sections, f, rate))
                        << f;
            }
}

TEST(ButterworthCascade, OddOrdersPutTheRealPoleFirstAndPairsFollowByAngle)
{
    // Order 3 at 1 kHz, 48 kHz: a first-order section, then the pair at
    // 2 pi / 3, read back through the bilinear map s = (z - 1) / (K (z + 1)).
    const std::vector<float> c = Cascade(ButterworthKind::kHighPass, 1000.0f, 3, 48000);
    ASSERT_EQ(c.size(), 11u);
    // With both second-delay coefficients zero, the leading section is truly first order.
    EXPECT_EQ(c[2], 0.0f);
    EXPECT_EQ(c[4], 0.0f);
    const double k = std::tan(M_PI * 1000.0 / 48000.0);
    // The second section starts at index 5, so its poles solve z^2 - c[8] z - c[9] = 0. The
    // discriminant is negative for a conjugate pair, which is why the root is taken in complex
    // numbers.
    const std::complex<double> disc = std::sqrt(std::complex<double>(c[8] * double(c[8]) + 4.0 * c[9]));
    const std::complex<double> z = (static_cast<double>(c[8]) + disc) / 2.0;
    // Dividing by k places the corner at |s| = 1, so the pole should lie on the unit circle
    // whatever the corner frequency.
    const std::complex<double> s = (z - 1.0) / (k * (z + 1.0));
    // Taking the absolute angle lets either pole of the conjugate pair pass.
    EXPECT_NEAR(std::abs(std::arg(s)), 2.0 * M_PI / 3.0, 1e-4);
    EXPECT_NEAR(std::abs(s), 1.0, 1e-4);
    // The first-order pole sits on the real axis at s = -1.
    const double z1 = c[3];
    // The single pole is c[3] itself. Here k is about 0.0655, so it should be near (1 - k) / (1 +
    // k) = 0.877, which maps back to -1.
    EXPECT_NEAR((z1 - 1.0) / (k * (z1 + 1.0)), -1.0, 1e-4);
}

TEST(ButterworthCascade, RefusesFrequenciesOutsideTheOpenBandAndShortBuffers)
{
    struct Case {
        const char* what;
        float frequency;
        uint32_t rate;
        size_t capacity;
    };
    // The margin at each end is 1e-4 of the rate, 4.8 Hz at 48 kHz, so 4.79 and 23995.3 fail while
    // 4.8 and 23995.2 are accepted further down. For the odd rate, 22050 lies below the exact half
    // of 22050.5 but still inside the margin. Order 6 needs 16 floats, so 15 is one short.
    const Case cases[] = {
        {"zero", 0.0f, 48000, 16},
        {"within 1e-4 of the rate above 0 Hz", 4.79f, 48000, 16},
        {"within 1e-4 of the rate below half the rate", 23995.3f, 48000, 16},
        {"negative", -1000.0f, 48000, 16},
        {"NaN", std::numeric_limits<float>::quiet_NaN(), 48000, 16},
        {"half the rate", 24000.0f, 48000, 16},
        {"above half the rate", 30000.0f, 48000, 16},
        {"half of an odd rate", 22050.0f, 44101, 16},
        {"no rate", 1000.0f, 0, 16},
        {"one float short", 1000.0f, 48000, 15},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        std::array<float, 16> buffer;
        buffer.fill(-7.0f);
        EXPECT_EQ(
            DesignButterworthCascade(ButterworthKind::kLowPass, t.frequency, 6, t.rate, buffer.data(), t.capacity),
            kQorOutOfRange);
        // A refusal has to leave the caller's buffer exactly as it was.
        for (const float v : buffer)
            EXPECT_EQ(v, -7.0f);
    }
    // A null buffer is reported as kQorInvalid, distinct from the range error, even though every
    // other argument is acceptable.
    EXPECT_EQ(DesignButterworthCascade(ButterworthKind::kLowPass, 1000.0f, 6, 48000, nullptr, 16), kQorInvalid);
    // Just inside either end is still a stable design; order 0 is the gain alone.
    for (const auto& [f, rate] :
         {std::pair{23995.2f, 48000u}, std::pair{4.8f, 48000u}, std::pair{3.2f, 32000u}, std::pair{15996.8f, 32000u}}) {
        float c[16];
        ASSERT_EQ(DesignButterworthCascade(ButterworthKind::kHighPass, f, 6, rate, c, 16), kQorOk) << f;
        for (int k = 0; k < 3; ++k)
            EXPECT_LT(PoleRadius(c + 5 * k), 1.0) << f;
    }
    // Order 0 has no sections, so a capacity of one float is enough and the second float must keep
    // its fill.
    float gain[2] = {-7.0f, -7.0f};
    EXPECT_EQ(DesignButterworthCascade(ButterworthKind::kLowPass, 1000.0f, 0, 48000, gain, 1), kQorOk);
    EXPECT_EQ(gain[0], 1.0f);
    EXPECT_EQ(gain[1], -7.0f);
}

TEST(BilinearPeakingSection, MatchesTheClosedFormAndMirrorsBoostAndCut)
{
    struct Case {
        double f0, q, gain, rate;
    };
    // The 20 Hz case with q 16 is the narrowest: tan(w0 / 3q) is only about 8.2e-5, which puts the
    // poles very close to the unit circle.
    const Case cases[] = {
        {1000, 1, 6, 48000}, // +6 dB at 1 kHz is +6 dB there, -6 dB its mirror image
        {1000, 1, -6, 48000}, {60, 0.5, 12, 44100},         {20, 16, -12, 32000},
        {15000, 2, 3, 32000}, {10000, 0.6247, -9.5, 44100}, {200, 4, 0.1, 48000},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << t.gain << " dB at " << t.f0 << " Hz, q " << t.q << ", " << t.rate);
        // The design call writes five floats; the sixth is the unit gain that CascadeDb expects
        // after the last section.
        float s[6] = {0, 0, 0, 0, 0, 1.0f}; // a one-section cascade
        DesignBilinearPeakingSection(t.f0, t.q, t.gain, t.rate, s);
        float mirror[6] = {0, 0, 0, 0, 0, 1.0f};
        DesignBilinearPeakingSection(t.f0, t.q, -t.gain, t.rate, mirror);
        EXPECT_LT(PoleRadius(s), 1.0);
        EXPECT_LT(PoleRadius(mirror), 1.0);
        auto db = [&](const float* sec, double f) { return CascadeDb(sec, 1, f, t.rate); };
        auto bound = [&](const float* sec, double f) { return 1e-6 + RoundingBoundDb(sec, 1, f, t.rate); };
        EXPECT_NEAR(db(s, t.f0), t.gain, bound(s, t.f0));
        EXPECT_NEAR(db(s, 0.0), 0.0, bound(s, 0.0));
        EXPECT_NEAR(db(s, t.rate / 2.0), 0.0, bound(s, t.rate / 2.0));
        for (const double f : LogFrequencies(10.0, 0.499 * t.rate, 80)) {
            EXPECT_NEAR(db(s, f), PeakingReferenceDb(t.f0, t.q, t.gain, f, t.rate), bound(s, f)) << f;
            // Boost and cut are rounded separately, so their sum may miss zero by both bounds
            // together.
            EXPECT_NEAR(db(mirror, f), -db(s, f), bound(s, f) + bound(mirror, f)) << f;
        }
    }
}

TEST(GainSection, ScalesOnly)
{
    // The fill shows that the four remaining coefficients are written as zeros and not merely left
    // alone. A gain of 0 dB gives 10^0 = 1, and -20 dB gives 10^-1 = 0.1.
    float s[5] = {-7, -7, -7, -7, -7};
    DesignGainSection(0.0, s);
    EXPECT_EQ(s[0], 1.0f);
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(s[i], 0.0f);
    DesignGainSection(-20.0, s);
    EXPECT_NEAR(s[0], 0.1f, 1e-7);
}

} // namespace
} // namespace qortest
