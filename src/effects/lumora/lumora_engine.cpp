/*
 * Creates, configures and runs a stereo effect chain one block at a time. CreateEngine builds the
 * modules and writes their defaults, one of the three PrepareRate functions then loads filters and
 * rate values, and ProcessBlock sends the samples through headroom gain, Steadia, the selected
 * main technology, the high-pass and PrimEQ stages and the limiter. Two fields carry a change of
 * technology: mainTech is what the caller selected, audibleTech is what is still heard, and while
 * they differ the block step runs both until a one-block cross-fade makes them equal. The setters
 * write straight into the modules and stop at the first refused value, so fields written before it
 * stay changed.
 */
#include "effects/lumora/lumora_engine.hpp"

#include "dsp/common.hpp"
#include "dsp/enhancer.hpp"

#include <algorithm>

namespace qortech {

namespace {

// The most working memory any module of the chain takes for one block.
constexpr uint32_t kChainScratchBytes = 5896;

// NaN fails both comparisons, so it is refused like any value outside 0 to 1.
bool IsGain(float g) { return g >= 0.0f && g <= 1.0f; }
// Any nonzero value becomes 1, so code that compares a flag with 1 and code that tests it against
// 0 agree.
uint32_t Flag(uint32_t v) { return v != 0 ? 1u : 0u; }

// Steps 6 of the engine defaults: one technology's bass and detail.
void DeepraDefaults(Deepra& d, float compressor, float level, bool adaptive)
{
    d.enable = 1;
    d.splitAnalysis = 1;
    // With adaptive false the field is left as it was, not cleared.
    if (adaptive)
        d.adaptive = 1;
    DeepraSetCompressor(d, compressor);
    d.mode = 1;
    d.level = level;
    DeepraSetSpeakerSizes(d, 1, 1);
}

// Writes through the module pointers, so every module must exist before the call. Each module's
// own defaults run first and the chain's choices are laid over them; in the other order the module
// defaults could overwrite those choices.
void EngineDefaults(Lumora3DEngine& e)
{
    e.enable = 1;
    e.headroomGain = 0.25f;
    e.bypassGain = 1.0f;
    e.mainTech = kLumoraVivraX;
    SteadiaLumoraDefaults(*e.steadia);
    VivraXLumoraDefaults(*e.vivrax);

    VistoraModuleDefaults(*e.vstr);
    AmbraXCore& core = *e.vstr->core;
    core.voxlift->enable = 1;
    core.voxlift->level = 0.4f;
    core.elevoL->enable = 0;
    core.elevoR->enable = 0;
    core.crestalL->enable = 1;
    core.crestalR->enable = 1;
    VistoraModuleSetCrestalLevel(*e.vstr, 0.2f);

    RondixModule& rx = *e.rxhp;
    RondixModuleDefaults(rx);
    rx.enable = 1;
    rx.decoderEnable = 1;
    rx.decoder->mode = kRondixDecoderCinema;
    rx.voxlift->enable = 1;
    rx.voxlift->level = 0.0f;
    rx.crestalLeft->enable = 1;
    rx.crestalRight->enable = 1;
    RondixModuleSetCrestalLevel(rx, 0.0f);

    // The arguments are compressor, then level: the first two instances get 0.25 and 0.4, the
    // Rondix instance the reverse, 0.4 and 0.25.
    DeepraDefaults(*e.vivrax->deepra, 0.25f, 0.4f, true);
    DeepraDefaults(*core.deepra, 0.25f, 0.4f, true);
    DeepraDefaults(*rx.deepra, 0.4f, 0.25f, false);
    e.vivrax->crestalL->enable = 1;
    e.vivrax->crestalR->enable = 1;
    VivraXSetCrestalLevel(*e.vivrax, 0.1f);

    e.noneBlock = LumoraNoneBlock{};
    e.noneBlock.deepraAdaptive = 1;
    // Equal technologies and no start blocks mean that no switch is under way, so the first block
    // runs a single technology.
    e.audibleTech = e.mainTech;
    e.startBlocks = 0;
    e.hpfLeft->enable = 1;
    e.hpfRight->enable = 1;
    e.peqLeft->cascade->enable = 1;
    e.peqRight->cascade->enable = 1;
    HardLimiterLumoraDefaults(*e.limiter);
}

// The bass fields of the main-technology block; adaptive is not written
// for the Rondix module's instance.
int32_t SetDeepraFields(Deepra& d, const Lumora3DConfig& b, bool writeAdaptive)
{
    d.enable = Flag(b.deepraEnable);
    d.splitAnalysis = Flag(b.splitAnalysis);
    if (writeAdaptive)
        d.adaptive = Flag(b.deepraAdaptive);
    // From here each setter can refuse its value. The return skips the remaining fields, while the
    // flags above and any setter that already succeeded keep their new values.
    if (const int32_t r = DeepraSetCompressor(d, b.compressorLevel); r != kQorOk)
        return r;
    if (const int32_t r = DeepraSetMode(d, b.deepraMode); r != kQorOk)
        return r;
    if (const int32_t r = DeepraSetLevel(d, b.deepraLevel); r != kQorOk)
        return r;
    return DeepraSetSpeakerSizes(d, b.audioSize, b.analysisSize);
}

void GetDeepraFields(const Deepra& d, Lumora3DConfig* c)
{
    c->deepraEnable = d.enable;
    c->deepraLevel = d.level;
    c->audioSize = d.audioSize;
    c->analysisSize = d.analysisSize;
    c->splitAnalysis = d.splitAnalysis;
    // For the Rondix instance this is the instance's own value, since SetDeepraFields is told not
    // to write the field there; a configuration read back can therefore differ from the one that
    // was set.
    c->deepraAdaptive = d.adaptive;
    c->deepraMode = d.mode;
    c->compressorLevel = d.compressor;
}

// Main technology 4's block, checked as the instances' setters check it.
int32_t SetNoneBlock(LumoraNoneBlock& n, const Lumora3DConfig& b)
{
    // Stored as given, unlike the flags below, which are reduced to 0 or 1.
    n.crestalEnable = b.crestalEnable;
    if (!IsLevel(b.crestalLevel))
        return kQorOutOfRange;
    n.crestalLevel = b.crestalLevel;
    n.deepraEnable = Flag(b.deepraEnable);
    n.splitAnalysis = Flag(b.splitAnalysis);
    n.deepraAdaptive = Flag(b.deepraAdaptive);
    if (!IsLevel(b.compressorLevel))
        return kQorOutOfRange;
    n.compressorLevel = b.compressorLevel;
    if (b.deepraMode > 1)
        return kQorOutOfRange;
    n.deepraMode = b.deepraMode;
    if (!IsLevel(b.deepraLevel))
        return kQorOutOfRange;
    n.deepraLevel = b.deepraLevel;
    // The unsigned cast covers both ends with one comparison: -1 turns into 4294967295 and fails
    // the upper limit.
    const auto isSize = [](int32_t k) { return static_cast<uint32_t>(k) <= static_cast<uint32_t>(kDeepraCustomSize); };
    // Both sizes are checked before either is stored, so a bad analysis size leaves the old pair
    // in place.
    if (!isSize(b.audioSize) || !isSize(b.analysisSize))
        return kQorOutOfRange;
    n.audioSize = b.audioSize;
    n.analysisSize = b.analysisSize;
    return kQorOk;
}

// One channel's high-pass and PrimEQ stages as one chain of sections, the
// gains between them carried to the next section's input or to the end, in
// the order the stages apply them (a gain of 1.0 changes no bit and is left
// out). False when they do not fit one chain.
struct FilterChain {
    // Sections hold pointers into the stages' own coefficients and state rather than copies, so
    // the filter memory has one home whichever path FilterStages takes from block to block.
    ChainSection sections[kChainPairMaxSections];
    int32_t count = 0;
    float post[4];
    int32_t postCount = 0;
    float pending[4];
    int32_t pendingCount = 0;

