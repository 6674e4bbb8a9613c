/*
 * Builds the Ambra-X core and sets its starting values. Creation takes the record, its history and
 * each sub-module from the caller's allocator, and hands the core out once its defaults have run.
 * The zeroed record leaves rate at 0, so a new core passes audio through until a preparation
 * succeeds. The setters change levels that the next processed block reads.
 */
#include "effects/lumora/modules/ambrax/ambrax_core.hpp"

#include <cstring>

#include <initializer_list>

namespace qortech {

int32_t AmbraXCoreCreate(BlockAllocator allocate, void* owner, AmbraXCore** out)
{
    if (out == nullptr)
        return kQorInvalid;
    *out = nullptr;
    auto* core = static_cast<AmbraXCore*>(AllocateAligned(allocate, owner, sizeof(AmbraXCore)));
    if (core == nullptr)
        return kQorNoMemory;
    *core = AmbraXCore{};
    core->history = static_cast<float*>(AllocateAligned(allocate, owner, kAmbraXHistoryFloats * sizeof(float)));
    if (core->history == nullptr)
        return kQorNoMemory;
    std::memset(core->history, 0, kAmbraXHistoryFloats * sizeof(float));
    // From here r carries the first error: each later creation is skipped once r is not kQorOk, so
    // its code survives to the return below.
    int32_t r = EnhancerCreate(kLiftDesign, 0.4f, allocate, owner, &core->voxlift);
    for (EnhancerParams** e : {&core->crestalL, &core->crestalR})
        if (r == kQorOk)
            r = EnhancerCreate(kCrestalDesign, 0.4f, allocate, owner, e);
    for (EnhancerParams** e : {&core->elevoL, &core->elevoR})
        if (r == kQorOk)
            r = EnhancerCreate(kLiftDesign, 0.4f, allocate, owner, e);
    if (r == kQorOk)
        r = Qor3DCreate(allocate, owner, &core->qor3d);
    if (r == kQorOk)
        r = DeepraCreate(allocate, owner, &core->deepra);
    if (r != kQorOk)
        return r;
    // Dereferences every sub-module, so it must follow the check of r.
    AmbraXCoreDefaults(*core);
    *out = core;
    return kQorOk;
}

// Leaves rate, history and the section pointers alone, so a prepared core stays prepared.
void AmbraXCoreDefaults(AmbraXCore& core)
{
    core.voxlift->enable = 1;
    core.voxlift->level = 0.5f;
    for (EnhancerParams* e : {core.crestalL, core.crestalR}) {
        e->enable = 1;
        e->level = 0.6f;
    }
    for (EnhancerParams* e : {core.elevoL, core.elevoR}) {
        e->enable = 0;
        e->level = 0.4f;
    }

    // Deepra: its create defaults but unity gains and level 0.3, sizes 150 Hz.
    Deepra& d = *core.deepra;
    // Must come before the four settings below, which replace some of its values.
    DeepraDefaults(d);
    d.inputGain = 1.0f;
    d.bypassGain = 1.0f;
    d.level = 0.3f;
    DeepraSetSpeakerSizes(d, 4, 4);
    Qor3DDefaults(*core.qor3d);

    core.enable = 1;
    core.inputGain = 0.5f;
    core.outputGain = 1.0f;
    core.bypassGain = 1.0f;
    core.processing = 1;
    core.spatialFlags = kAmbraXSpatialPath;
    core.sideMixGain = 0.63f;
    core.centreGain = 0.355f;
    core.surroundMixGain = 0.355f;
    core.surroundSumGain = 0.282f;
    core.firstStageWeight = 0.5f;
    core.secondStageWeight = 1.41f;
    core.surroundLevel = 0.6f;
    core.sideGain = 1.0f;
    core.mixFade = 1.0f;
    core.filterEnable = 1;
}

int32_t AmbraXCoreSetVoxliftLevel(AmbraXCore& core, float level) { return EnhancerSetLevel(*core.voxlift, level); }

int32_t AmbraXCoreSetSurroundLevel(AmbraXCore& core, float level)
{
    // Checked before the store, so a refused level keeps the old one. The accepted range gives the
    // surround pair a factor from 1 to 2.
    if (!IsLevel(level))
        return kQorOutOfRange;
    core.surroundLevel = level;
    return kQorOk;
}

} // namespace qortech
