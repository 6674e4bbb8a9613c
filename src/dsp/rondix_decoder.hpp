// The Rondix matrix decoder of the headphone effect and of the composite's
// Rondix module: six band-limited level detectors feed the steering
// sequencer, which computes nine steering gains in the log domain one small
// step per sample and ramps them once per analysis period; the matrix
// applies the per-sample gains to the two-channel programme.
//
// The two owners run it in two forms (RondixDecoderForm), fixed at
// preparation: where the input scale sits, how the split rounds and how the
// filter states are flushed.
#pragma once

#include "dsp/center_spreader.hpp"
#include "dsp/direct_form.hpp"
#include "dsp/sections.hpp"

#include <cstdint>

namespace qortech {

// RondixMode bits. The hosts reach 1, 4 and 8; 2 and 16 come only from the
// effect's blob.
enum RondixMode : uint32_t {
    kRondixCinema = 1u,
    kRondixSmoothedSurround = 2u,
    kRondixMusic = 4u,
    kRondixMono = 8u,
    kRondixRear = 16u,
    kRondixCinemaTypeMask = kRondixCinema | kRondixSmoothedSurround | kRondixRear,
};

inline bool RondixCinemaType(uint32_t mode) { return (mode & kRondixCinemaTypeMask) != 0; }

// Per-rate constants and sets of the decoder.
struct DecoderRateTable {
    int32_t period; // P, samples per steering cycle
    int32_t ramp;   // N, samples of the gain ramp
    DirectFirstOrderCoefs detectorF1;
    DirectFirstOrderCoefs detectorF2;
    DirectFirstOrderCoefs centreHighPass;
    DirectFirstOrderCoefs surroundA;
    DirectFirstOrderCoefs surroundB;
    DirectBiquadCoefs cancelLowPass;
    DirectBiquadCoefs subLowPass;
    DirectBiquadCoefs rearShaping;
};

// Index 0, 1, 2 for the 32000, 44100 and 48000 buckets (a rate between two
// takes the higher one's).
uint32_t RondixRateIndex(uint32_t bucket);
extern const DecoderRateTable kDecoderRateTables[3];

// The decoder's two forms:
// - kRondixEffectForm (the headphone effect): both inputs times the input
//   scale, then the Mono spreader; X4, X5 = 0.8*L -/+ 0.8*R; after each
//   block of 3 frames or more every cell of the state list (filters and the
//   sequencer's smoothers) below 1e-15 is zeroed, one cell per shorter block.
// - kRondixModuleForm (the composite's module): the Mono spreader first,
//   then both inputs times the input scale; X4, X5 = 0.8*(L -/+ R); after
//   each block the output history of every direct-form filter below 1e-15 is
//   zeroed, as the common direct-form routines guard it.
enum RondixDecoderForm : uint32_t { kRondixEffectForm, kRondixModuleForm };

// The owner's settings one block reads.
struct RondixDecoderSettings {
    uint32_t mode; // RondixMode bits
    uint32_t fullSurround;
    uint32_t centreFilterBypass;
    uint32_t centreFoldDown;
    const CenterSpreaderRecord* spreader; // Mono mode's spreader; its link is the state
};

// Work buffer order of the decoder outputs.
enum RondixWork : uint32_t { kWorkL, kWorkR, kWorkLs, kWorkRs, kWorkC, kWorkSub, kWorkS, kWorkCount };

// The longest block the decoder takes (it must also be shorter than the
// rate's period, 92 samples at the least).
inline constexpr uint32_t kRondixDecoderMaxBlock = 64;

// About log2(x)/32: normalises x (at least 2^-31) into [0.5, 1) by doubling,
// then a quadratic. Values of 0.5 and above are not normalised.
float Log2Approx(float x);
// 10^x for x in [-4, 0]: a quartic on x shifted into [-1, 0], scaled back by
// whole decades.
float Exp10Approx(float x);

// The nine steering gains.
enum SteeringGain : uint32_t {
    kGainFront,       // gF
    kGainCancelRight, // g0: removes left from right
    kGainCancelLeft,  // g1: removes right from left
    kGainCentre,      // gC
    kGainSurround,    // gS
    kGainLs,          // gLs
    kGainRs,          // gRs
    kGainCrossA,      // gX1, full surround only
    kGainCrossB,      // gX2, full surround only
    kSteeringGainCount,
};

// Detector sums, indexed by their hand-over position in the cycle.
enum DetectorSum : uint32_t { kSumE2R, kSumE2L, kSumER, kSumEL, kSumES, kSumED, kDetectorCount };

inline constexpr uint32_t kDecoderFlushCapacity = 64;

struct DecoderState {
    const DecoderRateTable* table;
    RondixDecoderForm form;

