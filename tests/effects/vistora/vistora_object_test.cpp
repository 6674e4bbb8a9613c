// The Vistora effect object: parameter table, conversions and readbacks,
// rendering-mode presets and the user delay-line store, the 20-slot table,
// the blob and Init's fixed configuration.
#include "effects/vistora/vistora_effect.hpp"

#include <qortech64/qortech64.hpp>

#include "support/host.hpp"
#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using qortech::QorTech_VSTR;
using qortech::VistoraEngine;

// gtest builds a new fixture for each test, so each one starts from a newly created effect in its
// constructed state. The helpers read settings back by name as a caller would, while Engine()
// reaches the stored values behind them. The two can differ: a stored mixFade of 0.05 is read by
// name as 5.
class VistoraObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the bodies use fx_ without
        // testing it.
        ASSERT_TRUE(QorTechCreateProcess("Qor Vistora", &fx_));
        ASSERT_NE(fx_, nullptr);
    }
    void TearDown() override { QorTechDestroyProcess(fx_); }

    int32_t Get(const char* name)
    {
        // The odd start value makes a getter that reports success without writing show up as a
        // wrong number.
        int32_t v = -12345;
        EXPECT_TRUE(fx_->GetParameter(name, &v)) << name;
        return v;
    }
    std::string GetString(const char* name)
    {
        const char* s = nullptr;
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning
        // void. The null check below then keeps the std::string from being built from a null
        // pointer.
        EXPECT_TRUE(fx_->GetParameterString(name, &s)) << name;
        return s ? s : "<null>";
    }
    std::vector<int32_t> DelayLineValues()
    {
        // The expected vectors in the tests depend on this order: {16, 25, 25, 25, 0, 12} means
        // aperture 16, gain limit, total and initial depth 25, far field 0 and near field 12.
        return {Get("VSTR-Delay Line Aperture"),        Get("VSTR-Delay Line Max Gain Limit"),
                Get("VSTR-Delay Line Total Depth"),     Get("VSTR-Delay Line Initial Depth"),
                Get("VSTR-Delay Line Far Field Depth"), Get("VSTR-Delay Line Near Field Depth")};
    }
    // The downcast holds only because fx_ was created as "Qor Vistora". The reference is to the
    // live engine, so a write through it takes effect at once and bypasses the setters.
    VistoraEngine& Engine() { return *static_cast<QorTech_VSTR*>(qortech::QorDSP::FromInterface(fx_))->Engine(); }

    IQorDSP* fx_ = nullptr;
};

TEST_F(VistoraObject, NameVersionAndTable)
{
    EXPECT_STREQ(fx_->GetName(), "Qor Vistora");
    EXPECT_EQ(fx_->GetVersion(), 0x01000700u);
    EXPECT_EQ(fx_->GetModuleVersion(), 0x01000700u);
    EXPECT_EQ(fx_->GetInputBlockSize(), 0u);
    EXPECT_EQ(fx_->GetOutputBlockSize(), 0u);
    EXPECT_FALSE(fx_->SyncFrom(fx_));

    const ParamDesc* list = nullptr;
    // A null list yields 0 and not the count, so this call cannot serve as a size query the way
    // GetState(nullptr, &size) does.
    EXPECT_EQ(fx_->GetParameters(nullptr), 0u);
    EXPECT_EQ(fx_->GetDynamicParameters(&list), 0u);
    // Fatal, because the lines below index the table up to entry 21.
    ASSERT_EQ(fx_->GetParameters(&list), 22u);
    EXPECT_STREQ(list[0].name, "VSTR-Process Enable");
    EXPECT_STREQ(list[21].name, "VSTR-VSTR Process Enable");
    EXPECT_EQ(list[1].unit, QOR_UNIT_DECIBEL);
    EXPECT_EQ(list[1].minimum, -30);
    EXPECT_EQ(list[4].unit, QOR_UNIT_INTEGER); // percent-like entries use code 0
    EXPECT_EQ(list[4].defaultValue, 50);
    // Entry count first, and fatal, since enumStrings[3] is read below. For the speaker size
    // further down, 8 strings go with a maximum of 7, the last index.
    ASSERT_EQ(list[5].enumCount, 4);
    EXPECT_EQ(list[5].unit, QOR_UNIT_ENUMERATED);
    EXPECT_STREQ(list[5].enumStrings[0], "VSTR-User");
    EXPECT_STREQ(list[5].enumStrings[3], "VSTR-Game");
    ASSERT_EQ(list[13].enumCount, 8);
    EXPECT_EQ(list[13].maximum, 7);
    EXPECT_STREQ(list[13].enumStrings[7], "Lowvane-400Hz");
    for (size_t i = 0; i < 22; ++i)
        EXPECT_EQ(list[i].scale, 0.0f);
}

