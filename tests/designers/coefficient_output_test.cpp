// The designers' output formats: which sample format gives which layout and
// size, and the scaled-integer cascades decoded back by their documented
// layout: the response kept to within the quantisation, every node inside
// the cascade scaled to an L1 norm of 1.
#include "designers/coefficient_output.hpp"

#include "designers/fixtures.hpp"
#include "designers/hpf_lpf_designer.hpp"
#include "designers/peq_designer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace qortest {
namespace {

// Checks the size, layout and accuracy of coefficient cascades written as scaled integers. Decode
// turns the raw bytes back into doubles and keeps each group's quantisation step. DecodedDb uses
// both to give a response and the error that rounding can explain, while NodeNorms measures how
// large the signal can get after each section. The last test sends real designers through the same
// decoding and compares them with their own floating-point output.
constexpr SampleFormat kFixed32{32, 0, 1, {0, 0}};
constexpr SampleFormat kFixed24{24, 0, 1, {0, 0}};
constexpr SampleFormat kFixed16{16, 0, 1, {0, 0}};

TEST(CoefficientOutput, FormatsAndSizes)
{
    struct Case {
        SampleFormat format;
        CoefficientFormat layout;
        // Three sections take 3 * 5 + 1 = 16 floats, or 64 bytes. The fixed layouts add a shift
        // word to each section and to the gain: 3 * 6 + 2 = 20 words, so 80 bytes at four bytes a
        // word and 40 at two. An unknown layout has size 0.
        uint64_t bytesFor3;
    };
    const Case cases[] = {
        {kFloat32Format, CoefficientFormat::kFloat32, 64},    {kFixed32, CoefficientFormat::kFixed32, 80},
        {kFixed24, CoefficientFormat::kFixed24, 80},          {kFixed16, CoefficientFormat::kFixed16, 40},
        {{32, 1, 0, {0, 0}}, CoefficientFormat::kUnknown, 0}, {{24, 1, 1, {0, 0}}, CoefficientFormat::kUnknown, 0},
        {{16, 0, 0, {0, 0}}, CoefficientFormat::kUnknown, 0}, {{32, 0, 1, {0, 1}}, CoefficientFormat::kUnknown, 0},
        {{8, 0, 1, {0, 0}}, CoefficientFormat::kUnknown, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CoefficientFormatOf(c.format), c.layout) << std::hex << c.format.Word();
        EXPECT_EQ(CoefficientBytes(c.layout, 3), c.bytesFor3) << std::hex << c.format.Word();
    }
}

// A fixed-point cascade read back by its layout, in double.
struct Decoded {
    std::vector<double> coefs; // 5 per section, then the gain
    std::vector<double> steps; // one quantisation step per section, then the gain's
    bool wordsInRange = true;
};
// Reads groups of mantissas that share one trailing shift word: five coefficients per section,
// then the gain alone. A value is w * 2^(shift - (bits - 1)); with 16 bits, w = 16384 and shift =
// 1 give 16384 * 2^-14 = 1.0.
Decoded Decode(const unsigned char* bytes, uint32_t sections, uint32_t bits)
{
    Decoded d;
    // 24-bit coefficients also sit in four-byte words; only their scale differs from the 32-bit
    // layout.
    const size_t width = bits == 16 ? 2 : 4;
    auto word = [&](size_t i) -> int32_t {
        if (width == 2) {
            int16_t w;
            std::memcpy(&w, bytes + 2 * i, 2);
            return w;
        }
        int32_t w;
        std::memcpy(&w, bytes + 4 * i, 4);
        return w;
    };
    // For 24 bits this is 8388608. The int32_t that carries such a word could hold more, so the
    // range check has real work to do there; 16-bit and 32-bit words cannot exceed their own type.
    const double top = std::ldexp(1.0, static_cast<int>(bits) - 1);
    auto group = [&](size_t first, size_t count) {
        const int32_t shift = word(first + count);
        const double step = std::ldexp(1.0, shift - static_cast<int>(bits - 1));
        for (size_t i = 0; i < count; ++i) {
            const int32_t w = word(first + i);
            d.wordsInRange = d.wordsInRange && w >= -top && w < top;
            d.coefs.push_back(w * step);
        }
        d.steps.push_back(step);
    };
    for (uint32_t k = 0; k < sections; ++k)
        group(6 * k, 5);
    group(6 * sections, 1);
    return d;
}

// The response of the decoded cascade (at full double precision) and how
// far half a quantisation step on every coefficient may move it, in dB.
double DecodedDb(const Decoded& d, size_t sections, double f, double rate, double* boundDb)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / rate);
    const std::complex<double> z2 = z1 * z1;
    std::complex<double> h = d.coefs[5 * sections];
    // The error is gathered as a relative one, so the contributions of the gain and of the
    // cascaded sections simply add up to first order.
    double relative = d.steps[sections] / 2.0 / std::fabs(d.coefs[5 * sections]);
    for (size_t k = 0; k < sections; ++k) {
        const double* c = &d.coefs[5 * k];
        const std::complex<double> n = c[0] + c[1] * z1 + c[2] * z2;
        // Feedback coefficients are stored with the sign they have in the recursion, y = ... +
        // c[3] * y1 + c[4] * y2, hence the minus signs here.
        const std::complex<double> den = 1.0 - c[3] * z1 - c[4] * z2;
        h *= n / den;
        // On the unit circle each coefficient moves its polynomial by at most its own error: three
        // half steps for the numerator, two for the denominator. Dividing by the magnitudes makes
        // them relative, so the bound widens near a zero or a sharp pole. The factor 20 / ln 10 is
        // about 8.686, so a relative error of 0.001 allows 0.0087 dB.
        relative += d.steps[k] / 2.0 * (3.0 / std::abs(n) + 2.0 / std::abs(den));
    }
    *boundDb = 20.0 / std::log(10.0) * relative;
    return 20.0 * std::log10(std::abs(h));
}

