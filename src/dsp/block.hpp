// Loops over one block of samples (n frames, at most the engine's block
// size): copy, clear, scale and accumulate, and the copies that keep
// non-finite samples out of an engine or notice them on the way out. A full
// block (n == Block) takes a constant-size form, which compiles to a few
// vector moves instead of a length-dependent string copy; the arithmetic is
// the plain per-sample product or sum either way.
#pragma once

#include "framework/simd.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace qortech {

template <uint32_t Block = 16>
QORTECH_FORCE_INLINE void block_copy(float* dst, const float* src, uint32_t n)
{
    if (n == Block)
        std::memcpy(dst, src, Block * sizeof(float));
    else
        std::memcpy(dst, src, n * sizeof(float));
}

template <uint32_t Block = 16>
QORTECH_FORCE_INLINE void block_zero(float* x, uint32_t n)
{
#if defined(QORTECH_SSE2)
    if constexpr (Block % 4 == 0) {
        // A full block as plain vector stores: the string store a constant
        // memset may become costs more to start than the block takes.
        if (n == Block) {
            const __m128 zero = _mm_setzero_ps();
            for (uint32_t i = 0; i < Block; i += 4)
                _mm_storeu_ps(x + i, zero);
            return;
        }
    }
#endif
    if (n == Block)
        std::memset(x, 0, Block * sizeof(float));
    else
        std::memset(x, 0, n * sizeof(float));
}

// x = x * g.
QORTECH_FORCE_INLINE void block_scale(float* x, float g, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        x[i] = x[i] * g;
}

// x = x + y.
QORTECH_FORCE_INLINE void block_add(float* x, const float* y, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        x[i] = x[i] + y[i];
}

// A sample's exponent field plus one exponent step: bit 31 is set exactly
// when the sample is NaN or infinite (all exponent bits set). The SSE2 forms
// below take the same integer steps four samples at a time.
inline uint32_t block_nonfinite_bit(float x) { return (std::bit_cast<uint32_t>(x) & 0x7F800000u) + 0x00800000u; }

// The bits a sample keeps on its way into an engine: none for NaN and
// infinities (all exponent bits set), the sign alone for denormals (no
// exponent bit set), all of them otherwise. A denormal input sample is
// below -750 dBFS, and the engines' filter arithmetic on it would be many
// times slower on some processors than on any other sample.
inline uint32_t block_kept_bits(float x)
{
    const uint32_t e = std::bit_cast<uint32_t>(x) & 0x7F800000u;
    const uint32_t bad = static_cast<uint32_t>(static_cast<int32_t>(e + 0x00800000u) >> 31);
    const uint32_t tiny = static_cast<uint32_t>(static_cast<int32_t>(e - 1u) >> 31);
    return ~bad & (0x80000000u | ~tiny);
}
// x as it enters an engine: block_kept_bits of its bits.
inline float block_kept(float x) { return std::bit_cast<float>(std::bit_cast<uint32_t>(x) & block_kept_bits(x)); }

// dst = src * gain (Scaled) or dst = src, with every NaN or infinite sample
// of src taken as 0 and every denormal as a zero of its sign; other samples
// (signed zeros included) keep their bits.
template <bool Scaled>
inline void block_copy_finite_impl(float* dst, const float* src, float gain, uint32_t n)
{
    uint32_t i = 0;
#if defined(QORTECH_SSE2)
    const __m128i exponent = _mm_set1_epi32(0x7F800000);
    const __m128i sign = _mm_set1_epi32(static_cast<int32_t>(0x80000000u));
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_cmpeq_epi32(zero, zero);
    const __m128 g = _mm_set1_ps(gain);
    for (; i + 4 <= n; i += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i e = _mm_and_si128(x, exponent);
        const __m128i bad = _mm_cmpeq_epi32(e, exponent);
        const __m128i tiny = _mm_cmpeq_epi32(e, zero);
        const __m128i keep = _mm_andnot_si128(bad, _mm_or_si128(sign, _mm_andnot_si128(tiny, ones)));
        const __m128 y = _mm_castsi128_ps(_mm_and_si128(x, keep));
        _mm_storeu_ps(dst + i, Scaled ? _mm_mul_ps(y, g) : y);
    }
#endif
    for (; i < n; ++i) {
        const float y = block_kept(src[i]);
        dst[i] = Scaled ? y * gain : y;
    }
}

// Copies n frames with every NaN or infinite sample replaced by 0 and every
// denormal by a zero of its sign.
template <uint32_t Block = 16>
inline void block_copy_finite(float* dst, const float* src, uint32_t n)
{
    if (n == Block)
        block_copy_finite_impl<false>(dst, src, 1.0f, Block);
    else
        block_copy_finite_impl<false>(dst, src, 1.0f, n);
}

// dst = src * gain, NaN and infinite samples of src taken as 0, denormals as zeros.
inline void block_scale_finite(float* dst, const float* src, float gain, uint32_t n)
{
    block_copy_finite_impl<true>(dst, src, gain, n);
}

// Whether none of x[0..n-1] is NaN or infinite (with the copy to dst when
// Copying).
template <bool Copying>
inline bool block_finite_impl(float* dst, const float* x, uint32_t n)
{
    uint32_t i = 0;
    uint32_t any = 0;
#if defined(QORTECH_SSE2)
    const __m128i exponent = _mm_set1_epi32(0x7F800000);
    const __m128i step = _mm_set1_epi32(0x00800000);
    __m128i acc = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        if (Copying)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
        acc = _mm_or_si128(acc, _mm_add_epi32(_mm_and_si128(v, exponent), step));
    }
    any = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(acc))) != 0 ? 0x80000000u : 0u;
#endif
    for (; i < n; ++i) {
        any |= block_nonfinite_bit(x[i]);
        if (Copying)
            dst[i] = x[i];
    }
    return (any & 0x80000000u) == 0;
}

// Whether none of x[0..n-1] is NaN or infinite.
inline bool block_finite(const float* x, uint32_t n) { return block_finite_impl<false>(nullptr, x, n); }

// Copies n frames and tells whether all of them were finite.
template <uint32_t Block = 16>
inline bool block_copy_checked(float* dst, const float* src, uint32_t n)
{
    return n == Block ? block_finite_impl<true>(dst, src, Block) : block_finite_impl<true>(dst, src, n);
}

} // namespace qortech
