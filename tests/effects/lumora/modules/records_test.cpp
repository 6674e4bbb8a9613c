// The records of main technologies 1 to 3 (the Ambra-X core, the Vistora
// and Rondix modules): creation (every block or none), their defaults and
// the setters the composite's controls reach, each refusing a value outside
// its range (a NaN included) and leaving the record as it was.
#include "effects/lumora/modules/ambrax/ambrax_core.hpp"
#include "effects/lumora/modules/rondix/rondix_module.hpp"
#include "effects/lumora/modules/vistora/vistora_module.hpp"
#include "support/blocks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace {

using namespace qortech;

// Creates module records through a block allocator that can be told how many requests to grant,
// then reads their fields directly. One helper measures how many blocks a creation needs and
// repeats it with each smaller grant. A table of setter calls pairs each call with its expected
// status and a check of the state afterwards, on new modules per row. The last test pins the
// default values that the refusal rows depend on.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Wraps a creation function so the helper needs only the block source and the output pointer,
// whatever the record type.
template <class T>
using Create = std::function<int32_t(qortest::Blocks&, T**)>;

// Every grant short of what creation takes fails with no record.
template <class T>
void ExpectAllOrNothing(const char* what, const Create<T>& create)
{
    // The first run succeeds and its block count sets the limit for the loop: a creation that
    // takes 3 blocks is retried with grants of 0, 1 and 2. The count is measured, so it follows
    // the record if its layout changes.
    qortest::Blocks all;
    T* record = nullptr;
    ASSERT_EQ(create(all, &record), kQorOk) << what;
    const int needed = static_cast<int>(all.count());
    for (int grant = 0; grant < needed; ++grant) {
        qortest::Blocks few(grant);
        // Starts as a non-null dummy that is never dereferenced. Had it started as null, the check
        // below would pass even if creation left the output pointer alone.
        T* none = reinterpret_cast<T*>(&few);
        EXPECT_EQ(create(few, &none), kQorNoMemory) << what << ", " << grant << " blocks";
        EXPECT_EQ(none, nullptr) << what;
    }
}

TEST(LumoraModuleRecords, CreationTakesEveryBlockOrNone)
{
    // The record type is spelled out in each call because a lambda cannot be deduced as a
    // std::function. The Blocks object travels as the allocator's context argument.
    const BlockAllocator a = &qortest::Blocks::Allocate;
    ExpectAllOrNothing<AmbraXCore>("Ambra-X core",
                                   [a](qortest::Blocks& b, AmbraXCore** o) { return AmbraXCoreCreate(a, &b, o); });
    ExpectAllOrNothing<VistoraModule>(
        "Vistora module", [a](qortest::Blocks& b, VistoraModule** o) { return VistoraModuleCreate(a, &b, o); });
    ExpectAllOrNothing<RondixModule>(
        "Rondix module", [a](qortest::Blocks& b, RondixModule** o) { return RondixModuleCreate(a, &b, o); });
}

// Both modules draw from one block source, which must outlive them.
struct Modules {
    qortest::Blocks blocks;
    VistoraModule* vstr = nullptr;
    RondixModule* rxhp = nullptr;
    Modules()
    {
        EXPECT_EQ(VistoraModuleCreate(&qortest::Blocks::Allocate, &blocks, &vstr), kQorOk);
        EXPECT_EQ(RondixModuleCreate(&qortest::Blocks::Allocate, &blocks, &rxhp), kQorOk);
    }
};

