#include "dsp/delay_line_core.hpp"

#include "dsp/lanes.hpp"
#include "framework/simd.hpp"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace qortech {
namespace {

constexpr int32_t kLength = static_cast<int32_t>(kDelayLineLength);

inline uint32_t Wrap(int32_t p)
{
    int32_t r = p % kLength;
    if (r < 0)
        r += kLength;
    return static_cast<uint32_t>(r);
}

// (1 - a)*new + a*old, a the attack coefficient on a rise, else the release.
inline float Smooth(float value, float previous, float attack, float release)
{
    const float a = value > previous ? attack : release;
    return (1.0f - a) * value + a * previous;
}

inline float Clamp(float x, float lo, float hi)
{
    if (x < lo)
        return lo;
    if (x > hi)
        return hi;
    return x;
}

float NearFieldShape(float g, float limit)
{
    if (g > limit)
        return limit;
    if (g >= 1.0f && g < 1.25f)
        return 1.25f;
    if (g > 0.8f && g < 1.0f)
        return 0.8f;
    if (g < 0.2f)
        return 0.2f;
    return g;
}

float Compensation(float offset)
{
    float c;
    if (offset >= 0.0f)
        c = std::pow(std::floor(offset + 1.0f), 0.2f);
    else
        c = 1.0f / std::pow(std::floor(-offset + 1.0f), 0.2f);
    return Clamp(c, 0.5f, 2.0f);
}

// The output section and its two states, in the owner's form.
struct OutputSection {
    float k0, k1, k2, k3, k4;
};
struct OutputState {
    float s0, s1;
};

template <DelayOutputForm Form>
QORTECH_FORCE_INLINE float OutputStep(const OutputSection& c, OutputState& st, float x)
{
    if constexpr (Form == DelayOutputForm::kSection) {
        const float y = c.k0 * x + st.s0;
        st.s0 = c.k1 * y + c.k2 * x + st.s1;
        st.s1 = c.k3 * y + c.k4 * x;
        return y;
    } else {
        const float y = c.k0 * x + st.s0;
        st.s0 = c.k1 * x + st.s1 + c.k3 * y;
        st.s1 = c.k2 * x + c.k4 * y;
        return y;
    }
}

// One run of frames within which no line position wraps: the read taps,
// the write positions, the running values and the per-window gains. `span`
// is the longest chunk of frames whose tap reads may be taken before the
// chunk's C and D writes and after its A and B writes (see TapSpan).
struct SegmentTaps {
    const float *aOld, *aNew, *aFix, *bOld, *bNew, *bFix, *cOld, *cNew, *dOld, *dNew;
    float *aW, *bW, *cW, *dW;
    uint32_t span;
};
struct SegmentState {
    float sum, dif, el, er, fade;
    OutputState bl, br;
};
struct SegmentGains {
    float g2L, g2R, r2L, r2R, kL, kR, cL, cR;
};

constexpr uint32_t kChunk = 16;

// k <= 16 floats from src to dst, four at a time and the rest one by one (a
// plain loop here becomes a string copy, slow to start for so few).
QORTECH_FORCE_INLINE void CopyFrames(float* dst, const float* src, uint32_t k)
{
    uint32_t j = 0;
    for (; j + 4 <= k; j += 4)
        lanes_store(dst + j, lanes_load(src + j));
    switch (k - j) {
    case 3: dst[j + 2] = src[j + 2]; [[fallthrough]];
    case 2: dst[j + 1] = src[j + 1]; [[fallthrough]];
    case 1: dst[j] = src[j]; break;
    default: break;
    }
}

// The output section on left and right as lanes 0 and 1, each lane's
// arithmetic that of OutputStep.
struct OutputLanes {
    Lanes k0, k1, k2, k3, k4;
};

template <DelayOutputForm Form>
QORTECH_FORCE_INLINE Lanes OutputStepLanes(const OutputLanes& c, Lanes& s0, Lanes& s1, Lanes x)
{
    if constexpr (Form == DelayOutputForm::kSection) {
        const Lanes y = c.k0 * x + s0;
        s0 = c.k1 * y + c.k2 * x + s1;
        s1 = c.k3 * y + c.k4 * x;
        return y;
    } else {
        const Lanes y = c.k0 * x + s0;
        s0 = c.k1 * x + s1 + c.k3 * y;
        s1 = c.k2 * x + c.k4 * y;
        return y;
    }
}

// Steps 2 to 9 of the frame (and the energy sums when accumulate is set);
// the near-field branch and the compensation are fixed for the run. The
// frames go in chunks: the inputs into lines A and B, every tap read, the
// values written to C and D and the energy products as loops across the
// chunk's frames (no frame's reads depend on another frame of the chunk, see
// TapSpan), then the sums and the output sections (left and right as two
// lanes) frame by frame. Each value is the frame's own formula in its order.
template <DelayOutputForm Form, bool NearL, bool NearR, bool Compensate>
QORTECH_FORCE_INLINE void SegmentBody(const SegmentTaps& p, SegmentState& st, const SegmentGains& g,
                                      const OutputSection& q, float* left, float* right, uint32_t m, bool accumulate)
{
    float sum = st.sum, dif = st.dif, el = st.el, er = st.er, fade = st.fade;
    const OutputLanes c = {splat(q.k0), splat(q.k1), splat(q.k2), splat(q.k3), splat(q.k4)};
    Lanes s0 = lanes(st.bl.s0, st.br.s0), s1 = lanes(st.bl.s1, st.br.s1);
    const Lanes comp = lanes(g.cL, g.cR);
    const uint32_t span = p.span < kChunk ? p.span : kChunk;
    for (uint32_t j0 = 0; j0 < m; j0 += span) {
        const uint32_t k = m - j0 < span ? m - j0 : span;
        float* const xl = left + j0;
        float* const xr = right + j0;
        CopyFrames(p.aW + j0, xl, k);
        CopyFrames(p.bW + j0, xr, k);
        float fd[kChunk];
        if (fade < 1.0f) {
            for (uint32_t j = 0; j < k; ++j) {
                fd[j] = fade;
                if (fade < 1.0f)
                    fade = fade + 0.1f;
            }
        } else {
            for (uint32_t j = 0; j < k; ++j)
                fd[j] = fade;
        }
        const float *aOld = p.aOld + j0, *aNew = p.aNew + j0, *aFix = p.aFix + j0;
        const float *bOld = p.bOld + j0, *bNew = p.bNew + j0, *bFix = p.bFix + j0;
        const float *cOld = p.cOld + j0, *cNew = p.cNew + j0, *dOld = p.dOld + j0, *dNew = p.dNew + j0;
        float vl[kChunk] = {}, vr[kChunk] = {};
        for (uint32_t j = 0; j < k; ++j) {
            const float f = fd[j];
            const float yL = (1.0f - f) * aOld[j] + f * aNew[j];
            const float yR = (1.0f - f) * bOld[j] + f * bNew[j];
            const float uL = NearL ? g.g2L * yL + aFix[j] : g.r2L * aFix[j] + yL;
            const float uR = NearR ? g.g2R * yR + bFix[j] : g.r2R * bFix[j] + yR;
            const float tL = (1.0f - f) * cOld[j] + f * cNew[j];
            const float tR = (1.0f - f) * dOld[j] + f * dNew[j];
            vl[j] = uL - g.kL * tL;
            vr[j] = uR - g.kR * tR;
        }
        CopyFrames(p.cW + j0, vl, k);
        CopyFrames(p.dW + j0, vr, k);
        float ss[kChunk], dd[kChunk], ll[kChunk], rr[kChunk];
        if (accumulate) {
            for (uint32_t j = 0; j < k; ++j) {
                const float xL = xl[j], xR = xr[j];
                const float a = xL + xR, d = xL - xR;
                ss[j] = a * a;
                dd[j] = d * d;
                ll[j] = xL * xL;
                rr[j] = xR * xR;
            }
            for (uint32_t j = 0; j < k; ++j) {
                sum += ss[j];
                dif += dd[j];
                el += ll[j];
                er += rr[j];
            }
        }
        // (vl, vr) pairs in, each frame's (left, right) out as it is made.
        float v[2 * kChunk];
        for (uint32_t j = 0; j < k; j += 4) {
            const Lanes a = lanes_load(vl + j), b = lanes_load(vr + j);
            lanes_store(v + 2 * j, lanes_interleave(a, b));
            lanes_store(v + 2 * j + 4, lanes_interleave_high(a, b));
        }
        for (uint32_t j = 0; j < k; ++j) {
            Lanes y = OutputStepLanes<Form>(c, s0, s1, lanes_load_pair(v + 2 * j));
            if (Compensate)
                y = y * comp;
            xl[j] = lane<0>(y);
            xr[j] = lane<1>(y);
        }
    }
    st = {sum, dif, el, er, fade, {lane<0>(s0), lane<0>(s1)}, {lane<1>(s0), lane<1>(s1)}};
}

template <DelayOutputForm Form, bool NearL, bool NearR, bool Compensate>
void RunSegment(const SegmentTaps& p, SegmentState& st, const SegmentGains& g, const OutputSection& q, float* left,
                float* right, uint32_t m, bool accumulate)
{
    SegmentBody<Form, NearL, NearR, Compensate>(p, st, g, q, left, right, m, accumulate);
}

using SegmentFn = void (*)(const SegmentTaps&, SegmentState&, const SegmentGains&, const OutputSection&, float*, float*,
                           uint32_t, bool);
template <DelayOutputForm F>
constexpr SegmentFn kSegments[8] = {
    RunSegment<F, false, false, false>, RunSegment<F, false, false, true>, RunSegment<F, false, true, false>,
    RunSegment<F, false, true, true>,   RunSegment<F, true, false, false>, RunSegment<F, true, false, true>,
    RunSegment<F, true, true, false>,   RunSegment<F, true, true, true>,
};

#if defined(QORTECH_AVX2)
// The same frames in AVX2 encoding (the operations per lane are the baseline's).
template <DelayOutputForm Form, bool NearL, bool NearR, bool Compensate>
QORTECH_AVX2_TARGET void RunSegmentAvx2(const SegmentTaps& p, SegmentState& st, const SegmentGains& g,
                                        const OutputSection& q, float* left, float* right, uint32_t m, bool accumulate)
{
    SegmentBody<Form, NearL, NearR, Compensate>(p, st, g, q, left, right, m, accumulate);
}

template <DelayOutputForm F>
constexpr SegmentFn kSegmentsAvx2[8] = {
    RunSegmentAvx2<F, false, false, false>, RunSegmentAvx2<F, false, false, true>,
    RunSegmentAvx2<F, false, true, false>,  RunSegmentAvx2<F, false, true, true>,
    RunSegmentAvx2<F, true, false, false>,  RunSegmentAvx2<F, true, false, true>,
    RunSegmentAvx2<F, true, true, false>,   RunSegmentAvx2<F, true, true, true>,
};
#endif

} // namespace

