#include "effects/subtera/subtera_engine.hpp"

#include "dsp/block.hpp"
#include "dsp/common.hpp"
#include "dsp/levels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace qortech {

namespace {

constexpr float kRampRate = 0.00015f;   // share of the distance to the target per frame
constexpr float kPeakRelease = 0.9982f; // per frame, of the held envelope peak
constexpr float kSmoothing = 0.98f;     // one-pole smoothing of the applied gain...
constexpr float kSmoothingIn = 0.02f;   // ...and the share of the new gain
constexpr float kSlipFactor = 0.9999f;  // a gain that clips slips by this per frame
constexpr int32_t kHold = static_cast<int32_t>(kSbtrLookAhead) - 1;

// One record at the first 8-byte-aligned address of a block 8 bytes larger,
// value-initialised (all zero).
template <class Record>
Record* TakeRecord(BlockAllocator allocate, void* owner)
{
    static_assert(alignof(Record) <= 8);
    void* block = allocate(static_cast<uint32_t>(sizeof(Record) + 8), 0, owner);
    if (!block)
        return nullptr;
    const uintptr_t address = reinterpret_cast<uintptr_t>(block);
    return new (static_cast<unsigned char*>(block) + ((8 - (address & 7)) & 7)) Record{};
}

// 1.00002^-(299 - j): what each block multiplies level-history entry j by.
const float* LevelDecay()
{
    static const std::array<float, kSbtrLevelHistory> table = [] {
        std::array<float, kSbtrLevelHistory> t{};
        for (int32_t j = 0; j < kSbtrLevelHistory; ++j)
            t[static_cast<size_t>(j)] = std::pow(1.00002f, -static_cast<float>(kSbtrLevelHistory - 1 - j));
        return t;
    }();
    return table.data();
}

template <class T>
void Advance(T& index, T length)
{
    if (++index >= length)
        index = 0;
}

float Mean(const float* v, int32_t count)
{
    float sum = 0.0f;
    for (int32_t i = 0; i < count; ++i)
        sum += v[i];
    return sum / static_cast<float>(count);
}

// Each analysis signal is scaled (in thought) so that its running block peak
// sits at the analysis level, and what then exceeds 1 on the positive side
// is clipped flat: a one-sided clip rich in the harmonics a small speaker
// can play.
void NormaliseAnalysis(SubteraEngine& e, float* const a[2], uint32_t n)
{
    SbtrDynamics& d = *e.dynamics;
    for (int c = 0; c < 2; ++c)
        d.analysisPeaks[c][d.analysisIndex] = BlockPeak(a[c], static_cast<int32_t>(n));
    Advance(d.analysisIndex, kSbtrAnalysisRing);
    float clip[2];
    for (int c = 0; c < 2; ++c) {
        const float average = Mean(d.analysisPeaks[c], kSbtrAnalysisRing);
        const float level = std::min(average == 0.0f ? 1.0f : e.analysisLevel / average, 100.0f);
        clip[c] = 1.0f / level;
        float* x = a[c];
        for (uint32_t i = 0; i < n; ++i)
            x[i] = level * x[i] > 1.0f ? clip[c] : x[i];
    }
    d.clipLevel = 0.98f * d.clipLevel + 0.02f * std::max(clip[0], clip[1]);
}

// The main path keeps (1 - q) of itself and takes q of the inverted bass.
void MixBass(const SubteraEngine& e, float* const x[2], float* const a[2], uint32_t n)
{
    const SbtrDynamics& d = *e.dynamics;
    const float m = d.mixScale * 0.707f;
    const float q = e.mixFactor * d.mixDepth;
    const float keep = (1.0f - q) * m;
    const float bass = q * m;
    for (int c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < n; ++i)
            x[c][i] = keep * x[c][i] - bass * a[c][i];
}

// Stage A: a target that rises slowly towards the maximum gain on sparse
// programme, held under the inverse of the block peaks and of the decaying
// history of the analysis clip level.
void LevelStageA(SubteraEngine& e, float* x0, float* x1, float* w, uint32_t n)
{
    SbtrDynamics& d = *e.dynamics;
    SbtrHistory& h = *e.history;
    const SbtrPeaks peaks = sbtr_look_ahead(x0, x1, h.lineA, w, n);
    d.peakRingA[d.peakIndexA] = std::max(peaks.left, peaks.right);
    Advance(d.peakIndexA, kSbtrPeakRingA);
    const int32_t count = static_cast<int32_t>(n);
    h.countRing[d.countIndex] = std::max(CountPeaks(x0, count, d.peakThreshold),
                                         CountPeaks(x1, count, d.peakThreshold));
    Advance(d.countIndex, kSbtrCountRing);
    const float mu = Mean(d.peakRingA, kSbtrPeakRingA);

    float* history = h.levelHistory;
    CopySamples(history + 1, history, kSbtrLevelHistory - 1);
    history[kSbtrLevelHistory - 1] = d.clipLevel;
    const float* decay = LevelDecay();
    float highest = 0.0f;
    for (int32_t j = 0; j < kSbtrLevelHistory; ++j) {
        history[j] *= decay[j];
        highest = std::max(highest, history[j]);
    }

    SbtrRamp& r = d.rampA;
    const float ceiling = highest == 0.0f ? r.target : 1.0f / highest;
    const bool temporal = e.temporalGain > 1.0f;
    const float maximum = temporal ? 5.0f * e.maximumGain + 1.0f : 1.0f;
    int32_t peakSum = 0;
    for (int32_t j = 0; j < kSbtrCountSum; ++j)
        peakSum += h.countRing[j];
    if (peakSum <= 1000 && mu > 1e-6f)
        r.target = std::min({r.target * 1.005f, maximum, 1.0f / mu});
    else
        r.target = std::max(r.target * 0.999f, 1.0f);
    if (ceiling < r.target)
        r.target = ceiling * 0.9999f;
    sbtr_gain_ramp(r, (r.target - r.gain) * kRampRate, w, x0, x1, n, temporal ? d.inverseCeiling : 1.0f);
}

// Stage B: gives back up to the ceiling Lc as the programme's recent peaks
// leave room, the step bounded so the block's left peak stays below 1/1.05.
void LevelStageB(SubteraEngine& e, float* x0, float* x1, float* w, uint32_t n)
{
    SbtrDynamics& d = *e.dynamics;
    SbtrHistory& h = *e.history;
    const SbtrPeaks peaks = sbtr_look_ahead(x0, x1, h.lineB, w, n);
    d.leftPeakB = peaks.left;
    h.peakRingB[d.peakIndexB] = std::max(peaks.left, peaks.right);
    Advance(d.peakIndexB, kSbtrPeakRingB);

    float room = 1.0f - 1.1f * Mean(h.peakRingB, kSbtrPeakRingB);
    if (room < 0.0f) {
        room = 0.0f;
        d.follower = 1.0f;
    }
    const float up = d.follower * 1.001f;
    const float down = d.follower * 0.999f;
    d.follower = room > up ? up : room < down ? down : room;
    d.follower = std::max(d.follower, 0.4f);

    SbtrRamp& r = d.rampB;
    r.target = e.temporalGain > 1.0f ? std::pow(e.ceiling, d.follower) : 1.0f;
    const float frames = static_cast<float>(n);
    float step = (r.target - r.gain) * kRampRate;
    if (d.leftPeakB != 0.0f && (frames * step + r.gain) * 1.05f * d.leftPeakB > 1.0f)
        step = (1.0f / (1.05f * d.leftPeakB) - r.gain) / frames;
    sbtr_gain_ramp(r, step, w, x0, x1, n, 1.0f);
}

} // namespace

