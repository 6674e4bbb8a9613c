#include "dsp/binaural_core.hpp"

#include "dsp/lanes.hpp"

#include <cmath>
#include <cstring>

namespace qortech {

namespace {

// delayed = the line's input D samples earlier, times g; the line then
// holds the last D inputs.
QORTECH_FORCE_INLINE void DelayScaled(float* line, uint32_t d, float* work, const float* x, float g, float* delayed,
                                      uint32_t n)
{
    std::memcpy(work, line, d * sizeof(float));
    std::memcpy(work + d, x, n * sizeof(float));
    for (uint32_t i = 0; i < n; ++i)
        delayed[i] = work[i] * g;
    std::memcpy(line, work + n, d * sizeof(float));
}

// L = A(L) + B(L), likewise R, Ls and Rs: the eight filters of the core as
// two groups of four lanes (front A, B on L, then on R; surround A, B on Ls,
// then on Rs). Every lane computes its form's formula in single precision,
// as the scalar formula does on each lane.
//
// The front filters take L + C and R + C. With Voxlift the centre first
// gains its lift, C = C + firstorder(C) * level, its LiftRunner stepping in
// the same loop.
template <BinauralForm Form>
struct CoreLanes {
    Lanes c0, c1, c2, c3, c4, h0, h1, h2, h3;

    CoreLanes(const BinauralCore& core, uint32_t first)
        : c0(Load(core.coef[0], first)), c1(Load(core.coef[1], first)), c2(Load(core.coef[2], first)),
          c3(Load(core.coef[3], first)), c4(Load(core.coef[4], first)), h0(Load(core.history[0], first)),
          h1(Load(core.history[1], first)), h2(Load(core.history[2], first)), h3(Load(core.history[3], first))
    {}
    static Lanes Load(const float* row, uint32_t first)
    {
        return lanes(row[first], row[first + 1], row[first + 2], row[first + 3]);
    }

    // The A + B sum of each channel, in lanes 0 and 2.
    Lanes operator()(Lanes x)
    {
        Lanes y;
        if constexpr (Form == BinauralForm::kDirect) {
            // h0 .. h3: x[n-1], x[n-2], y[n-1], y[n-2].
            y = c0 * x + c1 * h0 + c2 * h1 + c3 * h2 + c4 * h3;
            h1 = h0;
            h0 = x;
            h3 = h2;
            h2 = y;
        } else {
            // h0, h1: s0, s1.
            y = c0 * x + h0;
            h0 = c1 * x + h1 + c3 * y;
            h1 = c2 * x + c4 * y;
        }
        return y + lanes_pick<1, 0, 3, 2>(y);
    }

    // Store's flush on the lanes themselves: every cell below the floor
    // (or not a number) to +0.
    void Flush()
    {
        const Lanes floor = splat(kDenormalFloor);
        h0 = lanes_and(h0, lanes_mask_le(floor, lanes_abs(h0)));
        h1 = lanes_and(h1, lanes_mask_le(floor, lanes_abs(h1)));
        h2 = lanes_and(h2, lanes_mask_le(floor, lanes_abs(h2)));
        h3 = lanes_and(h3, lanes_mask_le(floor, lanes_abs(h3)));
    }