uint32_t delay_line_back(uint32_t position, int32_t back)
{
    return Wrap(static_cast<int32_t>(position) - back % kLength);
}

int32_t delay_line_trunc(float x)
{
    if (!std::isfinite(x))
        return 0;
    return static_cast<int32_t>(std::fmod(std::trunc(x), static_cast<float>(kLength)));
}

void delay_line_place_taps(DelayLineTaps& taps, int32_t window, float initialDepth)
{
    const int32_t depth = delay_line_trunc(initialDepth);
    taps.writeA = taps.writeB = taps.writeC = taps.writeD = 0;
    taps.fixedA = taps.fixedB = delay_line_back(0, window);
    taps.newA = taps.oldA = taps.newB = taps.oldB = delay_line_back(0, window + depth);
    taps.newC = taps.oldC = taps.newD = taps.oldD = delay_line_back(0, depth);
}

void delay_line_replace_input_taps(DelayLineTaps& taps, int32_t window, float initialDepth)
{
    const int32_t back = window + delay_line_trunc(initialDepth);
    taps.newA = delay_line_back(taps.writeA, back);
    taps.newB = delay_line_back(taps.writeB, back);
}

void delay_line_analysis(const DelayLineStage& s)
{
    DelayLineTaps& taps = *s.taps;
    const float att = s.attack, rel = s.release;
    const float frames = static_cast<float>(s.window);

    const float dif = std::sqrt(*s.difEnergy / frames);
    const float left = std::sqrt(*s.leftEnergy / frames);
    const float right = std::sqrt(*s.rightEnergy / frames);
    const float sum = std::sqrt(*s.sumEnergy / frames);
    *s.difEnergy = dif;
    *s.leftEnergy = left;
    *s.rightEnergy = right;
    *s.sumEnergy = sum;

    const float ratio = std::pow(dif / std::sqrt(left * right + 1e-5f), s.aperture);
    *s.width = Smooth(ratio, *s.width, att, rel);
    *s.widthCopy = *s.width;
    const float w = *s.width;

    *s.sideGain = Clamp(std::pow(w, 0.7f), 1.0f, 2.5f);

    *s.smoothLeft = Smooth(left, *s.smoothLeft, att, rel);
    *s.smoothRight = Smooth(right, *s.smoothRight, att, rel);

    *s.smoothSum = Smooth(sum, *s.smoothSum, att, rel) + 1e-5f;
    const float makeUp = 0.3f * std::pow(*s.smoothSum, 0.3f) / *s.smoothSum;
    *s.makeUp = makeUp > 2.5f ? 2.5f : makeUp;

    const float g = NearFieldShape(std::pow(0.8f * w, s.nearField), s.maxGainLimit);
    *s.nearGain[0] = *s.nearGain[1] = g;
    *s.nearGainInv[0] = *s.nearGainInv[1] = 1.0f / g;

    taps.oldA = taps.newA;
    taps.oldB = taps.newB;
    taps.oldC = taps.newC;
    taps.oldD = taps.newD;
    *s.crossFade = 0.0f;

    const float depth = s.initialDepth;
    const float hL = std::pow(*s.smoothRight / (*s.smoothLeft + 1e-5f), s.farField);
    const float hR = std::pow(*s.smoothLeft / (*s.smoothRight + 1e-5f), s.farField);
    const float oL = std::fmax((1.0f - hL) * depth, depth - 2000.0f);
    const float oR = std::fmax((1.0f - hR) * depth, depth - 2000.0f);

    const int32_t back = delay_line_trunc(frames + depth);
    taps.newA = Wrap(static_cast<int32_t>(taps.writeA) - back + delay_line_trunc(oL));
    taps.newB = Wrap(static_cast<int32_t>(taps.writeB) - back + delay_line_trunc(oR));
    taps.newC = delay_line_back(
        taps.writeC, static_cast<int32_t>(Wrap(static_cast<int32_t>(taps.fixedA) - static_cast<int32_t>(taps.newA))));
    taps.newD = delay_line_back(
        taps.writeD, static_cast<int32_t>(Wrap(static_cast<int32_t>(taps.fixedB) - static_cast<int32_t>(taps.newB))));

    *s.compensation[0] = Compensation(oL);
    *s.compensation[1] = Compensation(oR);

    *s.sumEnergy = *s.difEnergy = 0.0f;
    *s.leftEnergy = *s.rightEnergy = 0.0f;
    *s.frameCount = 0;
}

