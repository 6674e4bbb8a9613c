// Lowvane psychoacoustic bass for small speakers, shared by the surround
// effects (Ambra main and subwoofer stages, Vistora's bass unit, Rondix).
//
// A channel pair is summed, the band below the speaker's cut-off is taken out
// of both channels, and a bass signal is made of that band plus a resonant
// signal near the cut-off whose level an automatic gain control holds. The
// caller adds the bass signal back where it wants it.
//
// Two layers:
// - LowvaneState: coefficient links into the constant per-rate tables and the
//   running state. The lowvane_* functions on a state serve any settings
//   layout (Vistora's 40-byte unit calls these directly).
// - LowvaneRecord: the 32-byte settings sub-record (enable, speaker size,
//   level, three persisted words, state link) of the Ambra and Rondix
//   settings. The record overloads read the fields and do nothing (or emit
//   silence) while the record has no state yet.
//
// Speaker size codes 0..7 select 40, 60, 100, 150, 200, 250, 300, 400 Hz; any
// other code selects the 40 Hz set. Any sample rate is bucketed to 32000,
// 44100 or 48000 Hz first.
#pragma once

#include "dsp/sections.hpp"
#include "framework/blob.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace qortech {

inline constexpr uint32_t kLowvaneSizeCount = 8;
// The speaker sizes' value strings, by code.
inline constexpr const char* kLowvaneSizeNames[kLowvaneSizeCount] = {"Lowvane-40Hz",  "Lowvane-60Hz",  "Lowvane-100Hz",
                                                                     "Lowvane-150Hz", "Lowvane-200Hz", "Lowvane-250Hz",
                                                                     "Lowvane-300Hz", "Lowvane-400Hz"};

// One speaker size at one rate: low-pass (both stages), resonator 1 and 2.
struct LowvaneSizeSet {
    LowPassSection lowPass;
    ResonatorSection res1;
    ResonatorSection res2;
};

struct LowvaneRateTable {
    uint32_t rate;
    LowvaneSizeSet sizes[kLowvaneSizeCount];
    float attack;
    float release;
};

// The constant table of the bucket of `rate`.
const LowvaneRateTable& lowvane_rate_table(uint32_t rate);

// Filter states and level detector of one channel.
struct LowvaneChannel {
    LowPassState lp1, lp2;
    ResonatorState r1, r2;
    float envelope;
};

struct LowvaneState {
    const LowvaneRateTable* table = nullptr;  // null until the first load
    const LowvaneSizeSet* selected = nullptr; // the current speaker size's triple
    LowvaneChannel ch[2];                     // ch[1] only in the two-channel form
    float gain;                               // automatic gain, starts at 0
    float gainCeiling;                        // level * 6 + 2
    float detectorScale;                      // when positive, scales the envelope before the gain update
    float attack, release;
    DenormalSweep<10> sweep; // lp2, r1, r2 words of ch[0], then of ch[1]
};

// The Ambra/Rondix settings sub-record (its image is part of the blob; the
// state link is kept from the instance).
struct LowvaneRecord {
    uint32_t enable;      // read by the chain, not by the module
    uint32_t speakerSize; // 0..7
    float level;          // fraction
    float fixed[3];       // persisted only
    LowvaneState* state = nullptr;
};
static_assert(sizeof(LowvaneRecord) == 32 && offsetof(LowvaneRecord, state) == 24);
// Its float fields, for blob checks.
inline constexpr FloatRun kLowvaneRecordFloats[] = {{offsetof(LowvaneRecord, level), 1},
                                                    {offsetof(LowvaneRecord, fixed), 3}};

// A record as the effects construct it: enabled, with the speaker size,
// level and the module's fixed parameters; not yet linked to a state.
constexpr LowvaneRecord lowvane_record_defaults(uint32_t speakerSize, float level)
{
    return {1, speakerSize, level, {0.5f, 1.0f, 1.0f}, nullptr};
}

// --- state layer -----------------------------------------------------------

// Per-rate loader: links the rate's tables, zeroes every filter state, the
// envelopes, gain and detector scale, builds the flush list, sets the gain
// ceiling from level and selects the speaker size.
void lowvane_load(LowvaneState& st, uint32_t rate, uint32_t speakerSize, float level);
// Selects the speaker size's filter triple (codes above 7: 40 Hz) without
// touching the filter states. Nothing before the first load.
void lowvane_select_size(LowvaneState& st, uint32_t speakerSize);
// Level setter side effect: gainCeiling = level * 6 + 2.
void lowvane_set_level(LowvaneState& st, float level);
// The chain's detector compensation (4.0 behind the 12 dB pad, else 0).
void lowvane_set_detector_scale(LowvaneState& st, float scale);

// One-channel form on the pair (a, b), n samples: a and b lose their low band
// in place, bass receives the bass signal scaled by level. Ends with one
// round-robin denormal flush step. Before the first load: bass is silence and
// the pair is left alone.
void lowvane_run(LowvaneState& st, float level, float* a, float* b, float* bass, uint32_t n);
// Two-channel form: each channel is doubled and filtered on its own states,
// the larger of the two envelopes drives the shared gain, bass0 and bass1
// receive each channel's bass signal.
void lowvane_run_pair(LowvaneState& st, float level, float* x0, float* x1, float* bass0, float* bass1, uint32_t n);

