// Main technology 0 in the chain: each technology keeps its own bass and
// detail settings across switches, VivraX adds no delay to the chain's 42
// frames, and the wide-surround center boost control refuses what the
// processor refuses.
#include "lumora_fixture.hpp"

#include "qortech64/qortech64.hpp"
#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <cmath>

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
