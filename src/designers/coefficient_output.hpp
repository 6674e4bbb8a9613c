// The coefficient output formats of the filter designers: which sample
// format asks for which layout, how many bytes it takes, and the
// scaled-integer forms of a designed cascade.
//
// Floating point (32 bits, both flags 1): the cascade as designed,
// 5 floats per section and the output gain, 20 x sections + 4 bytes.
//
// Fixed point (flags 0 and 1; 32, 24 or 16 bits per sample): words of
// int32 (32- and 24-bit formats, a 24-bit value sign-extended in its word)
// or int16 (16-bit format), little-endian. Per section six words
// {b0, b1, b2, c1, c2, shift}, then the output gain and its shift:
// 24 x sections + 8 bytes with int32 words, 12 x sections + 4 with int16.
// A coefficient is word x 2^(shift - (bits - 1)), shift being the
// section's integer bits (those of its largest coefficient). Before
// quantising, each section's numerator is scaled so that the impulse
// response from the cascade's input to that section's output has an L1
// norm of 1, so no node inside the cascade can exceed the input's peak;
// the output gain carries the product back.
#pragma once

#include "utility/utility.hpp"

#include <cstdint>

namespace qortech {

enum class CoefficientFormat {
    kUnknown,
    kFloat32,
    kFixed32,
    kFixed24,
    kFixed16,
};

// The layout a designer writes for format (the whole 64-bit word counts).
CoefficientFormat CoefficientFormatOf(SampleFormat format);

// Bytes of a cascade of `sections` sections in format; 0 for kUnknown.
uint64_t CoefficientBytes(CoefficientFormat format, uint64_t sections);

// Writes cascade (5 x sections + 1 floats: sections, then the output gain)
// in one of the fixed-point formats into out, CoefficientBytes(format,
// sections) bytes. Does nothing for kFloat32 or kUnknown.
void WriteFixedPointCascade(const float* cascade, uint32_t sections, CoefficientFormat format, void* out);

} // namespace qortech