// One-channel form one sample at a time, with coefficients and state in
// locals: lowvane_run is built on it, and a chain interleaves it with
// independent work so the gain law's serial recurrence overlaps that work.
// Construct only on a loaded state (lowvane_ready); Store, then
// lowvane_end_block, after the block.
struct LowvaneRunner {
    LowvaneSizeSet set;
    LowvaneChannel ch;
    float attack, release, ceiling, scale, gain, level;

    // An unused detector scale becomes a factor of 1 (v * 1 is v), so the
    // loop multiplies instead of testing the scale at every sample.
    LowvaneRunner(const LowvaneState& st, float lvl)
        : set(*st.selected), ch(st.ch[0]), attack(st.attack), release(st.release), ceiling(st.gainCeiling),
          scale(st.detectorScale > 0.0f ? st.detectorScale : 1.0f), gain(st.gain), level(lvl)
    {}

    // a and b lose their low band; returns the bass sample.
    float operator()(float& a, float& b)
    {
        const float t = lowpass_step(set.lowPass, ch.lp1, a + b);
        a = a - t;
        b = b - t;
        const float y = lowpass_step(set.lowPass, ch.lp2, t);
        const float x = -(resonator_step(set.res1, ch.r1, y) + resonator_step(set.res2, ch.r2, y));
        const float e = std::fabs(x);
        ch.envelope = e <= ch.envelope ? e + (ch.envelope - e) * release : e - (e - ch.envelope) * attack;
        const float v = ch.envelope * scale;
        // The gain law, the product taken left to right; capped at the ceiling.
        gain = gain + (0.71f - v * gain * v * gain * gain) * 0.02f;
        if (gain > ceiling)
            gain = ceiling;
        return (gain * x + 0.5f * y) * level;
    }

    void Store(LowvaneState& st) const
    {
        st.ch[0] = ch;
        st.gain = gain;
    }
};

// The filter stages and level detector of up to four Lowvane channels, one
// per lane, each with its own coefficients and state: LowvaneRunner's
// formulas on each lane, the envelope's branch as a select.
struct LowvaneFilterLanes {
    Lanes lpB, lpA, g1, a11, a21, g2, a12, a22;
    Lanes lp1, lp2, r1s0, r1s1, r2s0, r2s1, envelope;
    Lanes attack, release;

    // Lane 0 from (p, pc), lane 1 from (q, qc).
    LowvaneFilterLanes(const LowvaneState& p, const LowvaneChannel& pc, const LowvaneState& q, const LowvaneChannel& qc)
        : lpB(lanes(p.selected->lowPass.b, q.selected->lowPass.b)),
          lpA(lanes(p.selected->lowPass.a, q.selected->lowPass.a)), g1(lanes(p.selected->res1.g, q.selected->res1.g)),
          a11(lanes(p.selected->res1.a1, q.selected->res1.a1)), a21(lanes(p.selected->res1.a2, q.selected->res1.a2)),
          g2(lanes(p.selected->res2.g, q.selected->res2.g)), a12(lanes(p.selected->res2.a1, q.selected->res2.a1)),
          a22(lanes(p.selected->res2.a2, q.selected->res2.a2)), lp1(lanes(pc.lp1.s, qc.lp1.s)),
          lp2(lanes(pc.lp2.s, qc.lp2.s)), r1s0(lanes(pc.r1.s0, qc.r1.s0)), r1s1(lanes(pc.r1.s1, qc.r1.s1)),
          r2s0(lanes(pc.r2.s0, qc.r2.s0)), r2s1(lanes(pc.r2.s1, qc.r2.s1)), envelope(lanes(pc.envelope, qc.envelope)),
          attack(lanes(p.attack, q.attack)), release(lanes(p.release, q.release))
    {}

    // The input s through the first low-pass (into t) and the second (into
    // y); returns the band x = -(res1 + res2) and updates the envelope on |x|.
    Lanes operator()(Lanes s, Lanes& t, Lanes& y)
    {
        const Lanes bx = lpB * s;
        t = bx + lp1;
        lp1 = bx + lpA * t;
        const Lanes bt = lpB * t;
        y = bt + lp2;
        lp2 = bt + lpA * y;
        const Lanes u1 = g1 * y;
        const Lanes o1 = u1 + r1s0;
        r1s0 = a11 * o1 + r1s1;
        r1s1 = a21 * o1 - u1;
        const Lanes u2 = g2 * y;
        const Lanes o2 = u2 + r2s0;
        r2s0 = a12 * o2 + r2s1;
        r2s1 = a22 * o2 - u2;
        const Lanes x = -(o1 + o2);
        const Lanes e = lanes_abs(x);
        envelope = lanes_select_le(e, envelope, e + (envelope - e) * release, e - (e - envelope) * attack);
        return x;
    }

