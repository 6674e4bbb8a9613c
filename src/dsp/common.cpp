#include "dsp/common.hpp"

#include "dsp/common_avx2.hpp"
#include "dsp/lanes.hpp"
#include "dsp/sections.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace qortech {

namespace {

// The layouts of the coefficient and state arrays.
struct SecondOrder {
    float b0, b1, b2, c1, c2;
};
struct Df1BiquadState {
    float x1, x2, y1, y2;
};
struct FirstOrder {
    float b0, b1, c1;
};
struct Df1FirstOrderState {
    float x1, y1;
};

// The transposed biquad on one sample, or on lanes of independent sections.
// It sums its s0 terms in another order than the fixed-table engines'
// biquad_step (b1*x + s1 first), so it has a step of its own on the same
// block loop.
template <class V>
inline V Tdf2Step(V b0, V b1, V b2, V c1, V c2, V& s0, V& s1, V x)
{
    const V y = b0 * x + s0;
    s0 = b1 * x + s1 + c1 * y;
    s1 = b2 * x + c2 * y;
    return y;
}

inline float tdf2_biquad_step(const SecondOrder& c, BiquadState& st, float x)
{
    return Tdf2Step(c.b0, c.b1, c.b2, c.c1, c.c2, st.s0, st.s1, x);
}

inline float df1_biquad_step(const SecondOrder& c, Df1BiquadState& st, float x)
{
    const float y = c.b0 * x + c.b1 * st.x1 + c.b2 * st.x2 + c.c1 * st.y1 + c.c2 * st.y2;
    st.x2 = st.x1;
    st.x1 = x;
    st.y2 = st.y1;
    st.y1 = y;
    return y;
}

inline float df1_first_order_step(const FirstOrder& c, Df1FirstOrderState& st, float x)
{
    const float y = c.b0 * x + c.b1 * st.x1 + c.c1 * st.y1;
    st.x1 = x;
    st.y1 = y;
    return y;
}

inline void Guard(float& v)
{
    if (std::fabs(static_cast<double>(v)) < kStateFloor)
        v = 0.0f;
}

inline bool Runs(const float* buffer, int32_t count, const float* coefs, const float* state)
{
    return count > 0 && buffer != nullptr && coefs != nullptr && state != nullptr;
}

void RunTdf2Biquad(float* buffer, uint32_t n, const float* coefs, float* state)
{
    const SecondOrder c{coefs[0], coefs[1], coefs[2], coefs[3], coefs[4]};
    BiquadState st{state[0], state[1]};
    section_block(c, st, buffer, buffer, n, tdf2_biquad_step);
    Guard(st.s0);
    Guard(st.s1);
    state[0] = st.s0;
    state[1] = st.s1;
}

// Up to twelve sections of a cascade at once, as a wavefront: lane l of
// lane set r runs section k = 4r + l, and at step t section k takes sample
// t - k, the output section k - 1 gave one step earlier. Every section
// computes exactly its own recursion on exactly its own input samples, so
// the bits are those of running the sections one after another over the
// block; the independent recursions of the sections overlap instead of
// waiting for each other. Steps at the start and end of the block, where
// some sections have no sample yet or none left, keep those sections'
// states as they were.
using Masked = std::true_type;
using Steady = std::false_type;

template <int Sets>
void CascadeWave(float* x, uint32_t n, const float* coefs, float* state, uint32_t m)
{
    constexpr uint32_t kLanes = 4 * Sets;
    float c[5][kLanes] = {}, st[2][kLanes] = {}, index[kLanes];
    for (uint32_t k = 0; k < kLanes; ++k) {
        index[k] = static_cast<float>(k);
        if (k < m) {
            for (int i = 0; i < 5; ++i)
                c[i][k] = coefs[5 * k + static_cast<uint32_t>(i)];
            st[0][k] = state[2 * k];
            st[1][k] = state[2 * k + 1];
        }
    }
    Lanes b0[Sets], b1[Sets], b2[Sets], c1[Sets], c2[Sets], s0[Sets], s1[Sets], y[Sets], lane[Sets];
    for (int r = 0; r < Sets; ++r) {
        b0[r] = lanes_load(c[0] + 4 * r);
        b1[r] = lanes_load(c[1] + 4 * r);
        b2[r] = lanes_load(c[2] + 4 * r);
        c1[r] = lanes_load(c[3] + 4 * r);
        c2[r] = lanes_load(c[4] + 4 * r);
        s0[r] = lanes_load(st[0] + 4 * r);
        s1[r] = lanes_load(st[1] + 4 * r);
        y[r] = splat(0.0f);
        lane[r] = lanes_load(index + 4 * r);
    }
    // m lies in 4 * Sets - 3 .. 4 * Sets: the last section is in the last set.
    const uint32_t last = m - 1, outLane = last % 4;
    // The last section's lane set is kept for a tile of steps and its
    // outputs written after the tile (a lane picked at run time is then a
    // plain load, long after the store). Writing sample t - last after step
    // t is in place safe: that sample was read at step t - last.
    constexpr uint32_t kTile = 32;
    float kept[kTile][4];
    // One step; Masked keeps the states of the sections outside lo..hi.
    auto step = [&](uint32_t t, auto masked) {
        Lanes in[Sets];
        in[0] = lanes_first_from(lanes_pick<0, 0, 1, 2>(y[0]), splat(t < n ? x[t] : 0.0f));
        for (int r = 1; r < Sets; ++r)
            in[r] = lanes_first_from(lanes_pick<0, 0, 1, 2>(y[r]), lanes_pick<3, 3, 3, 3>(y[r - 1]));
        for (int r = 0; r < Sets; ++r) {
            Lanes n0 = s0[r], n1 = s1[r];
            y[r] = Tdf2Step(b0[r], b1[r], b2[r], c1[r], c2[r], n0, n1, in[r]);
            if constexpr (decltype(masked)::value) {
                const Lanes lo = splat(static_cast<float>(t + 1 > n ? t + 1 - n : 0));
                const Lanes hi = splat(static_cast<float>(t < last ? t : last));
                s0[r] = lanes_select_le(lo, lane[r], lanes_select_le(lane[r], hi, n0, s0[r]), s0[r]);
                s1[r] = lanes_select_le(lo, lane[r], lanes_select_le(lane[r], hi, n1, s1[r]), s1[r]);
            } else {
                s0[r] = n0;
                s1[r] = n1;
            }
        }
        lanes_store(kept[t % kTile], y[Sets - 1]);
    };
    auto flush = [&](uint32_t from, uint32_t to) {
        for (uint32_t t = std::max(from, last); t < to; ++t)
            x[t - last] = kept[t % kTile][outLane];
    };
    const uint32_t steps = n + last, fill = std::min(last, steps);
    for (uint32_t t0 = 0; t0 < steps; t0 += kTile) {
        const uint32_t t1 = std::min(steps, t0 + kTile);
        uint32_t t = t0;
        for (; t < t1 && t < fill; ++t)
            step(t, Masked{});
        for (; t < t1 && t < n; ++t)
            step(t, Steady{});
        for (; t < t1; ++t)
            step(t, Masked{});
        flush(t0, t1);
    }
    for (int r = 0; r < Sets; ++r) {
        lanes_store(st[0] + 4 * r, s0[r]);
        lanes_store(st[1] + 4 * r, s1[r]);
    }
    for (uint32_t k = 0; k < m; ++k) {
        Guard(st[0][k]);
        Guard(st[1][k]);
        state[2 * k] = st[0][k];
        state[2 * k + 1] = st[1][k];
    }
}

// Two sections of a cascade on a pair of buffers at once, as a wavefront:
// lanes (a: section 0, a: section 1, b: section 0, b: section 1); at step t
// section 0 takes sample t of its buffer and section 1 the output section 0
// gave at step t - 1. The first step has no sample for section 1 and the
// last none for section 0: those lanes keep their states there.
void PairWave(float* a, float* b, uint32_t n, const float* c, float* sa, float* sb)
{
    const Lanes b0 = lanes(c[0], c[5], c[0], c[5]);
    const Lanes b1 = lanes(c[1], c[6], c[1], c[6]);
    const Lanes b2 = lanes(c[2], c[7], c[2], c[7]);
    const Lanes c1 = lanes(c[3], c[8], c[3], c[8]);
    const Lanes c2 = lanes(c[4], c[9], c[4], c[9]);
    const Lanes second = lanes(0.0f, 1.0f, 0.0f, 1.0f);
    const Lanes zero = splat(0.0f);
    const Lanes one = splat(1.0f);
    Lanes s0 = lanes(sa[0], sa[2], sb[0], sb[2]);
    Lanes s1 = lanes(sa[1], sa[3], sb[1], sb[3]);
    Lanes y = zero;
    // Keep: 0 every lane steps, 1 section 1 waits, 2 section 0 is done.
    auto step = [&](float xa, float xb, int keep) {
        const Lanes in = lanes_select_le(second, zero, lanes(xa, 0.0f, xb, 0.0f), lanes_pick<0, 0, 2, 2>(y));
        y = b0 * in + s0;
        const Lanes n0 = b1 * in + s1 + c1 * y;
        const Lanes n1 = b2 * in + c2 * y;
        if (keep == 1) {
            s0 = lanes_select_le(second, zero, n0, s0);
            s1 = lanes_select_le(second, zero, n1, s1);
        } else if (keep == 2) {
            s0 = lanes_select_le(one, second, n0, s0);
            s1 = lanes_select_le(one, second, n1, s1);
        } else {
            s0 = n0;
            s1 = n1;
        }
    };
    step(a[0], b[0], 1);
    for (uint32_t t = 1; t < n; ++t) {
        step(a[t], b[t], 0);
        a[t - 1] = lane<1>(y);
        b[t - 1] = lane<3>(y);
    }
    step(0.0f, 0.0f, 2);
    a[n - 1] = lane<1>(y);
    b[n - 1] = lane<3>(y);
    float st[2][4];
    lanes_store(st[0], s0);
    lanes_store(st[1], s1);
    const float out[8] = {st[0][0], st[1][0], st[0][1], st[1][1], st[0][2], st[1][2], st[0][3], st[1][3]};
    for (int i = 0; i < 4; ++i) {
        sa[i] = out[i];
        sb[i] = out[4 + i];
        Guard(sa[i]);
        Guard(sb[i]);
    }
}

// One section on a pair of buffers: lanes (a, b).
void PairSection(float* a, float* b, uint32_t n, const float* c, float* sa, float* sb)
{
    const Lanes b0 = splat(c[0]), b1 = splat(c[1]), b2 = splat(c[2]), c1 = splat(c[3]), c2 = splat(c[4]);
    Lanes s0 = lanes(sa[0], sb[0]);
    Lanes s1 = lanes(sa[1], sb[1]);
    for (uint32_t t = 0; t < n; ++t) {
        const Lanes in = lanes(a[t], b[t]);
        const Lanes y = b0 * in + s0;
        s0 = b1 * in + s1 + c1 * y;
        s1 = b2 * in + c2 * y;
        a[t] = lane<0>(y);
        b[t] = lane<1>(y);
    }
    sa[0] = lane<0>(s0);
    sb[0] = lane<1>(s0);
    sa[1] = lane<0>(s1);
    sb[1] = lane<1>(s1);
    for (float* v : {&sa[0], &sa[1], &sb[0], &sb[1]})
        Guard(*v);
}

} // namespace

