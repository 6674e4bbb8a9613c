// The Lumora 3D engine: the composite's stereo chain on blocks of exactly 64
// frames. In this order: the headroom gain, the Steadia leveller, one main
// technology (VivraX, Ambra-X, Vistora, Rondix headphone, or none), the
// high-pass stages, the PrimEQ stage of each channel and the look-ahead
// limiter. The engine owns one instance of every module (all memory from
// its utility, taken at creation) and their run-time parameters, read and
// written as one Lumora3DConfig.
//
// Results: kQorOk, kQorNoMemory, kQorInvalid (a capacity, a rate or a
// buffer the chain cannot take), kQorOutOfRange (a value outside its range;
// a NaN fails every range check).
#pragma once

#include "dsp/cascade.hpp"
#include "dsp/status.hpp"
#include "effects/lumora/modules/deepra/deepra.hpp"
#include "effects/lumora/modules/limiter/limiter.hpp"
#include "effects/lumora/modules/primeq/primeq.hpp"
#include "effects/lumora/modules/rondix/rondix_module.hpp"
#include "effects/lumora/modules/steadia/steadia.hpp"
#include "effects/lumora/modules/vistora/vistora_module.hpp"
#include "effects/lumora/modules/vivrax/vivrax.hpp"

#include <cstdint>

