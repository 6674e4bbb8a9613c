#include "dsp/lowvane.hpp"

#include "framework/channels.hpp"

#include <algorithm>
#include <cmath>

namespace qortech {

namespace {

// Per rate: for each speaker size (40 to 400 Hz) the low-pass (b, a),
// resonator 1 and resonator 2 (g, a1, a2); then the detector's attack and
// release.
const LowvaneRateTable kLowvaneTables[3] = {
    {32000,
     {
         {{0.00391164981f, 0.992176712f}, {0.00141760136f, 1.99616587f, -0.996228516f}, {0.010276556f, 1.98960912f, -0.989798069f}}, // 40 Hz
         {{0.00585605903f, 0.988287866f}, {0.0021241901f, 1.99420762f, -0.994348466f}, {0.015375983f, 1.98431194f, -0.984735847f}}, // 60 Hz
         {{0.00972234085f, 0.980555296f}, {0.00353340129f, 1.99020839f, -0.990598798f}, {0.0254968889f, 1.9735173f, -0.974688768f}}, // 100 Hz
         {{0.0145135354f, 0.970972955f}, {0.00528644538f, 1.98505676f, -0.985933185f}, {0.0380058885f, 1.95965314f, -0.962271929f}}, // 150 Hz
         {{0.019259274f, 0.961481452f}, {0.00702969404f, 1.97973752f, -0.98129189f}, {0.0503600724f, 1.94538486f, -0.95001024f}}, // 200 Hz
         {{0.0239604264f, 0.952079117f}, {0.00876284856f, 1.97425258f, -0.976675272f}, {0.0625624955f, 1.93072116f, -0.93790096f}}, // 250 Hz
         {{0.0286178421f, 0.942764342f}, {0.0175807308f, 1.96153212f, -0.965277672f}, {0.0506062247f, 1.93891943f, -0.946924925f}}, // 300 Hz
         {{0.0378047526f, 0.924390495f}, {0.0268927813f, 1.94786441f, -0.954511464f}, {0.0555267707f, 1.92850471f, -0.940552831f}}, // 400 Hz
     },
     0.855345309f, 0.999479294f},
    {44100,
     {
         {{0.00284142816f, 0.994317114f}, {0.00102917803f, 1.99722886f, -0.997261882f}, {0.00746739376f, 1.99248719f, -0.992586792f}}, // 40 Hz
         {{0.00425610971f, 0.991487801f}, {0.00154256029f, 1.99582171f, -0.995895922f}, {0.0111806924f, 1.98867691f, -0.988900602f}}, // 60 Hz
         {{0.00707352208f, 0.985852957f}, {0.00256723934f, 1.99296355f, -0.993169427f}, {0.0185660888f, 1.98095012f, -0.981569111f}}, // 100 Hz
         {{0.0105731105f, 0.978853762f}, {0.00384341669f, 1.98931062f, -0.989772975f}, {0.0277230442f, 1.9710933f, -0.972479582f}}, // 150 Hz
         {{0.0140483808f, 0.971903265f}, {0.00511410879f, 1.98556924f, -0.986389816f}, {0.0367985405f, 1.96101916f, -0.963472068f}}, // 200 Hz
         {{0.0174996722f, 0.965000629f}, {0.00637908047f, 1.98174047f, -0.983020306f}, {0.0457941443f, 1.95073056f, -0.954545081f}}, // 250 Hz
         {{0.0209273193f, 0.95814538f}, {0.0128186755f, 1.97270083f, -0.974682868f}, {0.0369946621f, 1.95695257f, -0.961200535f}}, // 300 Hz
         {{0.0277129859f, 0.944573998f}, {0.0196382292f, 1.96325934f, -0.966782391f}, {0.0406287163f, 1.95010281f, -0.956502736f}}, // 400 Hz
     },
     0.89281249f, 0.999622166f},
    {48000,
     {
         {{0.00261116377f, 0.994777679f}, {0.000945662614f, 1.99745619f, -0.997484088f}, {0.00686273957f, 1.99310303f, -0.99318707f}}, // 40 Hz
         {{0.00391164981f, 0.992176712f}, {0.00141746399f, 1.99616611f, -0.996228755f}, {0.0102769118f, 1.98960888f, -0.989797831f}}, // 60 Hz
         {{0.00650251843f, 0.986994982f}, {0.00235930714f, 1.99354887f, -0.993722677f}, {0.0170704518f, 1.98253095f, -0.983053863f}}, // 100 Hz
         {{0.00972234085f, 0.980555296f}, {0.00353261153f, 1.99020958f, -0.99059999f}, {0.0254993103f, 1.97351563f, -0.974687099f}}, // 150 Hz
         {{0.0129215643f, 0.974156857f}, {0.00470119808f, 1.98679566f, -0.987488687f}, {0.0338595025f, 1.96431577f, -0.966389477f}}, // 200 Hz
         {{0.0161004551f, 0.967799067f}, {0.00586484792f, 1.98330796f, -0.984389067f}, {0.0421523638f, 1.95493376f, -0.958159864f}}, // 250 Hz
         {{0.019259274f, 0.961481452f}, {0.0117893834f, 1.97504091f, -0.976715684f}, {0.0340431854f, 1.96070433f, -0.964295983f}}, // 300 Hz
         {{0.025517717f, 0.948964596f}, {0.0180672668f, 1.96646154f, -0.969439626f}, {0.0373946503f, 1.95455277f, -0.95996511f}}, // 400 Hz
     },
     0.901075125f, 0.999652863f},
};

// Internal chunk: the stages run stage by stage over at most this many frames.
constexpr uint32_t kChunk = 64;

const LowvaneSizeSet& SizeSet(const LowvaneRateTable& t, uint32_t code)
{
    return t.sizes[code < kLowvaneSizeCount ? code : 0];
}

// One step of the detector and gain law; returns the new gain.
inline float GainStep(float v, float gain, float ceiling)
{
    gain = gain + (0.71f - v * gain * v * gain * gain) * 0.02f;
    return gain > ceiling ? ceiling : gain;
}

inline float Envelope(float env, float e, float attack, float release)
{
    return e <= env ? e + (env - e) * release : e - (e - env) * attack;
}

// Stages 2 to 6 on one channel's summed signal t (in place): low-pass 1,
// removal from the channels, low-pass 2, then p = -(res1 + res2).
void FilterBand(const LowvaneSizeSet& set, LowvaneChannel& ch, float* t, float* p, uint32_t m)
{
    lowpass_process(set.lowPass, ch.lp2, t, t, m);
    float r2[kChunk];
    resonator_process(set.res1, ch.r1, t, p, m);
    resonator_process(set.res2, ch.r2, t, r2, m);
    for (uint32_t i = 0; i < m; ++i)
        p[i] = -(p[i] + r2[i]);
}

void FlushStep(LowvaneState& st, uint32_t words)
{
    if (st.flushIndex >= words)
        st.flushIndex = 0;
    float* cell = st.flush[st.flushIndex];
    if (std::fabs(*cell) < kDenormalFloor)
        *cell = 0.0f;
    if (++st.flushIndex >= words)
        st.flushIndex = 0;
}

} // namespace

const LowvaneRateTable& lowvane_rate_table(uint32_t rate)
{
    const uint32_t bucket = BucketSampleRate(rate);
    for (const LowvaneRateTable& t : kLowvaneTables)
        if (t.rate == bucket)
            return t;
    return kLowvaneTables[2];
}

void lowvane_load(LowvaneState& st, uint32_t rate, uint32_t speakerSize, float level)
{
    const LowvaneRateTable& t = lowvane_rate_table(rate);
    st.table = &t;
    st.attack = t.attack;
    st.release = t.release;
    for (LowvaneChannel& ch : st.ch)
        ch = LowvaneChannel{};
    st.gain = 0.0f;
    st.detectorScale = 0.0f;
    float** f = st.flush;
    for (LowvaneChannel& ch : st.ch) {
        *f++ = &ch.lp2.s;
        *f++ = &ch.r1.s0;
        *f++ = &ch.r1.s1;
        *f++ = &ch.r2.s0;
        *f++ = &ch.r2.s1;
    }
    st.flushIndex = 0;
    lowvane_set_level(st, level);
    lowvane_select_size(st, speakerSize);
}

void lowvane_select_size(LowvaneState& st, uint32_t speakerSize)
{
    if (st.table)
        st.selected = &SizeSet(*st.table, speakerSize);
}

void lowvane_set_level(LowvaneState& st, float level)
{
    st.gainCeiling = level * 6.0f + 2.0f;
}

void lowvane_set_detector_scale(LowvaneState& st, float scale)
{
    st.detectorScale = scale;
}

void lowvane_run(LowvaneState& st, float level, float* a, float* b, float* bass, uint32_t n)
{
    if (!st.table || !st.selected) {
        std::fill(bass, bass + n, 0.0f);
        return;
    }
    const LowvaneSizeSet& set = *st.selected;
    LowvaneChannel& ch = st.ch[0];
    const float attack = st.attack, release = st.release, ceiling = st.gainCeiling;
    const float scale = st.detectorScale;
    float env = ch.envelope, gain = st.gain;
    for (uint32_t pos = 0; pos < n; pos += kChunk) {
        const uint32_t m = std::min(kChunk, n - pos);
        float* pa = a + pos;
        float* pb = b + pos;
        float t[kChunk], p[kChunk];
        for (uint32_t i = 0; i < m; ++i)
            t[i] = pa[i] + pb[i];
        lowpass_process(set.lowPass, ch.lp1, t, t, m);
        for (uint32_t i = 0; i < m; ++i) {
            pa[i] = pa[i] - t[i];
            pb[i] = pb[i] - t[i];
        }
        FilterBand(set, ch, t, p, m);
        float* out = bass + pos;
        for (uint32_t i = 0; i < m; ++i) {
            const float x = p[i], y = t[i];
            env = Envelope(env, std::fabs(x), attack, release);
            float v = env;
            if (scale > 0.0f)
                v = v * scale;
            gain = GainStep(v, gain, ceiling);
            out[i] = (gain * x + 0.5f * y) * level;
        }
    }
    ch.envelope = env;
    st.gain = gain;
    FlushStep(st, 5);
}

void lowvane_run_pair(LowvaneState& st, float level, float* x0, float* x1, float* bass0, float* bass1, uint32_t n)
{
    if (!st.table || !st.selected) {
        std::fill(bass0, bass0 + n, 0.0f);
        std::fill(bass1, bass1 + n, 0.0f);
        return;
    }
    const LowvaneSizeSet& set = *st.selected;
    const float attack = st.attack, release = st.release, ceiling = st.gainCeiling;
    const float scale = st.detectorScale;
    float env0 = st.ch[0].envelope, env1 = st.ch[1].envelope, gain = st.gain;
    float* x[2] = {x0, x1};
    for (uint32_t pos = 0; pos < n; pos += kChunk) {
        const uint32_t m = std::min(kChunk, n - pos);
        float t[2][kChunk], p[2][kChunk];
        for (int k = 0; k < 2; ++k) {
            float* px = x[k] + pos;
            for (uint32_t i = 0; i < m; ++i)
                t[k][i] = 2.0f * px[i];
            lowpass_process(set.lowPass, st.ch[k].lp1, t[k], t[k], m);
            for (uint32_t i = 0; i < m; ++i)
                px[i] = px[i] - t[k][i];
            FilterBand(set, st.ch[k], t[k], p[k], m);
        }
        float* out0 = bass0 + pos;
        float* out1 = bass1 + pos;
        for (uint32_t i = 0; i < m; ++i) {
            env0 = Envelope(env0, std::fabs(p[0][i]), attack, release);
            env1 = Envelope(env1, std::fabs(p[1][i]), attack, release);
            float v = env0 > env1 ? env0 : env1;
            if (scale > 0.0f)
                v = v * scale;
            gain = GainStep(v, gain, ceiling);
            out0[i] = (gain * p[0][i] + 0.5f * t[0][i]) * level;
            out1[i] = (gain * p[1][i] + 0.5f * t[1][i]) * level;
        }
    }
    st.ch[0].envelope = env0;
    st.ch[1].envelope = env1;
    st.gain = gain;
    FlushStep(st, 10);
}

void lowvane_load(LowvaneRecord& rec, LowvaneState& storage, uint32_t rate)
{
    rec.state = &storage;
    lowvane_load(storage, rate, rec.speakerSize, rec.level);
}

void lowvane_select_speaker_size(LowvaneRecord& rec)
{
    if (rec.state)
        lowvane_select_size(*rec.state, rec.speakerSize);
}

void lowvane_apply_level(LowvaneRecord& rec)
{
    if (rec.state)
        lowvane_set_level(*rec.state, rec.level);
}

void lowvane_set_detector_scale(LowvaneRecord& rec, float scale)
{
    if (rec.state)
        lowvane_set_detector_scale(*rec.state, scale);
}

void lowvane_process(LowvaneRecord& rec, float* a, float* b, float* bass, uint32_t n)
{
    if (!rec.state) {
        std::fill(bass, bass + n, 0.0f);
        return;
    }
    lowvane_run(*rec.state, rec.level, a, b, bass, n);
}

} // namespace qortech
