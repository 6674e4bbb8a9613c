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

// An unused detector scale (zero or below) as a factor of 1 (v * 1 is v).
inline float lowvane_scale_factor(float scale) { return scale > 0.0f ? scale : 1.0f; }
// Whether the state's detector scale is in use (a loop may then skip v * 1).
inline bool lowvane_scaled(const LowvaneState& st) { return lowvane_scale_factor(st.detectorScale) != 1.0f; }

// The envelope step on lanes: e + (envelope - e)*release when e <= envelope,
// else e - (e - envelope)*attack, written as e + (envelope - e)*attack. That
// is the same float: e - envelope is -(envelope - e) exactly, also for NaN
// and infinite operands (the same NaN comes out), and e is never -0. The
// factor is picked with bit operations: flip is attack ^ release.
QORTECH_FORCE_INLINE Lanes lowvane_envelope_step(Lanes e, Lanes envelope, Lanes attack, Lanes flip)
{
    const Lanes k = lanes_xor(attack, lanes_and(flip, lanes_mask_le(e, envelope)));
    return e + (envelope - e) * k;
}

// The resonators, level detector and gain law of one channel, from the
// second low-pass output on: both resonators as lanes 0 and 1 (lanes 2 and 3
// repeat them), and from their sum on four equal lanes, so the envelope's
// branch and the gain's cap are selects rather than jumps. Each lane
// computes its stage's formula; res1 + res2 and res2 + res1 are the same
// float.
struct LowvaneBassLanes {
    Lanes g, a1, a2, s0, s1; // (res1, res2, res1, res2)
    Lanes envelope, attack, flip, ceiling, scale, gain, level;
    Lanes k071, k002, k05;

    LowvaneBassLanes(const LowvaneState& st, float lvl)
    {
        // The size set as (b, a, g1, a11) (a21, g2, a12, a22); the
        // resonator states as (r1.s0, r1.s1, r2.s0, r2.s1).
        static_assert(sizeof(LowvaneSizeSet) == 8 * sizeof(float) && offsetof(LowvaneChannel, r1) == 8);
        const float* c = reinterpret_cast<const float*>(st.selected);
        const Lanes c0 = lanes_load(c), c1 = lanes_load(c + 4);
        const Lanes ga = lanes_shuffle<2, 3, 1, 2>(c0, c1); // (g1, a11, g2, a12)
        const Lanes gs = lanes_even(ga, ga), as = lanes_odd(ga, ga);
        g = gs;
        a1 = as;
        a2 = lanes_shuffle<0, 3, 0, 3>(c1, c1);
        const Lanes r = lanes_load(&st.ch[0].r1.s0);
        s0 = lanes_even(r, r);
        s1 = lanes_odd(r, r);
        envelope = splat(st.ch[0].envelope);
        attack = splat(st.attack);
        flip = lanes_xor(attack, splat(st.release));
        ceiling = splat(st.gainCeiling);
        scale = splat(lowvane_scale_factor(st.detectorScale));
        gain = splat(st.gain);
        level = splat(lvl);
        k071 = splat(0.71f);
        k002 = splat(0.02f);
        k05 = splat(0.5f);
    }

    // y (the second low-pass output, on every lane) to the bass sample (on
    // every lane). Scaled: the detector scale is in use.
    template <bool Scaled>
    QORTECH_FORCE_INLINE Lanes Step(Lanes y)
    {
        Lanes v;
        const Lanes x = Band<Scaled>(y, v);
        return Gain(x, y, v);
    }

    // Step in two halves, for a loop that runs the gain law some frames
    // behind the filters: Band takes y to the band x and the detector value
    // v, Gain runs the gain law on v and returns the bass sample.
    template <bool Scaled>
    QORTECH_FORCE_INLINE Lanes Band(Lanes y, Lanes& v)
    {
        const Lanes u = g * y;
        const Lanes o = u + s0;
        s0 = a1 * o + s1;
        s1 = a2 * o - u;
        const Lanes x = -(o + lanes_pick<1, 0, 3, 2>(o)); // x = -(res1 + res2)
        const Lanes e = lanes_abs(x);
        envelope = lowvane_envelope_step(e, envelope, attack, flip);
        v = Scaled ? envelope * scale : envelope;
        return x;
    }
    QORTECH_FORCE_INLINE Lanes Gain(Lanes x, Lanes y, Lanes v)
    {
        // The gain law, the product taken left to right; capped at the ceiling.
        gain = lanes_cap(gain + (k071 - v * gain * v * gain * gain) * k002, ceiling);
        return (gain * x + k05 * y) * level;
    }