void CopySamples(const float* source, float* destination, int32_t count)
{
    if (count <= 0 || source == nullptr || destination == nullptr || source == destination)
        return;
    std::memmove(destination, source, static_cast<size_t>(count) * sizeof(float));
}

void ScaleSamples(float* buffer, int32_t count, float gain)
{
    if (count <= 0 || buffer == nullptr)
        return;
    for (int32_t i = 0; i < count; ++i)
        buffer[i] *= gain;
}

void BiquadTdf2(float* buffer, int32_t count, const float* coefs, float* state)
{
    if (!Runs(buffer, count, coefs, state))
        return;
    RunTdf2Biquad(buffer, static_cast<uint32_t>(count), coefs, state);
}

void FirstOrderTdf2(float* buffer, int32_t count, const float* coefs, float* state)
{
    if (!Runs(buffer, count, coefs, state))
        return;
    // The fixed-table engines' first-order section is the same recursion,
    // with its feed-forward term b1 stored last.
    const FirstOrderSection c{coefs[0], coefs[2], coefs[1]};
    FirstOrderState st{state[0]};
    first_order_process(c, st, buffer, buffer, static_cast<uint32_t>(count));
    Guard(st.s);
    state[0] = st.s;
}

void BiquadDf1(float* buffer, int32_t count, const float* coefs, float* state)
{
    if (!Runs(buffer, count, coefs, state))
        return;
    const SecondOrder c{coefs[0], coefs[1], coefs[2], coefs[3], coefs[4]};
    Df1BiquadState st{state[0], state[1], state[2], state[3]};
    section_block(c, st, buffer, buffer, static_cast<uint32_t>(count), df1_biquad_step);
    Guard(st.y1);
    state[0] = st.x1;
    state[1] = st.x2;
    state[2] = st.y1;
    state[3] = st.y2;
}

