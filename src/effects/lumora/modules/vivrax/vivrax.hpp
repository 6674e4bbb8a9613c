// qor_vivra (also qor_vivrax): the VivraX widening and enhancement module,
// main technology 0 of the composite's chain. On a stereo pair of 64 frames
// it splits off the low band for its Deepra bass module, runs one spatial
// enhancer (Qor3D or wide surround), adds Elevo and Crestal detail per
// channel, removes the sub-bass with a fixed high-pass and holds the peaks
// with a slow output guard. It works 12 dB down (x0.25) and restores the
// level at the end.
#pragma once

#include "dsp/cascade.hpp"
#include "dsp/enhancer.hpp"
#include "dsp/status.hpp"
#include "effects/lumora/modules/deepra/deepra.hpp"
#include "effects/lumora/modules/qor3d/qor3d.hpp"
#include "effects/lumora/modules/wide_surround/wide_surround.hpp"

#include <cstdint>

namespace qortech {

inline constexpr int32_t kVivraXFrames = 64;
inline constexpr int32_t kVivraXCrossoverOrder = 4;

enum VivraXEnhanceMode : uint32_t { kVivraXEnhanceNone = 0, kVivraXEnhanceQor3D = 1, kVivraXEnhanceWideSurround = 2 };

struct VivraX {
    uint32_t enable;  // 0 runs the disabled path (bypassGain)
    float inputGain;  // both channels, when not 1.0
    float outputGain; // at the end, when not 1.0
    float bypassGain;
    uint32_t enhanceMode;     // VivraXEnhanceMode
    uint32_t crossoverEnable; // 1 splits the band before Deepra
    uint32_t elevoEnable;
    uint32_t crestalEnable;
    CascadeStage* crossLowL; // fourth-order low-pass of the split
    CascadeStage* crossLowR;
    CascadeStage* crossHighL; // fourth-order high-pass of the split
    CascadeStage* crossHighR;
    Deepra* deepra;
    CascadeStage* outHpfL; // the fixed sub-bass high-pass
    CascadeStage* outHpfR;
    Qor3D* qor3d;
    WideSurround* wideSurround;
    EnhancerParams* elevoL;
    EnhancerParams* elevoR;
    EnhancerParams* crestalL;
    EnhancerParams* crestalR;
    OutputGuard* limiter;
    // The prepared rate; 0 before the first preparation and after a failed
    // one, when the module passes its input through.
    uint32_t rate;
};

// What the chain's per-rate loader hands over: the crossover arrays the
// utility designs (fourth order: two sections and a gain each, read in
// place), the sub-bass filter's order and table.
struct VivraXFilterSet {
    const float* crossoverLow;
    const float* crossoverHigh;
    int32_t order;
    const float* table;
};

// The sub-bass high-pass of every rate: three sections and a gain, order 6
// (about -3 dB at 200 Hz when run at 48 kHz).
inline constexpr int32_t kVivraXSubBassOrder = 6;
extern const float kVivraXSubBassTable[16];

// The record and its parts in blocks from allocate (crossover stages of
// capacity 4, sub-bass stages of `outHpfCapacity`), Deepra, Qor3D and wide
// surround created, the create defaults run. kQorOk and *out;
// kQorOutOfRange for a capacity below 1, kQorNoMemory for missing memory,
// a part's own error otherwise (out null); kQorInvalid for a null out.
int32_t VivraXCreate(int32_t outHpfCapacity, BlockAllocator allocate, void* owner, VivraX** out);

// The create defaults of the record and of its parts.
void VivraXDefaults(VivraX& v);

// The values the composite's engine starts VivraX with: input gain 1.0,
// Qor3D as the enhancer, Elevo level 0.3, Crestal level 0.1, wide surround
// at input gain 1.0, center boost 0.5 and separation 0.2.
void VivraXLumoraDefaults(VivraX& v);

// Per rate (32000, 44100 or 48000 exactly), stopping at the first failure:
// the crossover stages, Deepra, the sub-bass stages (order > 0), Qor3D, the
// enhancers' sections (history cleared), wide surround, the guard
// (recovery of the rate, gain 1). A failure leaves the module unprepared,
// passing its input through.
int32_t VivraXPrepare(VivraX& v, uint32_t rate, const VivraXFilterSet& set);

// The signal history of every part back to what a preparation leaves
// (crossover and sub-bass stages, Deepra, Qor3D, wide surround, the
// enhancers, the guard at unity); settings kept.
void VivraXClearHistory(VivraX& v);

// Setters of the composite's configuration; kQorOutOfRange, nothing
// changed, outside the ranges (NaN included).
int32_t VivraXSetEnhanceMode(VivraX& v, uint32_t mode); // 0 .. 2
// Also Deepra's crossover-off flag: 1 when the crossover is disabled.
void VivraXSetCrossoverEnable(VivraX& v, uint32_t enable);
int32_t VivraXSetQor3DMode(VivraX& v, int32_t mode);            // below 3
int32_t VivraXSetQor3DSpace(VivraX& v, float space);            // [0, 1]
int32_t VivraXSetQor3DCenter(VivraX& v, float center);          // [0, 1]
int32_t VivraXSetWideCenterBoost(VivraX& v, float centerBoost); // [0.25, 1]
int32_t VivraXSetWideSeparation(VivraX& v, float separation);   // [0, 1]
void VivraXSetElevoEnable(VivraX& v, uint32_t enable);
int32_t VivraXSetElevoLevel(VivraX& v, float level); // [0, 1], both channels
void VivraXSetCrestalEnable(VivraX& v, uint32_t enable);
int32_t VivraXSetCrestalLevel(VivraX& v, float level); // [0, 1], both channels

// Working floats VivraXProcess needs: four blocks A to D, then Deepra's
// working blocks from C on (the most any step uses).
inline constexpr int32_t kVivraXScratchFloats = 2 * kVivraXFrames + DeepraScratchFloats(kVivraXFrames);

// In place on (left, right), n = kVivraXFrames, scratch of
// kVivraXScratchFloats. kQorOk; kQorOutOfRange, nothing done, for another n.
int32_t VivraXProcess(VivraX& v, float* left, float* right, int32_t n, float* scratch);

} // namespace qortech
