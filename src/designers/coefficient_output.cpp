#include "designers/coefficient_output.hpp"

#include "designers/filter_design.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace qortech {

namespace {

constexpr SampleFormat kFixed32Format{32, 0, 1, {0, 0}};
constexpr SampleFormat kFixed24Format{24, 0, 1, {0, 0}};
constexpr SampleFormat kFixed16Format{16, 0, 1, {0, 0}};

// The impulse response is followed until everything left in the cascade is
// below this; the cap bounds the work for sections that barely decay.
constexpr double kTailFloor = 1.28e-10;
constexpr uint32_t kMaxImpulseSamples = 1u << 21;

uint32_t BitsOf(CoefficientFormat format)
{
    switch (format) {
    case CoefficientFormat::kFixed32: return 32;
    case CoefficientFormat::kFixed24: return 24;
    case CoefficientFormat::kFixed16: return 16;
    default: return 0;
    }
}

// Numerator scale of each section of a cascade (5 doubles per section):
// the L1 norm of the impulse response from the cascade's input to each
// section's output is 1 after scaling.
std::vector<double> NumeratorScales(const std::vector<double>& coefs, uint32_t sections)
{
    std::vector<double> l1(sections, 0.0);
    std::vector<double> state(2 * static_cast<size_t>(sections), 0.0);
    for (uint32_t n = 0; n < kMaxImpulseSamples; ++n) {
        double v = n == 0 ? 1.0 : 0.0;
        double left = 0.0; // largest magnitude still in the cascade
        for (uint32_t k = 0; k < sections; ++k) {
            const double* c = &coefs[kSectionFloats * k];
            double& s0 = state[2 * k];
            double& s1 = state[2 * k + 1];
            const double y = c[0] * v + s0;
            s0 = c[1] * v + s1 + c[3] * y;
            s1 = c[2] * v + c[4] * y;
            l1[k] += std::fabs(y);
            left = std::max({left, std::fabs(y), std::fabs(s0), std::fabs(s1)});
            v = y;
        }
        if (!(left >= kTailFloor)) // NaN ends it too
            break;
    }
    std::vector<double> scales(sections, 1.0);
    double before = 1.0; // L1 norm up to the previous section, unscaled
    for (uint32_t k = 0; k < sections; ++k) {
        if (l1[k] > 0.0 && std::isfinite(l1[k])) {
            scales[k] = before / l1[k];
            before = l1[k];
        }
    }
    return scales;
}

// Smallest i in 0 .. limit with |x| < 2^i, for every x.
int32_t IntegerBits(std::initializer_list<double> xs, int32_t limit)
{
    int32_t i = 0;
    for (const double x : xs)
        while (i < limit && std::fabs(x) >= std::ldexp(1.0, i))
            ++i;
    return i;
}

// Fixed point of `bits` bits with `shift` integer bits.
class Quantiser {
public:
    Quantiser(uint32_t bits, int32_t shift)
        : fraction_(static_cast<int32_t>(bits) - 1 - shift), top_(std::ldexp(1.0, static_cast<int>(bits) - 1))
    {}
    // x rounded (half away from zero, so q(-x) = -q(x)) and saturated.
    int32_t Word(double x) const
    {
        const double q = std::round(std::ldexp(x, fraction_));
        return std::isnan(q) ? 0 : static_cast<int32_t>(std::clamp(q, -top_, top_ - 1.0));
    }
    int32_t Clamp(int64_t w) const
    {
        return static_cast<int32_t>(std::clamp<double>(static_cast<double>(w), -top_, top_ - 1.0));
    }
    double Value(int32_t word) const { return std::ldexp(static_cast<double>(word), -fraction_); }

private:
    int32_t fraction_;
    double top_;
};

class WordWriter {
public:
    WordWriter(void* out, uint32_t bits) : out_(static_cast<unsigned char*>(out)), bits_(bits) {}
    void Put(int32_t word)
    {
        if (bits_ == 16) {
            const auto w = static_cast<int16_t>(word);
            std::memcpy(out_, &w, sizeof w);
            out_ += sizeof w;
        } else {
            std::memcpy(out_, &word, sizeof word);
            out_ += sizeof word;
        }
    }

private:
    unsigned char* out_;
    uint32_t bits_;
};

} // namespace

