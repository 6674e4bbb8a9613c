// Coefficient design of the Subtera engine: the speaker mapping of the size
// setting, the level constants, and the three coefficient sets (crossover,
// peaking boosts, high shelf), as pure functions of the settings and the
// sample rate.
//
// Single precision throughout, in the order the formulas are written. The
// transcendental functions (tan, cos) take their single-precision argument
// in double and are rounded once to single, so that the C libraries of every
// platform give the same coefficients.
//
// Section layouts are those of dsp/common.hpp: second order
// {b0, b1, b2, c1, c2} and first order {b0, b1, c1}, feedback with its sign
// applied (c1 = -a1, c2 = -a2).
#pragma once

#include <array>
#include <cstdint>

namespace qortech {

using Section2 = std::array<float, 5>;
using Section1 = std::array<float, 3>;

inline constexpr Section2 kFlatSection2 = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
inline constexpr Section1 kFlatSection1 = {1.0f, 0.0f, 0.0f};

inline constexpr int32_t kSubteraMinSize = 40;
inline constexpr int32_t kSubteraMaxSize = 500;

// Speaker mapping of the size S: k(S), the effective speaker frequency
// fc = S * k(S) in Hz, and the mix depth D(S).
float SubteraSpeakerFactor(int32_t size);
float SubteraSpeakerFrequency(int32_t size, float speakerFactor);
float SubteraMixDepth(int32_t size);
// Size factor m(S) of the level ceiling and band factor of the first boost's
// bandwidth, both stepwise.
float SubteraSizeFactor(int32_t size);
float SubteraBandFactor(float speakerFrequency);

// Level constants of temporal gain T and size S.
struct SubteraLevels {
    float mixScale;       // 1 / (1.1 T), and / 1.3395635 above size 100
    float ceiling;        // Lc
    float inverseCeiling; // 1 / Lc
};
SubteraLevels SubteraLevelConstants(float temporalGain, int32_t size);

// Second-order Butterworth low-pass and high-pass by the bilinear transform,
// prewarped to the corner (the response is 1/sqrt(2) there).
Section2 ButterworthLowPass2(float corner, float rate);
Section2 ButterworthHighPass2(float corner, float rate);

// Peaking section of gain g at w0 (radians per sample) and 1 at 0 and half
// the rate, whose band edges at the gain sqrt((g^2 + 1) / 2) lie 2 atan(t)
// apart (bilinear design of a band of given width at that gain).
Section2 PeakingBoost(float w0, float gain, float t);

// First-order high shelf: 1 at 0 Hz, gain at half the rate, and
// sqrt((gain^2 + 1) / 2) at the corner.
Section1 HighShelf1(float gain, float corner, float rate);

// Set A: the crossover. Low-pass at fc (1.9793812 - 0.0006936957 fc) for the
// analysis signal, high-pass at fc H for the main path (flat below H = 0.05).
// The engine's filters are of order 4, each section run twice: the
// first-order sections odd orders would add are not designed.
struct SubteraCrossover {
    Section2 lowPass;
    Section2 highPass;
};
SubteraCrossover SubteraDesignCrossover(float speakerFrequency, float highPassRatio, float rate);

// Set B: the two peaking boosts of the temporal gain (flat when T <= 1).
struct SubteraBoosts {
    Section2 first;
    Section2 second;
};
SubteraBoosts SubteraDesignBoosts(int32_t size, float speakerFrequency, float temporalGain, float extendedBass,
                                  float rate);

// Set C: the high shelf of gain Lc at min(1.5 fc, rate / 2) (flat when Lc <= 1).
Section1 SubteraDesignShelf(float speakerFrequency, float ceiling, float rate);

// The settings the three sets can be designed for: S in 40..500, one of the
// three rates, T in 1..2, H and E in 0..1 (NaN fails).
bool SubteraDesignable(int32_t size, int32_t rate, float temporalGain, float highPassRatio, float extendedBass);

} // namespace qortech
