// The main technologies in the chain: each keeps its own bass and detail
// settings across switches, renders a programme finite, audible and bounded
// with the delay the hosts' table states, and a switch between any two
// does not click; the wide-surround center boost control refuses what the
// processor refuses.
#include "lumora_fixture.hpp"

#include "qortech64/qortech64.hpp"
#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using namespace lumoratest;

Pair Programme(size_t frames) { return {qortest::Programme(frames, 48000, 0), qortest::Programme(frames, 48000, 1)}; }

// VivraX's own bass and detail values through the controls, then wide
// surround with its separation.
void SetVivraXValues(Rig& r)
{
    ASSERT_EQ(r.SetInt(kLumoraDeepraEnable, 1), kQorOk);
    ASSERT_EQ(r.SetFloat(kLumoraDeepraLevel, 0.8f), kQorOk);
    ASSERT_EQ(r.SetFloat(kLumoraDeepraCompressor, 0.5f), kQorOk);
    ASSERT_EQ(r.SetInt(kLumoraDeepraMode, 0), kQorOk);
    ASSERT_EQ(r.SetInt(kLumoraAudioSize, 6), kQorOk);
    ASSERT_EQ(r.SetInt(kLumoraAnalysisSize, 4), kQorOk);
    ASSERT_EQ(r.SetFloat(kLumoraCrestalLevel, 0.7f), kQorOk);
    ASSERT_EQ(r.SetInt(kLumoraEnhanceMode, 2), kQorOk);
    ASSERT_EQ(r.SetFloat(kLumoraWideSeparation, 0.6f), kQorOk);
}

TEST(LumoraMainTechnology, EachTechnologyKeepsItsSettingsAcrossSwitches)
{
    Rig switched, direct;
    ASSERT_EQ(switched.SetInt(kLumoraMainTechControl, kLumoraVivraX), kQorOk);
    SetVivraXValues(switched);
    // Other values for the Rondix technology and for "None".
    for (int32_t tech : {kLumoraRondix, kLumoraNone}) {
        ASSERT_EQ(switched.SetInt(kLumoraMainTechControl, tech), kQorOk);
        ASSERT_EQ(switched.SetFloat(kLumoraDeepraLevel, 0.1f), kQorOk);
        ASSERT_EQ(switched.SetFloat(kLumoraCrestalLevel, 0.05f), kQorOk);
        ASSERT_EQ(switched.SetInt(kLumoraAnalysisSize, 1), kQorOk);
        ASSERT_EQ(switched.SetInt(kLumoraAudioSize, 2), kQorOk);
    }
    ASSERT_EQ(switched.SetInt(kLumoraMainTechControl, kLumoraVivraX), kQorOk);
    EXPECT_EQ(switched.GetFloat(kLumoraDeepraLevel), 0.8f);
    EXPECT_EQ(switched.GetFloat(kLumoraDeepraCompressor), 0.5f);
    EXPECT_EQ(switched.GetInt(kLumoraDeepraMode), 0);
    EXPECT_EQ(switched.GetInt(kLumoraAudioSize), 6);
    EXPECT_EQ(switched.GetInt(kLumoraAnalysisSize), 4);
    EXPECT_EQ(switched.GetFloat(kLumoraCrestalLevel), 0.7f);
    ASSERT_EQ(switched.SetInt(kLumoraMainTechControl, kLumoraRondix), kQorOk);
    EXPECT_EQ(switched.GetFloat(kLumoraDeepraLevel), 0.1f);
    EXPECT_EQ(switched.GetInt(kLumoraAudioSize), 2);
    ASSERT_EQ(switched.SetInt(kLumoraMainTechControl, kLumoraVivraX), kQorOk);

    // What VivraX renders is what it renders when set up without the detour.
    ASSERT_EQ(direct.SetInt(kLumoraMainTechControl, kLumoraVivraX), kQorOk);
    SetVivraXValues(direct);
    const Pair in = Programme(64 * 64);
    const Pair a = switched.Run(in), b = direct.Run(in);
    EXPECT_EQ(FirstDifference(a, b), -1);
    double energy = 0.0;
    for (size_t i = 0; i < in[0].size(); ++i)
        energy += std::fabs(a[0][i] - b[0][i]) + std::fabs(static_cast<double>(a[0][i]) - in[0][i]);
    EXPECT_GT(energy, 1.0); // VivraX changed the programme
}