void FirstOrderDf1(float* buffer, int32_t count, const float* coefs, float* state)
{
    if (!Runs(buffer, count, coefs, state))
        return;
    const FirstOrder c{coefs[0], coefs[1], coefs[2]};
    Df1FirstOrderState st{state[0], state[1]};
    section_block(c, st, buffer, buffer, static_cast<uint32_t>(count), df1_first_order_step);
    Guard(st.y1);
    state[0] = st.x1;
    state[1] = st.y1;
}

void BiquadCascade(float* buffer, int32_t count, const float* coefs, float* state, int32_t sections)
{
    if (count <= 0 || buffer == nullptr || coefs == nullptr || sections < 0 || (sections > 0 && state == nullptr))
        return;
    const uint32_t n = static_cast<uint32_t>(count);
    const size_t used = static_cast<size_t>(sections);
    for (size_t k = 0; k < used;) {
        const uint32_t m = static_cast<uint32_t>(std::min<size_t>(used - k, 12));
        const float* c = coefs + 5 * k;
        float* st = state + 2 * k;
        if (m == 1)
            RunTdf2Biquad(buffer, n, c, st);
        else if (m <= 4)
            CascadeWave<1>(buffer, n, c, st, m);
        else if (m <= 8)
            CascadeWave<2>(buffer, n, c, st, m);
        else
            CascadeWave<3>(buffer, n, c, st, m);
        k += m;
    }
    ScaleSamples(buffer, count, coefs[5 * used]);
}