TEST_F(VistoraObject, ReadbacksAfterConstruction)
{
    // Integer parameters only. The rendering mode refuses GetParameter, so the two enumerated
    // settings are read as strings after the loop.
    const std::pair<const char*, int32_t> cases[] = {
        {"VSTR-Process Enable", 1},  {"VSTR-Input Gain", -6},         {"VSTR-Output Gain", 0},
        {"VSTR-Bypass Gain", 0},     {"VSTR-Mix Fade", 50},           {"VSTR-AMBR Mix Enable", 1},
        {"VSTR-Surround Level", 60}, {"VSTR-VSTR Process Enable", 0}, {"VSTR-Lowvane Enable", 1},
        {"VSTR-Lowvane Level", 30},  {"VSTR-Voxlift Enable", 1},      {"VSTR-Voxlift Level", 50},
        {"VSTR-Crestal Enable", 1},  {"VSTR-Crestal Level", 60},      {"VSTR-Delay Line Near Field Depth", 60},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(Get(name), expected) << name;
    // These are the Movie preset's values. The user store starts out with the same six, which
    // later tests rely on when they restore it.
    EXPECT_EQ(DelayLineValues(), (std::vector<int32_t>{50, 50, 50, 50, 10, 60}));
    EXPECT_EQ(GetString("VSTR-Rendering Mode"), "VSTR-Movie");
    EXPECT_EQ(GetString("VSTR-Lowvane Speaker Size"), "Lowvane-150Hz");
}

TEST_F(VistoraObject, PresetReadbacks)
{
    ASSERT_TRUE(fx_->SetParameterString("VSTR-Rendering Mode", "VSTR-Music"));
    EXPECT_EQ(DelayLineValues(), (std::vector<int32_t>{16, 25, 25, 25, 0, 12}));
    // Distance compensation has no part in the six readbacks, so it is checked in the engine:
    // Music turns it off, Game turns it on.
    EXPECT_EQ(Engine().core.distanceCompensation, 0u);
    ASSERT_TRUE(fx_->SetParameterString("VSTR-Rendering Mode", "VSTR-Game"));
    EXPECT_EQ(DelayLineValues(), (std::vector<int32_t>{50, 50, 50, 50, 27, 60}));
    EXPECT_EQ(Engine().core.distanceCompensation, 1u);
    EXPECT_EQ(GetString("VSTR-Rendering Mode"), "VSTR-Game");
}

TEST_F(VistoraObject, MinimumRules)
{
    // A request of 0 is raised, not refused: the call succeeds, 0.05 is stored, and the readback
    // gives 5 instead of the 0 that was asked for.
    ASSERT_TRUE(fx_->SetParameter("VSTR-Mix Fade", 0));
    EXPECT_EQ(Engine().mixFade, 0.05f);
    EXPECT_EQ(Get("VSTR-Mix Fade"), 5);
    // Aperture has a scale of its own: 0 is stored as 1.0 and reads back as 16. It is therefore
    // missing from the list in EveryIntegerValueReadsBack.
    ASSERT_TRUE(fx_->SetParameter("VSTR-Delay Line Aperture", 0));
    EXPECT_EQ(Engine().core.aperture, 1.0f);
    EXPECT_EQ(Get("VSTR-Delay Line Aperture"), 16);
    // The stored limit is not the percentage over 100: 0.35 reads back as 5, not 35. The
    // comparison allows a few units of float rounding, unlike the exact one for mixFade.
    ASSERT_TRUE(fx_->SetParameter("VSTR-Delay Line Max Gain Limit", 0));
    EXPECT_FLOAT_EQ(Engine().core.maxGainLimit, 0.35f);
    EXPECT_EQ(Get("VSTR-Delay Line Max Gain Limit"), 5);
}

TEST_F(VistoraObject, EveryIntegerValueReadsBack)
{
    const char* names[] = {"VSTR-Mix Fade",
                           "VSTR-Lowvane Level",
                           "VSTR-Voxlift Level",
                           "VSTR-Crestal Level",
                           "VSTR-Surround Level",
                           "VSTR-Delay Line Far Field Depth",
                           "VSTR-Delay Line Near Field Depth",
                           "VSTR-Delay Line Total Depth",
                           "VSTR-Delay Line Initial Depth",
                           "VSTR-Delay Line Max Gain Limit"};
    // The range starts at 5 because Mix Fade and Max Gain Limit raise 0 to 5. Whole numbers must
    // survive the trip through a stored float: 0.29f lies slightly below 0.29, so a readback that
    // cut off the fraction instead of rounding could turn 29 into 28.
    for (const char* name : names)
        for (int32_t v = 5; v <= 100; ++v) {
            ASSERT_TRUE(fx_->SetParameter(name, v));
            // Fatal, so the first mismatch ends the test instead of reporting up to 960 of them
            // (10 names times 96 values).
            ASSERT_EQ(Get(name), v) << name;
        }
    for (int32_t d = -30; d <= 0; ++d) {
        ASSERT_TRUE(fx_->SetParameter("VSTR-Output Gain", d));
        ASSERT_EQ(Get("VSTR-Output Gain"), d);
    }
    // Out of range is stored as given.
    ASSERT_TRUE(fx_->SetParameter("VSTR-Surround Level", 250));
    EXPECT_EQ(Get("VSTR-Surround Level"), 250);
}

TEST_F(VistoraObject, NamesAndEnumeratedAccess)
{
    // The 7 is checked after the failed reads: a refused GetParameter must leave the caller's
    // variable as it was.
    int32_t v = 7;
    EXPECT_FALSE(fx_->SetParameter("VSTR-Rendering Mode", 1));
    EXPECT_FALSE(fx_->SetParameter("VSTR-Lowvane Speaker Size", 1));
    EXPECT_FALSE(fx_->GetParameter("VSTR-Rendering Mode", &v));
    // Parameter names must match exactly, in case and in trailing spaces. The factory is looser:
    // it accepts "qor vistora".
    EXPECT_FALSE(fx_->SetParameter("vstr-process enable", 0));
    EXPECT_FALSE(fx_->GetParameter("VSTR-Process Enable ", &v));
    EXPECT_EQ(v, 7);
    // The string getter behaves differently from the integer one on failure: it sets the output to
    // null. Starting from a non-null pointer makes that visible.
    const char* s = "x";
    EXPECT_FALSE(fx_->GetParameterString("VSTR-Mix Fade", &s));
    EXPECT_EQ(s, nullptr);
    EXPECT_FALSE(fx_->SetParameterString("VSTR-Rendering Mode", nullptr));
    EXPECT_FALSE(fx_->SetParameterString("VSTR-Mix Fade", "VSTR-Music"));

    ASSERT_TRUE(fx_->SetParameterString("VSTR-Lowvane Speaker Size", "Lowvane-400Hz"));
    EXPECT_EQ(Engine().chain.lowvane.speakerSize, 7u);
    // An unknown size name is accepted and selects index 3. The size was just set to 7, so the
    // fallback shows as a change and not as an ignored call.
    ASSERT_TRUE(fx_->SetParameterString("VSTR-Lowvane Speaker Size", "Lowvane-1000Hz"));
    EXPECT_EQ(Engine().chain.lowvane.speakerSize, 3u);
    EXPECT_EQ(GetString("VSTR-Lowvane Speaker Size"), "Lowvane-150Hz");
    // Index 9 lies past the eight names (0 to 7). The getter must report the fallback name and not
    // read beyond the table.
    Engine().chain.lowvane.speakerSize = 9; // as a blob can leave it
    EXPECT_EQ(GetString("VSTR-Lowvane Speaker Size"), "Lowvane-150Hz");
    Engine().core.renderingMode = 17;
    EXPECT_EQ(GetString("VSTR-Rendering Mode"), "VSTR-User");
}

TEST_F(VistoraObject, UnrecognisedModeSelectsUserAndRestoresTheStore)
{
    // The store holds the Movie values; the User preset has far field 0.05.
    ASSERT_TRUE(fx_->SetParameter("VSTR-Delay Line Far Field Depth", 70)); // Movie: not saved
    ASSERT_TRUE(fx_->SetParameterString("VSTR-Rendering Mode", "Cinema"));
    EXPECT_EQ(GetString("VSTR-Rendering Mode"), "VSTR-User");
    // The engine's code for User is 3, although "VSTR-User" is string 0 in the parameter table.
    // The two numberings must not be mixed.
    EXPECT_EQ(Engine().core.renderingMode, 3u);
    // The far field tells three outcomes apart: 70 would mean the Movie edit had been saved, 5
    // that the User preset was applied, and 10 that the store was restored.
    EXPECT_EQ(DelayLineValues(), (std::vector<int32_t>{50, 50, 50, 50, 10, 60}));
}

TEST_F(VistoraObject, UserStoreSequence)
{
    ASSERT_TRUE(fx_->SetParameterString("VSTR-Rendering Mode", "VSTR-User"));
    // Set in User mode, 80 has to survive a visit to Movie, whose own aperture is 50.
    ASSERT_TRUE(fx_->SetParameter("VSTR-Delay Line Aperture", 80));
    ASSERT_TRUE(fx_->SetParameterString("VSTR-Rendering Mode", "VSTR-Movie"));
    EXPECT_EQ(Get("VSTR-Delay Line Aperture"), 50);
    ASSERT_TRUE(fx_->SetParameterString("VSTR-Rendering Mode", "VSTR-User"));
    EXPECT_EQ(Get("VSTR-Delay Line Aperture"), 80);

    // User -> Movie -> Game -> User: each switch to a preset saves what is in
    // force, so the Movie values come back.
    ASSERT_TRUE(fx_->SetParameterString("VSTR-Rendering Mode", "VSTR-Movie"));
    // This step loses the 80. Going from User to Movie stored it, but going from Movie to Game
    // stores Movie's 50 over it, and User then loads 50.
    ASSERT_TRUE(fx_->SetParameterString("VSTR-Rendering Mode", "VSTR-Game"));
    ASSERT_TRUE(fx_->SetParameterString("VSTR-Rendering Mode", "VSTR-User"));
    EXPECT_EQ(DelayLineValues(), (std::vector<int32_t>{50, 50, 50, 50, 10, 60}));
}

TEST_F(VistoraObject, SlotsSeventeenToNineteenThroughTheTable)
{
    const IQorVistoraVtbl* t = qortech64::VistoraTable(fx_);
    ASSERT_NE(t->SaveUserDelayLine, nullptr);
    // Slots 0..16 are the interface's own.
    EXPECT_EQ(t->base.GetName(fx_), std::string("Qor Vistora"));

    // Movie mode: slot 19 does not save.
    ASSERT_TRUE(fx_->SetParameter("VSTR-Delay Line Total Depth", 100));
    EXPECT_FALSE(t->SyncUserDelayLine(fx_));
    // A third value separates the outcomes after the restore: 100 would mean the refused sync had
    // saved after all, 20 that the restore did nothing.
    ASSERT_TRUE(fx_->SetParameter("VSTR-Delay Line Total Depth", 20));
    EXPECT_TRUE(t->RestoreUserDelayLine(fx_));
    EXPECT_EQ(Get("VSTR-Delay Line Total Depth"), 50); // the Movie store

    ASSERT_TRUE(fx_->SetParameter("VSTR-Delay Line Near Field Depth", 90));
    // Unlike the sync, an explicit save works outside User mode. Here it stores 90 while Movie is
    // still selected.
    EXPECT_TRUE(t->SaveUserDelayLine(fx_));
    ASSERT_TRUE(fx_->SetParameter("VSTR-Delay Line Near Field Depth", 10));
    EXPECT_TRUE(qortech64::RestoreUserDelayLine(fx_));
    EXPECT_EQ(Get("VSTR-Delay Line Near Field Depth"), 90);

    ASSERT_TRUE(fx_->SetParameterString("VSTR-Rendering Mode", "VSTR-User"));
    // Written past the setter, so the sync call below is what has to bring 0.42 into the store.
    Engine().core.farField = 0.42f;
    EXPECT_TRUE(t->SyncUserDelayLine(fx_));
    Engine().core.farField = 0.0f;
    EXPECT_TRUE(t->RestoreUserDelayLine(fx_));
    EXPECT_EQ(Engine().core.farField, 0.42f); // copied bit for bit
}

TEST_F(VistoraObject, InitFixesTheConfiguration)
{
    VistoraEngine& e = Engine();
    // These fields are given other values first, so the checks after Init prove that it writes
    // them and does not merely find them right.
    e.inputConfig = 3;
    e.outputMask = 63;
    e.fullRenderer = 0;
    e.chain.widener.headphone = 1;
    ASSERT_TRUE(fx_->SetParameterString("VSTR-Rendering Mode", "VSTR-User"));
    // In User mode with 80 set, a restore of the store would give 80 where the User preset gives
    // 5.
    ASSERT_TRUE(fx_->SetParameter("VSTR-Delay Line Far Field Depth", 80));
    ASSERT_TRUE(fx_->Init(2, 44100));
    EXPECT_EQ(e.inputConfig, 8u);
    EXPECT_EQ(e.outputMask, 3u);
    EXPECT_EQ(e.fullRenderer, 1u);
    EXPECT_EQ(e.chain.widener.headphone, 0u);
    EXPECT_EQ(e.subLowvane.enable, 0u);
    EXPECT_EQ(e.centreCrestal.enable, 0u);
    EXPECT_EQ(e.chain.widener.enable, 0u);
    EXPECT_EQ(e.chain.voxliftLeft.enable, 0u);
    EXPECT_EQ(e.chain.voxliftRight.enable, 0u);
    EXPECT_EQ(e.chain.limiter.enable, 0u);
    EXPECT_EQ(e.chain.lowvane.enable, 1u);
    // In User mode Init applies the User preset, not the store.
    EXPECT_EQ(Get("VSTR-Delay Line Far Field Depth"), 5);
    EXPECT_NE(e.core.taps, nullptr);
    EXPECT_NE(e.coefficients, nullptr);
    // Init also succeeds at a rate for which it has no taps, and clears the pointer left from
    // 44100. A true result therefore does not mean that taps is set.
    ASSERT_TRUE(fx_->Init(2, 32000));
    EXPECT_EQ(e.core.taps, nullptr);
}

TEST_F(VistoraObject, BlobSizeAndLinks)
{
    uint32_t size = 0;
    // With a null buffer GetState is a size query: it returns the size and also writes it to the
    // variable.
    EXPECT_EQ(fx_->GetState(nullptr, &size), 32608u);
    EXPECT_EQ(size, 32608u);
    ASSERT_TRUE(fx_->Init(2, 48000));

    std::vector<uint8_t> blob(32608);
    // One byte too few must fail in both directions: GetState returns 0 and SetState returns
    // false.
    size = 32607;
    EXPECT_EQ(fx_->GetState(blob.data(), &size), 0u);
    size = 32608;
    ASSERT_EQ(fx_->GetState(blob.data(), &size), 32608u);
    EXPECT_FALSE(fx_->SetState(blob.data(), 32607));

    // A blob whose link fields hold garbage: the instance keeps its own.
    IQorDSP* other = nullptr;
    ASSERT_TRUE(QorTechCreateProcess("qor vistora", &other));
    ASSERT_TRUE(other->Init(2, 44100));
    ASSERT_TRUE(other->SetParameter("VSTR-Surround Level", 33));
    std::vector<uint8_t> theirs(32608);
    ASSERT_EQ(other->GetState(theirs.data(), &size), 32608u);
    // A saved blob carries no addresses of the instance that saved it.
    const size_t links[] = {32, 64, 96, 152, 184, 216, 248, 296, 328, 360, 376, 32544, 32552};
    for (size_t off : links)
        EXPECT_EQ(std::vector<uint8_t>(theirs.begin() + off, theirs.begin() + off + 8), std::vector<uint8_t>(8, 0))
            << "link at " << off;
    // Zeros alone would not show whether the loader looks at these fields. Non-zero garbage would
    // end up in the engine if it were copied.
    for (size_t off : links)
        std::memset(theirs.data() + off, 0xA5, 8);
    // A copy, not a reference: with a reference the checks below would compare the engine with
    // itself.
    const VistoraEngine before = Engine();
    ASSERT_TRUE(fx_->SetState(theirs.data(), 32608));
    EXPECT_EQ(Get("VSTR-Surround Level"), 33);
    EXPECT_EQ(Engine().coefficients, before.coefficients);
    EXPECT_EQ(Engine().core.taps, before.core.taps);
    EXPECT_EQ(Engine().chain.widener.state, before.chain.widener.state);
    EXPECT_EQ(Engine().spreader.link, before.spreader.link);
    QorTechDestroyProcess(other);

    // Every byte of our own blob survives a round trip.
    ASSERT_TRUE(fx_->SetState(blob.data(), 32608));
    std::vector<uint8_t> again(32608);
    ASSERT_EQ(fx_->GetState(again.data(), &size), 32608u);
    EXPECT_EQ(again, blob);
}

// Stereo programme through an instance in calls of 480 frames.
std::vector<std::vector<float>> Render(IQorDSP* fx, size_t frames)
{
    std::vector<std::vector<float>> result(2);
    qortest::ChannelList in({0, 1}, 480), out({0, 1}, 480);
    const auto left = qortest::Programme(frames, 48000.0, 0), right = qortest::Programme(frames, 48000.0, 1);
    // frames must be a multiple of 480, because each pass copies a whole block: 9600 gives 20
    // calls, while 500 would read past the end of the programme in the second.
    for (size_t pos = 0; pos < frames; pos += 480) {
        std::copy(left.begin() + static_cast<long>(pos), left.begin() + static_cast<long>(pos + 480),
                  in.channel(0).begin());
        std::copy(right.begin() + static_cast<long>(pos), right.begin() + static_cast<long>(pos + 480),
                  in.channel(1).begin());
        EXPECT_TRUE(fx->Process(in.head(), out.head(), 480, nullptr));
        for (size_t c = 0; c < 2; ++c)
            result[c].insert(result[c].end(), out.channel(c).begin(), out.channel(c).end());
    }
    return result;
}

// A blob saved after audio has run holds the delay stage's lines,
// window count and measurements as they were then: loading it brings the
// settings along but not that audio history, and its initial depth moves the
// input taps as the setter does, so it renders as the setters it was saved
// from. Loading an instance's own blob changes nothing audible.
TEST_F(VistoraObject, ABlobBringsItsSettingsButNotTheRunsAudio)
{
    auto configure = [](IQorDSP* fx) {
        // Init comes first because it puts the mode's preset in force, which would replace a depth
        // set earlier.
        ASSERT_TRUE(fx->Init(2, 48000));
        ASSERT_TRUE(fx->SetParameter("VSTR-VSTR Process Enable", 1));
        ASSERT_TRUE(fx->SetParameter("VSTR-Delay Line Initial Depth", 80)); // Movie's preset has 50
    };
    auto state = [](IQorDSP* fx) {
        std::vector<uint8_t> blob(32608);
        uint32_t size = 32608;
        EXPECT_EQ(fx->GetState(blob.data(), &size), 32608u);
        return blob;
    };
    IQorDSP* saver = nullptr;
    ASSERT_TRUE(QorTechCreateProcess("Qor Vistora", &saver));
    configure(saver);
    const auto expected = Render(saver, 9600);
    const std::vector<uint8_t> saved = state(saver); // after the run
    QorTechDestroyProcess(saver);

    // fx_ has neither the process switch nor the depth of 80 at this point, so both must come from
    // the blob for the output to match.
    ASSERT_TRUE(fx_->Init(2, 48000)); // Movie's taps
    ASSERT_TRUE(fx_->SetState(saved.data(), 32608));
    EXPECT_EQ(Render(fx_, 9600), expected);

    IQorDSP* plain = nullptr;
    ASSERT_TRUE(QorTechCreateProcess("Qor Vistora", &plain));
    // The control instance never loads a blob. Rendering 9600 frames here also brings it to the
    // same position as fx_ for the last comparison.
    configure(plain);
    EXPECT_EQ(Render(plain, 9600), expected);
    const std::vector<uint8_t> own = state(fx_);
    // fx_ has audio history by now. If loading its own blob cleared that, the next 4800 frames
    // would differ from those of plain, which kept its history.
    ASSERT_TRUE(fx_->SetState(own.data(), 32608));
    EXPECT_EQ(state(fx_), own);
    EXPECT_EQ(Render(fx_, 4800), Render(plain, 4800)) << "both continue from 9600 frames in";
    QorTechDestroyProcess(plain);
}

} // namespace
