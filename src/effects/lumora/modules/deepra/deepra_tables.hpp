// Deepra's per-rate constants: the envelope's attack and release
// coefficients, the adaptive detector's hold limit (50 ms) and the
// coefficient sets of the nine speaker sizes.
#pragma once

#include "deepra.hpp"

#include <cstdint>

namespace qortech {

struct DeepraRateTables {
    float attack;
    float release;
    int32_t holdLimit;
    const float (*sizes)[kDeepraSetFloats]; // kDeepraTableSizes sets
};

// The tables of exactly 32000, 44100 or 48000 Hz; null for another rate.
const DeepraRateTables* DeepraTablesFor(uint32_t rate);

} // namespace qortech
