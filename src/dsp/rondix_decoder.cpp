#include "dsp/rondix_decoder.hpp"

#include "dsp/lanes.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace qortech {

namespace {

void BuildFlushList(DecoderState& st)
{
    denormal_sweep_clear(st.sweep);
    auto add = [&](float& cell) { denormal_sweep_add(st.sweep, &cell); };
    if (st.form == kRondixModuleForm) {
        // The output history of each direct-form filter.
        for (auto* f : {&st.detectorF1[0], &st.detectorF1[1], &st.detectorF2[0], &st.detectorF2[1], &st.centreHighPass,
                        &st.surroundA, &st.surroundB})
            add(f->y1);
        for (auto* b : {&st.cancelLeft[0], &st.cancelLeft[1], &st.cancelRight[0], &st.cancelRight[1], &st.subLowPass[0],
                        &st.subLowPass[1], &st.rearLeft, &st.rearRight})
            add(b->y1);
        return;
    }
    auto addFirst = [&](DirectFirstOrderState& f) {
        add(f.x1);
        add(f.y1);
    };
    auto addBiquad = [&](DirectBiquadState& b) {
        add(b.x1);
        add(b.x2);
        add(b.y1);
        add(b.y2);
    };
    for (auto& f : st.detectorF1)
        addFirst(f);
    for (auto& f : st.detectorF2)
        addFirst(f);
    addFirst(st.centreHighPass);
    addFirst(st.surroundA);
    addFirst(st.surroundB);
    for (auto& b : st.cancelLeft)
        addBiquad(b);
    for (auto& b : st.cancelRight)
        addBiquad(b);
    for (auto& b : st.subLowPass)
        addBiquad(b);
    addBiquad(st.rearLeft);
    addBiquad(st.rearRight);
    // The recursive smoothers of the sequencer decay towards zero on silence.
    for (float* cell : {&st.rlS, &st.fbS, &st.bkS, &st.fbA, &st.rlA, &st.bkA, &st.zS})
        add(*cell);
}

// Every cell of count contiguous state words below the floor zeroed (a NaN
// stays), four at a time.
QORTECH_FORCE_INLINE void FlushRun(float* cells, uint32_t count)
{
    const Lanes floor = splat(kDenormalFloor);
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4)
        lanes_store(cells + i, lanes_flush_below(lanes_load(cells + i), floor));
    for (; i < count; ++i)
        cells[i] = std::fabs(cells[i]) < kDenormalFloor ? 0.0f : cells[i];
}

// x[0..n-1] = 0 as plain vector stores (no string store to start up).
QORTECH_FORCE_INLINE void ZeroRun(float* x, uint32_t n)
{
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4)
        lanes_store(x + i, lanes_zero());
    for (; i < n; ++i)
        x[i] = 0.0f;
}

QORTECH_FORCE_INLINE void FlushCell(float& cell) { cell = std::fabs(cell) < kDenormalFloor ? 0.0f : cell; }

// The whole flush list of the form, on the state records themselves (the
// list's cells, in runs where they lie side by side): what
// denormal_sweep_all does, without the walk over the list.
QORTECH_FORCE_INLINE void FlushAll(DecoderState& st)
{
    if (!denormal_sweep_open(st.sweep))
        return;
    if (st.form == kRondixModuleForm) {
        for (auto* f : {&st.detectorF1[0], &st.detectorF1[1], &st.detectorF2[0], &st.detectorF2[1], &st.centreHighPass,
                        &st.surroundA, &st.surroundB})
            FlushCell(f->y1);
        for (auto* b : {&st.cancelLeft[0], &st.cancelLeft[1], &st.cancelRight[0], &st.cancelRight[1], &st.subLowPass[0],
                        &st.subLowPass[1], &st.rearLeft, &st.rearRight})
            FlushCell(b->y1);
        return;
    }
    // The four detectors' words, then the matrix filters' from the centre
    // high-pass to the right rear shaping filter.
    static_assert(offsetof(DecoderState, detectorF2) == offsetof(DecoderState, detectorF1) + 4 * sizeof(float));
    static_assert(offsetof(DecoderState, rearRight) == offsetof(DecoderState, centreHighPass) +
                                                           3 * sizeof(DirectFirstOrderState) +
                                                           7 * sizeof(DirectBiquadState));
    FlushRun(&st.detectorF1[0].x1, 8);
    FlushRun(&st.centreHighPass.x1, 3 * 2 + 8 * 4);
    for (float* cell : {&st.rlS, &st.fbS, &st.bkS, &st.fbA, &st.rlA, &st.bkA, &st.zS})
        FlushCell(*cell);
}

