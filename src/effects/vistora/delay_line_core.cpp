/*
 * Runs a stereo pair through an adaptive delay stage whose taps and gains follow the signal. Each
 * channel is written to an input line, read back through a fixed and a moving tap, combined with
 * feedback from a second line, and passed through an output filter. Energies are summed over a
 * window of frames; the analysis at its end derives new gains and tap positions, and a short
 * cross-fade leads from the old taps to the new. The tap set must be placed first, because
 * processing and analysis take the window length and coefficients from the table it points to. A
 * run works on copies of the record and tap set and writes them back around each analysis and at
 * the end.
 */
#include "effects/vistora/delay_line_core.hpp"

#include "framework/simd.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace qortech {
namespace {

constexpr int32_t kLength = static_cast<int32_t>(kDelayLineLength);

inline uint32_t Wrap(int32_t p)
{
    // The remainder takes the sign of p, so -3 stays -3 and becomes kLength - 3 after the
    // correction.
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
    // A NaN fails both comparisons and is returned unchanged.
    if (x < lo)
        return lo;
    if (x > hi)
        return hi;
    return x;
}

// Keeps the gain out of the zone around 1: values above 0.8 and below 1 drop to 0.8, values from 1
// up to 1.25 rise to 1.25. LoadGains turns either edge into a feedback of 0.64 (0.8 squared, or 1
// over 1.25 squared), well below 1. The limit is tested first and is returned without further
// shaping.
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

// Turns a tap offset in frames into a gain: 0 gives 1, 31 gives 32 to the power 0.2, which is 2,
// and -31 gives 0.5. Larger offsets either way stay at those bounds.
float Compensation(float offset)
{
    float c;
    if (offset >= 0.0f)
        c = std::pow(std::floor(offset + 1.0f), 0.2f);
    else
        c = 1.0f / std::pow(std::floor(-offset + 1.0f), 0.2f);
    return Clamp(c, 0.5f, 2.0f);
}

// One run of frames within which no line position wraps: the read taps,
// the write positions, the running values and the per-window gains.
struct SegmentTaps {
    const float *aOld, *aNew, *aFix, *bOld, *bNew, *bFix, *cOld, *cNew, *dOld, *dNew;
    float *aW, *bW, *cW, *dW;
};
struct SegmentState {
    float sum, dif, el, er, fade;
    BiquadState bl, br;
};
struct SegmentGains {
    float g2L, g2R, r2L, r2R, kL, kR, cL, cR;
};

// Steps 2 to 9 of the frame (and the energy sums when accumulate is set);
// the near-field branch and the compensation are fixed for the run.
template <bool NearL, bool NearR, bool Compensate>
void RunSegment(const SegmentTaps& p, SegmentState& st, const SegmentGains& g, const BiquadSection& q, float* left,
                float* right, uint32_t m, bool accumulate)
{
    // The stores through left, right and the line pointers could alias the floats in st; local
    // copies cannot be touched by them and need no reload for each frame.
    float sum = st.sum, dif = st.dif, el = st.el, er = st.er, fade = st.fade;
    BiquadState bl = st.bl, br = st.br;
    for (uint32_t j = 0; j < m; ++j) {
        const float xL = left[j], xR = right[j];
        // Off only for the frame that closes a window, which CloseWindow has already added to the
        // sums.
        if (accumulate) {
            const float s = xL + xR, d = xL - xR;
            sum += s * s;
            dif += d * d;
            el += xL * xL;
            er += xR * xR;
        }
        // The input goes in before the taps are read, so a tap zero frames behind returns the
        // current frame.
        p.aW[j] = xL;
        p.bW[j] = xR;
        const float yL = (1.0f - fade) * p.aOld[j] + fade * p.aNew[j];
        const float yR = (1.0f - fade) * p.bOld[j] + fade * p.bNew[j];
        // The branch is picked so that the multiplier is at most 1: a gain of 0.8 scales the
        // moving tap by 0.64, a gain of 1.25 scales the fixed tap by 0.64 instead. With the
        // feedback below, the second case has the form of an all-pass section once the fade is
        // over.
        const float uL = NearL ? g.g2L * yL + p.aFix[j] : g.r2L * p.aFix[j] + yL;
        const float uR = NearR ? g.g2R * yR + p.bFix[j] : g.r2R * p.bFix[j] + yR;
        const float tL = (1.0f - fade) * p.cOld[j] + fade * p.cNew[j];
        const float tR = (1.0f - fade) * p.dOld[j] + fade * p.dNew[j];
        const float vL = uL - g.kL * tL;
        const float vR = uR - g.kR * tR;
        // Lines C and D store the result before the output filter and compensation, so neither of
        // these enters the feedback. The write has to follow the reads above, since vL depends on
        // them.
        p.cW[j] = vL;
        p.dW[j] = vR;

        const float oL = biquad_step(q, bl, vL);
        const float oR = biquad_step(q, br, vR);
        left[j] = Compensate ? oL * g.cL : oL;
        right[j] = Compensate ? oR * g.cR : oR;
        // After an analysis the fade starts at 0, so the first frame still hears the old taps
        // alone; ten steps later the new taps have taken over and the value stops growing.
        if (fade < 1.0f)
            fade = fade + 0.1f;
    }
    // The initialiser is positional and must follow the field order of SegmentState.
    st = {sum, dif, el, er, fade, bl, br};
}

using SegmentFn = void (*)(const SegmentTaps&, SegmentState&, const SegmentGains&, const BiquadSection&, float*, float*,
                           uint32_t, bool);
// Indexed by three bits: 4 for the left near-field branch, 2 for the right, 1 for compensation.
// Index 5 is thus <true, false, true>; the order must match the sum computed in CoreRun::Segment.
const SegmentFn kSegments[8] = {
    RunSegment<false, false, false>, RunSegment<false, false, true>, RunSegment<false, true, false>,
    RunSegment<false, true, true>,   RunSegment<true, false, false>, RunSegment<true, false, true>,
    RunSegment<true, true, false>,   RunSegment<true, true, true>,
};

} // namespace