    template <int K>
    void StoreLane(LowvaneChannel& ch) const
    {
        ch.lp1.s = lane<K>(lp1);
        ch.lp2.s = lane<K>(lp2);
        ch.r1 = ResonatorState{lane<K>(r1s0), lane<K>(r1s1)};
        ch.r2 = ResonatorState{lane<K>(r2s0), lane<K>(r2s1)};
        ch.envelope = lane<K>(envelope);
    }
};

// An unused detector scale (zero or below) as LowvaneRunner's factor of 1.
inline float lowvane_scale_factor(float scale) { return scale > 0.0f ? scale : 1.0f; }

// Two LowvaneRunners on independent states as lanes 0 and 1 (lanes 2 and 3
// are unused): one recurrence's latency and one instruction stream for both.
struct LowvaneTwinRunner {
    LowvaneFilterLanes f;
    Lanes ceiling, scale, gain, level;

    LowvaneTwinRunner(const LowvaneState& p, float levelP, const LowvaneState& q, float levelQ)
        : f(p, p.ch[0], q, q.ch[0]), ceiling(lanes(p.gainCeiling, q.gainCeiling)),
          scale(lanes(lowvane_scale_factor(p.detectorScale), lowvane_scale_factor(q.detectorScale))),
          gain(lanes(p.gain, q.gain)), level(lanes(levelP, levelQ))
    {}

    Lanes operator()(Lanes& a, Lanes& b)
    {
        Lanes t, y;
        const Lanes x = f(a + b, t, y);
        a = a - t;
        b = b - t;
        const Lanes v = f.envelope * scale;
        gain = lanes_cap(gain + (splat(0.71f) - v * gain * v * gain * gain) * splat(0.02f), ceiling);
        return (gain * x + splat(0.5f) * y) * level;
    }

    void Store(LowvaneState& p, LowvaneState& q) const
    {
        f.StoreLane<0>(p.ch[0]);
        f.StoreLane<1>(q.ch[0]);
        p.gain = lane<0>(gain);
        q.gain = lane<1>(gain);
    }
};

// The two-channel form one sample at a time: the two channels as lanes 0
// and 1 of the filter stages (lanes 2 and 3 unused), the shared gain law on
// the larger envelope in scalar form. lowvane_run_pair is built on it; Store,
// then lowvane_end_pair_block, after the block.
struct LowvanePairRunner {
    LowvaneFilterLanes f;
    Lanes level;
    float ceiling, scale, gain;

    LowvanePairRunner(const LowvaneState& st, float lvl)
        : f(st, st.ch[0], st, st.ch[1]), level(splat(lvl)), ceiling(st.gainCeiling),
          scale(lowvane_scale_factor(st.detectorScale)), gain(st.gain)
    {}

    // Lanes 0 and 1 of x (each channel) lose their low band; returns their
    // bass samples.
    Lanes operator()(Lanes& x)
    {
        Lanes p, y;
        const float v = Filter(x, p, y);
        return Bass(v, p, y);
    }

    // The sample in two halves, for a caller that runs the filters of a
    // block ahead of its gain law: Filter takes x's low band out and gives
    // the band p, the second low-pass y and the detector value; Bass runs the
    // gain law on that value and returns the bass samples.
    float Filter(Lanes& x, Lanes& p, Lanes& y)
    {
        Lanes t;
        p = f(splat(2.0f) * x, t, y);
        x = x - t;
        const float e0 = lane<0>(f.envelope), e1 = lane<1>(f.envelope);
        return (e0 > e1 ? e0 : e1) * scale;
    }
    Lanes Bass(float v, Lanes p, Lanes y)
    {
        gain = gain + (0.71f - v * gain * v * gain * gain) * 0.02f;
        if (gain > ceiling)
            gain = ceiling;
        return (splat(gain) * p + splat(0.5f) * y) * level;
    }

    void Store(LowvaneState& st) const
    {
        f.StoreLane<0>(st.ch[0]);
        f.StoreLane<1>(st.ch[1]);
        st.gain = gain;
    }
};

// True once the state is loaded and a size is selected (a runner may be built).
inline bool lowvane_ready(const LowvaneState& st) { return st.table != nullptr && st.selected != nullptr; }
// The one-channel form's end of block: one round-robin denormal flush step.
void lowvane_end_block(LowvaneState& st);
// The two-channel form's end of block: one flush step over both channels' words.
void lowvane_end_pair_block(LowvaneState& st);

// --- record layer (Ambra, Rondix) -----------------------------------------

// Links storage to the record and loads it for rate from the record's size
// and level.
void lowvane_load(LowvaneRecord& rec, LowvaneState& storage, uint32_t rate);
// Speaker-size setter side effect: reselects from rec.speakerSize.
void lowvane_select_speaker_size(LowvaneRecord& rec);
// Level setter side effect: gain ceiling from rec.level.
void lowvane_apply_level(LowvaneRecord& rec);
void lowvane_set_detector_scale(LowvaneRecord& rec, float scale);
// Lowvane(record, (a, b)) of the chain: bass signal into bass (the chain's
// scratch0), pair high-passed in place; rec.level is read at every call.
void lowvane_process(LowvaneRecord& rec, float* a, float* b, float* bass, uint32_t n);

} // namespace qortech
