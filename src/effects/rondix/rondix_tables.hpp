// Per-rate coefficient tables of the Rondix Headphone engine (32000, 44100
// and 48000 Hz buckets).
#pragma once

#include "dsp/sections.hpp"

#include <cstdint>

namespace qortech {

// Direct-form sections of the decoder and the binaural core:
// first order y = c0*x + c1*x[n-1] + c2*y[n-1];
// biquad y = c0*x + c1*x[n-1] + c2*x[n-2] + c3*y[n-1] + c4*y[n-2].
struct DirectFirstOrderCoefs {
    float c[3];
};
struct DirectBiquadCoefs {
    float c[5];
};

struct DecoderRateTable {
    int32_t period; // P, samples per steering cycle
    int32_t ramp;   // N, samples of the gain ramp
    DirectFirstOrderCoefs detectorF1;
    DirectFirstOrderCoefs detectorF2;
    DirectFirstOrderCoefs centreHighPass;
    DirectFirstOrderCoefs surroundA;
    DirectFirstOrderCoefs surroundB;
    DirectBiquadCoefs cancelLowPass;
    DirectBiquadCoefs subLowPass;
    DirectBiquadCoefs rearShaping;
};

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

// Index 0, 1, 2 for the 32000, 44100 and 48000 buckets.
uint32_t RondixRateIndex(uint32_t bucket);

extern const DecoderRateTable kDecoderRateTables[3];
extern const VirtualizerRateTable kVirtualizerRateTables[3];

// The longest interaural delay of the tables.
inline constexpr uint32_t kMaxInterauralDelay = 26;

} // namespace qortech
