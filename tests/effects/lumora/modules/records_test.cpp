// The records of the main technologies' modules: creation (every block or
// none), and the setters the composite's controls reach, each refusing a
// value outside its range (a NaN included) and leaving the record as it was.
#include "effects/lumora/modules/ambrax/ambrax_core.hpp"
#include "effects/lumora/modules/rondix/rondix_module.hpp"
#include "effects/lumora/modules/vistora/vistora_module.hpp"
#include "effects/lumora/modules/vivrax/vivrax.hpp"
#include "support/blocks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace {

using namespace qortech;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

template <class T>
using Create = std::function<int32_t(qortest::Blocks&, T**)>;

// Every grant short of what creation takes fails with no record.
template <class T>
void ExpectAllOrNothing(const char* what, const Create<T>& create)
{
    qortest::Blocks all;
    T* record = nullptr;
    ASSERT_EQ(create(all, &record), kQorOk) << what;
    const int needed = static_cast<int>(all.count());
    for (int grant = 0; grant < needed; ++grant) {
        qortest::Blocks few(grant);
        T* none = reinterpret_cast<T*>(&few);
        EXPECT_EQ(create(few, &none), kQorNoMemory) << what << ", " << grant << " blocks";
        EXPECT_EQ(none, nullptr) << what;
    }
}

TEST(LumoraModuleRecords, CreationTakesEveryBlockOrNone)
{
    const BlockAllocator a = &qortest::Blocks::Allocate;
    ExpectAllOrNothing<Deepra>("Deepra", [a](qortest::Blocks& b, Deepra** o) { return DeepraCreate(a, &b, o); });
    ExpectAllOrNothing<Qor3D>("Qor3D", [a](qortest::Blocks& b, Qor3D** o) { return Qor3DCreate(a, &b, o); });
    ExpectAllOrNothing<WideSurround>("wide surround",
                                     [a](qortest::Blocks& b, WideSurround** o) { return WideSurroundCreate(a, &b, o); });
    ExpectAllOrNothing<VivraX>("VivraX", [a](qortest::Blocks& b, VivraX** o) { return VivraXCreate(6, a, &b, o); });
    ExpectAllOrNothing<AmbraXCore>("Ambra-X core",
                                   [a](qortest::Blocks& b, AmbraXCore** o) { return AmbraXCoreCreate(a, &b, o); });
    ExpectAllOrNothing<VistoraModule>(
        "Vistora module", [a](qortest::Blocks& b, VistoraModule** o) { return VistoraModuleCreate(a, &b, o); });
    ExpectAllOrNothing<RondixModule>("Rondix module",
                                     [a](qortest::Blocks& b, RondixModule** o) { return RondixModuleCreate(a, &b, o); });
    qortest::Blocks none;
    VivraX* v = nullptr;
    EXPECT_EQ(VivraXCreate(0, a, &none, &v), kQorOutOfRange);
}

struct Modules {
    qortest::Blocks blocks;
    VivraX* vivrax = nullptr;
    VistoraModule* vstr = nullptr;
    RondixModule* rxhp = nullptr;
    Modules()
    {
        EXPECT_EQ(VivraXCreate(6, &qortest::Blocks::Allocate, &blocks, &vivrax), kQorOk);
        EXPECT_EQ(VistoraModuleCreate(&qortest::Blocks::Allocate, &blocks, &vstr), kQorOk);
        EXPECT_EQ(RondixModuleCreate(&qortest::Blocks::Allocate, &blocks, &rxhp), kQorOk);
    }
};

