// Lift filter: a first-order filtered copy of a channel scaled by its level,
// used as Voxlift (dialog lift on the centre) and as Elevo (image raising on
// left and right) by the surround effects. The caller keeps the unprocessed
// signal and adds this lift signal to it. One coefficient set per rate serves
// every instance, each with its own state word.
//
// LiftState holds the coefficient link and the filter word; LiftRecord is the
// 32-byte settings sub-record (enable, three persisted words, level at byte
// 16, reserved word, state link) of the Ambra, Vistora and Rondix settings.
// Functions on a record without state emit silence.
#pragma once

#include "dsp/sections.hpp"
#include "framework/blob.hpp"

#include <cstddef>
#include <cstdint>

namespace qortech {

// The lift set of the bucket of `rate`.
const FirstOrderSection& lift_coefficients(uint32_t rate);

struct LiftState {
    const FirstOrderSection* coefs = nullptr;
    FirstOrderState s;
    DenormalSweep<1> sweep; // s.s, every block
};

struct LiftRecord {
    uint32_t enable; // read by the chain, not by the module
    float fixed[3];  // persisted only
    float level;
    uint32_t reserved;
    LiftState* state = nullptr;
};
static_assert(sizeof(LiftRecord) == 32 && offsetof(LiftRecord, level) == 16 && offsetof(LiftRecord, state) == 24);
// Its float fields, for blob checks.
inline constexpr FloatRun kLiftRecordFloats[] = {{offsetof(LiftRecord, fixed), 3}, {offsetof(LiftRecord, level), 1}};

// A record as the effects construct it (Voxlift and Elevo alike): enabled,
// at `level`, with the module's fixed parameters; not yet linked to a state.
constexpr LiftRecord lift_record_defaults(float level) { return {1, {0.5f, 1.0f, 0.707f}, level, 0, nullptr}; }

// Per-rate loader: links the rate's set and zeroes the filter word.
void lift_load(LiftState& st, uint32_t rate);
void lift_load(LiftRecord& rec, LiftState& storage, uint32_t rate);

// out = firstorder(in) * level, then the denormal flush of the state word;
// in == out allowed. Before the first load out is silence.
void lift_run(LiftState& st, float level, const float* in, float* out, uint32_t n);
// lift_run one sample at a time, coefficients and state in locals, for a
// chain that interleaves it with independent work. Construct only on a loaded
// state; Store, then lift_end_block, after the block.
struct LiftRunner {
    FirstOrderSection c;
    FirstOrderState s;
    float level;

    LiftRunner() : c{}, s{}, level(0.0f) {} // a stage that does not run
    LiftRunner(const LiftState& st, float lvl) : c(*st.coefs), s(st.s), level(lvl) {}
    QORTECH_FORCE_INLINE float operator()(float x) { return first_order_step(c, s, x) * level; }
    void Store(LiftState& st) const { st.s = s; }
};

// Two LiftRunners as lanes 0 and 1 (lanes 2 and 3 are unused).
struct LiftPairRunner {
    FirstOrderLanes f;
    Lanes level;

    LiftPairRunner() : f{}, level{} {} // a stage that does not run
    LiftPairRunner(const LiftState& a, float levelA, const LiftState& b, float levelB)
        : f{lanes(a.coefs->c0, b.coefs->c0), lanes(a.coefs->c1, b.coefs->c1), lanes(a.coefs->c2, b.coefs->c2),
            lanes(a.s.s, b.s.s)},
          level(lanes(levelA, levelB))
    {}
    QORTECH_FORCE_INLINE Lanes operator()(Lanes x) { return f(x) * level; }
    void Store(LiftState& a, LiftState& b) const
    {
        a.s.s = lane<0>(f.s);
        b.s.s = lane<1>(f.s);
    }
};

// lift_run's end of block: the denormal flush of the state word.
inline void lift_end_block(LiftState& st) { denormal_sweep_step(st.sweep); }

// LiftFilter(record, x) of the chain, in place, with rec.level.
void lift_process(LiftRecord& rec, float* x, uint32_t n);

} // namespace qortech