    void Store(LowvaneState& st) const
    {
        LowvaneChannel& ch = st.ch[0];
        ch.r1 = ResonatorState{lane<0>(s0), lane<0>(s1)};
        ch.r2 = ResonatorState{lane<1>(s0), lane<1>(s1)};
        ch.envelope = lane<0>(envelope);
        st.gain = lane<0>(gain);
    }
};

// One-channel form one sample at a time, with coefficients and state in
// locals: lowvane_run is built on it. Construct only on a loaded state
// (lowvane_ready); Store, then lowvane_end_block, after the block.
struct LowvaneRunner {
    float lpB, lpA, lp1, lp2;
    LowvaneBassLanes bass;
    bool scaled;

    LowvaneRunner(const LowvaneState& st, float lvl)
        : lpB(st.selected->lowPass.b), lpA(st.selected->lowPass.a), lp1(st.ch[0].lp1.s), lp2(st.ch[0].lp2.s),
          bass(st, lvl), scaled(lowvane_scaled(st))
    {}

    // a and b lose their low band; returns the bass sample.
    template <bool Scaled>
    QORTECH_FORCE_INLINE float Step(float& a, float& b)
    {
        const float y = LowPass(a, b);
        return lane<0>(bass.Step<Scaled>(splat(y)));
    }

    // The low-pass stages alone: a and b lose their low band; returns the
    // second stage's output y, for LowvaneBassLanes' Band and Gain.
    QORTECH_FORCE_INLINE float LowPass(float& a, float& b)
    {
        // Low-pass stage 1 on a + b (into t) and stage 2 on t (into y).
        const float bs = lpB * (a + b);
        const float t = bs + lp1;
        lp1 = bs + lpA * t;
        a = a - t;
        b = b - t;
        const float bt = lpB * t;
        const float y = bt + lp2;
        lp2 = bt + lpA * y;
        return y;
    }

    void Store(LowvaneState& st) const
    {
        st.ch[0].lp1.s = lp1;
        st.ch[0].lp2.s = lp2;
        bass.Store(st);
    }
};

// The one-channel form with its second low-pass stage a frame behind the
// first, for a loop that interleaves it with other work: both stages run as
// lanes 0 and 1 of one section (lanes 2 and 3 idle on zero coefficients),
// so the bass of a frame comes out one step after its pair sum went in.
// Begin takes the block's first frame, each Step the next one, Finish ends
// the block with the last frame's bass; Store, then lowvane_end_block.
struct LowvaneLaggedRunner {
    Lanes lpB, lpA, lp, o; // o: (t of the newest frame, y of the frame before)
    LowvaneBassLanes bass;

    LowvaneLaggedRunner(const LowvaneState& st, float lvl)
        : lpB(lanes(st.selected->lowPass.b, st.selected->lowPass.b)),
          lpA(lanes(st.selected->lowPass.a, st.selected->lowPass.a)), lp(lanes(st.ch[0].lp1.s, st.ch[0].lp2.s)),
          o(lanes_zero()), bass(st, lvl)
    {}

    // The first frame's pair sum s (lane 0): its first low-pass output t
    // comes back in lane 0; the second stage keeps its state.
    QORTECH_FORCE_INLINE Lanes Begin(Lanes s)
    {
        const Lanes keep = lp;
        LowPass(s);
        lp = lanes_first_from(keep, lp);
        return o;
    }
    // The next frame's pair sum s (lane 0): returns its first low-pass output
    // t in lane 0 through t, and the previous frame's bass (every lane).
    template <bool Scaled>
    QORTECH_FORCE_INLINE Lanes Step(Lanes s, Lanes& t)
    {
        LowPass(lanes_interleave(s, o));
        t = o;
        return bass.Step<Scaled>(lanes_pick<1, 1, 1, 1>(o));
    }
    // The last frame's bass; the first stage keeps its state.
    template <bool Scaled>
    QORTECH_FORCE_INLINE Lanes Finish()
    {
        const Lanes keep = lp;
        LowPass(lanes_interleave(lanes_zero(), o));
        lp = lanes_first_from(lp, keep);
        return bass.Step<Scaled>(lanes_pick<1, 1, 1, 1>(o));
    }

