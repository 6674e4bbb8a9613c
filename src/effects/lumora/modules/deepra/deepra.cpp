// Deepra's record: creation, defaults and setters.
#include "deepra.hpp"

#include <cstring>

namespace qortech {

namespace {

inline bool InUnit(float v) { return v >= 0.0f && v <= 1.0f; } // NaN fails

inline bool InCustomRange(float hz) { return hz >= kDeepraCustomMinHz && hz <= kDeepraCustomMaxHz; }

// The three set pointers of size k (0 .. 9) of the current table; false,
// nothing written, for another k or a table size before the first
// preparation (which selects it then).
bool PointAtSize(Deepra& d, int32_t k, const float* custom, const float** sets)
{
    // The cast turns a negative k into a huge unsigned value (-1 becomes 4294967295), so this one
    // comparison refuses both ends of the range.
    if (static_cast<uint32_t>(k) > static_cast<uint32_t>(kDeepraCustomSize))
        return false;
    if (k == kDeepraCustomSize) {
        // Offsets 0, 2 and 5 follow the set's layout of two low-pass floats and two groups of
        // three. These pointers lead into the record itself, so rewriting a custom set takes
        // effect without selecting size 9 again.
        sets[0] = custom;
        sets[1] = custom + 2;
        sets[2] = custom + 5;
        return true;
    }
    // DeepraPrepare fills the three pointers of an entry together, so the first one stands for
    // all. sets stays as the caller initialised it.
    if (d.sizeTable[k][0] == nullptr)
        return true; // stored; DeepraPrepare points at the rate's table
    for (int i = 0; i < 3; ++i)
        sets[i] = d.sizeTable[k][i];
    return true;
}

} // namespace

int32_t DeepraCreate(BlockAllocator allocate, void* owner, Deepra** out)
{
    if (out == nullptr)
        return kQorInvalid;
    *out = nullptr;
    void* record = AllocateAligned(allocate, owner, sizeof(Deepra));
    if (record == nullptr)
        return kQorNoMemory;
    void* state = AllocateAligned(allocate, owner, sizeof(DeepraState));
    if (state == nullptr)
        return kQorNoMemory;
    // Zeroing must come before the defaults: a null sizeTable makes DeepraDefaults only store the
    // sizes, and rate 0 keeps DeepraCore passing its input through until DeepraPrepare succeeds.
    std::memset(record, 0, sizeof(Deepra));
    std::memset(state, 0, sizeof(DeepraState));
    auto* d = static_cast<Deepra*>(record);
    // DeepraClearHistory dereferences the state, so it has to be attached first.
    d->state = static_cast<DeepraState*>(state);
    DeepraClearHistory(*d);
    DeepraDefaults(*d);
    *out = d;
    return kQorOk;
}

void DeepraClearHistory(Deepra& d)
{
    DeepraState& s = *d.state;
    // The hold limit belongs to the prepared rate, not to the signal, yet it sits in the state
    // that is about to be zeroed. Losing it would end each hold after a single falling sample.
    const int32_t holdLimit = s.detector.holdLimit;
    std::memset(&s, 0, sizeof s);
    DeepraDetector& det = s.detector;
    det.peak = 0.03164557f;
    det.floor = 1e-8f;
    // Matches the starting peak (1 / 0.03164557 is about 31.6), so the Newton step in AdaptiveGain
    // starts out converged.
    det.reciprocal = 31.6f;
    det.holdLimit = holdLimit;
}

void DeepraDefaults(Deepra& d)
{
    d.enable = 1;
    d.adaptive = 1;
    d.splitAnalysis = 0;
    d.inputGain = 0.5f;
    d.outputGain = 1.0f;
    d.bypassGain = 0.707f;
    d.level = 0.6f;
    d.compressor = 0.25f;
    d.drive = 1.0f;
    d.gainCeiling = 8.0f;
    d.mode = 1;
    d.crossoverOff = 0;
    DeepraSetSpeakerSizes(d, 0, 0);
}

int32_t DeepraSetAudioSize(Deepra& d, int32_t k)
{
    // Starting from the current pointers makes the assignments below harmless when PointAtSize
    // accepts a size without writing any.
    const float* sets[3] = {d.audioLowPass, d.audioBand1, d.audioBand2};
    if (!PointAtSize(d, k, d.customAudio, sets))
        return kQorOutOfRange;
    d.audioSize = k;
    d.audioLowPass = sets[0];
    d.audioBand1 = sets[1];
    d.audioBand2 = sets[2];
    return kQorOk;
}

int32_t DeepraSetAnalysisSize(Deepra& d, int32_t k)
{
    const float* sets[3] = {d.analysisLowPass, d.analysisBand1, d.analysisBand2};
    if (!PointAtSize(d, k, d.customAnalysis, sets))
        return kQorOutOfRange;
    d.analysisSize = k;
    d.analysisLowPass = sets[0];
    d.analysisBand1 = sets[1];
    d.analysisBand2 = sets[2];
    return kQorOk;
}

int32_t DeepraSetSpeakerSizes(Deepra& d, int32_t audio, int32_t analysis)
{
    const uint32_t last = static_cast<uint32_t>(kDeepraCustomSize);
    // Both are tested before either is applied, so the two calls below cannot fail halfway: audio
    // 3 with analysis 10 leaves the audio size alone.
    if (static_cast<uint32_t>(audio) > last || static_cast<uint32_t>(analysis) > last)
        return kQorOutOfRange;
    DeepraSetAudioSize(d, audio);
    DeepraSetAnalysisSize(d, analysis);
    return kQorOk;
}

void DeepraSetCustomCoefs(Deepra& d, const float* audio, const float* analysis)
{
    if (audio != nullptr) {
        std::memcpy(d.customAudio, audio, sizeof d.customAudio);
        // Zero tells DeepraPrepare not to design this set; a frequency left here would overwrite
        // the copied coefficients at the next preparation.
        d.customAudioHz = 0.0f;
    }
    if (analysis != nullptr) {
        std::memcpy(d.customAnalysis, analysis, sizeof d.customAnalysis);
        d.customAnalysisHz = 0.0f;
    }
}

int32_t DeepraSetCustomSizes(Deepra& d, float audioHz, float analysisHz)
{
    if (!InCustomRange(audioHz) || !InCustomRange(analysisHz))
        return kQorOutOfRange;
    d.customAudioHz = audioHz;
    d.customAnalysisHz = analysisHz;
    // Without a rate only the frequencies are stored, and DeepraPrepare does the design.
    if (d.rate != 0) {
        DesignDeepraCustomSize(audioHz, d.rate, d.customAudio);
        DesignDeepraCustomSize(analysisHz, d.rate, d.customAnalysis);
    }
    return kQorOk;
}

int32_t DeepraSetLevel(Deepra& d, float level)
{
    if (!InUnit(level))
        return kQorOutOfRange;
    d.level = level;
    return kQorOk;
}

int32_t DeepraSetCompressor(Deepra& d, float compressor)
{
    if (!InUnit(compressor))
        return kQorOutOfRange;
    d.compressor = compressor;
    // The ceiling bounds the gain in both gain computers: 0.25 gives 8, while 0 pins the gain at 0
    // and leaves just the low-passed part of the bass.
    d.gainCeiling = compressor * 32.0f;
    return kQorOk;
}

int32_t DeepraSetMode(Deepra& d, uint32_t mode)
{
    if (mode > 1)
        return kQorOutOfRange;
    d.mode = mode;
    return kQorOk;
}

} // namespace qortech
