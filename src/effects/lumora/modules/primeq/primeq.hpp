// qor_peq: one channel's parametric equaliser between an input and an
// output gain, a cascade stage fed by the PEQ designer's coefficient array
// (one second-order section per band, then the designer's output gain).
#pragma once

#include "dsp/cascade.hpp"
#include "dsp/status.hpp"

#include <cstdint>

namespace qortech {

struct PrimEQStage {
    float inputGain;  // applied before the cascade when not 1.0
    float outputGain; // applied after the cascade when not 1.0
    float bypassGain; // applied instead of the cascade when it is disabled
    CascadeStage* cascade;
};

// A stage for up to `bands` bands (a cascade of capacity 2 x bands, enabled,
// no sections yet), unity gains; the record and the cascade each in a block
// from allocate. kQorOk and *out; kQorInvalid for fewer than one band,
// kQorNoMemory when memory is missing (*out null).
int32_t PrimEQCreate(int32_t bands, BlockAllocator allocate, void* owner, PrimEQStage** out);

// Points the cascade at a designer's array for `bands` bands (order
// 2 x bands, one section per band), clearing the history of sections newly
// in use. kQorInvalid (nothing changes) unless 1 <= 2 x bands <= capacity.
int32_t PrimEQSetup(PrimEQStage& stage, int32_t bands, const float* coefficients);

// In place on one channel: the cascade between the two gains, or the bypass
// gain alone when the cascade is disabled. Always kQorOk.
int32_t PrimEQProcess(PrimEQStage& stage, float* x, int32_t count);

} // namespace qortech