    // The denormal flush of st's word `cell` (of its flush list) on the
    // lanes that hold it, once the stages a frame behind have rendered a
    // block's last frame (the first low-pass stage, a frame ahead, is not
    // among them); false when the runner does not hold that word there.
    QORTECH_FORCE_INLINE bool FlushWord(const LowvaneState& st, const float* cell)
    {
        const LowvaneChannel& ch = st.ch[0];
        const Lanes floor = splat(kDenormalFloor);
        const Lanes even = lanes_mask(true, false, true, false), odd = lanes_mask(false, true, false, true);
        if (cell == &ch.lp2.s)
            lp = lanes_flush_below_in(lp, floor, lanes_mask(false, true, false, false));
        else if (cell == &ch.r1.s0) // res1 in lanes 0 and 2, res2 in 1 and 3
            bass.s0 = lanes_flush_below_in(bass.s0, floor, even);
        else if (cell == &ch.r1.s1)
            bass.s1 = lanes_flush_below_in(bass.s1, floor, even);
        else if (cell == &ch.r2.s0)
            bass.s0 = lanes_flush_below_in(bass.s0, floor, odd);
        else if (cell == &ch.r2.s1)
            bass.s1 = lanes_flush_below_in(bass.s1, floor, odd);
        else if (cell == &ch.envelope)
            bass.envelope = lanes_flush_below(bass.envelope, floor);
        else if (cell == &st.gain)
            bass.gain = lanes_flush_below(bass.gain, floor);
        else
            return false;
        return true;
    }

