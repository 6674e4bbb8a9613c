// The AVX2 forms of the level detectors' block loops, which levels.cpp runs
// when SimdLevel() is kSimdAvx2: eight samples a step, the same
// single-precision operations per sample as the baseline forms, so the same
// bits.
#pragma once

#include <cstdint>

namespace qortech {

// CountPeaks for count >= 3.
int32_t CountPeaksAvx2(const float* x, int32_t count, float threshold);

// PairEnvelopePeaks for count >= 1 and 0 <= peakCount <= count; peaks start
// at 0.
void PairEnvelopePeaksAvx2(const float* l, const float* r, float* e, int32_t count, int32_t peakCount, float peaks[2]);

// ApplyGainCurveClipped for count >= 1.
void ApplyGainCurveClippedAvx2(const float* x, const float* g, float* out, int32_t count, float limit);

} // namespace qortech
