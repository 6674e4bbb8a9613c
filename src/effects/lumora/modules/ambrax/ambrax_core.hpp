// The Ambra-X core: the stereo virtual-surround renderer inside the
// composite Vistora module (main technologies 1 and 2). From a stereo pair
// it derives a centre, a side and a synthetic surround pair, shapes side and
// surround with fixed first-order networks, lifts dialogue on the centre
// (Voxlift), mixes everything back, adds Deepra bass and per-channel Crestal
// and Elevo detail; spatial flags 3 put a Qor3D instance in the renderer's
// place. Part of qor_vstr; no version record of its own.
//
// This file holds the record, its creation, its defaults and the setters
// the composite's controls reach; the per-rate steps and the processing
// come with the main technologies themselves.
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
};

// The record, its history, the five enhancers, Qor3D and Deepra through
// allocate, linked, with AmbraXCoreDefaults run. kQorOk and *out, or the
// first failure's code (kQorNoMemory) with *out null.
int32_t AmbraXCoreCreate(BlockAllocator allocate, void* owner, AmbraXCore** out);

// The creation values, in the order enhancers, Deepra, Qor3D, core fields.
void AmbraXCoreDefaults(AmbraXCore& core);

// Range-checked setters (a NaN fails every check): kQorOk, or
// kQorOutOfRange with nothing changed.
int32_t AmbraXCoreSetVoxliftLevel(AmbraXCore& core, float level);  // 0 .. 1
int32_t AmbraXCoreSetSurroundLevel(AmbraXCore& core, float level); // 0 .. 1

} // namespace qortech
