// Block measurements and gains of the dynamics modules (the composite's
// leveller and limiter): peaks, energies, stereo envelopes, gain curves and
// the clip. Every routine takes a 32-bit float buffer of `count` samples
// (0 or less does nothing, or gives 0).
#pragma once

#include <cstdint>

namespace qortech {

// Largest magnitude, from 0; NaN samples are passed over (an infinite one
// counts).
float BlockPeak(const float* x, int32_t count);

// Sum of the squares, in four interleaved partial sums added pairwise.
float SumSquares(const float* x, int32_t count);

// e[i] = max(|l[i]|, |r[i]|).
void PairEnvelope(const float* l, const float* r, float* e, int32_t count);

// x[i] = x[i] * g[i].
void ApplyGainCurve(float* x, const float* g, int32_t count);

// Every sample clamped to [-limit, limit]; a NaN sample stays NaN.
void ClipSamples(float* x, int32_t count, float limit);

} // namespace qortech