TEST(LumoraModuleRecords, SettersRefuseWhatLiesOutsideTheirRange)
{
    struct Case {
        const char* what;
        std::function<int32_t(Modules&)> set;
        int32_t result;
        std::function<bool(const Modules&)> holds;
    };
    const Case cases[] = {
        {"audio size 10", [](Modules& m) { return DeepraSetAudioSize(*m.vivrax->deepra, 10); }, kQorOutOfRange,
         [](const Modules& m) { return m.vivrax->deepra->audioLowPass == m.vivrax->deepra->sizeTable[4][0]; }},
        {"analysis size -1", [](Modules& m) { return DeepraSetAnalysisSize(*m.vivrax->deepra, -1); }, kQorOutOfRange,
         [](const Modules& m) { return m.vivrax->deepra->analysisSize == 3; }},
        {"custom audio size", [](Modules& m) { return DeepraSetAudioSize(*m.vivrax->deepra, 9); }, kQorOk,
         [](const Modules& m) { return m.vivrax->deepra->audioBand2 == m.vivrax->deepra->customAudio + 5; }},
        {"sizes 2 and 11", [](Modules& m) { return DeepraSetSpeakerSizes(*m.vivrax->deepra, 2, 11); }, kQorOutOfRange,
         [](const Modules& m) { return m.vivrax->deepra->audioSize == 4 && m.vivrax->deepra->analysisSize == 3; }},
        {"compressor 1", [](Modules& m) { return DeepraSetCompressor(*m.vivrax->deepra, 1.0f); }, kQorOk,
         [](const Modules& m) { return m.vivrax->deepra->gainCeiling == 32.0f; }},
        {"compressor NaN", [](Modules& m) { return DeepraSetCompressor(*m.vivrax->deepra, kNaN); }, kQorOutOfRange,
         [](const Modules& m) { return m.vivrax->deepra->gainCeiling == 8.0f; }},
        {"Deepra mode 2", [](Modules& m) { return DeepraSetMode(*m.vivrax->deepra, 2); }, kQorOutOfRange,
         [](const Modules& m) { return m.vivrax->deepra->mode == 1; }},
        {"Qor3D mode 3", [](Modules& m) { return Qor3DSetMode(*m.vivrax->qor3d, 3); }, kQorOutOfRange,
         [](const Modules& m) { return m.vivrax->qor3d->mode == kQor3DStereo; }},
        {"Qor3D space NaN", [](Modules& m) { return Qor3DSetSpace(*m.vivrax->qor3d, kNaN); }, kQorOutOfRange,
         [](const Modules& m) { return m.vivrax->qor3d->space == 0.8f; }},
        {"center boost 0.2", [](Modules& m) { return WideSurroundSetCenterBoost(*m.vivrax->wideSurround, 0.2f); },
         kQorOutOfRange, [](const Modules& m) { return m.vivrax->wideSurround->centerBoost == 0.625f; }},
        {"center boost 0.25", [](Modules& m) { return WideSurroundSetCenterBoost(*m.vivrax->wideSurround, 0.25f); },
         kQorOk, [](const Modules& m) { return m.vivrax->wideSurround->centerBoost == 0.25f; }},
        {"separation 1.1", [](Modules& m) { return WideSurroundSetSeparation(*m.vivrax->wideSurround, 1.1f); },
         kQorOutOfRange, [](const Modules& m) { return m.vivrax->wideSurround->delay == 3; }},
        {"enhance mode 3", [](Modules& m) { return VivraXSetEnhanceMode(*m.vivrax, 3); }, kQorOutOfRange,
         [](const Modules& m) { return m.vivrax->enhanceMode == kVivraXEnhanceWideSurround; }},
        {"crossover off",
         [](Modules& m) {
             VivraXSetCrossoverEnable(*m.vivrax, 0);
             return kQorOk;
         },
         kQorOk, [](const Modules& m) { return m.vivrax->deepra->crossoverOff == 1; }},
        {"Elevo level 1.5", [](Modules& m) { return VivraXSetElevoLevel(*m.vivrax, 1.5f); }, kQorOutOfRange,
         [](const Modules& m) { return m.vivrax->elevoL->level == 0.4f && m.vivrax->elevoR->level == 0.4f; }},
        {"Crestal level 0.7", [](Modules& m) { return VivraXSetCrestalLevel(*m.vivrax, 0.7f); }, kQorOk,
         [](const Modules& m) { return m.vivrax->crestalL->level == 0.7f && m.vivrax->crestalR->level == 0.7f; }},
        {"Vistora Crestal 1.5", [](Modules& m) { return VistoraModuleSetCrestalLevel(*m.vstr, 1.5f); },
         kQorOutOfRange, [](const Modules& m) { return m.vstr->core->crestalL->level == 0.0f; }},
        {"Vistora compressor -0.1", [](Modules& m) { return VistoraModuleSetCompressorLevel(*m.vstr, -0.1f); },
         kQorOutOfRange, [](const Modules& m) { return m.vstr->core->deepra->compressor == 0.25f; }},
        {"Vistora sizes 9 and 9", [](Modules& m) { return VistoraModuleSetSpeakerSizes(*m.vstr, 9, 9); }, kQorOk,
         [](const Modules& m) { return m.vstr->core->deepra->audioSize == 9 && m.vstr->core->deepra->analysisSize == 9; }},
        {"surround level NaN", [](Modules& m) { return AmbraXCoreSetSurroundLevel(*m.vstr->core, kNaN); },
         kQorOutOfRange, [](const Modules& m) { return m.vstr->core->surroundLevel == 1.0f; }},
        {"Vistora mode 3",
         [](Modules& m) {
             m.vstr->mode = 3;
             return ApplyVistoraMode(*m.vstr);
         },
         kQorOutOfRange, [](const Modules& m) { return m.vstr->core->mixFade == 0.25f; }},
        {"Vistora mode 1",
         [](Modules& m) {
             m.vstr->mode = kVistoraModeAlternative;
             return ApplyVistoraMode(*m.vstr);
         },
         kQorOk, [](const Modules& m) { return m.vstr->core->spatialFlags == 3u && m.vstr->core->mixFade == 1.0f; }},
        {"decoder mode 8", [](Modules& m) { return RondixModuleSetDecoderMode(*m.rxhp, 8); }, kQorOk,
         [](const Modules& m) { return m.rxhp->decoder->mode == 8u; }},
        {"decoder mode 2", [](Modules& m) { return RondixModuleSetDecoderMode(*m.rxhp, 2); }, kQorOutOfRange,
         [](const Modules& m) { return m.rxhp->decoder->mode == kRondixDecoderCinema; }},
        {"Rondix Crestal NaN", [](Modules& m) { return RondixModuleSetCrestalLevel(*m.rxhp, kNaN); },
         kQorOutOfRange, [](const Modules& m) { return m.rxhp->crestalLeft->level == 0.0f; }},
        {"Rondix Voxlift 2", [](Modules& m) { return RondixModuleSetVoxliftLevel(*m.rxhp, 2.0f); }, kQorOutOfRange,
         [](const Modules& m) { return m.rxhp->voxlift->level == 0.0f; }},
    };
    for (const Case& k : cases) {
        Modules m;
        EXPECT_EQ(k.set(m), k.result) << k.what;
        EXPECT_TRUE(k.holds(m)) << k.what;
    }
}

