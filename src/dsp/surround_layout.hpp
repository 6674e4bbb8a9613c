// The layout matrix the surround engines share (the Ambra multichannel path,
// the Vistora general renderer and their bypass mixes): the twelve input
// layouts with the channels each one reads and its mixing constants, the
// output masks in InternalChannel bit order, and the steps of the matrix that
// both engines take between their own filter stages. Every step keeps the
// formulas' operation order.
#pragma once

#include "dsp/block.hpp"
#include "dsp/center_spreader.hpp"
#include "framework/channels.hpp"

#include <cstdint>

namespace qortech {

// Input layout codes (Ambra's input mode, Vistora's input configuration),
// named front/surround/LFE.
enum class InputLayout : uint32_t {
    k1_0_1 = 0, // centre and LFE: left and right come from the centre spreader
    k2_0_1 = 1, // "AMBR-2_0_1"
    k2_1_1 = 2, // one back surround feeds both surrounds
    k2_2_1 = 3,
    k3_0_1 = 4,
    k3_1_1 = 5,             // one back surround feeds both surrounds
    k3_2_1 = 6,             // "AMBR-3_2_1"
    k3_3_1 = 7,             // 6.1: the back surround is the surround sum
    kLtRt = 8,              // "AMBR-LtRt", Vistora's own configuration
    k3_2_1CentreFolded = 9, // the centre folded into left and right
    k3_2_1SumWeighted = 10, // surround sum weighted over the difference
    kRXII = 11,             // "AMBR-RXII": the LFE input is the surrounds' gain
};
inline constexpr uint32_t kInputLayoutCount = 12;

// Which channels a layout reads (InternalChannel order L R Ls Rs C Sub S) and
// its mixing constants.
struct InputLayoutRow {
    uint8_t present[7];
    float sideGain;
    float centreGain;
    float surroundDiffGain;
    float surroundSumGain;
    bool hasCentre;
    bool synthSurround;
};
extern const InputLayoutRow kInputLayoutRows[kInputLayoutCount];

// The layout of a stored code: a code past the table (a blob's) renders as
// the engine's fallback layout rather than reading past it.
constexpr InputLayout input_layout(uint32_t code, InputLayout fallback)
{
    return code < kInputLayoutCount ? static_cast<InputLayout>(code) : fallback;
}
inline const InputLayoutRow& input_layout_row(InputLayout layout)
{
    return kInputLayoutRows[static_cast<uint32_t>(layout)];
}

// Output mask bits (InternalChannel order) and the flag bit: headphones for
// Ambra, the variant side mix and widener for Vistora.
inline constexpr uint32_t kOutLeft = 1u << kInLeft;
inline constexpr uint32_t kOutRight = 1u << kInRight;
inline constexpr uint32_t kOutLeftSurround = 1u << kInLeftSurround;
inline constexpr uint32_t kOutRightSurround = 1u << kInRightSurround;
inline constexpr uint32_t kOutCentre = 1u << kInCenter;
inline constexpr uint32_t kOutSub = 1u << kInSubwoofer;
inline constexpr uint32_t kOutFlag = 64u;
inline constexpr uint32_t kOutSurrounds = kOutLeftSurround | kOutRightSurround;
// Whole masks the chains test for.
inline constexpr uint32_t kMaskStereo = kOutLeft | kOutRight;                 // 3, "AMBR-2_0_0"
inline constexpr uint32_t kMaskStereoSub = kMaskStereo | kOutSub;             // 35, "AMBR-2_0_1"
inline constexpr uint32_t kMaskHeadphones = kMaskStereo | kOutFlag;           // 67, "AMBR-Headphone"
inline constexpr uint32_t kMask2_2_1 = kMaskStereo | kOutSurrounds | kOutSub; // 47, "AMBR-2_2_1"

// The seven block buffers by name.
struct LayoutChannels {
    float* L;
    float* R;
    float* Ls;
    float* Rs;
    float* C;
    float* Sub;
    float* S;
};
inline LayoutChannels layout_channels(float* const* ch)
{
    return {ch[kInLeft],   ch[kInRight],     ch[kInLeftSurround], ch[kInRightSurround],
            ch[kInCenter], ch[kInSubwoofer], ch[kInBackSurround]};
}

// Input stage: with RXII the surrounds are scaled by the LFE input sample by
// sample (Ls = Ls*Sub, Rs = -(Rs*Sub)); then every channel the layout does
// not read is cleared and, when processing, every other one scaled by gain.
QORTECH_FORCE_INLINE void layout_input_stage(InputLayout layout, float* const* ch, bool on, float gain, uint32_t n)
{
    if (layout == InputLayout::kRXII) {
        float* Ls = ch[kInLeftSurround];
        float* Rs = ch[kInRightSurround];
        const float* Sub = ch[kInSubwoofer];
        for (uint32_t i = 0; i < n; ++i) {
            Ls[i] = Ls[i] * Sub[i];
            Rs[i] = -(Rs[i] * Sub[i]);
        }
    }
    const InputLayoutRow& row = input_layout_row(layout);
    for (uint32_t k = 0; k < kInternalChannelCount; ++k) {
        if (!row.present[k])
            block_zero(ch[k], n);
        else if (on)
            block_scale(ch[k], gain, n);
    }
}

// How a bypass term is rounded: Ambra takes (x*g)*0.71, Vistora (0.71*g)*x.
enum class BypassProduct { kSampleGainFactor, kFactorGainSample };

// The bypass downmix to left and right at gain g: the fronts scaled (cleared
// for the centre-only layout), then the centre, the surround pair, the back
// surround (each where the layout reads it) and the LFE (every layout but
// LtRt) added at 0.71*g, in that order.
template <BypassProduct Product>
QORTECH_FORCE_INLINE void layout_bypass_mix(InputLayout layout, const LayoutChannels& c, float g, uint32_t n)
{
    constexpr float kFactor = 0.71f;
    const InputLayoutRow& row = input_layout_row(layout);
    if (layout != InputLayout::k1_0_1) {
        block_scale(c.L, g, n);
        block_scale(c.R, g, n);
    } else {
        block_zero(c.L, n);
        block_zero(c.R, n);
    }
    const float fg = kFactor * g;
    auto term = [&](float x) { return Product == BypassProduct::kSampleGainFactor ? (x * g) * kFactor : fg * x; };
    auto both = [&](const float* x) {
        for (uint32_t i = 0; i < n; ++i) {
            const float t = term(x[i]);
            c.L[i] = c.L[i] + t;
            c.R[i] = c.R[i] + t;
        }
    };
    if (row.present[kInCenter])
        both(c.C);
    if (row.present[kInLeftSurround]) {
        for (uint32_t i = 0; i < n; ++i) {
            c.L[i] = c.L[i] + term(c.Ls[i]);
            c.R[i] = c.R[i] + term(c.Rs[i]);
        }
    }
    if (row.present[kInBackSurround])
        both(c.S);
    if (layout != InputLayout::kLtRt)
        both(c.Sub);
}

// The layouts without left and right of their own: the centre-only layout
// spreads the centre into them, the folded-centre layout adds it to them;
// either way the centre is cleared. The single back surround feeds both
// surrounds.
QORTECH_FORCE_INLINE void layout_fold_inputs(InputLayout layout, const LayoutChannels& c,
                                             const CenterSpreaderRecord& spreader, CenterSpreaderState& state,
                                             uint32_t n)
{
    if (layout == InputLayout::k1_0_1) {
        center_spreader_process(spreader, state, c.C, c.L, c.R, n);
        block_zero(c.C, n);
    } else if (layout == InputLayout::k3_2_1CentreFolded) {
        block_add(c.L, c.C, n);
        block_add(c.R, c.C, n);
        block_zero(c.C, n);
    }
    if (layout == InputLayout::k2_1_1 || layout == InputLayout::k3_1_1) {
        block_copy(c.Ls, c.S, n);
        block_copy(c.Rs, c.S, n);
    }
}

// Whether the surround difference has a source (not the single back surround).
constexpr bool layout_has_surround_difference(InputLayout layout)
{
    return layout != InputLayout::k2_1_1 && layout != InputLayout::k3_1_1;
}

// M = L + R, D = L - R.
QORTECH_FORCE_INLINE void layout_mid_side(const LayoutChannels& c, float* M, float* D, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        M[i] = c.L[i] + c.R[i];
        D[i] = c.L[i] - c.R[i];
    }
}

