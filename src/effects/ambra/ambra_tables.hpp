// Constant tables of the Ambra chain: input-layout rows, the per-rate fixed
// filters of the spatial and surround stages, the crossover filters, the
// mono-input decorrelator and the limiter's recovery coefficients.
#pragma once

#include "dsp/sections.hpp"

#include <cstdint>

namespace qortech {

// Presence and gains of one input layout; presence in internal channel order
// (L R Ls Rs C Sub S).
struct AmbraInputRow {
    uint8_t present[7];
    float sideGain;
    float centreGain;
    float surroundDiffGain;
    float surroundSumGain;
    bool hasCentre;
    bool synthSurround;
};

inline constexpr uint32_t kAmbraInputModeCount = 12;
// Codes above 11 (reachable only through a blob) run as the 3/2/1 layout.
inline constexpr uint32_t kAmbraFallbackInputMode = 6;
extern const AmbraInputRow kAmbraInputRows[kAmbraInputModeCount];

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

// Mono-input decorrelator: AllPassSection pairs {a, b}, three per side.
extern const AllPassSection kAmbraMonoLeft[3];
extern const AllPassSection kAmbraMonoRight[3];

} // namespace qortech