// The detectors in one pass: F1 (and with the full-surround flag F2) on
// both inputs, each magnitude added to its accumulator, which is handed over
// (latched and restarted) at the sample whose cycle position is the
// detector's own, so each latched sum covers the P samples before it.
template <bool Full>
QORTECH_FORCE_INLINE void RunDetectors(DecoderState& st, const float* left, const float* right, uint32_t n)
{
    const DecoderRateTable& t = *st.table;
    const uint32_t period = static_cast<uint32_t>(st.period);
    const uint32_t pos0 = static_cast<uint32_t>(st.position);
    // Hand-over positions are 0..5, so within a block they fall on
    // consecutive samples starting at the one of position 0 (or wrap).
    uint32_t at[kDetectorCount];
    uint32_t first = n;
    for (uint32_t d = 0; d < kDetectorCount; ++d) {
        // (d + period - pos0) mod period: the sum lies below twice the
        // period, so one conditional step (no division).
        const uint32_t x = d + period - pos0;
        at[d] = x >= period ? x - period : x;
        first = std::min(first, at[d]);
    }
    // F1 on (L, R) and F2 on (L, R) as the four lanes (yl, yr, zl, zr); the
    // accumulators ER, EL, ES and ED as one lane set, E2R and E2L as lanes 0
    // and 1 of another. |yr|, |yl|, |yl + yr| and |yl - yr| come from
    // (yr, yl, yl, yl) + (-0, -0, yr, -yr): x + -0 is x, and yl + -yr is
    // yl - yr.
    const DirectFirstOrderCoefs& f = t.detectorF1;
    const DirectFirstOrderCoefs& g = t.detectorF2;
    const Lanes a0 = lanes(f.c[0], f.c[0], g.c[0], g.c[0]);
    const Lanes a1 = lanes(f.c[1], f.c[1], g.c[1], g.c[1]);
    const Lanes a2 = lanes(f.c[2], f.c[2], g.c[2], g.c[2]);
    Lanes x1 = lanes(st.detectorF1[0].x1, st.detectorF1[1].x1, st.detectorF2[0].x1, st.detectorF2[1].x1);
    Lanes y1 = lanes(st.detectorF1[0].y1, st.detectorF1[1].y1, st.detectorF2[0].y1, st.detectorF2[1].y1);
    const Lanes high = lanes_mask_high_half();
    const Lanes signs = lanes(-0.0f, -0.0f, 0.0f, -0.0f);
    float acc[kDetectorCount];
    std::memcpy(acc, st.accumulator, sizeof acc);
    Lanes acc4 = lanes_load(acc + kSumER);
    Lanes acc2 = lanes(acc[kSumE2R], acc[kSumE2L]);
    for (uint32_t i = 0; i < n; ++i) {
        const Lanes x = lanes(left[i], right[i], left[i], right[i]);
        const Lanes y = a0 * x + a1 * x1 + a2 * y1;
        x1 = x;
        y1 = y;
        if (i - first < kDetectorCount) {
            lanes_store(acc + kSumER, acc4);
            acc[kSumE2R] = lane<0>(acc2);
            acc[kSumE2L] = lane<1>(acc2);
            for (uint32_t d = 0; d < kDetectorCount; ++d)
                if (at[d] == i) {
                    st.sum[d] = acc[d];
                    acc[d] = 0.0f;
                }
            acc4 = lanes_load(acc + kSumER);
            acc2 = lanes(acc[kSumE2R], acc[kSumE2L]);
        }
        if constexpr (Full)
            acc2 = acc2 + lanes_abs(lanes_pick<3, 2, 3, 2>(y)); // E2R + |zr|, E2L + |zl|
        const Lanes v = lanes_pick<1, 0, 0, 0>(y) + lanes_xor(lanes_and(lanes_pick<1, 1, 1, 1>(y), high), signs);
        acc4 = acc4 + lanes_abs(v);
    }
    lanes_store(acc + kSumER, acc4);
    acc[kSumE2R] = lane<0>(acc2);
    acc[kSumE2L] = lane<1>(acc2);
    if constexpr (!Full) {
        // Without the flag the rear sums stay 0.
        acc[kSumE2R] = acc[kSumE2L] = 0.0f;
        st.sum[kSumE2R] = st.sum[kSumE2L] = 0.0f;
    }
    std::memcpy(st.accumulator, acc, sizeof acc);
    st.detectorF1[0] = {lane<0>(x1), lane<0>(y1)};
    st.detectorF1[1] = {lane<1>(x1), lane<1>(y1)};
    if constexpr (Full) {
        st.detectorF2[0] = {lane<2>(x1), lane<2>(y1)};
        st.detectorF2[1] = {lane<3>(x1), lane<3>(y1)};
    }
}

} // namespace

