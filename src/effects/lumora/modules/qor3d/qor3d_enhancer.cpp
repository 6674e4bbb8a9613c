// Qor3D's per-rate preparation and its three modes.
#include "qor3d.hpp"
#include "qor3d_tables.hpp"

#include "dsp/common.hpp"
#include "dsp/phase_network.hpp"

#include <cstring>

namespace qortech {

namespace {

// These values are stored in historyPath, so they must stay distinct from its initial -1.
enum Path : int32_t { kMonoPath = 0, kSingleSpeakerPath = 1, kStereoPath = 2 };

// Single speaker runs the stereo path when the variant's high bit is set;
// modes above 2 (never accepted by the setter) run the stereo path too.
Path PathOf(const Qor3D& q)
{
    const uint32_t mode = static_cast<uint32_t>(q.mode);
    if (mode == 0)
        return kMonoPath;
    if (mode == 1 && q.variantHigh == 0)
        return kSingleSpeakerPath;
    return kStereoPath;
}

// History: space filter 0-1, shelf 2.
void Stereo(const Qor3D& q, float* L, float* R, int32_t n, float* X)
{
    float* st = q.state;
    // The difference goes to scratch because L and R must keep the input until the sum is formed
    // in the last loop.
    for (int32_t i = 0; i < n; ++i)
        X[i] = L[i] - R[i];
    BiquadTdf2(X, n, q.spaceFilter, st);
    FirstOrderTdf2(X, n, q.diffShelf, st + 2);
    const float center = q.center, space = q.space;
    for (int32_t i = 0; i < n; ++i) {
        // Taken before L is overwritten. If the filters passed the difference unchanged, center
        // 0.5 and space 0.8 would turn L = 1, R = 0 into 1.3 and -0.3.
        const float s = L[i] + R[i];
        L[i] = center * s + space * X[i];
        R[i] = center * s - space * X[i];
    }
}

// History: sum all-pass 0, bands 1-2, 3-4, 5-6. The sum runs in L, the
// third band in R.
void SingleSpeaker(const Qor3D& q, float* L, float* R, int32_t n, float* X, float* Y)
{
    float* st = q.state;
    for (int32_t i = 0; i < n; ++i) {
        // Each band filters in place and so needs its own copy of the difference. Using R for the
        // third keeps the scratch within 2 * n floats.
        const float d = L[i] - R[i];
        L[i] = L[i] + R[i];
        R[i] = d;
        X[i] = d;
        Y[i] = d;
    }
    FirstOrderTdf2(L, n, q.sumAllpass, st);
    BiquadTdf2(X, n, q.band1, st + 1);
    BiquadTdf2(Y, n, q.band2, st + 3);
    BiquadTdf2(R, n, q.band3, st + 5);
    const float space = q.space;
    for (int32_t i = 0; i < n; ++i) {
        // The sum enters at unity; center has no effect on this path.
        const float v = space * (X[i] + Y[i] + R[i]) + L[i];
        L[i] = v;
        R[i] = v;
    }
}

// History: left network 0-2, right network 3-5, space filter 6-7, shelf 8.
void Mono(const Qor3D& q, float* L, float* R, int32_t n, float* X)
{
    float* st = q.state;
    // Nothing is mixed down first: the left network reads L and the right one reads R, each with
    // three history floats of its own.
    PhaseNetworkRun(kMonoPhaseLeft, st, L, n);
    PhaseNetworkRun(kMonoPhaseRight, st + 3, R, n);
    for (int32_t i = 0; i < n; ++i) {
        // R keeps the inverted network output unfiltered, while its copy in X goes through the
        // space filter and the shelf.
        R[i] = -R[i];
        X[i] = R[i];
    }
    BiquadTdf2(X, n, q.spaceFilter, st + 6);
    FirstOrderTdf2(X, n, q.diffShelf, st + 8);
    const float space = q.space;
    for (int32_t i = 0; i < n; ++i) {
        // The outputs are l + t and l - t, so t cancels when they are added and 2 * l remains.
        // With space 0, t is just the inverted right network output.
        const float t = space * X[i] + R[i];
        const float l = L[i];
        L[i] = l + t;
        R[i] = l - t;
    }
}

inline void Scale(float* x, int32_t n, float g)
{
    if (g != 1.0f)
        ScaleSamples(x, n, g);
}

} // namespace

int32_t Qor3DPrepare(Qor3D& q, uint32_t rate)
{
    // Cleared first, so that a failed preparation leaves the module passing its input instead of
    // running on the previous rate's sections.
    q.rate = 0;
    const Qor3DRateTables* t = Qor3DTablesFor(rate);
    if (t == nullptr || q.state == nullptr)
        return kQorInvalid;
    q.variant0 = t->variants[0];
    q.variant1 = t->variants[1];
    q.variant2 = t->variants[2];
    q.variant3 = t->variants[3];
    const float* variants[4] = {q.variant0, q.variant1, q.variant2, q.variant3};
    // The two flags form an index from 0 to 3: the defaults, high 0 and low 1, pick variant1.
    q.spaceFilter = variants[(q.variantHigh != 0 ? 2 : 0) + (q.variantLow != 0 ? 1 : 0)];
    q.diffShelf = t->diffShelf;
    q.sumAllpass = t->sumAllpass;
    q.band1 = t->bands[0];
    q.band2 = t->bands[1];
    q.band3 = t->bands[2];
    std::memset(q.state, 0, kQor3DStateFloats * sizeof(float));
    // Recorded with the fresh history, so the first block clears again only if the path has
    // changed since.
    q.historyPath = PathOf(q);
    q.rate = rate;
    return kQorOk;
}

int32_t Qor3DProcess(Qor3D& q, const float* inLeft, const float* inRight, float* outLeft, float* outRight, int32_t n,
                     float* scratch)
{
    if (n < 1 || inLeft == nullptr || inRight == nullptr || outLeft == nullptr || outRight == nullptr)
        return kQorOk;
    // All later steps work in place on the outputs. The left copy comes first, so outLeft must not
    // be the inRight buffer, or the right input would be lost before it is read.
    CopySamples(inLeft, outLeft, n);
    CopySamples(inRight, outRight, n);
    if (q.enable == 0) {
        Scale(outLeft, n, q.bypassGain);
        Scale(outRight, n, q.bypassGain);
        return kQorOk;
    }
    // Neither input nor output gain applies on this exit. The disabled case is handled earlier, so
    // the bypass gain works even when unprepared.
    if (q.rate == 0 || scratch == nullptr)
        return kQorOk; // unprepared: the input passes
    Scale(outLeft, n, q.inputGain);
    Scale(outRight, n, q.inputGain);
    const Path path = PathOf(q);
    // The paths lay out the same floats differently: the first one belongs to the space filter in
    // stereo, the sum all-pass in single speaker and the left network in mono. Values left by
    // another path would feed the wrong filter.
    if (path != q.historyPath) {
        std::memset(q.state, 0, kQor3DStateFloats * sizeof(float));
        q.historyPath = path;
    }
    switch (path) {
    case kMonoPath: Mono(q, outLeft, outRight, n, scratch); break;
    // The one path that uses both halves of the scratch.
    case kSingleSpeakerPath: SingleSpeaker(q, outLeft, outRight, n, scratch, scratch + n); break;
    case kStereoPath: Stereo(q, outLeft, outRight, n, scratch); break;
    }
    Scale(outLeft, n, q.outputGain);
    Scale(outRight, n, q.outputGain);
    return kQorOk;
}

} // namespace qortech