    // Every state cell below the floor (or not a number) is cleared after
    // each block the gate lets flush.
    void Store(BinauralCore& core, uint32_t first, bool flush) const
    {
        const Lanes rows[4] = {h0, h1, h2, h3};
        for (uint32_t j = 0; j < 4; ++j) {
            float v[4] = {lane<0>(rows[j]), lane<1>(rows[j]), lane<2>(rows[j]), lane<3>(rows[j])};
            for (uint32_t k = 0; k < 4; ++k)
                core.history[j][first + k] = !flush || std::fabs(v[k]) >= kDenormalFloor ? v[k] : 0.0f;
        }
    }
};

// One frame of the core filters: the centre (through Voxlift when Vox) into
// the front pair, and the surround pair.
template <bool Vox, class Front, class Surround>
QORTECH_FORCE_INLINE void CoreFrame(Front& front, Surround& surround, LiftRunner& lift, float* L, float* R, float* Ls,
                                    float* Rs, float* C, uint32_t i)
{
    float ctr = C[i];
    if constexpr (Vox) {
        ctr = ctr + lift(ctr);
        C[i] = ctr;
    }
    const float l = L[i] + ctr, r = R[i] + ctr;
    const Lanes f = front(lanes(l, l, r, r));
    const Lanes t = surround(lanes(Ls[i], Ls[i], Rs[i], Rs[i]));
    L[i] = lane<0>(f);
    R[i] = lane<2>(f);
    Ls[i] = lane<0>(t);
    Rs[i] = lane<2>(t);
}

template <BinauralForm Form, bool Vox>
QORTECH_FORCE_INLINE void CoreFilters(BinauralCore& core, float* L, float* R, float* Ls, float* Rs, float* C,
                                      LiftState* vox, float level, uint32_t n)
{
    CoreLanes<Form> front(core, kLaneLA), surround(core, kLaneLsA);
    LiftRunner lift = Vox ? LiftRunner(*vox, level) : LiftRunner();
    for (uint32_t i = 0; i < n; ++i)
        CoreFrame<Vox>(front, surround, lift, L, R, Ls, Rs, C, i);
    const bool flush = !core.gate || *core.gate;
    front.Store(core, kLaneLA, flush);
    surround.Store(core, kLaneLsA, flush);
    if constexpr (Vox) {
        lift.Store(*vox);
        lift_end_block(*vox);
    }
}

// CoreFilters over consecutive blocks, the states staying in the lanes:
// where a block with its ends flag ends, Store's flush on the lanes and the
// Voxlift state's end-of-block step.
template <BinauralForm Form, bool Vox>
QORTECH_FORCE_INLINE void CoreFiltersBlocks(BinauralCore& core, float* L, float* R, float* Ls, float* Rs, float* C,
                                            LiftState* vox, float level, const uint32_t* sizes, const bool* ends,
                                            uint32_t blocks)
{
    CoreLanes<Form> front(core, kLaneLA), surround(core, kLaneLsA);
    LiftRunner lift = Vox ? LiftRunner(*vox, level) : LiftRunner();
    uint32_t i = 0;
    for (uint32_t k = 0; k < blocks; ++k) {
        const uint32_t end = i + sizes[k];
        for (; i < end; ++i)
            CoreFrame<Vox>(front, surround, lift, L, R, Ls, Rs, C, i);
        if (!ends[k])
            continue;
        front.Flush();
        surround.Flush();
        if constexpr (Vox) {
            lift.Store(*vox);
            lift_end_block(*vox);
            lift.s = vox->s;
        }
    }
    front.Store(core, kLaneLA, false);
    surround.Store(core, kLaneLsA, false);
    if constexpr (Vox)
        lift.Store(*vox);
}

template <BinauralForm Form>
QORTECH_FORCE_INLINE void Filters(BinauralCore& core, float* L, float* R, float* Ls, float* Rs, float* C,
                                  LiftState* vox, float level, uint32_t n)
{
    if (vox)
        CoreFilters<Form, true>(core, L, R, Ls, Rs, C, vox, level, n);
    else
        CoreFilters<Form, false>(core, L, R, Ls, Rs, C, nullptr, 0.0f, n);
}

} // namespace

void binaural_core_load(BinauralCore& core, const float* const sets[4], uint32_t delay, InterauralDelayBlock& lines,
                        BinauralForm form)
{
    std::memset(&core, 0, sizeof core);
    core.delay = delay < kInterauralLineCapacity ? delay : kInterauralLineCapacity - 1;
    core.form = form;
    core.lines = &lines;
    std::memset(&lines, 0, sizeof lines);
    const float* lane[kCoreLanes] = {sets[0], sets[1], sets[0], sets[1], sets[2], sets[3], sets[2], sets[3]};
    for (uint32_t k = 0; k < kCoreLanes; ++k)
        for (uint32_t j = 0; j < 5; ++j)
            core.coef[j][k] = lane[k][j];
}

namespace {

QORTECH_FORCE_INLINE void Run(BinauralCore& core, float crossFeed, float* L, float* R, float* Ls, float* Rs, float* C,
                              const float* Sub, LiftState* vox, float voxLevel, BinauralScratch& sc, uint32_t n)
{
    const uint32_t d = core.delay;
    const float g = crossFeed;
    float* dL = sc.cross[0];
    float* dR = sc.cross[1];
    float* eL = sc.cross[2];
    float* eR = sc.cross[3];

    // The cross-fed copies are taken as the channels enter the core.
    DelayScaled(core.lines->line[kLineLeft], d, sc.history[0], L, g, dL, n);
    DelayScaled(core.lines->line[kLineRight], d, sc.history[1], R, g, dR, n);
    DelayScaled(core.lines->line[kLineLeftSurround], d, sc.history[2], Ls, g, eL, n);
    DelayScaled(core.lines->line[kLineRightSurround], d, sc.history[3], Rs, g, eR, n);
    if (core.form == BinauralForm::kTransposed)
        Filters<BinauralForm::kTransposed>(core, L, R, Ls, Rs, C, vox, voxLevel, n);
    else
        Filters<BinauralForm::kDirect>(core, L, R, Ls, Rs, C, vox, voxLevel, n);
    for (uint32_t i = 0; i < n; ++i) {
        const float sub = 0.71f * Sub[i];
        const float l = sub + L[i] + dR[i];
        const float r = sub + R[i] + dL[i];
        L[i] = Ls[i] + l + eR[i];
        R[i] = Rs[i] + r + eL[i];
    }
    if (core.gate && !*core.gate)
        return;
    const Lanes floor = splat(kDenormalFloor);
    for (auto& line : core.lines->line) {
        uint32_t i = 0;
        for (; i + 4 <= d; i += 4)
            lanes_store(line + i, lanes_flush_below(lanes_load(line + i), floor));
        for (; i < d; ++i)
            line[i] = std::fabs(line[i]) < kDenormalFloor ? 0.0f : line[i];
    }
}

QORTECH_FORCE_INLINE void RunBlocks(BinauralCore& core, float crossFeed, float* L, float* R, float* Ls, float* Rs,
                                    float* C, const float* Sub, LiftState* vox, float voxLevel, BinauralRunScratch& sc,
                                    const uint32_t* sizes, const bool* ends, uint32_t blocks)
{
    const uint32_t d = core.delay;
    uint32_t n = 0;
    for (uint32_t k = 0; k < blocks; ++k)
        n += sizes[k];
    const Lanes floor = splat(kDenormalFloor);
    // The cross-fed copies are taken as the channels enter the core; a
    // line's D samples at the end of a flushing block are those of the run
    // from there on, flushed where they lie.
    const float* inputs[4] = {L, R, Ls, Rs};
    const uint32_t lines[4] = {kLineLeft, kLineRight, kLineLeftSurround, kLineRightSurround};
    for (uint32_t j = 0; j < 4; ++j) {
        float* line = core.lines->line[lines[j]];
        float* work = sc.history[j];
        std::memcpy(work, line, d * sizeof(float));
        std::memcpy(work + d, inputs[j], n * sizeof(float));
        uint32_t e = 0;
        for (uint32_t k = 0; k < blocks; ++k) {
            e += sizes[k];
            if (!ends[k])
                continue;
            float* cells = work + e;
            uint32_t i = 0;
            for (; i + 4 <= d; i += 4)
                lanes_store(cells + i, lanes_flush_below(lanes_load(cells + i), floor));
            for (; i < d; ++i)
                cells[i] = std::fabs(cells[i]) < kDenormalFloor ? 0.0f : cells[i];
        }
        float* delayed = sc.cross[j];
        for (uint32_t i = 0; i < n; ++i)
            delayed[i] = work[i] * crossFeed;
        std::memcpy(line, work + n, d * sizeof(float));
    }
    const float* dL = sc.cross[0];
    const float* dR = sc.cross[1];
    const float* eL = sc.cross[2];
    const float* eR = sc.cross[3];
    if (core.form == BinauralForm::kTransposed) {
        if (vox)
            CoreFiltersBlocks<BinauralForm::kTransposed, true>(core, L, R, Ls, Rs, C, vox, voxLevel, sizes, ends,
                                                               blocks);
        else
            CoreFiltersBlocks<BinauralForm::kTransposed, false>(core, L, R, Ls, Rs, C, nullptr, 0.0f, sizes, ends,
                                                                blocks);
    } else {
        if (vox)
            CoreFiltersBlocks<BinauralForm::kDirect, true>(core, L, R, Ls, Rs, C, vox, voxLevel, sizes, ends, blocks);
        else
            CoreFiltersBlocks<BinauralForm::kDirect, false>(core, L, R, Ls, Rs, C, nullptr, 0.0f, sizes, ends, blocks);
    }
    for (uint32_t i = 0; i < n; ++i) {
        const float sub = 0.71f * Sub[i];
        const float l = sub + L[i] + dR[i];
        const float r = sub + R[i] + dL[i];
        L[i] = Ls[i] + l + eR[i];
        R[i] = Rs[i] + r + eL[i];
    }
}

#if defined(QORTECH_AVX2)
QORTECH_AVX2_TARGET void RunBlocksAvx2(BinauralCore& core, float crossFeed, float* L, float* R, float* Ls, float* Rs,
                                       float* C, const float* Sub, LiftState* vox, float voxLevel,
                                       BinauralRunScratch& sc, const uint32_t* sizes, const bool* ends, uint32_t blocks)
{
    RunBlocks(core, crossFeed, L, R, Ls, Rs, C, Sub, vox, voxLevel, sc, sizes, ends, blocks);
}
#endif

#if defined(QORTECH_AVX2)
// The same core in AVX2 encoding (the operations per lane are the baseline's).
QORTECH_AVX2_TARGET void RunAvx2(BinauralCore& core, float crossFeed, float* L, float* R, float* Ls, float* Rs,
                                 float* C, const float* Sub, LiftState* vox, float voxLevel, BinauralScratch& sc,
                                 uint32_t n)
{
    Run(core, crossFeed, L, R, Ls, Rs, C, Sub, vox, voxLevel, sc, n);
}
#endif

} // namespace

void binaural_core_run(BinauralCore& core, float crossFeed, float* L, float* R, float* Ls, float* Rs, float* C,
                       const float* Sub, LiftState* vox, float voxLevel, BinauralScratch& sc, uint32_t n)
{
#if defined(QORTECH_AVX2)
    if (SimdLevel() == kSimdAvx2) {
        RunAvx2(core, crossFeed, L, R, Ls, Rs, C, Sub, vox, voxLevel, sc, n);
        return;
    }
#endif
    Run(core, crossFeed, L, R, Ls, Rs, C, Sub, vox, voxLevel, sc, n);
}

void binaural_core_run_blocks(BinauralCore& core, float crossFeed, float* L, float* R, float* Ls, float* Rs, float* C,
                              const float* Sub, LiftState* vox, float voxLevel, BinauralRunScratch& sc,
                              const uint32_t* sizes, const bool* ends, uint32_t blocks)
{
#if defined(QORTECH_AVX2)
    if (SimdLevel() == kSimdAvx2) {
        RunBlocksAvx2(core, crossFeed, L, R, Ls, Rs, C, Sub, vox, voxLevel, sc, sizes, ends, blocks);
        return;
    }
#endif
    RunBlocks(core, crossFeed, L, R, Ls, Rs, C, Sub, vox, voxLevel, sc, sizes, ends, blocks);
}

} // namespace qortech
