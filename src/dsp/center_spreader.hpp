// CenterSpreader: turns one centre (mono) signal into a decorrelated left and
// right pair with two chains of three all-pass sections and a sum/difference
// matrix. Rate independent; the centre-only layout of the Vistora renderer
// and of Ambra (its mono-input module, with its own coefficient set) and the
// Rondix decoder's Mono mode.
#pragma once

#include "dsp/sections.hpp"
#include "framework/blob.hpp"

#include <cstddef>
#include <cstdint>

namespace qortech {

// Settings as stored in the Vistora, Ambra and Rondix blobs (24 bytes); link
// is the state.
struct CenterSpreaderState;
struct CenterSpreaderRecord {
    CenterSpreaderState* link;
    uint32_t enable;
    float spreadGain; // 0.56
    float reserved;   // 1.0
    float plainGain;  // 1.0, used when disabled
};
static_assert(sizeof(CenterSpreaderRecord) == 24);
// Its float fields, for blob checks.
inline constexpr FloatRun kCenterSpreaderRecordFloats[] = {{offsetof(CenterSpreaderRecord, spreadGain), 3}};

// All-pass pairs (a, b): sections 0..2 run on the left, 3..5 on the right.
// The Vistora and Rondix set; Ambra's mono-input module has its own.
extern const AllPassSection kCenterSpreaderAllPass[6];

struct CenterSpreaderState {
    const AllPassSection* sections; // six
    AllPassState allPass[6];
    DenormalSweep<6> sweep;
};

// Zeroes the six all-pass states, rebuilds the sweep list and takes the
// coefficient set.
void center_spreader_reset(CenterSpreaderState& st, const AllPassSection* sections = kCenterSpreaderAllPass);

// Enabled: L = R = spreadGain*C; L through sections 0, 1, 2, R through 3, 4,
// 5; then L, R = L + R, L - R; one state word is swept. Disabled:
// L = R = plainGain*C. c may alias l or r.
void center_spreader_process(const CenterSpreaderRecord& rec, CenterSpreaderState& st, const float* c, float* l,
                             float* r, uint32_t n);

} // namespace qortech
