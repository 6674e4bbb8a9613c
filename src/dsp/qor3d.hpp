// Qor 3D, the spatial stage of the Ambra chain: widens or re-renders a stereo
// pair in place according to the 3D mode and the output type.
//
// Modes: 0 Mono (decorrelated pseudo-stereo), 1 Single Speaker, 2 Stereo,
// 3 Extreme. With headphones, modes 1 and 3 take the Stereo branch. Any other
// mode code leaves the pair unprocessed.
//
// Qor3DRecord is the 48-byte settings sub-record (enable, high-bitrate enable,
// space, centre, mode, headphone flag, three persisted words, state link);
// Qor3DState holds the links into the per-rate tables, the selected side
// filter, every filter word and the space factor. The record functions do
// nothing while the record has no state yet.
#pragma once

#include "dsp/sections.hpp"
#include "framework/blob.hpp"

#include <cstddef>
#include <cstdint>

namespace qortech {

enum Qor3DMode : uint32_t {
    kQor3DMono = 0,
    kQor3DSingleSpeaker = 1,
    kQor3DStereo = 2,
    kQor3DExtreme = 3,
};

// Side-filter sets in table order.
enum Qor3DSideSet : uint32_t {
    kQor3DHeadphoneHigh = 0,
    kQor3DHeadphoneLow = 1,
    kQor3DSpeakersHigh = 2,
    kQor3DSpeakersLow = 3,
    kQor3DSideSetCount = 4,
};

struct Qor3DRateTable {
    uint32_t rate;
    BiquadSection side[kQor3DSideSetCount];
    AllPassSection sideAllPass;
    NegFeedSection singleSum;
    BiquadSection singleSide[3];
};

// The table of the bucket of `rate`, and the rate-independent all-pass pairs
// P1..P6 of the Mono and Extreme modes.
const Qor3DRateTable& qor3d_rate_table(uint32_t rate);
extern const AllPassSection kQor3DAllPass[6];

inline constexpr uint32_t kQor3DFlushWords = 16;

struct Qor3DState {
    const Qor3DRateTable* table = nullptr;
    uint32_t sideIndex = kQor3DSideSetCount; // none selected yet
    BiquadState side;                        // b0, b1
    AllPassState sideAllPass;                // a0
    NegFeedState singleSum;                  // c0
    AllPassState allPass[6];                 // P1..P6
    BiquadState singleSide[3];
    float spaceFactor;
    DenormalSweep<kQor3DFlushWords> sweep;
};

struct Qor3DRecord {
    uint32_t enable;      // read by the chain, not by the module
    uint32_t highBitrate; // 1 high, 0 low; other values keep the selection
    float space;
    float centre;
    uint32_t mode;
    uint32_t headphone; // set when the output mode is the headphone code
    float fixed[3];     // persisted only
    uint32_t reserved;
    Qor3DState* state = nullptr;
};
static_assert(sizeof(Qor3DRecord) == 48 && offsetof(Qor3DRecord, state) == 40);
// Its float fields, for blob checks.
inline constexpr FloatRun kQor3DRecordFloats[] = {{offsetof(Qor3DRecord, space), 2}, {offsetof(Qor3DRecord, fixed), 3}};

// Per-rate loader: links the rate's tables, zeroes every filter word, builds
// the flush list, then re-applies the record (space factor, side selection).
void qor3d_load(Qor3DRecord& rec, Qor3DState& storage, uint32_t rate);
// High-bitrate or output-mode setter side effect: picks the headphone or
// speaker side set, high or low bitrate; a highBitrate other than 0 or 1
// keeps the current selection.
void qor3d_select_side_set(Qor3DRecord& rec);
// Space setter side effect: spaceFactor = qor3d_space_factor(space).
void qor3d_apply_space(Qor3DRecord& rec);
inline float qor3d_space_factor(float space) { return space * space * 0.158f + (1.0f - space * 0.63f); }
// The selected side-filter set (null before the first load).
const BiquadSection* qor3d_side_set(const Qor3DState& st);

// True when the mode and output type take the Stereo branch.
inline bool qor3d_stereo_branch(uint32_t mode, bool headphone)
{
    return mode == kQor3DStereo || (headphone && (mode == kQor3DSingleSpeaker || mode == kQor3DExtreme));
}
inline bool qor3d_stereo_branch(const Qor3DRecord& rec) { return qor3d_stereo_branch(rec.mode, rec.headphone != 0); }

// The Stereo branch one sample at a time, coefficients and state in locals,
// for a chain that interleaves it with independent work. Construct only when
// qor3d_side_set is not null; Store, then qor3d_end_block, after the block.
struct Qor3DStereoRunner {
    BiquadSection side;
    AllPassSection sideAllPass;
    BiquadState b;
    AllPassState a;
    float space, centre;

    Qor3DStereoRunner() : side{}, sideAllPass{}, b{}, a{}, space(0.0f), centre(0.0f) {} // a stage that does not run
    Qor3DStereoRunner(const Qor3DState& st, const BiquadSection& sideSet, float s, float c)
        : side(sideSet), sideAllPass(st.table->sideAllPass), b(st.side), a(st.sideAllPass), space(s), centre(c)
    {}
    QORTECH_FORCE_INLINE void operator()(float& L, float& R)
    {
        const float l = L, r = R;
        const float S = allpass_step(sideAllPass, a, biquad_step(side, b, l - r));
        const float M = l + r;
        L = M * centre + S * space;
        R = M * centre - S * space;
    }
    void Store(Qor3DState& st) const
    {
        st.side = b;
        st.sideAllPass = a;
    }
};

// qor3d_process's end of block: one denormal flush step of the module's list.
inline void qor3d_end_block(Qor3DState& st) { denormal_sweep_step(st.sweep); }

// Spatial3D(record, (L, R)) of the chain, in place, then one denormal flush
// step of the module's list.
void qor3d_process(Qor3DRecord& rec, float* L, float* R, uint32_t n);
// The mode's branch alone, in place on (L, R) with the given side set: no
// flush step (the Vistora widener sweeps its own list of these states).
void qor3d_render(Qor3DState& st, const BiquadSection& side, uint32_t mode, bool headphone, float space, float centre,
                  float* L, float* R, uint32_t n);

} // namespace qortech