uint32_t delay_line_back(uint32_t position, int32_t back)
{
    // Reducing back first keeps the subtraction within range for a position on the line. Position
    // 5 with back 8 gives kLength - 3.
    return Wrap(static_cast<int32_t>(position) - back % kLength);
}

int32_t delay_line_trunc(float x)
{
    if (!std::isfinite(x))
        return 0;
    // The remainder is taken while still a float, so even 1e30 is below the line length in
    // magnitude before the cast, which would otherwise be undefined. The sign is kept.
    return static_cast<int32_t>(std::fmod(std::trunc(x), static_cast<float>(kLength)));
}

// Old and new taps start equal, so the first cross-fade changes nothing. C and D start depth
// frames back, the same gap as between the fixed and moving taps of A and B, a relation the
// analysis keeps up. The audio in the lines is left as it is.
void delay_core_place_taps(const DelayLineCoreRecord& core, DelayTapSet& taps, const DelayCoreRateTable& table)
{
    taps.table = &table;
    const int32_t window = table.window;
    const int32_t depth = delay_line_trunc(core.initialDepth);
    taps.writeA = taps.writeB = taps.writeC = taps.writeD = 0;
    taps.fixedA = taps.fixedB = delay_line_back(0, window);
    taps.newA = taps.oldA = taps.newB = taps.oldB = delay_line_back(0, window + depth);
    taps.newC = taps.oldC = taps.newD = taps.oldD = delay_line_back(0, depth);
    taps.output[0] = {0.0f, 0.0f};
    taps.output[1] = {0.0f, 0.0f};
}

// Moves only the new taps of A and B, relative to the current write positions. The old taps, the C
// and D taps and the fade stay as they are, and the table pointer must already be set.
void delay_core_replace_input_taps(const DelayLineCoreRecord& core, DelayTapSet& taps)
{
    const int32_t back = taps.table->window + delay_line_trunc(core.initialDepth);
    taps.newA = delay_line_back(taps.writeA, back);
    taps.newB = delay_line_back(taps.writeB, back);
}

// Returns the running values and lines to their start but leaves settings such as the aperture and
// depth. Tap positions and output filter states live in the tap set and are not touched here.
void delay_core_clear(DelayLineCoreRecord& core)
{
    core.frameCount = 0;
    core.sideGain = 1.0f;
    core.widthRatio = core.widthRatioCopy = 0.0f;
    core.sumEnergy = core.difEnergy = 0.0f;
    core.smoothLeft = core.smoothRight = 0.0f;
    core.crossFade = 0.0f;
    core.nearGain[0] = core.nearGain[1] = 1.0f;
    core.nearGainInv[0] = core.nearGainInv[1] = 1.0f;
    core.compensation[0] = core.compensation[1] = 1.0f;
    core.energy[0] = core.energy[1] = 0.0f;
    core.smoothSum = 0.0f;
    core.makeUp = 1.0f;
    for (float* line : {core.lineA, core.lineB, core.lineC, core.lineD})
        std::fill(line, line + kDelayLineLength, 0.0f);
}

