/*
 * Builds the module record with its delay state and core, and fills in the settings that block
 * processing reads later. The defaults write the core first, then the record, and end in
 * ApplyVistoraMode, which lays the preset of the mode field over both. VistoraModuleProcessAs
 * switches modes through the same VistoraModuleCorePreset, so the core's share of a mode is kept
 * in one place. No signal runs here: window, smoothing and output section come per rate, and the
 * module passes its input through until VistoraModulePrepare.
 */
#include "effects/lumora/modules/vistora/vistora_module.hpp"

#include <cstring>

#include <initializer_list>

namespace qortech {

int32_t VistoraModuleCreate(BlockAllocator allocate, void* owner, VistoraModule** out)
{
    if (out == nullptr)
        return kQorInvalid;
    *out = nullptr;
    auto* m = static_cast<VistoraModule*>(AllocateAligned(allocate, owner, sizeof(VistoraModule)));
    auto* state = m ? static_cast<VistoraDelayLineState*>(
                          AllocateAligned(allocate, owner, sizeof(VistoraDelayLineState)))
                    : nullptr;
    AmbraXCore* core = nullptr;
    // A failed record leaves state null too, so this one test covers both blocks, and the core is
    // not tried without them.
    if (state == nullptr || AmbraXCoreCreate(allocate, owner, &core) != kQorOk)
        return kQorNoMemory;
    std::memset(state, 0, sizeof *state);
    *m = VistoraModule{};
    m->delayState = state;
    m->core = core;
    m->delayEnable = 0;
    // Needs the core and delay state linked, because the defaults write through both pointers.
    // They leave delayEnable alone, so running them again later keeps that switch.
    VistoraModuleDefaults(*m);
    *out = m;
    return kQorOk;
}

void VistoraModuleDefaults(VistoraModule& m)
{
    AmbraXCore& c = *m.core;
    AmbraXCoreDefaults(c);
    c.enable = 1;
    c.inputGain = 1.0f;
    c.outputGain = 1.0f;
    c.bypassGain = 1.0f;
    c.spatialFlags = kAmbraXSpatialPath;
    c.firstStageWeight = 0.5f;
    c.secondStageWeight = 1.41f;
    c.sideMixGain = 0.63f;
    c.centreGain = 0.355f;
    c.surroundMixGain = 0.355f;
    c.surroundSumGain = 0.282f;
    c.surroundLevel = 1.0f;
    c.voxlift->enable = 1;
    c.voxlift->level = 0.4f;
    for (EnhancerParams* e : {c.crestalL, c.crestalR}) {
        e->enable = 1;
        e->level = 0.0f;
    }
    c.mixFade = 0.25f;
    c.deepra->enable = 1;
    c.deepra->level = 0.4f;
    DeepraSetSpeakerSizes(*c.deepra, 1, 1);
    c.centreGain = 0.5f;
    c.processing = 0;

    m.enable = 1;
    m.inputGain = 0.5f;
    m.outputGain = 1.0f;
    m.bypassGain = 0.707f;
    m.mode = kVistoraModeVistora;
    m.phase = 2;
    m.compensationEnable = 1;
    m.vistoraActive = 1;
    m.width = 0.0f;
    m.widthCopy = 0.0f;
    m.nearGainLeft = 1.0f;
    m.nearGainRight = 1.0f;
    m.smoothedLeft = 1.0f;
    m.smoothedRight = 1.0f;
    m.compensationLeft = 1.0f;
    m.compensationRight = 1.0f;
    m.fixedWeight = 1.0f;
    m.delayedWeight = 1.0f;
    m.feedbackWeight = 1.0f;
    m.crossFade = 0.0f;
    m.makeUpGain = 1.0f;
    ApplyVistoraMode(m);
}

void VistoraModuleCorePreset(VistoraModule& m, int32_t mode)
{
    AmbraXCore& c = *m.core;
    switch (mode) {
    case kVistoraModeVistora:
        c.mixFade = 0.25f;
        c.centreGain = 0.5f;
        break; // the core keeps the spatial flags of the last of modes 1 and 2
    case kVistoraModeAlternative:
        c.mixFade = 1.0f;
        // Replaces the side gain, between 1.0 and 2.5, that the delay stage's last block may have
        // left in the core; outside mode 0 no block derives it anew.
        c.sideGain = 1.0f;
        c.centreGain = 0.355f;
        c.spatialFlags = kAmbraXAlternativePath;
        break;
    case kVistoraModeAmbraX:
        c.mixFade = 1.0f;
        c.sideGain = 1.0f;
        c.centreGain = 0.355f;
        c.spatialFlags = kAmbraXSpatialPath;
        c.firstStageWeight = 0.5f;
        c.secondStageWeight = 1.41f;
        c.sideMixGain = 0.63f;
        c.centreGain = 0.355f;
        c.surroundMixGain = 0.355f;
        c.surroundSumGain = 0.282f;
        break;
    default: break;
    }
}

int32_t ApplyVistoraMode(VistoraModule& m)
{
    switch (m.mode) {
    case kVistoraModeVistora:
        m.vistoraActive = 1;
        VistoraModuleCorePreset(m, m.mode);
        m.apertureExponent = 3.0f;
        m.maxGainLimit = 7.0f;
        // Must precede SetVistoraInitialDepth, which scales by it: 0.5 x 64 gives 32 samples.
        m.totalDepth = 64.0f;
        m.phase = 3;
        SetVistoraInitialDepth(m, 0.5f);
        m.farFieldExponent = 0.15f;
        m.nearFieldExponent = 1.2f;
        m.compensationEnable = 1;
        // SetVistoraInitialDepth has just stored 3; the preset ends on 2.
        m.phase = 2;
        return kQorOk;
    case kVistoraModeAlternative:
    case kVistoraModeAmbraX:
        m.vistoraActive = 0;
        VistoraModuleCorePreset(m, m.mode);
        return kQorOk;
    default: return kQorOutOfRange;
    }
}

void SetVistoraInitialDepth(VistoraModule& m, float fraction)
{
    m.initialDepth = static_cast<int32_t>(fraction * m.totalDepth);
    // Only taps move; the line contents stay. With a 96-sample window and initialDepth 32 the new
    // read taps land 128 samples behind the write positions. At creation the window is still 0, so
    // VistoraModulePrepare places them again for the rate.
    delay_line_replace_input_taps(m.delayState->taps, m.window, static_cast<float>(m.initialDepth));
    m.phase = 3;
}

int32_t VistoraModuleSetCompressorLevel(VistoraModule& m, float level)
{
    return DeepraSetCompressor(*m.core->deepra, level);
}

int32_t VistoraModuleSetCrestalLevel(VistoraModule& m, float level)
{
    return EnhancerPairSetLevel(*m.core->crestalL, *m.core->crestalR, level);
}

int32_t VistoraModuleSetSpeakerSizes(VistoraModule& m, int32_t audio, int32_t analysis)
{
    return DeepraSetSpeakerSizes(*m.core->deepra, audio, analysis);
}

} // namespace qortech
