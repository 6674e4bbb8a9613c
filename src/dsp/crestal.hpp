// Crestal high-frequency detail, shared by the surround effects.
//
// A second-order high-pass copy of a channel scaled by 4 * level: the caller
// keeps the unprocessed signal and adds this detail signal to it. One
// coefficient set per rate serves every instance (left, right, centre), each
// with its own state.
//
// CrestalState holds the coefficient link and the two filter words;
// CrestalRecord is the 32-byte settings sub-record (enable, level, three
// persisted words, reserved word, state link) of the Ambra, Vistora and Rondix
// settings. Functions on a record without state emit silence.
#pragma once

#include "dsp/sections.hpp"
#include "framework/blob.hpp"

#include <cstddef>
#include <cstdint>

namespace qortech {

// The high-pass set of the bucket of `rate`.
const BiquadSection& crestal_coefficients(uint32_t rate);

struct CrestalState {
    const BiquadSection* coefs = nullptr;
    BiquadState s;
    DenormalSweep<2> sweep; // s.s0, s.s1
};

struct CrestalRecord {
    uint32_t enable; // read by the chain, not by the module
    float level;
    float fixed[3]; // persisted only
    uint32_t reserved;
    CrestalState* state = nullptr;
};
static_assert(sizeof(CrestalRecord) == 32 && offsetof(CrestalRecord, state) == 24);
// Its float fields, for blob checks.
inline constexpr FloatRun kCrestalRecordFloats[] = {{offsetof(CrestalRecord, level), 1},
                                                    {offsetof(CrestalRecord, fixed), 3}};

// A record as the effects construct it: enabled, at `level`, with the
// module's fixed parameters; not yet linked to a state.
constexpr CrestalRecord crestal_record_defaults(float level) { return {1, level, {0.5f, 1.0f, 0.71f}, 0, nullptr}; }

// Per-rate loader: links the rate's set and zeroes the filter words.
void crestal_load(CrestalState& st, uint32_t rate);
void crestal_load(CrestalRecord& rec, CrestalState& storage, uint32_t rate);

// How the high-passed signal y is scaled: y*(4*level) (Ambra, Rondix) or
// (y*4)*level (Vistora). The two round differently, so each user keeps its own.
enum class CrestalScale { kFourLevel, kFourThenLevel };

// out = highpass(in) scaled by the level, then one denormal flush step;
// in == out allowed. Before the first load out is silence.
template <CrestalScale Scale = CrestalScale::kFourLevel>
void crestal_run(CrestalState& st, float level, const float* in, float* out, uint32_t n);
// crestal_run one sample at a time, coefficients and state in locals, for a
// chain that interleaves it with independent work. Construct only on a loaded
// state; Store, then crestal_end_block, after the block.
template <CrestalScale Scale = CrestalScale::kFourLevel>
struct CrestalRunnerOf {
    BiquadSection c;
    BiquadState s;
    float k; // 4 * level, or level

    CrestalRunnerOf() : c{}, s{}, k(0.0f) {} // a stage that does not run
    CrestalRunnerOf(const CrestalState& st, float level)
        : c(*st.coefs), s(st.s), k(Scale == CrestalScale::kFourLevel ? 4.0f * level : level)
    {}
    QORTECH_FORCE_INLINE float operator()(float x)
    {
        const float y = biquad_step(c, s, x);
        return Scale == CrestalScale::kFourLevel ? y * k : y * 4.0f * k;
    }
    void Store(CrestalState& st) const { st.s = s; }
};
using CrestalRunner = CrestalRunnerOf<>;

// Two CrestalRunners as lanes 0 and 1 (lanes 2 and 3 are unused).
template <CrestalScale Scale = CrestalScale::kFourLevel>
struct CrestalPairRunnerOf {
    BiquadLanes f;
    Lanes k;

    CrestalPairRunnerOf() : f{}, k{} {} // a stage that does not run
    CrestalPairRunnerOf(const CrestalState& a, float levelA, const CrestalState& b, float levelB)
        : f{lanes(a.coefs->c0, b.coefs->c0),
            lanes(a.coefs->c1, b.coefs->c1),
            lanes(a.coefs->c2, b.coefs->c2),
            lanes(a.coefs->c3, b.coefs->c3),
            lanes(a.coefs->c4, b.coefs->c4),
            lanes(a.s.s0, b.s.s0),
            lanes(a.s.s1, b.s.s1)},
          k(Scale == CrestalScale::kFourLevel ? lanes(4.0f * levelA, 4.0f * levelB) : lanes(levelA, levelB))
    {}
    QORTECH_FORCE_INLINE Lanes operator()(Lanes x)
    {
        const Lanes y = f(x);
        return Scale == CrestalScale::kFourLevel ? y * k : y * splat(4.0f) * k;
    }
    void Store(CrestalState& a, CrestalState& b) const
    {
        a.s = BiquadState{lane<0>(f.s0), lane<0>(f.s1)};
        b.s = BiquadState{lane<1>(f.s0), lane<1>(f.s1)};
    }
};
using CrestalPairRunner = CrestalPairRunnerOf<>;

// crestal_run's end of block: one round-robin denormal flush step.
inline void crestal_end_block(CrestalState& st) { denormal_sweep_step(st.sweep); }

template <CrestalScale Scale>
void crestal_run(CrestalState& st, float level, const float* in, float* out, uint32_t n)
{
    if (!st.coefs) {
        for (uint32_t i = 0; i < n; ++i)
            out[i] = 0.0f;
        return;
    }
    CrestalRunnerOf<Scale> run(st, level);
    for (uint32_t i = 0; i < n; ++i)
        out[i] = run(in[i]);
    run.Store(st);
    crestal_end_block(st);
}

// Crestal(record, x) of the chain, in place, with rec.level.
void crestal_process(CrestalRecord& rec, float* x, uint32_t n);

} // namespace qortech