// L1 norms of the impulse responses from the input to each section's
// output, for the stored denominators with the designed numerators scaled
// as the stored ones are (the scale read back by least squares), so that
// only the scaling is measured, not the rounding of the numerators.
std::vector<double> NodeNorms(const Decoded& d, const float* designed, size_t sections)
{
    std::vector<double> c = d.coefs;
    // The least-squares scale is the dot product of stored and designed numerators over the
    // designed one with itself. Stored values at exactly half the designed ones give 0.5. The
    // denominators stay as decoded.
    for (size_t k = 0; k < sections; ++k) {
        double num = 0.0, den = 0.0;
        for (size_t i = 0; i < 3; ++i) {
            num += d.coefs[5 * k + i] * designed[5 * k + i];
            den += static_cast<double>(designed[5 * k + i]) * designed[5 * k + i];
        }
        for (size_t i = 0; i < 3; ++i)
            c[5 * k + i] = num / den * designed[5 * k + i];
    }
    std::vector<double> norms(sections, 0.0), state(2 * sections, 0.0);
    // A finite run stands in for the infinite sum; 400000 samples are about 8.3 s at 48 kHz, long
    // enough for these filters to die away.
    for (int n = 0; n < 400000; ++n) {
        double v = n == 0 ? 1.0 : 0.0;
        for (size_t k = 0; k < sections; ++k) {
            const double* s = &c[5 * k];
            const double y = s[0] * v + state[2 * k];
            // The first state takes the old value of the second, so it must be updated before the
            // second is overwritten.
            state[2 * k] = s[1] * v + state[2 * k + 1] + s[3] * y;
            state[2 * k + 1] = s[2] * v + s[4] * y;
            // The sum of |y| is the largest output that an input within +/-1 can cause, so a norm
            // of 1 means the node just reaches full scale and cannot pass it.
            norms[k] += std::fabs(y);
            v = y;
        }
    }
    return norms;
}

struct NamedCascade {
    const char* what;
    std::vector<float> floats;
    double rate;
};

std::vector<NamedCascade> Cascades()
{
    std::vector<NamedCascade> v;
    std::vector<float> peq(16, 0.0f);
    DesignBilinearPeakingSection(100, 2, 12, 48000, &peq[0]);
    DesignBilinearPeakingSection(1000, 1, -6, 48000, &peq[5]);
    DesignBilinearPeakingSection(8000, 0.7, 9, 48000, &peq[10]);
    // The peaking function fills only its five floats, so the cascade gain has to be set by hand;
    // the Butterworth calls below write theirs.
    peq[15] = 1.0f;
    v.push_back({"three peaking bands", peq, 48000});
    std::vector<float> hp(16);
    DesignButterworthCascade(ButterworthKind::kHighPass, 60.0f, 6, 48000, hp.data(), hp.size());
    v.push_back({"high-pass order 6 at 60 Hz", hp, 48000});
    // Order 3 needs two sections, 2 * 5 + 1 = 11 floats, and brings a first-order section into the
    // set.
    std::vector<float> lp(11);
    DesignButterworthCascade(ButterworthKind::kLowPass, 1000.0f, 3, 44100, lp.data(), lp.size());
    v.push_back({"low-pass order 3 at 1 kHz", lp, 44100});
    return v;
}

