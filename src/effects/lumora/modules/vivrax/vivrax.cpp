// The VivraX record: creation, defaults and setters.
#include "vivrax.hpp"

#include <cstring>
#include <initializer_list>

namespace qortech {

// {b0, b1, b2, c1, c2} x 3, then the gain.
const float kVivraXSubBassTable[16] = {
    0.4365598f, -0.8731197f, 0.4365598f, 1.9500087f,  -0.9506772f, 0.8176825f, -1.635365f, 0.8176825f,
    1.96298f,   -0.963653f,  0.7155234f, -1.4310468f, 0.7155234f,  1.9858602f, -0.986541f, 3.7220492f,
};

// Makes the record first, then each part in turn, and writes *out only after the last one, so a
// caller sees either a complete module with its defaults or null.
int32_t VivraXCreate(int32_t outHpfCapacity, BlockAllocator allocate, void* owner, VivraX** out)
{
    if (out == nullptr)
        return kQorInvalid;
    *out = nullptr;
    if (outHpfCapacity < 1)
        return kQorOutOfRange;
    auto* v = static_cast<VivraX*>(AllocateAligned(allocate, owner, sizeof(VivraX)));
    if (v == nullptr)
        return kQorNoMemory;
    std::memset(v, 0, sizeof *v);
    // The first part that cannot be made decides the result.
    for (CascadeStage** stage : {&v->crossLowL, &v->crossLowR, &v->crossHighL, &v->crossHighR})
        if (const int32_t r = CascadeStageCreate(kVivraXCrossoverOrder, allocate, owner, stage); r != kQorOk)
            return r;
    if (const int32_t r = DeepraCreate(allocate, owner, &v->deepra); r != kQorOk)
        return r;
    // Unlike the crossover stages, whose capacity is their fixed order of 4, these take the
    // caller's capacity; the filter in kVivraXSubBassTable has order 6.
    for (CascadeStage** stage : {&v->outHpfL, &v->outHpfR})
        if (const int32_t r = CascadeStageCreate(outHpfCapacity, allocate, owner, stage); r != kQorOk)
            return r;
    if (const int32_t r = Qor3DCreate(allocate, owner, &v->qor3d); r != kQorOk)
        return r;
    if (const int32_t r = WideSurroundCreate(allocate, owner, &v->wideSurround); r != kQorOk)
        return r;
    for (EnhancerParams** e : {&v->elevoL, &v->elevoR})
        if (const int32_t r = EnhancerCreate(kLiftDesign, 0.4f, allocate, owner, e); r != kQorOk)
            return r;
    for (EnhancerParams** e : {&v->crestalL, &v->crestalR})
        if (const int32_t r = EnhancerCreate(kCrestalDesign, 0.4f, allocate, owner, e); r != kQorOk)
            return r;
    if (const int32_t r = OutputGuardCreate(1, 0.25f, allocate, owner, &v->limiter); r != kQorOk)
        return r;
    // Writes through the pointers to Deepra, both spatial enhancers, the detail enhancers and the
    // guard, so it has to follow their creation.
    VivraXDefaults(*v);
    *out = v;
    return kQorOk;
}

void VivraXDefaults(VivraX& v)
{
    v.enable = 1;
    v.inputGain = 0.5f;
    v.outputGain = 1.0f;
    v.bypassGain = 1.0f;
    v.enhanceMode = kVivraXEnhanceWideSurround;
    v.crossoverEnable = 1;
    v.elevoEnable = 1;
    v.crestalEnable = 1;
    Deepra& d = *v.deepra;
    // Deepra's own defaults go first, since the lines below replace some of them with this
    // module's values.
    DeepraDefaults(d);
    d.enable = 1;
    d.adaptive = 1;
    d.splitAnalysis = 1;
    d.drive = 2.0f;
    d.crossoverOff = 0;
    d.level = 0.4f;
    DeepraSetCompressor(d, 0.25f);
    DeepraSetSpeakerSizes(d, 4, 3);
    d.mode = 1;
    d.inputGain = d.outputGain = d.bypassGain = 1.0f;
    Qor3DDefaults(*v.qor3d);
    WideSurroundDefaults(*v.wideSurround);
    for (EnhancerParams* e : {v.elevoL, v.elevoR, v.crestalL, v.crestalR})
        e->level = 0.4f;
    v.limiter->enable = 1;
    v.limiter->floor = 0.25f;
}

// Sets only part of the record: output and bypass gain, the crossover flags, Deepra, Qor3D's own
// settings and the guard keep what VivraXDefaults gave them, so this belongs after it.
void VivraXLumoraDefaults(VivraX& v)
{
    v.enable = 1;
    v.inputGain = 1.0f;
    v.enhanceMode = kVivraXEnhanceQor3D;
    v.elevoEnable = 1;
    v.crestalEnable = 1;
    v.elevoL->level = v.elevoR->level = 0.3f;
    v.crestalL->level = v.crestalR->level = 0.1f;
    v.wideSurround->inputGain = 1.0f;
    // Both values lie inside the setters' ranges, so the results are not checked. They wait in
    // wide surround until that enhancer is selected, as the mode set above is Qor3D.
    WideSurroundSetCenterBoost(*v.wideSurround, 0.5f);
    WideSurroundSetSeparation(*v.wideSurround, 0.2f);
}

void VivraXClearHistory(VivraX& v)
{
    for (CascadeStage* stage : {v.crossLowL, v.crossLowR, v.crossHighL, v.crossHighR, v.outHpfL, v.outHpfR})
        CascadeStageClearHistory(*stage);
    DeepraClearHistory(*v.deepra);
    Qor3DClearHistory(*v.qor3d);
    WideSurroundClearHistory(*v.wideSurround);
    for (EnhancerParams* e : {v.elevoL, v.elevoR, v.crestalL, v.crestalR})
        e->history[0] = e->history[1] = 0.0f;
    // The gain carries over between blocks; still lowered by an earlier loud passage, it would
    // also turn down the start of the next signal.
    v.limiter->gain = 1.0f;
}

int32_t VivraXSetEnhanceMode(VivraX& v, uint32_t mode)
{
    if (mode > kVivraXEnhanceWideSurround)
        return kQorOutOfRange;
    // Selected again after another enhancer ran, wide surround starts from
    // silence rather than from the frames of its last run.
    if (mode == kVivraXEnhanceWideSurround && v.enhanceMode != kVivraXEnhanceWideSurround)
        WideSurroundClearHistory(*v.wideSurround);
    // Stored last because the test above compares with the previous mode: going from 1 to 2 clears
    // wide surround, while 2 to 2 leaves its running history alone.
    v.enhanceMode = mode;
    return kQorOk;
}

void VivraXSetCrossoverEnable(VivraX& v, uint32_t enable)
{
    v.crossoverEnable = enable;
    // Deepra's flag has the opposite sense: enable 0 stores 1, a nonzero enable stores 0. Writing
    // crossoverEnable alone would leave the two disagreeing.
    v.deepra->crossoverOff = enable == 0 ? 1 : 0;
}

// The forwarding setters from here on work whichever enhancer is selected; the part checks the
// range and its result is returned unchanged.
int32_t VivraXSetQor3DMode(VivraX& v, int32_t mode) { return Qor3DSetMode(*v.qor3d, mode); }
int32_t VivraXSetQor3DSpace(VivraX& v, float space) { return Qor3DSetSpace(*v.qor3d, space); }
int32_t VivraXSetQor3DCenter(VivraX& v, float center) { return Qor3DSetCenter(*v.qor3d, center); }
int32_t VivraXSetWideCenterBoost(VivraX& v, float centerBoost)
{
    return WideSurroundSetCenterBoost(*v.wideSurround, centerBoost);
}
int32_t VivraXSetWideSeparation(VivraX& v, float separation)
{
    return WideSurroundSetSeparation(*v.wideSurround, separation);
}

// Only the flag changes: level and history stay in the Elevo records, so enabling it again brings
// back the earlier level.
void VivraXSetElevoEnable(VivraX& v, uint32_t enable) { v.elevoEnable = enable; }

int32_t VivraXSetElevoLevel(VivraX& v, float level) { return EnhancerPairSetLevel(*v.elevoL, *v.elevoR, level); }

void VivraXSetCrestalEnable(VivraX& v, uint32_t enable) { v.crestalEnable = enable; }

int32_t VivraXSetCrestalLevel(VivraX& v, float level) { return EnhancerPairSetLevel(*v.crestalL, *v.crestalR, level); }

} // namespace qortech