namespace {

// One call's run of the stage. Every position advances by one per frame, so
// between two analyses each tap keeps a fixed distance behind the common
// write position w. The frames are run in segments within which no position
// wraps, so the inner loop indexes the lines directly; the owner's record and
// the taps are brought up to date around each analysis and at the end. The
// fourteen positions are handled as one array in DelayLineTaps' order
// (writeA, writeB, newA, newB, oldA, oldB, fixedA, fixedB, writeC, writeD,
// newC, newD, oldC, oldD), so their bookkeeping runs as loops across them.
constexpr uint32_t kTapCount = 14;
static_assert(sizeof(DelayLineTaps) == kTapCount * sizeof(uint32_t));
// The array padded to sixteen with two more copies of writeA, so that the
// loops across it run as whole vectors.
constexpr uint32_t kTapSlots = 16;
// The room a tap's distance d behind w leaves a chunk (see TapSpan): d for
// the taps of C and D, 2000 - d for those of A and B.
constexpr int32_t kTapAhead[kTapSlots] = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1};

template <DelayOutputForm Form>
struct CoreRun {
    const DelayLineStage& s;
    DelayLineTaps& taps;
    const SegmentFn* const segments;
    const OutputSection q;
    const int32_t window;
    const bool compensate;
    float* const lines[4];
    uint32_t w;
    int32_t dist[kTapSlots] = {}; // each position's distance behind w
    uint32_t span = 1;
    OutputState outL, outR;
    float eSum, eDif, eL, eR;
    int32_t count;
    float f;
    float gL = 0.0f, gR = 0.0f, rL = 0.0f, rR = 0.0f, kL = 0.0f, kR = 0.0f, cL = 1.0f, cR = 1.0f;