TEST(CoefficientOutput, ScaledIntegersKeepTheResponseAndBoundEveryNode)
{
    struct Format {
        CoefficientFormat layout;
        uint32_t bits;
        double normTolerance;
    };
    const Format formats[] = {
        {CoefficientFormat::kFixed32, 32, 1e-7},
        {CoefficientFormat::kFixed24, 24, 1e-5},
        {CoefficientFormat::kFixed16, 16, 2e-3},
    };
    for (const NamedCascade& c : Cascades())
        for (const Format& f : formats) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << f.bits << " bits");
            // Integer division drops the trailing gain: 16 / 5 = 3 sections and 11 / 5 = 2.
            const auto sections = static_cast<uint32_t>(c.floats.size() / 5);
            const uint64_t bytes = CoefficientBytes(f.layout, sections);
            std::vector<unsigned char> out(bytes + 16, 0xA5);
            WriteFixedPointCascade(c.floats.data(), sections, f.layout, out.data());
            for (size_t i = bytes; i < out.size(); ++i)
                ASSERT_EQ(out[i], 0xA5) << "written past the cascade at byte " << i;
            const Decoded d = Decode(out.data(), sections, f.bits);
            EXPECT_TRUE(d.wordsInRange);
            // The sweep stops short of half the rate, where the low-pass response is zero and its
            // level in dB has no finite value.
            for (const double hz : LogFrequencies(10.0, 0.49 * c.rate, 50)) {
                double bound = 0.0;
                const double db = DecodedDb(d, sections, hz, c.rate, &bound);
                EXPECT_NEAR(db, CascadeDb(c.floats.data(), sections, hz, c.rate), 1e-6 + bound) << hz << " Hz";
            }
            for (const double norm : NodeNorms(d, c.floats.data(), sections))
                EXPECT_NEAR(norm, 1.0, f.normTolerance);
        }
}

TEST(CoefficientOutput, DesignersWriteTheFixedFormatsWithinTheirSize)
{
    QorTechUtilityDesignerPeq peq({3, 0, 0});
    SetInt(peq, 0, 1);
    SetInt(peq, 1, 1000);
    SetFloat(peq, 2, 6.0f);
    QorTechUtilityDesignerHpfLpf hpf({6, kHpfLpfFixedOrder, 0, 0, 20, 20000, 60});
    SetInt(hpf, 0, 0); // the fixed-point design does not consult the enable
    for (IQorTechUtilityDesigner* d :
         {static_cast<IQorTechUtilityDesigner*>(&peq), static_cast<IQorTechUtilityDesigner*>(&hpf)})
        for (const auto& [format, bits] :
             {std::pair{kFixed32, 32u}, std::pair{kFixed24, 24u}, std::pair{kFixed16, 16u}}) {
            SCOPED_TRACE(testing::Message() << (d == &peq ? "PEQ" : "HPF") << ", " << bits << " bits");
            const uint32_t need = SizeQuery(*d, 48000, format);
            std::vector<unsigned char> out(need + 16, 0xA5);
            // One byte too few must be refused before anything is written, which the untouched
            // first byte shows.
            uint32_t size = need - 1;
            EXPECT_EQ(d->Design(format, 48000, out.data(), &size), kQorOutOfRange);
            EXPECT_EQ(out[0], 0xA5);
            size = need;
            ASSERT_EQ(d->Design(format, 48000, out.data(), &size), kQorOk);
            for (size_t i = need; i < out.size(); ++i)
                ASSERT_EQ(out[i], 0xA5) << i;
            // The decoded cascade is the floating-point design.
            const uint32_t sections = bits == 16 ? (need - 4) / 12 : (need - 8) / 24;
            // The section count above inverts the size formula: (80 - 8) / 24 = 3 for the wide
            // layouts and (40 - 4) / 12 = 3 for 16 bits.
            std::vector<float> floats(5 * sections + 1);
            // The floating-point design does depend on the enable, so the high-pass is switched on
            // for the reference only and off again afterwards, leaving the next format to start
            // from the disabled state.
            const Designed ref = [&] {
                if (d == &hpf)
                    SetInt(hpf, 0, 1);
                Designed r = DesignInto(*d, 48000, floats.size());
                SetInt(hpf, 0, 0);
                return r;
            }();
            ASSERT_EQ(ref.result, kQorOk);
            const Decoded dec = Decode(out.data(), sections, bits);
            for (const double hz : {30.0, 60.0, 1000.0, 10000.0}) {
                double bound = 0.0;
                const double db = DecodedDb(dec, sections, hz, 48000, &bound);
                EXPECT_NEAR(db, CascadeDb(ref.floats.data(), sections, hz, 48000), 1e-6 + bound) << hz;
            }
        }
}

} // namespace
} // namespace qortest