TEST(LumoraModuleRecords, SettersRefuseWhatLiesOutsideTheirRange)
{
    // The holds check runs after set. For a refused call it names the default that must survive,
    // for an accepted one the newly stored value.
    struct Case {
        const char* what;
        std::function<int32_t(Modules&)> set;
        int32_t result;
        std::function<bool(const Modules&)> holds;
    };
    // Accepted values need not form one range: decoder mode 8 is taken while 2 is refused. A new
    // setter needs a row whose holds check reads a field that the setter would change, or a
    // refusal that still writes would go unnoticed.
    const Case cases[] = {
        {"Vistora Crestal 1.5", [](Modules& m) { return VistoraModuleSetCrestalLevel(*m.vstr, 1.5f); }, kQorOutOfRange,
         [](const Modules& m) { return m.vstr->core->crestalL->level == 0.0f; }},
        {"Vistora compressor -0.1", [](Modules& m) { return VistoraModuleSetCompressorLevel(*m.vstr, -0.1f); },
         kQorOutOfRange, [](const Modules& m) { return m.vstr->core->deepra->compressor == 0.25f; }},
        {"Vistora sizes 2 and 11", [](Modules& m) { return VistoraModuleSetSpeakerSizes(*m.vstr, 2, 11); },
         kQorOutOfRange,
         [](const Modules& m) {
             // Both sizes are checked, so a refused pair must not leave one half stored.
             return m.vstr->core->deepra->audioSize == 1 && m.vstr->core->deepra->analysisSize == 1;
         }},
        {"Vistora sizes 9 and 9", [](Modules& m) { return VistoraModuleSetSpeakerSizes(*m.vstr, 9, 9); }, kQorOk,
         [](const Modules& m) {
             return m.vstr->core->deepra->audioSize == 9 && m.vstr->core->deepra->analysisSize == 9;
         }},
        {"Vistora Voxlift NaN", [](Modules& m) { return AmbraXCoreSetVoxliftLevel(*m.vstr->core, kNaN); },
         kQorOutOfRange, [](const Modules& m) { return m.vstr->core->voxlift->level == 0.4f; }},
        {"surround level NaN", [](Modules& m) { return AmbraXCoreSetSurroundLevel(*m.vstr->core, kNaN); },
         kQorOutOfRange, [](const Modules& m) { return m.vstr->core->surroundLevel == 1.0f; }},
        {"Vistora mode 3",
         [](Modules& m) {
             // The mode is a plain field, so writing 3 is not refused here; ApplyVistoraMode
             // rejects it. The check looks at mixFade, which must keep its default because
             // applying a mode can change it, as the next row shows.
             m.vstr->mode = 3;
             return ApplyVistoraMode(*m.vstr);
         },
         kQorOutOfRange, [](const Modules& m) { return m.vstr->core->mixFade == 0.25f; }},
        {"Vistora mode 1",
         [](Modules& m) {
             // An accepted mode reaches the core: mixFade moves from its default 0.25 to 1.0 and
             // the spatial flags become 3.
             m.vstr->mode = kVistoraModeAlternative;
             return ApplyVistoraMode(*m.vstr);
         },
         kQorOk, [](const Modules& m) { return m.vstr->core->spatialFlags == 3u && m.vstr->core->mixFade == 1.0f; }},
        {"decoder mode 8", [](Modules& m) { return RondixModuleSetDecoderMode(*m.rxhp, 8); }, kQorOk,
         [](const Modules& m) { return m.rxhp->decoder->mode == 8u; }},
        {"decoder mode 2", [](Modules& m) { return RondixModuleSetDecoderMode(*m.rxhp, 2); }, kQorOutOfRange,
         [](const Modules& m) { return m.rxhp->decoder->mode == kRondixDecoderCinema; }},
        {"Rondix Crestal NaN", [](Modules& m) { return RondixModuleSetCrestalLevel(*m.rxhp, kNaN); }, kQorOutOfRange,
         [](const Modules& m) { return m.rxhp->crestalLeft->level == 0.0f; }},
        {"Rondix Voxlift 2", [](Modules& m) { return RondixModuleSetVoxliftLevel(*m.rxhp, 2.0f); }, kQorOutOfRange,
         [](const Modules& m) { return m.rxhp->voxlift->level == 0.0f; }},
    };
    for (const Case& k : cases) {
        // Built anew for each row, so a value accepted in one row cannot disturb the defaults
        // expected in another.
        Modules m;
        EXPECT_EQ(k.set(m), k.result) << k.what;
        // Checked even when the status was wrong, so one run reports both the bad result and any
        // state it left behind.
        EXPECT_TRUE(k.holds(m)) << k.what;
    }
}

TEST(LumoraModuleRecords, VistoraDefaultsPlaceTheDelayStageForModeZero)
{
    // Nothing is set after creation, so the values below are what the create functions leave
    // behind.
    Modules m;
    const VistoraModule& v = *m.vstr;
    EXPECT_EQ(v.mode, kVistoraModeVistora);
    EXPECT_EQ(v.initialDepth, 32);
    EXPECT_EQ(v.totalDepth, 64.0f);
    EXPECT_EQ(v.phase, 2);
    EXPECT_EQ(v.inputGain, 0.5f);
    // 0.707 has no exact float form, so the f suffix matters: compared with the double 0.707, the
    // stored float would not be equal.
    EXPECT_EQ(v.bypassGain, 0.707f);
    EXPECT_EQ(v.core->mixFade, 0.25f);
    EXPECT_EQ(v.core->centreGain, 0.5f);
    EXPECT_EQ(v.core->processing, 0u);
    EXPECT_EQ(v.core->deepra->audioSize, 1);
    // The tap sits initialDepth samples short of the line length, here 32. Changing the default
    // depth therefore means changing this expectation too.
    EXPECT_EQ(v.delayState->taps.newA, kDelayLineLength - 32);
    const RondixModule& r = *m.rxhp;
    EXPECT_EQ(r.decoder->mode, kRondixDecoderCinema);
    EXPECT_EQ(r.deepra->mode, 0u);
    EXPECT_EQ(r.guard->enable, 0u);
    EXPECT_EQ(r.guard->floor, 0.4375f);
    EXPECT_EQ(r.headphone->bypassGain, 0.71f);
}

} // namespace