namespace {

// Lane set r holds sections 2r and 2r + 1 of both chains: (a: 2r, b: 2r,
// a: 2r + 1, b: 2r + 1). At step t section k takes sample t - k: each lane
// set's input is the previous set's upper half (sections 2r - 1) and its
// own lower half (sections 2r), one step old; set 0 takes the new samples.
template <int Sets>
void ChainPairWave(float* a, float* b, uint32_t n, const ChainSection* ca, const ChainSection* cb, uint32_t m)
{
    constexpr uint32_t kLanes = 4 * Sets;
    // Coefficients and gains stay in memory (read as operands every step);
    // the states and outputs of the lane sets stay in registers.
    alignas(16) float c[5][kLanes], g[2][kLanes], st[2][kLanes];
    bool gains = false;
    for (uint32_t l = 0; l < kLanes; ++l) {
        const uint32_t k = 2 * (l / 4) + (l % 4) / 2;
        const ChainSection* sec = k < m ? ((l % 2) == 0 ? ca + k : cb + k) : nullptr;
        g[0][l] = sec ? sec->inputGain[0] : 1.0f;
        g[1][l] = sec ? sec->inputGain[1] : 1.0f;
        gains = gains || g[0][l] != 1.0f || g[1][l] != 1.0f;
        for (int i = 0; i < 5; ++i)
            c[i][l] = sec ? sec->coefs[i] : 0.0f;
        st[0][l] = sec ? sec->state[0] : 0.0f;
        st[1][l] = sec ? sec->state[1] : 0.0f;
    }
    Lanes s0[Sets], s1[Sets], y[Sets];
    for (int r = 0; r < Sets; ++r) {
        s0[r] = lanes_load(st[0] + 4 * r);
        s1[r] = lanes_load(st[1] + 4 * r);
        y[r] = splat(0.0f);
    }
    // A section whose first sample has not come yet, or whose last one has
    // gone, runs on what its neighbour hands it, unseen: it starts (at step
    // k) from its own states again, and its states are taken as it ends.
    const Lanes pair[2] = {lanes_mask_low_half(), lanes_mask_high_half()};
    alignas(16) float ended[2][Sets * 2][4];
    const uint32_t last = m - 1, outLane = 2 * (last % 2), steps = n + last;
    constexpr uint32_t kTile = 32;
    alignas(16) float kept[kTile][4];
    auto step = [&](uint32_t t, auto gained) {
        const Lanes fresh = t < n ? lanes(a[t], b[t]) : splat(0.0f);
        // From the last set down, so that each set reads its neighbour's
        // output of the step before.
        for (int r = Sets - 1; r >= 0; --r) {
            Lanes in = r == 0 ? lanes_low_low(fresh, y[0]) : lanes_high_low(y[r - 1], y[r]);
            if constexpr (decltype(gained)::value)
                in = in * lanes_load(g[0] + 4 * r) * lanes_load(g[1] + 4 * r);
            y[r] = Tdf2Step(lanes_load(c[0] + 4 * r), lanes_load(c[1] + 4 * r), lanes_load(c[2] + 4 * r),
                            lanes_load(c[3] + 4 * r), lanes_load(c[4] + 4 * r), s0[r], s1[r], in);
        }
        lanes_store(kept[t % kTile], y[Sets - 1]); // the last section's set
    };
    // The sets are picked by constant indices, so that they stay in registers.
    auto edges = [&](uint32_t t) {
        for (int r = 0; r < Sets; ++r) {
            const uint32_t k0 = 2 * static_cast<uint32_t>(r);
            if (t >= 1 && t <= last && (t == k0 || t == k0 + 1)) {
                s0[r] = lanes_blend(pair[t - k0], lanes_load(st[0] + 4 * r), s0[r]);
                s1[r] = lanes_blend(pair[t - k0], lanes_load(st[1] + 4 * r), s1[r]);
            }
            if (t >= n && (t - n == k0 || t - n == k0 + 1)) {
                lanes_store(ended[0][t - n], s0[r]);
                lanes_store(ended[1][t - n], s1[r]);
            }
        }
    };
    // Sample t - last of each buffer was read at step t - last: writing it
    // after step t is in place safe.
    auto flush = [&](uint32_t from, uint32_t to) {
        for (uint32_t t = std::max(from, last); t < to; ++t) {
            a[t - last] = kept[t % kTile][outLane];
            b[t - last] = kept[t % kTile][outLane + 1];
        }
    };
    // The steady steps between the edges run without a branch, their
    // states in registers.
    auto run = [&](auto gained) {
        for (uint32_t t0 = 0; t0 < steps; t0 += kTile) {
            const uint32_t t1 = std::min(steps, t0 + kTile);
            uint32_t t = t0;
            for (; t < t1 && t <= last; ++t) {
                edges(t);
                step(t, gained);
            }
            for (; t < t1 && t < n; ++t)
                step(t, gained);
            for (; t < t1; ++t) {
                edges(t);
                step(t, gained);
            }
            flush(t0, t1);
        }
    };
    if (gains)
        run(std::true_type{});
    else
        run(std::false_type{});
    lanes_store(ended[0][last], s0[Sets - 1]);
    lanes_store(ended[1][last], s1[Sets - 1]);
    for (uint32_t l = 0; l < kLanes; ++l) {
        const uint32_t k = 2 * (l / 4) + (l % 4) / 2;
        if (k >= m)
            continue;
        float* state = ((l % 2) == 0 ? ca + k : cb + k)->state;
        float v0 = ended[0][k][l % 4], v1 = ended[1][k][l % 4];
        Guard(v0);
        Guard(v1);
        state[0] = v0;
        state[1] = v1;
    }
}

} // namespace