// A layout without surrounds makes them from the side signal (Ls = D,
// Rs = -D); its surround-difference gain is 0.355 when no surround is an
// output. Returns the surround-difference gain.
QORTECH_FORCE_INLINE float layout_synth_surrounds(const InputLayoutRow& row, uint32_t mask, const LayoutChannels& c,
                                                  const float* D, uint32_t n)
{
    float gain = row.surroundDiffGain;
    if (row.synthSurround) {
        for (uint32_t i = 0; i < n; ++i) {
            c.Ls[i] = D[i];
            c.Rs[i] = -D[i];
        }
        if ((mask & kOutSurrounds) == 0)
            gain = 0.355f;
    }
    return gain;
}

// The centre feed: Ctr = gain * (the centre, or M without one).
QORTECH_FORCE_INLINE void layout_centre_feed(const InputLayoutRow& row, float gain, const LayoutChannels& c,
                                             const float* M, float* Ctr, uint32_t n)
{
    const float* source = row.hasCentre ? c.C : M;
    for (uint32_t i = 0; i < n; ++i)
        Ctr[i] = gain * source[i];
}

// A centre output takes the feed and leaves 0.71 of it for the fronts; a
// real centre adds 0.1*M; the LFE joins the fronts' feed when it is no
// output (and is not the RXII surround gain).
QORTECH_FORCE_INLINE void layout_centre_output(InputLayout layout, const InputLayoutRow& row, uint32_t mask,
                                               const LayoutChannels& c, const float* M, float* Ctr, uint32_t n)
{
    if (mask & kOutCentre) {
        block_copy(c.C, Ctr, n);
        block_scale(Ctr, 0.71f, n);
    }
    if (row.hasCentre)
        for (uint32_t i = 0; i < n; ++i)
            Ctr[i] = Ctr[i] + 0.1f * M[i];
    if ((mask & kOutSub) == 0 && layout != InputLayout::kRXII)
        block_add(Ctr, c.Sub, n);
}

