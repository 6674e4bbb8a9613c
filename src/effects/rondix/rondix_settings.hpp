// The Rondix Headphone settings record: the effect's parameters, the fixed
// design values of its stages and the links into its engine storage. The
// record is also the 328-byte settings blob.
#pragma once

#include "dsp/center_spreader.hpp"
#include "dsp/crestal.hpp"
#include "dsp/lift.hpp"
#include "dsp/lowvane.hpp"
#include "dsp/rondix_decoder.hpp"

#include <cstddef>
#include <cstdint>

namespace qortech {

struct DecoderState;
struct BinauralCore;
struct VirtualizerCoefficients;

struct RondixSettings {
    uint32_t processEnable;               // 0
    uint32_t reserved4;                   // 4
    float inputGain;                      // 8
    float outputGain;                     // 12
    float bypassGain;                     // 16
    uint32_t reserved20;                  // 20
    uint32_t virtualizerEnable;           // 24
    float virtualizerFixed[2];            // 28: 0.5, 1.0
    float virtualizerDisabledGain;        // 36
    uint32_t virtualizerSkip;             // 40
    uint32_t reserved44;                  // 44
    uint32_t coreEnable;                  // 48
    float crossFeedGain;                  // 52
    float coreFixed;                      // 56: 1.0
    float coreDisabledGain;               // 60
    BinauralCore* core;                   // 64: link
    LowvaneRecord lowvane;                // 72: enable, size 0..3, level, 0.5, 1.0, 1.0, link
    LiftRecord voxlift;                   // 104: enable, 0.5, 1.0, 0.707, level, -, link
    CrestalRecord crestalLeft;            // 136: enable, level, 0.5, 1.0, 0.71, -, link
    CrestalRecord crestalRight;           // 168
    VirtualizerCoefficients* virtualizer; // 200: link
    CenterSpreaderRecord spreader;        // 208: link, enable, spread gain 0.71, 1.0, plain gain 1.0
    DecoderState* decoder;                // 232: link
    float inputLevel;                     // 240
    uint32_t mode;                        // 244: RondixMode bits (dsp/rondix_decoder.hpp)
    uint32_t centreFoldDown;              // 248
    uint32_t centreFilterBypass;          // 252
    uint32_t fullSurround;                // 256
    uint32_t fullSurroundQualifier;       // 260 (persisted only)
    uint32_t reserved264;                 // 264: 1
    uint32_t padding268;                  // 268
    float* work[7];                       // 272: links to the work buffers L, R, Ls, Rs, C, Sub, S
};

inline constexpr uint32_t kRondixBlobSize = 328;
static_assert(sizeof(RondixSettings) == kRondixBlobSize);
static_assert(offsetof(RondixSettings, core) == 64);
static_assert(offsetof(RondixSettings, lowvane) == 72);
static_assert(offsetof(RondixSettings, voxlift) == 104);
static_assert(offsetof(RondixSettings, voxlift) + offsetof(LiftRecord, level) == 120);
static_assert(offsetof(RondixSettings, crestalLeft) == 136);
static_assert(offsetof(RondixSettings, crestalRight) == 168);
static_assert(offsetof(RondixSettings, virtualizer) == 200);
static_assert(offsetof(RondixSettings, spreader) + offsetof(CenterSpreaderRecord, enable) == 216);
static_assert(offsetof(RondixSettings, decoder) == 232);
static_assert(offsetof(RondixSettings, mode) == 244);
static_assert(offsetof(RondixSettings, fullSurround) == 256);
static_assert(offsetof(RondixSettings, work) == 272);

// The longest block the engine runs.
inline constexpr uint32_t kRondixBlock = 48;

// Every value field at its construction value, every link null except the
// seven work-buffer links, which are kept.
void rondix_settings_defaults(RondixSettings& s);

} // namespace qortech