CoefficientFormat CoefficientFormatOf(SampleFormat format)
{
    if (format == kFloat32Format)
        return CoefficientFormat::kFloat32;
    if (format == kFixed32Format)
        return CoefficientFormat::kFixed32;
    if (format == kFixed24Format)
        return CoefficientFormat::kFixed24;
    if (format == kFixed16Format)
        return CoefficientFormat::kFixed16;
    return CoefficientFormat::kUnknown;
}

uint64_t CoefficientBytes(CoefficientFormat format, uint64_t sections)
{
    switch (format) {
    case CoefficientFormat::kFloat32: return 20 * sections + 4;
    case CoefficientFormat::kFixed32:
    case CoefficientFormat::kFixed24: return 24 * sections + 8;
    case CoefficientFormat::kFixed16: return 12 * sections + 4;
    default: return 0;
    }
}

void WriteFixedPointCascade(const float* cascade, uint32_t sections, CoefficientFormat format, void* out)
{
    const uint32_t bits = BitsOf(format);
    if (bits == 0 || !cascade || !out)
        return;
    const auto limit = static_cast<int32_t>(bits) - 1;
    // The scales come from the denominators as they will be stored, so that
    // the cascade that runs has the norms. A section's shift covers its
    // scaled numerator too: where that needs more integer bits than the
    // denominator, the denominator is stored coarser and the scales are
    // taken again (shifts only grow, so this ends).
    std::vector<int32_t> shifts(sections);
    for (uint32_t k = 0; k < sections; ++k)
        shifts[k] = IntegerBits({cascade[kSectionFloats * k + 3], cascade[kSectionFloats * k + 4]}, limit);
    std::vector<double> coefs(kSectionFloats * static_cast<size_t>(sections));
    std::vector<double> scales;
    for (bool settled = false; !settled;) {
        for (uint32_t k = 0; k < sections; ++k) {
            const float* c = cascade + kSectionFloats * k;
            const Quantiser q(bits, shifts[k]);
            double* d = &coefs[kSectionFloats * k];
            d[0] = c[0];
            d[1] = c[1];
            d[2] = c[2];
            d[3] = q.Value(q.Word(c[3]));
            d[4] = q.Value(q.Word(c[4]));
        }
        scales = NumeratorScales(coefs, sections);
        settled = true;
        for (uint32_t k = 0; k < sections; ++k) {
            const float* c = cascade + kSectionFloats * k;
            const double g = scales[k];
            const int32_t shift = std::max(shifts[k], IntegerBits({g * c[0], g * c[1], g * c[2]}, limit));
            settled = settled && shift == shifts[k];
            shifts[k] = shift;
        }
    }

    WordWriter w(out, bits);
    double product = 1.0;
    for (uint32_t k = 0; k < sections; ++k) {
        const float* c = cascade + kSectionFloats * k;
        const double g = scales[k];
        const double b0 = g * c[0], b1 = g * c[1], b2 = g * c[2];
        const int32_t shift = shifts[k];
        const Quantiser q(bits, shift);
        // b2 takes what rounding b0 lost from b0 + b2, so the numerator's
        // sums at 0 Hz and half the rate, b0 + b2 +- b1, keep the zeros of
        // a high- or low-pass exactly.
        const int32_t q0 = q.Word(b0);
        const int32_t q1 = q.Word(b1);
        const int32_t q2 = q.Clamp(static_cast<int64_t>(q.Word(b0 + b2)) - q0);
        for (const int32_t word : {q0, q1, q2, q.Word(c[3]), q.Word(c[4]), shift})
            w.Put(word);
        product *= g;
    }
    const double gain = cascade[kSectionFloats * sections] / product;
    const int32_t shift = IntegerBits({gain}, limit);
    w.Put(Quantiser(bits, shift).Word(gain));
    w.Put(shift);
}

} // namespace qortech
