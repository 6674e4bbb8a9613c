// Four independent single-precision lanes, for running the same section
// formula on several channels or instances at once.
//
// With SSE2 (every x86-64) a lane set is one register; elsewhere it is four
// plain floats. Every operation is the lane-wise IEEE operation (no fused or
// reassociated arithmetic), so both forms give the same bits as the scalar
// formula run on each lane by itself.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "framework/simd.hpp"

namespace qortech {

#if defined(QORTECH_SSE2)

struct Lanes {
    __m128 v;
};

inline Lanes lanes(float a, float b, float c = 0.0f, float d = 0.0f) { return {_mm_setr_ps(a, b, c, d)}; }
inline Lanes splat(float a) { return {_mm_set1_ps(a)}; }
inline Lanes operator+(Lanes a, Lanes b) { return {_mm_add_ps(a.v, b.v)}; }
inline Lanes operator-(Lanes a, Lanes b) { return {_mm_sub_ps(a.v, b.v)}; }
inline Lanes operator*(Lanes a, Lanes b) { return {_mm_mul_ps(a.v, b.v)}; }
// -x and |x| only touch the sign bit, as the scalar forms do.
inline Lanes operator-(Lanes a) { return {_mm_xor_ps(a.v, _mm_set1_ps(-0.0f))}; }
inline Lanes lanes_abs(Lanes a) { return {_mm_andnot_ps(_mm_set1_ps(-0.0f), a.v)}; }
// b > a ? a : b per lane (the scalar cap `if (b > a) b = a`).
inline Lanes lanes_cap(Lanes b, Lanes a) { return {_mm_min_ps(a.v, b.v)}; }
// a > b ? a : b per lane (a NaN a gives b).
inline Lanes lanes_larger(Lanes a, Lanes b) { return {_mm_max_ps(a.v, b.v)}; }
// x <= y ? a : b per lane.
inline Lanes lanes_select_le(Lanes x, Lanes y, Lanes a, Lanes b)
{
    const __m128 m = _mm_cmple_ps(x.v, y.v);
    return {_mm_or_ps(_mm_and_ps(m, a.v), _mm_andnot_ps(m, b.v))};
}
// x > y ? a : b per lane (b where either is NaN).
inline Lanes lanes_select_gt(Lanes x, Lanes y, Lanes a, Lanes b)
{
    const __m128 m = _mm_cmpgt_ps(x.v, y.v);
    return {_mm_or_ps(_mm_and_ps(m, a.v), _mm_andnot_ps(m, b.v))};
}
// (a0, b0, a1, b1): pairs two lane sets' first two lanes.
inline Lanes lanes_interleave(Lanes a, Lanes b) { return {_mm_unpacklo_ps(a.v, b.v)}; }
// (b0, a1, a2, a3): a with its lane 0 taken from b.
inline Lanes lanes_first_from(Lanes a, Lanes b) { return {_mm_move_ss(a.v, b.v)}; }
// (a0, a1, b0, b1) and (a2, a3, b0, b1): two lanes of a, then b's first two.
inline Lanes lanes_low_low(Lanes a, Lanes b) { return {_mm_movelh_ps(a.v, b.v)}; }
inline Lanes lanes_high_low(Lanes a, Lanes b) { return {_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(1, 0, 3, 2))}; }
// All bits set in lanes 0 and 1 (2 and 3), for lanes_blend.
inline Lanes lanes_mask_low_half() { return {_mm_castsi128_ps(_mm_setr_epi32(-1, -1, 0, 0))}; }
inline Lanes lanes_mask_high_half() { return {_mm_castsi128_ps(_mm_setr_epi32(0, 0, -1, -1))}; }
// mask ? a : b per lane, for a mask of whole lanes.
inline Lanes lanes_blend(Lanes mask, Lanes a, Lanes b)
{
    return {_mm_or_ps(_mm_and_ps(mask.v, a.v), _mm_andnot_ps(mask.v, b.v))};
}
// (a0 + b0, a1, a2, a3): b added to lane 0 of a only.
inline Lanes lanes_add_first(Lanes a, Lanes b) { return {_mm_add_ss(a.v, b.v)}; }
// The four lanes into p[0..3].
inline void lanes_store(float* p, Lanes a) { _mm_storeu_ps(p, a.v); }
// p[0..3] as four lanes.
inline Lanes lanes_load(const float* p) { return {_mm_loadu_ps(p)}; }
// (a0, a2, b0, b2) and (a1, a3, b1, b3): the even and odd floats of a, b.
inline Lanes lanes_even(Lanes a, Lanes b) { return {_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(2, 0, 2, 0))}; }
inline Lanes lanes_odd(Lanes a, Lanes b) { return {_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(3, 1, 3, 1))}; }
// (a0, a1, a2, b3): a with its lane 3 taken from b.
inline Lanes lanes_last_from(Lanes a, Lanes b)
{
    const __m128 t = _mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(3, 3, 2, 2));
    return {_mm_shuffle_ps(a.v, t, _MM_SHUFFLE(2, 0, 1, 0))};
}
// Four lane sets as the rows of a 4 x 4 matrix, transposed in place.
inline void lanes_transpose(Lanes& a, Lanes& b, Lanes& c, Lanes& d) { _MM_TRANSPOSE4_PS(a.v, b.v, c.v, d.v); }
// (a[I], a[J], a[K], a[L]): lanes of one set rearranged.
template <int I, int J, int K, int L>
inline Lanes lanes_pick(Lanes a)
{
    return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(L, K, J, I))};
}
// (a[I], a[J], b[K], b[L]): two lanes of each set.
template <int I, int J, int K, int L>
inline Lanes lanes_shuffle(Lanes a, Lanes b)
{
    return {_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(L, K, J, I))};
}
// (a2, b2, a3, b3): the upper halves of two lane sets interleaved.
inline Lanes lanes_interleave_high(Lanes a, Lanes b) { return {_mm_unpackhi_ps(a.v, b.v)}; }
// (p[0], p[1], 0, 0).
inline Lanes lanes_load_pair(const float* p)
{
    return {_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p)))};
}
// Lanes 0 and 1 into p[0], p[1].
inline void lanes_store_pair(float* p, Lanes a) { _mm_store_sd(reinterpret_cast<double*>(p), _mm_castps_pd(a.v)); }
inline Lanes lanes_zero() { return {_mm_setzero_ps()}; }
// Whole-lane bit operations and the compare mask x <= y (all bits set where true).
inline Lanes lanes_and(Lanes a, Lanes b) { return {_mm_and_ps(a.v, b.v)}; }
inline Lanes lanes_or(Lanes a, Lanes b) { return {_mm_or_ps(a.v, b.v)}; }
inline Lanes lanes_xor(Lanes a, Lanes b) { return {_mm_xor_ps(a.v, b.v)}; }
inline Lanes lanes_mask_le(Lanes x, Lanes y) { return {_mm_cmple_ps(x.v, y.v)}; }
// |x| < floor ? +0 : x per lane (a NaN stays), the scalar denormal flush.
inline Lanes lanes_flush_below(Lanes x, Lanes floor)
{
    return {_mm_andnot_ps(_mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), x.v), floor.v), x.v)};
}
// Whether x < y in every lane (false where either is NaN).
inline bool lanes_all_less(Lanes x, Lanes y) { return _mm_movemask_ps(_mm_cmplt_ps(x.v, y.v)) == 0xf; }
// All bits set in the lanes taken, for lanes_blend.
inline Lanes lanes_mask(bool a, bool b, bool c, bool d)
{
    return {_mm_castsi128_ps(_mm_setr_epi32(a ? -1 : 0, b ? -1 : 0, c ? -1 : 0, d ? -1 : 0))};
}
template <int K>
inline float lane(Lanes a)
{
    return _mm_cvtss_f32(_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(K, K, K, K)));
}
template <>
inline float lane<0>(Lanes a)
{
    return _mm_cvtss_f32(a.v);
}

