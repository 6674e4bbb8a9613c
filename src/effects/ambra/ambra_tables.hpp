// Constant tables of the Ambra chain: the per-rate fixed
// filters of the spatial and surround stages, the crossover filters, the
// mono-input decorrelator and the limiter's recovery coefficients.
#pragma once

#include "dsp/sections.hpp"

#include <cstdint>

namespace qortech {

// Fixed filters of one rate: the spatial (sp1..sp3) and surround (s1..s3)
// first-order sets and, per crossover code 0..3 (80, 120, 160, 200 Hz), the
// subwoofer low-pass and the satellite high-pass.
struct AmbraRateTables {
    FirstOrderSection sp1, sp2, sp3;
    FirstOrderSection s1, s2, s3;
    BiquadSection subLowPass[4];
    BiquadSection satHighPass[4];
    float limiterRecovery;
};

extern const AmbraRateTables kAmbraTables32000;
extern const AmbraRateTables kAmbraTables44100;
extern const AmbraRateTables kAmbraTables48000;

// The mono-input module's centre-spreader sections: AllPassSection pairs
// {a, b}, three for the left, then three for the right.
extern const AllPassSection kAmbraMonoAllPass[6];

} // namespace qortech
