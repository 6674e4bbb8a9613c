// How far each effect's output lags its input, for the hosts that align the
// two (the qortech tool, the LV2 bundle). The library's interface does not
// report latency, so the hosts keep this table; each effect adds its row,
// and tests/tools/common measures every row by an impulse.
#pragma once

#include <qortech64/qortech64.h>

#include <cstdint>

namespace qorhost {

// Frames by which fx's output lags its input with the settings in force
// (read through the interface) after Init(channels, sampleRate); 0 for an
// effect without a row. The rate matters: the Vistora delay stage's lag is
// its analysis window, which follows the coefficient set.
int LatencyFrames(IQorDSP* fx, std::uint32_t sampleRate);

// The coefficient set a fixed-table effect loads for a rate: 32000 below
// 38050 Hz, 44100 below 46050 Hz, else 48000.
std::uint32_t BucketRate(std::uint32_t sampleRate);

} // namespace qorhost
