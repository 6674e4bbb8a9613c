// The Lumora utility: its description, the readbacks after construction,
// groups, the designers' controls under the composite's names, the size
// rules, the custom sizes and the crossover (stored before a rate, designed
// for each rate), the gain limits, the buffer checks and the failing heap.
#include "designers/filter_design.hpp"
#include "effects/lumora/qortech_lumora.hpp"
#include "lumora_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace lumoratest {
namespace {

// Drives the utility through its public calls and compares the results with engine fields and
// coefficient arrays, often bit for bit against a design made here. Each test builds its own
// objects; a rig given rate 0 has an engine but no loaded rate, which separates storing a value
// from designing with it. The bass and detail controls act on the selected main technology, so
// tests select one before touching them. Several refusals still return kQorOk or change the stored
// value, hence the readback after nearly every write. The heap test swaps in a utility whose
// allocations run out.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Returns its own string, so the result outlives the local value. A failed read is recorded with
// the control index and the test carries on.
std::string Text(IQorTechUtility& u, int32_t index, int32_t id)
{
    PropertyValue v;
    EXPECT_EQ(u.GetControlProperty(index, id, &v), kQorOk) << index;
    return std::string(v.Text());
}

TEST(LumoraUtility, DescribesTheChainAndItsRates)
{
    Rig rig(0);
    PropertyValue v;
    const struct {
        int32_t id;
        const char* text;
    } texts[] = {{kInfoDisplayName, "Qor Lumora 3D"},
                 {kInfoTag, "LUMORA3D"},
                 {kInfoTechnologyVersion, "1.0.0.0"},
                 {kInfoModuleVersion, "1.0.0.0"}};
    for (const auto& t : texts) {
        // GetInfo reports success with a false result, the reverse of GetSampleRate and
        // GetGroupName below, which return true when they have an answer.
        ASSERT_FALSE(rig.u.GetInfo(t.id, &v));
        EXPECT_EQ(std::string(v.Text()), t.text);
    }
    // One entry has to name std::pair: the loop deduces the element type from it, and the bare
    // braces supply none.
    for (const auto& [id, value] : {std::pair{kInfoInputChannels, 2},
                                    {kInfoOutputChannels, 2},
                                    {kInfoBlockLength, 64},
                                    {kInfoBlockLengthCopy, 64},
                                    {kInfoNegotiatedBlock, 64},
                                    {kInfoOutputBlockSize, 0}}) {
        ASSERT_FALSE(rig.u.GetInfo(id, &v)) << id;
        EXPECT_EQ(v.AsInt(), value) << id;
    }
    uint32_t rate = 0;
    for (const auto& [index, expected] : {std::pair{0, 32000u}, {1, 44100u}, {2, 48000u}}) {
        ASSERT_TRUE(rig.u.GetSampleRate(index, &rate));
        EXPECT_EQ(rate, expected);
    }
    EXPECT_FALSE(rig.u.GetSampleRate(3, &rate));
    uint64_t format = 0;
    EXPECT_FALSE(rig.u.GetSampleFormat(0, &format)) << "no format is listed";

    char name[32];
    EXPECT_TRUE(rig.u.GetGroupName(5, name, sizeof name));
    EXPECT_STREQ(name, "Common (DPRA/Crst)");
    EXPECT_TRUE(rig.u.GetGroupName(9, name, sizeof name));
    EXPECT_STREQ(name, "Hard Limiter");
    // The buffer is written even when the call returns false, so a caller has to test the result
    // and not the text.
    EXPECT_FALSE(rig.u.GetGroupName(10, name, sizeof name));
    EXPECT_STREQ(name, "Unknown");
    // Labels as written, tab characters included; PrimEQ's switch in "Main".
    EXPECT_EQ(Text(rig.u, kLumoraProcessEnable, kPropLabel), "Enable\t");
    EXPECT_EQ(Text(rig.u, kLumoraXoverFreq, kPropLabel), "Corssover Frequency");
    EXPECT_EQ(Text(rig.u, kLumoraWideSeparation, kPropLabel), "WideSur Speaker Sepration Level");
    EXPECT_EQ(Text(rig.u, kLumoraLimiterEnable, kPropLabel), "Hard Limiter Enable\t");
    ASSERT_EQ(rig.u.GetControlProperty(kLumoraPeqEnable, kPropGroup, &v), kQorOk);
    EXPECT_EQ(v.AsInt(), 0);
}

// Every own control right after construction (before any rate): the
// control defaults, except the bass and detail block, which main technology
// 4 keeps for itself, and what the engine's checks refused.
TEST(LumoraUtility, ReadsBackTheDefaultsAfterConstruction)
{
    Rig rig(0);
    const struct {
        int32_t index;
        double value;
    } rows[] = {
        {kLumoraProcessEnable, 1},       {kLumoraHeadroomGain, -12},      {kLumoraBypassGain, 0},
        {kLumoraMainTechControl, 4},     {kLumoraSteadiaEnable, 0},       {kLumoraSteadiaMode, 1},
        {kLumoraSteadiaReference, -12},  {kLumoraEnhanceMode, 1},         {kLumoraXoverEnable, 1},
        {kLumoraXoverFreq, 350},         {kLumoraQor3dMode, 2},           {kLumoraQor3dSpace, 0.8},
        {kLumoraQor3dCenter, 0.5},       {kLumoraWideCenterBoost, 0.5},   {kLumoraWideSeparation, 0.2},
        {kLumoraElevoEnable, 1},         {kLumoraElevoLevel, 0.3},        {kLumoraDeepraEnable, 0},
        {kLumoraDeepraSplitAnalysis, 0}, {kLumoraDeepraCompressor, 0.25}, {kLumoraDeepraMode, 1},
        {kLumoraDeepraLevel, 0.3},       {kLumoraAudioSize, 4},           {kLumoraAudioCustomSize, 20},
        {kLumoraAnalysisSize, 4},        {kLumoraAnalysisCustomSize, 20}, {kLumoraCrestalEnable, 0},
        {kLumoraCrestalLevel, 0.5},      {kLumoraVstrVoxliftEnable, 1},   {kLumoraVstrVoxliftLevel, 0.6},
        {kLumoraAmbraLevel, 0.6},        {kLumoraRxDecoderEnable, 1},     {kLumoraRxDecoderMode, 1},
        {kLumoraRxhpVoxliftEnable, 1},   {kLumoraRxhpVoxliftLevel, 0.6},  {kLumoraHpfEnable, 1},
        {kLumoraPeqEnable, 1},           {kLumoraLimiterEnable, 1},       {kLumoraLimiterOutputGain, 0},
        {kLumoraLimiterBoostGain, 8},    {kLumoraLimiterLevel, 1},
    };
    // Ties the table to the control count, so an own control added without a row here fails at
    // once.
    ASSERT_EQ(std::size(rows), static_cast<size_t>(kLumoraControlCount));
    for (const auto& row : rows) {
        PropertyValue spec;
        ASSERT_EQ(rig.u.GetControlProperty(row.index, kPropDefault, &spec), kQorOk);
        const PropertyValue v = rig.Get(row.index);
        // The type of the default picks the comparison: integers must match exactly, while floats
        // get a tolerance because the dB controls are held as linear gains and converted back on
        // reading.
        if (spec.type == kPropertyInt)
            EXPECT_EQ(v.AsInt(), static_cast<int32_t>(row.value)) << row.index;
        else
            EXPECT_NEAR(v.AsFloat(), row.value, 1e-5) << row.index;
    }
    // The VivraX block holds the engine's values, not the controls'.
    ASSERT_EQ(rig.SetInt(kLumoraMainTechControl, kLumoraVivraX), kQorOk);
    // The same three indexes read 0.3, 0.5 and 4 in the table above, where main technology 4 was
    // selected; the selection alone decides which block answers.
    EXPECT_EQ(rig.GetFloat(kLumoraDeepraLevel), 0.4f);
    EXPECT_EQ(rig.GetFloat(kLumoraCrestalLevel), 0.1f);
    EXPECT_EQ(rig.GetInt(kLumoraAudioSize), 1);
    // Main technology 4 still has what its controls wrote.
    ASSERT_EQ(rig.SetInt(kLumoraMainTechControl, kLumoraNone), kQorOk);
    EXPECT_EQ(rig.GetFloat(kLumoraDeepraLevel), 0.3f);
    EXPECT_EQ(rig.GetInt(kLumoraAudioSize), 4);
    // An index beyond the own controls reaches the designers; beyond those, nothing.
    PropertyValue v;
    // kControlTotal is one past the last designer control. The composite answers kQorOutOfRange
    // here, while the own-control calls below answer kQorInvalid for an index that is not theirs.
    EXPECT_EQ(rig.u.GetControlValue(kControlTotal, &v), kQorOutOfRange);
    // Starts as true so that the check after the call shows the refusal itself cleared it.
    bool others = true;
    EXPECT_EQ(rig.u.SetOwnControlValue(kLumoraControlCount, &v, &others), kQorInvalid);
    EXPECT_FALSE(others);
    EXPECT_EQ(rig.u.GetOwnControlValue(-1, &v), kQorInvalid);
}

TEST(LumoraUtility, DesignerControlsFollowUnderTheCompositesNames)
{
    Rig rig(0);
    EXPECT_EQ(rig.u.GetControlCount(), kControlTotal);
    EXPECT_EQ(Text(rig.u, kHpfFrequency, kPropName), "LUMORA3D-DSGN-HPF Frequency");
    EXPECT_EQ(Text(rig.u, kHpfOrderControl, kPropName), "LUMORA3D-DSGN-HPF Order");
    EXPECT_EQ(Text(rig.u, kHpfOrderControl, kPropLabel), "HPF Order");
    EXPECT_EQ(Text(rig.u, Band(true, 1, kBandGain), kPropName), "LUMORA3D-Left DSGN-Peq Band 1 Gain");
    EXPECT_EQ(Text(rig.u, Band(true, 1, kBandGain), kPropLabel), "Left PEQ Band 1 Gain");
    EXPECT_EQ(Text(rig.u, Band(false, 11, kBandQ), kPropName), "LUMORA3D-Right DSGN-Peq Band 11 Q Factor");
    // A prefix test: rfind with start 0 can match only at position 0, and returns npos for any
    // other label.
    EXPECT_EQ(Text(rig.u, Band(false, 0, kBandEnable), kPropLabel).rfind("Right ", 0), 0u);
    PropertyValue v;
    for (int32_t band = 0; band < kLumoraPeqBands; ++band)
        for (bool left : {true, false}) {
            ASSERT_EQ(rig.u.GetControlProperty(Band(left, band, kBandQ), kPropMinimum, &v), kQorOk);
            EXPECT_EQ(v.AsFloat(), 0.5f) << band;
            ASSERT_EQ(rig.u.GetControlProperty(Band(left, band, kBandQ), kPropGroup, &v), kQorOk);
            EXPECT_EQ(v.AsInt(), left ? 7 : 8);
        }
    ASSERT_EQ(rig.u.GetControlProperty(Band(true, 0, kBandGain), kPropMinimum, &v), kQorOk);
    EXPECT_EQ(v.AsFloat(), -12.0f) << "only the Q minimum is raised";
    ASSERT_EQ(rig.u.GetControlProperty(kHpfFrequency, kPropGroup, &v), kQorOk);
    EXPECT_EQ(v.AsInt(), 6);
}

// The high-pass is designed at its fixed sixth order whatever the order
// control says; the PrimEQ arrays follow their bands.
TEST(LumoraUtility, DesignersFillTheArraysTheChainReads)
{
    Rig rig;
    const Lumora3DCoefficients& k = rig.u.Coefficients();
    // Sixth order is three second-order sections of five values plus one more, 16 in all; the
    // fourth-order crossover filters below need 2 * 5 + 1 = 11.
    float expected[16];
    // 60 Hz is the frequency the high-pass has without being set. The comparison is by bytes, so
    // it holds only while the utility calls the same design with the same arguments.
    ASSERT_EQ(DesignButterworthCascade(ButterworthKind::kHighPass, 60.0f, 6, 48000, expected, 16), kQorOk);
    EXPECT_EQ(std::memcmp(k.hpfCoefs, expected, sizeof expected), 0);
    ASSERT_EQ(rig.SetInt(kHpfOrderControl, 2), kQorOk);
    EXPECT_EQ(rig.GetInt(kHpfOrderControl), 2) << "read back as set";
    EXPECT_EQ(std::memcmp(k.hpfCoefs, expected, sizeof expected), 0) << "still order 6";
    ASSERT_EQ(rig.SetInt(kHpfFrequency, 100), kQorOk);
    ASSERT_EQ(DesignButterworthCascade(ButterworthKind::kHighPass, 100.0f, 6, 48000, expected, 16), kQorOk);
    EXPECT_EQ(std::memcmp(k.hpfCoefs, expected, sizeof expected), 0);
    ASSERT_EQ(rig.SetInt(Band(false, 2, kBandEnable), 1), kQorOk);
    ASSERT_EQ(rig.SetFloat(Band(false, 2, kBandGain), 6.0f), kQorOk);
    // Five values per band put band 2 at index 2 * 5 = 10. Index 60, checked below, is the first
    // value after bands 0 to 11.
    EXPECT_NE(k.peqRightCoefs[10], 1.0f) << "band 2's b0 lifted";
    EXPECT_EQ(k.peqLeftCoefs[10], 1.0f) << "the left bands stay flat";
    EXPECT_EQ(k.peqRightCoefs[60], 1.0f);
}

TEST(LumoraUtility, AnalysisSizeMayNotLieAboveTheAudioSize)
{
    Rig rig;
    ASSERT_EQ(rig.SetInt(kLumoraMainTechControl, kLumoraVivraX), kQorOk);
    // The audio size goes up first: VivraX starts with audio size 1, and an analysis size of 5
    // would be refused above it.
    ASSERT_EQ(rig.SetInt(kLumoraAudioSize, 6), kQorOk);
    ASSERT_EQ(rig.SetInt(kLumoraAnalysisSize, 5), kQorOk);
    // This refusal still changes the value: 2 lies below the analysis size 5, so the audio size
    // drops from 6 only as far as 5 and kQorInvalid is returned.
    EXPECT_EQ(rig.SetInt(kLumoraAudioSize, 2), kQorInvalid);
    EXPECT_EQ(rig.GetInt(kLumoraAudioSize), 5);
    EXPECT_EQ(rig.GetInt(kLumoraAnalysisSize), 5);
    EXPECT_EQ(rig.e().vivrax->deepra->audioSize, 5);
    EXPECT_EQ(rig.SetInt(kLumoraAnalysisSize, 7), kQorInvalid);
    EXPECT_EQ(rig.GetInt(kLumoraAnalysisSize), 5);
    // Lowered before the audio size, since an audio size of 3 under an analysis size of 5 would be
    // held at 5.
    ASSERT_EQ(rig.SetInt(kLumoraAnalysisSize, 1), kQorOk);
    ASSERT_EQ(rig.SetInt(kLumoraAudioSize, 3), kQorOk);
    EXPECT_EQ(rig.SetInt(kLumoraAnalysisSize, 9), kQorOk) << "the custom size is not compared";
    EXPECT_EQ(rig.GetInt(kLumoraAnalysisSize), 9);
    // A comparison of pointers, not contents: size 9 makes the analysis filter read the custom
    // array in place.
    EXPECT_EQ(rig.e().vivrax->deepra->analysisLowPass, rig.e().vivrax->deepra->customAnalysis);
    // The result alone does not reveal this refusal; only the readback of 3 does.
    EXPECT_EQ(rig.SetInt(kLumoraAudioSize, 10), kQorOk) << "refused by the module, reported as the chain does";
    EXPECT_EQ(rig.GetInt(kLumoraAudioSize), 3);
}

// Custom sizes: 20 to 1200 Hz, the analysis size not above the audio size;
// the selected technology's Deepra designs them once its rate is loaded and
// again at every rate, each technology keeping its own.
TEST(LumoraUtility, CustomSizesAreDesignedForEveryRate)
{
    // Builds the expected set with the same design function the engine's arrays are compared
    // against, so exact equality of floats is a fair test.
    const auto set = [](float hz, uint32_t rate) {
        std::vector<float> v(kDeepraSetFloats);
        DesignDeepraCustomSize(hz, rate, v.data());
        return v;
    };
    // Copies both arrays, audio first, so a pair taken now is unaffected by a later redesign.
    const auto custom = [](const Deepra* d) {
        return std::pair{std::vector<float>(d->customAudio, d->customAudio + kDeepraSetFloats),
                         std::vector<float>(d->customAnalysis, d->customAnalysis + kDeepraSetFloats)};
    };
    Rig rig(0);
    ASSERT_EQ(rig.SetInt(kLumoraMainTechControl, kLumoraVivraX), kQorOk);
    const std::vector<float> zeros(kDeepraSetFloats, 0.0f);
    for (int32_t hz : {19, 1201, -5})
        EXPECT_EQ(rig.SetInt(kLumoraAudioCustomSize, hz), kQorOutOfRange) << hz;
    ASSERT_EQ(rig.SetInt(kLumoraAudioCustomSize, 300), kQorOk);
    ASSERT_EQ(rig.SetInt(kLumoraAnalysisCustomSize, 150), kQorOk);
    // As with the listed sizes, the value is limited and not just refused: 100 is below the
    // analysis size 150, so 150 is stored. The 300 has to be set again afterwards for the designs
    // checked below.
    EXPECT_EQ(rig.SetInt(kLumoraAudioCustomSize, 100), kQorInvalid);
    EXPECT_EQ(rig.GetInt(kLumoraAudioCustomSize), 150);
    EXPECT_EQ(rig.GetInt(kLumoraAnalysisCustomSize), 150);
    ASSERT_EQ(rig.SetInt(kLumoraAudioCustomSize, 300), kQorOk);
    // Held across the later Prepare calls, so the test also relies on a new rate refilling this
    // object in place.
    const Deepra* vivrax = rig.e().vivrax->deepra;
    EXPECT_EQ(custom(vivrax), std::pair(zeros, zeros)) << "nothing is designed before a rate";

    ASSERT_EQ(rig.Prepare(48000), kQorOk);
    EXPECT_EQ(custom(vivrax), std::pair(set(300, 48000), set(150, 48000)));
    ASSERT_EQ(rig.Prepare(44100), kQorOk);
    EXPECT_EQ(custom(vivrax), std::pair(set(300, 44100), set(150, 44100)));
    EXPECT_EQ(custom(rig.e().vstr->core->deepra), std::pair(zeros, zeros)) << "another technology's";

    // The Rondix module's Deepra keeps its own sizes, designed at its own
    // preparation.
    ASSERT_EQ(rig.SetInt(kLumoraMainTechControl, kLumoraRondix), kQorOk);
    ASSERT_EQ(rig.SetInt(kLumoraAudioCustomSize, 400), kQorOk);
    EXPECT_EQ(rig.e().rxhp->deepra->customAudioHz, 400.0f);
    EXPECT_EQ(rig.e().rxhp->deepra->customAnalysisHz, 150.0f);
    EXPECT_EQ(vivrax->customAudioHz, 300.0f);
    // Rondix is selected now, yet VivraX's arrays must follow the new rate as well, or switching
    // back would run filters designed for 44100.
    ASSERT_EQ(rig.Prepare(32000), kQorOk);
    EXPECT_EQ(custom(vivrax), std::pair(set(300, 32000), set(150, 32000)));
    EXPECT_NE(rig.Prepare(96000), kQorOk);
    EXPECT_EQ(custom(vivrax), std::pair(set(300, 32000), set(150, 32000))) << "kept for the loaded rate";
    EXPECT_EQ(rig.SetInt(kLumoraMainTechControl, kLumoraNone), kQorOk);
    EXPECT_EQ(rig.SetInt(kLumoraAudioCustomSize, 500), kQorOk) << "stored; no technology to design it for";
    EXPECT_EQ(rig.GetInt(kLumoraAudioCustomSize), 500);
}

// 20 Hz up to where both crossover filters fit below half the rate; a
// refusal leaves the frequency and both arrays as they were. Before a rate
// the value is stored (if the lowest rate can take it) and designed at
// Prepare.
TEST(LumoraUtility, CrossoverTakesTwentyHertzToBelowHalfTheRate)
{
    // The two filters sit either side of the set frequency: 350 Hz gives a low-pass at 300 and a
    // high-pass at 400. The low-pass takes the first 11 floats and the high-pass the next 11, the
    // order in which the arrays are joined below.
    const auto design = [](float f, uint32_t rate) {
        std::vector<float> v(22);
        EXPECT_EQ(DesignButterworthCascade(ButterworthKind::kLowPass, f * 6.0f / 7.0f, 4, rate, v.data(), 11), kQorOk);
        EXPECT_EQ(DesignButterworthCascade(ButterworthKind::kHighPass, f * 8.0f / 7.0f, 4, rate, v.data() + 11, 11),
                  kQorOk);
        return v;
    };
    const auto arrays = [](const Rig& r) {
        const Lumora3DCoefficients& k = r.u.Coefficients();
        std::vector<float> v(k.crossoverLow, k.crossoverLow + 11);
        v.insert(v.end(), k.crossoverHigh, k.crossoverHigh + 11);
        return v;
    };
    Rig rig;
    EXPECT_EQ(arrays(rig), design(350.0f, 48000)) << "designed at Prepare";
    ASSERT_EQ(rig.SetFloat(kLumoraXoverFreq, 500.0f), kQorOk);
    EXPECT_EQ(arrays(rig), design(500.0f, 48000));
    // The high-pass at 8/7 of the frequency sets the upper limit, 21000 Hz at a rate of 48000. So
    // 22000 is refused although it is below 24000 itself, because its high-pass would lie near
    // 25143.
    for (float f : {19.9f, 0.0f, -100.0f, kNaN, 24000.0f, 22000.0f, std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(rig.SetFloat(kLumoraXoverFreq, f), kQorOutOfRange) << f;
        EXPECT_EQ(rig.GetFloat(kLumoraXoverFreq), 500.0f) << f;
        EXPECT_EQ(arrays(rig), design(500.0f, 48000)) << f;
    }
    ASSERT_EQ(rig.SetFloat(kLumoraXoverFreq, 20.0f), kQorOk);

    Rig early(0);
    ASSERT_EQ(early.SetFloat(kLumoraXoverFreq, 800.0f), kQorOk);
    EXPECT_EQ(arrays(early), std::vector<float>(22, 0.0f));
    // With no rate loaded the limit comes from 32000: 15000 * 8 / 7 is about 17143, above 16000.
    // At 48000 the same value would fit.
    EXPECT_EQ(early.SetFloat(kLumoraXoverFreq, 15000.0f), kQorOutOfRange) << "beyond the lowest rate";
    ASSERT_EQ(early.Prepare(32000), kQorOk);
    EXPECT_EQ(arrays(early), design(800.0f, 32000));
    ASSERT_EQ(early.Prepare(44100), kQorOk);
    EXPECT_EQ(arrays(early), design(800.0f, 44100)) << "redesigned for the new rate";
}

// Headroom and bypass take 0 < g <= 1: +3 dB and a gain that underflows to 0
// are not taken; the dB controls read back what they hold.
TEST(LumoraUtility, DecibelControlsTakeGainsTheChainCanRun)
{
    Rig rig;
    for (int32_t index : {kLumoraHeadroomGain, kLumoraBypassGain}) {
        ASSERT_EQ(rig.SetFloat(index, -6.0f), kQorOk);
        // +3 dB is a gain of about 1.41, and -1000 dB is 1e-50, which a float cannot hold and
        // turns into 0. All four return kQorOk, so the unchanged -6 dB is the only sign that they
        // were not taken.
        for (float db : {3.0f, -1000.0f, kNaN, std::numeric_limits<float>::infinity()}) {
            EXPECT_EQ(rig.SetFloat(index, db), kQorOk) << db;
            EXPECT_NEAR(rig.GetFloat(index), -6.0f, 1e-5) << db;
        }
        ASSERT_EQ(rig.SetFloat(index, 0.0f), kQorOk);
        EXPECT_EQ(index == kLumoraHeadroomGain ? rig.e().headroomGain : rig.e().bypassGain, 1.0f);
        EXPECT_EQ(rig.GetFloat(index), 0.0f);
    }
    ASSERT_EQ(rig.SetFloat(kLumoraLimiterOutputGain, -1000.0f), kQorOk);
    EXPECT_EQ(rig.e().limiter->outputGain, 1.0f) << "an underflow to 0 is not taken";
    ASSERT_EQ(rig.SetFloat(kLumoraLimiterOutputGain, 12.0f), kQorOk);
    EXPECT_NEAR(rig.GetFloat(kLumoraLimiterOutputGain), 12.0f, 1e-5);
    // 12 dB is a gain of about 3.98 and fits under 4; 13 dB is about 4.47 and leaves the earlier
    // 12 in place.
    ASSERT_EQ(rig.SetFloat(kLumoraLimiterOutputGain, 13.0f), kQorOk);
    EXPECT_NEAR(rig.GetFloat(kLumoraLimiterOutputGain), 12.0f, 1e-5) << "above 4 (12.04 dB)";
    ASSERT_EQ(rig.SetFloat(kLumoraSteadiaReference, -70.0f), kQorOk);
    EXPECT_NEAR(rig.GetFloat(kLumoraSteadiaReference), -12.0f, 1e-5) << "below 0.001";
}

// OnProcessBuffers takes 64 frames of two float channels once a rate is
// loaded; anything else is refused before an output is written.
TEST(LumoraUtility, RefusedBuffersLeaveTheOutputsUntouched)
{
    // One vector holds both channels, 64 frames each. The 7.0 fill makes any write to an output
    // visible.
    std::vector<float> in(128, 0.25f), out(128, 7.0f);
    float* inputs[2] = {in.data(), in.data() + 64};
    float* outputs[2] = {out.data(), out.data() + 64};
    // The first channel is valid and only the second is null, so a check made channel by channel
    // while writing would already have altered the first.
    float* missing[2] = {out.data(), nullptr};
    struct Case {
        const char* what;
        AudioBufferSet a, b;
    };
    const Case cases[] = {
        {"63 frames", {2, 63, kFloat32Format, inputs}, {2, 63, kFloat32Format, outputs}},
        {"65 frames", {2, 65, kFloat32Format, inputs}, {2, 65, kFloat32Format, outputs}},
        {"one channel", {1, 64, kFloat32Format, inputs}, {2, 64, kFloat32Format, outputs}},
        {"a missing buffer", {2, 64, kFloat32Format, inputs}, {2, 64, kFloat32Format, missing}},
        {"16-bit samples", {2, 64, SampleFormat{16, 0, 1, {}}, inputs}, {2, 64, kFloat32Format, outputs}},
    };
    Rig rig;
    for (const Case& k : cases) {
        EXPECT_EQ(rig.u.ProcessBuffers(&k.a, &k.b), kQorInvalid) << k.what;
        EXPECT_EQ(out, std::vector<float>(128, 7.0f)) << k.what;
    }
    const AudioBufferSet a{2, 64, kFloat32Format, inputs}, b{2, 64, kFloat32Format, outputs};
    Rig unprepared(0);
    EXPECT_EQ(unprepared.u.ProcessBuffers(&a, &b), kQorInvalid);
    // A refused rate also unloads the 48000 the rig had, so processing stops until a supported
    // rate is prepared.
    EXPECT_EQ(rig.Prepare(96000), kQorInvalid);
    EXPECT_FALSE(rig.u.Prepared());
    EXPECT_EQ(rig.u.ProcessBuffers(&a, &b), kQorInvalid) << "after a refused rate";
    EXPECT_EQ(out, std::vector<float>(128, 7.0f));
    ASSERT_EQ(rig.Prepare(44100), kQorOk);
    EXPECT_EQ(rig.u.ProcessBuffers(&a, &b), kQorOk);
    EXPECT_EQ(in, std::vector<float>(128, 0.25f));
}

// A heap that runs dry after `grant` blocks, as a host's may.
class ScarceUtility : public QorLumora3DUtility {
public:
    explicit ScarceUtility(int grant) : grant_(grant) {}

protected:
    // Counts calls, not bytes. With a grant of 2 the first two calls see 2 and 1 and go through;
    // the third sees 0 and gets null, as does each one after it.
    void* HeapAllocate(size_t size) override { return grant_-- > 0 ? QorLumora3DUtility::HeapAllocate(size) : nullptr; }

private:
    int grant_;
};

TEST(LumoraUtility, AFailingHeapFailsTheEngineAndTheCreation)
{
    int needed = 0;
    // Finds the smallest grant that lets creation succeed. Since each round allows one block more,
    // creation is cut short at each allocation in turn, and the half-built utility is destroyed at
    // the end of the round.
    for (;; ++needed) {
        ScarceUtility u(needed);
        if (u.CreateEngine() == kQorOk)
            break;
        EXPECT_EQ(u.Engine(), nullptr);
        PropertyValue v;
        EXPECT_EQ(u.GetControlValue(0, &v), kQorInvalid) << "no engine, no values";
        // Ends the test if creation never succeeds, where the loop would otherwise run on.
        ASSERT_LT(needed, 1000);
    }
    EXPECT_GT(needed, 20);
    for (int grant : {0, needed / 2, needed - 1}) {
        // A non-null placeholder that is never dereferenced: the null check below then proves that
        // a failed Construct clears the pointer.
        IQorDSP* fx = reinterpret_cast<IQorDSP*>(&grant);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(QorTech_Lumora::Construct(std::make_unique<ScarceUtility>(grant), &fx));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "CreateObj error\n");
        EXPECT_EQ(fx, nullptr);
    }
    IQorDSP* fx = nullptr;
    testing::internal::CaptureStderr();
    // Exactly the counted number of blocks must do, so Construct may not take any further block
    // from this heap on its way to success.
    ASSERT_TRUE(QorTech_Lumora::Construct(std::make_unique<ScarceUtility>(needed), &fx));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    QorTechDestroyProcess(fx);
}

TEST(LumoraUtility, SyncStateCarriesSteadiasTwoTargets)
{
    Rig a, b;
    a.u.SetSyncState(1.5f, 1.25f);
    uint32_t first = 0, second = 0;
    // The state travels as two 32-bit words holding the raw bits of the floats. They are copied
    // back bytewise because a numeric conversion would give the value of the bit pattern, not 1.5.
    // Both test values are exact in binary, so plain equality works.
    a.u.GetSyncState(&first, &second);
    float level, boost;
    std::memcpy(&level, &first, 4);
    std::memcpy(&boost, &second, 4);
    EXPECT_EQ(level, 1.5f);
    EXPECT_EQ(boost, 1.25f);
    EXPECT_EQ(a.e().steadia->state->levelGain, 1.5f);
    EXPECT_EQ(a.e().steadia->state->boostGain, 1.25f);
}

} // namespace
} // namespace lumoratest