// Expects the sums of one full window and write positions that are up to date; CloseWindow
// provides both. The first step turns the sums into RMS levels.
void delay_core_analysis(DelayLineCoreRecord& core, DelayTapSet& taps)
{
    const DelayCoreRateTable& t = *taps.table;
    const float att = t.attack, rel = t.release;
    const float frames = static_cast<float>(t.window);

    const float dif = std::sqrt(core.difEnergy / frames);
    const float left = std::sqrt(core.energy[0] / frames);
    const float right = std::sqrt(core.energy[1] / frames);
    const float sum = std::sqrt(core.sumEnergy / frames);
    core.difEnergy = dif;
    core.energy[0] = left;
    core.energy[1] = right;
    core.sumEnergy = sum;

    // Identical channels give 0. Opposite channels of 0.5 RMS give a difference of 1 over about
    // 0.5, so 2 before the exponent. The small constant keeps silence from dividing by zero.
    const float ratio = std::pow(dif / std::sqrt(left * right + 1e-5f), core.aperture);
    core.widthRatio = Smooth(ratio, core.widthRatio, att, rel);
    core.widthRatioCopy = core.widthRatio;
    const float w = core.widthRatio;

    // Stays at 1 for a width ratio up to 1 and reaches 2.5 at a ratio of about 3.7.
    core.sideGain = Clamp(std::pow(w, 0.7f), 1.0f, 2.5f);

    core.smoothLeft = Smooth(left, core.smoothLeft, att, rel);
    core.smoothRight = Smooth(right, core.smoothRight, att, rel);

    // The added constant keeps the level above zero in silence, as it is the divisor of the next
    // line.
    core.smoothSum = Smooth(sum, core.smoothSum, att, rel) + 1e-5f;
    // Works out as 0.3 times the level to the power -0.7: a level of 1 gives 0.3, and below about
    // 0.048 the cap of 2.5 holds.
    const float makeUp = 0.3f * std::pow(core.smoothSum, 0.3f) / core.smoothSum;
    core.makeUp = makeUp > 2.5f ? 2.5f : makeUp;

    // Both channels get the same gain, so after an analysis both also take the same near-field
    // branch.
    const float g = NearFieldShape(std::pow(0.8f * w, core.nearField), core.maxGainLimit);
    core.nearGain[0] = core.nearGain[1] = g;
    core.nearGainInv[0] = core.nearGainInv[1] = 1.0f / g;

    // The current taps must be saved before new ones are computed; with the fade back at 0 the
    // output then continues from where it was reading.
    taps.oldA = taps.newA;
    taps.oldB = taps.newB;
    taps.oldC = taps.newC;
    taps.oldD = taps.newD;
    core.crossFade = 0.0f;

    const float depth = core.initialDepth;
    // The quieter channel is read from further back. With depth 100, exponent 1 and the right
    // twice as loud, hL is about 2 and oL about -100, which puts the left tap near window + 200;
    // hR is about 0.5 and oR about 50, which puts the right near window + 50.
    const float hL = std::pow(core.smoothRight / (core.smoothLeft + 1e-5f), core.farField);
    const float hR = std::pow(core.smoothLeft / (core.smoothRight + 1e-5f), core.farField);
    // The lower bound keeps a moving tap within about 2000 frames behind the fixed one. fmax also
    // returns that bound when the first operand is NaN.
    const float oL = std::fmax((1.0f - hL) * depth, depth - 2000.0f);
    const float oR = std::fmax((1.0f - hR) * depth, depth - 2000.0f);

    const int32_t back = delay_line_trunc(frames + depth);
    taps.newA = Wrap(static_cast<int32_t>(taps.writeA) - back + delay_line_trunc(oL));
    taps.newB = Wrap(static_cast<int32_t>(taps.writeB) - back + delay_line_trunc(oR));
    // The feedback delay equals the gap between the fixed and the moving tap, 200 frames for the
    // left channel in the example above. It has to be taken after newA and newB are set.
    taps.newC = delay_line_back(
        taps.writeC, static_cast<int32_t>(Wrap(static_cast<int32_t>(taps.fixedA) - static_cast<int32_t>(taps.newA))));
    taps.newD = delay_line_back(
        taps.writeD, static_cast<int32_t>(Wrap(static_cast<int32_t>(taps.fixedB) - static_cast<int32_t>(taps.newB))));

    // A channel moved further back has a negative offset and is turned down, one moved closer is
    // turned up.
    core.compensation[0] = Compensation(oL);
    core.compensation[1] = Compensation(oR);

    // The next window sums from zero; CloseWindow reloads its copies from these fields.
    core.sumEnergy = core.difEnergy = 0.0f;
    core.energy[0] = core.energy[1] = 0.0f;
    core.frameCount = 0;
}

