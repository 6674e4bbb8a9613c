// Block measurements and gains of the dynamics modules (the composite's
// leveller and limiter): peaks, energies, stereo envelopes, gain curves and
// the clip. Every routine takes a 32-bit float buffer of `count` samples
// (0 or less does nothing, or gives 0).
#pragma once

#include <cstdint>

namespace qortech {

// Largest magnitude, from 0. NaN and infinite samples are passed over in
// this and in PairEnvelope: they are no level a gain could follow.
float BlockPeak(const float* x, int32_t count);

// Sum of the squares: sixteen interleaved partial sums added pairwise, then
// the samples after the last multiple of sixteen.
float SumSquares(const float* x, int32_t count);

// Samples 1 .. count-2 whose magnitude is above both neighbours' and above
// threshold: the local maxima a level detector counts.
int32_t CountPeaks(const float* x, int32_t count, float threshold);

// e[i] = max(|l[i]|, |r[i]|), a non-finite sample counting as 0.
void PairEnvelope(const float* l, const float* r, float* e, int32_t count);

// PairEnvelope over count samples and, in the same pass, the BlockPeak of l
// and of r over the first peakCount of them (clamped to 0 .. count):
// peaks[0] and peaks[1].
void PairEnvelopePeaks(const float* l, const float* r, float* e, int32_t count, int32_t peakCount, float peaks[2]);

// x[i] = x[i] * g[i].
void ApplyGainCurve(float* x, const float* g, int32_t count);

// out[i] = x[i] * g[i] clamped to [-limit, limit] (a NaN product stays
// NaN); out may be x.
void ApplyGainCurveClipped(const float* x, const float* g, float* out, int32_t count, float limit);

// Every sample clamped to [-limit, limit]; a NaN sample stays NaN.
void ClipSamples(float* x, int32_t count, float limit);

} // namespace qortech
