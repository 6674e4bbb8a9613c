#include "dsp/delay_line_core.hpp"

#include "framework/simd.hpp"

#include <cmath>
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
// the write positions, the running values and the per-window gains.
struct SegmentTaps {
    const float *aOld, *aNew, *aFix, *bOld, *bNew, *bFix, *cOld, *cNew, *dOld, *dNew;
    float *aW, *bW, *cW, *dW;
};
struct SegmentState {
    float sum, dif, el, er, fade;
    OutputState bl, br;
};
struct SegmentGains {
    float g2L, g2R, r2L, r2R, kL, kR, cL, cR;
};

// Steps 2 to 9 of the frame (and the energy sums when accumulate is set);
// the near-field branch and the compensation are fixed for the run.
template <DelayOutputForm Form, bool NearL, bool NearR, bool Compensate>
QORTECH_FORCE_INLINE void SegmentBody(const SegmentTaps& p, SegmentState& st, const SegmentGains& g,
                                      const OutputSection& q, float* left, float* right, uint32_t m, bool accumulate)
{
    float sum = st.sum, dif = st.dif, el = st.el, er = st.er, fade = st.fade;
    OutputState bl = st.bl, br = st.br;
    for (uint32_t j = 0; j < m; ++j) {
        const float xL = left[j], xR = right[j];
        if (accumulate) {
            const float s = xL + xR, d = xL - xR;
            sum += s * s;
            dif += d * d;
            el += xL * xL;
            er += xR * xR;
        }
        p.aW[j] = xL;
        p.bW[j] = xR;
        const float yL = (1.0f - fade) * p.aOld[j] + fade * p.aNew[j];
        const float yR = (1.0f - fade) * p.bOld[j] + fade * p.bNew[j];
        const float uL = NearL ? g.g2L * yL + p.aFix[j] : g.r2L * p.aFix[j] + yL;
        const float uR = NearR ? g.g2R * yR + p.bFix[j] : g.r2R * p.bFix[j] + yR;
        const float tL = (1.0f - fade) * p.cOld[j] + fade * p.cNew[j];
        const float tR = (1.0f - fade) * p.dOld[j] + fade * p.dNew[j];
        const float vL = uL - g.kL * tL;
        const float vR = uR - g.kR * tR;
        p.cW[j] = vL;
        p.dW[j] = vR;

        const float oL = OutputStep<Form>(q, bl, vL);
        const float oR = OutputStep<Form>(q, br, vR);
        left[j] = Compensate ? oL * g.cL : oL;
        right[j] = Compensate ? oR * g.cR : oR;
        if (fade < 1.0f)
            fade = fade + 0.1f;
    }
    st = {sum, dif, el, er, fade, bl, br};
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

// The segment table of the form SimdLevel() chose.
template <DelayOutputForm F>
const SegmentFn* Segments()
{
#if defined(QORTECH_AVX2)
    if (SimdLevel() == kSimdAvx2)
        return kSegmentsAvx2<F>;
#endif
    return kSegments<F>;
}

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
// the taps are brought up to date around each analysis and at the end.
template <DelayOutputForm Form>
struct CoreRun {
    const DelayLineStage& s;
    DelayLineTaps& taps;
    const OutputSection q;
    const int32_t window;
    const bool compensate;
    float* const lineA;
    float* const lineB;
    float* const lineC;
    float* const lineD;
    uint32_t w;
    uint32_t dOldA = 0, dNewA = 0, dFixA = 0, dOldB = 0, dNewB = 0, dFixB = 0, dOldC = 0, dNewC = 0, dOldD = 0,
             dNewD = 0;
    OutputState outL, outR;
    float eSum, eDif, eL, eR;
    int32_t count;
    float f;
    float gL = 0.0f, gR = 0.0f, rL = 0.0f, rR = 0.0f, kL = 0.0f, kR = 0.0f, cL = 1.0f, cR = 1.0f;

    explicit CoreRun(const DelayLineStage& stage)
        : s(stage),
          taps(*stage.taps), q{stage.output[0], stage.output[1], stage.output[2], stage.output[3], stage.output[4]},
          window(stage.window), compensate(stage.compensate), lineA(stage.lines[0]), lineB(stage.lines[1]),
          lineC(stage.lines[2]), lineD(stage.lines[3]),
          w(stage.taps->writeA), outL{stage.state[0][0], stage.state[0][1]}, outR{stage.state[1][0], stage.state[1][1]},
          eSum(*stage.sumEnergy), eDif(*stage.difEnergy), eL(*stage.leftEnergy), eR(*stage.rightEnergy),
          count(*stage.frameCount), f(*stage.crossFade)
    {
        Distances();
        LoadGains();
    }

    QORTECH_FORCE_INLINE uint32_t At(uint32_t d) const { return w >= d ? w - d : w + kDelayLineLength - d; }

    QORTECH_FORCE_INLINE void Distances()
    {
        auto behind = [this](uint32_t pos) {
            if (pos >= kDelayLineLength) // never for a placed tap; keeps the arithmetic in range
                pos %= kDelayLineLength;
            const uint32_t d = w + kDelayLineLength - pos;
            return d >= kDelayLineLength ? d - kDelayLineLength : d;
        };
        dOldA = behind(taps.oldA);
        dNewA = behind(taps.newA);
        dFixA = behind(taps.fixedA);
        dOldB = behind(taps.oldB);
        dNewB = behind(taps.newB);
        dFixB = behind(taps.fixedB);
        dOldC = behind(taps.oldC);
        dNewC = behind(taps.newC);
        dOldD = behind(taps.oldD);
        dNewD = behind(taps.newD);
    }

    QORTECH_FORCE_INLINE void Positions()
    {
        taps.writeA = taps.writeB = taps.writeC = taps.writeD = w;
        taps.oldA = At(dOldA);
        taps.newA = At(dNewA);
        taps.fixedA = At(dFixA);
        taps.oldB = At(dOldB);
        taps.newB = At(dNewB);
        taps.fixedB = At(dFixB);
        taps.oldC = At(dOldC);
        taps.newC = At(dNewC);
        taps.oldD = At(dOldD);
        taps.newD = At(dNewD);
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

    // Frames [i, i + m) with no wrap and no analysis inside.
    QORTECH_FORCE_INLINE void Segment(float* left, float* right, uint32_t i, uint32_t m, bool accumulate)
    {
        const SegmentTaps p = {lineA + At(dOldA), lineA + At(dNewA), lineA + At(dFixA), lineB + At(dOldB),
                               lineB + At(dNewB), lineB + At(dFixB), lineC + At(dOldC), lineC + At(dNewC),
                               lineD + At(dOldD), lineD + At(dNewD), lineA + w,         lineB + w,
                               lineC + w,         lineD + w};
        // (g*g)*y and (1/g)*(1/g)*x are the frame's products, taken once per run.
        const SegmentGains g = {gL * gL, gR * gR, rL * rL, rR * rR, kL, kR, cL, cR};
        SegmentState st = {eSum, eDif, eL, eR, f, outL, outR};
        Segments<Form>()[(gL <= 1.0f ? 4 : 0) + (gR <= 1.0f ? 2 : 0) + (compensate ? 1 : 0)](p, st, g, q, left + i,
                                                                                             right + i, m, accumulate);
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
        Segment(left, right, i, 1, false);
    }

    // Frames from i on before the window ends or a position wraps.
    QORTECH_FORCE_INLINE uint32_t SegmentLength(uint32_t i, uint32_t n) const
    {
        uint32_t m = n - i;
        const int64_t untilWindow = static_cast<int64_t>(window) - 1 - count;
        if (untilWindow < m)
            m = static_cast<uint32_t>(untilWindow);
        for (uint32_t d : {0u, dOldA, dNewA, dFixA, dOldB, dNewB, dFixB, dOldC, dNewC, dOldD, dNewD}) {
            const uint32_t room = kDelayLineLength - At(d);
            if (room < m)
                m = room;
        }
        return m;
    }

    void Finish()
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
void Process(const DelayLineStage& stage, float* left, float* right, uint32_t n)
{
    CoreRun<Form> run(stage);
    for (uint32_t i = 0; i < n;) {
        if (run.WindowEnds()) {
            run.CloseWindow(left, right, i);
            ++i;
            continue;
        }
        const uint32_t m = run.SegmentLength(i, n);
        run.Segment(left, right, i, m, true);
        i += m;
    }
    run.Finish();
}

} // namespace

void delay_line_process(const DelayLineStage& stage, float* left, float* right, uint32_t n)
{
    if (stage.form == DelayOutputForm::kTdf2)
        Process<DelayOutputForm::kTdf2>(stage, left, right, n);
    else
        Process<DelayOutputForm::kSection>(stage, left, right, n);
}

} // namespace qortech
