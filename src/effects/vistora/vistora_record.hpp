// The Vistora engine record: the settings that the renderer reads every
// block. It doubles as the 32608-byte settings blob, so its layout is fixed
// byte for byte; the link fields point into the instance's own coefficient
// block and are never taken from a loaded blob.
#pragma once

#include "dsp/center_spreader.hpp"
#include "dsp/crestal.hpp"
#include "dsp/delay_line_core.hpp"
#include "dsp/lift.hpp"
#include "dsp/qor3d.hpp"

#include <cstddef>
#include <cstdint>

namespace qortech {

struct LowvaneUnitState;
struct ChainLimiterState;
struct DelayTapSet;
struct VistoraCoefficients;

// Bass unit: one-channel (sum) or two-channel form.
struct LowvaneUnitRecord {
    uint32_t enable;
    uint32_t speakerSize; // 0..7 for 40..400 Hz
    float level;
    float reserved[3]; // 0.5, 1.0, 1.0
    uint32_t twoChannel;
    uint32_t pad;
    LowvaneUnitState* link;
};

// The detail and dialog-lift units are the shared Crestal and lift records
// (CrestalRecord, LiftRecord): same layout, same defaults, Vistora's own
// coefficient tables.

struct ChainLimiterRecord {
    uint32_t enable;
    float level; // 0.75: the gain floor is 1 - 0.75 * level
    float reserved[3];
    uint32_t pad;
    ChainLimiterState* link;
};

// The 3D widener is the shared Qor 3D stage: its record is a Qor3DRecord
// (enable, high/low side set, level as the space, mid level as the centre,
// mode, the headphone flag set when the output mask is the headphone mask).

struct StereoChainRecord {
    uint32_t reserved0; // 1
    float reserved1[3]; // 0.5, 1.0, 0.5
    LowvaneUnitRecord lowvane;
    LiftRecord voxliftLeft;
    LiftRecord voxliftRight;
    ChainLimiterRecord limiter;
    Qor3DRecord widener;
    CrestalRecord crestalLeft;
    CrestalRecord crestalRight;
    uint8_t reserved2[8];
};

// The adaptive four-line delay stage (dsp/delay_line_core.hpp), in front of
// the general renderer.

struct DelayLineCoreRecord {
    uint32_t enable;
    uint32_t distanceCompensation;
    int32_t frameCount;
    float preGain;
    float postGain;
    float reserved0; // 0.707
    float sideGain;
    float widthRatio;
    float widthRatioCopy;
    float sumEnergy; // then the (L+R) RMS
    float difEnergy; // then the (L-R) RMS
    float smoothLeft;
    float smoothRight;
    float reserved1[4];
    float crossFade;
    float nearGain[2];
    float nearGainInv[2];
    float compensation[2];
    float reserved2;
    float energy[2]; // left and right, then RMS
    float aperture;
    float maxGainLimit;
    float initialDepth; // samples
    float totalDepth;   // samples
    float farField;
    float nearField;
    float smoothSum;
    float makeUp;
    uint32_t renderingMode;
    float lineA[kDelayLineLength];
    float lineB[kDelayLineLength];
    float lineC[kDelayLineLength];
    float lineD[kDelayLineLength];
    DelayTapSet* taps;
};

enum RenderingMode : uint32_t {
    kRenderMusic = 0,
    kRenderMovie = 1,
    kRenderGame = 2,
    kRenderUser = 3,
};

struct VistoraEngine {
    LowvaneUnitRecord subLowvane;
    CrestalRecord centreCrestal;
    LiftRecord centreVoxlift;
    StereoChainRecord chain;
    CenterSpreaderRecord spreader;
    DelayLineCoreRecord core;
    VistoraCoefficients* coefficients;
    uint32_t processEnable;
    float inputGain;
    float outputGain;
    float bypassGain;
    uint32_t fullRenderer;
    float surroundLevel;
    float mixFade;
    uint32_t inputConfig;
    uint32_t outputMask;
    uint32_t crossoverSet;
    uint32_t ambraMix;
    uint32_t pad;
};

inline constexpr uint32_t kVistoraBlobSize = 32608;

static_assert(sizeof(LowvaneUnitRecord) == 40 && offsetof(LowvaneUnitRecord, twoChannel) == 24 &&
              offsetof(LowvaneUnitRecord, link) == 32);
static_assert(sizeof(ChainLimiterRecord) == 32);
static_assert(sizeof(StereoChainRecord) == 272);
static_assert(sizeof(VistoraEngine) == kVistoraBlobSize);
static_assert(offsetof(VistoraEngine, centreCrestal) == 40 && offsetof(VistoraEngine, centreVoxlift) == 72);
static_assert(offsetof(VistoraEngine, chain) == 104 && offsetof(VistoraEngine, chain.lowvane) == 120 &&
              offsetof(VistoraEngine, chain.lowvane.twoChannel) == 144 &&
              offsetof(VistoraEngine, chain.voxliftLeft) == 160 && offsetof(VistoraEngine, chain.voxliftRight) == 192 &&
              offsetof(VistoraEngine, chain.limiter) == 224 && offsetof(VistoraEngine, chain.widener) == 256 &&
              offsetof(VistoraEngine, chain.crestalLeft) == 304 && offsetof(VistoraEngine, chain.crestalRight) == 336);
static_assert(offsetof(VistoraEngine, spreader) == 376 && offsetof(VistoraEngine, core) == 400);
static_assert(offsetof(VistoraEngine, core.sideGain) == 424 && offsetof(VistoraEngine, core.crossFade) == 468 &&
              offsetof(VistoraEngine, core.energy) == 500 && offsetof(VistoraEngine, core.aperture) == 508 &&
              offsetof(VistoraEngine, core.renderingMode) == 540 && offsetof(VistoraEngine, core.lineA) == 544 &&
              offsetof(VistoraEngine, core.lineD) == 24544 && offsetof(VistoraEngine, core.taps) == 32544);
static_assert(offsetof(VistoraEngine, coefficients) == 32552 && offsetof(VistoraEngine, processEnable) == 32560 &&
              offsetof(VistoraEngine, fullRenderer) == 32576 && offsetof(VistoraEngine, inputConfig) == 32588 &&
              offsetof(VistoraEngine, ambraMix) == 32600);

} // namespace qortech