    bool Gain(float g)
    {
        if (g == 1.0f)
            return true;
        // Four is the size of both pending and post, so Finish can copy whatever is waiting
        // without a check of its own.
        if (pendingCount == 4)
            return false;
        pending[pendingCount++] = g;
        return true;
    }
    // Coefficients lie five to a section with one closing gain after the last, and state two to a
    // section. A stage of three sections reads coefficients at 0, 5 and 10, state at 0, 2 and 4,
    // and its gain at 15. A disabled stage, or one without coefficients, adds neither sections nor
    // gain.
    bool Stage(const CascadeStage& stage)
    {
        if (stage.enable == 0 || stage.coefficients == nullptr)
            return true;
        for (int32_t k = 0; k < stage.sections; ++k) {
            // A section has two input gain slots, so three waiting gains have no place in front of
            // it. The high-pass closing gain and the PrimEQ input gain fill the two slots exactly.
            if (count == kChainPairMaxSections || pendingCount > 2)
                return false;
            ChainSection& sec = sections[count++];
            sec.coefs = stage.coefficients + 5 * k;
            sec.state = stage.state + 2 * k;
            sec.inputGain[0] = pendingCount > 0 ? pending[0] : 1.0f;
            sec.inputGain[1] = pendingCount > 1 ? pending[1] : 1.0f;
            // The waiting gains now belong to this section; the stage's later sections find none
            // and get 1.0 in both slots.
            pendingCount = 0;
        }
        return Gain(stage.coefficients[5 * stage.sections]);
    }
    // Reads the stages and changes nothing in them, so a false result costs nothing: the caller
    // can still run the stages one by one from the same state. A disabled PrimEQ contributes just
    // its bypass gain.
    bool Build(const CascadeStage& hpf, const PrimEQStage& peq)
    {
        if (!Stage(hpf))
            return false;
        if (peq.cascade->enable == 0)
            return Gain(peq.bypassGain) && Finish();
        return Gain(peq.inputGain) && Stage(*peq.cascade) && Gain(peq.outputGain) && Finish();
    }
    // Gains still waiting have no section after them, so they are kept, in order, to be applied to
    // the finished samples.
    bool Finish()
    {
        std::copy(pending, pending + pendingCount, post);
        postCount = pendingCount;
        return true;
    }
};

// The high-pass stage, then the PrimEQ stage, of each channel: both
// channels' sections in one pass when their chains have the same length,
// with the bits of running the stages one after another.
int32_t FilterStages(Lumora3DEngine& e, float* const x[2], int32_t n)
{
    FilterChain chain[2];
    // Unequal lengths or chains without sections take the stage-by-stage path below. No sample has
    // been touched by then, so nothing is filtered twice.
    if (chain[0].Build(*e.hpfLeft, *e.peqLeft) && chain[1].Build(*e.hpfRight, *e.peqRight) &&
        chain[0].count == chain[1].count && chain[0].count > 0) {
        BiquadChainPair(x[0], x[1], n, chain[0].sections, chain[1].sections, chain[0].count);
        // The gains are multiplied in one after another; folding them into a single factor first
        // could round differently from the separate stages.
        for (int c = 0; c < 2; ++c)
            for (int32_t k = 0; k < chain[c].postCount; ++k)
                ScaleSamples(x[c], n, chain[c].post[k]);
        return kQorOk;
    }
    CascadeStageProcess(*e.hpfLeft, x[0], n);
    CascadeStageProcess(*e.hpfRight, x[1], n);
    if (const int32_t r = PrimEQProcess(*e.peqLeft, x[0], n); r != kQorOk)
        return r;
    return PrimEQProcess(*e.peqRight, x[1], n);
}

// The Vistora module's per-rate step: the core's, the module's rate values,
// then its preparation (unprepared when the core's step failed).
int32_t PrepareVistora(VistoraModule& m, uint32_t rate)
{
    AmbraXCore& core = *m.core;
    // Any rate other than 48000 and 44100 takes the 32000 branch. The three entry points near the
    // end of the file pass just these three rates.
    const int32_t r = rate == 48000   ? AmbraXCorePrepare48000(core)
                      : rate == 44100 ? AmbraXCorePrepare44100(core)
                                      : AmbraXCorePrepare32000(core);
    const VistoraModuleRate& t = *VistoraModuleRateFor(rate);
    // The rate values are stored even when the core's step failed, and r is handed on at the end,
    // so the caller must test the result.
    m.window = t.window;
    m.attack = t.attack;
    m.release = t.release;
    m.outputCoefs = t.output;
    VistoraModulePrepare(m);
    return r;
}

int32_t PrepareRondix(RondixModule& m, uint32_t rate)
{
    return rate == 48000   ? RondixModulePrepare48000(m)
           : rate == 44100 ? RondixModulePrepare44100(m)
                           : RondixModulePrepare32000(m);
}

int32_t PrepareRate(Lumora3DEngine& e, const Lumora3DFilterSet& s, uint32_t rate)
{
    // Sizes are checked before anything is written, so a refused filter set leaves the engine
    // running as it was. The capacities are those fixed in CreateEngine, and a smaller set is
    // accepted.
    if (s.hpfOrder > e.hpfCapacity || s.peqLeftBands > e.peqLeftCapacity || s.peqRightBands > e.peqRightCapacity)
        return kQorInvalid;
    if (s.hpfOrder < 1 || s.peqLeftBands < 1 || s.peqRightBands < 1)
        return kQorInvalid;
    // Every state starts again: a switch under way is complete, and a main
    // technology the loader does not reach stays unprepared.
    e.audibleTech = e.mainTech;
    e.startBlocks = 0;
    // All of these are cleared before the first step that can fail, so an early return leaves no
    // main technology marked with the previous rate.
    e.vstr->rate = 0;
    e.vstr->core->rate = 0;
    e.vivrax->rate = 0;
    e.rxhp->rate = 0;
    if (const int32_t r = SteadiaPrepare(*e.steadia, rate); r != kQorOk)
        return r;
    if (const int32_t r = PrepareVistora(*e.vstr, rate); r != kQorOk)
        return r;
    const VivraXFilterSet vivrax{s.crossoverLow, s.crossoverHigh, s.vivraxFilterOrder, s.vivraxFilterTable};
    if (const int32_t r = VivraXPrepare(*e.vivrax, rate, vivrax); r != kQorOk)
        return r;
    if (const int32_t r = PrepareRondix(*e.rxhp, rate); r != kQorOk)
        return r;
    // Both high-pass channels load the same coefficients, whereas the PrimEQ stages below take a
    // separate set and band count for each side.
    if (const int32_t r = SetupCascade(*e.hpfLeft, s.hpfOrder, s.hpfCoefs); r != kQorOk)
        return r;
    if (const int32_t r = SetupCascade(*e.hpfRight, s.hpfOrder, s.hpfCoefs); r != kQorOk)
        return r;
    if (const int32_t r = PrimEQSetup(*e.peqLeft, s.peqLeftBands, s.peqLeftCoefs); r != kQorOk)
        return r;
    return PrimEQSetup(*e.peqRight, s.peqRightBands, s.peqRightCoefs);
}

// Ambra-X and Vistora are two modes of one module and run the same core. A switch between them
// therefore finds the core's history already filled, and must not clear it while it is being
// heard.
bool SharesTheCore(int32_t a, int32_t b)
{
    const auto core = [](int32_t t) { return t == kLumoraAmbraX || t == kLumoraVistora; };
    return core(a) && core(b);
}

// Meaningful just for the two technologies of the Vistora module: anything that is not Ambra-X
// maps to the Vistora mode.
int32_t ModeOf(int32_t tech) { return tech == kLumoraAmbraX ? kVistoraModeAmbraX : kVistoraModeVistora; }

// Blocks a technology runs unheard after a start from silence: one for the
// filters' onset, more where a delay has to fill (Vistora's lines up to two
// analysis windows and the initial depth back) or gains start from 0 (the
// Rondix decoder's 23 silent samples and first ramp).
int32_t StartBlocksFor(const Lumora3DEngine& e, int32_t tech, bool coreWarm)
{
    // Rounds up to whole blocks: with 64 frames to a block, 64 gives 1 and 65 gives 2.
    const auto blocks = [](int32_t frames) { return (frames + kLumoraBlock - 1) / kLumoraBlock; };
    switch (tech) {
    case kLumoraVivraX: return 1;
    // With 0 start blocks the cross-fade takes place in the very next block.
    case kLumoraAmbraX: return coreWarm ? 0 : 1;
    // A warm core makes no difference here, because the delay lines behind it still have to fill.
    case kLumoraVistora: return blocks(2 * e.vstr->window + e.vstr->initialDepth);
    case kLumoraRondix: {
        const DecoderState& d = *e.rxhp->decoder->state;
        return e.rxhp->decoderEnable == 1 && d.table != nullptr ? blocks(23 + d.ramp) : 1;
    }
    default: return 0;
    }
}

// Compares with the technology being heard, not with the last one selected. If B is selected while
// A plays and then C before the fade, A stays audible, B is dropped and the count starts again for
// C.
void StartSwitch(Lumora3DEngine& e, int32_t tech)
{
    if (tech == e.audibleTech) {
        // Back to the technology still heard: it never stopped.
        e.startBlocks = 0;
        return;
    }
    const bool coreWarm = SharesTheCore(tech, e.audibleTech);
    switch (tech) {
    // The incoming module may hold history from the last time it ran; cleared, it cannot let old
    // sound into the fade.
    case kLumoraVivraX: VivraXClearHistory(*e.vivrax); break;
    case kLumoraAmbraX:
    case kLumoraVistora:
        if (!coreWarm)
            VistoraModuleClearHistory(*e.vstr);
        else if (tech == kLumoraVistora)
            VistoraModuleClearDelayStage(*e.vstr); // the core is heard; Ambra-X does not use the stage
        break;
    case kLumoraRondix: RondixModuleClearHistory(*e.rxhp); break;
    default: break;
    }
    e.startBlocks = StartBlocksFor(e, tech, coreWarm);
}

// Scratch floats the main technologies take, and the chain's own share.
uint32_t ModuleScratchFloats()
{
    // The largest need and not the sum, because the modules run one after another and reuse the
    // same memory. The chain's own share is 5896 / 4 = 1474 floats.
    return std::max({kChainScratchBytes / static_cast<uint32_t>(sizeof(float)), SteadiaScratchFloats(kLumoraBlock),
                     HardLimiterScratchFloats(kLumoraBlock, kHardLimiterLookAhead),
                     static_cast<uint32_t>(kVivraXScratchFloats),
                     static_cast<uint32_t>(VistoraModuleScratchFloats(kLumoraBlock)), RondixModuleScratchFloats()});
}

// One main technology in place on (L, R); the Vistora module in the mode of
// `tech`, whichever of the two it was switched to last.
int32_t RunMainTech(Lumora3DEngine& e, int32_t tech, float* L, float* R, float* scratch)
{
    constexpr int32_t n = kLumoraBlock;
    switch (tech) {
    case kLumoraVivraX: return VivraXProcess(*e.vivrax, L, R, n, scratch);
    case kLumoraAmbraX:
    case kLumoraVistora: return VistoraModuleProcessAs(*e.vstr, ModeOf(tech), L, R, L, R, n, scratch);
    case kLumoraRondix: return RondixModuleProcess(*e.rxhp, L, R, n, scratch);
    // With no main technology the samples pass through unchanged, which also makes a fade to or
    // from it a fade with the dry signal.
    default: return kQorOk;
    }
}

// A technology starting unheard on a copy of the block.
int32_t StartMainTech(Lumora3DEngine& e, int32_t tech, float* L, float* R, float* scratch)
{
    // Running the whole module here would put the same block through the shared core a second time
    // and disturb the technology being heard.
    if (SharesTheCore(tech, e.audibleTech)) {
        // The core is heard; only Vistora's delay stage has to fill.
        if (tech == kLumoraVistora)
            VistoraModuleWarmDelayStage(*e.vstr, L, R, kLumoraBlock, scratch);
        return kQorOk;
    }
    // The output lands in the copy and is not used; the run serves to fill the module's filters
    // and delays.
    return RunMainTech(e, tech, L, R, scratch);
}

// The main-technology step of the block, in place on x: the selected
// technology, or during a switch the one still heard with the new one
// started beside it on a copy, and in the switch's last block
// x = (1 - w) old + w new with w rising (i + 1) / 64.
int32_t MainTechnology(Lumora3DEngine& e, float* const x[2], float* scratch)
{
    constexpr int32_t n = kLumoraBlock;
    if (e.audibleTech == e.mainTech)
        return RunMainTech(e, e.mainTech, x[0], x[1], scratch);
    // The copy sits behind the part of scratch that the modules use, so it survives both runs
    // below.
    float* nl = scratch + ModuleScratchFloats();
    float* nr = nl + n;
    // Taken before the audible technology runs, as that run overwrites x.
    CopySamples(x[0], nl, n);
    CopySamples(x[1], nr, n);
    const bool shared = SharesTheCore(e.mainTech, e.audibleTech);
    if (e.startBlocks > 0) {
        if (const int32_t r = RunMainTech(e, e.audibleTech, x[0], x[1], scratch); r != kQorOk)
            return r;
        // A count of 3 gives three blocks with the old technology alone and the fade in the
        // fourth.
        --e.startBlocks;
        return StartMainTech(e, e.mainTech, nl, nr, scratch);
    }
    // The switch block: both from the same block (and, sharing the core,
    // from the same core history).
    if (shared)
        AmbraXCoreSaveHistory(*e.vstr->core, e.coreHistory);
    // On a shared core the order is save, run old, restore, run new. Without the restore the
    // second run would start from a history that already contains this block; with it the core
    // ends the block advanced once, by the new technology.
    if (const int32_t r = RunMainTech(e, e.audibleTech, x[0], x[1], scratch); r != kQorOk)
        return r;
    if (shared)
        AmbraXCoreRestoreHistory(*e.vstr->core, e.coreHistory);
    if (const int32_t r = RunMainTech(e, e.mainTech, nl, nr, scratch); r != kQorOk)
        return r;
    for (int c = 0; c < 2; ++c) {
        float* y = x[c];
        const float* z = c == 0 ? nl : nr;
        for (int32_t i = 0; i < n; ++i) {
            // For 64 frames w goes from 1/64 to 64/64: the first sample is still 63/64 old and the
            // last is entirely new, so the next block, which runs the new technology alone,
            // follows without a jump.
            const float w = static_cast<float>(i + 1) * (1.0f / static_cast<float>(n));
            y[i] = (1.0f - w) * y[i] + w * z[i];
        }
    }
    // Reached when both runs succeeded. After a failure the two fields still differ, and the next
    // block attempts the fade again.
    e.audibleTech = e.mainTech;
    return kQorOk;
}

} // namespace

int32_t CreateEngine(const Lumora3DCapacities& capacities, BlockAllocator allocate, void* owner, Lumora3DEngine** out)
{
    if (out == nullptr)
        return kQorInvalid;
    *out = nullptr;
    if (capacities.hpfOrder < 1 || capacities.peqLeftBands < 1 || capacities.peqRightBands < 1)
        return kQorInvalid;
    auto* e = static_cast<Lumora3DEngine*>(AllocateAligned(allocate, owner, sizeof(Lumora3DEngine)));
    if (e == nullptr)
        return kQorNoMemory;
    *e = Lumora3DEngine{};
    // The chain of tests keeps the first error: once r is not kQorOk the remaining modules are not
    // created, and *out stays null.
    int32_t r = SteadiaCreate(allocate, owner, &e->steadia);
    if (r == kQorOk)
        r = VistoraModuleCreate(allocate, owner, &e->vstr);
    if (r == kQorOk)
        r = VivraXCreate(capacities.hpfOrder, allocate, owner, &e->vivrax);
    if (r == kQorOk)
        r = RondixModuleCreate(allocate, owner, &e->rxhp);
    if (r == kQorOk)
        r = CascadeStageCreate(capacities.hpfOrder, allocate, owner, &e->hpfLeft);
    if (r == kQorOk)
        r = CascadeStageCreate(capacities.hpfOrder, allocate, owner, &e->hpfRight);
    if (r == kQorOk)
        r = PrimEQCreate(capacities.peqLeftBands, allocate, owner, &e->peqLeft);
    if (r == kQorOk)
        r = PrimEQCreate(capacities.peqRightBands, allocate, owner, &e->peqRight);
    if (r == kQorOk)
        r = HardLimiterCreate(allocate, owner, &e->limiter);
    if (r != kQorOk)
        return r;
    // Kept as the upper limits for the filter sets given to PrepareRate later.
    e->hpfCapacity = capacities.hpfOrder;
    e->peqLeftCapacity = capacities.peqLeftBands;
    e->peqRightCapacity = capacities.peqRightBands;
    // Has to follow the creation of all modules, whose pointers it uses; *out is set last, so the
    // caller never receives an engine without defaults.
    EngineDefaults(*e);
    *out = e;
    return kQorOk;
}

// Null when no main technology is selected, so callers must test the result. Ambra-X and Vistora
// return the same instance, and a bass setting made under one holds for the other.
Deepra* MainTechDeepra(const Lumora3DEngine& e, int32_t mainTech)
{
    switch (mainTech) {
    case kLumoraVivraX: return e.vivrax->deepra;
    case kLumoraAmbraX:
    case kLumoraVistora: return e.vstr->core->deepra;
    case kLumoraRondix: return e.rxhp->deepra;
    default: return nullptr;
    }
}

void GetMainTechBlock(const Lumora3DEngine& e, Lumora3DConfig* c)
{
    const Deepra* d = MainTechDeepra(e, e.mainTech);
    // No module stands behind this selection, so the values come from the block that SetNoneBlock
    // stored.
    if (d == nullptr) {
        const LumoraNoneBlock& b = e.noneBlock;
        c->deepraEnable = b.deepraEnable;
        c->deepraLevel = b.deepraLevel;
        c->audioSize = b.audioSize;
        c->analysisSize = b.analysisSize;
        c->splitAnalysis = b.splitAnalysis;
        c->deepraAdaptive = b.deepraAdaptive;
        c->deepraMode = b.deepraMode;
        c->compressorLevel = b.compressorLevel;
        c->crestalEnable = b.crestalEnable;
        c->crestalLevel = b.crestalLevel;
        return;
    }
    GetDeepraFields(*d, c);
    switch (e.mainTech) {
    case kLumoraVivraX:
        c->crestalEnable = e.vivrax->crestalEnable;
        c->crestalLevel = e.vivrax->crestalR->level;
        break;
    case kLumoraAmbraX:
    case kLumoraVistora:
        // The left side answers for both, as SetMainTechBlock writes the same enable to the two
        // channels.
        c->crestalEnable = e.vstr->core->crestalL->enable;
        c->crestalLevel = e.vstr->core->crestalL->level;
        break;
    // Just Rondix can arrive here: the selection without an instance returned above.
    default:
        c->crestalEnable = e.rxhp->crestalLeft->enable;
        c->crestalLevel = e.rxhp->crestalLeft->level;
        break;
    }
}

// Writes to the technology selected in the engine and ignores the one named in b, so a change of
// technology has to come first, as in SetConfig.
int32_t SetMainTechBlock(Lumora3DEngine& e, const Lumora3DConfig& b)
{
    switch (e.mainTech) {
    case kLumoraVivraX:
        VivraXSetCrestalEnable(*e.vivrax, b.crestalEnable);
        if (const int32_t r = VivraXSetCrestalLevel(*e.vivrax, b.crestalLevel); r != kQorOk)
            return r;
        return SetDeepraFields(*e.vivrax->deepra, b, true);
    case kLumoraAmbraX:
    case kLumoraVistora:
        e.vstr->core->crestalL->enable = b.crestalEnable;
        e.vstr->core->crestalR->enable = b.crestalEnable;
        if (const int32_t r = VistoraModuleSetCrestalLevel(*e.vstr, b.crestalLevel); r != kQorOk)
            return r;
        return SetDeepraFields(*e.vstr->core->deepra, b, true);
    case kLumoraRondix:
        e.rxhp->crestalLeft->enable = b.crestalEnable;
        e.rxhp->crestalRight->enable = b.crestalEnable;
        if (const int32_t r = RondixModuleSetCrestalLevel(*e.rxhp, b.crestalLevel); r != kQorOk)
            return r;
        return SetDeepraFields(*e.rxhp->deepra, b, false);
    default: return SetNoneBlock(e.noneBlock, b);
    }
}

int32_t SetMainTech(Lumora3DEngine& e, int32_t mainTech)
{
    // The cast turns a negative value into a large one, so it is refused together with values that
    // are too high.
    if (static_cast<uint32_t>(mainTech) > static_cast<uint32_t>(kLumoraNone))
        return kQorOutOfRange;
    if (mainTech != e.mainTech)
        StartSwitch(e, mainTech);
    e.mainTech = mainTech;
    if (mainTech == kLumoraAmbraX || mainTech == kLumoraVistora) {
        VistoraModule& m = *e.vstr;
        m.enable = 1;
        m.delayEnable = 1;
        m.core->processing = 1;
        // The module takes the new mode at once, even while the other mode is still being heard.
        // That is why RunMainTech passes the mode of the technology it runs instead of relying on
        // this field.
        m.mode = mainTech == kLumoraAmbraX ? kVistoraModeAmbraX : kVistoraModeVistora;
        ApplyVistoraMode(m);
    }
    return kQorOk;
}

void GetConfig(const Lumora3DEngine& e, Lumora3DConfig* c)
{
    c->enable = e.enable;
    c->headroomGain = e.headroomGain;
    c->bypassGain = e.bypassGain;
    c->mainTech = e.mainTech;
    c->steadiaEnable = e.steadia->enable;
    c->steadiaMode = e.steadia->mode;
    c->steadiaReference = e.steadia->reference;
    const VivraX& v = *e.vivrax;
    c->enhanceMode = v.enhanceMode;
    c->crossoverEnable = v.crossoverEnable;
    c->qor3dMode = v.qor3d->mode;
    c->qor3dSpace = v.qor3d->space;
    c->qor3dCenter = v.qor3d->center;
    c->wideCenterBoost = v.wideSurround->centerBoost;
    c->wideSeparation = v.wideSurround->separation;
    c->elevoEnable = v.elevoEnable;
    c->elevoLevel = v.elevoL->level;
    const AmbraXCore& core = *e.vstr->core;
    c->vstrVoxliftEnable = core.voxlift->enable;
    c->vstrVoxliftLevel = core.voxlift->level;
    c->ambraLevel = core.surroundLevel;
    c->rxDecoderEnable = e.rxhp->decoderEnable;
    c->rxDecoderMode = e.rxhp->decoder->mode;
    c->rxhpVoxliftEnable = e.rxhp->voxlift->enable;
    c->rxhpVoxliftLevel = e.rxhp->voxlift->level;
    GetMainTechBlock(e, c);
    // One value serves both channels, because SetConfig gives them the same enable; the PrimEQ
    // stages are switched separately for each side.
    c->hpfEnable = e.hpfLeft->enable;
    c->peqLeftEnable = e.peqLeft->cascade->enable;
    c->peqRightEnable = e.peqRight->cascade->enable;
    c->limiterEnable = e.limiter->enable;
    c->limiterOutputGain = e.limiter->outputGain;
    c->limiterBoost = e.limiter->boostGain;
    c->limiterLevel = e.limiter->limiterLevel;
}

// Fields take effect in the order written and there is no rollback. A headroom gain of 1.5, for
// example, returns kQorOutOfRange with enable already changed and everything after it untouched.
int32_t SetConfig(Lumora3DEngine& e, const Lumora3DConfig& c)
{
    e.enable = c.enable;
    if (!IsGain(c.headroomGain))
        return kQorOutOfRange;
    e.headroomGain = c.headroomGain;
    if (!IsGain(c.bypassGain))
        return kQorOutOfRange;
    e.bypassGain = c.bypassGain;
    // Re-selecting the running technology would re-seat the Vistora delay
    // stage's taps without a cross-fade: switch only on a change.
    if (c.mainTech != e.mainTech)
        if (const int32_t r = SetMainTech(e, c.mainTech); r != kQorOk)
            return r;
    // The bass and Crestal fields reach the selected technology alone, so this must come after the
    // switch above or they would go to the previous one.
    if (const int32_t r = SetMainTechBlock(e, c); r != kQorOk)
        return r;
    e.hpfLeft->enable = c.hpfEnable;
    e.hpfRight->enable = c.hpfEnable;

    e.steadia->enable = c.steadiaEnable;
    if (const int32_t r = SteadiaSetMode(*e.steadia, c.steadiaMode); r != kQorOk)
        return r;
    if (const int32_t r = SteadiaSetReference(*e.steadia, c.steadiaReference); r != kQorOk)
        return r;

    // The module-specific settings from here on are applied whether or not their technology is
    // selected, so a later switch finds them in place.
    VivraX& v = *e.vivrax;
    if (const int32_t r = VivraXSetEnhanceMode(v, c.enhanceMode); r != kQorOk)
        return r;
    VivraXSetCrossoverEnable(v, c.crossoverEnable);
    if (const int32_t r = VivraXSetQor3DMode(v, c.qor3dMode); r != kQorOk)
        return r;
    if (const int32_t r = VivraXSetQor3DSpace(v, c.qor3dSpace); r != kQorOk)
        return r;
    if (const int32_t r = VivraXSetQor3DCenter(v, c.qor3dCenter); r != kQorOk)
        return r;
    if (const int32_t r = VivraXSetWideCenterBoost(v, c.wideCenterBoost); r != kQorOk)
        return r;
    if (const int32_t r = VivraXSetWideSeparation(v, c.wideSeparation); r != kQorOk)
        return r;
    VivraXSetElevoEnable(v, c.elevoEnable);
    if (const int32_t r = VivraXSetElevoLevel(v, c.elevoLevel); r != kQorOk)
        return r;

    AmbraXCore& core = *e.vstr->core;
    core.voxlift->enable = c.vstrVoxliftEnable;
    if (const int32_t r = AmbraXCoreSetVoxliftLevel(core, c.vstrVoxliftLevel); r != kQorOk)
        return r;
    if (const int32_t r = AmbraXCoreSetSurroundLevel(core, c.ambraLevel); r != kQorOk)
        return r;

    RondixModule& rx = *e.rxhp;
    rx.decoderEnable = c.rxDecoderEnable;
    if (const int32_t r = RondixModuleSetDecoderMode(rx, c.rxDecoderMode); r != kQorOk)
        return r;
    rx.voxlift->enable = c.rxhpVoxliftEnable;
    if (const int32_t r = RondixModuleSetVoxliftLevel(rx, c.rxhpVoxliftLevel); r != kQorOk)
        return r;

    e.peqLeft->cascade->enable = c.peqLeftEnable;
    e.peqRight->cascade->enable = c.peqRightEnable;

    HardLimiter& lim = *e.limiter;
    lim.enable = c.limiterEnable;
    if (const int32_t r = HardLimiterSetOutputGain(lim, c.limiterOutputGain); r != kQorOk)
        return r;
    if (const int32_t r = HardLimiterSetBoost(lim, c.limiterBoost); r != kQorOk)
        return r;
    return HardLimiterSetLevel(lim, c.limiterLevel);
}

void SetCustomSizeCoefs(Lumora3DEngine& e, const float audio[kDeepraSetFloats], const float analysis[kDeepraSetFloats])
{
    // With no main technology selected there is no instance to take the coefficients, and they are
    // dropped without an error.
    if (Deepra* d = MainTechDeepra(e, e.mainTech))
        DeepraSetCustomCoefs(*d, audio, analysis);
}

int32_t PrepareRate48000(Lumora3DEngine& e, const Lumora3DFilterSet& s) { return PrepareRate(e, s, 48000); }
int32_t PrepareRate44100(Lumora3DEngine& e, const Lumora3DFilterSet& s) { return PrepareRate(e, s, 44100); }
int32_t PrepareRate32000(Lumora3DEngine& e, const Lumora3DFilterSet& s) { return PrepareRate(e, s, 32000); }

uint32_t LumoraScratchFloats()
{
    // The modules' working memory, then the copy a switch starts the new
    // technology on.
    return ModuleScratchFloats() + 2 * kLumoraBlock;
}

// Works in place, so x does not keep the input. In both paths the limiter is the one stage that
// receives out, so an error from an earlier stage leaves out unwritten.
int32_t ProcessBlock(Lumora3DEngine& e, float* const x[2], float* const out[2], float* scratch, uint32_t scratchFloats)
{
    constexpr int32_t n = kLumoraBlock;
    if (scratch == nullptr || scratchFloats < LumoraScratchFloats())
        return kQorInvalid;
    SteadiaConfig& steadia = *e.steadia;
    HardLimiter& limiter = *e.limiter;
    // The main technology and the filters are skipped here, so their histories and the count of a
    // pending switch stand still until the engine is enabled again.
    if (e.enable == 0) {
        // Steadia's and the limiter's disabled paths: their delays (42
        // samples together) and the bypass gain, the gain state kept.
        const uint32_t steadiaEnable = steadia.enable;
        const uint32_t limiterEnable = limiter.enable;
        const float limiterBypass = limiter.bypassGain;
        steadia.enable = 0;
        limiter.enable = 0;
        if (IsGain(e.bypassGain))
            limiter.bypassGain = e.bypassGain;
        int32_t r = SteadiaProcess(steadia, x, x, n, scratch, scratchFloats);
        // The result is carried in r instead of returned at once, so that the saved enables below
        // are put back after a failure too.
        if (r == kQorOk)
            r = HardLimiterProcess(limiter, x, out, n, scratch, scratchFloats);
        steadia.enable = steadiaEnable;
        limiter.enable = limiterEnable;
        if (IsGain(limiterBypass))
            limiter.bypassGain = limiterBypass;
        return r;
    }

    // A gain of 1.0 would change no sample, so the two passes are left out.
    if (e.headroomGain != 1.0f) {
        ScaleSamples(x[0], n, e.headroomGain);
        ScaleSamples(x[1], n, e.headroomGain);
    }
    if (const int32_t r = SteadiaProcess(steadia, x, x, n, scratch, scratchFloats); r != kQorOk)
        return r;
    // The scratch size was checked at the top for all stages, which is why this step takes the
    // pointer without a length.
    if (const int32_t r = MainTechnology(e, x, scratch); r != kQorOk)
        return r;
    if (const int32_t r = FilterStages(e, x, n); r != kQorOk)
        return r;
    return HardLimiterProcess(limiter, x, out, n, scratch, scratchFloats);
}

} // namespace qortech
