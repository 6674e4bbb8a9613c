// The Ambra-X core's per-rate steps and its block.
#include "ambrax_core.hpp"

#include "dsp/common.hpp"

#include <cstring>
#include <initializer_list>

namespace qortech {

namespace {

// The side (1 to 3) and surround (1 to 3) networks of a rate, first order
// {b0, b1, c1}.
struct AmbraXRateSections {
    float side[3][3];
    float surround[3][3];
};

constexpr AmbraXRateSections kSections48000 = {
    {{0.996873856f, -0.996873856f, 0.993749619f},
     {0.0128517151f, 0.0128517151f, 0.974292755f},
     {0.678661346f, -0.678661346f, 0.3573246f}},
    {{0.467819214f, -0.467819214f, -0.0643596649f},
     {0.396615982f, 0.396615982f, 0.206764221f},
     {0.0587387085f, 0.0587387085f, 0.882518768f}},
};
constexpr AmbraXRateSections kSections44100 = {
    {{0.996599197f, -0.996599197f, 0.993200302f},
     {0.0139732361f, 0.0139732361f, 0.972049713f},
     {0.659908295f, -0.659908295f, 0.319818497f}},
    {{0.429765701f, -0.429765701f, -0.14046669f},
     {0.421827316f, 0.421827316f, 0.15634346f},
     {0.0636177063f, 0.0636177063f, 0.87276268f}},
};
constexpr AmbraXRateSections kSections32000 = {
    {{0.995319366f, -0.995319366f, 0.99064064f},
     {0.0191555023f, 0.0191555023f, 0.961685181f},
     {0.584716797f, -0.584716797f, 0.169433594f}},
    {{0.233167648f, -0.233167648f, -0.533660889f},
     {0.532381058f, 0.532381058f, -0.0647640228f},
     {0.0857219696f, 0.0857219696f, 0.828554153f}},
};

constexpr float kPlainNetworkGain = 0.56f; // each network's stand-in with the filters off

inline void Scale(float* x, int32_t n, float g)
{
    if (g != 1.0f)
        ScaleSamples(x, n, g);
}

inline void Copy(const float* from, float* to, int32_t n)
{
    if (from != to)
        CopySamples(from, to, n);
}

int32_t Prepare(AmbraXCore& c, uint32_t rate, const AmbraXRateSections& t)
{
    const float* lift = FineLiftSectionFor(rate);
    const float* crestal = FineCrestalSectionFor(rate);
    for (EnhancerParams* e : {c.voxlift, c.elevoL, c.elevoR})
        EnhancerLoad(*e, lift);
    for (EnhancerParams* e : {c.crestalL, c.crestalR})
        EnhancerLoad(*e, crestal);
    int32_t r = DeepraPrepare(*c.deepra, rate);
    if (r == kQorOk)
        r = Qor3DPrepare(*c.qor3d, rate);
    for (int k = 0; k < 3; ++k) {
        c.sideSections[k] = t.side[k];
        c.surroundSections[k] = t.surround[k];
    }
    std::memset(c.history, 0, kAmbraXHistoryFloats * sizeof(float));
    c.rate = r == kQorOk ? rate : 0;
    return r;
}

// The renderer on (L, R) in place; B0 .. B6 are the scratch blocks.
void Render(AmbraXCore& c, float* L, float* R, int32_t n, float* const B[7])
{
    float* C = B[6];
    float* D = B[1];
    float* T = B[2];
    float* Ls = B[3];
    float* Rs = B[4];
    float* h = c.history;
    const bool filters = c.filterEnable != 0;

    // 1. Split.
    for (int32_t i = 0; i < n; ++i) {
        const float l = L[i], r = R[i];
        C[i] = l + r;
        const float d = l - r;
        D[i] = d;
        Ls[i] = d;
        Rs[i] = -d;
    }
    // 2. Side.
    ScaleSamples(D, n, c.sideMixGain);
    if (filters) {
        FirstOrderTdf2(D, n, c.sideSections[0], &h[0]);
        CopySamples(D, T, n);
        FirstOrderTdf2(D, n, c.sideSections[1], &h[1]);
        const float w1 = c.firstStageWeight, w2 = c.secondStageWeight;
        for (int32_t i = 0; i < n; ++i)
            D[i] = w1 * T[i] + w2 * D[i];
        FirstOrderTdf2(T, n, c.sideSections[2], &h[2]);
        for (int32_t i = 0; i < n; ++i)
            D[i] = D[i] + T[i];
    } else {
        ScaleSamples(D, n, kPlainNetworkGain);
    }
    ScaleSamples(D, n, c.sideGain);
    ScaleSamples(D, n, c.mixFade);
    // 3. Centre, with its dialogue lift.
    ScaleSamples(C, n, c.centreGain);
    if (c.voxlift->enable != 0) {
        CopySamples(C, T, n);
        FirstOrderTdf2(T, n, c.voxlift->coefficients, c.voxlift->history);
        ScaleSamples(T, n, c.voxlift->level);
        for (int32_t i = 0; i < n; ++i)
            C[i] = C[i] + T[i];
    }
    // 4. Mix: the direct path at 0.125 / mixFade, at most 1 (and 1 for a
    // fade of 0.125 or less, where the quotient would reach or pass it).
    const float fade = c.mixFade;
    const float g = fade > 0.125f ? 0.125f / fade : 1.0f;
    for (int32_t i = 0; i < n; ++i) {
        L[i] = g * L[i] + D[i] + C[i];
        R[i] = g * R[i] - D[i] + C[i];
    }
    // 5. Surround difference.
    float* Sd = B[1];
    for (int32_t i = 0; i < n; ++i) {
        const float s = Ls[i] - Rs[i];
        Sd[i] = s;
        T[i] = s;
    }
    if (filters) {
        FirstOrderTdf2(Sd, n, c.surroundSections[0], &h[3]);
        FirstOrderTdf2(Sd, n, c.surroundSections[1], &h[4]);
        FirstOrderTdf2(T, n, c.surroundSections[2], &h[5]);
        for (int32_t i = 0; i < n; ++i)
            Sd[i] = 0.34f * T[i] + 0.665f * Sd[i];
    } else {
        ScaleSamples(Sd, n, kPlainNetworkGain);
    }
    ScaleSamples(Sd, n, c.surroundMixGain);
    ScaleSamples(Sd, n, c.sideGain);
    // 6. The surround pair with its boost, 7. into the front pair.
    const float level = c.surroundLevel;
    for (int32_t i = 0; i < n; ++i) {
        float ls = 0.25f * Ls[i] + Sd[i];
        ls = ls * level + ls;
        float rs = 0.25f * Rs[i] - Sd[i];
        rs = rs * level + rs;
        L[i] = L[i] + ls;
        R[i] = R[i] + rs;
    }
}

// Crestal and Elevo of each channel, from the copies B2 (L) and B3 (R).
void DetailTail(AmbraXCore& c, float* L, float* R, int32_t n, float* const B[7])
{
    const bool crestalL = c.crestalL->enable != 0, crestalR = c.crestalR->enable != 0;
    const bool elevoL = c.elevoL->enable != 0, elevoR = c.elevoR->enable != 0;
    CopySamples(B[2], B[4], n);
    CopySamples(B[3], B[5], n);
    if (crestalL) {
        BiquadTdf2(B[2], n, c.crestalL->coefficients, c.crestalL->history);
        ScaleSamples(B[2], n, c.crestalL->level * 4.0f);
    }
    if (crestalR) {
        BiquadTdf2(B[3], n, c.crestalR->coefficients, c.crestalR->history);
        ScaleSamples(B[3], n, c.crestalR->level * 4.0f);
    }
    if (elevoL) {
        FirstOrderTdf2(B[4], n, c.elevoL->coefficients, c.elevoL->history);
        ScaleSamples(B[4], n, c.elevoL->level);
    }
    if (elevoR) {
        FirstOrderTdf2(B[5], n, c.elevoR->coefficients, c.elevoR->history);
        ScaleSamples(B[5], n, c.elevoR->level);
    }
    for (int32_t i = 0; i < n; ++i) {
        float l = L[i], r = R[i];
        if (crestalL)
            l = l + B[2][i];
        if (crestalR)
            r = r + B[3][i];
        if (elevoL)
            l = l + B[4][i];
        if (elevoR)
            r = r + B[5][i];
        L[i] = l;
        R[i] = r;
    }
}

void Body(AmbraXCore& c, float* L, float* R, int32_t n, float* const B[7])
{
    Deepra& d = *c.deepra;
    const bool bass = d.enable != 0;
    const bool running = c.processing == 1;
    if (c.spatialFlags != kAmbraXAlternativePath) {
        if (running)
            Render(c, L, R, n, B);
        if (bass) {
            d.crossoverOff = 0;
            DeepraProcess(d, L, R, n, B[0]);
        }
        CopySamples(L, B[2], n);
        CopySamples(R, B[3], n);
        DetailTail(c, L, R, n, B);
        return;
    }
    // The alternative path: Deepra's all-passed pair through Qor3D, its bass
    // (B0 left, B1 right; B0 alone in mono mode) added back after it.
    if (bass) {
        d.crossoverOff = 1;
        DeepraProcess(d, L, R, n, B[0]);
    }
    if (running)
        Qor3DProcess(*c.qor3d, L, R, L, R, n, B[2]);
    CopySamples(L, B[2], n);
    CopySamples(R, B[3], n);
    if (bass) {
        const float* xl = B[0];
        const float* xr = d.mode == 0 ? B[0] : B[1];
        const Qor3D& q = *c.qor3d;
        if (q.variantHigh == 0 && running && q.mode == 1) {
            for (int32_t i = 0; i < n; ++i) {
                L[i] = xl[i] - L[i];
                R[i] = xr[i] - R[i];
            }
        } else {
            for (int32_t i = 0; i < n; ++i) {
                L[i] = L[i] + xl[i];
                R[i] = R[i] + xr[i];
            }
        }
    }
    DetailTail(c, L, R, n, B);
}

} // namespace

void AmbraXCoreClearHistory(AmbraXCore& c)
{
    for (EnhancerParams* e : {c.voxlift, c.elevoL, c.elevoR, c.crestalL, c.crestalR})
        e->history[0] = e->history[1] = 0.0f;
    DeepraClearHistory(*c.deepra);
    Qor3DClearHistory(*c.qor3d);
    std::memset(c.history, 0, kAmbraXHistoryFloats * sizeof(float));
}

void AmbraXCoreSaveHistory(const AmbraXCore& c, AmbraXCoreHistory& h)
{
    std::memcpy(h.sections, c.history, sizeof h.sections);
    const EnhancerParams* e[5] = {c.voxlift, c.crestalL, c.crestalR, c.elevoL, c.elevoR};
    for (int k = 0; k < 5; ++k)
        std::memcpy(h.enhancers[k], e[k]->history, sizeof h.enhancers[k]);
    h.deepra = *c.deepra->state;
    std::memcpy(h.qor3d, c.qor3d->state, sizeof h.qor3d);
    h.qor3dPath = c.qor3d->historyPath;
}

void AmbraXCoreRestoreHistory(AmbraXCore& c, const AmbraXCoreHistory& h)
{
    std::memcpy(c.history, h.sections, sizeof h.sections);
    EnhancerParams* e[5] = {c.voxlift, c.crestalL, c.crestalR, c.elevoL, c.elevoR};
    for (int k = 0; k < 5; ++k)
        std::memcpy(e[k]->history, h.enhancers[k], sizeof h.enhancers[k]);
    *c.deepra->state = h.deepra;
    std::memcpy(c.qor3d->state, h.qor3d, sizeof h.qor3d);
    c.qor3d->historyPath = h.qor3dPath;
}

int32_t AmbraXCorePrepare48000(AmbraXCore& core) { return Prepare(core, 48000, kSections48000); }
int32_t AmbraXCorePrepare44100(AmbraXCore& core) { return Prepare(core, 44100, kSections44100); }
int32_t AmbraXCorePrepare32000(AmbraXCore& core) { return Prepare(core, 32000, kSections32000); }

int32_t AmbraXCoreProcess(AmbraXCore& c, float* inL, float* inR, float* outL, float* outR, int32_t n, float* scratch)
{
    if (n < 1 || inL == nullptr || inR == nullptr || outL == nullptr || outR == nullptr || scratch == nullptr)
        return kQorOk;
    if (c.enable == 0) {
        Copy(inL, outL, n);
        Copy(inR, outR, n);
        Scale(outL, n, c.bypassGain);
        Scale(outR, n, c.bypassGain);
        return kQorOk;
    }
    if (c.rate == 0) {
        // Unprepared (or its preparation failed): the input passes.
        Copy(inL, outL, n);
        Copy(inR, outR, n);
        return kQorOk;
    }
    Scale(inL, n, c.inputGain);
    Scale(inR, n, c.inputGain);
    Copy(inL, outL, n);
    Copy(inR, outR, n);
    float* const B[7] = {scratch,         scratch + n,     scratch + 2 * n, scratch + 3 * n,
                         scratch + 4 * n, scratch + 5 * n, scratch + 6 * n};
    Body(c, outL, outR, n, B);
    Scale(outL, n, c.outputGain);
    Scale(outR, n, c.outputGain);
    return kQorOk;
}

} // namespace qortech
