#include "effects/rondix/headphone_virtualizer.hpp"

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#define QOR_RONDIX_SSE 1
#include <emmintrin.h>
#else
#define QOR_RONDIX_SSE 0
#endif

#include <cmath>
#include <cstring>

namespace qortech {

namespace {

// delayed = the line's input D samples earlier, times g; the line then
// holds the last D inputs.
void DelayScaled(float* line, uint32_t d, float* work, const float* x, float g, float* delayed, uint32_t n)
{
    std::memcpy(work, line, d * sizeof(float));
    std::memcpy(work + d, x, n * sizeof(float));
    for (uint32_t i = 0; i < n; ++i)
        delayed[i] = work[i] * g;
    std::memcpy(line, work + n, d * sizeof(float));
}

// L = A(L) + B(L), likewise R, Ls and Rs: the eight biquads of the core as
// two groups of four lanes (front A, B on L, then on R; surround A, B on Ls,
// then on Rs). Every lane computes (((c0*x + c1*x1) + c2*x2) + c3*y1) + c4*y2
// in single precision, so the vector and the scalar forms agree bit for bit.
//
// The front filters take L + C and R + C. With Voxlift the centre first
// gains its lift, C = C + firstorder(C) * level, its LiftRunner stepping in
// the same loop.
#if QOR_RONDIX_SSE
template <bool Vox>
void CoreFilters(BinauralCore& core, float* L, float* R, float* Ls, float* Rs, float* C, LiftState* vox, float level,
                 uint32_t n)
{
    LiftRunner lift = Vox ? LiftRunner(*vox, level) : LiftRunner();
    __m128 c[2][5], h[2][4];
    for (uint32_t g = 0; g < 2; ++g) {
        for (uint32_t j = 0; j < 5; ++j)
            c[g][j] = _mm_loadu_ps(&core.coef[j][4 * g]);
        for (uint32_t j = 0; j < 4; ++j)
            h[g][j] = _mm_loadu_ps(&core.history[j][4 * g]);
    }
    __m128 fx1 = h[0][0], fx2 = h[0][1], fy1 = h[0][2], fy2 = h[0][3];
    __m128 sx1 = h[1][0], sx2 = h[1][1], sy1 = h[1][2], sy2 = h[1][3];
    for (uint32_t i = 0; i < n; ++i) {
        float ctr = C[i];
        if constexpr (Vox) {
            ctr = ctr + lift(ctr);
            C[i] = ctr;
        }
        const float l = L[i] + ctr, r = R[i] + ctr;
        const __m128 fx = _mm_set_ps(r, r, l, l);
        const __m128 sx = _mm_set_ps(Rs[i], Rs[i], Ls[i], Ls[i]);
        __m128 fy = _mm_add_ps(_mm_mul_ps(c[0][0], fx), _mm_mul_ps(c[0][1], fx1));
        __m128 sy = _mm_add_ps(_mm_mul_ps(c[1][0], sx), _mm_mul_ps(c[1][1], sx1));
        fy = _mm_add_ps(fy, _mm_mul_ps(c[0][2], fx2));
        sy = _mm_add_ps(sy, _mm_mul_ps(c[1][2], sx2));
        fy = _mm_add_ps(fy, _mm_mul_ps(c[0][3], fy1));
        sy = _mm_add_ps(sy, _mm_mul_ps(c[1][3], sy1));
        fy = _mm_add_ps(fy, _mm_mul_ps(c[0][4], fy2));
        sy = _mm_add_ps(sy, _mm_mul_ps(c[1][4], sy2));
        fx2 = fx1;
        fx1 = fx;
        fy2 = fy1;
        fy1 = fy;
        sx2 = sx1;
        sx1 = sx;
        sy2 = sy1;
        sy1 = sy;
        // Lane pairs summed: A + B of each channel.
        const __m128 f = _mm_add_ps(fy, _mm_shuffle_ps(fy, fy, _MM_SHUFFLE(2, 3, 0, 1)));
        const __m128 t = _mm_add_ps(sy, _mm_shuffle_ps(sy, sy, _MM_SHUFFLE(2, 3, 0, 1)));
        L[i] = _mm_cvtss_f32(f);
        R[i] = _mm_cvtss_f32(_mm_movehl_ps(f, f));
        Ls[i] = _mm_cvtss_f32(t);
        Rs[i] = _mm_cvtss_f32(_mm_movehl_ps(t, t));
    }
    const __m128 floor = _mm_set1_ps(kDenormalFloor);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 out[2][4] = {{fx1, fx2, fy1, fy2}, {sx1, sx2, sy1, sy2}};
    for (uint32_t g = 0; g < 2; ++g)
        for (uint32_t j = 0; j < 4; ++j) {
            // Every state cell of the core below the floor is cleared after each block.
            const __m128 keep = _mm_cmpge_ps(_mm_and_ps(out[g][j], absMask), floor);
            _mm_storeu_ps(&core.history[j][4 * g], _mm_and_ps(out[g][j], keep));
        }
    if constexpr (Vox) {
        lift.Store(*vox);
        lift_end_block(*vox);
    }
}
#else
template <bool Vox>
void CoreFilters(BinauralCore& core, float* L, float* R, float* Ls, float* Rs, float* C, LiftState* vox, float level,
                 uint32_t n)
{
    constexpr uint32_t K = kCoreLanes;
    float(&c)[5][K] = core.coef;
    float(&h)[4][K] = core.history;
    LiftRunner lift = Vox ? LiftRunner(*vox, level) : LiftRunner();
    for (uint32_t i = 0; i < n; ++i) {
        float ctr = C[i];
        if constexpr (Vox) {
            ctr = ctr + lift(ctr);
            C[i] = ctr;
        }
        const float l = L[i] + ctr, r = R[i] + ctr;
        const float x[K] = {l, l, r, r, Ls[i], Ls[i], Rs[i], Rs[i]};
        float y[K];
        for (uint32_t k = 0; k < K; ++k) {
            y[k] = c[0][k] * x[k] + c[1][k] * h[0][k] + c[2][k] * h[1][k] + c[3][k] * h[2][k] + c[4][k] * h[3][k];
            h[1][k] = h[0][k];
            h[0][k] = x[k];
            h[3][k] = h[2][k];
            h[2][k] = y[k];
        }
        L[i] = y[kLaneLA] + y[kLaneLB];
        R[i] = y[kLaneRA] + y[kLaneRB];
        Ls[i] = y[kLaneLsA] + y[kLaneLsB];
        Rs[i] = y[kLaneRsA] + y[kLaneRsB];
    }
    // Every state cell of the core below the floor is cleared after each block.
    for (auto& row : h)
        for (float& cell : row)
            if (std::fabs(cell) < kDenormalFloor)
                cell = 0.0f;
    if constexpr (Vox) {
        lift.Store(*vox);
        lift_end_block(*vox);
    }
}
#endif

// Both Crestal stages at once: x += highpass(x) * (4 * level) on each side,
// the two recursions side by side in one loop.
void CrestalPair(CrestalState& a, float levelA, CrestalState& b, float levelB, float* xa, float* xb, uint32_t n)
{
    CrestalRunner ra(a, levelA), rb(b, levelB);
    for (uint32_t i = 0; i < n; ++i) {
        const float u = xa[i], v = xb[i];
        xa[i] = u + ra(u);
        xb[i] = v + rb(v);
    }
    ra.Store(a);
    rb.Store(b);
    crestal_end_block(a);
    crestal_end_block(b);
}

void Scale(float* x, float g, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        x[i] = x[i] * g;
}

} // namespace

void headphone_virtualizer_load(RondixSettings& s, VirtualizerCoefficients& coefs, InterauralDelayBlock& delay,
                                uint32_t bucket)
{
    const uint32_t index = RondixRateIndex(bucket);
    const VirtualizerRateTable& t = kVirtualizerRateTables[index];
    s.virtualizer = &coefs;

    BinauralCore& core = coefs.core;
    std::memset(&core, 0, sizeof core);
    core.table = &t;
    core.delay = t.delay;
    core.lines = &delay;
    std::memset(&delay, 0, sizeof delay);
    const DirectBiquadCoefs* lanes[kCoreLanes] = {&t.frontA,    &t.frontB,    &t.frontA,    &t.frontB,
                                                  &t.surroundA, &t.surroundB, &t.surroundA, &t.surroundB};
    for (uint32_t k = 0; k < kCoreLanes; ++k)
        for (uint32_t j = 0; j < 5; ++j)
            core.coef[j][k] = lanes[k]->c[j];
    s.core = &core;

    lowvane_load(s.lowvane, coefs.lowvane, bucket);
    // The headphone bass stage's own detector coefficients.
    coefs.lowvane.attack = t.lowvaneAttack;
    coefs.lowvane.release = t.lowvaneRelease;
    lift_load(s.voxlift, coefs.voxlift, bucket);
    crestal_load(s.crestalLeft, coefs.crestalLeft, bucket);
    crestal_load(s.crestalRight, coefs.crestalRight, bucket);
    // The headphone detail stage has its own high-pass set.
    coefs.crestalLeft.coefs = &t.crestal;
    coefs.crestalRight.coefs = &t.crestal;
    coefs.voxlift.coefs = &t.voxlift;
}

void binaural_core_process(RondixSettings& s, BinauralCore& core, float* L, float* R, float* Ls, float* Rs, float* C,
                           const float* Sub, VirtualizerScratch& sc, uint32_t n)
{
    LiftState* vox = s.voxlift.enable ? s.voxlift.state : nullptr;
    if (!s.coreEnable || !vox) {
        if (s.voxlift.enable) {
            float* t = sc.t[0];
            std::memcpy(t, C, n * sizeof(float));
            lift_process(s.voxlift, t, n);
            for (uint32_t i = 0; i < n; ++i)
                C[i] = C[i] + t[i];
        }
        vox = nullptr;
    }
    if (!s.coreEnable) {
        Scale(L, s.coreDisabledGain, n);
        Scale(R, s.coreDisabledGain, n);
        return;
    }
    const uint32_t d = core.delay;
    const float g = s.crossFeedGain;
    float* dL = sc.cross[0];
    float* dR = sc.cross[1];
    float* eL = sc.cross[2];
    float* eR = sc.cross[3];

    // The cross-fed copies are taken as the channels enter the core.
    DelayScaled(core.lines->line[kLineLeft], d, sc.history[0], L, g, dL, n);
    DelayScaled(core.lines->line[kLineRight], d, sc.history[1], R, g, dR, n);
    DelayScaled(core.lines->line[kLineLeftSurround], d, sc.history[2], Ls, g, eL, n);
    DelayScaled(core.lines->line[kLineRightSurround], d, sc.history[3], Rs, g, eR, n);
    if (vox)
        CoreFilters<true>(core, L, R, Ls, Rs, C, vox, s.voxlift.level, n);
    else
        CoreFilters<false>(core, L, R, Ls, Rs, C, nullptr, 0.0f, n);
    for (uint32_t i = 0; i < n; ++i) {
        const float sub = 0.71f * Sub[i];
        const float l = sub + L[i] + dR[i];
        const float r = sub + R[i] + dL[i];
        L[i] = Ls[i] + l + eR[i];
        R[i] = Rs[i] + r + eL[i];
    }
    for (auto& line : core.lines->line)
        for (uint32_t i = 0; i < d; ++i)
            line[i] = std::fabs(line[i]) < kDenormalFloor ? 0.0f : line[i];
}

void headphone_virtualize(RondixSettings& s, float* L, float* R, float* Ls, float* Rs, float* C, float* Sub,
                          VirtualizerScratch& sc, uint32_t n)
{
    if (!s.virtualizerEnable) {
        Scale(L, s.virtualizerDisabledGain, n);
        Scale(R, s.virtualizerDisabledGain, n);
        return;
    }
    if (s.virtualizerSkip)
        return;

    // Voxlift on the centre runs inside the core.
    binaural_core_process(s, *s.core, L, R, Ls, Rs, C, Sub, sc, n);
    float* t = sc.t[0];

    if (s.crestalLeft.enable && s.crestalRight.enable && s.crestalLeft.state && s.crestalRight.state) {
        CrestalPair(*s.crestalLeft.state, s.crestalLeft.level, *s.crestalRight.state, s.crestalRight.level, L, R, n);
    } else {
        if (s.crestalLeft.enable) {
            std::memcpy(t, L, n * sizeof(float));
            crestal_process(s.crestalLeft, t, n);
            for (uint32_t i = 0; i < n; ++i)
                L[i] = L[i] + t[i];
        }
        if (s.crestalRight.enable) {
            std::memcpy(t, R, n * sizeof(float));
            crestal_process(s.crestalRight, t, n);
            for (uint32_t i = 0; i < n; ++i)
                R[i] = R[i] + t[i];
        }
    }

    lowvane_set_detector_scale(s.lowvane, 0.0f);
    if (s.lowvane.enable) {
        float* bass = sc.t[1];
        lowvane_process(s.lowvane, L, R, bass, n);
        for (uint32_t i = 0; i < n; ++i) {
            L[i] = L[i] + bass[i];
            R[i] = R[i] + bass[i];
        }
    }
}

} // namespace qortech