namespace qortech {

inline constexpr int32_t kLumoraBlock = 64;
// Steadia's 28 samples and the limiter's 14, in both paths.
inline constexpr int32_t kLumoraLatency = kSteadiaLatency + kHardLimiterLookAhead;

enum LumoraMainTech : int32_t {
    kLumoraVivraX = 0,
    kLumoraAmbraX = 1,
    kLumoraVistora = 2,
    kLumoraRondix = 3,
    kLumoraNone = 4,
};

// The main-technology block while no technology is selected: the values
// the controls last wrote, kept for reading back; no module reads them.
struct LumoraNoneBlock {
    uint32_t deepraEnable;
    float deepraLevel;
    int32_t audioSize;
    int32_t analysisSize;
    uint32_t splitAnalysis;
    uint32_t deepraAdaptive;
    uint32_t deepraMode;
    float compressorLevel;
    uint32_t crestalEnable;
    float crestalLevel;
};

struct Lumora3DEngine {
    uint32_t enable;         // 0 runs the bypass path
    float headroomGain;      // linear, applied first when not 1.0
    float bypassGain;        // linear gain of the bypass path
    int32_t mainTech;        // LumoraMainTech
    int32_t hpfCapacity;     // largest high-pass order
    int32_t peqLeftCapacity; // largest band counts
    int32_t peqRightCapacity;
    SteadiaConfig* steadia;
    VistoraModule* vstr; // main technologies 1 and 2
    VivraX* vivrax;      // main technology 0
    RondixModule* rxhp;  // main technology 3
    CascadeStage* hpfLeft;
    CascadeStage* hpfRight;
    PrimEQStage* peqLeft;
    PrimEQStage* peqRight;
    HardLimiter* limiter;
    LumoraNoneBlock noneBlock; // main technology 4's block
    // Switching main technologies: the technology still heard while the
    // selected one starts unheard for startBlocks blocks, then one block
    // that cross-fades from the one to the other (audibleTech == mainTech
    // when no switch is under way).
    int32_t audibleTech;
    int32_t startBlocks;
    AmbraXCoreHistory coreHistory; // the shared core's history while technologies 1 and 2 cross-fade
};

struct Lumora3DCapacities {
    int32_t hpfOrder;
    int32_t peqLeftBands;
    int32_t peqRightBands;
};

// What a per-rate loader points the stages at.
struct Lumora3DFilterSet {
    int32_t hpfOrder;
    int32_t peqLeftBands;
    int32_t peqRightBands;
    const float* hpfCoefs;
    const float* peqLeftCoefs;
    const float* peqRightCoefs;
    // The VivraX per-rate record: its crossover arrays and the sub-bass
    // high-pass (order and table).
    const float* crossoverLow;
    const float* crossoverHigh;
    int32_t vivraxFilterOrder;
    const float* vivraxFilterTable;
};

// The engine's whole run-time parameter set, 40 words. Flags count as on
// for any non-zero value; levels are linear, 0 .. 1.
struct Lumora3DConfig {
    uint32_t enable;
    float headroomGain; // 0 .. 1
    float bypassGain;   // 0 .. 1
    int32_t mainTech;   // 0 .. 4
    uint32_t steadiaEnable;
    uint32_t steadiaMode;   // 0 Light, 1 Normal
    float steadiaReference; // 0.001 .. 1
    uint32_t enhanceMode;   // VivraX: 0 none, 1 Qor3D, 2 wide surround
    uint32_t crossoverEnable;
    int32_t qor3dMode; // 0 .. 2
    float qor3dSpace;
    float qor3dCenter;
    float wideCenterBoost; // 0.25 .. 1
    float wideSeparation;
    uint32_t elevoEnable;
    float elevoLevel;
    uint32_t vstrVoxliftEnable; // the Ambra-X core
    float vstrVoxliftLevel;
    float ambraLevel;         // the core's surround level
    uint32_t rxDecoderEnable; // the Rondix module
    uint32_t rxDecoderMode;   // 1 Cinema, 4 Music or 8 Mono
    uint32_t rxhpVoxliftEnable;
    float rxhpVoxliftLevel;
    // The main-technology block: the Deepra and Crestal instances of the
    // selected technology (none for main technology 4).
    uint32_t deepraEnable;
    float deepraLevel;
    int32_t audioSize;    // 0 .. 9
    int32_t analysisSize; // 0 .. 9
    uint32_t splitAnalysis;
    uint32_t deepraAdaptive;
    uint32_t deepraMode; // 0 mono, 1 stereo
    float compressorLevel;
    uint32_t crestalEnable;
    float crestalLevel;
    // The tail of the chain.
    uint32_t hpfEnable; // both stages
    uint32_t peqLeftEnable;
    uint32_t peqRightEnable;
    uint32_t limiterEnable;
    float limiterOutputGain; // 0 .. 4
    float limiterBoost;      // 1 .. 32
    float limiterLevel;
};
static_assert(sizeof(Lumora3DConfig) == 40 * 4, "40 words");

// Builds the engine and every module in blocks from allocate, then the
// engine defaults (main technology 0, each technology's own Deepra and
// Crestal values). kQorOk and *out; kQorInvalid for a capacity below 1 and
// the first failure's code otherwise (*out null).
int32_t CreateEngine(const Lumora3DCapacities& capacities, BlockAllocator allocate, void* owner, Lumora3DEngine** out);

void GetConfig(const Lumora3DEngine& e, Lumora3DConfig* c);
// Applies the fields in the chain's order and stops at the first refused
// one (the fields before it stay applied): the enable, the two gains, the
// main technology (switched only when it differs), its block, the
// high-pass enable, Steadia, VivraX, the Ambra-X core, the Rondix module,
// the PrimEQ enables, the limiter.
int32_t SetConfig(Lumora3DEngine& e, const Lumora3DConfig& c);
// kQorOutOfRange for a technology above 4; 1 and 2 enable the Vistora
// module's delay stage and core and apply its Ambra-X or Vistora preset.
// Another technology than the selected one starts from silence (its signal
// history cleared, its settings kept) and runs unheard until it has filled
// its delays and settled, then the chain cross-fades to it over one block;
// the one it replaces is heard until then.
int32_t SetMainTech(Lumora3DEngine& e, int32_t mainTech);
// Fields deepraEnable .. crestalLevel of c from (into) the selected
// technology's instances; for main technology 4 from (into) the engine's
// noneBlock, with the same checks.
void GetMainTechBlock(const Lumora3DEngine& e, Lumora3DConfig* c);
int32_t SetMainTechBlock(Lumora3DEngine& e, const Lumora3DConfig& c);

// The Deepra instance of a main technology (the Ambra-X core's for 1 and
// 2), or null for 4 and any other value.
Deepra* MainTechDeepra(const Lumora3DEngine& e, int32_t mainTech);
// Custom speaker-size sets into the selected technology's Deepra; nothing
// for main technology 4.
void SetCustomSizeCoefs(Lumora3DEngine& e, const float audio[kDeepraSetFloats], const float analysis[kDeepraSetFloats]);

// The per-rate loaders, in this order: Steadia's weighting (its state
// reset), the Ambra-X core's per-rate step and the Vistora module's rate
// values and preparation, VivraX, the Rondix module, the high-pass and
// PrimEQ stages pointed at the set's arrays; a switch of main technology
// under way is completed. kQorInvalid (nothing changed) when an order or
// band count exceeds a capacity or is below 1; otherwise the first
// module's failure, the loader stopping there (a main technology left
// unprepared passes its input through).
int32_t PrepareRate48000(Lumora3DEngine& e, const Lumora3DFilterSet& s);
int32_t PrepareRate44100(Lumora3DEngine& e, const Lumora3DFilterSet& s);
int32_t PrepareRate32000(Lumora3DEngine& e, const Lumora3DFilterSet& s);

// Scratch floats one block needs (every module's working memory).
uint32_t LumoraScratchFloats();

// One block of kLumoraBlock frames: every module up to the limiter works
// in place on the pair `work` (the chain's own copy of the input, finite
// samples only), and the limiter writes `out`, which may be work. kQorOk,
// or a module's error (the block ends there, out not written). kQorInvalid
// for a scratch smaller than LumoraScratchFloats.
int32_t ProcessBlock(Lumora3DEngine& e, float* const work[2], float* const out[2], float* scratch,
                     uint32_t scratchFloats);

} // namespace qortech
