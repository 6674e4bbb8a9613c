// The Vistora units: Crestal and Voxlift detail filters, the Lowvane bass
// unit (over the shared Lowvane state), the StereoChain's limiter and its 3D
// widener. Each unit keeps its state in the coefficient block and sweeps one
// of its own state words per block.
#pragma once

#include "dsp/crestal.hpp"
#include "dsp/lift.hpp"
#include "dsp/lowvane.hpp"
#include "dsp/qor3d.hpp"
#include "dsp/sections.hpp"
#include "effects/vistora/vistora_record.hpp"
#include "effects/vistora/vistora_tables.hpp"

#include <cstdint>

namespace qortech {

// The Vistora bass unit runs on the shared Lowvane state.
struct LowvaneUnitState : LowvaneState {};

struct ChainLimiterState {
    float gain;     // 1.0 after a load
    float recovery; // per rate
};

// Loaders: link the record to its state, point it at the rate's tables and
// zero the state.
void crestal_unit_load(CrestalRecord& rec, CrestalState& st, const VistoraRateTables& t);
void voxlift_unit_load(LiftRecord& rec, LiftState& st, const VistoraRateTables& t);
void lowvane_unit_load(LowvaneUnitRecord& rec, LowvaneUnitState& st, const VistoraRateTables& t);
void chain_limiter_load(ChainLimiterRecord& rec, ChainLimiterState& st, const VistoraRateTables& t);
// The widener's Qor 3D state keeps its side-set selection across loads and
// sweeps its own list of 13 of the stage's words.
void widener_load(Qor3DRecord& rec, Qor3DState& st, const VistoraRateTables& t);

// Vistora's Crestal scales the detail as (y*4)*level.
inline constexpr CrestalScale kVistoraCrestalScale = CrestalScale::kFourThenLevel;

// y = (Biquad(x)*4)*level into out (the caller adds it to x).
void crestal_unit_process(const CrestalRecord& rec, const float* x, float* out, uint32_t n);
// y = FirstOrder(x)*level into out (the caller adds it to x).
void voxlift_unit_process(const LiftRecord& rec, const float* x, float* out, uint32_t n);
// x += Crestal(x) / x += Voxlift(x), through scratch.
void crestal_unit_add(const CrestalRecord& rec, float* x, float* scratch, uint32_t n);
void voxlift_unit_add(const LiftRecord& rec, float* x, float* scratch, uint32_t n);
// x0 += Crestal0(x0) and x1 += Crestal1(x1) in one pass, as two lanes (the
// same values as two crestal_unit_add calls).
void crestal_unit_add_pair(const CrestalRecord& r0, float* x0, const CrestalRecord& r1, float* x1, uint32_t n);

// Bass unit on (x0, x1): both lose their low band in place; one-channel form
// writes the bass signal to bass0, two-channel form to bass0 and bass1.
void lowvane_unit_process(LowvaneUnitRecord& rec, float* x0, float* x1, float* bass0, float* bass1, uint32_t n);
void lowvane_unit_set_side_chain(LowvaneUnitRecord& rec, float factor);
// Setter side effects (no effect before the first load).
void lowvane_unit_select_size(LowvaneUnitRecord& rec);
void lowvane_unit_apply_level(LowvaneUnitRecord& rec);

// Peak limiter with threshold 0.25, in place on (L, R).
void chain_limiter_process(const ChainLimiterRecord& rec, float* left, float* right, uint32_t n);

// The widener in its processing mode, in place on (L, R): the extreme mode's
// factor follows the level at every block, then the stage and one step of
// the widener's sweep. (Its side set is chosen by qor3d_select_side_set, from
// the headphone flag and the high/low word.)
void widener_process(Qor3DRecord& rec, float* left, float* right, uint32_t n);

} // namespace qortech
