// Designer-test helpers: a client that records the callbacks it receives,
// design calls into guarded buffers, and the host-settable value grids of
// the stability sweeps.
#pragma once

#include "designers/designer.hpp"
#include "designers/filter_design.hpp"
#include "support/response.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace qortest {

using namespace qortech;

// Records every callback; with a prefix, rewrites names as a composite does.
class RecordingClient : public IQorTechUtilityDesignerClient {
public:
    explicit RecordingClient(std::string namePrefix = {}) : prefix_(std::move(namePrefix)) {}

    void OnDesignerProperty(IQorTechUtilityDesigner*, int32_t index, int32_t propertyId, PropertyValue* value) override
    {
        properties.push_back({index, propertyId});
        if (propertyId == kPropName && !prefix_.empty())
            value->SetString(prefix_ + std::string(value->Text()));
    }
    void OnDesignerChanged(IQorTechUtilityDesigner*) override { ++changes; }

    struct Property {
        int32_t index, id;
        bool operator==(const Property&) const = default;
    };
    std::vector<Property> properties;
    int changes = 0;

private:
    std::string prefix_;
};

inline constexpr float kGuard = -7.0f; // fills buffers so that writes show

// Design into `capacity` floats behind which `spare` guard floats follow;
// the result, and the guard floats are checked to be untouched.
struct Designed {
    int32_t result;
    std::vector<float> floats; // capacity floats
};
inline Designed DesignInto(IQorTechUtilityDesigner& d, uint32_t rate, size_t capacity,
                           SampleFormat format = kFloat32Format, size_t spare = 8)
{
    std::vector<float> buffer(capacity + spare, kGuard);
    uint32_t size = static_cast<uint32_t>(capacity * sizeof(float));
    const int32_t r = d.Design(format, rate, buffer.data(), &size);
    for (size_t i = capacity; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], kGuard) << "written past the capacity at float " << i;
    buffer.resize(capacity);
    return {r, buffer};
}

inline uint32_t SizeQuery(IQorTechUtilityDesigner& d, uint32_t rate, SampleFormat format = kFloat32Format)
{
    uint32_t size = 0;
    EXPECT_EQ(d.Design(format, rate, nullptr, &size), kQorOk);
    return size;
}

inline int32_t SetInt(IQorTechUtilityDesigner& d, int32_t index, int32_t v)
{
    const PropertyValue p = PropertyValue::Int(v);
    return d.SetControlValue(index, &p);
}

inline int32_t SetFloat(IQorTechUtilityDesigner& d, int32_t index, float v)
{
    const PropertyValue p = PropertyValue::Float(v);
    return d.SetControlValue(index, &p);
}

// Every section finite with every pole strictly inside the unit circle.
inline void ExpectStableCascade(const float* cascade, size_t sections)
{
    for (size_t k = 0; k < sections; ++k) {
        const float* s = cascade + 5 * k;
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(std::isfinite(s[i])) << "section " << k;
        ASSERT_LT(PoleRadius(s), 1.0) << "section " << k << ": c1 " << s[3] << ", c2 " << s[4];
    }
    ASSERT_TRUE(std::isfinite(cascade[5 * sections]));
}

// Host integers at the edges of the 32-bit range, around zero and around
// the given values.
inline std::vector<int32_t> HostInts(std::initializer_list<int32_t> around)
{
    std::vector<int32_t> v = {INT_MIN, INT_MIN + 1, -1000000, -1000, -1, 0, 1, 1000000, INT_MAX - 1, INT_MAX};
    for (const int32_t a : around)
        for (const int32_t d : {-1, 0, 1})
            v.push_back(a + d);
    return v;
}

// ---- Independent references, in double -------------------------------------

inline constexpr double kCornerDb = -3.0102999566398; // 10 log10(1/2)

// The analogue Butterworth low-pass of `order` with its corner at 1, from
// its poles on the left half of the unit circle: prod (-p) / (s - p).
inline std::complex<double> AnalogueLowPass(int order, std::complex<double> s)
{
    std::complex<double> h = 1.0;
    for (int k = 0; k < order; ++k) {
        const std::complex<double> p = std::polar(1.0, M_PI / 2.0 + (2.0 * k + 1.0) * M_PI / (2.0 * order));
        h *= -p / (s - p);
    }
    return h;
}

inline double AnalogueDb(ButterworthKind kind, int order, double freq, double corner)
{
    const double x = kind == ButterworthKind::kLowPass ? freq / corner : corner / freq;
    return 20.0 * std::log10(std::abs(AnalogueLowPass(order, {0.0, x})));
}

// The prototype through the bilinear transform pre-warped at the corner:
// s = j tan(pi f / fs) / tan(pi fc / fs).
inline double BilinearDb(ButterworthKind kind, int order, double freq, double corner, double rate)
{
    const double w = std::tan(M_PI * freq / rate) / std::tan(M_PI * corner / rate);
    const double x = kind == ButterworthKind::kLowPass ? w : 1.0 / w;
    return 20.0 * std::log10(std::abs(AnalogueLowPass(order, {0.0, x})));
}

// |H|^2 of the peaking section from its parameters: with t = tan(w0 / 3q),
// ((cos w - cos w0)^2 + (t A sin w)^2) / ((cos w - cos w0)^2 + (t sin w)^2)
// for a boost and the inverse for a cut.
inline double PeakingReferenceDb(double f0, double q, double gainDb, double f, double rate)
{
    const double a = std::pow(10.0, std::fabs(gainDb) / 20.0);
    const double w0 = 2.0 * M_PI * f0 / rate;
    const double w = 2.0 * M_PI * f / rate;
    const double t = std::tan(w0 / (3.0 * q));
    const double d = std::cos(w) - std::cos(w0);
    const double db = 10.0 *
                      std::log10((d * d + std::pow(t * a * std::sin(w), 2)) / (d * d + std::pow(t * std::sin(w), 2)));
    return gainDb < 0.0 ? -db : db;
}

} // namespace qortest