SbtrCascade sbtr_cascade(const Section2& first, const Section2& second)
{
    SbtrCascade c{};
    std::copy(first.begin(), first.end(), c.begin());
    std::copy(second.begin(), second.end(), c.begin() + 5);
    c[10] = 1.0f;
    return c;
}

const SbtrRateRow* sbtr_rate_row(uint32_t sampleRate)
{
    for (const SbtrRateRow& row : kSbtrRates)
        if (static_cast<uint32_t>(row.rate) == sampleRate)
            return &row;
    return nullptr;
}

int32_t sbtr_create(SubteraEngine** out, BlockAllocator allocate, void* owner)
{
    if (!out || !allocate)
        return kQorInvalid;
    *out = nullptr;
    SubteraEngine* e = TakeRecord<SubteraEngine>(allocate, owner);
    SbtrDynamics* d = e ? TakeRecord<SbtrDynamics>(allocate, owner) : nullptr;
    SbtrHistory* h = d ? TakeRecord<SbtrHistory>(allocate, owner) : nullptr;
    if (!h)
        return kQorNoMemory; // the blocks obtained stay with the allocator's owner
    LevelDecay();            // the table is ready before the first block
    e->dynamics = d;
    e->history = h;
    e->enable = 1;
    e->inputGain = 0.5f;
    e->outputGain = 1.0f;
    e->bypassGain = 0.5f;
    sbtr_set_speaker_size(*e, 100);
    e->temporalGain = 1.3335215f;
    e->highPassRatio = 0.5f;
    e->extendedBass = 1.0f;
    e->maximumGain = 0.3f;
    e->analysisLevel = 1.3f;
    e->mixFactor = 0.35f;
    e->lowPassOrder = 4;
    e->highPassOrder = 4;
    d->levelsDirty = d->crossoverDirty = d->extendedBassDirty = d->temporalDirty = true;
    *out = e;
    return kQorOk;
}

