#include "effects/lumora/lumora_utility.hpp"

#include "designers/filter_design.hpp"
#include "dsp/block.hpp"
#include "utility/versions.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace qortech {

namespace {

constexpr uint32_t kBlock = static_cast<uint32_t>(kLumoraBlock);
// Half the lowest rate the chain runs at: the crossover's bound while no
// rate is known yet.
constexpr uint32_t kLowestRate = 32000;

constexpr const char* kGroupNames[kLumoraGroupCount] = {
    "Main", "Steadia",     "VivraX",       "AMBR and VSTR", "RXHP", "Common (DPRA/Crst)",
    "HPF",  "PrimEQ Left", "PrimEQ Right", "Hard Limiter",
};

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

// The 41 own controls in index order (the enumerations' entries live as
// long as the library: the specs point at them).
std::vector<ControlSpec> LumoraControlSpecs()
{
    constexpr int32_t S = kControlFlagSwitch;
    constexpr int32_t D = kControlFlagDecibel;
    static const EnumEntry mainTech[] = {{"VivraX", "LUMORA3D-VIVRAX", 0},
                                         {"Ambra", "LUMORA3D-AMBRX", 1},
                                         {"Vistora", "LUMORA3D-VSTR", 2},
                                         {"RondixHeadphone", "LUMORA3D-RXHP", 3},
                                         {"None", "LUMORA3D-None", 4}};
    static const EnumEntry steadiaMode[] = {{"Light", "LUMORA3D-Steadia Mode Light", 0},
                                            {"Normal", "LUMORA3D-Steadia Mode Normal", 1}};
    static const EnumEntry enhance[] = {
        {"None", "LUMORA3D-None", 0}, {"Qor3D", "LUMORA3D-Qor3D", 1}, {"Wide Surround", "LUMORA3D-Wide Surround", 2}};
    static const EnumEntry qor3dMode[] = {{"Mono", "LUMORA3D-Mono", 0},
                                          {"Single Speaker", "LUMORA3D-Single Speaker", 1},
                                          {"Stereo", "LUMORA3D-Stereo", 2}};
    static const EnumEntry deepraMode[] = {{"Mono", "LUMORA3D-Deepra Mono", 0},
                                           {"Stereo", "LUMORA3D-Deepra Stereo", 1}};
    static const EnumEntry sizes[] = {
        {"Speaker LF 40Hz", "LUMORA3D-40Hz", 0},   {"Speaker LF 60Hz", "LUMORA3D-60Hz", 1},
        {"Speaker LF 100Hz", "LUMORA3D-100Hz", 2}, {"Speaker LF 120Hz", "LUMORA3D-120Hz", 3},
        {"Speaker LF 150Hz", "LUMORA3D-150Hz", 4}, {"Speaker LF 200Hz", "LUMORA3D-200Hz", 5},
        {"Speaker LF 250Hz", "LUMORA3D-250Hz", 6}, {"Speaker LF 300Hz", "LUMORA3D-300Hz", 7},
        {"Speaker LF 400Hz", "LUMORA3D-400Hz", 8}, {"Custom (reads 'custom' slider)", "LUMORA3D-Custom Size", 9}};
    static const EnumEntry decoderMode[] = {{"Cinema", "LUMORA3D-Cinema", 1}, {"Music", "LUMORA3D-Music", 4}};

    return {
        IntControl("Enable\t", "LUMORA3D-Process Enable", 0, 0, 1, 1, 1, S),
        FloatControl("Headroom Gain (dB)", "LUMORA3D-Headroom Gain", 0, -42.0f, 0.0f, 0.1f, -12.0f, D),
        FloatControl("Bypass Gain (dB)", "LUMORA3D-Bypass Gain", 0, -42.0f, 0.0f, 0.1f, 0.0f, D),
        IntControl("Main Technology", "LUMORA3D-Main Tech", 0, 0, 4, 1, 4, 0, mainTech),
        IntControl("Steadia Enable\t", "LUMORA3D-Steadia Enable", 1, 0, 1, 1, 0, S),
        IntControl("Mode", "LUMORA3D-Steadia Mode", 1, 0, 1, 1, 1, 0, steadiaMode),
        FloatControl("Reference Level (dB)", "LUMORA3D-Steadia Reference Level", 1, -42.0f, 0.0f, 0.1f, -12.0f, D),
        IntControl("Enhance Mode", "LUMORA3D-VivraX Enhance Mode", 2, 0, 2, 1, 1, 0, enhance),
        IntControl("Crossover Enable\t", "LUMORA3D-VivraX Xover Enable", 2, 0, 1, 1, 1, S),
        FloatControl("Corssover Frequency", "LUMORA3D-VivraX Xover Freq", 2, 20.0f, 1000.0f, 10.0f, 350.0f, 0),
        IntControl("Qor3D Mode", "LUMORA3D-VivraX Qor3D Mode", 2, 0, 2, 1, 2, 0, qor3dMode),
        FloatControl("Qor3D Space Level", "LUMORA3D-VivraX Qor3D Space Level", 2, 0.0f, 1.0f, 0.01f, 0.8f, 0),
        FloatControl("Qor3D Center Level", "LUMORA3D-VivraX Qor3D Center Level", 2, 0.0f, 1.0f, 0.01f, 0.5f, 0),
        FloatControl("WideSur Center Boost Level", "LUMORA3D-VivraX WideSur Center Boost Level", 2, 0.0f, 1.0f, 0.01f,
                     0.5f, 0),
        FloatControl("WideSur Speaker Sepration Level", "LUMORA3D-VivraX WideSur Speaker Separation Level", 2, 0.0f,
                     1.0f, 0.01f, 0.2f, 0),
        IntControl("Elevo Enable\t", "LUMORA3D-VivraX Elevo Enable", 2, 0, 1, 1, 1, S),
        FloatControl("Elevo Level", "LUMORA3D-VivraX Elevo Level", 2, 0.0f, 1.0f, 0.01f, 0.3f, 0),
        IntControl("Deepra Enable\t", "LUMORA3D-Deepra Enable", 5, 0, 1, 1, 0, S),
        IntControl("Split Analysis Enable", "LUMORA3D-Deepra Split Analysis Enable", 5, 0, 1, 1, 0, S),
        FloatControl("Compression Level", "LUMORA3D-Deepra Compressor Level", 5, 0.0f, 1.0f, 0.01f, 0.25f, 0),
        IntControl("Mode", "LUMORA3D-Deepra Mode", 5, 0, 1, 1, 1, 0, deepraMode),
        FloatControl("Level", "LUMORA3D-Deepra Level", 5, 0.0f, 1.0f, 0.01f, 0.3f, 0),
        IntControl("Speaker Audio Size", "LUMORA3D-Deepra Speaker Audio Size", 5, 0, 1, 1, 4, 0, sizes),
        IntControl("Audio Custom Setting", "LUMORA3D-Deepra Speaker Audio Custom Size", 5, 20, 1200, 1, 20, 0),
        IntControl("Speaker Analysis Size", "LUMORA3D-Deepra Speaker Analysis Size", 5, 0, 1, 1, 4, 0, sizes),
        IntControl("Analysis Custom Setting", "LUMORA3D-Deepra Speaker Analysis Custom Size", 5, 20, 1200, 1, 20, 0),
        IntControl("Crestal Enable\t", "LUMORA3D-Crestal Enable", 5, 0, 1, 1, 0, S),
        FloatControl("Crestal Level", "LUMORA3D-Crestal Level", 5, 0.0f, 1.0f, 0.01f, 0.5f, 0),
        IntControl("Voxlift Enable\t", "LUMORA3D-VSTR Voxlift Enable", 3, 0, 1, 1, 1, S),
        FloatControl("Voxlift Level", "LUMORA3D-VSTR Voxlift Level", 3, 0.0f, 1.0f, 0.01f, 0.6f, 0),
        FloatControl("Ambra Level", "LUMORA3D-Ambra Level", 3, 0.0f, 1.0f, 0.01f, 0.6f, 0),
        IntControl("RX Decoder Enable\t", "LUMORA3D-RXHP RX Decoder Enable", 4, 0, 1, 1, 1, S),
        IntControl("RX Decoder Mode", "LUMORA3D-RXHP RX Decoder Mode", 4, 0, 1, 1, 1, 0, decoderMode),
        IntControl("Voxlift Enable\t", "LUMORA3D-RXHP Voxlift Enable", 4, 0, 1, 1, 1, S),
        FloatControl("Voxlift Level", "LUMORA3D-RXHP Voxlift Level", 4, 0.0f, 1.0f, 0.01f, 0.6f, 0),
        IntControl("HPF Enable\t", "LUMORA3D-HPF Enable", 6, 0, 1, 1, 1, S),
        IntControl("PrimEQ Enable\t", "LUMORA3D-PEQ Enable", 0, 0, 1, 1, 1, S),
        IntControl("Hard Limiter Enable\t", "LUMORA3D-Hard Limiter Enable", 9, 0, 1, 1, 1, S),
        FloatControl("Output Gain (dB)", "LUMORA3D-Hard Limiter Output Gain", 9, -42.0f, 12.0f, 0.1f, 0.0f, D),
        FloatControl("Boost Gain (dB)", "LUMORA3D-Hard Limiter Boost Gain", 9, 0.0f, 30.0f, 0.1f, 8.0f, D),
        FloatControl("Limit Level", "LUMORA3D-Hard Limiter Limit Level", 9, 0.0f, 1.0f, 0.01f, 1.0f, 0),
    };
}

// 10^(dB / 20) in single precision.
float DbToGain(float db) { return std::pow(10.0f, db / 20.0f); }
float GainToDb(float gain) { return 20.0f * std::log10(gain); }

// Float to i32 toward zero, saturating; NaN gives 0.
int32_t SaturatingTrunc(float x)
{
    if (!(x == x))
        return 0;
    if (x >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    if (x <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

uint32_t Flag(uint32_t v) { return v != 0 ? 1u : 0u; }

// Both crossover filters at rate, or neither: the fourth-order low-pass at
// 6/7 and the high-pass at 8/7 of f.
bool DesignCrossover(float f, uint32_t rate, float low[11], float high[11])
{
    return DesignButterworthCascade(ButterworthKind::kLowPass, f * 6.0f / 7.0f, 4, rate, low, 11) == kQorOk &&
           DesignButterworthCascade(ButterworthKind::kHighPass, f * 8.0f / 7.0f, 4, rate, high, 11) == kQorOk;
}

} // namespace

QorLumora3DUtility::QorLumora3DUtility()
    : peqLeft_({kLumoraPeqBands, 7, 0}), peqRight_({kLumoraPeqBands, 8, 0}),
      hpfDesigner_({kLumoraHpfOrder, kHpfLpfFixedOrder | kHpfLpfHideEnable, 0, 6, 20, 20000, 60}),
      scratch_(LumoraScratchFloats(), 0.0f)
{
    SetDescription(LumoraDescription());
    AddSampleRate(32000);
    AddSampleRate(44100);
    AddSampleRate(48000);
    SetInfo(kInfoNegotiatedBlock, PropertyValue::Int(kLumoraBlock));
    const std::vector<ControlSpec> specs = LumoraControlSpecs();
    for (int32_t i = 0; i < kLumoraControlCount; ++i)
        AddControl(i, specs[static_cast<size_t>(i)]);
    hpfDesigner_.SetClient(this);
    AttachDesigner(&hpfDesigner_);
    peqLeft_.SetClient(this);
    peqRight_.SetClient(this);
    AttachDesigner(&peqLeft_);
    AttachDesigner(&peqRight_);
}

QorLumora3DUtility::~QorLumora3DUtility()
{
    // The designers go before the base: no call may reach this client then.
    hpfDesigner_.SetClient(nullptr);
    peqLeft_.SetClient(nullptr);
    peqRight_.SetClient(nullptr);
}

int32_t QorLumora3DUtility::CreateEngine()
{
    if (coefficients_.engine)
        return kQorOk;
    const Lumora3DCapacities capacities{kLumoraHpfOrder, kLumoraPeqBands, kLumoraPeqBands};
    if (const int32_t r = qortech::CreateEngine(capacities, AllocateBlockCallback, this, &coefficients_.engine);
        r != kQorOk)
        return r;
    ApplyDefaults();
    return kQorOk;
}

int32_t QorLumora3DUtility::OnPrepare(uint32_t sampleRate, bool* othersChanged)
{
    *othersChanged = false;
    sampleRate_ = sampleRate;
    int32_t result = kQorInvalid;
    if (Lumora3DEngine* e = Engine()) {
        Lumora3DCoefficients& k = coefficients_;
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
    prepared_ = result == kQorOk;
    OnDesignerChanged(&hpfDesigner_);
    OnDesignerChanged(&peqLeft_);
    OnDesignerChanged(&peqRight_);
    PropertyValue crossover;
    bool unused = false;
    GetOwnControlValue(kLumoraXoverFreq, &crossover);
    SetOwnControlValue(kLumoraXoverFreq, &crossover, &unused);
    SetInfo(kInfoNegotiatedBlock, PropertyValue::Int(kLumoraBlock));
    return result;
}

int32_t QorLumora3DUtility::OnProcessBuffers(const AudioBufferSet* in, const AudioBufferSet* out)
{
    Lumora3DEngine* e = Engine();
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
    for (int c = 0; c < 2; ++c)
        block_copy_finite<kBlock>(work[c], in->buffers[c], kBlock);
    float* outputs[2] = {out->buffers[0], out->buffers[1]};
    return ProcessBlock(*e, work, outputs, scratch_.data(), static_cast<uint32_t>(scratch_.size()));
}

int32_t QorLumora3DUtility::SetCrossover(float f)
{
    // NaN fails every comparison. Before the first rate the value is only
    // stored when the lowest rate could take it; OnPrepare designs it.
    float low[11], high[11];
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
    float& changed = index == kLumoraAudioCustomSize ? audioCustomHz_ : analysisCustomHz_;
    const float& other = index == kLumoraAudioCustomSize ? analysisCustomHz_ : audioCustomHz_;
    changed = f;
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
        if (g > 0.0f && g <= 1.0f) {
            if (index == kLumoraHeadroomGain)
                e->headroomGain = c.headroomGain = g;
            else
                e->bypassGain = c.bypassGain = g;
        }
        break;
    }
    case kLumoraMainTechControl:
        if (i != e->mainTech)
            SetMainTech(*e, i);
        *othersChanged = true;
        c.mainTech = e->mainTech;
        GetMainTechBlock(*e, &c);
        break;
    case kLumoraSteadiaEnable: c.steadiaEnable = Flag(u); break;
    case kLumoraSteadiaMode: c.steadiaMode = u; break;
    case kLumoraSteadiaReference: c.steadiaReference = DbToGain(f); break;
    case kLumoraEnhanceMode: c.enhanceMode = u; break;
    case kLumoraXoverEnable: c.crossoverEnable = Flag(u); break;
    case kLumoraXoverFreq:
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
        if (i != kDeepraCustomSize && c.analysisSize > i) {
            // The audio size may not lie below the analysis size.
            c.audioSize = c.analysisSize;
            SetMainTechBlock(*e, c);
            return kQorInvalid;
        }
        break;
    case kLumoraAnalysisSize:
        c.analysisSize = i;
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
    case kLumoraPeqEnable: c.peqLeftEnable = c.peqRightEnable = Flag(u); break;
    case kLumoraLimiterEnable: c.limiterEnable = Flag(u); break;
    case kLumoraLimiterOutputGain: {
        const float g = DbToGain(f);
        if (g > 0.0f) // as for the other dB controls: an underflow to 0 is not taken
            c.limiterOutputGain = g;
        break;
    }
    case kLumoraLimiterBoostGain: c.limiterBoost = DbToGain(f); break;
    default: c.limiterLevel = f; break;
    }
    // Settings outside the engine's ranges stop there and leave the rest.
    SetConfig(*e, c);
    return kQorOk;
}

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

bool QorLumora3DUtility::OnGetGroupName(uint32_t group, char* out, uint32_t outSize)
{
    if (group >= static_cast<uint32_t>(kLumoraGroupCount)) {
        CopyText("Unknown", out, outSize);
        return false;
    }
    CopyText(kGroupNames[group], out, outSize);
    return true;
}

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
    s.levelTarget = s.levelGain = a;
    s.boostTarget = s.boostGain = b;
}

void QorLumora3DUtility::OnDesignerProperty(IQorTechUtilityDesigner* designer, int32_t index, int32_t propertyId,
                                            PropertyValue* value)
{
    const bool left = designer == &peqLeft_;
    const bool peq = left || designer == &peqRight_;
    if (peq && index % 4 == 3 && propertyId == kPropMinimum) {
        value->SetFloat(0.5f); // the lowest Q of a band
        return;
    }
    const char* side = left ? "Left " : peq ? "Right " : "";
    if (propertyId == kPropName) {
        std::string name = "LUMORA3D-";
        name += side;
        name += value->Text();
        value->SetString(name);
    } else if (propertyId == kPropLabel && peq) {
        value->SetString(std::string(side) + std::string(value->Text()));
    }
}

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
    if (designer->Design(kFloat32Format, sampleRate_, nullptr, &size) != kQorOk || size == 0)
        return;
    size = capacity;
    designer->Design(kFloat32Format, sampleRate_, target, &size);
}

} // namespace qortech
