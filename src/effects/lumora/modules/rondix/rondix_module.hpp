// qor_rxhp: the composite's main technology 3, the headphone processor for
// a stereo programme. A matrix decoder (qor_rxdecoder), or a passive split
// when it is off, makes six channels; Voxlift lifts the centre; a binaural
// renderer (qor_phonex) turns them into the ear pair; Crestal detail,
// Deepra bass and an output guard finish it.
//
// The decoder is the Rondix effect's (dsp/rondix_decoder.hpp) in its module
// form, and the renderer the effect's binaural core (dsp/binaural_core.hpp)
// with this module's gains and transposed filters.
#pragma once

#include "dsp/binaural_core.hpp"
#include "dsp/enhancer.hpp"
#include "dsp/rondix_decoder.hpp"
#include "dsp/status.hpp"
#include "effects/lumora/modules/deepra/deepra.hpp"

#include <cstdint>

namespace qortech {

// Decoder modes the module takes (RondixMode bits).
inline constexpr uint32_t kRondixDecoderCinema = kRondixCinema;
inline constexpr uint32_t kRondixDecoderMusic = kRondixMusic;
inline constexpr uint32_t kRondixDecoderMono = kRondixMono;
inline constexpr int32_t kRondixDecoderSets = 8;

// The Mono spreader: its gain and its six all-pass states.
struct RondixSpreader {
    float spreadGain;
    CenterSpreaderState state;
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
    DecoderState* state; // the decoder's running state
    RondixSpreader* spreader;
};

struct RondixPassiveSplit {
    const float* lowPass; // the rate's split low-pass {b0, b1, b2, c1, c2}
    float states[2];
};

struct RondixHeadphoneModule {
    uint32_t enable;
    float inputGain;
    float outputGain;
    float bypassGain;
    int32_t delayLength;  // interaural delay per rate
    const float* sets[4]; // front 1, front 2, surround 1, surround 2
    // The binaural core's filter histories (front 1 and 2 of L and R,
    // surround 1 and 2 of Ls and Rs) and its four delay lines.
    BinauralCore* core;
    InterauralDelayBlock* lines;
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
    // The prepared rate; 0 before the first preparation and after a failed
    // one, when the module passes its input through.
    uint32_t rate;
};

// Scratch floats RondixModuleProcess needs for n <= 64 frames: seven work
// blocks (L, R, Ls, Rs, C, Sub and the decoder's silent S), then the
// decoder's, the binaural core's or Deepra's working memory.
uint32_t RondixModuleScratchFloats();

// The record and its parts through allocate (8-byte aligned): the decoder
// module with its spreader, the passive split, Voxlift, the headphone module
// with its state, two Crestal instances, Deepra and the guard; then
// RondixModuleDefaults. kQorOk and *out, or the first failure's code
// (kQorNoMemory) with *out null.
int32_t RondixModuleCreate(BlockAllocator allocate, void* owner, RondixModule** out);

// Gains 0.5, 1.0, 0.5; the decoder in Cinema mode; Voxlift and Crestal on
// at level 0; a mono Deepra at sizes 1; the guard off at floor 0.4375.
void RondixModuleDefaults(RondixModule& m);

// The per-rate steps, in this order: the decoder (state reset, the rate's
// period, ramp and sets), the passive split, Voxlift, the headphone module
// (delay length and sets, histories cleared), the Crestal instances, Deepra
// and the guard (the rate's recovery, gain 1). Deepra's failure is returned
// and leaves the module unprepared.
int32_t RondixModulePrepare48000(RondixModule& m);
int32_t RondixModulePrepare44100(RondixModule& m);
int32_t RondixModulePrepare32000(RondixModule& m);

// The signal history of every part back to what a preparation leaves (the
// decoder's sequencer at step 0, every filter and delay history cleared,
// the guard at unity); settings and the prepared rate kept.
void RondixModuleClearHistory(RondixModule& m);

// In place on (left, right), n frames, scratch of RondixModuleScratchFloats
// floats: input gain, the decoder (or the passive split) into six work
// blocks, Voxlift on the centre, the headphone module into the pair,
// Crestal, Deepra, the guard and the output gain; the bypass gain alone when
// disabled. kQorOk.
int32_t RondixModuleProcess(RondixModule& m, float* left, float* right, int32_t n, float* scratch);

// Range-checked setters (a NaN fails every check): kQorOk, or
// kQorOutOfRange with nothing changed.
int32_t RondixModuleSetCrestalLevel(RondixModule& m, float level);  // both instances, 0 .. 1
int32_t RondixModuleSetVoxliftLevel(RondixModule& m, float level);  // 0 .. 1
int32_t RondixModuleSetDecoderMode(RondixModule& m, uint32_t mode); // Cinema, Music or Mono

} // namespace qortech