TEST(LumoraModuleRecords, WideSurroundDelayFollowsSeparationAndRate)
{
    EXPECT_EQ(WideSurroundDelay(0.272f, 1.0f), 3);
    EXPECT_EQ(WideSurroundDelay(0.0f, 1.5f), 1);
    EXPECT_EQ(WideSurroundDelay(1.0f, 1.5f), 10) << "15, clamped";
    EXPECT_EQ(WideSurroundDelay(0.5f, 1.378125f), 6);
    EXPECT_EQ(WideSurroundDelay(1.0f, 1.0f), 10);
}

TEST(LumoraModuleRecords, VistoraDefaultsPlaceTheDelayStageForModeZero)
{
    Modules m;
    const VistoraModule& v = *m.vstr;
    EXPECT_EQ(v.mode, kVistoraModeVistora);
    EXPECT_EQ(v.initialDepth, 32);
    EXPECT_EQ(v.totalDepth, 64.0f);
    EXPECT_EQ(v.phase, 2);
    EXPECT_EQ(v.inputGain, 0.5f);
    EXPECT_EQ(v.bypassGain, 0.707f);
    EXPECT_EQ(v.core->mixFade, 0.25f);
    EXPECT_EQ(v.core->centreGain, 0.5f);
    EXPECT_EQ(v.core->processing, 0u);
    EXPECT_EQ(v.core->deepra->audioSize, 1);
    EXPECT_EQ(v.delayState->newA, kVistoraLineLength - 32);
    const RondixModule& r = *m.rxhp;
    EXPECT_EQ(r.decoder->mode, kRondixDecoderCinema);
    EXPECT_EQ(r.deepra->mode, 0u);
    EXPECT_EQ(r.guard->enable, 0u);
    EXPECT_EQ(r.guard->floor, 0.4375f);
    EXPECT_EQ(r.headphone->bypassGain, 0.71f);
}

} // namespace