    void Store(LowvaneState& st) const
    {
        st.ch[0].lp1.s = lane<0>(lp);
        st.ch[0].lp2.s = lane<1>(lp);
        bass.Store(st);
    }

private:
    // Both low-pass stages on x: y = b*x + s; s = b*x + a*y.
    QORTECH_FORCE_INLINE void LowPass(Lanes x)
    {
        const Lanes bx = lpB * x;
        o = bx + lp;
        lp = bx + lpA * o;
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
    QORTECH_FORCE_INLINE Lanes operator()(Lanes s, Lanes& t, Lanes& y)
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

// Two LowvaneRunners on independent states p and q, one recurrence's
// latency and one instruction stream for both: the low-pass stages as lanes
// 0 (p) and 1 (q), lanes 2 and 3 idling on zeros; the four resonators as
// lanes (p res1, p res2, q res1, q res2); from their sums on the detector
// and gain law as lanes (p, p, q, q).
struct LowvaneTwinRunner {
    Lanes lpB, lpA, lp1, lp2;
    Lanes g, a1, a2, s0, s1;
    Lanes envelope, attack, flip, ceiling, scale, gain, level;
    Lanes k071, k002, k05;

    LowvaneTwinRunner(const LowvaneState& p, float levelP, const LowvaneState& q, float levelQ)
    {
        // The size sets as (b, a, g1, a11) (a21, g2, a12, a22), the states as
        // (lp1, lp2) (r1.s0, r1.s1, r2.s0, r2.s1).
        static_assert(sizeof(LowvaneSizeSet) == 8 * sizeof(float) && offsetof(LowvaneChannel, r1) == 8);
        const float* pc = reinterpret_cast<const float*>(p.selected);
        const float* qc = reinterpret_cast<const float*>(q.selected);
        const Lanes p0 = lanes_load(pc), p1 = lanes_load(pc + 4), q0 = lanes_load(qc), q1 = lanes_load(qc + 4);
        const Lanes ab = lanes_interleave(p0, q0); // (p b, q b, p a, q a)
        lpB = lanes_low_low(ab, lanes_zero());
        lpA = lanes_high_low(ab, lanes_zero());
        const Lanes pg = lanes_shuffle<2, 3, 1, 2>(p0, p1); // (g1, a11, g2, a12)
        const Lanes qg = lanes_shuffle<2, 3, 1, 2>(q0, q1);
        g = lanes_even(pg, qg);
        a1 = lanes_odd(pg, qg);
        a2 = lanes_shuffle<0, 3, 0, 3>(p1, q1);
        const Lanes lp = lanes_interleave(lanes_load_pair(&p.ch[0].lp1.s), lanes_load_pair(&q.ch[0].lp1.s));
        lp1 = lanes_low_low(lp, lanes_zero());
        lp2 = lanes_high_low(lp, lanes_zero());
        const Lanes pr = lanes_load(&p.ch[0].r1.s0), qr = lanes_load(&q.ch[0].r1.s0);
        s0 = lanes_even(pr, qr);
        s1 = lanes_odd(pr, qr);
        envelope = Twin(p.ch[0].envelope, q.ch[0].envelope);
        attack = Twin(p.attack, q.attack);
        flip = lanes_xor(attack, Twin(p.release, q.release));
        ceiling = Twin(p.gainCeiling, q.gainCeiling);
        scale = Twin(lowvane_scale_factor(p.detectorScale), lowvane_scale_factor(q.detectorScale));
        gain = Twin(p.gain, q.gain);
        level = Twin(levelP, levelQ);
        k071 = splat(0.71f);
        k002 = splat(0.02f);
        k05 = splat(0.5f);
    }

    // s holds the sums of the two pairs (p in lane 0, q in lane 1, zeros in
    // lanes 2 and 3). t receives the first low-pass outputs (lanes 0 and 1,
    // zeros in 2 and 3), which the caller takes out of its pairs; returns the
    // bass samples as lanes (p, p, q, q).
    template <bool Scaled>
    QORTECH_FORCE_INLINE Lanes Step(Lanes s, Lanes& t)
    {
        const Lanes bs = lpB * s;
        t = bs + lp1;
        lp1 = bs + lpA * t;
        const Lanes bt = lpB * t;
        const Lanes y2 = bt + lp2;
        lp2 = bt + lpA * y2;
        const Lanes y = lanes_interleave(y2, y2);
        const Lanes u = g * y;
        const Lanes o = u + s0;
        s0 = a1 * o + s1;
        s1 = a2 * o - u;
        const Lanes x = -(o + lanes_pick<1, 0, 3, 2>(o)); // res1 + res2 in both lanes of a channel
        const Lanes e = lanes_abs(x);
        envelope = lowvane_envelope_step(e, envelope, attack, flip);
        const Lanes v = Scaled ? envelope * scale : envelope;
        const Lanes next = gain + (k071 - v * gain * v * gain * gain) * k002;
        // The cap is the ceiling itself when every lane is above it: taken as
        // a branch, so that while the cap holds the next step need not wait
        // for the gain law's long chain of products (the same value).
        if (lanes_all_less(ceiling, next))
            gain = ceiling;
        else
            gain = lanes_cap(next, ceiling);
        return (gain * x + k05 * y) * level;
    }

    void Store(LowvaneState& p, LowvaneState& q) const
    {
        p.ch[0].lp1.s = lane<0>(lp1);
        q.ch[0].lp1.s = lane<1>(lp1);
        p.ch[0].lp2.s = lane<0>(lp2);
        q.ch[0].lp2.s = lane<1>(lp2);
        alignas(16) float r0[4], r1[4];
        lanes_store(r0, lanes_interleave(s0, s1)); // p r1 (s0, s1), p r2 (s0, s1)
        lanes_store(r1, lanes_interleave_high(s0, s1));
        p.ch[0].r1 = ResonatorState{r0[0], r0[1]};
        p.ch[0].r2 = ResonatorState{r0[2], r0[3]};
        q.ch[0].r1 = ResonatorState{r1[0], r1[1]};
        q.ch[0].r2 = ResonatorState{r1[2], r1[3]};
        p.ch[0].envelope = lane<0>(envelope);
        q.ch[0].envelope = lane<2>(envelope);
        p.gain = lane<0>(gain);
        q.gain = lane<2>(gain);
    }

private:
    static Lanes Twin(float a, float b) { return lanes(a, a, b, b); }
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
    QORTECH_FORCE_INLINE Lanes operator()(Lanes& x)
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
        // e0 > e1 ? e0 : e1, as a select.
        const float e = lane<0>(lanes_larger(f.envelope, lanes_pick<1, 1, 1, 1>(f.envelope)));
        return e * scale;
    }
    Lanes Bass(float v, Lanes p, Lanes y)
    {
        // The cap as a select (gain > ceiling ? ceiling : gain), not a branch.
        gain = lane<0>(lanes_cap(splat(gain + (0.71f - v * gain * v * gain * gain) * 0.02f), splat(ceiling)));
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
inline void lowvane_end_block(LowvaneState& st) { denormal_sweep_step_within(st.sweep, 5); }
// The two-channel form's end of block: one flush step over both channels' words.
inline void lowvane_end_pair_block(LowvaneState& st) { denormal_sweep_step(st.sweep); }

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
