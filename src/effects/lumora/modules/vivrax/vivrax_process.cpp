// VivraX's per-rate preparation and its block.
#include "vivrax.hpp"

#include "dsp/common.hpp"

#include <cstring>
#include <initializer_list>

namespace qortech {

namespace {

constexpr int32_t kN = kVivraXFrames;
// The enhancers, the high-pass and the limiter all see samples at a quarter of their level, so a
// limiter output of 0.25 leaves the final x4 as 1.0.
constexpr float kWorkingLevel = 0.25f; // 12 dB down inside, x4 at the end

inline void Scale(float* x, float g)
{
    if (g != 1.0f)
        ScaleSamples(x, kN, g);
}

// Each channel: x = x + Elevo(x) x level + Crestal(x) x level x 4 + bass,
// each enhancer only when switched on (its block is zeros otherwise); both
// channels in one pass, their recursions side by side.
template <bool Lift, bool Detail>
void AddDetail(VivraX& v, float* L, float* R, const float* bassL, const float* bassR)
{
    EnhancerParams* e[4] = {v.elevoL, v.elevoR, v.crestalL, v.crestalR};
    // Both channels run on the left record's coefficients; this holds because VivraXPrepare loads
    // the same table into left and right. The levels are still read per channel.
    const float* lc = e[0]->coefficients;
    const float* cc = e[2]->coefficients;
    // The filter states live in locals during the loop and must be written back after it, or the
    // next block would start from old history.
    float ls[2][1] = {{e[0]->history[0]}, {e[1]->history[0]}};
    float cs[2][2] = {{e[2]->history[0], e[2]->history[1]}, {e[3]->history[0], e[3]->history[1]}};
    const float liftL = e[0]->level, liftR = e[1]->level, detailL = e[2]->level, detailR = e[3]->level;
    for (int32_t i = 0; i < kN; ++i) {
        const float xl = L[i], xr = R[i];
        float yl = xl, yr = xr;
        if constexpr (Lift) {
            // Both enhancers take the dry xl, not the running yl, so they act in parallel. With x
            // = 0.1, a lift step of 0.02 at level 0.5 and a detail step of 0.005 at level 0.5, y =
            // 0.1 + 0.01 + 0.01 = 0.12 before the bass.
            yl = yl + LiftStep(lc, ls[0], xl) * liftL;
            yr = yr + LiftStep(lc, ls[1], xr) * liftR;
        }
        if constexpr (Detail) {
            yl = yl + CrestalStep(cc, cs[0], xl) * detailL * 4.0f;
            yr = yr + CrestalStep(cc, cs[1], xr) * detailR * 4.0f;
        }
        L[i] = yl + bassL[i];
        R[i] = yr + bassR[i];
    }
    e[0]->history[0] = ls[0][0];
    e[1]->history[0] = ls[1][0];
    for (int c = 0; c < 2; ++c) {
        e[2 + c]->history[0] = cs[c][0];
        e[2 + c]->history[1] = cs[c][1];
    }
    for (EnhancerParams* p : e)
        EnhancerEndBlock(*p);
}

void AddDetail(VivraX& v, float* L, float* R, const float* bassL, const float* bassR)
{
    // The switches are read once per block and pick a template instance, which keeps the tests out
    // of the sample loop.
    const bool lift = v.elevoEnable != 0, detail = v.crestalEnable != 0;
    if (lift && detail)
        AddDetail<true, true>(v, L, R, bassL, bassR);
    else if (lift)
        AddDetail<true, false>(v, L, R, bassL, bassR);
    else if (detail)
        AddDetail<false, true>(v, L, R, bassL, bassR);
    else
        AddDetail<false, false>(v, L, R, bassL, bassR);
}

// The low band split off into (A, B) with its bass added; the pair keeps the
// high band. Returns the right channel's bass block.
const float* SplitBass(VivraX& v, float* L, float* R, float* A, float* B, float* C)
{
    Deepra& d = *v.deepra;
    if (v.crossoverEnable == 0) {
        // Deepra on the whole pair: the all-passed signal stays, the bass
        // comes apart (one block for both channels in mono mode).
        DeepraProcess(d, L, R, kN, A);
        // The call above is given A alone, yet B is returned outside mode 0, so B must directly
        // follow A, as VivraXProcess lays them out.
        return d.mode == 0 ? A : B;
    }
    // Both bands are filtered from the same input and the high stage works in place on L and R, so
    // the copies must be taken before it runs.
    std::memcpy(A, L, kN * sizeof(float));
    std::memcpy(B, R, kN * sizeof(float));
    CascadeStagePairProcess(*v.crossLowL, *v.crossLowR, A, B, kN);
    float g;
    if (d.enable == 0) {
        g = d.bypassGain;
        std::memset(C, 0, 2 * kN * sizeof(float));
    } else {
        Scale(A, d.inputGain);
        Scale(B, d.inputGain);
        DeepraCore(d, A, B, kN, C);
        g = d.outputGain;
    }
    Scale(A, g);
    Scale(B, g);
    CascadeStagePairProcess(*v.crossHighL, *v.crossHighR, L, R, kN);
    return B;
}

} // namespace

int32_t VivraXPrepare(VivraX& v, uint32_t rate, const VivraXFilterSet& set)
{
    // Stays 0 until the last step, so a failure on the way leaves the module unprepared and an
    // enabled VivraXProcess passes its input.
    v.rate = 0;
    const float* lift = LiftSectionFor(rate);
    const float* crestal = CrestalSectionFor(rate);
    if (lift == nullptr || crestal == nullptr)
        return kQorInvalid;
    // The capacities are checked before the first setup, so an undersized stage is refused with
    // none of the four crossover stages changed.
    for (CascadeStage* stage : {v.crossLowL, v.crossLowR, v.crossHighL, v.crossHighR})
        if (stage->capacity < kVivraXCrossoverOrder)
            return kQorOutOfRange;
    SetupCascade(*v.crossLowL, kVivraXCrossoverOrder, set.crossoverLow);
    SetupCascade(*v.crossLowR, kVivraXCrossoverOrder, set.crossoverLow);
    SetupCascade(*v.crossHighL, kVivraXCrossoverOrder, set.crossoverHigh);
    SetupCascade(*v.crossHighR, kVivraXCrossoverOrder, set.crossoverHigh);
    if (const int32_t r = DeepraPrepare(*v.deepra, rate); r != kQorOk)
        return r;
    if (set.order > 0) {
        if (const int32_t r = SetupCascade(*v.outHpfL, set.order, set.table); r != kQorOk)
            return r;
        if (const int32_t r = SetupCascade(*v.outHpfR, set.order, set.table); r != kQorOk)
            return r;
    }
    if (const int32_t r = Qor3DPrepare(*v.qor3d, rate); r != kQorOk)
        return r;
    EnhancerLoad(*v.elevoL, lift);
    EnhancerLoad(*v.elevoR, lift);
    EnhancerLoad(*v.crestalL, crestal);
    EnhancerLoad(*v.crestalR, crestal);
    if (const int32_t r = WideSurroundPrepare(*v.wideSurround, rate); r != kQorOk)
        return r;
    v.limiter->recovery = OutputGuardRecoveryFor(rate);
    v.limiter->gain = 1.0f;
    v.rate = rate;
    return kQorOk;
}

int32_t VivraXProcess(VivraX& v, float* left, float* right, int32_t n, float* scratch)
{
    if (n != kN)
        return kQorOutOfRange;
    if (left == nullptr || right == nullptr || scratch == nullptr)
        return kQorOk;
    float* L = left;
    float* R = right;
    if (v.enable == 0) {
        // Bypass comes before the rate test, so its gain applies even when unprepared. No stage
        // runs here, and the filter histories stand still until the module is enabled again.
        Scale(L, v.bypassGain);
        Scale(R, v.bypassGain);
        return kQorOk;
    }
    if (v.rate == 0)
        return kQorOk; // unprepared: the input passes
    float* A = scratch;
    float* B = A + kN;
    // C is the work area behind the two bass blocks: it needs 2 x kN floats for the clearing in
    // SplitBass and kWideSurroundScratchFloats, 128 + 64 = 192, for the wide surround.
    float* C = B + kN;
    const float in = v.inputGain;
    if (in != 1.0f) {
        for (int32_t i = 0; i < kN; ++i) {
            L[i] = L[i] * in * kWorkingLevel;
            R[i] = R[i] * in * kWorkingLevel;
        }
    } else {
        for (int32_t i = 0; i < kN; ++i) {
            L[i] *= kWorkingLevel;
            R[i] *= kWorkingLevel;
        }
    }
    const float* bassR = SplitBass(v, L, R, A, B, C);
    // The split-off bass waits in A and B, so it is not widened, and C can serve as scratch again.
    // AddDetail joins the bass afterwards.
    switch (v.enhanceMode) {
    case kVivraXEnhanceQor3D: Qor3DProcess(*v.qor3d, L, R, L, R, kN, C); break;
    case kVivraXEnhanceWideSurround: WideSurroundProcess(*v.wideSurround, L, R, kN, C); break;
    default: break;
    }
    AddDetail(v, L, R, A, bassR);
    CascadeStagePairProcess(*v.outHpfL, *v.outHpfR, L, R, kN);
    if (v.limiter->enable != 0)
        OutputGuardProcess(*v.limiter, L, R, kN);
    const float out = v.outputGain;
    for (int32_t i = 0; i < kN; ++i) {
        L[i] *= 4.0f;
        R[i] *= 4.0f;
    }
    // The output gain follows the limiter, which therefore does not take it into account.
    Scale(L, out);
    Scale(R, out);
    return kQorOk;
}

} // namespace qortech