void sbtr_reset(SubteraEngine& e)
{
    SbtrDynamics& d = *e.dynamics;
    const float speakerFactor = d.speakerFactor;
    const float mixDepth = d.mixDepth;
    std::memset(&d, 0, sizeof d);
    std::memset(e.history, 0, sizeof *e.history);
    d.speakerFactor = speakerFactor;
    d.mixDepth = mixDepth;
    d.rampA.target = d.rampA.gain = 1.0f;
    d.rampB.target = d.rampB.gain = 1.0f;
    d.follower = 1.0f;
    d.peakThreshold = 0.125f;
    d.levelsDirty = d.crossoverDirty = d.extendedBassDirty = d.temporalDirty = true;
}

int32_t sbtr_load_rate(SubteraEngine& e, const SbtrRateRow& row)
{
    sbtr_reset(e);
    e.sampleRate = row.rate;
    e.extendedBassBase = row.extendedBassBase;
    e.extendedBassBlend = row.blend;
    return kQorOk;
}

void sbtr_clear_delay_lines(SubteraEngine& e)
{
    std::memset(e.history->lineA, 0, sizeof e.history->lineA);
    std::memset(e.history->lineB, 0, sizeof e.history->lineB);
}

int32_t sbtr_set_speaker_size(SubteraEngine& e, int32_t size)
{
    if (size < kSubteraMinSize || size > kSubteraMaxSize)
        return kQorOutOfRange;
    if (size == e.speakerSize)
        return kQorOk;
    SbtrDynamics& d = *e.dynamics;
    e.speakerSize = size;
    d.speakerFactor = SubteraSpeakerFactor(size);
    d.mixDepth = SubteraMixDepth(size);
    d.levelsDirty = d.crossoverDirty = d.extendedBassDirty = d.temporalDirty = true;
    return kQorOk;
}

int32_t sbtr_set_high_pass_ratio(SubteraEngine& e, float h)
{
    if (!(h >= 0.0f && h <= 1.0f))
        return kQorOutOfRange;
    if (h != e.highPassRatio) {
        e.highPassRatio = h;
        e.dynamics->crossoverDirty = true;
    }
    return kQorOk;
}

int32_t sbtr_set_temporal_gain(SubteraEngine& e, float t)
{
    if (!(t >= 1.0f && t <= 2.0f))
        return kQorOutOfRange;
    if (t != e.temporalGain) {
        SbtrDynamics& d = *e.dynamics;
        e.temporalGain = t;
        d.levelsDirty = d.extendedBassDirty = d.temporalDirty = true;
    }
    return kQorOk;
}

int32_t sbtr_set_extended_bass(SubteraEngine& e, float x)
{
    if (!(x >= 0.0f && x <= 1.0f))
        return kQorOutOfRange;
    if (x != e.extendedBass) {
        e.extendedBass = x;
        e.dynamics->extendedBassDirty = true;
    }
    return kQorOk;
}

void sbtr_update(SubteraEngine& e)
{
    SbtrDynamics& d = *e.dynamics;
    if (d.levelsDirty) {
        const SubteraLevels levels = SubteraLevelConstants(e.temporalGain, e.speakerSize);
        d.mixScale = levels.mixScale;
        e.ceiling = levels.ceiling;
        d.inverseCeiling = levels.inverseCeiling;
        d.levelsDirty = false;
    }
    if (!(d.crossoverDirty || d.extendedBassDirty || d.temporalDirty))
        return;
    if (SubteraDesignable(e.speakerSize, e.sampleRate, e.temporalGain, e.highPassRatio, e.extendedBass)) {
        const float rate = static_cast<float>(e.sampleRate);
        const float fc = SubteraSpeakerFrequency(e.speakerSize, d.speakerFactor);
        const SubteraCrossover crossover = SubteraDesignCrossover(fc, e.highPassRatio, rate);
        e.lowPass = sbtr_cascade(crossover.lowPass, crossover.lowPass);
        e.highPass = sbtr_cascade(crossover.highPass, crossover.highPass);
        const SubteraBoosts boosts = SubteraDesignBoosts(e.speakerSize, fc, e.temporalGain, e.extendedBass, rate);
        e.boosts = sbtr_cascade(boosts.first, boosts.second);
        e.shelf = SubteraDesignShelf(fc, e.ceiling, rate);
    }
    d.crossoverDirty = d.extendedBassDirty = d.temporalDirty = false;
}

