// Coefficient design of the filter designers, as pure functions of their
// prototypes. Sections come out in the cascade layout of dsp/common.hpp:
// {b0, b1, b2, c1, c2} with c1 = -a1, c2 = -a2, and a cascade is its
// sections followed by one output gain.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qortech {

// Floats of one second-order section in a cascade.
inline constexpr size_t kSectionFloats = 5;

// Symmetric boost/cut peaking section from the bilinear transform, in double
// precision and stored as floats: for a boost (gain >= 0 dB) the numerator
// carries the gain, for a cut the denominator does, so a cut is the exact
// inverse of the boost of the same size. The bandwidth parameter is
// tan(w0 / (3 q)). Stable for 0 < frequency < sampleRate / 2 and q > 0.
void DesignBilinearPeakingSection(double frequency, double q, double gainDb, double sampleRate,
                                  float section[kSectionFloats]);

// A section that only scales: b0 = 10^(gainDb / 20), the rest 0.
void DesignGainSection(double gainDb, float section[kSectionFloats]);

enum class ButterworthKind {
    kLowPass,  // unity gain at 0 Hz
    kHighPass, // unity gain at half the sample rate
};

// Sections and floats of a Butterworth cascade of `order`: (order + 1) / 2
// sections, the first-order one first for an odd order, and the gain.
uint64_t ButterworthSections(uint32_t order);
uint64_t ButterworthFloats(uint32_t order);

// Closest a Butterworth corner may come to 0 Hz or to half the rate, as a
// fraction of the rate (4.8 Hz at 48 kHz). Nearer, 1 and K^2 (K = tan(pi f
// / fs)) no longer both survive single-precision rounding, and a pole lands
// on or outside the unit circle at z = 1 or z = -1 (from about 6e-5 of the
// rate on).
inline constexpr float kButterworthEdge = 1e-4f;

// Butterworth low- or high-pass cascade of `order` at corner `frequency`
// (-3.01 dB), in single precision: the analogue prototype's pole pairs in
// order of increasing angle, mapped with the bilinear transform pre-warped
// at the corner; for an odd order the real pole's first-order section
// {b0, b1, 0, c1, 0} comes first. Writes ButterworthFloats(order) floats to
// out, the last one the output gain 1.0 (order 0 writes the gain alone).
// kQorOutOfRange, nothing written, unless 0 < frequency < sampleRate / 2
// (integer division) with kButterworthEdge x sampleRate to spare at either
// end (so 0 Hz, no rate and a NaN frequency fail too) and the cascade fits
// in `capacity` floats; kQorInvalid for a null out.
int32_t DesignButterworthCascade(ButterworthKind kind, float frequency, uint32_t order, uint32_t sampleRate, float* out,
                                 size_t capacity);

} // namespace qortech
