// CenterSpreader: turns one centre (mono) signal into a decorrelated left and
// right pair with two chains of three all-pass sections and a sum/difference
// matrix. Rate independent; used by the Vistora renderer for a centre-only
// input and available to any engine that needs the same mono spreading.
#pragma once

#include "dsp/sections.hpp"
#include "framework/blob.hpp"

#include <cstddef>
#include <cstdint>

namespace qortech {

// Settings as stored in the Vistora blob (24 bytes); link is the state.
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
extern const AllPassSection kCenterSpreaderAllPass[6];

struct CenterSpreaderState {
    AllPassState allPass[6];
    DenormalSweep<6> sweep;
};

// Zeroes the six all-pass states and rebuilds the sweep list.
void center_spreader_reset(CenterSpreaderState& st);

// Enabled: L = R = spreadGain*C; L through sections 0, 1, 2, R through 3, 4,
// 5; then L, R = L + R, L - R; one state word is swept. Disabled:
// L = R = plainGain*C. c may alias l or r.
void center_spreader_process(const CenterSpreaderRecord& rec, CenterSpreaderState& st, const float* c, float* l,
                             float* r, uint32_t n);

} // namespace qortech
