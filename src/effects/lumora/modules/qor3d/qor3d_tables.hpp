// Qor3D's per-rate sections: the four space-filter variants (second order,
// one shared feedback pair), the difference shelf and the sum all-pass
// (first order) and the three band sections of the single-speaker mode.
#pragma once

#include <cstdint>

namespace qortech {

struct Qor3DRateTables {
    float variants[4][5]; // variant0 .. variant3
    float diffShelf[3];
    float sumAllpass[3];
    float bands[3][5];
};

// The sections of exactly 32000, 44100 or 48000 Hz; null for another rate.
const Qor3DRateTables* Qor3DTablesFor(uint32_t rate);

} // namespace qortech
