// qor_dpra: the Deepra psychoacoustic bass module of the composite's main
// technologies. It isolates the band below the speaker size, extracts two
// resonant bands around it, drives them with an automatic gain that follows
// the band's level (quiet bass is lifted more than loud bass) and adds them
// back to a first-order all-pass copy of the input, in phase with the bass
// path. The analysis size may drive the level detector from another band
// (split analysis).
//
// Coefficient set of one speaker size (8 floats): lowPass {a, b}, band1
// {g, c1, c2}, band2 {g, c1, c2}. The low-pass is the first-order section
// y = a*x + s, s' = b*y + a*x, run twice in series; each band is the
// resonator y = g*x + s1, s1' = c1*y + s2, s2' = c2*y - g*x (a band-pass with
// zeros at 0 Hz and half the rate).
#pragma once

#include "dsp/status.hpp"

#include <cstdint>

namespace qortech {

inline constexpr int32_t kDeepraTableSizes = 9;    // sizes 0 .. 8: 40, 60, 100, 120, 150, 200, 250, 300, 400 Hz
inline constexpr int32_t kDeepraCustomSize = 9;    // the custom size
inline constexpr int32_t kDeepraSetFloats = 8;     // one size's coefficient set
inline constexpr float kDeepraCustomMinHz = 20.0f; // custom sizes accepted, in Hz
inline constexpr float kDeepraCustomMaxHz = 1200.0f;

struct DeepraChannelState {
    float lp1, lp2; // the two low-pass stages
    float audioBand1[2], audioBand2[2];
    float analysisBand1[2], analysisBand2[2];
    float envelope; // detector envelope
};

// The adaptive detector: a held peak and a floor of the band's envelope, and
// a running estimate of 1 / peak.
struct DeepraDetector {
    float peak;
    float floor;
    float reciprocal;
    float lastEnvelope;
    float candidate;
    int32_t holdCount;
    int32_t holdLimit;
    uint32_t armed;
};

struct DeepraState {
    DeepraChannelState channel[2]; // left, right (mono mode uses the left)
    DeepraDetector detector;
    float gain; // the gain computer's g, kept across blocks
};

struct Deepra {
    DeepraState* state;
    uint32_t enable;        // 0: DeepraProcess applies bypassGain only
    uint32_t adaptive;      // 0: simple gain computer; else the adaptive detector
    uint32_t splitAnalysis; // non-zero: the level detector uses the analysis size
    float inputGain;        // DeepraProcess: before the core when not 1.0
    float outputGain;       // DeepraProcess: after the core when not 1.0
    float bypassGain;       // DeepraProcess, disabled
    float level;            // amount of bass added
    float compressor;       // compressor level, 0 .. 1
    float drive;            // detected level's scale in the simple gain computer
    float gainCeiling;      // 32 x compressor: the gain's upper limit
    int32_t audioSize;      // 0 .. 9
    int32_t analysisSize;   // 0 .. 9
    uint32_t mode;          // 0 mono (one bass signal for both channels), 1 stereo
    uint32_t crossoverOff;  // 1: the bass is delivered apart instead of added in place
    const float* audioLowPass;
    const float* audioBand1;
    const float* audioBand2;
    const float* analysisLowPass;
    const float* analysisBand1;
    const float* analysisBand2;
    float customAudio[kDeepraSetFloats];
    float customAnalysis[kDeepraSetFloats];
    float attack; // per-rate envelope coefficients
    float release;
    const float* sizeTable[kDeepraTableSizes][3]; // the rate's lowPass, band1, band2 of sizes 0 .. 8
    // The prepared rate; 0 before the first preparation and after a failed
    // one, when the core passes its input through.
    uint32_t rate;
    // Custom sizes in Hz that each preparation designs for its rate (0: the
    // custom sets are kept as they are).
    float customAudioHz;
    float customAnalysisHz;
};

// The record and its state in blocks from allocate, with the create
// defaults. kQorOk and *out; kQorNoMemory (out null) when memory is missing,
// kQorInvalid for a null out.
int32_t DeepraCreate(BlockAllocator allocate, void* owner, Deepra** out);

// The create defaults: enable 1, adaptive 1, splitAnalysis 0, gains 0.5, 1.0
// and 0.707, level 0.6, compressor 0.25 (ceiling 8.0), drive 1.0, sizes 0,
// stereo, crossover on.
void DeepraDefaults(Deepra& deepra);

// The signal history back to what creation leaves: filter states and
// envelopes silent, the detector at its starting peak and floor, the gain
// at 0. Settings and tables are kept.
void DeepraClearHistory(Deepra& deepra);

// The rate's envelope coefficients, hold limit and size tables (32000, 44100
// or 48000 exactly), the custom sets designed for it when sizes in Hz are
// set, then the current sizes selected again. Histories are kept.
// kQorInvalid for another rate, kQorOutOfRange for a current size outside
// 0 .. 9: the module is then unprepared and passes its input through.
int32_t DeepraPrepare(Deepra& deepra, uint32_t rate);

// k = 0 .. 8 selects the rate's table entry, 9 the custom set; anything else
// gives kQorOutOfRange and changes nothing. Takes effect at the next block,
// histories kept. A table size before the first preparation is stored and
// selected by DeepraPrepare.
int32_t DeepraSetAudioSize(Deepra& deepra, int32_t k);
int32_t DeepraSetAnalysisSize(Deepra& deepra, int32_t k);
// Both sizes, or neither (kQorOutOfRange when either lies outside 0 .. 9).
int32_t DeepraSetSpeakerSizes(Deepra& deepra, int32_t audio, int32_t analysis);

// Copies two custom sets (8 floats each, either may be null to keep it)
// into customAudio and customAnalysis; later preparations keep them.
void DeepraSetCustomCoefs(Deepra& deepra, const float* audio, const float* analysis);

// Custom sizes in Hz: stored, and designed at once for the prepared rate
// and again at every preparation. kQorOutOfRange (nothing changes) unless
// both lie in [kDeepraCustomMinHz, kDeepraCustomMaxHz].
int32_t DeepraSetCustomSizes(Deepra& deepra, float audioHz, float analysisHz);

// Level and compressor in [0, 1] (the compressor with its x32 ceiling),
// mode 0 or 1: kQorOutOfRange otherwise, nothing changed.
int32_t DeepraSetLevel(Deepra& deepra, float level);
int32_t DeepraSetCompressor(Deepra& deepra, float compressor);
int32_t DeepraSetMode(Deepra& deepra, uint32_t mode);

// The custom size's coefficient set for frequency f at rate r, designed in
// double precision and stored as floats: the first-order low-pass of the
// 3 dB corner f, then band1 and band2 as resonators with their centre gains.
void DesignDeepraCustomSize(double frequency, uint32_t sampleRate, float out[kDeepraSetFloats]);

// Working floats DeepraProcess and DeepraCore need for n frames: the bass
// blocks X_L, X_R, then Y_L, Y_R and T.
inline constexpr int32_t DeepraScratchFloats(int32_t n) { return 5 * n; }

// The core on (left, right) in place, n frames, scratch of
// DeepraScratchFloats(n). With crossoverOff the pair keeps its all-passed
// signal and the bass is left in scratch[0 .. n) (left) and [n .. 2n)
// (right; in mono mode only the first block, for both channels). Unprepared,
// the pair is left as it is and the bass blocks are silence. kQorOk.
int32_t DeepraCore(Deepra& deepra, float* left, float* right, int32_t n, float* scratch);

// The wrapper with the enable and the gains: disabled, the pair times
// bypassGain and the bass blocks silence; otherwise inputGain, the core, and
// outputGain (on the pair, not on the bass blocks). n < 1 does nothing. kQorOk.
int32_t DeepraProcess(Deepra& deepra, float* left, float* right, int32_t n, float* scratch);

} // namespace qortech
