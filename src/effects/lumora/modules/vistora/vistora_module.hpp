// qor_vstr: the composite's main technologies 1 (Ambra-X) and 2 (Vistora).
// It owns an Ambra-X core, which renders, and puts an adaptive four-line
// delay stage in front of it: in mode 0 (Vistora) the stage runs, hands its
// width measure to the core as the side gain and restores the level with a
// make-up gain; in modes 1 and 2 the core runs alone.
//
// This file holds the record, its creation, its defaults, the mode presets
// and the setters the composite's controls reach; the per-rate step and the
// processing come with the main technologies themselves.
#pragma once

#include "dsp/status.hpp"
#include "effects/lumora/modules/ambrax/ambrax_core.hpp"

#include <cstdint>

namespace qortech {

inline constexpr int32_t kVistoraModeVistora = 0;
inline constexpr int32_t kVistoraModeAlternative = 1; // the core in its alternative flags
inline constexpr int32_t kVistoraModeAmbraX = 2;
inline constexpr int32_t kVistoraLineLength = 2000;

// The delay stage's analysis sums, taps (sample positions in their lines)
// and lines: A and B the left and right inputs, C and D the outputs.
struct VistoraDelayLineState {
    float sumEnergy, difEnergy, rightEnergy, leftEnergy;
    int32_t frameCount;
    int32_t writeA, writeB;
    int32_t newA, newB;
    int32_t oldA, oldB;
    int32_t fixedA, fixedB;
    int32_t writeC, writeD;
    int32_t newC, newD;
    int32_t oldC, oldD;
    float lineA[kVistoraLineLength];
    float lineB[kVistoraLineLength];
    float lineC[kVistoraLineLength];
    float lineD[kVistoraLineLength];
    float smoothedSum;
    float outputHistoryLeft[2];
    float outputHistoryRight[2];
};

struct VistoraModule {
    uint32_t enable; // 0: the process entry applies only bypassGain
    float inputGain;
    float outputGain;
    float bypassGain;
    uint32_t vistoraActive; // 1 after mode 0 was applied; a status word
    uint32_t delayEnable;   // the delay stage runs when this is 1 and mode is 0
    int32_t mode;           // kVistoraMode*
    int32_t phase;          // status word
    uint32_t compensationEnable;
    float totalDepth;     // maximum tap excursion in samples
    int32_t initialDepth; // trunc(fraction x totalDepth)
    int32_t window;       // analysis window per rate: 96, 88 or 64 samples
    float crossFade;
    float nearGainLeft, nearGainRight;
    float width, widthCopy;
    float apertureExponent;
    float attack, release; // per rate
    float smoothedLeft, smoothedRight;
    float compensationLeft, compensationRight;
    float maxGainLimit;
    float nearFieldExponent;
    float farFieldExponent;
    float makeUpGain;
    float fixedWeight, delayedWeight, feedbackWeight;
    const float* outputCoefs; // the rate's output section {b0, b1, b2, c1, c2}; not owned
    VistoraDelayLineState* delayState;
    AmbraXCore* core;
};

// The record and its delay state through allocate (8-byte aligned), the
// core, linked, with VistoraModuleDefaults run. kQorOk and *out, or
// kQorNoMemory (also when the core failed otherwise) with *out null.
int32_t VistoraModuleCreate(BlockAllocator allocate, void* owner, VistoraModule** out);

// The core's defaults, then the module's (mode 0), then ApplyVistoraMode.
void VistoraModuleDefaults(VistoraModule& m);

// The preset of the mode field: kQorOk, or kQorOutOfRange (nothing
// changed) for a mode other than 0, 1 and 2.
int32_t ApplyVistoraMode(VistoraModule& m);

// initialDepth = trunc(fraction x totalDepth); the new read taps of lines A
// and B move to initialDepth + window samples behind their write positions.
void SetVistoraInitialDepth(VistoraModule& m, float fraction);

// Range-checked setters (a NaN fails every check): kQorOk, or
// kQorOutOfRange with nothing changed.
int32_t VistoraModuleSetCompressorLevel(VistoraModule& m, float level); // the core's Deepra, 0 .. 1
int32_t VistoraModuleSetCrestalLevel(VistoraModule& m, float level);    // both Crestal instances, 0 .. 1
// The core's Deepra sizes (DeepraSetSpeakerSizes).
int32_t VistoraModuleSetSpeakerSizes(VistoraModule& m, int32_t audio, int32_t analysis);

} // namespace qortech