TEST(LumoraMainTechnology, AmbraXAndVistoraShareTheCoresSettingsAndRenderAsSetUpDirectly)
{
    Rig switched, direct;
    auto setCore = [](Rig& r) {
        ASSERT_EQ(r.SetFloat(kLumoraDeepraLevel, 0.7f), kQorOk);
        ASSERT_EQ(r.SetInt(kLumoraAudioSize, 5), kQorOk);
        ASSERT_EQ(r.SetFloat(kLumoraCrestalLevel, 0.45f), kQorOk);
        ASSERT_EQ(r.SetFloat(kLumoraAmbraLevel, 0.3f), kQorOk);
        ASSERT_EQ(r.SetFloat(kLumoraVstrVoxliftLevel, 0.8f), kQorOk);
    };
    ASSERT_EQ(switched.SetInt(kLumoraMainTechControl, kLumoraAmbraX), kQorOk);
    setCore(switched);
    for (int32_t tech : {kLumoraRondix, kLumoraVivraX}) {
        ASSERT_EQ(switched.SetInt(kLumoraMainTechControl, tech), kQorOk);
        ASSERT_EQ(switched.SetFloat(kLumoraDeepraLevel, 0.2f), kQorOk);
        ASSERT_EQ(switched.SetFloat(kLumoraCrestalLevel, 0.05f), kQorOk);
    }
    // Technologies 1 and 2 run one core: its bass and detail are theirs.
    for (int32_t tech : {kLumoraVistora, kLumoraAmbraX}) {
        ASSERT_EQ(switched.SetInt(kLumoraMainTechControl, tech), kQorOk);
        EXPECT_EQ(switched.GetFloat(kLumoraDeepraLevel), 0.7f) << tech;
        EXPECT_EQ(switched.GetInt(kLumoraAudioSize), 5) << tech;
        EXPECT_EQ(switched.GetFloat(kLumoraCrestalLevel), 0.45f) << tech;
        EXPECT_EQ(switched.GetFloat(kLumoraAmbraLevel), 0.3f) << tech;
    }
    ASSERT_EQ(direct.SetInt(kLumoraMainTechControl, kLumoraAmbraX), kQorOk);
    setCore(direct);
    const Pair in = Programme(64 * 64);
    const Pair a = switched.Run(in), b = direct.Run(in);
    EXPECT_EQ(FirstDifference(a, b), -1);
}

TEST(LumoraMainTechnology, VivraXAddsNoDelayToTheChain)
{
    for (int32_t tech : {kLumoraVivraX, kLumoraNone}) {
        for (int32_t enhance : {0, 1, 2}) {
            Rig r;
            ASSERT_EQ(r.SetInt(kLumoraMainTechControl, tech), kQorOk);
            ASSERT_EQ(r.SetInt(kLumoraEnhanceMode, enhance), kQorOk);
            Pair in{std::vector<float>(4 * kLumoraBlock, 0.0f), std::vector<float>(4 * kLumoraBlock, 0.0f)};
            in[0][kLumoraBlock] = 0.25f;
            in[1][kLumoraBlock] = -0.125f;
            const Pair out = r.Run(in);
            // The first output above the rounding the transform's frames leave
            // (about 1e-9 here) from the tables' float values.
            size_t first = out[0].size();
            for (size_t i = 0; i < out[0].size() && first == out[0].size(); ++i)
                if (std::fabs(out[0][i]) > 1e-6f || std::fabs(out[1][i]) > 1e-6f)
                    first = i;
            EXPECT_EQ(first, kLumoraBlock + 42u) << tech << " " << enhance;
        }
    }
}

constexpr int32_t kAllTechs[] = {kLumoraVivraX, kLumoraAmbraX, kLumoraVistora, kLumoraRondix, kLumoraNone};

// The delay a technology adds to the chain's 42 frames: Vistora's delay
// stage reads its direct path one analysis window behind the input.
size_t AddedDelay(int32_t tech, uint32_t rate)
{
    if (tech != kLumoraVistora)
        return 0;
    return rate == 48000 ? 96 : rate == 44100 ? 88 : 64;
}

// A rig with the technology selected before its preparation.
struct TechRig : Rig {
    TechRig(int32_t tech, uint32_t rate) : Rig(0)
    {
        EXPECT_EQ(SetInt(kLumoraMainTechControl, tech), kQorOk);
        EXPECT_EQ(Prepare(rate), kQorOk);
    }
};