#else

struct Lanes {
    float v[4];
};

inline Lanes lanes(float a, float b, float c = 0.0f, float d = 0.0f) { return {{a, b, c, d}}; }
inline Lanes splat(float a) { return {{a, a, a, a}}; }
template <class Op>
inline Lanes LanewiseOp(Lanes a, Lanes b, Op op)
{
    Lanes r;
    for (int k = 0; k < 4; ++k)
        r.v[k] = op(a.v[k], b.v[k]);
    return r;
}
inline Lanes operator+(Lanes a, Lanes b)
{
    return LanewiseOp(a, b, [](float x, float y) { return x + y; });
}
inline Lanes operator-(Lanes a, Lanes b)
{
    return LanewiseOp(a, b, [](float x, float y) { return x - y; });
}
inline Lanes operator*(Lanes a, Lanes b)
{
    return LanewiseOp(a, b, [](float x, float y) { return x * y; });
}
inline Lanes operator-(Lanes a)
{
    return LanewiseOp(a, a, [](float x, float) { return -x; });
}
inline Lanes lanes_abs(Lanes a)
{
    return LanewiseOp(a, a, [](float x, float) {
        uint32_t u;
        std::memcpy(&u, &x, sizeof u);
        u &= 0x7fffffffu;
        std::memcpy(&x, &u, sizeof u);
        return x;
    });
}
inline Lanes lanes_cap(Lanes b, Lanes a)
{
    return LanewiseOp(b, a, [](float x, float y) { return x > y ? y : x; });
}
inline Lanes lanes_larger(Lanes a, Lanes b)
{
    return LanewiseOp(a, b, [](float x, float y) { return x > y ? x : y; });
}
inline Lanes lanes_select_le(Lanes x, Lanes y, Lanes a, Lanes b)
{
    Lanes r;
    for (int k = 0; k < 4; ++k)
        r.v[k] = x.v[k] <= y.v[k] ? a.v[k] : b.v[k];
    return r;
}
inline Lanes lanes_select_gt(Lanes x, Lanes y, Lanes a, Lanes b)
{
    Lanes r;
    for (int k = 0; k < 4; ++k)
        r.v[k] = x.v[k] > y.v[k] ? a.v[k] : b.v[k];
    return r;
}
inline Lanes lanes_interleave(Lanes a, Lanes b) { return {{a.v[0], b.v[0], a.v[1], b.v[1]}}; }
inline Lanes lanes_first_from(Lanes a, Lanes b) { return {{b.v[0], a.v[1], a.v[2], a.v[3]}}; }
inline Lanes lanes_low_low(Lanes a, Lanes b) { return {{a.v[0], a.v[1], b.v[0], b.v[1]}}; }
inline Lanes lanes_high_low(Lanes a, Lanes b) { return {{a.v[2], a.v[3], b.v[0], b.v[1]}}; }
// Lane masks have all bits set in the lanes taken (as the SSE2 form).
inline Lanes LaneMask(bool a, bool b, bool c, bool d)
{
    Lanes r;
    const bool take[4] = {a, b, c, d};
    for (int k = 0; k < 4; ++k) {
        const uint32_t m = take[k] ? 0xffffffffu : 0u;
        std::memcpy(&r.v[k], &m, sizeof m);
    }
    return r;
}
inline Lanes lanes_mask_low_half() { return LaneMask(true, true, false, false); }
inline Lanes lanes_mask_high_half() { return LaneMask(false, false, true, true); }
inline Lanes lanes_blend(Lanes mask, Lanes a, Lanes b)
{
    Lanes r;
    for (int k = 0; k < 4; ++k) {
        uint32_t m;
        std::memcpy(&m, &mask.v[k], sizeof m);
        r.v[k] = m != 0 ? a.v[k] : b.v[k];
    }
    return r;
}
inline Lanes lanes_add_first(Lanes a, Lanes b) { return {{a.v[0] + b.v[0], a.v[1], a.v[2], a.v[3]}}; }
inline void lanes_store(float* p, Lanes a) { std::memcpy(p, a.v, sizeof a.v); }
inline Lanes lanes_load(const float* p)
{
    Lanes r;
    std::memcpy(r.v, p, sizeof r.v);
    return r;
}
inline Lanes lanes_even(Lanes a, Lanes b) { return {{a.v[0], a.v[2], b.v[0], b.v[2]}}; }
inline Lanes lanes_odd(Lanes a, Lanes b) { return {{a.v[1], a.v[3], b.v[1], b.v[3]}}; }
inline Lanes lanes_last_from(Lanes a, Lanes b) { return {{a.v[0], a.v[1], a.v[2], b.v[3]}}; }
inline void lanes_transpose(Lanes& a, Lanes& b, Lanes& c, Lanes& d)
{
    const Lanes r[4] = {a, b, c, d};
    a = {{r[0].v[0], r[1].v[0], r[2].v[0], r[3].v[0]}};
    b = {{r[0].v[1], r[1].v[1], r[2].v[1], r[3].v[1]}};
    c = {{r[0].v[2], r[1].v[2], r[2].v[2], r[3].v[2]}};
    d = {{r[0].v[3], r[1].v[3], r[2].v[3], r[3].v[3]}};
}
template <int I, int J, int K, int L>
inline Lanes lanes_pick(Lanes a)
{
    return {{a.v[I], a.v[J], a.v[K], a.v[L]}};
}
template <int I, int J, int K, int L>
inline Lanes lanes_shuffle(Lanes a, Lanes b)
{
    return {{a.v[I], a.v[J], b.v[K], b.v[L]}};
}
inline Lanes lanes_interleave_high(Lanes a, Lanes b) { return {{a.v[2], b.v[2], a.v[3], b.v[3]}}; }
inline Lanes lanes_load_pair(const float* p) { return {{p[0], p[1], 0.0f, 0.0f}}; }
inline void lanes_store_pair(float* p, Lanes a)
{
    p[0] = a.v[0];
    p[1] = a.v[1];
}
inline Lanes lanes_zero() { return {{0.0f, 0.0f, 0.0f, 0.0f}}; }
template <class Op>
inline Lanes LanewiseBits(Lanes a, Lanes b, Op op)
{
    Lanes r;
    for (int k = 0; k < 4; ++k) {
        uint32_t x, y;
        std::memcpy(&x, &a.v[k], sizeof x);
        std::memcpy(&y, &b.v[k], sizeof y);
        const uint32_t z = op(x, y);
        std::memcpy(&r.v[k], &z, sizeof z);
    }
    return r;
}
inline Lanes lanes_and(Lanes a, Lanes b)
{
    return LanewiseBits(a, b, [](uint32_t x, uint32_t y) { return x & y; });
}
inline Lanes lanes_or(Lanes a, Lanes b)
{
    return LanewiseBits(a, b, [](uint32_t x, uint32_t y) { return x | y; });
}
inline Lanes lanes_xor(Lanes a, Lanes b)
{
    return LanewiseBits(a, b, [](uint32_t x, uint32_t y) { return x ^ y; });
}
inline Lanes lanes_mask_le(Lanes x, Lanes y)
{
    Lanes r;
    for (int k = 0; k < 4; ++k) {
        const uint32_t m = x.v[k] <= y.v[k] ? 0xffffffffu : 0u;
        std::memcpy(&r.v[k], &m, sizeof m);
    }
    return r;
}
inline Lanes lanes_flush_below(Lanes x, Lanes floor)
{
    Lanes r;
    for (int k = 0; k < 4; ++k)
        r.v[k] = std::fabs(x.v[k]) < floor.v[k] ? 0.0f : x.v[k];
    return r;
}
inline bool lanes_all_less(Lanes x, Lanes y)
{
    return x.v[0] < y.v[0] && x.v[1] < y.v[1] && x.v[2] < y.v[2] && x.v[3] < y.v[3];
}
inline Lanes lanes_mask(bool a, bool b, bool c, bool d) { return LaneMask(a, b, c, d); }
template <int K>
inline float lane(Lanes a)
{
    return a.v[K];
}

#endif

// The denormal flush (lanes_flush_below) in the lanes of mask only.
inline Lanes lanes_flush_below_in(Lanes x, Lanes floor, Lanes mask)
{
    return lanes_blend(mask, lanes_flush_below(x, floor), x);
}

} // namespace qortech