void rondix_decoder_reset(DecoderState& st, CenterSpreaderState& spreader, const AllPassSection* spreaderSections)
{
    const DecoderRateTable* table = st.table;
    const RondixDecoderForm form = st.form;
    const int32_t period = st.period, ramp = st.ramp;
    const float rampF = st.rampF, rampReciprocal = st.rampReciprocal, inputScale = st.inputScale;
    std::memset(&st, 0, sizeof st);
    st.table = table;
    st.form = form;
    st.period = period;
    st.ramp = ramp;
    st.rampF = rampF;
    st.rampReciprocal = rampReciprocal;
    st.inputScale = inputScale;
    st.zsRise[0] = 0.25622857f;
    st.zsRise[1] = 0.74377143f;
    st.zsFall[0] = 0.0072682858f;
    st.zsFall[1] = 0.99273169f;
    BuildFlushList(st);
    center_spreader_reset(spreader, spreaderSections);
}

void rondix_decoder_prepare(DecoderState& st, CenterSpreaderState& spreader, uint32_t bucket, RondixDecoderForm form,
                            const AllPassSection* spreaderSections)
{
    const DecoderRateTable& t = kDecoderRateTables[RondixRateIndex(bucket)];
    st.table = &t;
    st.form = form;
    st.period = t.period;
    st.ramp = t.ramp;
    st.rampF = static_cast<float>(t.ramp);
    st.rampReciprocal = 1.0f / st.rampF;
    rondix_decoder_reset(st, spreader, spreaderSections);
}

