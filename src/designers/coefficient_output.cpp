#include "designers/coefficient_output.hpp"

#include "designers/filter_design.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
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

// Numerator scale of each section: the L1 norm of the impulse response from
// the cascade's input to each section's output is 1 after scaling.
std::vector<double> NumeratorScales(const float* cascade, uint32_t sections)
{
    std::vector<double> l1(sections, 0.0);
    std::vector<double> state(2 * static_cast<size_t>(sections), 0.0);
    for (uint32_t n = 0; n < kMaxImpulseSamples; ++n) {
        double v = n == 0 ? 1.0 : 0.0;
        double left = 0.0; // largest magnitude still in the cascade
        for (uint32_t k = 0; k < sections; ++k) {
            const float* c = cascade + kSectionFloats * k;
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

// Smallest i in 0 .. limit with |x| < 2^i.
int32_t IntegerBits(double x, int32_t limit)
{
    int32_t i = 0;
    while (i < limit && std::fabs(x) >= std::ldexp(1.0, i))
        ++i;
    return i;
}

// x with `fraction` fractional bits, rounded and saturated to `bits` bits.
int32_t Quantise(double x, int32_t fraction, uint32_t bits)
{
    const double top = std::ldexp(1.0, static_cast<int>(bits) - 1);
    const double q = std::round(std::ldexp(x, fraction));
    if (std::isnan(q))
        return 0;
    return static_cast<int32_t>(std::clamp(q, -top, top - 1.0));
}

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
    // Words with their integer bits as the shift: the values share it.
    void PutScaled(const double* values, size_t count)
    {
        const auto limit = static_cast<int32_t>(bits_) - 1;
        int32_t shift = 0;
        for (size_t i = 0; i < count; ++i)
            shift = std::max(shift, IntegerBits(values[i], limit));
        for (size_t i = 0; i < count; ++i)
            Put(Quantise(values[i], limit - shift, bits_));
        Put(shift);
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
    const std::vector<double> scales = NumeratorScales(cascade, sections);
    WordWriter w(out, bits);
    double product = 1.0;
    for (uint32_t k = 0; k < sections; ++k) {
        const float* c = cascade + kSectionFloats * k;
        const double g = scales[k];
        const double values[kSectionFloats] = {g * c[0], g * c[1], g * c[2], c[3], c[4]};
        w.PutScaled(values, kSectionFloats);
        product *= g;
    }
    const double gain = cascade[kSectionFloats * sections] / product;
    w.PutScaled(&gain, 1);
}

} // namespace qortech
