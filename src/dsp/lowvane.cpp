/*
 * Takes the low band out of a channel pair and builds a bass signal from it, with a feedback gain
 * holding the level of the resonant part. A load links the state to a constant coefficient table,
 * clears it and fills the flush list; the setters then change only the size link, the gain ceiling
 * or the detector scale. A run copies the state into a runner, passes the samples through it,
 * stores it back and ends with one flush step. The record functions forward to the state functions
 * once a state is linked.
 */
#include "dsp/lowvane.hpp"

#include "framework/channels.hpp"

#include <algorithm>

namespace qortech {

namespace {

// Per rate: for each speaker size (40 to 400 Hz) the low-pass (b, a),
// resonator 1 and resonator 2 (g, a1, a2); then the detector's attack and
// release.
const LowvaneRateTable kLowvaneTables[3] = {
    {32000,
     {
         {{0.00391164981f, 0.992176712f},
          {0.00141760136f, 1.99616587f, -0.996228516f},
          {0.010276556f, 1.98960912f, -0.989798069f}}, // 40 Hz
         {{0.00585605903f, 0.988287866f},
          {0.0021241901f, 1.99420762f, -0.994348466f},
          {0.015375983f, 1.98431194f, -0.984735847f}}, // 60 Hz
         {{0.00972234085f, 0.980555296f},
          {0.00353340129f, 1.99020839f, -0.990598798f},
          {0.0254968889f, 1.9735173f, -0.974688768f}}, // 100 Hz
         {{0.0145135354f, 0.970972955f},
          {0.00528644538f, 1.98505676f, -0.985933185f},
          {0.0380058885f, 1.95965314f, -0.962271929f}}, // 150 Hz
         {{0.019259274f, 0.961481452f},
          {0.00702969404f, 1.97973752f, -0.98129189f},
          {0.0503600724f, 1.94538486f, -0.95001024f}}, // 200 Hz
         {{0.0239604264f, 0.952079117f},
          {0.00876284856f, 1.97425258f, -0.976675272f},
          {0.0625624955f, 1.93072116f, -0.93790096f}}, // 250 Hz
         {{0.0286178421f, 0.942764342f},
          {0.0175807308f, 1.96153212f, -0.965277672f},
          {0.0506062247f, 1.93891943f, -0.946924925f}}, // 300 Hz
         {{0.0378047526f, 0.924390495f},
          {0.0268927813f, 1.94786441f, -0.954511464f},
          {0.0555267707f, 1.92850471f, -0.940552831f}}, // 400 Hz
     },
     0.855345309f,
     0.999479294f},
    {44100,
     {
         {{0.00284142816f, 0.994317114f},
          {0.00102917803f, 1.99722886f, -0.997261882f},
          {0.00746739376f, 1.99248719f, -0.992586792f}}, // 40 Hz
         {{0.00425610971f, 0.991487801f},
          {0.00154256029f, 1.99582171f, -0.995895922f},
          {0.0111806924f, 1.98867691f, -0.988900602f}}, // 60 Hz
         {{0.00707352208f, 0.985852957f},
          {0.00256723934f, 1.99296355f, -0.993169427f},
          {0.0185660888f, 1.98095012f, -0.981569111f}}, // 100 Hz
         {{0.0105731105f, 0.978853762f},
          {0.00384341669f, 1.98931062f, -0.989772975f},
          {0.0277230442f, 1.9710933f, -0.972479582f}}, // 150 Hz
         {{0.0140483808f, 0.971903265f},
          {0.00511410879f, 1.98556924f, -0.986389816f},
          {0.0367985405f, 1.96101916f, -0.963472068f}}, // 200 Hz
         {{0.0174996722f, 0.965000629f},
          {0.00637908047f, 1.98174047f, -0.983020306f},
          {0.0457941443f, 1.95073056f, -0.954545081f}}, // 250 Hz
         {{0.0209273193f, 0.95814538f},
          {0.0128186755f, 1.97270083f, -0.974682868f},
          {0.0369946621f, 1.95695257f, -0.961200535f}}, // 300 Hz
         {{0.0277129859f, 0.944573998f},
          {0.0196382292f, 1.96325934f, -0.966782391f},
          {0.0406287163f, 1.95010281f, -0.956502736f}}, // 400 Hz
     },
     0.89281249f,
     0.999622166f},
    {48000,
     {
         {{0.00261116377f, 0.994777679f},
          {0.000945662614f, 1.99745619f, -0.997484088f},
          {0.00686273957f, 1.99310303f, -0.99318707f}}, // 40 Hz
         {{0.00391164981f, 0.992176712f},
          {0.00141746399f, 1.99616611f, -0.996228755f},
          {0.0102769118f, 1.98960888f, -0.989797831f}}, // 60 Hz
         {{0.00650251843f, 0.986994982f},
          {0.00235930714f, 1.99354887f, -0.993722677f},
          {0.0170704518f, 1.98253095f, -0.983053863f}}, // 100 Hz
         {{0.00972234085f, 0.980555296f},
          {0.00353261153f, 1.99020958f, -0.99059999f},
          {0.0254993103f, 1.97351563f, -0.974687099f}}, // 150 Hz
         {{0.0129215643f, 0.974156857f},
          {0.00470119808f, 1.98679566f, -0.987488687f},
          {0.0338595025f, 1.96431577f, -0.966389477f}}, // 200 Hz
         {{0.0161004551f, 0.967799067f},
          {0.00586484792f, 1.98330796f, -0.984389067f},
          {0.0421523638f, 1.95493376f, -0.958159864f}}, // 250 Hz
         {{0.019259274f, 0.961481452f},
          {0.0117893834f, 1.97504091f, -0.976715684f},
          {0.0340431854f, 1.96070433f, -0.964295983f}}, // 300 Hz
         {{0.025517717f, 0.948964596f},
          {0.0180672668f, 1.96646154f, -0.969439626f},
          {0.0373946503f, 1.95455277f, -0.95996511f}}, // 400 Hz
     },
     0.901075125f,
     0.999652863f},
};

// The caller keeps the address of the result, which stays valid because the tables have static
// storage. Codes are unsigned, so one comparison covers the range: 7 gives the 400 Hz set, 8 falls
// back to entry 0, the 40 Hz set.
const LowvaneSizeSet& SizeSet(const LowvaneRateTable& t, uint32_t code)
{
    return t.sizes[code < kLowvaneSizeCount ? code : 0];
}

} // namespace

const LowvaneRateTable& lowvane_rate_table(uint32_t rate)
{
    const uint32_t bucket = BucketSampleRate(rate);
    for (const LowvaneRateTable& t : kLowvaneTables)
        if (t.rate == bucket)
            return t;
    // Reached only if the bucket equals none of the three table rates; the 48000 Hz table then
    // serves.
    return kLowvaneTables[2];
}

void lowvane_load(LowvaneState& st, uint32_t rate, uint32_t speakerSize, float level)
{
    const LowvaneRateTable& t = lowvane_rate_table(rate);
    st.table = &t;
    // Both factors are the share of the old distance kept per sample, so the smaller one reacts
    // faster. At 48000 Hz a band magnitude stepping from 0 to 1 lifts the envelope to about 0.099
    // in one sample, while after the band falls silent the envelope needs about 1996 samples to
    // halve.
    st.attack = t.attack;
    st.release = t.release;
    for (LowvaneChannel& ch : st.ch)
        ch = LowvaneChannel{};
    // Gain and detector scale have no initial value in the struct, so they are undefined until
    // this point. A reload also drops a scale set earlier, which then has to be set again.
    st.gain = 0.0f;
    st.detectorScale = 0.0f;
    denormal_sweep_clear(st.sweep);
    // The words of ch[0] go first because the one-channel form limits its flush step to the first
    // five entries. The list holds addresses inside st, so a loaded state must stay where it is.
    for (LowvaneChannel& ch : st.ch)
        for (float* cell : {&ch.lp2.s, &ch.r1.s0, &ch.r1.s1, &ch.r2.s0, &ch.r2.s1})
            denormal_sweep_add(st.sweep, cell);
    lowvane_set_level(st, level);
    lowvane_select_size(st, speakerSize);
}

void lowvane_select_size(LowvaneState& st, uint32_t speakerSize)
{
    if (st.table)
        st.selected = &SizeSet(*st.table, speakerSize);
}

// The gain comes to rest where v * v * gain * gain * gain equals 0.71, v being the detector value,
// unless the ceiling stops it first. At level 0.5 the ceiling is 5: v = 0.1 settles near 4.14,
// while with v = 0 the gain climbs 0.0142 a sample and gets from 0 to the ceiling in about 352
// samples.
void lowvane_set_level(LowvaneState& st, float level) { st.gainCeiling = level * 6.0f + 2.0f; }

void lowvane_set_detector_scale(LowvaneState& st, float scale) { st.detectorScale = scale; }

// The stages of the algorithm run fused, one sample at a time through all of
// them (each sample sees the same operations in the same order as stage by
// stage over the block), so their independent recursions overlap.
void lowvane_run(LowvaneState& st, float level, float* a, float* b, float* bass, uint32_t n)
{
    if (!lowvane_ready(st)) {
        std::fill(bass, bass + n, 0.0f);
        return;
    }
    LowvaneRunner run(st, level);
    if (run.scaled)
        for (uint32_t i = 0; i < n; ++i)
            bass[i] = run.Step<true>(a[i], b[i]);
    else
        for (uint32_t i = 0; i < n; ++i)
            bass[i] = run.Step<false>(a[i], b[i]);
    run.Store(st);
    lowvane_end_block(st);
}

void lowvane_run_pair(LowvaneState& st, float level, float* x0, float* x1, float* bass0, float* bass1, uint32_t n)
{
    if (!lowvane_ready(st)) {
        std::fill(bass0, bass0 + n, 0.0f);
        std::fill(bass1, bass1 + n, 0.0f);
        return;
    }
    LowvanePairRunner run(st, level);
    for (uint32_t i = 0; i < n; ++i) {
        Lanes x = lanes(x0[i], x1[i]);
        // The runner doubles each channel, so 0.3 is filtered as 0.6, just as a one-channel pair
        // of 0.3 and 0.3 would be after its sum. The call also takes the low band out of x, so x
        // may be written back only after it.
        const Lanes bass = run(x);
        x0[i] = lane<0>(x);
        x1[i] = lane<1>(x);
        bass0[i] = lane<0>(bass);
        bass1[i] = lane<1>(bass);
    }
    run.Store(st);
    lowvane_end_pair_block(st);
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

// rec.level acts in two places: lowvane_process reads it at each call as the output scale, but the
// gain ceiling follows it only here or on a load. Changing the field alone leaves the old ceiling
// in force.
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
