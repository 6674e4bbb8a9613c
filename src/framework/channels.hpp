// Channel routing and block processing: buffer lookup in the host's channel
// lists, the 7-row channel table, the block driver of the multichannel
// engines, the plain pass-through copy, and sample-rate buckets.
#pragma once

#include <qortech64/qortech64.hpp>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qortech {

// Internal channel order of the multichannel engines; also the bit order of
// their output-layout masks.
enum InternalChannel : uint32_t {
    kInLeft = 0,
    kInRight = 1,
    kInLeftSurround = 2,
    kInRightSurround = 3,
    kInCenter = 4,
    kInSubwoofer = 5,
    kInBackSurround = 6,
    kInternalChannelCount = 7,
};

struct ChannelIdRow {
    uint32_t internal;
    uint32_t channelId;
};

// (internal index, channel id) in copy order.
inline constexpr ChannelIdRow kChannelIdTable[7] = {
    {kInLeft, QOR_CHANNEL_FRONT_LEFT},          {kInRight, QOR_CHANNEL_FRONT_RIGHT},
    {kInCenter, QOR_CHANNEL_CENTER},            {kInSubwoofer, QOR_CHANNEL_SUBWOOFER},
    {kInLeftSurround, QOR_CHANNEL_LEFT_SURROUND}, {kInRightSurround, QOR_CHANNEL_RIGHT_SURROUND},
    {kInBackSurround, QOR_CHANNEL_BACK_SURROUND},
};

// First buffer with channel id `id`; the walk stops at a null next or when
// next leads back to the head. Null when the list has none.
float* FindChannelBuffer(const ChannelNode* list, uint32_t id);

// Copies every input channel to the output buffer of the same id (when there
// is one and it is a different buffer).
void PassThroughCopy(const ChannelNode* in, const ChannelNode* out, uint32_t frames);

// 32000 below 38050 Hz, 44100 up to 46049 Hz, 48000 from 46050 Hz.
uint32_t BucketSampleRate(uint32_t sampleRate);

// Bucket rate to coefficient loader, in ascending key order. Find returns the
// entry of the first key not less than the bucket (always present for a
// bucketed rate).
template <class Loader>
struct RateLoaderMap {
    struct Entry {
        uint32_t rate;
        Loader loader;
    };
    Entry entries[3];

    const Entry& Find(uint32_t bucket) const
    {
        for (const Entry& e : entries)
            if (e.rate >= bucket)
                return e;
        return entries[2];
    }
};

// Copies n <= Block frames; a full block is a constant-size copy, which
// compiles to plain vector moves instead of a length-dependent string copy.
template <uint32_t Block>
inline void CopyBlockFrames(float* dst, const float* src, uint32_t n)
{
    if (n == Block)
        std::memcpy(dst, src, Block * sizeof(float));
    else
        std::memcpy(dst, src, n * sizeof(float));
}

template <uint32_t Block>
inline void ZeroBlockFrames(float* dst, uint32_t n)
{
    if (n == Block)
        std::memset(dst, 0, Block * sizeof(float));
    else
        std::memset(dst, 0, n * sizeof(float));
}

// A sample's exponent field plus one exponent step: bit 31 is set exactly
// when the sample is NaN or infinite (all exponent bits set). The SSE2 forms
// below take the same integer steps four samples at a time.
inline uint32_t NonFiniteBit(float x)
{
    return (std::bit_cast<uint32_t>(x) & 0x7F800000u) + 0x00800000u;
}

// dst = src * gain over n frames, with every NaN or infinite sample of src
// taken as 0; finite samples (denormals and signed zeros included) keep
// their bits, so a gain of 1 copies them exactly.
template <bool Scaled>
inline void CopyFiniteFramesImpl(float* dst, const float* src, float gain, uint32_t n)
{
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128i exponent = _mm_set1_epi32(0x7F800000);
    const __m128i step = _mm_set1_epi32(0x00800000);
    const __m128 g = _mm_set1_ps(gain);
    for (; i + 4 <= n; i += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i bad = _mm_srai_epi32(_mm_add_epi32(_mm_and_si128(x, exponent), step), 31);
        const __m128 y = _mm_castsi128_ps(_mm_andnot_si128(bad, x));
        _mm_storeu_ps(dst + i, Scaled ? _mm_mul_ps(y, g) : y);
    }
#endif
    for (; i < n; ++i) {
        const uint32_t bad = static_cast<uint32_t>(static_cast<int32_t>(NonFiniteBit(src[i])) >> 31);
        const float y = std::bit_cast<float>(std::bit_cast<uint32_t>(src[i]) & ~bad);
        dst[i] = Scaled ? y * gain : y;
    }
}

// Copies n frames with every NaN or infinite sample replaced by 0; finite
// samples (denormals and signed zeros included) keep their bits.
inline void CopyFiniteFrames(float* dst, const float* src, uint32_t n) { CopyFiniteFramesImpl<false>(dst, src, 1.0f, n); }
// dst = src * gain, NaN and infinite samples of src taken as 0.
inline void ScaleFiniteFrames(float* dst, const float* src, float gain, uint32_t n)
{
    CopyFiniteFramesImpl<true>(dst, src, gain, n);
}