    CoreRun(const DelayLineStage& stage, const SegmentFn* table)
        : s(stage), taps(*stage.taps),
          segments(table), q{stage.output[0], stage.output[1], stage.output[2], stage.output[3], stage.output[4]},
          window(stage.window),
          compensate(stage.compensate), lines{stage.lines[0], stage.lines[1], stage.lines[2], stage.lines[3]},
          w(stage.taps->writeA), outL{stage.state[0][0], stage.state[0][1]}, outR{stage.state[1][0], stage.state[1][1]},
          eSum(*stage.sumEnergy), eDif(*stage.difEnergy), eL(*stage.leftEnergy), eR(*stage.rightEnergy),
          count(*stage.frameCount), f(*stage.crossFade)
    {
        Distances();
        LoadGains();
    }

    // The position d behind w (w - d, wrapped into the line).
    QORTECH_FORCE_INLINE static int32_t Behind(int32_t w, int32_t d)
    {
        const int32_t p = w - d;
        return p + (p < 0 ? kLength : 0);
    }

    // Every slot's position at the current w.
    QORTECH_FORCE_INLINE void At(int32_t (&pos)[kTapSlots]) const
    {
        const int32_t at = static_cast<int32_t>(w);
        for (uint32_t k = 0; k < kTapSlots; ++k)
            pos[k] = Behind(at, dist[k]);
    }