    // Detectors: F1 and F2 on the left and right inputs.
    DirectFirstOrderState detectorF1[2];
    DirectFirstOrderState detectorF2[2];
    float accumulator[kDetectorCount];
    float sum[kDetectorCount]; // latched period sums

    // Log-domain values.
    float rl, rlS, fb, fbS, bk, bkS;
    float historyRa[8]; // newest first
    float historyFb[8];
    float q; // confidence

    // Intermediates of the steering sequencer.
    float a, m, f13, fbA, u, fp, bq, gb, bkA, xp, xn, rlA, yp, yn, h, ha, cl, eL, eR, zS;
    float c1, c1Complement, c2, c2Complement;

    float target[kSteeringGainCount];
    float current[kSteeringGainCount];
    float increment[kSteeringGainCount];

    int32_t position; // cycle position 0..P-1 of the next sample
    int32_t period;   // P
    int32_t ramp;     // N
    float rampF;
    float rampReciprocal;

    float inputScale;
    float zsRise[2]; // (alpha, beta) when the surround term rises
    float zsFall[2];

    // Matrix filters.
    DirectFirstOrderState centreHighPass;
    DirectFirstOrderState surroundA;
    DirectFirstOrderState surroundB;
    DirectBiquadState cancelLeft[2];
    DirectBiquadState cancelRight[2];
    DirectBiquadState subLowPass[2];
    DirectBiquadState rearLeft;
    DirectBiquadState rearRight;

    DenormalSweep<kDecoderFlushCapacity> sweep;
};

// Per-block temporaries of the decoder (part of its owner's scratch area).
struct DecoderScratch {
    float x4[kRondixDecoderMaxBlock];
    float x5[kRondixDecoderMaxBlock];
    float t[3][kRondixDecoderMaxBlock];
    // Each sample's steering gains (without the full-surround flag the side
    // gains go straight to the Ls and Rs outputs instead).
    float gains[kSteeringGainCount][kRondixDecoderMaxBlock];
};

// The rate's period, ramp and sets (the bucket's), the form, then the state
// reset with the spreader's all-pass set; the input scale is the owner's to
// set afterwards.
void rondix_decoder_prepare(DecoderState& st, CenterSpreaderState& spreader, uint32_t bucket, RondixDecoderForm form,
                            const AllPassSection* spreaderSections = kCenterSpreaderAllPass);
// Every detector, log value, history, intermediate, smoother, gain and filter
// state to 0, the sequencer at step 0, the flush list of the form rebuilt and
// the spreader cleared; the rate's constants and the input scale are kept.
void rondix_decoder_reset(DecoderState& st, CenterSpreaderState& spreader,
                          const AllPassSection* spreaderSections = kCenterSpreaderAllPass);

// One sequencer step at the current cycle position, then the position
// advances.
void rondix_sequencer_step(DecoderState& st, uint32_t mode, bool fullSurround);

// Decodes n <= kRondixDecoderMaxBlock samples (fewer than the period) of
// (left, right), in place on the inputs, into the seven outputs L, R, Ls, Rs,
// C, Sub, S. Without the full-surround flag the surround leaves as the
// signal in Sub and the two side gains in Ls and Rs.
void rondix_decode(const RondixDecoderSettings& s, DecoderState& st, float* left, float* right, float* const* out,
                   DecoderScratch& scratch, uint32_t n);

// The surround signal and its side gains turned into the surround pair:
// Ls = Ls*Sub, Rs = -(Sub*Rs), Sub = 0 (without the full-surround flag).
void rondix_decoder_surround_pair(float* const* out, uint32_t n);

} // namespace qortech
