// The Ambra output limiter: a sample-by-sample peak limiter on the stereo
// pair with threshold 0.25 (full scale after the chain's factor 4), a fast
// fall, a floor set by the level and a slow recovery towards unit gain.
#pragma once

#include "framework/blob.hpp"

#include <cstddef>
#include <cstdint>

namespace qortech {

struct AmbraLimiterState {
    float gain;     // persists between blocks and calls
    float recovery; // per-rate recovery coefficient
};

// Settings sub-record at offset 208 (32 bytes).
struct AmbraLimiterRecord {
    uint32_t enable;
    float level;
    float fixed[3]; // persisted only
    uint32_t reserved;
    AmbraLimiterState* state;
};
static_assert(sizeof(AmbraLimiterRecord) == 32);
// Its float fields, for blob checks.
inline constexpr FloatRun kAmbraLimiterRecordFloats[] = {{offsetof(AmbraLimiterRecord, level), 1},
                                                         {offsetof(AmbraLimiterRecord, fixed), 3}};

// Points the record at its state and resets the gain to 1.
void ambra_limiter_load(AmbraLimiterRecord& record, AmbraLimiterState& state, float recovery);
// In place on the pair; each output sample is then multiplied by
// outputScale (the chain's make-up factor; 1 leaves it as limited).
void ambra_limiter_process(const AmbraLimiterRecord& record, float* left, float* right, uint32_t n,
                           float outputScale = 1.0f);

} // namespace qortech
