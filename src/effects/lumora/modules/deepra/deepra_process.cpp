// Deepra's per-rate preparation, its custom-size design and its processing.
#include "deepra.hpp"
#include "deepra_tables.hpp"

#include "dsp/common.hpp"
#include "dsp/lanes.hpp"

#include <cmath>
#include <cstring>

namespace qortech {

namespace {

constexpr float kQuietRatio = 0.03164557f;                // -30 dB: the floor lies below peak x this
constexpr float kQuietRatio2 = kQuietRatio * kQuietRatio; // the floor's lowest start
// Both gain computers steer towards the point where the squared level times the cubed gain equals
// this.
constexpr float kTargetLevel = 0.71f;
// Share of the remaining error added to the gain at each sample.
constexpr float kGainStep = 0.02f;

// Filter and envelope histories decay towards zero without reaching it; cutting them to 0 keeps
// them out of the slow denormal range. A NaN fails the comparison and stays.
inline void FlushTiny(float& v)
{
    if (std::fabs(static_cast<double>(v)) < kStateFloor)
        v = 0.0f;
}

// The gain g kept within [0, ceiling]; NaN becomes 0. Above 0 this is the
// upper clamp alone; the lower one keeps a loud passage after a quiet one
// from throwing the cubic step below 0, where it alternates in sign.
inline float ClampGain(float g, float ceiling)
{
    g = g > 0.0f ? g : 0.0f;
    return g < ceiling ? g : ceiling;
}

// Feedback loop that rests where (drive * t)^2 * g^3 = 0.71. With drive 1, t = 1 settles near g =
// 0.89 and t = 0.1 near 4.14, so quiet bass is lifted more. At t = 0 the gain climbs by 0.0142 per
// sample until the ceiling stops it.
inline float SimpleGain(float& g, float t, float drive, float ceiling)
{
    const float v = drive * t * g;
    g = ClampGain(g + (kTargetLevel - v * v * g) * kGainStep, ceiling);
    return g;
}

// Takes one envelope value per sample, updates the held peak, the floor and the reciprocal in D,
// then moves g by one step. The order matters, because the gain step uses the peak and reciprocal
// of this same sample.
inline float AdaptiveGain(DeepraDetector& D, float& g, float e, float ceiling)
{
    if (e < D.lastEnvelope) { // falling: hold the level, then let the peak follow it
        // Keeps the highest envelope seen during the hold, which becomes the next held level when
        // the hold runs out.
        D.candidate = e > D.candidate ? e : D.candidate;
        if (++D.holdCount >= D.holdLimit) {
            const float floor316 = D.floor * 31.6f;
            // The peak comes down only if a quiet passage has armed it and the held level lies
            // between 31.6 times the floor and the peak. With peak 0.8, held level 0.4 and floor
            // 0.0001, the new peak is (0.8 + 0.4) / 2 = 0.6.
            if (D.armed != 0 && D.lastEnvelope < D.peak && floor316 < D.lastEnvelope) {
                const float low = floor316 * 31.6f;
                D.peak = (D.peak + (D.lastEnvelope > low ? D.lastEnvelope : low)) * 0.5f;
            }
            D.lastEnvelope = D.candidate;
            // Disarming ends the cycle: the peak cannot fall again, nor the floor move, until
            // another quiet rise arms the detector.
            D.armed = 0;
            D.candidate = 0.0f;
            D.holdCount = 0;
        }
    } else {
        D.lastEnvelope = e;
        D.candidate = 0.0f;
        D.holdCount = 0;
        // A louder envelope raises the peak at once; only the way down is held and averaged.
        D.peak = e > D.peak ? e : D.peak;
        // Moves the floor once per arming, halfway to the smaller of e and about a thousandth of
        // the peak. With peak 0.5, e = 0.01 is below the 0.0158 limit, so a floor of 1e-8 goes to
        // about 0.00025.
        if (D.armed == 0 && D.floor < e && e < D.peak * kQuietRatio) {
            const float start = D.peak * kQuietRatio2;
            const float low = e < start ? e : start;
            D.floor = (D.floor + (low > 1e-8f ? low : 1e-8f)) * 0.5f;
            D.armed = 1;
        }
    }
    // Follows 1 / peak without a division, one step per sample. If the peak jumps from 0.0316 to
    // 0.5, the first step turns negative, the lower clamp restarts it at 1, and it then runs 1.5,
    // 1.875, 1.992 towards 2.
    float r = D.reciprocal * (2.0f - D.reciprocal * D.peak); // Newton step towards 1 / peak
    r = r > 1.0f ? r : 1.0f;
    D.reciprocal = r < 4096.0f ? r : 4096.0f;
    float target, u;
    // True when e is at or below the geometric mean of floor and peak; comparing squares avoids
    // the root. There the target shrinks with e, so at e = 0 the gain can no longer rise, and
    // near-silence is not pumped up.
    if (e * e <= D.floor * D.peak) {
        target = kTargetLevel * e;
        u = D.floor;
    } else {
        target = kTargetLevel;
        // A peak under 1/3 is treated as 1/3, so u is about e for loud material and e / (3 * peak)
        // for soft. With peak and e both 0.1, u is about 0.33 and the gain settles near 1.86.
        const float p = D.peak > 1.0f / 3.0f ? D.peak : 1.0f / 3.0f;
        u = p * e * D.reciprocal;
    }
    g = ClampGain(g + (target - u * u * (g * g * g)) * kGainStep, ceiling);
    return g;
}

// Each coefficient is the share of the distance to e that remains after one sample: 0 jumps
// straight to e, and values near 1 follow slowly.
inline void EnvelopeStep(float& env, float e, float attack, float release)
{
    if (e <= env)
        env = e + (env - e) * release;
    else
        env = e - (e - env) * attack;
}

// Four resonators side by side: y = g*x + s1, s1 = c1*y + s2, s2 = c2*y - g*x.
struct Resonators {
    Lanes g, c1, c2, s1, s2;
    // Where Store writes each lane's history back. Load must run before Step and Store, since it
    // sets these pointers.
    float* state[4];
    float spare[4][2]; // the history of a lane without a section

