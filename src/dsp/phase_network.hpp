// The mono phase network of the composite's wideners (Qor3D's mono mode and
// the Rondix module): two chains of three first-order all-pass sections
// {b0, b1, c1}, the same at every rate, whose outputs differ in phase by
// about 90 degrees over the audio band, so that a difference signal can be
// made from one source.
#pragma once

#include <cstdint>

namespace qortech {

inline constexpr int32_t kPhaseNetworkSections = 3;

extern const float kMonoPhaseLeft[kPhaseNetworkSections][3];
extern const float kMonoPhaseRight[kPhaseNetworkSections][3];

// The chain's sections in turn over x in place (FirstOrderTdf2), with one
// history float each in state[0 .. 2].
void PhaseNetworkRun(const float (*sections)[3], float* state, float* x, int32_t count);

} // namespace qortech
