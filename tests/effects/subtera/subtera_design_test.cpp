// The Subtera coefficient sets measured as filters: each designed section's
// response is evaluated in double from its coefficients and compared with
// what its prototype promises (corners, gains, band edges).
#include "effects/subtera/subtera_design.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>

namespace {

using namespace qortech;

// |H| of a section at f Hz: (b0 + b1 z^-1 + b2 z^-2) / (1 - c1 z^-1 - c2 z^-2).
double Magnitude(const Section2& s, double f, double rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / rate), z2 = z1 * z1;
    const double b0 = s[0], b1 = s[1], b2 = s[2], c1 = s[3], c2 = s[4];
    return std::abs((b0 + b1 * z1 + b2 * z2) / (1.0 - c1 * z1 - c2 * z2));
}

double Magnitude(const Section1& s, double f, double rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / rate);
    const double b0 = s[0], b1 = s[1], c1 = s[2];
    return std::abs((b0 + b1 * z1) / (1.0 - c1 * z1));
}

// The frequency in (lo, hi) where a monotonic response crosses level.
double Crossing(const std::function<double(double)>& response, double level, double lo, double hi)
{
    const bool rising = response(lo) < response(hi);
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        ((response(mid) < level) == rising ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

double SpeakerFrequency(int32_t size) { return SubteraSpeakerFrequency(size, SubteraSpeakerFactor(size)); }

TEST(SubteraDesign, SpeakerOfSize100)
{
    EXPECT_NEAR(SubteraSpeakerFactor(100), 0.77010, 5e-6);
    EXPECT_NEAR(SpeakerFrequency(100), 77.01, 0.005);
}

struct CrossoverCase {
    int32_t size;
    double rate;
    float ratio;
    double lowCorner, highCorner; // Hz; 0 = from the formulas below
};

// The example speaker, then the corners of the formulas fc (1.9793812 -
// 0.0006936957 fc) and fc H at other sizes and rates.
const CrossoverCase kCrossovers[] = {
    {100, 48000, 0.5f, 148.3, 38.5}, {40, 32000, 0.2f, 0, 0},  {250, 44100, 1.0f, 0, 0},
    {500, 48000, 0.05f, 0, 0},       {61, 44100, 0.75f, 0, 0},
};

TEST(SubteraDesign, CrossoverSectionsAreButterworthAtTheirCorners)
{
    for (const CrossoverCase& c : kCrossovers) {
        SCOPED_TRACE(testing::Message() << "S " << c.size << " at " << c.rate << ", H " << c.ratio);
        const double fc = SpeakerFrequency(c.size);
        const double low = c.lowCorner ? c.lowCorner : fc * (1.9793812 - 0.0006936957 * fc);
        const double high = c.highCorner ? c.highCorner : fc * c.ratio;
        const SubteraCrossover x = SubteraDesignCrossover(static_cast<float>(fc), c.ratio, static_cast<float>(c.rate));
        auto lp = [&](double f) { return Magnitude(x.lowPass, f, c.rate); };
        auto hp = [&](double f) { return Magnitude(x.highPass, f, c.rate); };
        EXPECT_NEAR(Crossing(lp, M_SQRT1_2, 1.0, 0.45 * c.rate), low, 0.05 + 2e-4 * low);
        EXPECT_NEAR(Crossing(hp, M_SQRT1_2, 0.01, 0.45 * c.rate), high, 0.05 + 2e-4 * high);
        // Maximally flat: |H|^2 = 1 / (1 + r^4), r the prewarped frequency
        // ratio (the high-pass with the ratio inverted).
        for (double f : {0.0, 0.3 * low, low, 2.0 * low, 7.0 * low, 0.49 * c.rate}) {
            const double r = std::tan(M_PI * f / c.rate) / std::tan(M_PI * low / c.rate);
            EXPECT_NEAR(lp(f), 1.0 / std::sqrt(1.0 + std::pow(r, 4)), 1e-4) << f << " Hz";
        }
        // A corner a few hertz above 0 puts the poles so near z = 1 that the
        // single-precision coefficients move the response by up to 0.5 %.
        for (double f : {0.0, 0.5 * high, high, 3.0 * high, 0.49 * c.rate}) {
            const double r = std::tan(M_PI * high / c.rate) / std::tan(M_PI * f / c.rate);
            EXPECT_NEAR(hp(f), f == 0.0 ? 0.0 : 1.0 / std::sqrt(1.0 + std::pow(r, 4)), 6e-3) << f << " Hz";
        }
    }
}

TEST(SubteraDesign, HighPassRatioBelowFivePercentIsFlat)
{
    for (float ratio : {0.0f, 0.01f, 0.0499f}) {
        const SubteraCrossover x = SubteraDesignCrossover(77.01f, ratio, 48000.0f);
        EXPECT_EQ(x.highPass, kFlatSection2) << ratio;
    }
    EXPECT_NE(SubteraDesignCrossover(77.01f, 0.05f, 48000.0f).highPass, kFlatSection2);
}

// A peaking boost: gain g at w0, 1 at 0 Hz and half the rate, and its band
// edges at the gain sqrt((g^2 + 1) / 2) 2 atan(t) apart.
void ExpectBoost(const Section2& s, double w0, double g, double t, double rate)
{
    const double f0 = w0 * rate / (2.0 * M_PI);
    auto h = [&](double f) { return Magnitude(s, f, rate); };
    EXPECT_NEAR(h(f0), g, 1e-4 * g);
    EXPECT_NEAR(h(0.0), 1.0, 5e-3) << "poles near z = 1: single-precision coefficients";
    EXPECT_NEAR(h(0.5 * rate), 1.0, 1e-5);
    const double edge = std::sqrt((g * g + 1.0) / 2.0);
    const double lower = Crossing(h, edge, 0.0, f0), upper = Crossing(h, edge, f0, 0.5 * rate);
    EXPECT_NEAR(2.0 * M_PI * (upper - lower) / rate, 2.0 * std::atan(t), 2e-4 * std::atan(t));
}

TEST(SubteraDesign, BoostsPeakAtTheSpeakerWithTheirBandwidths)
{
    struct Case {
        int32_t size;
        float t, e;
        double rate;
    };
    for (const Case& c : {Case{100, 1.3335215f, 1.0f, 48000}, Case{60, 2.0f, 0.0f, 44100}, Case{150, 1.5f, 0.3f, 32000},
                          Case{420, 1.05f, 1.0f, 48000}}) {
        SCOPED_TRACE(testing::Message() << "S " << c.size << " T " << c.t << " E " << c.e << " at " << c.rate);
        const double fc = SpeakerFrequency(c.size);
        const double g = c.t * (c.size > 100 ? 1.26245 : 1.0);
        // Band factor of fc: 1.7 below 100 Hz, 1.2, 1.35, 1.55 per 100 Hz, then 1.7.
        const double band = fc < 100 ? 1.7 : fc < 200 ? 1.2 : fc < 300 ? 1.35 : fc < 400 ? 1.55 : 1.7;
        const SubteraBoosts b = SubteraDesignBoosts(c.size, static_cast<float>(fc), c.t, c.e,
                                                    static_cast<float>(c.rate));
        ExpectBoost(b.first, 2.0 * M_PI * 0.616 * fc / c.rate, g,
                    std::tan(M_PI * band * fc * (0.5 + 0.5 * c.e) / c.rate), c.rate);
        ExpectBoost(b.second, 2.0 * M_PI * 0.9625 * fc / c.rate, g, std::tan(0.85 * M_PI * band * fc / c.rate), c.rate);
    }
    const SubteraBoosts flat = SubteraDesignBoosts(100, 77.01f, 1.0f, 1.0f, 48000.0f);
    EXPECT_EQ(flat.first, kFlatSection2);
    EXPECT_EQ(flat.second, kFlatSection2);
}

TEST(SubteraDesign, ShelfRisesToTheCeilingAboveOneAndAHalfTimesTheSpeaker)
{
    for (int32_t size : {40, 100, 300}) {
        const SubteraLevels levels = SubteraLevelConstants(1.3335215f, size);
        ASSERT_GT(levels.ceiling, 1.0f);
        const double g = levels.ceiling, fc = SpeakerFrequency(size), rate = 44100;
        const Section1 s = SubteraDesignShelf(static_cast<float>(fc), levels.ceiling, static_cast<float>(rate));
        EXPECT_NEAR(Magnitude(s, 0.0, rate), 1.0, 1e-5);
        EXPECT_NEAR(Magnitude(s, 0.5 * rate, rate), g, 1e-4 * g);
        EXPECT_NEAR(Magnitude(s, 1.5 * fc, rate), std::sqrt((g * g + 1.0) / 2.0), 1e-4 * g);
    }
    EXPECT_EQ(SubteraDesignShelf(77.01f, 1.0f, 48000.0f), kFlatSection1);
}

TEST(SubteraDesign, DesignableSettingsRefuseNaN)
{
    EXPECT_TRUE(SubteraDesignable(100, 48000, 1.3f, 0.5f, 1.0f));
    EXPECT_FALSE(SubteraDesignable(100, 0, 1.3f, 0.5f, 1.0f)) << "no rate loaded";
    EXPECT_FALSE(SubteraDesignable(100, 96000, 1.3f, 0.5f, 1.0f));
    EXPECT_FALSE(SubteraDesignable(39, 48000, 1.3f, 0.5f, 1.0f));
    EXPECT_FALSE(SubteraDesignable(501, 48000, 1.3f, 0.5f, 1.0f));
    EXPECT_FALSE(SubteraDesignable(100, 48000, NAN, 0.5f, 1.0f));
    EXPECT_FALSE(SubteraDesignable(100, 48000, 1.3f, NAN, 1.0f));
    EXPECT_FALSE(SubteraDesignable(100, 48000, 1.3f, 0.5f, NAN));
    EXPECT_FALSE(SubteraDesignable(100, 48000, 2.5f, 0.5f, 1.0f));
}

} // namespace
