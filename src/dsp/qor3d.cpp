/*
 * Turns a stereo pair into a wider or re-rendered one, in place, a block at a time. Loading a
 * record links it to its state, picks the coefficients for the rate and clears the filter
 * histories; until then processing returns at once. Each block then goes to one branch chosen by
 * mode and output type, which works on local copies of the histories and writes them back at the
 * end. The space factor and side selection are cached in the state, so record changes need their
 * setter functions.
 */
#include "dsp/qor3d.hpp"

#include "framework/channels.hpp"

#include <algorithm>

namespace qortech {

namespace {

// Per rate: side sets (headphone high, headphone low, speakers high,
// speakers low), side all-pass, single-speaker sum, single-speaker biquads.
const Qor3DRateTable kQor3DTables[3] = {
    {32000,
     {{-0.780161619f, 1.05997288f, 1.22484255f, -0.0946976542f, -0.561906278f},
      {-0.347641766f, 1.05997288f, 0.37692979f, -0.0946976542f, -0.14649497f},
      {-1.62673604f, 1.05997288f, 2.55223083f, -0.0946976542f, -1.03367174f},
      {-0.857594907f, 1.05997288f, 1.04447424f, -0.0946976542f, -0.295020938f}},
     {-0.998876274f, 0.990619361f},
     {0.300882578f, 0.300882578f},
     {{0.119021058f, 1.44765007f, 0.0f, -0.889911413f, -0.119021058f},
      {0.307636648f, 0.946602583f, 0.0f, -0.7154513f, -0.307636648f},
      {0.240337744f, 0.138432741f, 0.0f, -0.777699471f, -0.240337744f}}},
    {44100,
     {{-0.867702544f, 1.26676118f, 1.48961961f, -0.28657338f, -0.688897192f},
      {-0.357208401f, 1.26676118f, 0.483374327f, -0.28657338f, -0.193134591f},
      {-1.79940021f, 1.26676118f, 3.06211901f, -0.28657338f, -1.3245312f},
      {-0.89159888f, 1.26676118f, 1.27279317f, -0.28657338f, -0.442984313f}},
     {-0.999184489f, 0.993184447f},
     {0.455683231f, 0.455683231f},
     {{0.0876438394f, 1.67787313f, 0.0f, -0.918933749f, -0.0876438394f},
      {0.231405243f, 1.34779882f, 0.0f, -0.785961568f, -0.231405243f},
      {0.179475933f, 0.859161615f, 0.0f, -0.833993614f, -0.179475933f}}},
    {48000,
     {{-0.887783647f, 1.31361115f, 1.54899025f, -0.330681711f, -0.718936026f},
      {-0.359561265f, 1.31361115f, 0.506576538f, -0.330681711f, -0.204734549f},
      {-1.83879018f, 1.31361115f, 3.17756891f, -0.330681711f, -1.39205432f},
      {-0.899463177f, 1.31361115f, 1.3239224f, -0.330681711f, -0.477715313f}},
     {-0.99925071f, 0.993736446f},
     {0.49127537f, 0.49127537f},
     {{0.0807816312f, 1.72044361f, 0.0f, -0.925280988f, -0.0807816312f},
      {0.214324757f, 1.42612374f, 0.0f, -0.801760197f, -0.214324757f},
      {0.165947989f, 1.00507116f, 0.0f, -0.846506298f, -0.165947989f}}},
};

// Each branch runs its sections fused, one sample at a time through all of
// them (the same operations in the same order as section by section over the
// block), with coefficients and states in locals.

void StereoBranch(Qor3DState& st, const BiquadSection& sideSet, float s, float c, float* L, float* R, uint32_t n)
{
    Qor3DStereoRunner run(st, sideSet, s, c);
    for (uint32_t i = 0; i < n; ++i)
        run(L[i], R[i]);
    // The runner filtered with its own copies, so without this the next block would restart from
    // the old histories.
    run.Store(st);
}

// Filters left through two all-passes and right through one, scales both by the cached space
// factor, then adds the scaled difference to one side and takes it from the other. The difference
// cancels in L + R: with b = 0.5, a = 0.25 and s = 0.4, d is 0.251, giving 0.751 and -0.001, which
// still sum to 0.75.
void ExtremeBranch(Qor3DState& st, float s, float* L, float* R, uint32_t n)
{
    const AllPassSection p2 = kQor3DAllPass[1], p3 = kQor3DAllPass[2], p6 = kQor3DAllPass[5];
    AllPassState s2 = st.allPass[1], s3 = st.allPass[2], s6 = st.allPass[5];
    // This comes from the state while s is an argument, so a direct caller of qor3d_render must
    // have set spaceFactor to match its space.
    const float k = st.spaceFactor;
    for (uint32_t i = 0; i < n; ++i) {
        const float l = allpass_step(p3, s3, allpass_step(p2, s2, L[i]));
        const float r = allpass_step(p6, s6, R[i]);
        const float a = k * r;
        const float b = k * l;
        const float d = (b - a) * s * 2.51f;
        L[i] = d + b;
        R[i] = a - d;
    }
    st.allPass[1] = s2;
    st.allPass[2] = s3;
    st.allPass[5] = s6;
}

// Feeds the difference to three filters in parallel, not in a chain, and adds their scaled sum to
// the filtered L + R. Both outputs get the same value, so the difference content is heard even
// from one speaker.
void SingleSpeakerBranch(Qor3DState& st, float s, float* L, float* R, uint32_t n)
{
    const NegFeedSection sum = st.table->singleSum;
    const BiquadSection q1 = st.table->singleSide[0], q2 = st.table->singleSide[1], q3 = st.table->singleSide[2];
    NegFeedState c0 = st.singleSum;
    BiquadState b1 = st.singleSide[0], b2 = st.singleSide[1], b3 = st.singleSide[2];
    for (uint32_t i = 0; i < n; ++i) {
        const float l = L[i], r = R[i];
        const float M = negfeed_step(sum, c0, l + r);
        const float S = l - r;
        const float x2 = biquad_step(q1, b1, S);
        const float x3 = biquad_step(q2, b2, S);
        const float x4 = biquad_step(q3, b3, S);
        const float v = (x3 + x2 + x4) * s + M;
        L[i] = v;
        R[i] = v;
    }
    st.singleSum = c0;
    st.singleSide[0] = b1;
    st.singleSide[1] = b2;
    st.singleSide[2] = b3;
}

// Runs left through P1 to P3 and right through P4 to P6 with its sign turned, then adds a filtered
// copy of the right path to itself. The result t enters the outputs with opposite signs, so their
// sum is 2l: l = 0.5 and t = 0.25 give 0.75 and 0.25.
void MonoBranch(Qor3DState& st, const BiquadSection& sideSet, float s, float* L, float* R, uint32_t n)
{
    const AllPassSection p1 = kQor3DAllPass[0], p2 = kQor3DAllPass[1], p3 = kQor3DAllPass[2];
    const AllPassSection p4 = kQor3DAllPass[3], p5 = kQor3DAllPass[4], p6 = kQor3DAllPass[5];
    const BiquadSection side = sideSet;
    const AllPassSection sideAp = st.table->sideAllPass;
    AllPassState s1 = st.allPass[0], s2 = st.allPass[1], s3 = st.allPass[2];
    AllPassState s4 = st.allPass[3], s5 = st.allPass[4], s6 = st.allPass[5];
    // StereoBranch uses these same side histories, and ExtremeBranch shares P2, P3 and P6; a mode
    // change carries them over uncleared.
    BiquadState b = st.side;
    AllPassState a = st.sideAllPass;
    for (uint32_t i = 0; i < n; ++i) {
        const float l = allpass_step(p3, s3, allpass_step(p2, s2, allpass_step(p1, s1, L[i])));
        const float r = -allpass_step(p6, s6, allpass_step(p5, s5, allpass_step(p4, s4, R[i])));
        const float f = allpass_step(sideAp, a, biquad_step(side, b, r));
        const float t = f * s + r;
        L[i] = l + t;
        R[i] = l - t;
    }
    st.allPass[0] = s1;
    st.allPass[1] = s2;
    st.allPass[2] = s3;
    st.allPass[3] = s4;
    st.allPass[4] = s5;
    st.allPass[5] = s6;
    st.side = b;
    st.sideAllPass = a;
}

} // namespace

// The order matters: MonoBranch takes the first three for left and the last three for right, while
// ExtremeBranch picks indices 1, 2 and 5.
const AllPassSection kQor3DAllPass[6] = {
    {-0.971839905f, 0.97183609f}, {-0.785430908f, 0.785429001f}, {0.54309845f, -0.543100357f},
    {-0.99288559f, 0.992883682f}, {-0.917785645f, 0.91778183f},  {-0.469726562f, 0.469724655f},
};

const Qor3DRateTable& qor3d_rate_table(uint32_t rate)
{
    const uint32_t bucket = BucketSampleRate(rate);
    for (const Qor3DRateTable& t : kQor3DTables)
        if (t.rate == bucket)
            return t;
    // A bucket with no entry gets the 48000 table, so the returned reference is valid for every
    // rate.
    return kQor3DTables[2];
}

void qor3d_load(Qor3DRecord& rec, Qor3DState& st, uint32_t rate)
{
    // The link must come first, since the two calls at the end return early without it.
    rec.state = &st;
    st.table = &qor3d_rate_table(rate);
    st.side = BiquadState{0.0f, 0.0f};
    st.sideAllPass = AllPassState{0.0f};
    st.singleSum = NegFeedState{0.0f};
    for (AllPassState& p : st.allPass)
        p = AllPassState{0.0f};
    for (BiquadState& b : st.singleSide)
        b = BiquadState{0.0f, 0.0f};
    // Clearing first keeps a reload from adding the cells twice. The 4 + 6 + 6 cells added below
    // fill kQor3DFlushWords exactly, so a new filter word needs a larger count.
    denormal_sweep_clear(st.sweep);
    for (float* cell : {&st.side.s0, &st.side.s1, &st.sideAllPass.s, &st.singleSum.s})
        denormal_sweep_add(st.sweep, cell);
    for (AllPassState& p : st.allPass)
        denormal_sweep_add(st.sweep, &p.s);
    for (BiquadState& b : st.singleSide) {
        denormal_sweep_add(st.sweep, &b.s0);
        denormal_sweep_add(st.sweep, &b.s1);
    }
    // A blob's high-bitrate word outside 0/1 keeps the selection; a state
    // that never had one starts on the high-bitrate set of its output type.
    if (st.sideIndex >= kQor3DSideSetCount)
        st.sideIndex = rec.headphone ? kQor3DHeadphoneHigh : kQor3DSpeakersHigh;
    // Selecting last lets a highBitrate of 0 or 1 replace the default chosen above.
    qor3d_apply_space(rec);
    qor3d_select_side_set(rec);
}

void qor3d_select_side_set(Qor3DRecord& rec)
{
    if (!rec.state || rec.highBitrate > 1)
        return;
    const bool high = rec.highBitrate == 1;
    if (rec.headphone)
        rec.state->sideIndex = high ? kQor3DHeadphoneHigh : kQor3DHeadphoneLow;
    else
        rec.state->sideIndex = high ? kQor3DSpeakersHigh : kQor3DSpeakersLow;
}

// Must be called after each change of space: the processing code reads rec.space directly but
// takes the factor from here. A space of 0.5 gives 0.0395 + 0.685 = 0.7245.
void qor3d_apply_space(Qor3DRecord& rec)
{
    if (!rec.state)
        return;
    rec.state->spaceFactor = qor3d_space_factor(rec.space);
}

const BiquadSection* qor3d_side_set(const Qor3DState& st)
{
    if (!st.table || st.sideIndex >= kQor3DSideSetCount)
        return nullptr;
    return &st.table->side[st.sideIndex];
}

void qor3d_process(Qor3DRecord& rec, float* L, float* R, uint32_t n)
{
    if (!rec.state)
        return;
    Qor3DState& st = *rec.state;
    const BiquadSection* side = qor3d_side_set(st);
    if (!side)
        return;
    // An unknown mode renders nothing, yet the flush step after it still runs.
    qor3d_render(st, *side, rec.mode, rec.headphone != 0, rec.space, rec.centre, L, R, n);
    denormal_sweep_step(st.sweep);
}

void qor3d_render(Qor3DState& st, const BiquadSection& side, uint32_t mode, bool headphone, float space, float centre,
                  float* L, float* R, uint32_t n)
{
    const float s = space, c = centre;
    // This test has to come first, or headphones with mode 3 would reach ExtremeBranch. Only the
    // Stereo branch uses centre, and only Stereo and Mono use the side set.
    if (qor3d_stereo_branch(mode, headphone))
        StereoBranch(st, side, s, c, L, R, n);
    else if (mode == kQor3DExtreme)
        ExtremeBranch(st, s, L, R, n);
    else if (mode == kQor3DSingleSpeaker)
        SingleSpeakerBranch(st, s, L, R, n);
    else if (mode == kQor3DMono)
        MonoBranch(st, side, s, L, R, n);
}

} // namespace qortech
