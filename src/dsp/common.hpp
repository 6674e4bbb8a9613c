// qor_common: the sample-buffer routines every DSP module of the second
// family runs (the Subtera engine, the composite's modules, the designers'
// cascades).
//
// Every routine works in place on one 32-bit float mono buffer of `count`
// samples (0 or less does nothing; a null buffer, coefficient or state
// pointer does nothing) and keeps its filter memory in caller-owned state
// floats, zeroed at reset, so that one call continues exactly where the
// previous one stopped.
//
// Coefficient layouts, feedback stored with its sign applied, for the
// normalised (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2):
//   second order {b0, b1, b2, c1, c2} with c1 = -a1, c2 = -a2;
//   first order  {b0, b1, c1} with c1 = -a1.
// State floats: transposed direct form II 2 per second-order section
// {s0, s1}, 1 per first-order section {s}; direct form I 4 per second-order
// section {x1, x2, y1, y2}, 2 per first-order section {x1, y1}.
//
// Per sample x, y written over x, in single precision in exactly this order:
//   BiquadTdf2:     y = b0*x + s0; s0 = b1*x + s1 + c1*y; s1 = b2*x + c2*y
//   FirstOrderTdf2: y = b0*x + s;  s = b1*x + c1*y
//   BiquadDf1:      y = b0*x + b1*x1 + b2*x2 + c1*y1 + c2*y2
//   FirstOrderDf1:  y = b0*x + b1*x1 + c1*y1
//
// Denormal guard, once at the end of each call: a state value below 1e-15 in
// magnitude (compared in double) becomes 0. The transposed forms guard every
// state float, the direct forms y1 only. A block split therefore gives the
// same bits as one call whenever no state passes through that range at the
// split.
#pragma once

#include <cstdint>

namespace qortech {

// Smallest state magnitude the guard keeps (compared in double).
inline constexpr double kStateFloor = 1e-15;

// Copies count floats from source to destination; overlapping ranges are
// safe in either direction (forward when the destination lies below the
// source, backward otherwise).
void CopySamples(const float* source, float* destination, int32_t count);

// Multiplies every sample by gain.
void ScaleSamples(float* buffer, int32_t count, float gain);

// One second-order section, transposed direct form II: coefs[5], state[2].
void BiquadTdf2(float* buffer, int32_t count, const float* coefs, float* state);

// One first-order section, transposed form: coefs[3], state[1].
void FirstOrderTdf2(float* buffer, int32_t count, const float* coefs, float* state);

// One second-order section, direct form I: coefs[5], state[4].
void BiquadDf1(float* buffer, int32_t count, const float* coefs, float* state);

// One first-order section, direct form I: coefs[3], state[2].
void FirstOrderDf1(float* buffer, int32_t count, const float* coefs, float* state);

// `sections` second-order sections in turn, each as BiquadTdf2 with
// coefficients 5k .. 5k+4 and states 2k, 2k+1, then every sample times the
// output gain coefs[5 * sections]. coefs holds 5 * sections + 1 floats,
// state 2 * sections; sections below 0 does nothing (0 applies the gain
// alone).
void BiquadCascade(float* buffer, int32_t count, const float* coefs, float* state, int32_t sections);

// The same sections on a stereo pair of buffers a and b, each with its own
// states: exactly the bits (and the guard) BiquadCascade and FirstOrderTdf2
// give each buffer alone, the two channels' recursions sharing lanes.
void BiquadCascadePair(float* a, float* b, int32_t count, const float* coefs, float* stateA, float* stateB,
                       int32_t sections);
void FirstOrderTdf2Pair(float* a, float* b, int32_t count, const float* coefs, float* stateA, float* stateB);

// One second-order section of a chain: its coefficients {b0, b1, b2, c1,
// c2} and two states, and up to two gains its input is multiplied by first,
// in order (1.0 when none: x * 1.0 is x).
struct ChainSection {
    const float* coefs;
    float* state;
    float inputGain[2];
};
inline constexpr int32_t kChainPairMaxSections = 16;

// Two chains of `sections` sections each (1 .. kChainPairMaxSections), one
// on buffer a and one on buffer b, in place: the bits of running each
// section in turn over its buffer (as BiquadTdf2 after its input gains),
// with each state guarded once at the end. The sections of both chains share
// lanes as a wavefront in which section k takes sample t - k at step t: six
// to a wave, or all of them in one wave of eight-lane sets where the
// processor runs AVX2 (common_avx2.hpp).
// Out of range counts do nothing.
void BiquadChainPair(float* a, float* b, int32_t count, const ChainSection* chainA, const ChainSection* chainB,
                     int32_t sections);

} // namespace qortech