    QORTECH_FORCE_INLINE void Distances()
    {
        uint32_t pos[kTapSlots];
        std::memcpy(pos, &taps, sizeof(DelayLineTaps));
        pos[14] = pos[15] = pos[0];
        uint32_t outside = 0;
        for (uint32_t k = 0; k < kTapSlots; ++k)
            outside |= pos[k] >= kDelayLineLength ? 1u : 0u;
        if (outside) // never for a placed tap; keeps the arithmetic in range
            for (uint32_t& p : pos)
                p %= kDelayLineLength;
        // The distance behind w is w's position d behind the tap's.
        const int32_t at = static_cast<int32_t>(w);
        for (uint32_t k = 0; k < kTapSlots; ++k)
            dist[k] = Behind(at, static_cast<int32_t>(pos[k]));
        // The write positions are w itself.
        dist[0] = dist[1] = dist[8] = dist[9] = dist[14] = dist[15] = 0;
        TapSpan();
    }

    // The longest chunk of frames whose tap reads can all be taken after the
    // chunk's A and B writes and before its C and D writes, as the frames
    // read them one by one: a C or D tap d behind the write position reads
    // what the chunk's frame j - d writes (so d >= the chunk), an A or B tap
    // d behind reads what its frame j + (2000 - d) writes (so 2000 - d >= the
    // chunk); a tap at the write position reads what its own frame leaves.
    QORTECH_FORCE_INLINE void TapSpan()
    {
        int32_t m = kChunk;
        for (uint32_t k = 0; k < kTapSlots; ++k) {
            const int32_t d = dist[k];
            const int32_t room = d == 0 ? static_cast<int32_t>(kChunk) : kTapAhead[k] ? kLength - d : d;
            m = room < m ? room : m;
        }
        span = static_cast<uint32_t>(m);
    }

