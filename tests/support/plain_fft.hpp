// The real FFT's plain form: its steps as scalar loops, one butterfly at a
// time, on the library's setups and twiddle table. The library's transforms
// must give exactly these bits; the benchmarks measure them against it.
#pragma once

#include "dsp/fft.hpp"

#include <cstdint>
#include <cstring>

namespace qortest {

namespace plainfft {

// swaps[0] holds the number of pairs and the index pairs follow it, so k = 1 exchanges x[swaps[3]]
// and x[swaps[4]].
inline void Permute(float* x, const qortech::FftSetup& s)
{
    for (uint32_t k = 0; k < s.swaps[0]; ++k) {
        const uint32_t i = s.swaps[1 + 2 * k], j = s.swaps[2 + 2 * k];
        const float t = x[i];
        x[i] = x[j];
        x[j] = t;
    }
}

} // namespace plainfft

// Scales by 1/n on the way, 1/8 in the first pass and 1/2 per doubling of the span, so a constant
// input of 1 leaves 1 in x[0].
inline int32_t PlainFftForward(const qortech::FftSetup& setup, const float* source, float* x)
{
    const uint32_t n = setup.size;
    if (source != x)
        std::memmove(x, source, n * sizeof(float));
    plainfft::Permute(x, setup);
    const float r = 0.70710677f;
    for (uint32_t b = 0; b < n; b += 8) {
        float* a = x + b;
        // d01 is (a[0] - a[1]) / 8 taken from the rounded sum: 8 and 4 give 1.5 - 1 = 0.5.
        // Rearranging it may change the last bits, and the library is held to these.
        const float s01 = a[0] / 8 + a[1] / 8, d01 = s01 - a[1] / 4;
        const float s23 = a[2] / 8 + a[3] / 8, d23 = s23 - a[3] / 4;
        const float s45 = a[4] / 8 + a[5] / 8, d45 = s45 - a[5] / 4;
        const float s67 = a[6] / 8 + a[7] / 8, d67 = s67 - a[7] / 4;
        const float S = s01 + s23, T = s45 + s67, p = d45 + d67, m = d45 - d67;
        const float out[8] = {S + T,       d01 + m * r, s01 - s23, d01 - m * r,
                              (S - T) / 2, p * r - d23, s45 - s67, p * r + d23};
        std::memcpy(a, out, sizeof out);
    }
    for (uint32_t span = 16; span <= n; span *= 2) {
        const uint32_t h = span / 2;
        const float* tw = qortech::FftTwiddles(span);
        for (uint32_t b = 0; b < n; b += span) {
            const float x0 = x[b], xh = x[b + h];
            x[b] = (x0 + xh) / 2;
            // A quarter, not a half: the next span's inner loop skips this slot, so its halving is
            // done here in advance.
            x[b + h] = (x0 - xh) / 4;
            // For span 16, j = 1 to 3 updates slots 1-3, 5-7, 9-11 and 13-15 of the block and
            // leaves 4 and 12 alone. Twiddle pairs start at j = 1, read from tw[0] and tw[1].
            for (uint32_t j = 1; j < span / 4; ++j) {
                const float c = tw[2 * j - 2], s = tw[2 * j - 1];
                const float u = x[b + j], v = x[b + h - j], p = x[b + h + j], w = x[b + span - j];
                const float t1 = s * w + c * p, t2 = c * w - s * p;
                x[b + j] = (u + t1) / 2;
                x[b + h - j] = (u - t1) / 2;
                x[b + h + j] = (t2 - v) / 2;
                x[b + span - j] = (t2 + v) / 2;
            }
        }
    }
    // No span follows the last one, so the halving done in advance for the middle slot is taken
    // back.
    x[n / 2] *= 2;
    return 0;
}

// The forward steps undone in reverse order, without the scaling.
inline int32_t PlainFftInverse(const qortech::FftSetup& setup, const float* source, float* x)
{
    const uint32_t n = setup.size;
    if (source != x)
        std::memmove(x, source, n * sizeof(float));
    for (uint32_t span = n; span >= 16; span /= 2) {
        const uint32_t h = span / 2;
        const float* tw = qortech::FftTwiddles(span);
        for (uint32_t b = 0; b < n; b += span) {
            // Below the full span the middle slot still carries the forward pass's early halving;
            // at span n that was already taken back.
            const float x0 = x[b], xh = span == n ? x[b + h] : 2 * x[b + h];
            x[b] = x0 + xh;
            x[b + h] = x0 - xh;
            for (uint32_t j = 1; j < span / 4; ++j) {
                const float c = tw[2 * j - 2], s = tw[2 * j - 1];
                const float a = x[b + j], e = x[b + h - j], p = x[b + h + j], w = x[b + span - j];
                const float t1 = a - e, t2 = w + p;
                x[b + j] = a + e;
                x[b + h - j] = w - p;
                x[b + h + j] = c * t1 - s * t2;
                x[b + span - j] = c * t2 + s * t1;
            }
        }
    }
    const float r = 0.70710677f;
    for (uint32_t b = 0; b < n; b += 8) {
        float* o = x + b;
        // o[4] carries the same early halving, hence the factor 2; S2 comes out as twice the
        // forward S.
        const float S2 = o[0] + 2 * o[4], T2 = o[0] - 2 * o[4];
        const float A = S2 + 2 * o[2], B = S2 - 2 * o[2], C = T2 + 2 * o[6], D = T2 - 2 * o[6];
        const float e = 2 * (o[1] + o[3]), f = 2 * (o[7] - o[5]);
        const float m = (o[1] - o[3]) * r, p = (o[5] + o[7]) * r;
        const float g = 2 * (p + m), h = 2 * (p - m);
        const float out[8] = {A + e, A - e, B + f, B - f, C + g, C - g, D + h, D - h};
        std::memcpy(o, out, sizeof out);
    }
    // Last here because it comes first in the forward transform. Repeating the swaps restores the
    // order as long as no index is in two pairs.
    plainfft::Permute(x, setup);
    return 0;
}

} // namespace qortest