namespace {

// One call's run of the stage. Every position advances by one per frame, so
// between two analyses each tap keeps a fixed distance behind the common
// write position w. The frames are run in segments within which no position
// wraps, so the inner loop indexes the lines directly; the record and the
// tap set are brought up to date around each analysis and at the end.
struct CoreRun {
    DelayLineCoreRecord& core;
    DelayTapSet& taps;
    const BiquadSection q;
    const int32_t window;
    const bool compensate;
    // The common write position, taken from writeA alone, so all four write positions must be
    // equal on entry. Positions stores it back to each of them.
    uint32_t w;
    uint32_t dOldA = 0, dNewA = 0, dFixA = 0, dOldB = 0, dNewB = 0, dFixB = 0, dOldC = 0, dNewC = 0, dOldD = 0,
             dNewD = 0;
    BiquadState outL, outR;
    float eSum, eDif, eL, eR;
    int32_t count;
    float f;
    float gL = 0.0f, gR = 0.0f, rL = 0.0f, rR = 0.0f, kL = 0.0f, kR = 0.0f, cL = 1.0f, cR = 1.0f;

    CoreRun(DelayLineCoreRecord& c, DelayTapSet& t)
        : core(c), taps(t), q(t.table->output), window(t.table->window), compensate(c.distanceCompensation != 0),
          w(t.writeA), outL(t.output[0]), outR(t.output[1]), eSum(c.sumEnergy), eDif(c.difEnergy), eL(c.energy[0]),
          eR(c.energy[1]), count(c.frameCount), f(c.crossFade)
    {
        Distances();
        LoadGains();
    }

    // Position d frames behind w, the inverse of behind in Distances. One correction is enough
    // because d stays below the line length.
    QORTECH_FORCE_INLINE uint32_t At(uint32_t d) const { return w >= d ? w - d : w + kDelayLineLength - d; }