    QORTECH_FORCE_INLINE void Positions()
    {
        int32_t pos[kTapSlots];
        At(pos);
        std::memcpy(&taps, pos, sizeof(DelayLineTaps));
    }

    QORTECH_FORCE_INLINE void LoadGains()
    {
        gL = *s.nearGain[0];
        gR = *s.nearGain[1];
        rL = *s.nearGainInv[0];
        rR = *s.nearGainInv[1];
        kL = gL * gL;
        if (kL >= 1.0f)
            kL = 1.0f / (gL * gL);
        kR = gR * gR;
        if (kR >= 1.0f)
            kR = 1.0f / (gR * gR);
        cL = compensate ? *s.compensation[0] : 1.0f;
        cR = compensate ? *s.compensation[1] : 1.0f;
    }

    // Frames [i, i + m) with no wrap and no analysis inside, the slots at
    // positions pos.
    QORTECH_FORCE_INLINE void Segment(const int32_t (&pos)[kTapSlots], float* left, float* right, uint32_t i,
                                      uint32_t m, bool accumulate)
    {
        const SegmentTaps p = {
            lines[0] + pos[4], lines[0] + pos[2],  lines[0] + pos[6],  lines[1] + pos[5],  lines[1] + pos[3],
            lines[1] + pos[7], lines[2] + pos[12], lines[2] + pos[10], lines[3] + pos[13], lines[3] + pos[11],
            lines[0] + w,      lines[1] + w,       lines[2] + w,       lines[3] + w,       span};
        // (g*g)*y and (1/g)*(1/g)*x are the frame's products, taken once per run.
        const SegmentGains g = {gL * gL, gR * gR, rL * rL, rR * rR, kL, kR, cL, cR};
        SegmentState st = {eSum, eDif, eL, eR, f, outL, outR};
        segments[(gL <= 1.0f ? 4 : 0) + (gR <= 1.0f ? 2 : 0) + (compensate ? 1 : 0)](p, st, g, q, left + i, right + i,
                                                                                     m, accumulate);
        eSum = st.sum;
        eDif = st.dif;
        eL = st.el;
        eR = st.er;
        f = st.fade;
        outL = st.bl;
        outR = st.br;
        if (accumulate)
            count += static_cast<int32_t>(m);
        w += m;
        if (w >= kDelayLineLength)
            w -= kDelayLineLength;
    }

    // Whether frame i closes the analysis window (a count at or past N, which
    // only a loaded blob can leave, closes it at the next frame).
    QORTECH_FORCE_INLINE bool WindowEnds() const { return static_cast<int64_t>(count) + 1 >= window; }