TEST(LumoraMainTechnology, EachRendersAProgrammeWithTheDelayItStates)
{
    for (const uint32_t rate : {48000u, 44100u, 32000u})
        for (const int32_t tech : kAllTechs) {
            SCOPED_TRACE(std::to_string(tech) + " at " + std::to_string(rate));
            // A stereo programme: bass, tones, a buzz and noise bursts.
            TechRig r(tech, rate);
            const size_t frames = 64 * 400;
            const Pair in{qortest::Programme(frames, rate, 0), qortest::Programme(frames, rate, 1)};
            const Pair out = r.Run(in);
            double energy = 0.0, difference = 0.0;
            for (int c = 0; c < 2; ++c)
                for (size_t i = 0; i < frames; ++i) {
                    ASSERT_TRUE(std::isfinite(out[c][i])) << i;
                    ASSERT_LE(std::fabs(out[c][i]), 1.0f) << i; // the limiter's level
                    energy += static_cast<double>(out[c][i]) * out[c][i];
                    const size_t d = 42 + AddedDelay(tech, rate);
                    if (i >= d)
                        difference += std::fabs(out[c][i] - 0.25f * in[c][i - d]);
                }
            EXPECT_GT(energy / (2.0 * frames), 1e-3); // audible (about -30 dBFS or more)
            if (tech != kLumoraNone) {
                EXPECT_GT(difference / (2.0 * frames), 1e-3); // and processed
            }

            // The delay by impulse: the first output that is not silent.
            TechRig q(tech, rate);
            Pair impulse{std::vector<float>(64 * 8, 0.0f), std::vector<float>(64 * 8, 0.0f)};
            impulse[0][128] = 0.5f;
            impulse[1][128] = -0.25f;
            const Pair y = q.Run(impulse);
            size_t first = y[0].size();
            for (size_t i = 0; i < y[0].size() && first == y[0].size(); ++i)
                if (std::fabs(y[0][i]) > 1e-6f || std::fabs(y[1][i]) > 1e-6f)
                    first = i;
            EXPECT_EQ(first, 128 + 42 + AddedDelay(tech, rate));
        }
}

// The largest step from one sample to the next in frames [from, to).
float LargestStep(const Pair& x, size_t from, size_t to)
{
    float step = 0.0f;
    for (const auto& c : x)
        for (size_t i = from + 1; i < to; ++i)
            step = std::max(step, std::fabs(c[i] - c[i - 1]));
    return step;
}

TEST(LumoraMainTechnology, ASwitchBetweenAnyTwoDoesNotClick)
{
    // Away from the programme's noise bursts, so that its own steps are its
    // tones'.
    const size_t frames = 64 * 140, at = 64 * 70;
    const Pair in = Programme(frames);
    for (const int32_t from : kAllTechs)
        for (const int32_t to : kAllTechs) {
            if (from == to)
                continue;
            SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
            TechRig a(from, 48000), b(to, 48000), s(from, 48000);
            const Pair ya = a.Run(in), yb = b.Run(in);
            Pair x = in, y{std::vector<float>(frames), std::vector<float>(frames)};
            for (size_t p = 0; p < frames; p += kLumoraBlock) {
                if (p == at) {
                    ASSERT_EQ(s.SetInt(kLumoraMainTechControl, to), kQorOk);
                }
                ASSERT_EQ(s.Block(x[0].data() + p, x[1].data() + p, y[0].data() + p, y[1].data() + p), kQorOk);
            }
            // Until the switch (and the limiter's look-ahead past it) the old
            // technology alone is heard.
            for (int c = 0; c < 2; ++c)
                for (size_t i = 0; i < at + 14; ++i)
                    ASSERT_EQ(y[c][i], ya[c][i]) << i;
            // From the switch on no step exceeds the largest of either
            // technology's own around it.
            const size_t from0 = 64 * 30, to0 = frames;
            const float own = std::max(LargestStep(ya, from0, to0), LargestStep(yb, from0, to0));
            const float switched = LargestStep(y, at, at + 64 * 8);
            EXPECT_LE(switched, own) << "own " << own;
            EXPECT_GT(LargestStep(y, at + 64 * 8, frames), 0.0f);
        }
}

TEST(LumoraMainTechnology, CenterBoostControlRefusesWhatTheProcessorRefuses)
{
    Rig r;
    EXPECT_EQ(r.SetFloat(kLumoraWideCenterBoost, 0.2f), kQorOutOfRange);
    EXPECT_EQ(r.SetFloat(kLumoraWideCenterBoost, std::nanf("")), kQorOutOfRange);
    EXPECT_EQ(r.GetFloat(kLumoraWideCenterBoost), 0.5f);
    EXPECT_EQ(r.SetFloat(kLumoraWideCenterBoost, 0.25f), kQorOk);
    EXPECT_EQ(r.GetFloat(kLumoraWideCenterBoost), 0.25f);

    qortech64::EffectHandle fx("Qor Lumora");
    ASSERT_TRUE(fx);
    EXPECT_FALSE(fx->SetParameter("LUMORA3D-VivraX WideSur Center Boost Level", 20));
    int32_t v = 0;
    ASSERT_TRUE(fx->GetParameter("LUMORA3D-VivraX WideSur Center Boost Level", &v));
    EXPECT_EQ(v, 50);
    EXPECT_TRUE(fx->SetParameter("LUMORA3D-VivraX WideSur Center Boost Level", 25));
}

} // namespace