// L = k*L + D + Ctr; R = k*R - D + Ctr.
QORTECH_FORCE_INLINE void layout_front_mix(const LayoutChannels& c, float k, const float* D, const float* Ctr,
                                           uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        c.L[i] = k * c.L[i] + D[i] + Ctr[i];
        c.R[i] = k * c.R[i] - D[i] + Ctr[i];
    }
}

// Ls = (0.251*Ls + Ss + Sd)*k; Rs = (0.251*Rs + Ss - Sd)*k.
QORTECH_FORCE_INLINE void layout_surround_mix(const LayoutChannels& c, float k, const float* Ss, const float* Sd,
                                              uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        c.Ls[i] = (0.251f * c.Ls[i] + Ss[i] + Sd[i]) * k;
        c.Rs[i] = (0.251f * c.Rs[i] + Ss[i] - Sd[i]) * k;
    }
}

// Surrounds that are no outputs fold into the fronts; otherwise the LFE
// joins them when it is no output (and not the RXII surround gain). A sub
// output takes 0.5*(Sub + Ctr + Ss).
QORTECH_FORCE_INLINE void layout_fold_outputs(InputLayout layout, uint32_t mask, const LayoutChannels& c,
                                              const float* Ctr, const float* Ss, uint32_t n)
{
    if ((mask & kOutSurrounds) == 0) {
        block_add(c.L, c.Ls, n);
        block_add(c.R, c.Rs, n);
    } else if ((mask & kOutSub) == 0 && layout != InputLayout::kRXII) {
        block_add(c.Ls, c.Sub, n);
        block_add(c.Rs, c.Sub, n);
    }
    if (mask & kOutSub)
        for (uint32_t i = 0; i < n; ++i)
            c.Sub[i] = 0.5f * (c.Sub[i] + Ctr[i] + Ss[i]);
}

} // namespace qortech
