// The Rondix matrix decoder: six band-limited level detectors feed the
// steering sequencer, which computes nine steering gains in the log domain
// one small step per sample and ramps them once per analysis period; the
// matrix applies the per-sample gains to the two-channel programme.
#pragma once

#include "dsp/sections.hpp"
#include "effects/rondix/direct_form.hpp"
#include "effects/rondix/rondix_settings.hpp"
#include "effects/rondix/rondix_tables.hpp"

#include <cstdint>

namespace qortech {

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

// Per-block temporaries of the decoder (part of the engine's scratch area).
struct DecoderScratch {
    float x4[kRondixBlock];
    float x5[kRondixBlock];
    float t[3][kRondixBlock];
    float gains[kSteeringGainCount][kRondixBlock]; // each sample's steering gains
};

// The decoder part of a coefficient loader: links the state and the
// spreader, sets the rate's period, ramp and sets, resets the state, raises
// the input level to at least 0.126 and derives the input scale.
void rondix_decoder_load(RondixSettings& s, DecoderState& st, CenterSpreaderState& spreader, uint32_t bucket);
void rondix_decoder_reset(DecoderState& st, CenterSpreaderState& spreader);

// One sequencer step at the current cycle position, then the position
// advances.
void rondix_sequencer_step(DecoderState& st, uint32_t mode, bool fullSurround);

// Decodes n <= 48 samples of (left, right), in place on the inputs, into the
// seven outputs L, R, Ls, Rs, C, Sub, S.
void rondix_decode(const RondixSettings& s, DecoderState& st, float* left, float* right, float* const* out,
                   DecoderScratch& scratch, uint32_t n);

} // namespace qortech