SbtrPeaks sbtr_look_ahead(float* x0, float* x1, float (*lines)[kSbtrLookAhead], float* w, uint32_t n)
{
    // The oldest k line samples lead the block, the rest of the block moves
    // back by k, and the block's last k samples end the line.
    const int32_t count = static_cast<int32_t>(n);
    const int32_t k = static_cast<int32_t>(std::min(n, kSbtrLookAhead));
    const int32_t kept = static_cast<int32_t>(kSbtrLookAhead) - k;
    float* x[2] = {x0, x1};
    for (int c = 0; c < 2; ++c) {
        float* line = lines[c];
        float* entering = w + c * static_cast<int32_t>(kSbtrLookAhead);
        CopySamples(x[c] + count - k, entering, k);
        CopySamples(x[c], x[c] + k, count - k);
        CopySamples(line, x[c], k);
        CopySamples(line + k, line, kept);
        CopySamples(entering, line + kept, k);
    }
    PairEnvelope(x0, x1, w, count);
    PairEnvelope(lines[0], lines[1], w + n, static_cast<int32_t>(kSbtrLookAhead));
    return {BlockPeak(x0, count), BlockPeak(x1, count)};
}

void sbtr_gain_ramp(SbtrRamp& r, float d, const float* w, float* x0, float* x1, uint32_t n, float f)
{
    float g = r.gain;
    float s = r.smoothed;
    float p = r.peak;
    int32_t i = r.countdown;
    float ramp = g;
    for (uint32_t t = 0; t < n; ++t) {
        // The envelope 249 frames ahead: a new peak restarts the countdown.
        const float e = w[t + kHold];
        if (e > p) {
            p = e;
            i = kHold;
        } else {
            p *= kPeakRelease;
            if (i > 0)
                --i;
        }
        // Keep ramping while the gain reached by the time the peak arrives
        // keeps it at or below 1; else close on 1 by the time it does.
        if ((static_cast<float>(i) * d + ramp) * p <= 1.0f) {
            ramp += d;
            g = ramp;
        } else {
            g -= std::fabs(1.0f - g) / static_cast<float>(i + 1);
            ramp = g;
        }
        s = kSmoothing * s + kSmoothingIn * g;
        if (g * w[t] > 1.0f)
            g *= kSlipFactor;
        // The smoothing slows rising gains only: a falling gain takes effect
        // at once. Where the ramp has not come down far enough when a peak
        // arrives (each new envelope maximum restarts its countdown), the
        // frame is held at full scale.
        float gain = std::min(s, g);
        if (gain * w[t] > 1.0f)
            gain = 1.0f / w[t];
        const float applied = gain * f;
        x0[t] *= applied;
        x1[t] *= applied;
    }
    r.gain = g;
    r.smoothed = s;
    r.peak = p;
    r.countdown = i;
}

void sbtr_process(SubteraEngine& e, float* x0, float* x1, float* scratch, uint32_t n)
{
    SbtrDynamics& d = *e.dynamics;
    const int32_t count = static_cast<int32_t>(n);
    sbtr_update(e);
    // NaN and infinities become silence before anything reaches a filter state.
    block_copy_finite<kSbtrBlock>(x0, x0, n);
    block_copy_finite<kSbtrBlock>(x1, x1, n);
    float* const x[2] = {x0, x1};
    float* const a[2] = {scratch, scratch + n};
    float* const w = scratch + 2 * n;

    CopySamples(x0, a[0], count);
    CopySamples(x1, a[1], count);
    NormaliseAnalysis(e, a, n);
    const float blend = e.extendedBassBlend + (1.0f - e.extendedBassBlend) * e.extendedBass;
    const float* base = e.extendedBassBase;
    const float extended[3] = {blend * base[0], blend * base[1], base[2]};
    BiquadCascadePair(a[0], a[1], count, e.lowPass.data(), d.lowPassState[0], d.lowPassState[1], 2);
    FirstOrderTdf2Pair(a[0], a[1], count, extended, &d.extendedBassState[0], &d.extendedBassState[1]);

    const bool temporal = e.temporalGain > 1.0f;
    if (temporal)
        MixBass(e, x, a, n);
    BiquadCascadePair(x0, x1, count, e.boosts.data(), d.boostState[0], d.boostState[1], 2);
    LevelStageA(e, x0, x1, w, n);
    if (temporal)
        FirstOrderTdf2Pair(x0, x1, count, e.shelf.data(), &d.shelfState[0], &d.shelfState[1]);
    LevelStageB(e, x0, x1, w, n);
    BiquadCascadePair(x0, x1, count, e.highPass.data(), d.highPassState[0], d.highPassState[1], 2);
}

void sbtr_get_sync(const SubteraEngine& e, float* a, float* b)
{
    *a = e.dynamics->rampA.target;
    *b = e.dynamics->rampB.target;
}

void sbtr_set_sync(SubteraEngine& e, float a, float b)
{
    e.dynamics->rampA.target = e.dynamics->rampA.gain = a;
    e.dynamics->rampB.target = e.dynamics->rampB.gain = b;
}

} // namespace qortech