namespace {

// 5. The sequencer, one step per sample; each sample keeps its gains.
// Only positions 22 to N+22 move the current gains, so the ramp and the
// idle tail of each cycle run as whole segments.
QORTECH_FORCE_INLINE void SteerGains(DecoderState& st, uint32_t mode, bool full, float* const* gains, uint32_t n)
{
    const int32_t rampEnd = st.ramp + 22;
    for (uint32_t i = 0; i < n;) {
        const int32_t pos = st.position;
        if (pos < 23) {
            rondix_sequencer_step(st, mode, full);
            for (uint32_t g = 0; g < kSteeringGainCount; ++g)
                gains[g][i] = st.current[g];
            ++i;
            continue;
        }
        const bool ramping = pos <= rampEnd;
        const int32_t segmentEnd = ramping ? rampEnd + 1 : st.period;
        const uint32_t m = std::min(n - i, static_cast<uint32_t>(segmentEnd - pos));
        if (ramping) {
            // The nine gains as lanes 0-3, 4-7 and 8 of three lane sets, each
            // sample's sum the scalar one; four samples' sets transposed
            // into four samples of each gain.
            static_assert(kSteeringGainCount == 9);
            Lanes c0 = lanes_load(st.current), c1 = lanes_load(st.current + 4), c2 = splat(st.current[8]);
            const Lanes i0 = lanes_load(st.increment), i1 = lanes_load(st.increment + 4), i2 = splat(st.increment[8]);
            uint32_t j = i;
            for (; j + 4 <= i + m; j += 4) {
                Lanes a[4], b[4], c[4];
                for (uint32_t k = 0; k < 4; ++k) {
                    c0 = c0 + i0;
                    c1 = c1 + i1;
                    c2 = c2 + i2;
                    a[k] = c0;
                    b[k] = c1;
                    c[k] = c2;
                }
                lanes_transpose(a[0], a[1], a[2], a[3]);
                lanes_transpose(b[0], b[1], b[2], b[3]);
                for (uint32_t g = 0; g < 4; ++g) {
                    lanes_store(gains[g] + j, a[g]);
                    lanes_store(gains[4 + g] + j, b[g]);
                }
                lanes_store(gains[8] + j, lanes(lane<0>(c[0]), lane<0>(c[1]), lane<0>(c[2]), lane<0>(c[3])));
            }
            float cur[12];
            lanes_store(cur, c0);
            lanes_store(cur + 4, c1);
            lanes_store(cur + 8, c2);
            for (; j < i + m; ++j)
                for (uint32_t g = 0; g < kSteeringGainCount; ++g) {
                    cur[g] = cur[g] + st.increment[g];
                    gains[g][j] = cur[g];
                }
            std::memcpy(st.current, cur, sizeof st.current);
        } else {
            for (uint32_t g = 0; g < kSteeringGainCount; ++g)
                std::fill(gains[g] + i, gains[g] + i + m, st.current[g]);
        }
        const int32_t next = pos + static_cast<int32_t>(m);
        st.position = next >= st.period ? 0 : next;
        i += m;
    }
}

// 6. The front pair: the cross-channel cancellation (above the crossover
// only with full surround, then the rear variant's centre duck) and the
// front gain.
QORTECH_FORCE_INLINE void FrontMatrix(const DecoderRateTable& t, DecoderState& st, uint32_t mode, bool full,
                                      const float* left, const float* right, DecoderScratch& sc,
                                      const float* const* gains, float* const* out, uint32_t n)
{
    const bool cinema = RondixCinemaType(mode);
    const bool rear = (mode & kRondixRear) != 0;
    const float* gF = gains[kGainFront];
    const float* g0 = gains[kGainCancelRight];
    const float* g1 = gains[kGainCancelLeft];
    const float* gC = gains[kGainCentre];
    float* oL = out[kWorkL];
    float* oR = out[kWorkR];

    if (cinema && full) {
        // The cancellation acts above the crossover only.
        float* tl = sc.t[0];
        float* tr = sc.t[1];
        float* lp = sc.t[2];
        for (uint32_t i = 0; i < n; ++i) {
            tl[i] = -g1[i] * right[i];
            tr[i] = -g0[i] * left[i];
        }
        direct_biquad_process(t.cancelLowPass, st.cancelRight[0], tr, lp, n);
        direct_biquad_process(t.cancelLowPass, st.cancelRight[1], lp, lp, n);
        for (uint32_t i = 0; i < n; ++i)
            oR[i] = right[i] + tr[i] - lp[i];
        direct_biquad_process(t.cancelLowPass, st.cancelLeft[0], tl, lp, n);
        direct_biquad_process(t.cancelLowPass, st.cancelLeft[1], lp, lp, n);
        for (uint32_t i = 0; i < n; ++i)
            oL[i] = left[i] + tl[i] - lp[i];
        if (rear)
            for (uint32_t i = 0; i < n; ++i) {
                const float f = 1.0f - 0.6f * gC[i];
                oL[i] = oL[i] * f;
                oR[i] = oR[i] * f;
            }
        for (uint32_t i = 0; i < n; ++i) {
            oL[i] = oL[i] * gF[i];
            oR[i] = oR[i] * gF[i];
        }
    } else if (cinema) {
        // Four samples at a time (the outputs may share no buffer with the
        // inputs, which the compiler cannot tell).
        uint32_t i = 0;
        for (; i + 4 <= n; i += 4) {
            const Lanes l = lanes_load(left + i), r = lanes_load(right + i), f = lanes_load(gF + i);
            lanes_store(oL + i, (l - lanes_load(g1 + i) * r) * f);
            lanes_store(oR + i, (r - lanes_load(g0 + i) * l) * f);
        }
        for (; i < n; ++i) {
            const float l = left[i], r = right[i];
            oL[i] = (l - g1[i] * r) * gF[i];
            oR[i] = (r - g0[i] * l) * gF[i];
        }
    } else {
        for (uint32_t i = 0; i < n; ++i) {
            oL[i] = left[i] * gF[i];
            oR[i] = right[i] * gF[i];
        }
    }
}

// The centre (high-passed unless bypassed) and the surrounds: one signal and
// the two side gains, or with full surround the finished pair (the rear
// variant shaped, else the low-passed sub beside it).
QORTECH_FORCE_INLINE void CentreAndSurrounds(const RondixDecoderSettings& s, const DecoderRateTable& t,
                                             DecoderState& st, DecoderScratch& sc, const float* const* gains,
                                             float* const* out, uint32_t n)
{
    const bool full = s.fullSurround != 0;
    const bool rear = (s.mode & kRondixRear) != 0;
    const float* gC = gains[kGainCentre];
    const float* gS = gains[kGainSurround];
    const float* gLs = gains[kGainLs];
    const float* gRs = gains[kGainRs];
    float* oLs = out[kWorkLs];
    float* oRs = out[kWorkRs];
    float* oC = out[kWorkC];
    float* oSub = out[kWorkSub];
    for (uint32_t i = 0; i < n; ++i)
        oC[i] = sc.x5[i] * gC[i];
    if (s.centreFilterBypass == 0)
        direct_first_order_process(t.centreHighPass, st.centreHighPass, oC, oC, n);

    if (!full) {
        // The surround leaves as one signal plus the two side gains (which
        // the sequencer wrote into Ls and Rs).
        for (uint32_t i = 0; i < n; ++i)
            oSub[i] = sc.x4[i] * gS[i];
    } else {
        float* sur = sc.t[0];
        for (uint32_t i = 0; i < n; ++i)
            sur[i] = sc.x4[i] * gS[i];
        const float* gX1 = gains[kGainCrossA];
        const float* gX2 = gains[kGainCrossB];
        float* sa = sc.t[1];
        float* sb = sc.t[2];
        direct_first_order_process(t.surroundA, st.surroundA, sur, sa, n);
        direct_first_order_process(t.surroundB, st.surroundB, sur, sb, n);
        for (uint32_t i = 0; i < n; ++i) {
            oLs[i] = sb[i] * gLs[i] + sa[i] * gX1[i];
            oRs[i] = sa[i] * gX2[i] + sb[i] * gRs[i];
        }
        if (rear) {
            direct_biquad_process(t.rearShaping, st.rearLeft, oLs, oLs, n);
            direct_biquad_process(t.rearShaping, st.rearRight, oRs, oRs, n);
            for (uint32_t i = 0; i < n; ++i) {
                oLs[i] = oLs[i] * 0.56f;
                oRs[i] = oRs[i] * 0.56f;
            }
            ZeroRun(oSub, n);
        } else {
            direct_biquad_process(t.subLowPass, st.subLowPass[0], sc.x5, oSub, n);
            direct_biquad_process(t.subLowPass, st.subLowPass[1], oSub, oSub, n);
        }
    }
}

QORTECH_FORCE_INLINE void Decode(const RondixDecoderSettings& s, DecoderState& st, float* left, float* right,
                                 float* const* out, DecoderScratch& sc, uint32_t n)
{
    const DecoderRateTable& t = *st.table;
    const uint32_t mode = s.mode;
    const bool full = s.fullSurround != 0;
    const bool module = st.form == kRondixModuleForm;

    // 1. Input scale and 2. the mono spreader, in the form's order (the
    // right input is unused in Mono mode).
    const float k = st.inputScale;
    auto scale = [&] {
        for (uint32_t i = 0; i < n; ++i) {
            left[i] = left[i] * k;
            right[i] = right[i] * k;
        }
    };
    if (!module)
        scale();
    if (mode & kRondixMono)
        center_spreader_process(*s.spreader, *s.spreader->link, left, left, right, n);
    if (module)
        scale();

    // 3. Split (only the sums feed the matrix; the detectors read L and R).
    if (module) {
        for (uint32_t i = 0; i < n; ++i) {
            sc.x4[i] = 0.8f * (left[i] - right[i]);
            sc.x5[i] = 0.8f * (left[i] + right[i]);
        }
    } else {
        for (uint32_t i = 0; i < n; ++i) {
            sc.x4[i] = 0.8f * left[i] - 0.8f * right[i];
            sc.x5[i] = 0.8f * left[i] + 0.8f * right[i];
        }
    }

    // 4. Detectors.
    if (full)
        RunDetectors<true>(st, left, right, n);
    else
        RunDetectors<false>(st, left, right, n);

    // Each sample's steering gains; without the full-surround flag the side
    // gains go straight to their outputs.
    float* gains[kSteeringGainCount];
    for (uint32_t g = 0; g < kSteeringGainCount; ++g)
        gains[g] = sc.gains[g];
    if (!full) {
        gains[kGainLs] = out[kWorkLs];
        gains[kGainRs] = out[kWorkRs];
    }
    SteerGains(st, mode, full, gains, n);
    FrontMatrix(t, st, mode, full, left, right, sc, gains, out, n);
    CentreAndSurrounds(s, t, st, sc, gains, out, n);

    float* oL = out[kWorkL];
    float* oR = out[kWorkR];
    float* oC = out[kWorkC];
    float* oS = out[kWorkS];
    if (s.centreFoldDown) {
        for (uint32_t i = 0; i < n; ++i) {
            const float c = 0.71f * oC[i];
            oL[i] = oL[i] + c;
            oR[i] = oR[i] + c;
        }
        ZeroRun(oC, n);
    }
    ZeroRun(oS, n);

    // 7. Flush: the whole list on ordinary blocks, one cell on very short
    // ones (the module's form: the whole list always; behind a gate, the
    // whole list at the end of each grid block, which is an ordinary one).
    if (n >= 3 || module || st.sweep.gate)
        FlushAll(st);
    else
        denormal_sweep_step(st.sweep);
}

#if defined(QORTECH_AVX2)
// The same steps in AVX2 encoding (the operations per lane are the baseline's).
QORTECH_AVX2_TARGET void DecodeAvx2(const RondixDecoderSettings& s, DecoderState& st, float* left, float* right,
                                    float* const* out, DecoderScratch& sc, uint32_t n)
{
    Decode(s, st, left, right, out, sc, n);
}
#endif

} // namespace

void rondix_decode(const RondixDecoderSettings& s, DecoderState& st, float* left, float* right, float* const* out,
                   DecoderScratch& sc, uint32_t n)
{
#if defined(QORTECH_AVX2)
    if (SimdLevel() == kSimdAvx2) {
        DecodeAvx2(s, st, left, right, out, sc, n);
        return;
    }
#endif
    Decode(s, st, left, right, out, sc, n);
}

void rondix_decoder_surround_pair(float* const* out, uint32_t n)
{
    float* ls = out[kWorkLs];
    float* rs = out[kWorkRs];
    float* sub = out[kWorkSub];
    for (uint32_t i = 0; i < n; ++i) {
        ls[i] = ls[i] * sub[i];
        rs[i] = -(sub[i] * rs[i]);
        sub[i] = 0.0f;
    }
}

} // namespace qortech
