// The Lumora engine: its creation, the defaults of each technology's bass
// and detail, SetConfig's order and refusals, the main-technology switch,
// the per-rate loaders, and the chain itself (the order of its stages on a
// short fixture, the main technology's place, "None", the bypass path).
#include "effects/lumora/lumora_engine.hpp"

#include "designers/filter_design.hpp"
#include "dsp/common.hpp"
#include "lumora_fixture.hpp"
#include "support/blocks.hpp"
#include "support/signals.hpp"
#include "support/simd_forms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace lumoratest {
namespace {

// The high-pass order, then the left and right band counts. They are upper limits for the filter
// sets loaded later, and a zero order is refused at creation.
constexpr Lumora3DCapacities kCapacities{6, 12, 12};
// Comparisons with NaN are false, so a range check that only looks for values below or above its
// limits would let it through. The configuration cases use it to show that NaN is refused.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// An engine created from its own block store, with no filter set loaded yet. The constructor uses
// EXPECT because gtest's fatal assertions cannot be used in constructors, so a failed creation is
// reported but does not stop the test body.
struct EngineRig {
    qortest::Blocks blocks;
    Lumora3DEngine* e = nullptr;
    EngineRig() { EXPECT_EQ(CreateEngine(kCapacities, &qortest::Blocks::Allocate, &blocks, &e), kQorOk); }
    // A snapshot of the running configuration. Tests change a few fields and pass the whole back
    // to SetConfig, so the untouched fields carry values the engine already holds.
    Lumora3DConfig Config() const
    {
        Lumora3DConfig c;
        GetConfig(*e, &c);
        return c;
    }
};

// The chain tests walk this signal in steps of 64 samples and address a full 64 each time, so
// frames should be a multiple of 64 there.
Pair Programme(size_t frames, float amp = 0.5f)
{
    return {qortest::Programme(frames, 48000, 0, amp), qortest::Programme(frames, 48000, 1, amp)};
}

TEST(LumoraEngine, CreationTakesEveryBlockOrFailsWithNoEngine)
{
    qortest::Blocks all;
    Lumora3DEngine* e = nullptr;
    ASSERT_EQ(CreateEngine(kCapacities, &qortest::Blocks::Allocate, &all, &e), kQorOk);
    ASSERT_NE(e, nullptr);
    // The full creation is counted first, so the loop below follows the engine when it needs more
    // or fewer blocks, with no number to maintain here.
    const int needed = static_cast<int>(all.count());
    for (int grant = 0; grant < needed; ++grant) {
        qortest::Blocks few(grant);
        // Starts as a non-null pointer on purpose: the null check after the failure then proves
        // that CreateEngine cleared it, not that it was never touched.
        Lumora3DEngine* none = reinterpret_cast<Lumora3DEngine*>(&few);
        EXPECT_EQ(CreateEngine(kCapacities, &qortest::Blocks::Allocate, &few, &none), kQorNoMemory) << grant;
        EXPECT_EQ(none, nullptr) << grant;
    }
    qortest::Blocks any;
    EXPECT_EQ(CreateEngine({0, 12, 12}, &qortest::Blocks::Allocate, &any, &e), kQorInvalid);
    // The capacities are checked before the first allocation, so a refused creation has taken no
    // blocks.
    EXPECT_EQ(any.count(), 0u);
}

// Each technology's Deepra and Crestal after creation: (compressor, level,
// adaptive, Crestal level); the sizes are 60 Hz for all three.
TEST(LumoraEngine, DefaultsGiveEachTechnologyItsOwnBassAndDetail)
{
    EngineRig r;
    // A read-only view of the same engine, so it also shows what the SetMainTech calls in the loop
    // below change.
    const Lumora3DEngine& e = *r.e;
    EXPECT_EQ(e.enable, 1u);
    EXPECT_EQ(e.headroomGain, 0.25f);
    EXPECT_EQ(e.bypassGain, 1.0f);
    EXPECT_EQ(e.mainTech, kLumoraVivraX);
    EXPECT_EQ(e.steadia->enable, 0u);
    EXPECT_EQ(e.steadia->reference, 0.25f);
    EXPECT_EQ(e.limiter->boostGain, 2.5f);
    EXPECT_EQ(e.limiter->outputGain, 1.0f);
    EXPECT_EQ(e.vivrax->enhanceMode, kVivraXEnhanceQor3D);
    EXPECT_EQ(e.vivrax->wideSurround->centerBoost, 0.5f);
    EXPECT_EQ(e.vstr->core->voxlift->level, 0.4f);
    EXPECT_EQ(e.vstr->core->elevoL->enable, 0u);
    struct Row {
        int32_t tech;
        float compressor, level, crestal;
    } rows[] = {{kLumoraVivraX, 0.25f, 0.4f, 0.1f},
                {kLumoraAmbraX, 0.25f, 0.4f, 0.2f},
                {kLumoraVistora, 0.25f, 0.4f, 0.2f},
                {kLumoraRondix, 0.4f, 0.25f, 0.0f}};
    // The configuration's Deepra and Crestal fields are those of the selected main technology, so
    // each row has to select its own before reading them.
    for (const Row& row : rows) {
        ASSERT_EQ(SetMainTech(*r.e, row.tech), kQorOk);
        const Lumora3DConfig c = r.Config();
        SCOPED_TRACE(row.tech);
        EXPECT_EQ(c.deepraEnable, 1u);
        EXPECT_EQ(c.splitAnalysis, 1u);
        EXPECT_EQ(c.deepraAdaptive, 1u);
        EXPECT_EQ(c.deepraMode, 1u);
        EXPECT_EQ(c.compressorLevel, row.compressor);
        // The compressor level also sets a gain ceiling of 32 times itself: 0.25 gives 8 and 0.4
        // gives 12.8.
        EXPECT_EQ(MainTechDeepra(e, row.tech)->gainCeiling, 32.0f * row.compressor);
        EXPECT_EQ(c.deepraLevel, row.level);
        EXPECT_EQ(c.audioSize, 1);
        EXPECT_EQ(c.analysisSize, 1);
        EXPECT_EQ(c.crestalEnable, 1u);
        EXPECT_EQ(c.crestalLevel, row.crestal);
    }
}

// One field changed from the current configuration: its result, and the
// fields written before it kept while those after it are not written.
TEST(LumoraEngine, SetConfigAppliesInOrderAndStopsAtTheFirstRefusal)
{
    // change edits a copy of the configuration, and check inspects the engine afterwards, whether
    // SetConfig accepted or refused it.
    struct Case {
        const char* what;
        std::function<void(Lumora3DConfig&)> change;
        int32_t result;
        std::function<void(const Lumora3DEngine&)> check;
    };
    const Case cases[] = {
        {"headroom above 1",
         [](Lumora3DConfig& c) {
             // enable comes before the headroom in SetConfig's order and is kept. The bypass gain
             // of 0.5 comes after it and has to stay at 1, although it would be a valid value.
             c.enable = 0;
             c.headroomGain = 1.5f;
             c.bypassGain = 0.5f;
         },
         kQorOutOfRange,
         [](const Lumora3DEngine& e) {
             EXPECT_EQ(e.enable, 0u);
             EXPECT_EQ(e.headroomGain, 0.25f);
             EXPECT_EQ(e.bypassGain, 1.0f);
         }},
        {"bypass NaN", [](Lumora3DConfig& c) { c.bypassGain = kNaN; }, kQorOutOfRange,
         [](const Lumora3DEngine& e) { EXPECT_EQ(e.bypassGain, 1.0f); }},
        {"main technology -1 (unsigned, above 4)",
         [](Lumora3DConfig& c) {
             // Read as unsigned, -1 becomes 4294967295, so one upper limit refuses negative values
             // too. The high-pass switch comes later and stays on.
             c.mainTech = -1;
             c.hpfEnable = 0;
         },
         kQorOutOfRange,
         [](const Lumora3DEngine& e) {
             EXPECT_EQ(e.mainTech, kLumoraVivraX);
             EXPECT_EQ(e.hpfLeft->enable, 1u);
         }},
        {"Deepra level NaN (VivraX's block)",
         [](Lumora3DConfig& c) {
             c.deepraLevel = kNaN;
             c.steadiaEnable = 1;
         },
         kQorOutOfRange, [](const Lumora3DEngine& e) { EXPECT_EQ(e.steadia->enable, 0u); }},
        {"audio size 10", [](Lumora3DConfig& c) { c.audioSize = 10; }, kQorOutOfRange,
         [](const Lumora3DEngine& e) { EXPECT_EQ(e.vivrax->deepra->audioSize, 1); }},
        {"Steadia reference NaN",
         [](Lumora3DConfig& c) {
             // Here the high-pass switch precedes the refused field, so both channels are already
             // off. Together with the main technology case above, this places the switch between
             // the two fields.
             c.hpfEnable = 0;
             c.steadiaReference = kNaN;
             c.enhanceMode = 0;
         },
         kQorOutOfRange,
         [](const Lumora3DEngine& e) {
             EXPECT_EQ(e.hpfLeft->enable, 0u);
             EXPECT_EQ(e.hpfRight->enable, 0u);
             EXPECT_EQ(e.vivrax->enhanceMode, kVivraXEnhanceQor3D);
         }},
        {"Qor3D mode -1", [](Lumora3DConfig& c) { c.qor3dMode = -1; }, kQorOutOfRange,
         [](const Lumora3DEngine& e) { EXPECT_EQ(e.vivrax->qor3d->mode, 2); }},
        {"wide center boost 0.2",
         [](Lumora3DConfig& c) {
             // The refused value is not clamped to the nearest limit: the boost stays at its
             // default of 0.5, and the Elevo level after it at 0.3.
             c.wideCenterBoost = 0.2f;
             c.elevoLevel = 0.9f;
         },
         kQorOutOfRange,
         [](const Lumora3DEngine& e) {
             EXPECT_EQ(e.vivrax->wideSurround->centerBoost, 0.5f);
             EXPECT_EQ(e.vivrax->elevoL->level, 0.3f);
         }},
        {"decoder mode 2",
         [](Lumora3DConfig& c) {
             // The order of these assignments does not matter; SetConfig's own order does.
             // ambraLevel is written before the decoder mode and is kept, while the left PrimEQ
             // switch comes after it and is not reached.
             c.rxDecoderMode = 2;
             c.ambraLevel = 0.1f;
             c.peqLeftEnable = 0;
         },
         kQorOutOfRange,
         [](const Lumora3DEngine& e) {
             EXPECT_EQ(e.vstr->core->surroundLevel, 0.1f);
             EXPECT_EQ(e.rxhp->decoder->mode, kRondixDecoderCinema);
             EXPECT_EQ(e.peqLeft->cascade->enable, 1u);
         }},
        {"limiter boost 0.5",
         [](Lumora3DConfig& c) {
             // The output gain is applied before the boost is refused, and the limiter level after
             // it is left alone. A caller that gets a refusal therefore has a partly changed
             // limiter.
             c.limiterOutputGain = 2.0f;
             c.limiterBoost = 0.5f;
             c.limiterLevel = 0.5f;
         },
         kQorOutOfRange,
         [](const Lumora3DEngine& e) {
             EXPECT_EQ(e.limiter->outputGain, 2.0f);
             EXPECT_EQ(e.limiter->boostGain, 2.5f);
             EXPECT_EQ(e.limiter->limiterLevel, 1.0f);
         }},
        {"everything in range",
         [](Lumora3DConfig& c) {
             c.rxDecoderMode = kRondixDecoderMono;
             // Zero is the accepted lower end of the limiter level, not a refusal.
             c.limiterLevel = 0.0f;
         },
         kQorOk,
         [](const Lumora3DEngine& e) {
             EXPECT_EQ(e.rxhp->decoder->mode, kRondixDecoderMono);
             EXPECT_EQ(e.limiter->limiterLevel, 0.0f);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new engine for every case, since a refused configuration leaves its earlier fields
        // applied and would shift the next case's starting values.
        EngineRig r;
        Lumora3DConfig c = r.Config();
        k.change(c);
        EXPECT_EQ(SetConfig(*r.e, c), k.result);
        k.check(*r.e);
    }
}

TEST(LumoraEngine, MainTechnologyIsSwitchedOnlyWhenItChanges)
{
    EngineRig r;
    // The valid technologies are 0 to 4. Both neighbours of that range are refused, and the
    // running technology stays selected.
    EXPECT_EQ(SetMainTech(*r.e, 5), kQorOutOfRange);
    EXPECT_EQ(SetMainTech(*r.e, -1), kQorOutOfRange);
    EXPECT_EQ(r.e->mainTech, kLumoraVivraX);
    VistoraModule& m = *r.e->vstr;
    EXPECT_EQ(m.delayEnable, 0u);
    ASSERT_EQ(SetMainTech(*r.e, kLumoraAmbraX), kQorOk);
    // Ambra and Vistora run in the same module, told apart by its mode, so selecting one of them
    // sets up the module's mode, delay and processing switches again.
    EXPECT_EQ(m.mode, kVistoraModeAmbraX);
    EXPECT_EQ(m.delayEnable, 1u);
    EXPECT_EQ(m.core->processing, 1u);
    EXPECT_EQ(m.core->spatialFlags, kAmbraXSpatialPath);
    Lumora3DConfig c = r.Config();
    // The second switch goes through SetConfig to show that a whole configuration changes
    // technology just as SetMainTech does.
    c.mainTech = kLumoraVistora;
    ASSERT_EQ(SetConfig(*r.e, c), kQorOk);
    EXPECT_EQ(m.mode, kVistoraModeVistora);
    EXPECT_EQ(m.initialDepth, 32);

    // A running delay stage: an unrelated change leaves its taps where they are.
    m.delayState->taps.writeA = 500;
    // Marker values that a restart of the delay stage would overwrite. If they survive the next
    // SetConfig, the technology was not selected again.
    m.delayState->taps.newA = 123;
    c = r.Config();
    c.peqRightEnable = 0;
    c.qor3dSpace = 0.1f;
    ASSERT_EQ(SetConfig(*r.e, c), kQorOk);
    EXPECT_EQ(m.delayState->taps.newA, 123u) << "re-selected the running technology";
    // A change of technology starts the stage again from its first sample.
    ASSERT_EQ(SetMainTech(*r.e, kLumoraNone), kQorOk);
    // None in between makes this a real change: selecting Vistora while it was already running
    // would leave the marked taps in place.
    ASSERT_EQ(SetMainTech(*r.e, kLumoraVistora), kQorOk);
    EXPECT_EQ(m.delayState->taps.writeA, 0u);
    // The 32 is the initial depth checked above, so this expectation has to move with it.
    EXPECT_EQ(m.delayState->taps.newA, static_cast<uint32_t>(2000 - 32 - m.window));
}

TEST(LumoraEngine, PerRateLoadersCheckTheFilterSetAgainstTheCapacities)
{
    // All-zero coefficients are enough because no audio is processed here; only the counts and
    // pointers are checked. Five floats a section plus one fit both lengths: 3 sections give 16,
    // and 12 bands give 61.
    const float hpf[16] = {}, peq[61] = {};
    const Lumora3DFilterSet ok{6, 12, 12, hpf, peq, peq, nullptr, nullptr, 6, kVivraXSubBassTable};
    struct Case {
        const char* what;
        Lumora3DFilterSet s;
        int32_t result;
    } cases[] = {
        {"the composite's set", ok, kQorOk},
        {"order 7", {7, 12, 12, hpf, peq, peq, nullptr, nullptr, 6, nullptr}, kQorInvalid},
        {"13 left bands", {6, 13, 12, hpf, peq, peq, nullptr, nullptr, 6, nullptr}, kQorInvalid},
        {"13 right bands", {6, 12, 13, hpf, peq, peq, nullptr, nullptr, 6, nullptr}, kQorInvalid},
        {"order 0", {0, 12, 12, hpf, peq, peq, nullptr, nullptr, 6, nullptr}, kQorInvalid},
        {"no right bands", {6, 12, 0, hpf, peq, peq, nullptr, nullptr, 6, nullptr}, kQorInvalid},
    };
    for (const Case& k : cases) {
        EngineRig r;
        // The three loaders run in turn on one engine and must agree, so none of them may skip the
        // capacity check.
        for (auto load : {PrepareRate48000, PrepareRate44100, PrepareRate32000})
            EXPECT_EQ(load(*r.e, k.s), k.result) << k.what;
        if (k.result != kQorOk) {
            // A refused set leaves the engine as created: no high-pass sections and no weighting
            // shelf, so nothing was loaded before the check failed.
            EXPECT_EQ(r.e->hpfLeft->sections, 0) << k.what;
            EXPECT_EQ(r.e->steadia->weightingShelf, nullptr) << k.what;
        } else {
            // Order 6 is built from second-order sections, so it needs 6 / 2 = 3; each PrimEQ band
            // takes one section.
            EXPECT_EQ(r.e->hpfLeft->sections, 3);
            EXPECT_EQ(r.e->peqRight->cascade->sections, 12);
            // Compares addresses, not contents: the engine keeps the caller's pointer, so the
            // coefficient arrays have to outlive their use by the engine.
            EXPECT_EQ(r.e->hpfRight->coefficients, hpf);
        }
    }
}

// The chain's stages composed by hand from the modules and the utility's
// arrays: headroom gain, Steadia, the high-pass cascade, the PrimEQ cascade
// of each channel, the limiter. Any other order gives other bits. So in
// every form the processor runs: the forms share lanes between the filter
// stages' sections differently.
TEST(LumoraChain, RunsHeadroomSteadiaHighPassPrimEqAndLimiterInThatOrder)
{
    for (SimdForm form : qortest::SimdForms()) {
        // Set before both the rig and the hand-built chain and held to the end of the iteration,
        // so the two sides are compared within the same form.
        qortest::ScopedSimdForm scoped(form);
        SCOPED_TRACE(testing::Message() << "form " << form);
        Rig rig;
        ASSERT_EQ(rig.SetFloat(kLumoraHeadroomGain, -6.0f), kQorOk);
        ASSERT_EQ(rig.SetInt(kLumoraSteadiaEnable, 1), kQorOk);
        ASSERT_EQ(rig.SetInt(kHpfFrequency, 150), kQorOk);
        // Different bands, frequencies and gains left and right, so a chain that swapped the
        // channels' PrimEQ coefficients would not match.
        for (const auto& [left, band, hz, db] : {std::tuple{true, 0, 1000, 6.0f}, {false, 3, 3000, -4.0f}}) {
            ASSERT_EQ(rig.SetInt(Band(left, band, kBandEnable), 1), kQorOk);
            ASSERT_EQ(rig.SetInt(Band(left, band, kBandFrequency), hz), kQorOk);
            ASSERT_EQ(rig.SetFloat(Band(left, band, kBandGain), db), kQorOk);
        }
        ASSERT_EQ(rig.SetFloat(kLumoraLimiterBoostGain, 12.0f), kQorOk);
        ASSERT_EQ(rig.SetFloat(kLumoraLimiterOutputGain, -1.0f), kQorOk);
        ASSERT_EQ(rig.SetFloat(kLumoraLimiterLevel, 0.9f), kQorOk);
        const Pair in = Programme(64 * 150, 0.9f);
        const Pair out = rig.Run(in);

        qortest::Blocks blocks;
        SteadiaConfig* steadia = nullptr;
        HardLimiter* limiter = nullptr;
        ASSERT_EQ(SteadiaCreate(&qortest::Blocks::Allocate, &blocks, &steadia), kQorOk);
        SteadiaLumoraDefaults(*steadia);
        steadia->enable = 1;
        // Computed with the same float expression as a decibel control rather than written as a
        // rounded literal, because the final comparison allows no difference in value.
        steadia->reference = std::pow(10.0f, -12.0f / 20.0f); // the control's default
        ASSERT_EQ(SteadiaPrepare(*steadia, 48000), kQorOk);
        ASSERT_EQ(HardLimiterCreate(&qortest::Blocks::Allocate, &blocks, &limiter), kQorOk);
        HardLimiterLumoraDefaults(*limiter);
        limiter->boostGain = std::pow(10.0f, 12.0f / 20.0f);
        limiter->outputGain = std::pow(10.0f, -1.0f / 20.0f);
        limiter->limiterLevel = 0.9f;
        const float headroom = std::pow(10.0f, -6.0f / 20.0f);
        // Confirms that the engine's -6 dB headroom is exactly the factor used below, about 0.501,
        // so a mismatch shows up here and not as an unexplained difference in the output.
        EXPECT_EQ(rig.e().headroomGain, headroom);
        const Lumora3DCoefficients& k = rig.u.Coefficients();
        std::vector<float> scratch(LumoraScratchFloats());
        // Two state floats per section: 2 * 3 for the high-pass and 2 * 12 for PrimEQ. They are
        // declared outside the loop because the filters must run on across blocks, and each
        // channel needs its own.
        float hpfState[2][6] = {}, peqState[2][24] = {};
        Pair expected = in;
        // The stages work in place on expected, 150 blocks of 64 samples, each stage reading what
        // the one before it wrote.
        for (size_t p = 0; p < in[0].size(); p += 64) {
            float* x[2] = {expected[0].data() + p, expected[1].data() + p};
            for (float* c : x)
                ScaleSamples(c, 64, headroom);
            ASSERT_EQ(SteadiaProcess(*steadia, x, x, 64, scratch.data(), static_cast<uint32_t>(scratch.size())),
                      kQorOk);
            for (int c = 0; c < 2; ++c) {
                BiquadCascade(x[c], 64, k.hpfCoefs, hpfState[c], 3);
                // All 12 sections are run although one band per channel is enabled, as the
                // disabled bands have their place in the coefficient array too.
                BiquadCascade(x[c], 64, c == 0 ? k.peqLeftCoefs : k.peqRightCoefs, peqState[c], 12);
            }
            ASSERT_EQ(HardLimiterProcess(*limiter, x, x, 64, scratch.data(), static_cast<uint32_t>(scratch.size())),
                      kQorOk);
        }
        // FirstDifference returns -1 when it finds no differing sample.
        EXPECT_EQ(FirstDifference(out, expected), -1);
    }
}

// Steadia's output, through VivraX for main technology 0, reaches the
// high-pass, and directly for the technologies whose modules do not process
// yet and for "None": with the high-pass, PrimEQ and limiter off, the
// output is that, 14 samples later.
Pair SteadiaThenMainTechnology(const Pair& in, bool vivrax)
{
    qortest::Blocks blocks;
    SteadiaConfig* s = nullptr;
    // EXPECT throughout, because gtest's fatal assertions need a function that returns void and
    // this one returns the signal.
    EXPECT_EQ(SteadiaCreate(&qortest::Blocks::Allocate, &blocks, &s), kQorOk);
    SteadiaLumoraDefaults(*s);
    s->enable = 1;
    s->reference = std::pow(10.0f, -12.0f / 20.0f); // the control's default
    EXPECT_EQ(SteadiaPrepare(*s, 48000), kQorOk);
    // VivraX as the engine starts it, its crossover designed at 350 Hz.
    VivraX* v = nullptr;
    EXPECT_EQ(VivraXCreate(6, &qortest::Blocks::Allocate, &blocks, &v), kQorOk);
    VivraXLumoraDefaults(*v);
    Deepra& d = *v->deepra;
    // These settings repeat the VivraX row of the defaults test above: level 0.4, compressor 0.25
    // and both sizes 1. If those defaults change, change them here as well.
    d.splitAnalysis = 1;
    d.level = 0.4f;
    EXPECT_EQ(DeepraSetCompressor(d, 0.25f), kQorOk);
    EXPECT_EQ(DeepraSetSpeakerSizes(d, 1, 1), kQorOk);
    float low[11], high[11];
    // The two edges lie either side of 350 Hz: 350 * 6/7 = 300 Hz for the low-pass and 350 * 8/7 =
    // 400 Hz for the high-pass. Each is of order 4, whose two sections fill the 11 floats.
    EXPECT_EQ(DesignButterworthCascade(ButterworthKind::kLowPass, 350.0f * 6.0f / 7.0f, 4, 48000, low, 11), kQorOk);
    EXPECT_EQ(DesignButterworthCascade(ButterworthKind::kHighPass, 350.0f * 8.0f / 7.0f, 4, 48000, high, 11), kQorOk);
    EXPECT_EQ(VivraXPrepare(*v, 48000, {low, high, kVivraXSubBassOrder, kVivraXSubBassTable}), kQorOk);

    std::vector<float> scratch(LumoraScratchFloats());
    Pair x = in, out;
    for (size_t p = 0; p < in[0].size(); p += 64) {
        float* b[2] = {x[0].data() + p, x[1].data() + p};
        for (float* c : b)
            ScaleSamples(c, 64, std::pow(10.0f, -12.0f / 20.0f)); // the headroom control's default
        EXPECT_EQ(SteadiaProcess(*s, b, b, 64, scratch.data(), static_cast<uint32_t>(scratch.size())), kQorOk);
        if (vivrax) {
            // The only step that differs between the two references. VivraX is created and
            // prepared in both cases but touches the signal only when asked to.
            EXPECT_EQ(VivraXProcess(*v, b[0], b[1], 64, scratch.data()), kQorOk);
        }
    }
    // The limiter still delays by 14 samples when switched off, so the expected signal gets 14
    // zeros in front and loses its last 14 samples, keeping its length.
    for (int c = 0; c < 2; ++c) {
        out[c].assign(14, 0.0f);
        out[c].insert(out[c].end(), x[c].begin(), x[c].end() - 14);
    }
    return out;
}

TEST(LumoraChain, MainTechnologyRunsBetweenSteadiaAndTheHighPass)
{
    const Pair in = Programme(64 * 60);
    const Pair direct = SteadiaThenMainTechnology(in, false);
    const Pair vivrax = SteadiaThenMainTechnology(in, true);
    // The two references have to differ, or the comparisons below would pass with either path
    // through the chain.
    ASSERT_NE(FirstDifference(direct, vivrax), -1);
    for (int32_t tech : {kLumoraVivraX, kLumoraNone}) {
        Rig rig(0);
        ASSERT_EQ(rig.SetInt(kLumoraMainTechControl, tech), kQorOk);
        ASSERT_EQ(rig.Prepare(48000), kQorOk); // selected before: no switch to run
        ASSERT_EQ(rig.SetInt(kLumoraSteadiaEnable, 1), kQorOk);
        // With these stages off, the output depends only on headroom, Steadia and the main
        // technology, plus the remaining delay.
        for (int32_t off : {kLumoraHpfEnable, kLumoraPeqEnable, kLumoraLimiterEnable})
            ASSERT_EQ(rig.SetInt(off, 0), kQorOk);
        EXPECT_EQ(FirstDifference(rig.Run(in), tech == kLumoraVivraX ? vivrax : direct), -1)
            << "main technology " << tech;
    }
}

// Disabled: Steadia's and the limiter's delays (28 + 14 samples) and the
// bypass gain, whatever Steadia, the limiter and the headroom are set to;
// their switches and the limiter's own bypass gain are back afterwards.
TEST(LumoraChain, BypassIsTheInputDelayed42SamplesTimesTheBypassGain)
{
    // At 0 dB the factor is exactly 1 and only the delay is tested; -6 dB gives about 0.501 and
    // would show a gain that is missing or applied twice.
    for (float db : {0.0f, -6.0f}) {
        Rig rig;
        ASSERT_EQ(rig.SetInt(kLumoraSteadiaEnable, 1), kQorOk);
        ASSERT_EQ(rig.SetFloat(kLumoraBypassGain, db), kQorOk);
        ASSERT_EQ(rig.SetInt(kLumoraProcessEnable, 0), kQorOk);
        const Pair in = Programme(64 * 20);
        const Pair out = rig.Run(in);
        const float g = std::pow(10.0f, db / 20.0f);
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < in[c].size(); ++i)
                ASSERT_EQ(out[c][i], i < 42 ? 0.0f : in[c][i - 42] * g) << db << " dB, channel " << c << ", " << i;
        // Steadia was switched on above and the limiter is on by default, so both must read 1
        // again even though the bypass ran without their processing.
        EXPECT_EQ(rig.e().steadia->enable, 1u);
        EXPECT_EQ(rig.e().limiter->enable, 1u);
        // The telling pass is the one at -6 dB: the chain's bypass gain is then about 0.501 and
        // must not be left behind in the limiter.
        EXPECT_EQ(rig.e().limiter->bypassGain, 1.0f);
    }
}

} // namespace
} // namespace lumoratest
