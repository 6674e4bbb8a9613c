// A cascade stage: second-order sections over a coefficient array that a
// designer or a fixed table owns, with the history in the stage's own block.
// The composite's high-pass stages, the PrimEQ stage and the VivraX
// crossover and sub-bass filters are cascade stages.
#pragma once

#include "dsp/status.hpp"

#include <cstdint>

namespace qortech {

struct CascadeStage {
    uint32_t enable;           // 0 skips the stage
    int32_t capacity;          // largest filter order the history can hold
    int32_t sections;          // second-order sections in use, (order + 1) / 2
    const float* coefficients; // sections x {b0, b1, b2, c1, c2}, then the output gain; not owned
    float* state;              // two history floats per section, behind the record
};

// Bytes of a stage's block: the record, then two history floats for each of
// the (capacity + 1) / 2 sections; 0 for a capacity below 0 or too large for
// one block.
uint32_t CascadeStageBytes(int32_t capacity);

// A stage of the given capacity in one block from allocate (8-byte aligned
// inside it): enabled, no sections, no coefficients, history cleared.
// kQorOk and *out; kQorOutOfRange for a capacity below 0, kQorNoMemory for
// one too large for a block or when no block was obtained (*out null then).
int32_t CascadeStageCreate(int32_t capacity, BlockAllocator allocate, void* owner, CascadeStage** out);

// Points the stage at coefficients for a filter of `order`: kQorOutOfRange
// (nothing changes) when order lies outside 0 .. capacity; otherwise the
// coefficients are stored, sections becomes (order + 1) / 2 and the history
// of the sections that were not in use before is cleared, so that a running
// stage keeps its sections' memory across a redesign.
int32_t SetupCascade(CascadeStage& stage, int32_t order, const float* coefficients);

// Every section's history (in use or not) cleared.
void CascadeStageClearHistory(CascadeStage& stage);

// Runs the sections in use in turn over x (BiquadCascade), then the output
// gain; a disabled stage, or one without coefficients, leaves x as it is.
void CascadeStageProcess(CascadeStage& stage, float* x, int32_t count);

// A stereo pair of stages on (l, r): as CascadeStageProcess on each, in one
// pass when both run the same coefficients (BiquadCascadePair, same bits).
void CascadeStagePairProcess(CascadeStage& left, CascadeStage& right, float* l, float* r, int32_t count);

} // namespace qortech