template <uint32_t Block>
inline void CopyFiniteBlockFrames(float* dst, const float* src, uint32_t n)
{
    if (n == Block)
        CopyFiniteFrames(dst, src, Block);
    else
        CopyFiniteFrames(dst, src, n);
}

// Whether none of x[0..n-1] is NaN or infinite.
inline bool FramesFinite(const float* x, uint32_t n)
{
    uint32_t i = 0;
    uint32_t any = 0;
#if defined(__SSE2__)
    const __m128i exponent = _mm_set1_epi32(0x7F800000);
    const __m128i step = _mm_set1_epi32(0x00800000);
    __m128i acc = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        acc = _mm_or_si128(acc, _mm_add_epi32(_mm_and_si128(v, exponent), step));
    }
    any = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(acc))) != 0 ? 0x80000000u : 0u;
#endif
    for (; i < n; ++i)
        any |= NonFiniteBit(x[i]);
    return (any & 0x80000000u) == 0;
}

// Copies n frames and tells whether all of them were finite.
inline bool CopyFramesFinite(float* dst, const float* src, uint32_t n)
{
    uint32_t i = 0;
    uint32_t any = 0;
#if defined(__SSE2__)
    const __m128i exponent = _mm_set1_epi32(0x7F800000);
    const __m128i step = _mm_set1_epi32(0x00800000);
    __m128i acc = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
        acc = _mm_or_si128(acc, _mm_add_epi32(_mm_and_si128(v, exponent), step));
    }
    any = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(acc))) != 0 ? 0x80000000u : 0u;
#endif
    for (; i < n; ++i) {
        any |= NonFiniteBit(src[i]);
        dst[i] = src[i];
    }
    return (any & 0x80000000u) == 0;
}

template <uint32_t Block>
inline bool CopyBlockFramesFinite(float* dst, const float* src, uint32_t n)
{
    return n == Block ? CopyFramesFinite(dst, src, Block) : CopyFramesFinite(dst, src, n);
}

// Cuts a call into blocks of at most Block frames. For each block, the
// engine's block buffers (indexed by internal channel) of the first
// min(channels, InRows) rows of the channel table are filled from the host's
// input, the engine's block function runs, and the first
// min(channels, OutRows) rows are copied back.
// - A row the host does not supply (beyond its channel count, or without a
//   buffer in the list) reads as silence at every block; no host buffer
//   beyond the channel count is looked up. A missing output buffer is skipped.
// - NaN and infinite input samples enter the block buffers as 0, so they
//   never reach an engine's state.
// - When a block's delivered output is not finite (a parameter value the
//   engine cannot render, an overflow), restart() runs after it: the engine
//   drops its signal history, so that the next block starts clean. The block
//   function may return false to report a non-finite signal the delivered
//   rows do not show (an output clip).
template <uint32_t Block, uint32_t InRows, uint32_t OutRows>
struct BlockDriver {
    static_assert(InRows <= 7 && OutRows <= InRows);

    template <class BlockFn, class RestartFn>
    static bool Run(const ChannelNode* in, const ChannelNode* out, uint32_t frames, uint32_t channels,
                    float* const* blockBuffers, BlockFn&& blockFn, RestartFn&& restart)
    {
        if (frames == 0)
            return true;
        const uint32_t inRows = std::min(channels, InRows);
        const uint32_t outRows = std::min(channels, OutRows);
        const float* src[InRows] = {};
        float* dst[OutRows > 0 ? OutRows : 1] = {};
        for (uint32_t r = 0; r < inRows; ++r)
            src[r] = FindChannelBuffer(in, kChannelIdTable[r].channelId);
        for (uint32_t r = 0; r < outRows; ++r)
            dst[r] = FindChannelBuffer(out, kChannelIdTable[r].channelId);

        for (uint32_t pos = 0; pos < frames;) {
            const uint32_t n = std::min(frames - pos, Block);
            for (uint32_t r = 0; r < InRows; ++r) {
                float* block = blockBuffers[kChannelIdTable[r].internal];
                if (src[r])
                    CopyFiniteBlockFrames<Block>(block, src[r] + pos, n);
                else
                    ZeroBlockFrames<Block>(block, n);
            }
            bool finite = true;
            if constexpr (std::is_same_v<std::invoke_result_t<BlockFn&, uint32_t>, bool>)
                finite = blockFn(n);
            else
                blockFn(n);
            for (uint32_t r = 0; r < outRows; ++r)
                if (dst[r])
                    finite = CopyBlockFramesFinite<Block>(dst[r] + pos, blockBuffers[kChannelIdTable[r].internal], n) &&
                             finite;
            if (!finite)
                restart();
            pos += n;
        }
        return true;
    }
};

} // namespace qortech
