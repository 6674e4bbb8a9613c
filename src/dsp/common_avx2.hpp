// The AVX2 forms of qor_common's routines, which common.cpp runs when
// SimdLevel() is kSimdAvx2: the same single-precision operations per lane in
// the same order as the baseline forms, so the same bits.
#pragma once

#include "dsp/common.hpp"

#include <cstdint>

namespace qortech {

// BiquadChainPair on arguments it has checked (count >= 1, 1 <= sections <=
// kChainPairMaxSections): both chains' sections in one wave of eight-lane
// sets, each set four sections of chain a and the same four of chain b.
void ChainPairAvx2(float* a, float* b, uint32_t count, const ChainSection* chainA, const ChainSection* chainB,
                   uint32_t sections);

} // namespace qortech