    // The window's last frame joins the sums, the analysis runs, and the
    // frame is rendered with the new taps.
    QORTECH_FORCE_INLINE void CloseWindow(float* left, float* right, uint32_t i)
    {
        const float xL = left[i], xR = right[i];
        const float a = xL + xR, d = xL - xR;
        *s.sumEnergy = eSum + a * a;
        *s.difEnergy = eDif + d * d;
        *s.leftEnergy = eL + xL * xL;
        *s.rightEnergy = eR + xR * xR;
        *s.frameCount = window;
        *s.crossFade = f;
        Positions();
        delay_line_analysis(s);
        Distances();
        eSum = *s.sumEnergy;
        eDif = *s.difEnergy;
        eL = *s.leftEnergy;
        eR = *s.rightEnergy;
        count = *s.frameCount;
        f = *s.crossFade;
        LoadGains();
        int32_t pos[kTapSlots];
        At(pos);
        Segment(pos, left, right, i, 1, false);
    }

    // Frames from i on before the window ends or a slot at pos wraps.
    QORTECH_FORCE_INLINE uint32_t SegmentLength(const int32_t (&pos)[kTapSlots], uint32_t i, uint32_t n) const
    {
        uint32_t m = n - i;
        const int64_t untilWindow = static_cast<int64_t>(window) - 1 - count;
        if (untilWindow < m)
            m = static_cast<uint32_t>(untilWindow);
        int32_t top = 0;
        for (uint32_t k = 0; k < kTapSlots; ++k)
            top = pos[k] > top ? pos[k] : top;
        const uint32_t room = kDelayLineLength - static_cast<uint32_t>(top);
        return room < m ? room : m;
    }

    QORTECH_FORCE_INLINE void Finish()
    {
        Positions();
        s.state[0][0] = outL.s0;
        s.state[0][1] = outL.s1;
        s.state[1][0] = outR.s0;
        s.state[1][1] = outR.s1;
        *s.sumEnergy = eSum;
        *s.difEnergy = eDif;
        *s.leftEnergy = eL;
        *s.rightEnergy = eR;
        *s.frameCount = count;
        *s.crossFade = f;
    }
};

template <DelayOutputForm Form>
QORTECH_FORCE_INLINE void ProcessBody(const DelayLineStage& stage, const SegmentFn* segments, float* left, float* right,
                                      uint32_t n)
{
    CoreRun<Form> run(stage, segments);
    for (uint32_t i = 0; i < n;) {
        if (run.WindowEnds()) {
            run.CloseWindow(left, right, i);
            ++i;
            continue;
        }
        int32_t pos[kTapSlots];
        run.At(pos);
        const uint32_t m = run.SegmentLength(pos, i, n);
        run.Segment(pos, left, right, i, m, true);
        i += m;
    }
    run.Finish();
}

template <DelayOutputForm Form>
void Process(const DelayLineStage& stage, float* left, float* right, uint32_t n)
{
    ProcessBody<Form>(stage, kSegments<Form>, left, right, n);
}

#if defined(QORTECH_AVX2)
// The same run in AVX2 encoding, with the AVX2 segments.
template <DelayOutputForm Form>
QORTECH_AVX2_TARGET void ProcessAvx2(const DelayLineStage& stage, float* left, float* right, uint32_t n)
{
    ProcessBody<Form>(stage, kSegmentsAvx2<Form>, left, right, n);
}
#endif

// The run of the form SimdLevel() chose.
template <DelayOutputForm Form>
void Run(const DelayLineStage& stage, float* left, float* right, uint32_t n)
{
#if defined(QORTECH_AVX2)
    if (SimdLevel() == kSimdAvx2) {
        ProcessAvx2<Form>(stage, left, right, n);
        return;
    }
#endif
    Process<Form>(stage, left, right, n);
}

} // namespace

void delay_line_process(const DelayLineStage& stage, float* left, float* right, uint32_t n)
{
    if (stage.form == DelayOutputForm::kTdf2)
        Run<DelayOutputForm::kTdf2>(stage, left, right, n);
    else
        Run<DelayOutputForm::kSection>(stage, left, right, n);
}

} // namespace qortech
