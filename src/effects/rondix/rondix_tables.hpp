// Per-rate coefficient tables of the Rondix Headphone engine (32000, 44100
// and 48000 Hz buckets).
#pragma once

#include "dsp/direct_form.hpp"
#include "dsp/rondix_decoder.hpp"
#include "dsp/sections.hpp"

#include <cstdint>

namespace qortech {

struct VirtualizerRateTable {
    uint32_t delay; // D, interaural delay in samples
    DirectBiquadCoefs frontA;
    DirectBiquadCoefs frontB;
    DirectBiquadCoefs surroundA;
    DirectBiquadCoefs surroundB;
    BiquadSection crestal;
    FirstOrderSection voxlift;
    float lowvaneAttack; // the bass stage's level detector
    float lowvaneRelease;
};

extern const VirtualizerRateTable kVirtualizerRateTables[3];

// The longest interaural delay of the tables.
inline constexpr uint32_t kMaxInterauralDelay = 26;

} // namespace qortech
