// qor_rxhp: the composite's main technology 3, the headphone processor for
// a stereo programme. A matrix decoder (qor_rxdecoder), or a passive split
// when it is off, makes six channels; Voxlift lifts the centre; a binaural
// renderer (qor_phonex) turns them into the ear pair; Crestal detail,
// Deepra bass and an output guard finish it.
//
// This file holds the record, its creation, its defaults and the setters
// the composite's controls reach; the decoder's running state, the per-rate
// steps and the processing come with the main technology itself.
#pragma once

#include "dsp/enhancer.hpp"
#include "dsp/status.hpp"
#include "effects/lumora/modules/deepra/deepra.hpp"

#include <cstdint>

namespace qortech {

// Decoder modes the module takes.
inline constexpr uint32_t kRondixDecoderCinema = 1;
inline constexpr uint32_t kRondixDecoderMusic = 4;
inline constexpr uint32_t kRondixDecoderMono = 8;
inline constexpr int32_t kRondixDecoderSets = 8;
inline constexpr int32_t kRondixMaxInterauralDelay = 26; // samples at 48 kHz, the longest

struct RondixSpreader {
    float spreadGain;
    float states[6];
};

struct RondixDecoderModule {
    float inputLevel;
    uint32_t mode; // kRondixDecoder*
    uint32_t foldDown;
    uint32_t centreFilterBypass;
    uint32_t fullSurround;
    // Centre high-pass, surround A, surround B, detector F1, detector F2,
    // cancel low-pass, sub low-pass, rear shaping.
    const float* sets[kRondixDecoderSets];
    void* state; // the decoder's running state
    RondixSpreader* spreader;
};

struct RondixPassiveSplit {
    const float* lowPass; // the rate's sub low-pass
    float states[2];
};

// Filter histories (front 1 and 2 of L and R, surround 1 and 2 of Ls and
// Rs), then four delay histories of kRondixMaxInterauralDelay floats.
inline constexpr int32_t kRondixHeadphoneStateFloats = 8 * 2 + 4 * kRondixMaxInterauralDelay;

struct RondixHeadphoneModule {
    uint32_t enable;
    float inputGain;
    float outputGain;
    float bypassGain;
    int32_t delayLength;  // interaural delay per rate
    const float* sets[4]; // front 1, front 2, surround 1, surround 2
    float* state;         // kRondixHeadphoneStateFloats
};

struct RondixModule {
    uint32_t enable; // 0: only bypassGain is applied
    float inputGain;
    float outputGain;
    float bypassGain;
    uint32_t decoderEnable; // 1: the decoder; any other value: the passive split
    RondixDecoderModule* decoder;
    RondixPassiveSplit* split;
    EnhancerParams* voxlift;
    RondixHeadphoneModule* headphone;
    EnhancerParams* crestalLeft;
    EnhancerParams* crestalRight;
    Deepra* deepra;
    OutputGuard* guard;
};

// The record and its parts through allocate (8-byte aligned): the decoder
// module with its spreader, the passive split, Voxlift, the headphone module
// with its state, two Crestal instances, Deepra and the guard; then
// RondixModuleDefaults. kQorOk and *out, or the first failure's code
// (kQorNoMemory) with *out null.
int32_t RondixModuleCreate(BlockAllocator allocate, void* owner, RondixModule** out);

// Gains 0.5, 1.0, 0.5; the decoder in Cinema mode; Voxlift and Crestal on
// at level 0; a mono Deepra at sizes 1; the guard off at floor 0.4375.
void RondixModuleDefaults(RondixModule& m);

// Range-checked setters (a NaN fails every check): kQorOk, or
// kQorOutOfRange with nothing changed.
int32_t RondixModuleSetCrestalLevel(RondixModule& m, float level);  // both instances, 0 .. 1
int32_t RondixModuleSetVoxliftLevel(RondixModule& m, float level);  // 0 .. 1
int32_t RondixModuleSetDecoderMode(RondixModule& m, uint32_t mode); // Cinema, Music or Mono

} // namespace qortech
