// The look-ahead limiter engine: a settings record that doubles as the blob,
// per-channel running state, and the 256-frame block function.
//
// Each channel is delayed by lookAhead samples; a gain curve is computed from
// the delayed block and the lookAhead samples after it, so that the boosted
// signal stays below the ceiling, and attack points are smoothed into ramps.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qortech {

inline constexpr uint32_t kHlBlock = 256;
inline constexpr uint32_t kHlHistory = 1264;
// The delay-and-analyse steps save x[256-L..255] and shift within the
// 256-sample block, so a look-ahead longer than one block cannot be served.
inline constexpr int32_t kHlMinLookAhead = 1;
inline constexpr int32_t kHlMaxLookAhead = 256;
inline constexpr int32_t kHlDefaultLookAhead = 240;

// The look-ahead scan works in aligned chunks of 16 envelope samples.
inline constexpr int32_t kHlChunk = 16;
inline constexpr int32_t kHlChunks = (kHlBlock + kHlMaxLookAhead) / kHlChunk; // chunks of the longest window
inline constexpr int32_t kHlChunkLevels = 5;                                  // ranges of up to 31 chunks

struct HlChannelState {
    float history[kHlHistory]; // delayed block (256) then the newest lookAhead inputs
    int32_t lookAhead;
    float attackStep;
    float gain;        // current gain, boost included
    float releaseStep; // per-sample gain increment of the current block
    float blockPeak;
    float releaseAccumulator; // slows the release after attacks
    int32_t attackAtEnd;
    float lastGain; // smoothed curve value of the previous block's last sample
};

// Persisted part of a channel: 40 bytes, the last 8 an engine reference.
struct HlChannelParams {
    uint32_t reserved0;
    uint32_t reserved1;
    float reserved2[3];
    float boostGain;
    float limiterLevel;
    int32_t lookAhead;
    HlChannelState* state;
};

struct HlEngine;

// The 112-byte settings record and blob.
struct HlSettings {
    uint32_t processEnable;
    float inputGain;
    float outputGain;
    float bypassGain;
    uint32_t blockSize;
    uint32_t reserved;
    HlChannelParams channel[2];
    HlEngine* engine;
};
static_assert(sizeof(HlChannelParams) == 40);
static_assert(offsetof(HlChannelParams, boostGain) == 20 && offsetof(HlChannelParams, state) == 32);
static_assert(sizeof(HlSettings) == 112);
static_assert(offsetof(HlSettings, channel) == 24 && offsetof(HlSettings, engine) == 104);

// Samples first .. last of a block are attacks, and its neighbours are not.
struct HlAttackRun {
    int32_t first;
    int32_t last;
};

// Shared envelope, attack list and gain curve of one block, and the bounds
// the look-ahead scan uses to pass over windows that hold no attack.
struct HlWork {
    float envelope[kHlBlock + kHlMaxLookAhead + 2 * kHlChunk]; // zero-padded past the window
    float curve[kHlBlock];
    HlAttackRun attackRuns[kHlBlock]; // the block's attack samples, as runs of consecutive ones
    int32_t runCount;
    // chunkMax[j][c] = max(envelope over chunks c .. c + 2^j - 1), so any
    // range of up to 31 chunks is bounded in two reads; zero past the window.
    float chunkMax[kHlChunkLevels][kHlChunks + 2 * kHlChunk + 1];
    // stepGain[k] = (k+1) * releaseStep of the block, held at k = L-1 beyond
    // the look-ahead; stepGainT[k % 16][k / 16] the same, transposed so that
    // the steps of successive chunks are adjacent. Both are built at the
    // block's first full search, as far as its look-ahead reads them.
    float stepGain[kHlMaxLookAhead + kHlChunk];
    float stepGainT[kHlChunk][kHlMaxLookAhead / kHlChunk + kHlChunk];
    bool stepsBuilt;
};

struct HlEngine {
    uint32_t reserved[4];
    HlChannelState channel[2];
    HlWork work;
    // Stand-ins for buffers a host does not supply (the right channel of a
    // mono host): a silent input and a discarded output per channel.
    float spareIn[2][kHlBlock];
    float spareOut[2][kHlBlock];
    float bypass[2][kHlBlock]; // the inputs of a bypassed block
};

// Built-in defaults (+9 dB boost, ceiling 1.0, 240 samples look-ahead).
void hl_default_settings(HlSettings& s);
// Binds the record's references to the engine, clears both histories and
// resets the channel states.
void hl_reset(HlSettings& s, HlEngine& e);
// One 256-frame block. The inputs are only read (NaN and infinite samples
// count as 0) and taken in before any output is written, so the outputs may
// alias them, and one buffer may serve both channels. A gain that has become
// non-finite resets both channels' gain states after the block.
void hl_process(HlSettings& s, HlEngine& e, const float* in0, const float* in1, float* out0, float* out1);

} // namespace qortech
