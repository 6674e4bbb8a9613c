/*
 * Derives two outputs from one input by filtering two scaled copies differently and mixing them as
 * sum and difference. The reset must come before the first enabled block, since it supplies the
 * coefficients and the sweep list used there.
 */
#include "dsp/center_spreader.hpp"

namespace qortech {

const AllPassSection kCenterSpreaderAllPass[6] = {
    {-0.9718399f, 0.9718361f}, {-0.7854309f, 0.785429f},  {0.5430984f, -0.5431004f},
    {-0.9928856f, 0.9928837f}, {-0.9177856f, 0.9177818f}, {-0.4697266f, 0.4697247f},
};

void center_spreader_reset(CenterSpreaderState& st, const AllPassSection* sections)
{
    st.sections = sections;
    denormal_sweep_clear(st.sweep);
    for (AllPassState& s : st.allPass) {
        s.s = 0.0f;
        denormal_sweep_add(st.sweep, &s.s);
    }
}

void center_spreader_process(const CenterSpreaderRecord& rec, CenterSpreaderState& st, const float* c, float* l,
                             float* r, uint32_t n)
{
    // This path leaves the all-pass states untouched, so enabling again resumes from the old ones.
    if (!rec.enable) {
        const float g = rec.plainGain;
        for (uint32_t i = 0; i < n; ++i) {
            const float y = c[i] * g;
            l[i] = y;
            r[i] = y;
        }
        return;
    }
    const float g = rec.spreadGain;
    for (uint32_t i = 0; i < n; ++i) {
        // The input is read before either output is written, because c may be the same buffer as l
        // or r.
        const float y = g * c[i];
        l[i] = y;
        r[i] = y;
    }
    for (int k = 0; k < 3; ++k)
        allpass_process(st.sections[k], st.allPass[k], l, l, n);
    for (int k = 3; k < 6; ++k)
        allpass_process(st.sections[k], st.allPass[k], r, r, n);
    for (uint32_t i = 0; i < n; ++i) {
        const float a = l[i], b = r[i];
        l[i] = a + b;
        r[i] = a - b;
    }
    denormal_sweep_step(st.sweep);
}

} // namespace qortech