    QORTECH_FORCE_INLINE void Distances()
    {
        auto behind = [this](uint32_t pos) {
            if (pos >= kDelayLineLength) // never for a placed tap; keeps the arithmetic in range
                pos %= kDelayLineLength;
            // Adding the length first keeps the unsigned subtraction from going below zero: w = 10
            // and a tap 5 before the end of the line give 15.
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
        gL = core.nearGain[0];
        gR = core.nearGain[1];
        rL = core.nearGainInv[0];
        rR = core.nearGainInv[1];
        // Feedback is the squared gain or its inverse, whichever does not exceed 1, so the loop
        // through line C cannot have a factor above 1.
        kL = gL * gL;
        if (kL >= 1.0f)
            kL = 1.0f / (gL * gL);
        kR = gR * gR;
        if (kR >= 1.0f)
            kR = 1.0f / (gR * gR);
        cL = compensate ? core.compensation[0] : 1.0f;
        cR = compensate ? core.compensation[1] : 1.0f;
    }

    // Frames [i, i + m) with no wrap and no analysis inside.
    QORTECH_FORCE_INLINE void Segment(float* left, float* right, uint32_t i, uint32_t m, bool accumulate)
    {
        // All pointers are formed before w advances and stay valid for m frames, because
        // SegmentLength stops at the first position that reaches the end of its line.
        const SegmentTaps p = {core.lineA + At(dOldA), core.lineA + At(dNewA), core.lineA + At(dFixA),
                               core.lineB + At(dOldB), core.lineB + At(dNewB), core.lineB + At(dFixB),
                               core.lineC + At(dOldC), core.lineC + At(dNewC), core.lineD + At(dOldD),
                               core.lineD + At(dNewD), core.lineA + w,         core.lineB + w,
                               core.lineC + w,         core.lineD + w};
        // (g*g)*y and (1/g)*(1/g)*x are the frame's products, taken once per run.
        const SegmentGains g = {gL * gL, gR * gR, rL * rL, rR * rR, kL, kR, cL, cR};
        SegmentState st = {eSum, eDif, eL, eR, f, outL, outR};
        kSegments[(gL <= 1.0f ? 4 : 0) + (gR <= 1.0f ? 2 : 0) + (compensate ? 1 : 0)](p, st, g, q, left + i, right + i,
                                                                                      m, accumulate);
        eSum = st.sum;
        eDif = st.dif;
        eL = st.el;
        eR = st.er;
        f = st.fade;
        outL = st.bl;
        outR = st.br;
        // A frame rendered right after an analysis is not counted: it belonged to the window just
        // closed, so the next one again spans the full window.
        if (accumulate)
            count += static_cast<int32_t>(m);
        w += m;
        // A segment ends at the latest exactly at the line's end, so w lands on 0 and never needs
        // a second subtraction.
        if (w >= kDelayLineLength)
            w -= kDelayLineLength;
    }

    // Whether frame i closes the analysis window (a count a blob left at or
    // past N closes it at the next frame).
    QORTECH_FORCE_INLINE bool WindowEnds() const { return static_cast<int64_t>(count) + 1 >= window; }

    // The window's last frame joins the sums, the analysis runs, and the
    // frame is rendered with the new taps.
    QORTECH_FORCE_INLINE void CloseWindow(float* left, float* right, uint32_t i)
    {
        const float xL = left[i], xR = right[i];
        const float s = xL + xR, d = xL - xR;
        core.sumEnergy = eSum + s * s;
        core.difEnergy = eDif + d * d;
        core.energy[0] = eL + xL * xL;
        core.energy[1] = eR + xR * xR;
        core.frameCount = window;
        core.crossFade = f;
        // The analysis computes new taps from the write positions in the tap set, so these must be
        // current before it runs. Afterwards the distances, sums, fade and gains are stale here
        // and are loaded again before the frame is rendered.
        Positions();
        delay_core_analysis(core, taps);
        Distances();
        eSum = core.sumEnergy;
        eDif = core.difEnergy;
        eL = core.energy[0];
        eR = core.energy[1];
        count = core.frameCount;
        f = core.crossFade;
        LoadGains();
        Segment(left, right, i, 1, false);
    }

    // Frames from i on before the window ends or a position wraps.
    QORTECH_FORCE_INLINE uint32_t SegmentLength(uint32_t i, uint32_t n) const
    {
        uint32_t m = n - i;
        // Called only when WindowEnds is false, so this is at least 1. With a window of 480 and a
        // count of 470 it gives 9 frames, and the tenth closes the window.
        const int64_t untilWindow = static_cast<int64_t>(window) - 1 - count;
        if (untilWindow < m)
            m = static_cast<uint32_t>(untilWindow);
        // The leading 0 stands for the write position itself. Each position lies inside its line,
        // so the room is at least 1 and the caller's loop always advances.
        for (uint32_t d : {0u, dOldA, dNewA, dFixA, dOldB, dNewB, dFixB, dOldC, dNewC, dOldD, dNewD}) {
            const uint32_t room = kDelayLineLength - At(d);
            if (room < m)
                m = room;
        }
        return m;
    }

    void Finish()
    {
        // Without this write-back the next call would start from old positions, since the run
        // advanced only its own copies.
        Positions();
        taps.output[0] = outL;
        taps.output[1] = outR;
        core.sumEnergy = eSum;
        core.difEnergy = eDif;
        core.energy[0] = eL;
        core.energy[1] = eR;
        core.frameCount = count;
        core.crossFade = f;
    }
};

} // namespace

void delay_core_process(DelayLineCoreRecord& core, DelayTapSet& taps, float* left, float* right, uint32_t n)
{
    CoreRun run(core, taps);
    // The window count carries over between calls, so analyses fall on the same frames however the
    // audio is split into blocks. A block of zero frames only writes the state back.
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

} // namespace qortech
