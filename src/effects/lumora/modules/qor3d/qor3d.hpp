// qor_qor3d: the Qor3D difference-signal widener of the composite's main
// technologies, in place on a stereo pair. Three input modes: stereo (the
// difference through a space filter and a shelf, re-mixed with the sum),
// single speaker (one channel of sum and band-filtered difference) and mono
// (two all-pass networks make a difference signal from one source).
//
// Sections: first order {b0, b1, c1}, second order {b0, b1, b2, c1, c2},
// both run in the transposed form (one history value per first-order
// section, two per second-order one).
#pragma once

#include "dsp/status.hpp"

#include <cstdint>

namespace qortech {

inline constexpr int32_t kQor3DStateFloats = 10;

struct Qor3D {
    uint32_t enable; // 0: output = input x bypassGain
    float inputGain;
    float outputGain;
    float bypassGain;
    uint32_t variantLow;      // low bit of the space-filter variant
    float space;              // gain of the processed difference
    float center;             // gain of the sum in stereo mode
    uint32_t variantHigh;     // high bit of the variant; non-zero: single speaker runs the stereo path
    int32_t mode;             // 0 mono, 1 single speaker, 2 stereo
    const float* spaceFilter; // the selected variant's section
    const float* variant3;
    const float* variant2;
    const float* variant1;
    const float* variant0;
    const float* diffShelf;  // first order, after the space filter
    const float* sumAllpass; // first order, the sum in single-speaker mode
    const float* band1;
    const float* band2;
    const float* band3;
    float* state; // kQor3DStateFloats of filter history, shared by the modes
    // The prepared rate (0: unprepared, the input passes) and the path the
    // history was last used for (cleared when another path runs).
    uint32_t rate;
    int32_t historyPath;
};

// The record and its history in blocks from allocate, with the create
// defaults. kQorOk and *out; kQorNoMemory (out null), kQorInvalid for a null out.
int32_t Qor3DCreate(BlockAllocator allocate, void* owner, Qor3D** out);

// Create defaults: enabled, gains 1.0, space 0.8, center 0.5, stereo mode,
// variant 1.
void Qor3DDefaults(Qor3D& q);

// The rate's sections (32000, 44100 or 48000 exactly), the selected
// variant, history cleared. kQorInvalid for another rate: the module is then
// unprepared and passes its input through.
int32_t Qor3DPrepare(Qor3D& q, uint32_t rate);

// The filter history cleared (settings kept).
void Qor3DClearHistory(Qor3D& q);

// Mode below 3, space and center in [0, 1]: kQorOutOfRange otherwise,
// nothing changed. The first block after a mode change clears the history.
int32_t Qor3DSetMode(Qor3D& q, int32_t mode);
int32_t Qor3DSetSpace(Qor3D& q, float space);
int32_t Qor3DSetCenter(Qor3D& q, float center);

// Working floats Qor3DProcess needs for n frames.
inline constexpr int32_t Qor3DScratchFloats(int32_t n) { return 2 * n; }

// in {L, R} to out {L, R} (the same buffers allowed), n frames, scratch of
// Qor3DScratchFloats(n). kQorOk.
int32_t Qor3DProcess(Qor3D& q, const float* inLeft, const float* inRight, float* outLeft, float* outRight, int32_t n,
                     float* scratch);

} // namespace qortech