void BiquadChainPair(float* a, float* b, int32_t count, const ChainSection* chainA, const ChainSection* chainB,
                     int32_t sections)
{
    if (count <= 0 || a == nullptr || b == nullptr || chainA == nullptr || chainB == nullptr || sections < 1 ||
        sections > kChainPairMaxSections)
        return;
    const uint32_t n = static_cast<uint32_t>(count);
#if defined(QORTECH_AVX2)
    if (SimdLevel() == kSimdAvx2) {
        ChainPairAvx2(a, b, n, chainA, chainB, static_cast<uint32_t>(sections));
        return;
    }
#endif
    // Up to six sections (three lane sets) per wave, whose states then stay
    // in the sixteen registers; the next wave runs on what this one wrote.
    for (int32_t k = 0; k < sections; k += 6) {
        const uint32_t m = static_cast<uint32_t>(std::min(sections - k, 6));
        switch ((m + 1) / 2) {
        case 1: ChainPairWave<1>(a, b, n, chainA + k, chainB + k, m); break;
        case 2: ChainPairWave<2>(a, b, n, chainA + k, chainB + k, m); break;
        default: ChainPairWave<3>(a, b, n, chainA + k, chainB + k, m); break;
        }
    }
}

void BiquadCascadePair(float* a, float* b, int32_t count, const float* coefs, float* stateA, float* stateB,
                       int32_t sections)
{
    if (count <= 0 || a == nullptr || b == nullptr || coefs == nullptr || sections < 0 ||
        (sections > 0 && (stateA == nullptr || stateB == nullptr)))
        return;
    const uint32_t n = static_cast<uint32_t>(count);
    const size_t used = static_cast<size_t>(sections);
    size_t k = 0;
    for (; k + 2 <= used; k += 2)
        PairWave(a, b, n, coefs + 5 * k, stateA + 2 * k, stateB + 2 * k);
    if (k < used)
        PairSection(a, b, n, coefs + 5 * k, stateA + 2 * k, stateB + 2 * k);
    ScaleSamples(a, count, coefs[5 * used]);
    ScaleSamples(b, count, coefs[5 * used]);
}

void FirstOrderTdf2Pair(float* a, float* b, int32_t count, const float* coefs, float* stateA, float* stateB)
{
    if (count <= 0 || a == nullptr || b == nullptr || coefs == nullptr || stateA == nullptr || stateB == nullptr)
        return;
    // The lane form of the fixed-table engines' first-order section: b1 last.
    FirstOrderLanes section{splat(coefs[0]), splat(coefs[2]), splat(coefs[1]), lanes(stateA[0], stateB[0])};
    for (int32_t t = 0; t < count; ++t) {
        const Lanes y = section(lanes(a[t], b[t]));
        a[t] = lane<0>(y);
        b[t] = lane<1>(y);
    }
    stateA[0] = lane<0>(section.s);
    stateB[0] = lane<1>(section.s);
    Guard(stateA[0]);
    Guard(stateB[0]);
}

} // namespace qortech
