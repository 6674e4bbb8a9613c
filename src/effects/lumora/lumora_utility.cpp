/*
 * Presents the stereo chain as a utility with numbered controls, translating dB values, flags and
 * indices into the engine's configuration and back. CreateEngine must succeed before controls or
 * audio are accepted, and OnPrepare must succeed before blocks are processed. Most control writes
 * read the engine's whole configuration, change one field and hand it all back to SetConfig, which
 * does the range checks. The crossover and custom speaker sizes are instead kept in members, since
 * the configuration has no field for them. The filter tables live in coefficients_: the engine is
 * given pointers to them, and the designers and the crossover design fill them for the current
 * rate.
 */
#include "effects/lumora/lumora_utility.hpp"

#include "designers/filter_design.hpp"
#include "dsp/block.hpp"
#include "utility/versions.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace qortech {

namespace {

constexpr uint32_t kBlock = static_cast<uint32_t>(kLumoraBlock);
// Half the lowest rate the chain runs at: the crossover's bound while no
// rate is known yet.
constexpr uint32_t kLowestRate = 32000;

UtilityDescription LumoraDescription()
{
    UtilityDescription d;
    d.displayName = "Qor Lumora 3D";
    d.tag = "LUMORA3D";
    d.technologyVersion = VersionText(kLumoraTechnologyVersion);
    d.moduleVersion = VersionText(QorLumora3dVersion);
    d.inputChannels = 2;
    d.outputChannels = 2;
    d.reserved = 0;
    d.blockLength = kLumoraBlock;
    d.blockLengthCopy = kLumoraBlock;
    d.outputBlockSize = 0;
    return d;
}

// 10^(dB / 20) in single precision.
float DbToGain(float db) { return std::pow(10.0f, db / 20.0f); }
// Inverse of DbToGain: 0.5 gives about -6.02. A gain of 0 would give minus infinity, which is why
// the setters for the headroom, bypass and limiter output gains take only values above 0.
float GainToDb(float gain) { return 20.0f * std::log10(gain); }

// Float to i32 toward zero, saturating; NaN gives 0.
int32_t SaturatingTrunc(float x)
{
    // Only NaN differs from itself. It has to be caught first, because it would fail both range
    // tests below and reach the cast, which is undefined for it.
    if (!(x == x))
        return 0;
    // The bound is 2^31 because the largest int32_t, 2147483647, has no exact float. The next
    // float below the bound, 2147483520, converts normally.
    if (x >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    if (x <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

// Reduces a flag to 0 or 1, so a control written as 2 or -1 reads back as 1.
uint32_t Flag(uint32_t v) { return v != 0 ? 1u : 0u; }

// Both crossover filters at rate, or neither: the fourth-order low-pass at
// 6/7 and the high-pass at 8/7 of f.
bool DesignCrossover(float f, uint32_t rate, float low[11], float high[11])
{
    // For f = 140 the low-pass is designed at 120 Hz and the high-pass at 160 Hz. The high-pass
    // sets the upper limit of f: 14000 already puts it at 16000 Hz, half of a 32000 Hz rate. The
    // second design is not tried when the first fails, so low and high are usable only when this
    // returns true.
    return DesignButterworthCascade(ButterworthKind::kLowPass, f * 6.0f / 7.0f, 4, rate, low, 11) == kQorOk &&
           DesignButterworthCascade(ButterworthKind::kHighPass, f * 8.0f / 7.0f, 4, rate, high, 11) == kQorOk;
}

} // namespace

// The scratch is sized once here for what one block needs, so OnProcessBuffers can pass it on
// without allocating. The engine is not built here but in CreateEngine.
QorLumora3DUtility::QorLumora3DUtility() : scratch_(LumoraScratchFloats(), 0.0f)
{
    SetDescription(LumoraDescription());
    // These three rates match the cases in OnPrepare. A rate added here without a loader there
    // would end in kQorInvalid and leave the utility unprepared.
    AddSampleRate(32000);
    AddSampleRate(44100);
    AddSampleRate(48000);
    SetInfo(kInfoNegotiatedBlock, PropertyValue::Int(kLumoraBlock));
}

QorLumora3DUtility::~QorLumora3DUtility() = default;

int32_t QorLumora3DUtility::CreateEngine()
{
    // A repeated call keeps the existing engine and its settings; the defaults are not applied
    // again.
    if (coefficients_.engine)
        return kQorOk;
    // OnPrepare fills its filter set from the same constants, so the loaders find no order or band
    // count above these capacities.
    const Lumora3DCapacities capacities{kLumoraHpfOrder, kLumoraPeqBands, kLumoraPeqBands};
    // The namespace qualifier is needed: inside the class the plain name finds this member
    // function instead of the engine's builder.
    if (const int32_t r = qortech::CreateEngine(capacities, AllocateBlockCallback, this, &coefficients_.engine);
        r != kQorOk)
        return r;
    ApplyDefaults();
    return kQorOk;
}

// Loads the engine for the rate, then redesigns the filter tables even when the load failed. The
// value returned is the loader's result alone; a refused filter design does not change it.
int32_t QorLumora3DUtility::OnPrepare(uint32_t sampleRate, bool* othersChanged)
{
    *othersChanged = false;
    // Stored before anything else because OnDesignerChanged and SetCrossover design for
    // sampleRate_, not for a rate passed to them.
    sampleRate_ = sampleRate;
    int32_t result = kQorInvalid;
    if (Lumora3DEngine* e = Engine()) {
        Lumora3DCoefficients& k = coefficients_;
        // The set carries pointers into coefficients_, not copies. Tables designed later into the
        // same arrays therefore reach the stages without another load, and the arrays must stay in
        // place as long as the engine uses them.
        const Lumora3DFilterSet s{kLumoraHpfOrder,     kLumoraPeqBands,    kLumoraPeqBands, k.hpfCoefs,
                                  k.peqLeftCoefs,      k.peqRightCoefs,    k.crossoverLow,  k.crossoverHigh,
                                  kVivraXSubBassOrder, kVivraXSubBassTable};
        switch (sampleRate) {
        case 48000: result = PrepareRate48000(*e, s); break;
        case 44100: result = PrepareRate44100(*e, s); break;
        case 32000: result = PrepareRate32000(*e, s); break;
        default: break;
        }
    }
    // Follows the latest call: after a failed preparation OnProcessBuffers refuses blocks, even if
    // an earlier rate had loaded.
    prepared_ = result == kQorOk;
    // The loaders only point the stages at the tables, whose coefficients still belong to the
    // former rate until these calls redesign them.
    OnDesignerChanged(&hpfDesigner_);
    OnDesignerChanged(&peqLeft_);
    OnDesignerChanged(&peqRight_);
    PropertyValue crossover;
    bool unused = false;
    // Writing the stored crossover frequency back to its own control makes SetCrossover design it
    // for the new rate. The local flag keeps this internal write from touching othersChanged.
    GetOwnControlValue(kLumoraXoverFreq, &crossover);
    SetOwnControlValue(kLumoraXoverFreq, &crossover, &unused);
    SetInfo(kInfoNegotiatedBlock, PropertyValue::Int(kLumoraBlock));
    return result;
}

int32_t QorLumora3DUtility::OnProcessBuffers(const AudioBufferSet* in, const AudioBufferSet* out)
{
    Lumora3DEngine* e = Engine();
    // A block must have exactly 64 frames on both sides. More than two channels are accepted, but
    // only the first two are read and written.
    if (!e || !prepared_ || in->frames != kBlock || out->frames != kBlock || in->channels < 2 || out->channels < 2)
        return kQorInvalid;
    if (!(in->format == kFloat32Format) || !(out->format == kFloat32Format) || !in->buffers || !out->buffers)
        return kQorInvalid;
    for (int c = 0; c < 2; ++c)
        if (!in->buffers[c] || !out->buffers[c])
            return kQorInvalid;
    // The chain works on its own copy: the host's inputs are only read,
    // whatever buffers it shares between its lists.
    float* work[2] = {work_, work_ + kBlock};
    // Both channels are copied before an output is written, so a host may even use its left input
    // buffer as the right output.
    for (int c = 0; c < 2; ++c)
        block_copy_finite<kBlock>(work[c], in->buffers[c], kBlock);
    float* outputs[2] = {out->buffers[0], out->buffers[1]};
    return ProcessBlock(*e, work, outputs, scratch_.data(), static_cast<uint32_t>(scratch_.size()));
}

// Designs into local arrays first, so a refused frequency leaves both the stored value and the
// tables in use as they were.
int32_t QorLumora3DUtility::SetCrossover(float f)
{
    // NaN fails every comparison. Before the first rate the value is only
    // stored when the lowest rate could take it; OnPrepare designs it.
    float low[11], high[11];
    // Trying the lowest rate is the strictest test: the upper limit grows with the rate, so a
    // value accepted here also fits the higher ones.
    const uint32_t rate = sampleRate_ != 0 ? sampleRate_ : kLowestRate;
    if (!(f >= 20.0f) || !DesignCrossover(f, rate, low, high))
        return kQorOutOfRange;
    crossoverHz_ = f;
    if (sampleRate_ != 0) {
        std::memcpy(coefficients_.crossoverLow, low, sizeof low);
        std::memcpy(coefficients_.crossoverHigh, high, sizeof high);
    }
    return kQorOk;
}

int32_t QorLumora3DUtility::SetCustomSize(int32_t index, int32_t hz, const Lumora3DConfig& c)
{
    const auto f = static_cast<float>(hz);
    if (!(f >= kDeepraCustomMinHz && f <= kDeepraCustomMaxHz))
        return kQorOutOfRange;
    // The references let one comparison serve both controls: changed is the member being set,
    // other its counterpart.
    float& changed = index == kLumoraAudioCustomSize ? audioCustomHz_ : analysisCustomHz_;
    const float& other = index == kLumoraAudioCustomSize ? analysisCustomHz_ : audioCustomHz_;
    changed = f;
    // The new value is already stored when the pair is tested. With the audio size at 100 and,
    // range permitting, an analysis size of 120 requested, the analysis size becomes 100 rather
    // than its former value, and the call returns kQorInvalid.
    if (analysisCustomHz_ > audioCustomHz_) {
        changed = other; // the analysis size may not lie above the audio size
        return kQorInvalid;
    }
    // The selected technology's Deepra designs them for its prepared rate,
    // now or at its first preparation, and again at every later rate.
    if (Deepra* d = MainTechDeepra(*Engine(), Engine()->mainTech))
        DeepraSetCustomSizes(*d, audioCustomHz_, analysisCustomHz_);
    SetConfig(*Engine(), c);
    return kQorOk;
}

// Needs a non-null value and othersChanged. SetConfig's result is not passed on: a value that only
// the engine refuses still returns kQorOk, and reading the control back shows what is really in
// force. The crossover, centre boost and speaker sizes report their own refusals.
int32_t QorLumora3DUtility::SetOwnControlValue(int32_t index, const PropertyValue* value, bool* othersChanged)
{
    *othersChanged = false;
    Lumora3DEngine* e = Engine();
    if (index < 0 || index >= kLumoraControlCount || !e)
        return kQorInvalid;
    Lumora3DConfig c;
    GetConfig(*e, &c);
    const int32_t i = value->AsInt();
    const float f = value->AsFloat();
    // A negative number wraps to a large unsigned one, -1 to 4294967295, which Flag still counts
    // as on.
    const auto u = static_cast<uint32_t>(i);
    switch (index) {
    case kLumoraProcessEnable:
        c.enable = u;
        e->enable = Flag(u);
        break;
    case kLumoraHeadroomGain:
    case kLumoraBypassGain: {
        // A gain that underflows to 0 (about -900 dB) would read back as
        // log10(0): only 0 < g <= 1 is taken.
        const float g = DbToGain(f);
        // 0 dB, a gain of 1, is the top. A request of +6 dB gives about 1.995 and is skipped,
        // leaving the former gain while the call still returns kQorOk. NaN fails both comparisons
        // and is skipped too.
        if (g > 0.0f && g <= 1.0f) {
            if (index == kLumoraHeadroomGain)
                e->headroomGain = c.headroomGain = g;
            else
                e->bypassGain = c.bypassGain = g;
        }
        break;
    }
    case kLumoraMainTechControl:
        // Selecting the current technology again must not reach SetMainTech, which would apply the
        // preset of technology 1 or 2 once more.
        if (i != e->mainTech)
            SetMainTech(*e, i);
        *othersChanged = true;
        // c was read before the switch. Without these two lines the SetConfig below would switch
        // back to the former technology, or write its Deepra and Crestal values into the new one.
        c.mainTech = e->mainTech;
        GetMainTechBlock(*e, &c);
        break;
    case kLumoraSteadiaEnable: c.steadiaEnable = Flag(u); break;
    case kLumoraSteadiaMode: c.steadiaMode = u; break;
    case kLumoraSteadiaReference: c.steadiaReference = DbToGain(f); break;
    case kLumoraEnhanceMode: c.enhanceMode = u; break;
    case kLumoraXoverEnable: c.crossoverEnable = Flag(u); break;
    case kLumoraXoverFreq:
        // The frequency is not part of the configuration, so SetCrossover does the work and its
        // refusal is returned to the caller.
        if (const int32_t r = SetCrossover(f); r != kQorOk)
            return r;
        break;
    case kLumoraQor3dMode: c.qor3dMode = i; break;
    case kLumoraQor3dSpace: c.qor3dSpace = f; break;
    case kLumoraQor3dCenter: c.qor3dCenter = f; break;
    case kLumoraWideCenterBoost:
        // The control publishes 0 to 1 but refuses, as the processor does,
        // what lies below 0.25.
        if (!WideSurroundCenterBoostValid(f))
            return kQorOutOfRange;
        c.wideCenterBoost = f;
        break;
    case kLumoraWideSeparation: c.wideSeparation = f; break;
    case kLumoraElevoEnable: c.elevoEnable = Flag(u); break;
    case kLumoraElevoLevel: c.elevoLevel = f; break;
    case kLumoraDeepraEnable: c.deepraEnable = Flag(u); break;
    case kLumoraDeepraSplitAnalysis: c.splitAnalysis = Flag(u); break;
    case kLumoraDeepraCompressor: c.compressorLevel = f; break;
    case kLumoraDeepraMode: c.deepraMode = u; break;
    case kLumoraDeepraLevel: c.deepraLevel = f; break;
    case kLumoraAudioSize:
        c.audioSize = i;
        // The custom index is exempt because its place in the list says nothing about its size in
        // Hz. Otherwise, with analysis at 5, a request for audio size 3 sets the audio size to 5,
        // applies that and returns kQorInvalid.
        if (i != kDeepraCustomSize && c.analysisSize > i) {
            // The audio size may not lie below the analysis size.
            c.audioSize = c.analysisSize;
            SetMainTechBlock(*e, c);
            return kQorInvalid;
        }
        break;
    case kLumoraAnalysisSize:
        c.analysisSize = i;
        // The mirror case lowers the request: with audio at 5, an analysis size of 7 becomes 5.
        if (i != kDeepraCustomSize && i > c.audioSize) {
            c.analysisSize = c.audioSize;
            SetMainTechBlock(*e, c);
            return kQorInvalid;
        }
        break;
    case kLumoraAudioCustomSize:
    case kLumoraAnalysisCustomSize: return SetCustomSize(index, i, c);
    case kLumoraCrestalEnable: c.crestalEnable = Flag(u); break;
    case kLumoraCrestalLevel: c.crestalLevel = f; break;
    case kLumoraVstrVoxliftEnable: c.vstrVoxliftEnable = Flag(u); break;
    case kLumoraVstrVoxliftLevel: c.vstrVoxliftLevel = f; break;
    case kLumoraAmbraLevel: c.ambraLevel = f; break;
    case kLumoraRxDecoderEnable: c.rxDecoderEnable = u; break;
    case kLumoraRxDecoderMode: c.rxDecoderMode = u; break;
    case kLumoraRxhpVoxliftEnable: c.rxhpVoxliftEnable = Flag(u); break;
    case kLumoraRxhpVoxliftLevel: c.rxhpVoxliftLevel = f; break;
    case kLumoraHpfEnable:
        c.hpfEnable = Flag(u);
        e->hpfLeft->enable = e->hpfRight->enable = Flag(u);
        break;
    // One control drives both channels, which is why reading it back needs only the left one.
    case kLumoraPeqEnable: c.peqLeftEnable = c.peqRightEnable = Flag(u); break;
    case kLumoraLimiterEnable: c.limiterEnable = Flag(u); break;
    case kLumoraLimiterOutputGain: {
        const float g = DbToGain(f);
        if (g > 0.0f) // as for the other dB controls: an underflow to 0 is not taken
            c.limiterOutputGain = g;
        break;
    }
    // No check here: SetConfig takes gains from 1 to 32, which is 0 to about 30.1 dB.
    case kLumoraLimiterBoostGain: c.limiterBoost = DbToGain(f); break;
    // The index was range-checked above, so a control that has no case of its own ends here and
    // would write the limiter level. A new control needs a case here and in GetOwnControlValue.
    default: c.limiterLevel = f; break;
    }
    // Settings outside the engine's ranges stop there and leave the rest.
    SetConfig(*e, c);
    return kQorOk;
}

// Reports what the engine holds, not what was last requested. The crossover and the two custom
// sizes come from members instead. On kQorInvalid out is left untouched.
int32_t QorLumora3DUtility::GetOwnControlValue(int32_t index, PropertyValue* out)
{
    const Lumora3DEngine* e = Engine();
    if (index < 0 || index >= kLumoraControlCount || !e)
        return kQorInvalid;
    Lumora3DConfig c;
    GetConfig(*e, &c);
    switch (index) {
    case kLumoraProcessEnable: out->SetInt(Flag(e->enable)); break;
    case kLumoraHeadroomGain: out->SetFloat(GainToDb(c.headroomGain)); break;
    case kLumoraBypassGain: out->SetFloat(GainToDb(c.bypassGain)); break;
    case kLumoraMainTechControl: out->SetInt(c.mainTech); break;
    case kLumoraSteadiaEnable: out->SetInt(Flag(c.steadiaEnable)); break;
    case kLumoraSteadiaMode: out->SetInt(static_cast<int32_t>(c.steadiaMode)); break;
    case kLumoraSteadiaReference: out->SetFloat(GainToDb(c.steadiaReference)); break;
    case kLumoraEnhanceMode: out->SetInt(static_cast<int32_t>(c.enhanceMode)); break;
    case kLumoraXoverEnable: out->SetInt(Flag(c.crossoverEnable)); break;
    case kLumoraXoverFreq: out->SetFloat(crossoverHz_); break;
    case kLumoraQor3dMode: out->SetInt(c.qor3dMode); break;
    case kLumoraQor3dSpace: out->SetFloat(c.qor3dSpace); break;
    case kLumoraQor3dCenter: out->SetFloat(c.qor3dCenter); break;
    case kLumoraWideCenterBoost: out->SetFloat(c.wideCenterBoost); break;
    case kLumoraWideSeparation: out->SetFloat(c.wideSeparation); break;
    case kLumoraElevoEnable: out->SetInt(Flag(c.elevoEnable)); break;
    case kLumoraElevoLevel: out->SetFloat(c.elevoLevel); break;
    case kLumoraDeepraEnable: out->SetInt(Flag(c.deepraEnable)); break;
    case kLumoraDeepraSplitAnalysis: out->SetInt(Flag(c.splitAnalysis)); break;
    case kLumoraDeepraCompressor: out->SetFloat(c.compressorLevel); break;
    case kLumoraDeepraMode: out->SetInt(static_cast<int32_t>(c.deepraMode)); break;
    case kLumoraDeepraLevel: out->SetFloat(c.deepraLevel); break;
    case kLumoraAudioSize: out->SetInt(c.audioSize); break;
    // The 0.01 lifts a size just short of a whole number over it before the fraction is cut off:
    // 79.995 reads as 80, not 79.
    case kLumoraAudioCustomSize: out->SetInt(SaturatingTrunc(audioCustomHz_ + 0.01f)); break;
    case kLumoraAnalysisSize: out->SetInt(c.analysisSize); break;
    case kLumoraAnalysisCustomSize: out->SetInt(SaturatingTrunc(analysisCustomHz_ + 0.01f)); break;
    case kLumoraCrestalEnable: out->SetInt(Flag(c.crestalEnable)); break;
    case kLumoraCrestalLevel: out->SetFloat(c.crestalLevel); break;
    case kLumoraVstrVoxliftEnable: out->SetInt(Flag(c.vstrVoxliftEnable)); break;
    case kLumoraVstrVoxliftLevel: out->SetFloat(c.vstrVoxliftLevel); break;
    case kLumoraAmbraLevel: out->SetFloat(c.ambraLevel); break;
    case kLumoraRxDecoderEnable: out->SetInt(Flag(c.rxDecoderEnable)); break;
    case kLumoraRxDecoderMode: out->SetInt(static_cast<int32_t>(c.rxDecoderMode)); break;
    case kLumoraRxhpVoxliftEnable: out->SetInt(Flag(c.rxhpVoxliftEnable)); break;
    case kLumoraRxhpVoxliftLevel: out->SetFloat(c.rxhpVoxliftLevel); break;
    case kLumoraHpfEnable: out->SetInt(Flag(c.hpfEnable)); break;
    case kLumoraPeqEnable: out->SetInt(static_cast<int32_t>(c.peqLeftEnable)); break;
    case kLumoraLimiterEnable: out->SetInt(Flag(c.limiterEnable)); break;
    case kLumoraLimiterOutputGain: out->SetFloat(GainToDb(c.limiterOutputGain)); break;
    case kLumoraLimiterBoostGain: out->SetFloat(GainToDb(c.limiterBoost)); break;
    default: out->SetFloat(c.limiterLevel); break;
    }
    return kQorOk;
}

// Hands out the raw bits of the two float targets, not converted numbers: 1.0 appears as
// 1065353216. The caller must reinterpret them as floats before giving them to SetSyncState.
// Without an engine, or with a null pointer, nothing is written.
void QorLumora3DUtility::GetSyncState(uint32_t* first, uint32_t* second)
{
    if (!Engine() || !first || !second)
        return;
    const SteadiaState& s = *Engine()->steadia->state;
    std::memcpy(first, &s.levelTarget, sizeof *first);
    std::memcpy(second, &s.boostTarget, sizeof *second);
}

void QorLumora3DUtility::SetSyncState(float a, float b)
{
    if (!Engine())
        return;
    SteadiaState& s = *Engine()->steadia->state;
    // Target and current gain are set together, so the gain already stands at its target when the
    // next block starts.
    s.levelTarget = s.levelGain = a;
    s.boostTarget = s.boostGain = b;
}

// Finds the table that belongs to the designer by comparing addresses; a designer that is not one
// of the three is ignored.
void QorLumora3DUtility::OnDesignerChanged(IQorTechUtilityDesigner* designer)
{
    float* target = nullptr;
    uint32_t capacity = 0;
    if (designer == &peqLeft_) {
        target = coefficients_.peqLeftCoefs;
        capacity = sizeof coefficients_.peqLeftCoefs;
    } else if (designer == &peqRight_) {
        target = coefficients_.peqRightCoefs;
        capacity = sizeof coefficients_.peqRightCoefs;
    } else if (designer == &hpfDesigner_) {
        target = coefficients_.hpfCoefs;
        capacity = sizeof coefficients_.hpfCoefs;
    } else {
        return;
    }
    uint32_t size = 0;
    // The first call passes no buffer and only asks for the size, so a designer that fails or has
    // nothing to give leaves the present table alone.
    if (designer->Design(kFloat32Format, sampleRate_, nullptr, &size) != kQorOk || size == 0)
        return;
    // The second call is told the table's full capacity in bytes, not the size just reported, so
    // the limit is the real end of the array.
    size = capacity;
    designer->Design(kFloat32Format, sampleRate_, target, &size);
}

} // namespace qortech
