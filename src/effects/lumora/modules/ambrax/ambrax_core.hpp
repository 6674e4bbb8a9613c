// The Ambra-X core: the stereo virtual-surround renderer inside the
// composite Vistora module (main technologies 1 and 2). From a stereo pair
// it derives a centre, a side and a synthetic surround pair, shapes side and
// surround with fixed first-order networks, lifts dialogue on the centre
// (Voxlift), mixes everything back, adds Deepra bass and per-channel Crestal
// and Elevo detail; spatial flags 3 put a Qor3D instance in the renderer's
// place. Part of qor_vstr; no version record of its own.
//
// It works in place or from an input to an output pair, on any block length
// (the composite's chain uses 64 frames).
#pragma once

#include "dsp/enhancer.hpp"
#include "dsp/status.hpp"
#include "effects/lumora/modules/deepra/deepra.hpp"
#include "effects/lumora/modules/qor3d/qor3d.hpp"

#include <cstdint>

namespace qortech {

inline constexpr uint32_t kAmbraXSpatialPath = 0x103; // the renderer
inline constexpr uint32_t kAmbraXAlternativePath = 3; // Qor3D in the renderer's place
inline constexpr int32_t kAmbraXHistoryFloats = 9;    // six in use, one per network section

struct AmbraXCore {
    uint32_t enable; // 0: the process entry copies and applies bypassGain
    float inputGain;
    float outputGain;
    float bypassGain;
    uint32_t processing;   // 1 runs the renderer or Qor3D; any other value skips them
    uint32_t spatialFlags; // kAmbraXAlternativePath, or any other value for the renderer
    float sideMixGain;
    float centreGain;
    float surroundMixGain;
    float surroundSumGain; // kept with the mixing gains; the stereo renderer does not read it
    float firstStageWeight;
    float secondStageWeight;
    float surroundLevel; // the surround pair is multiplied by 1 + surroundLevel
    const float* sideSections[3];
    const float* surroundSections[3];
    float sideGain;
    float mixFade;
    uint32_t filterEnable; // 0 replaces each network by a plain gain of 0.56
    float* history;        // kAmbraXHistoryFloats
    EnhancerParams* voxlift;
    Qor3D* qor3d;
    Deepra* deepra;
    EnhancerParams* crestalL;
    EnhancerParams* crestalR;
    EnhancerParams* elevoL;
    EnhancerParams* elevoR;
    // The prepared rate; 0 before the first preparation and after a failed
    // one, when the core passes its input through.
    uint32_t rate;
};

// Scratch floats AmbraXCoreProcess needs for n frames: seven blocks B0 to B6
// (Deepra takes B0 to B4, Qor3D B2 and B3).
inline constexpr int32_t AmbraXCoreScratchFloats(int32_t n) { return 7 * n; }

// The record, its history, the five enhancers, Qor3D and Deepra through
// allocate, linked, with AmbraXCoreDefaults run. kQorOk and *out, or the
// first failure's code (kQorNoMemory) with *out null.
int32_t AmbraXCoreCreate(BlockAllocator allocate, void* owner, AmbraXCore** out);

// The creation values, in the order enhancers, Deepra, Qor3D, core fields.
void AmbraXCoreDefaults(AmbraXCore& core);

// The per-rate steps, in this order: the Voxlift and Elevo instances take the
// rate's lift section and the Crestal instances its Crestal section
// (histories cleared), Deepra's per-rate tables and, when they succeeded,
// Qor3D's, then the side and surround sections (histories cleared). The
// first failure of Deepra or Qor3D is returned, and leaves the core
// unprepared.
int32_t AmbraXCorePrepare48000(AmbraXCore& core);
int32_t AmbraXCorePrepare44100(AmbraXCore& core);
int32_t AmbraXCorePrepare32000(AmbraXCore& core);

// Every filter history of the core, its enhancers, Deepra and Qor3D cleared
// (settings and the prepared rate kept).
void AmbraXCoreClearHistory(AmbraXCore& core);

// The core's signal history (its sections, the enhancers, Deepra and Qor3D),
// saved and put back whole: the chain runs one block twice from the same
// history when it cross-fades between the two technologies that share the
// core.
struct AmbraXCoreHistory {
    float sections[kAmbraXHistoryFloats];
    float enhancers[5][2];
    DeepraState deepra;
    float qor3d[kQor3DStateFloats];
    int32_t qor3dPath;
};
void AmbraXCoreSaveHistory(const AmbraXCore& core, AmbraXCoreHistory& h);
void AmbraXCoreRestoreHistory(AmbraXCore& core, const AmbraXCoreHistory& h);

// n frames from (inL, inR) to (outL, outR), which may be the same buffers;
// scratch of AmbraXCoreScratchFloats(n). Disabled: a copy times bypassGain.
// Otherwise the input pair (in place) times inputGain, the spatial path
// (renderer, Deepra's bass added, detail) or the alternative path (Qor3D
// on Deepra's all-passed pair, the bass put back, detail), then outputGain.
// kQorOk.
int32_t AmbraXCoreProcess(AmbraXCore& core, float* inL, float* inR, float* outL, float* outR, int32_t n,
                          float* scratch);

// Range-checked setters (a NaN fails every check): kQorOk, or
// kQorOutOfRange with nothing changed.
int32_t AmbraXCoreSetVoxliftLevel(AmbraXCore& core, float level);  // 0 .. 1
int32_t AmbraXCoreSetSurroundLevel(AmbraXCore& core, float level); // 0 .. 1

} // namespace qortech
