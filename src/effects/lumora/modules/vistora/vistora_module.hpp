// qor_vstr: the composite's main technologies 1 (Ambra-X) and 2 (Vistora).
// It owns an Ambra-X core, which renders, and puts an adaptive four-line
// delay stage in front of it: in mode 0 (Vistora) the stage runs, hands its
// width measure to the core as the side gain and restores the level with a
// make-up gain; in modes 1 and 2 the core runs alone.
// The delay stage is the Vistora effect's DelayLineCore (dsp/), run on
// this module's fields with its output section in the {b0, b1, b2, c1, c2}
// order and arithmetic of the common routines.
#pragma once

#include "dsp/delay_line_core.hpp"
#include "dsp/status.hpp"
#include "effects/lumora/modules/ambrax/ambrax_core.hpp"

#include <cstdint>

namespace qortech {

inline constexpr int32_t kVistoraModeVistora = 0;
inline constexpr int32_t kVistoraModeAlternative = 1; // the core in its alternative flags
inline constexpr int32_t kVistoraModeAmbraX = 2;

// The delay stage's analysis sums, taps (sample positions in their lines)
// and lines: A and B the left and right inputs, C and D the outputs.
struct VistoraDelayLineState {
    float sumEnergy, difEnergy, rightEnergy, leftEnergy;
    int32_t frameCount;
    DelayLineTaps taps; // write, new, old and fixed taps of A and B, then write, new and old of C and D
    float lineA[kDelayLineLength];
    float lineB[kDelayLineLength];
    float lineC[kDelayLineLength];
    float lineD[kDelayLineLength];
    float smoothedSum;
    float outputHistoryLeft[2];
    float outputHistoryRight[2];
};

// What the chain's per-rate loaders set before VistoraModulePrepare.
struct VistoraModuleRate {
    int32_t window; // analysis window N
    float attack;   // level smoothing
    float release;
    float output[5]; // output section {b0, b1, b2, c1, c2}
};

// The values of exactly 32000, 44100 or 48000 Hz; null for another rate.
const VistoraModuleRate* VistoraModuleRateFor(uint32_t rate);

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
    // The prepared rate: the core's, once VistoraModulePrepare has run with
    // the rate's values set; 0 otherwise, when the module passes its input
    // through.
    uint32_t rate;
};

// Scratch floats VistoraModuleProcess needs for n frames (the core's).
inline constexpr int32_t VistoraModuleScratchFloats(int32_t n) { return AmbraXCoreScratchFloats(n); }

// The record and its delay state through allocate (8-byte aligned), the
// core, linked, with VistoraModuleDefaults run. kQorOk and *out, or
// kQorNoMemory (also when the core failed otherwise) with *out null.
int32_t VistoraModuleCreate(BlockAllocator allocate, void* owner, VistoraModule** out);

// The core's defaults, then the module's (mode 0), then ApplyVistoraMode.
void VistoraModuleDefaults(VistoraModule& m);

// The preset of the mode field: kQorOk, or kQorOutOfRange (nothing
// changed) for a mode other than 0, 1 and 2.
int32_t ApplyVistoraMode(VistoraModule& m);

// The core's part of a mode's preset alone (mix fade, side and centre
// gains, spatial flags and mixing gains as ApplyVistoraMode sets them);
// nothing for another mode.
void VistoraModuleCorePreset(VistoraModule& m, int32_t mode);

// initialDepth = trunc(fraction x totalDepth); the new read taps of lines A
// and B move to initialDepth + window samples behind their write positions.
void SetVistoraInitialDepth(VistoraModule& m, float fraction);

// The per-rate step, once the chain has set window, attack, release and
// outputCoefs (and prepared the core): the four sums, the window count,
// the smoothed sum, the lines and the output histories cleared, the taps
// placed (the fixed A and B taps N behind the write positions, the other A
// and B taps N + I, the C and D taps I). The analysis values of the record
// are kept.
void VistoraModulePrepare(VistoraModule& m);

// VistoraModuleProcess as in `mode` (0 or 2) with that mode's core preset
// for the call; the record's own mode and preset are back afterwards.
int32_t VistoraModuleProcessAs(VistoraModule& m, int32_t mode, float* inL, float* inR, float* outL, float* outR,
                               int32_t n, float* scratch);

// The delay stage alone on a copy of (inL, inR) (input gain and x0.4 as in
// mode 0), its output dropped: a stage about to be heard fills its lines
// and measures the programme. scratch: 2 n floats.
void VistoraModuleWarmDelayStage(VistoraModule& m, const float* inL, const float* inR, int32_t n, float* scratch);

// The delay stage's history back to what VistoraModulePrepare leaves (the
// lines, sums, output histories and taps), the rest kept.
void VistoraModuleClearDelayStage(VistoraModule& m);

// The signal history back to what VistoraModulePrepare leaves (the lines,
// sums, output histories and taps), and the core's; settings, analysis
// values and the prepared rate kept.
void VistoraModuleClearHistory(VistoraModule& m);

// n frames from (inL, inR) to (outL, outR) (the same buffers allowed),
// scratch of VistoraModuleScratchFloats(n). Disabled: a copy times
// bypassGain. Otherwise inputGain; in mode 0 with the delay stage enabled
// the pair x0.4 through the delay stage, whose width sets the core's side
// gain; the core; in that mode the make-up gain; outputGain. kQorOk.
int32_t VistoraModuleProcess(VistoraModule& m, float* inL, float* inR, float* outL, float* outR, int32_t n,
                             float* scratch);

// Range-checked setters (a NaN fails every check): kQorOk, or
// kQorOutOfRange with nothing changed.
int32_t VistoraModuleSetCompressorLevel(VistoraModule& m, float level); // the core's Deepra, 0 .. 1
int32_t VistoraModuleSetCrestalLevel(VistoraModule& m, float level);    // both Crestal instances, 0 .. 1
// The core's Deepra sizes (DeepraSetSpeakerSizes).
int32_t VistoraModuleSetSpeakerSizes(VistoraModule& m, int32_t audio, int32_t analysis);

} // namespace qortech
