// The Rondix decoder's two forms give the same decoding: the composite
// module's (the input scale after the Mono spreader, the split rounded as
// 0.8 (L -/+ R)) differs from the headphone effect's by rounding alone.
#include "dsp/rondix_decoder.hpp"

#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

using namespace qortech;

using Outputs = std::array<std::vector<float>, kWorkCount>;

Outputs Decode(RondixDecoderForm form, uint32_t mode, uint32_t rate)
{
    DecoderState st{};
    CenterSpreaderState spreader{};
    rondix_decoder_prepare(st, spreader, rate, form);
    st.inputScale = 0.63f;
    const CenterSpreaderRecord sp{&spreader, 1, 0.71f, 1.0f, 1.0f};
    const RondixDecoderSettings s{mode, 0, 1, 0, &sp};
    const size_t frames = 64 * 40;
    std::vector<float> l = qortest::Programme(frames, rate, 0), r = qortest::Programme(frames, rate, 1);
    Outputs out;
    for (auto& o : out)
        o.assign(frames, 0.0f);
    DecoderScratch scratch;
    for (size_t at = 0; at < frames; at += 64) {
        float* ptr[kWorkCount];
        for (uint32_t c = 0; c < kWorkCount; ++c)
            ptr[c] = out[c].data() + at;
        rondix_decode(s, st, l.data() + at, r.data() + at, ptr, scratch, 64);
        rondix_decoder_surround_pair(ptr, 64);
    }
    return out;
}

TEST(RondixDecoderForms, TheModuleFormDecodesAsTheEffectFormDoes)
{
    for (const uint32_t rate : {48000u, 44100u, 32000u})
        for (const uint32_t mode : {kRondixCinema, kRondixMusic, kRondixMono}) {
            SCOPED_TRACE(std::to_string(rate) + " mode " + std::to_string(mode));
            const Outputs a = Decode(kRondixEffectForm, mode, rate), b = Decode(kRondixModuleForm, mode, rate);
            double energy = 0.0;
            for (uint32_t c : {kWorkL, kWorkR, kWorkC, kWorkLs, kWorkRs})
                for (size_t i = 0; i < a[c].size(); ++i) {
                    ASSERT_NEAR(a[c][i], b[c][i], 2e-5f * (1.0f + std::fabs(a[c][i]))) << c << " " << i;
                    energy += static_cast<double>(a[c][i]) * a[c][i];
                }
            EXPECT_GT(energy, 1.0);
            for (float v : b[kWorkSub])
                ASSERT_EQ(v, 0.0f); // the surround signal leaves as the pair
        }
}

} // namespace