    // A lane whose set is null runs silent coefficients.
    void Load(const float* const* sets, float* const* states)
    {
        float gv[4], c1v[4], c2v[4], s1v[4], s2v[4];
        for (int k = 0; k < 4; ++k) {
            const float* set = sets[k];
            gv[k] = set != nullptr ? set[0] : 0.0f;
            c1v[k] = set != nullptr ? set[1] : 0.0f;
            c2v[k] = set != nullptr ? set[2] : 0.0f;
            // An unused lane gets a place of its own in this object, so Store can write all four
            // lanes without a test. The object must therefore not be copied between Load and
            // Store.
            state[k] = states[k] != nullptr ? states[k] : spare[k];
            s1v[k] = states[k] != nullptr ? states[k][0] : 0.0f;
            s2v[k] = states[k] != nullptr ? states[k][1] : 0.0f;
        }
        g = lanes_load(gv);
        c1 = lanes_load(c1v);
        c2 = lanes_load(c2v);
        s1 = lanes_load(s1v);
        s2 = lanes_load(s2v);
    }
    Lanes Step(Lanes x)
    {
        const Lanes gx = g * x;
        // The order carries the delays: y needs the old s1, and s1 the old s2, so s2 has to be
        // updated last.
        const Lanes y = gx + s1;
        s1 = c1 * y + s2;
        s2 = c2 * y - gx;
        return y;
    }
    void Store()
    {
        float s1v[4], s2v[4];
        lanes_store(s1v, s1);
        lanes_store(s2v, s2);
        for (int k = 0; k < 4; ++k) {
            // Flushing here, once per block, keeps the test out of the sample loop.
            FlushTiny(s1v[k]);
            FlushTiny(s2v[k]);
            state[k][0] = s1v[k];
            state[k][1] = s2v[k];
        }
    }
};

// The low-pass pair of one size on two signals side by side: t through the
// first stage in place, X = t through the second, each signal with its own
// channel's histories (count 1 runs the first signal alone).
void LowPassStages(const float* lp, DeepraChannelState* const* c, float* const* t, float* const* X, int count,
                   int32_t n)
{
    const float a = lp[0], b = lp[1];
    // With count 1 the callers' arrays hold a single entry, so c[1] must not be read.
    float s1[2] = {c[0]->lp1, count > 1 ? c[1]->lp1 : 0.0f};
    float s2[2] = {c[0]->lp2, count > 1 ? c[1]->lp2 : 0.0f};
    for (int32_t i = 0; i < n; ++i) {
        for (int k = 0; k < 2; ++k) {
            if (k >= count)
                break;
            const float p = a * t[k][i];
            const float y1 = p + s1[k];
            // The history is built from this sample's output and input for use at the next sample.
            // The second stage takes y1 at once, so the pair adds no extra sample of delay.
            s1[k] = b * y1 + p;
            const float q = a * y1;
            const float y2 = q + s2[k];
            s2[k] = b * y2 + q;
            t[k][i] = y1;
            X[k][i] = y2;
        }
    }
    for (int k = 0; k < count; ++k) {
        FlushTiny(s1[k]);
        FlushTiny(s2[k]);
        c[k]->lp1 = s1[k];
        c[k]->lp2 = s2[k];
    }
}

// Splits each channel into an all-passed copy and a low band, runs the bands and the gain sample
// by sample, then mixes. Histories are copied to locals for the loop and written back afterwards.
void StereoCore(Deepra& d, float* L, float* R, int32_t n, float* scratch)
{
    DeepraState& st = *d.state;
    float* XL = scratch;
    float* XR = XL + n;
    float* YL = XR + n;
    float* YR = YL + n;
    float* G = YR + n;
    DeepraChannelState& cl = st.channel[0];
    DeepraChannelState& cr = st.channel[1];
    // T = 2x low-passed into X, and x = x - T: the input's first-order
    // all-pass, in phase with the bass path (T in the G and Y_L blocks).
    float* TL = G;
    // Borrowing these blocks keeps the scratch at 5n: both T signals are used up by the
    // subtraction below, before the main loop writes G and YL.
    float* TR = YL;
    for (int32_t i = 0; i < n; ++i) {
        // The factor 2 turns the subtraction into an all-pass: a low-pass with gain 1 at 0 Hz
        // gives x - 2x = -x there, and x unchanged at half the rate, where the low-pass is 0.
        TL[i] = 2.0f * L[i];
        TR[i] = 2.0f * R[i];
    }
    {
        DeepraChannelState* channels[2] = {&cl, &cr};
        float* t[2] = {TL, TR};
        float* X[2] = {XL, XR};
        LowPassStages(d.audioLowPass, channels, t, X, 2, n);
    }
    for (int32_t i = 0; i < n; ++i) {
        L[i] = L[i] - TL[i];
        R[i] = R[i] - TR[i];
    }

    // Lanes: left band1, right band1, left band2, right band2.
    Resonators audio;
    const float* audioSets[4] = {d.audioBand1, d.audioBand1, d.audioBand2, d.audioBand2};
    float* audioStates[4] = {cl.audioBand1, cr.audioBand1, cl.audioBand2, cr.audioBand2};
    audio.Load(audioSets, audioStates);
    const bool split = d.splitAnalysis != 0;
    Resonators analysis;
    // Without split the analysis lanes are neither loaded nor stored, so their histories wait
    // unchanged until split is switched on.
    if (split) {
        const float* sets[4] = {d.analysisBand1, d.analysisBand1, d.analysisBand2, d.analysisBand2};
        float* states[4] = {cl.analysisBand1, cr.analysisBand1, cl.analysisBand2, cr.analysisBand2};
        analysis.Load(sets, states);
    }
    DeepraDetector det = st.detector;
    float g = st.gain, envL = cl.envelope, envR = cr.envelope;
    const float attack = d.attack, release = d.release, ceiling = d.gainCeiling, drive = d.drive;
    const bool adaptive = d.adaptive != 0;
    for (int32_t i = 0; i < n; ++i) {
        const Lanes x = lanes(XL[i], XR[i], XL[i], XR[i]);
        const Lanes ya = audio.Step(x);
        const float yl = lane<0>(ya) + lane<2>(ya), yr = lane<1>(ya) + lane<3>(ya);
        float el = yl, er = yr;
        if (split) {
            const Lanes yn = analysis.Step(x);
            el = lane<0>(yn) + lane<2>(yn);
            er = lane<1>(yn) + lane<3>(yn);
        }
        EnvelopeStep(envL, std::fabs(el), attack, release);
        EnvelopeStep(envR, std::fabs(er), attack, release);
        // One gain from the louder channel serves both, so the balance between left and right is
        // kept.
        const float t = envL > envR ? envL : envR;
        G[i] = adaptive ? AdaptiveGain(det, g, t, ceiling) : SimpleGain(g, t, drive, ceiling);
        YL[i] = yl;
        YR[i] = yr;
    }
    audio.Store();
    if (split)
        analysis.Store();
    FlushTiny(envL);
    FlushTiny(envR);
    cl.envelope = envL;
    cr.envelope = envR;
    st.detector = det;
    st.gain = g;

    const float level = d.level;
    if (d.crossoverOff == 0) {
        for (int32_t i = 0; i < n; ++i) {
            // The 0.5 undoes the doubled input. At 0 Hz the bands give nothing, and with a
            // low-pass gain of 1 the all-passed -x and level * x add up: level 0.6 leaves -0.4x.
            L[i] = L[i] + level * (0.5f * XL[i] + G[i] * YL[i]);
            R[i] = R[i] + level * (0.5f * XR[i] + G[i] * YR[i]);
        }
    } else {
        for (int32_t i = 0; i < n; ++i) {
            XL[i] = level * (0.5f * XL[i] + G[i] * YL[i]);
            XR[i] = level * (0.5f * XR[i] + G[i] * YR[i]);
        }
    }
}

// Same path as StereoCore with one bass signal, using the left channel's histories; those of the
// right channel are left untouched.
void MonoCore(Deepra& d, float* L, float* R, int32_t n, float* scratch)
{
    DeepraState& st = *d.state;
    float* X = scratch;
    float* Y = X + 2 * n; // the second block stays unused, as the bass serves both channels
    float* G = Y + 2 * n;
    DeepraChannelState& c = st.channel[0];
    float* T = G;
    // The sum replaces StereoCore's doubling: for equal channels L + R is 2x, so subtracting T
    // gives the same all-pass.
    for (int32_t i = 0; i < n; ++i)
        T[i] = L[i] + R[i];
    {
        DeepraChannelState* channels[1] = {&c};
        float* t[1] = {T};
        float* Xs[1] = {X};
        LowPassStages(d.audioLowPass, channels, t, Xs, 1, n);
    }
    for (int32_t i = 0; i < n; ++i) {
        L[i] = L[i] - T[i];
        R[i] = R[i] - T[i];
    }
    // Lanes: audio band1, audio band2, then the analysis bands when split.
    const bool split = d.splitAnalysis != 0;
    Resonators bands;
    // Both band pairs fit into one set of four lanes here. Null entries keep the analysis lanes
    // silent, and Store then leaves the analysis histories as they were.
    const float* sets[4] = {d.audioBand1, d.audioBand2, split ? d.analysisBand1 : nullptr,
                            split ? d.analysisBand2 : nullptr};
    float* states[4] = {c.audioBand1, c.audioBand2, split ? c.analysisBand1 : nullptr,
                        split ? c.analysisBand2 : nullptr};
    bands.Load(sets, states);
    DeepraDetector det = st.detector;
    float g = st.gain, env = c.envelope;
    const float attack = d.attack, release = d.release, ceiling = d.gainCeiling, drive = d.drive;
    const bool adaptive = d.adaptive != 0;
    for (int32_t i = 0; i < n; ++i) {
        const Lanes y = bands.Step(splat(X[i]));
        const float ya = lane<0>(y) + lane<1>(y);
        const float e = split ? lane<2>(y) + lane<3>(y) : ya;
        EnvelopeStep(env, std::fabs(e), attack, release);
        G[i] = adaptive ? AdaptiveGain(det, g, env, ceiling) : SimpleGain(g, env, drive, ceiling);
        Y[i] = ya;
    }
    bands.Store();
    FlushTiny(env);
    c.envelope = env;
    st.detector = det;
    st.gain = g;

    const float level = d.level;
    // Finished in X first, because the same block is either added to both channels or delivered as
    // it stands.
    for (int32_t i = 0; i < n; ++i)
        X[i] = level * (0.5f * X[i] + G[i] * Y[i]);
    if (d.crossoverOff == 0) {
        for (int32_t i = 0; i < n; ++i) {
            L[i] = L[i] + X[i];
            R[i] = R[i] + X[i];
        }
    }
}

inline void Scale(float* x, int32_t n, float g)
{
    if (g != 1.0f)
        ScaleSamples(x, n, g);
}

} // namespace

int32_t DeepraPrepare(Deepra& d, uint32_t rate)
{
    // Cleared first and set again only at the end, so each early return leaves the module
    // unprepared, even if an earlier preparation had succeeded.
    d.rate = 0;
    const DeepraRateTables* t = DeepraTablesFor(rate);
    if (t == nullptr)
        return kQorInvalid;
    d.attack = t->attack;
    d.release = t->release;
    // Kept inside the detector state, which is why DeepraClearHistory saves it.
    d.state->detector.holdLimit = t->holdLimit;
    for (int32_t k = 0; k < kDeepraTableSizes; ++k) {
        d.sizeTable[k][0] = t->sizes[k];
        d.sizeTable[k][1] = t->sizes[k] + 2;
        d.sizeTable[k][2] = t->sizes[k] + 5;
    }
    if (d.customAudioHz > 0.0f)
        DesignDeepraCustomSize(d.customAudioHz, rate, d.customAudio);
    if (d.customAnalysisHz > 0.0f)
        DesignDeepraCustomSize(d.customAnalysisHz, rate, d.customAnalysis);
    // Has to follow the table fill: the setters copy pointers out of sizeTable, and would
    // otherwise keep those of the previous rate.
    if (DeepraSetAudioSize(d, d.audioSize) != kQorOk || DeepraSetAnalysisSize(d, d.analysisSize) != kQorOk)
        return kQorOutOfRange;
    d.rate = rate;
    return kQorOk;
}

// Writes the low-pass to out[0..1] and the two bands to out[2..4] and out[5..7], the offsets at
// which PointAtSize splits a set.
void DesignDeepraCustomSize(double f, uint32_t sampleRate, float out[kDeepraSetFloats])
{
    const double rate = sampleRate;
    const double pi = 3.14159265358979323846;
    // The low-pass: bilinear first order with its 3 dB corner at f.
    const double k = 2.0 * rate * std::sqrt(std::exp(0.6907755278982138) - 1.0);
    const double w = 2.0 * pi * f;
    // Together these give the low-pass a gain of 2a / (1 - b) = 1 at 0 Hz. For 100 Hz at 48000, a
    // is about 0.00652 and b about 0.98697.
    out[0] = static_cast<float>(w / (w + k));
    out[1] = static_cast<float>((k - w) / (w + k));
    struct Band {
        double centre, gainDb, q;
    };
    // Centres, gains and widths change at 275 Hz: a size of 100 puts the bands at 101 and 175 Hz,
    // a size of 300 at 315 and 462 Hz.
    const Band bands[2] = {f >= 275.0 ? Band{1.05 * f, 1.5, 1.77} : Band{1.01 * f, -2.5, 2.1},
                           f >= 275.0 ? Band{1.05 * f + 147.0, 5.4, 1.82} : Band{1.75 * f, 6.1, 1.34}};
    for (int b = 0; b < 2; ++b) {
        const Band& band = bands[b];
        // A two-pole resonator at the centre, scaled to the centre gain.
        const double theta = 2.0 * pi * band.centre / rate;
        // The pole radius, below 1 for a positive centre, so the resonator decays. A higher q
        // brings it closer to 1 and narrows the band.
        const double rho = std::exp(-pi * band.centre / (rate * band.q));
        // The root needs q above 0.5; the smallest in the table above is 1.34.
        const double c1 = 2.0 * rho * std::cos(theta * std::sqrt(1.0 - 1.0 / (4.0 * band.q * band.q)));
        const double c2 = -rho * rho;
        double cs = std::cos(theta);
        if (b == 0)
            cs = static_cast<float>(cs);
        const double sn = std::sqrt(1.0 - cs * cs);
        // z^-1 = cos - j sin, z^-2 = cos 2t - j sin 2t at the centre.
        const double c2t = 2.0 * cs * cs - 1.0, s2t = 2.0 * sn * cs;
        const double denRe = 1.0 - c1 * cs - c2 * c2t, denIm = c1 * sn + c2 * s2t;
        const double numRe = 1.0 - c2t, numIm = s2t;
        // Dividing by the unscaled response at the centre makes the magnitude there exactly the
        // wanted gain, about 2.02 for 6.1 dB. The minus sign matters: the all-pass has the phase
        // of the inverted low band, so bands with negative g reinforce it instead of cancelling
        // it.
        const double g = -std::pow(10.0, band.gainDb / 20.0) * std::hypot(denRe, denIm) / std::hypot(numRe, numIm);
        out[2 + 3 * b] = static_cast<float>(g);
        out[3 + 3 * b] = static_cast<float>(c1);
        out[4 + 3 * b] = static_cast<float>(c2);
    }
}

int32_t DeepraCore(Deepra& d, float* left, float* right, int32_t n, float* scratch)
{
    if (n < 1 || left == nullptr || right == nullptr || scratch == nullptr)
        return kQorOk;
    // The rate is tested besides the pointers because these can survive from an earlier
    // preparation when a later one fails. analysisLowPass is not needed, as both cores feed the
    // analysis bands from the audio low-pass.
    if (d.rate == 0 || d.state == nullptr || d.audioLowPass == nullptr || d.audioBand1 == nullptr ||
        d.audioBand2 == nullptr || d.analysisBand1 == nullptr || d.analysisBand2 == nullptr) {
        // Unprepared: the input passes, and no bass is delivered.
        if (d.crossoverOff != 0)
            std::memset(scratch, 0, static_cast<size_t>(2 * n) * sizeof(float));
        return kQorOk;
    }
    if (d.mode == 0)
        MonoCore(d, left, right, n, scratch);
    else
        StereoCore(d, left, right, n, scratch);
    return kQorOk;
}

int32_t DeepraProcess(Deepra& d, float* left, float* right, int32_t n, float* scratch)
{
    if (n < 1 || left == nullptr || right == nullptr || scratch == nullptr)
        return kQorOk;
    float g;
    // The core does not run while disabled, so filters, detector and gain resume from where they
    // stopped.
    if (d.enable == 0) {
        g = d.bypassGain;
        std::memset(scratch, 0, static_cast<size_t>(2 * n) * sizeof(float));
    } else {
        // Applied before the core, so the input gain also shifts the level the detector sees and
        // with it the automatic gain; outputGain has no such effect.
        Scale(left, n, d.inputGain);
        Scale(right, n, d.inputGain);
        DeepraCore(d, left, right, n, scratch);
        g = d.outputGain;
    }
    Scale(left, n, g);
    Scale(right, n, g);
    return kQorOk;
}

} // namespace qortech
