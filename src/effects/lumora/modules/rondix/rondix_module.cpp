/*
 * Builds the headphone module as a tree of separately allocated parts and sets its parameters.
 * Creation takes the parts in stages, stops allocating at the first failure and hands the module
 * out only when it is complete. The defaults write through the part pointers, so they need a fully
 * linked module. The setters pass a value on to the part that holds it.
 */
#include "effects/lumora/modules/rondix/rondix_module.hpp"

#include <cstring>

#include <initializer_list>

namespace qortech {

namespace {

// Returns raw storage: no constructor runs, so the caller must fill the block before reading it.
template <class T>
T* Take(BlockAllocator allocate, void* owner)
{
    return static_cast<T*>(AllocateAligned(allocate, owner, sizeof(T)));
}

} // namespace

int32_t RondixModuleCreate(BlockAllocator allocate, void* owner, RondixModule** out)
{
    if (out == nullptr)
        return kQorInvalid;
    *out = nullptr;
    // Each step allocates only if the one before succeeded, so a null travels down the chain and
    // the single test of split covers all five blocks.
    auto* m = Take<RondixModule>(allocate, owner);
    auto* decoder = m ? Take<RondixDecoderModule>(allocate, owner) : nullptr;
    auto* state = decoder ? Take<DecoderState>(allocate, owner) : nullptr;
    auto* spreader = state ? Take<RondixSpreader>(allocate, owner) : nullptr;
    auto* split = spreader ? Take<RondixPassiveSplit>(allocate, owner) : nullptr;
    if (split == nullptr)
        return kQorNoMemory;
    *m = RondixModule{};
    *decoder = RondixDecoderModule{};
    std::memset(static_cast<void*>(state), 0, sizeof *state);
    std::memset(static_cast<void*>(spreader), 0, sizeof *spreader);
    spreader->spreadGain = 0.71f;
    *split = RondixPassiveSplit{};
    decoder->inputLevel = 1.0f;
    // Holds only until RondixModuleDefaults, called at the end of creation, selects Cinema.
    decoder->mode = kRondixDecoderMusic;
    decoder->centreFilterBypass = 1;
    decoder->state = state;
    decoder->spreader = spreader;

    int32_t r = EnhancerCreate(kLiftDesign, 0.4f, allocate, owner, &m->voxlift);
    RondixHeadphoneModule* headphone = r == kQorOk ? Take<RondixHeadphoneModule>(allocate, owner) : nullptr;
    BinauralCore* core = headphone ? Take<BinauralCore>(allocate, owner) : nullptr;
    InterauralDelayBlock* lines = core ? Take<InterauralDelayBlock>(allocate, owner) : nullptr;
    // lines is null after a failed EnhancerCreate too; testing r first keeps that call's own code.
    if (r == kQorOk && lines == nullptr)
        r = kQorNoMemory;
    for (EnhancerParams** e : {&m->crestalLeft, &m->crestalRight})
        if (r == kQorOk)
            r = EnhancerCreate(kCrestalDesign, 0.4f, allocate, owner, e);
    if (r == kQorOk)
        r = DeepraCreate(allocate, owner, &m->deepra);
    if (r == kQorOk)
        r = OutputGuardCreate(1, 0.25f, allocate, owner, &m->guard);
    if (r != kQorOk)
        return r;
    // Safe to write only after the check above, which rules out null for core, lines and
    // headphone.
    std::memset(static_cast<void*>(core), 0, sizeof *core);
    std::memset(static_cast<void*>(lines), 0, sizeof *lines);
    *headphone = RondixHeadphoneModule{1, 1.0f, 1.0f, 0.71f, 0, {}, core, lines};
    m->decoder = decoder;
    m->split = split;
    m->headphone = headphone;
    // Must follow the linking, since it dereferences the decoder, the enhancers, Deepra and the
    // guard.
    RondixModuleDefaults(*m);
    *out = m;
    return kQorOk;
}

// Leaves the prepared rate, the passive split and the headphone module's own gains untouched.
void RondixModuleDefaults(RondixModule& m)
{
    m.enable = 1;
    m.inputGain = 0.5f;
    m.outputGain = 1.0f;
    // Equal to the input gain, so a disabled module still halves the signal: 1.0 leaves as 0.5.
    m.bypassGain = 0.5f;
    m.decoderEnable = 1;
    RondixDecoderModule& d = *m.decoder;
    d.inputLevel = 1.0f;
    d.mode = kRondixDecoderCinema;
    d.fullSurround = 0;
    d.foldDown = 0;
    d.centreFilterBypass = 1;
    for (EnhancerParams* e : {m.voxlift, m.crestalLeft, m.crestalRight}) {
        e->enable = 1;
        e->level = 0.0f;
    }
    Deepra& b = *m.deepra;
    b.enable = 1;
    b.inputGain = 1.0f;
    b.outputGain = 1.0f;
    b.bypassGain = 1.0f;
    DeepraSetSpeakerSizes(b, 1, 1);
    b.crossoverOff = 0;
    b.level = 0.6f;
    b.mode = 0;
    b.adaptive = 1;
    b.splitAnalysis = 0;
    m.guard->enable = 0;
    m.guard->floor = 0.4375f;
}

int32_t RondixModuleSetCrestalLevel(RondixModule& m, float level)
{
    return EnhancerPairSetLevel(*m.crestalLeft, *m.crestalRight, level);
}

int32_t RondixModuleSetVoxliftLevel(RondixModule& m, float level) { return EnhancerSetLevel(*m.voxlift, level); }

int32_t RondixModuleSetDecoderMode(RondixModule& m, uint32_t mode)
{
    // Compares whole values, so a combination of mode bits is refused as well. Only the mode field
    // changes; the decoder's running state is not reset here.
    if (mode != kRondixDecoderCinema && mode != kRondixDecoderMusic && mode != kRondixDecoderMono)
        return kQorOutOfRange;
    m.decoder->mode = mode;
    return kQorOk;
}

} // namespace qortech
