// Frequency responses and poles of coefficient cascades in the layout of the
// designers and the common cascade routine ({b0, b1, b2, c1, c2} per
// section with c1 = -a1, c2 = -a2, then one output gain), evaluated in
// double from the stored floats.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace qortest {

// Response of one section at freq.
inline std::complex<double> SectionResponse(const float* s, double freq, double rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * freq / rate);
    const std::complex<double> z2 = z1 * z1;
    const double b0 = s[0], b1 = s[1], b2 = s[2], c1 = s[3], c2 = s[4];
    return (b0 + b1 * z1 + b2 * z2) / (1.0 - c1 * z1 - c2 * z2);
}

// Magnitude in dB of `sections` sections and the output gain after them.
inline double CascadeDb(const float* cascade, size_t sections, double freq, double rate)
{
    std::complex<double> h = cascade[5 * sections];
    for (size_t k = 0; k < sections; ++k)
        h *= SectionResponse(cascade + 5 * k, freq, rate);
    return 20.0 * std::log10(std::abs(h));
}

// How far CascadeDb may move at freq when every stored coefficient is off
// by `ulps` units in the last place of a float (first order): a design in
// single precision cannot be closer to its exact response than this, and
// it grows where a section's numerator or denominator nearly cancels (the
// passband of a low corner, a narrow peak).
inline double RoundingBoundDb(const float* cascade, size_t sections, double freq, double rate, double ulps = 8.0)
{
    const double e = ulps * std::ldexp(1.0, -24);
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * freq / rate);
    const std::complex<double> z2 = z1 * z1;
    double relative = e; // the output gain
    for (size_t k = 0; k < sections; ++k) {
        const float* s = cascade + 5 * k;
        const double b0 = s[0], b1 = s[1], b2 = s[2], c1 = s[3], c2 = s[4];
        const double n = std::abs(b0 + b1 * z1 + b2 * z2);
        const double d = std::abs(1.0 - c1 * z1 - c2 * z2);
        relative += e * ((std::fabs(b0) + std::fabs(b1) + std::fabs(b2)) / n + (std::fabs(c1) + std::fabs(c2)) / d);
    }
    return 20.0 / std::log(10.0) * relative;
}

// Largest pole magnitude of a section: the roots of z^2 - c1 z - c2.
inline double PoleRadius(const float* s)
{
    const double c1 = s[3], c2 = s[4];
    const double disc = c1 * c1 + 4.0 * c2;
    if (disc < 0.0)
        return std::sqrt(-c2);
    const double r = std::sqrt(disc);
    return std::max(std::fabs(c1 + r), std::fabs(c1 - r)) / 2.0;
}

// n frequencies spaced evenly on a log scale from f0 to f1, both included.
inline std::vector<double> LogFrequencies(double f0, double f1, size_t n)
{
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = f0 * std::pow(f1 / f0, n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.0);
    return v;
}

} // namespace qortest
