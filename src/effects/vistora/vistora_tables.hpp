// Per-rate coefficient tables of the Vistora engine (32000, 44100 and 48000
// Hz buckets).
#pragma once

#include "dsp/sections.hpp"

#include <cstdint>

namespace qortech {

// Delay-stage constants: analysis window, level smoothing and output filter.
struct DelayCoreRateTable {
    int32_t window;
    float attack;
    float release;
    BiquadSection output;
};

struct VistoraRateTables {
    uint32_t rate;
    BiquadSection crestal;
    FirstOrderSection voxlift;
    FirstOrderSection side[3];     // side shaper A, B, C
    FirstOrderSection surround[3]; // surround shaper A', B', C'
    BiquadSection subLowPass[4];   // by crossover set
    BiquadSection highPass[4];
    float lowvaneAttack;
    float lowvaneRelease;
    float limiterRecovery;
    // Null where the delay stage has no tables (the 32000 bucket).
    const DelayCoreRateTable* core;
};

// Tables of a bucket rate (32000, 44100 or 48000; anything else gives the
// 48000 tables).
const VistoraRateTables& vistora_rate_tables(uint32_t bucket);

} // namespace qortech
