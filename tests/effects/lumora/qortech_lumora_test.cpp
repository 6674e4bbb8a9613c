// "Qor Lumora" through the interface: the factory, the dynamic list, named
// access, Init at exact rates, the Process contract (64-frame calls, the
// prepared state, pass-through hosts, input buffers kept), slot 17's groups
// and control changes that leave the sound alone.
#include "effects/lumora/qortech_lumora.hpp"

#include "support/alloc_counter.hpp"
#include "support/host.hpp"
#include "support/signals.hpp"

#include <qortech64/qortech64.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using qortest::ChannelList;

// Drives the complete effect as a host would: it is created by name, prepared with Init,
// controlled through named integer parameters and fed linked lists of channel nodes. Desc picks
// one entry from the dynamic parameter list, whose storage belongs to the effect, so the reference
// is used while the handle lives. Where the interface cannot show a result, a test casts back to
// the implementation and reads the engine's fields. The sound tests run the same programme twice
// under different conditions and require identical samples.
const ParamDesc& Desc(IQorDSP* fx, size_t index)
{
    const ParamDesc* list = nullptr;
    const size_t n = fx->GetDynamicParameters(&list);
    EXPECT_LT(index, n);
    return list[index];
}

// The ramp repeats after 97 samples and spans at most 0.0096, less than the 0.01 between channels,
// so no two neighbouring channels share a value and a swapped or shifted copy shows up.
void Fill(ChannelList& list, float base)
{
    for (size_t c = 0; c < list.size(); ++c)
        for (size_t i = 0; i < list.channel(c).size(); ++i)
            list.channel(c)[i] = base + 0.01f * static_cast<float>(c) + 1e-4f * static_cast<float>(i % 97);
}

TEST(QorLumora, IsCreatedByItsExactNameAndKeepsNoBlob)
{
    // Differs from the real name just in its capitals, so the lookup must respect case.
    qortech64::EffectHandle lower("qor lumora");
    EXPECT_FALSE(lower);
    qortech64::EffectHandle fx("Qor Lumora");
    ASSERT_TRUE(fx);
    EXPECT_STREQ(fx->GetName(), "Qor Lumora");
    EXPECT_EQ(fx->GetVersion(), 0x01000000u);
    EXPECT_EQ(fx->GetModuleVersion(), 0x01000000u);
    EXPECT_EQ(fx->GetInputBlockSize(), 64u);
    EXPECT_EQ(fx->GetOutputBlockSize(), 0u);
    // The fixed parameter list is empty; the controls are reached through the dynamic one.
    EXPECT_EQ(fx->GetParameters(nullptr), 0u);
    // The size starts at a non-zero value so that the result of 0 cannot come from the variable
    // passed in.
    uint32_t size = 99;
    EXPECT_EQ(fx->GetState(nullptr, &size), 0u);
    const unsigned char blob[4] = {};
    EXPECT_FALSE(fx->SetState(blob, 4));
}

// The own controls as host parameters: units, scales, ranges and defaults
// by kind, then the designers' controls.
TEST(QorLumora, ListsTheOwnControlsFirstThenTheDesignersControls)
{
    qortech64::EffectHandle fx("Qor Lumora");
    const ParamDesc* list = nullptr;
    // Entries 0 to 40 are the own controls and 41 to 138 the designers', 41 + 98 in all. From 43
    // on there are 96 entries, four for each of twelve bands on two sides.
    ASSERT_EQ(fx->GetDynamicParameters(&list), 139u);
    const ParamDesc& main = Desc(fx.get(), 3);
    EXPECT_STREQ(main.name, "LUMORA3D-Main Tech");
    ASSERT_EQ(main.enumCount, 5);
    EXPECT_STREQ(main.enumStrings[0], "LUMORA3D-VIVRAX");
    EXPECT_STREQ(main.enumStrings[4], "LUMORA3D-None");
    // The default of an enumerated control is an index into its strings, so 4 selects the None
    // entry checked above.
    EXPECT_EQ(main.defaultValue, 4);
    // A host integer is the real value times the scale: -120 at scale 10 is -12.0, 80 at scale 100
    // is 0.8, and 35 at scale 0.1 is 350.
    const struct {
        size_t index;
        uint32_t unit;
        float scale;
        int32_t minimum, maximum, defaultValue;
    } rows[] = {
        {0, QOR_UNIT_INTEGER, 1.0f, 0, 1, 1},       {23, QOR_UNIT_INTEGER, 1.0f, 20, 1200, 20},
        {5, QOR_UNIT_ENUMERATED, 1.0f, 0, 1, 1},    {7, QOR_UNIT_ENUMERATED, 1.0f, 0, 2, 1},
        {10, QOR_UNIT_ENUMERATED, 1.0f, 0, 2, 2},   {20, QOR_UNIT_ENUMERATED, 1.0f, 0, 1, 1},
        {22, QOR_UNIT_ENUMERATED, 1.0f, 0, 9, 4},   {24, QOR_UNIT_ENUMERATED, 1.0f, 0, 9, 4},
        {32, QOR_UNIT_ENUMERATED, 1.0f, 0, 1, 0},   {1, QOR_UNIT_SCALED, 10.0f, -420, 0, -120},
        {2, QOR_UNIT_SCALED, 10.0f, -420, 0, 0},    {38, QOR_UNIT_SCALED, 10.0f, -420, 120, 0},
        {39, QOR_UNIT_SCALED, 10.0f, 0, 300, 80},   {11, QOR_UNIT_PERCENT, 100.0f, 0, 100, 80},
        {14, QOR_UNIT_PERCENT, 100.0f, 0, 100, 20}, {40, QOR_UNIT_PERCENT, 100.0f, 0, 100, 100},
        {9, QOR_UNIT_SCALED, 0.1f, 2, 100, 35},
    };
    for (const auto& r : rows) {
        const ParamDesc& d = Desc(fx.get(), r.index);
        // Adds the parameter's name to a failure message, since the loop's line number is the same
        // for each row.
        SCOPED_TRACE(d.name);
        EXPECT_EQ(d.unit, r.unit);
        EXPECT_FLOAT_EQ(d.scale, r.scale);
        EXPECT_EQ(d.minimum, r.minimum);
        EXPECT_EQ(d.maximum, r.maximum);
        EXPECT_EQ(d.defaultValue, r.defaultValue);
    }
    // Entries 40 and 41 lie on either side of the boundary between the two groups, and 138 is the
    // last one. An inserted or missing control would shift these names.
    EXPECT_STREQ(Desc(fx.get(), 40).name, "LUMORA3D-Hard Limiter Limit Level");
    EXPECT_STREQ(Desc(fx.get(), 41).name, "LUMORA3D-DSGN-HPF Frequency");
    EXPECT_STREQ(Desc(fx.get(), 138).name, "LUMORA3D-Right DSGN-Peq Band 11 Q Factor");
}

TEST(QorLumora, NamedAccessReachesTheControlsInHostUnits)
{
    qortech64::EffectHandle fx("Qor Lumora");
    int32_t v = 0;
    ASSERT_TRUE(fx->GetParameter("LUMORA3D-Headroom Gain", &v));
    EXPECT_EQ(v, -120);
    ASSERT_TRUE(fx->SetParameter("LUMORA3D-Headroom Gain", -60));
    ASSERT_TRUE(fx->GetParameter("LUMORA3D-Headroom Gain", &v));
    EXPECT_EQ(v, -60);
    // The interface shows host integers alone; the cast reaches the engine, where the converted
    // value can be checked.
    auto* lumora = static_cast<qortech::QorTech_Lumora*>(qortech::QorDSP::FromInterface(fx.get()));
    // -60 stands for -6.0 dB, so the linear gain is 10^(-6/20) = 10^-0.3, about 0.501.
    EXPECT_NEAR(lumora->utility()->Engine()->headroomGain, std::pow(10.0, -0.3), 1e-7);

    ASSERT_TRUE(fx->SetParameterString("LUMORA3D-RXHP RX Decoder Mode", "LUMORA3D-Music"));
    // The text is turned into the decoder's own mode number, and reading it back below must give
    // the same text.
    EXPECT_EQ(lumora->utility()->Engine()->rxhp->decoder->mode, 4u);
    const char* text = nullptr;
    ASSERT_TRUE(fx->GetParameterString("LUMORA3D-RXHP RX Decoder Mode", &text));
    EXPECT_STREQ(text, "LUMORA3D-Music");
    // A string that is not among this control's entries is refused.
    EXPECT_FALSE(fx->SetParameterString("LUMORA3D-RXHP RX Decoder Mode", "LUMORA3D-Mono"));

    // The crossover in tens of hertz.
    ASSERT_TRUE(fx->SetParameter("LUMORA3D-VivraX Xover Freq", 50));
    ASSERT_TRUE(fx->GetParameter("LUMORA3D-VivraX Xover Freq", &v));
    EXPECT_EQ(v, 50);
    // 1 would mean 10 Hz; the value is refused and not pulled up to the lowest one allowed.
    EXPECT_FALSE(fx->SetParameter("LUMORA3D-VivraX Xover Freq", 1));
    // A left PEQ band by name, in the designer's units.
    ASSERT_TRUE(fx->SetParameter("LUMORA3D-Left DSGN-Peq Band 1 Gain", -35));
    ASSERT_TRUE(fx->GetParameter("LUMORA3D-Left DSGN-Peq Band 1 Gain", &v));
    EXPECT_EQ(v, -35);
}

// Fewer than two channels pass through whatever the count; two or more
// take 64-frame calls once Init loaded a rate; anything else is refused.
TEST(QorLumora, ProcessRunsOnlyPreparedSixtyFourFrameCalls)
{
    qortech64::EffectHandle fx("Qor Lumora");
    // With one channel the effect accepts any call length, so 100 frames are used below where two
    // channels would need 64.
    ASSERT_TRUE(fx->Init(1, 48000));
    {
        ChannelList in({0}, 100), out({0}, 100);
        Fill(in, 0.1f);
        EXPECT_TRUE(fx->Process(in.head(), out.head(), 100));
        EXPECT_EQ(out.channel(0), in.channel(0));
    }
    // Init refuses the rate, and the effect stays without a loaded one.
    EXPECT_FALSE(fx->Init(2, 96000));
    ChannelList in({0, 1, 2}, 64), out({0, 1, 2}, 64);
    Fill(in, 0.2f);
    // The return value reports the failure, yet the host still gets its input in all three output
    // channels and not stale buffer contents.
    EXPECT_FALSE(fx->Process(in.head(), out.head(), 64)) << "no rate loaded";
    for (size_t c = 0; c < 3; ++c)
        EXPECT_EQ(out.channel(c), in.channel(c)) << "passed through, reported";
    // One hertz off is already refused; rates are matched exactly and not rounded to the nearest.
    EXPECT_FALSE(fx->Init(2, 44099));
    EXPECT_TRUE(fx->Init(2, 44100));

    // New contents make any write visible. The copies serve the next checks: a refused length and
    // an empty call must change nothing.
    Fill(out, 9.0f);
    const std::vector<float> untouched = out.channel(0), third = out.channel(2);
    EXPECT_FALSE(fx->Process(in.head(), out.head(), 63));
    EXPECT_EQ(out.channel(0), untouched);
    // Zero frames count as success, unlike 63, although neither writes any output.
    EXPECT_TRUE(fx->Process(in.head(), out.head(), 0));
    EXPECT_EQ(out.channel(0), untouched);
    EXPECT_TRUE(fx->Process(in.head(), out.head(), 64));
    EXPECT_NE(out.channel(0), untouched);
    // Once a rate is loaded the third channel is left alone, in contrast to the unprepared case
    // above, which copies it through.
    EXPECT_EQ(out.channel(2), third) << "the host's other channels are not touched";
    {
        ChannelList o({0}, 64);
        Fill(o, 5.0f);
        // The output list has a left channel but no right one. The call fails, and the channel
        // that exists receives its input.
        EXPECT_FALSE(fx->Process(in.head(), o.head(), 64)) << "no right output";
        EXPECT_EQ(o.channel(0), in.channel(0));
    }
}

// The host's inputs keep every bit; in place gives what separate buffers
// give; no call allocates, the first one included.
TEST(QorLumora, InputsStayAsGivenAndProcessAllocatesNothing)
{
    const size_t frames = 64 * 40;
    std::vector<float> l = qortest::Programme(frames, 48000, 0, 0.8f), r = qortest::Programme(frames, 48000, 1, 0.8f);
    std::vector<float> outs[2][2];
    // Round 0 writes to separate buffers, round 1 back into the input; each has its own effect so
    // that no state carries over.
    for (int inPlace = 0; inPlace < 2; ++inPlace) {
        qortech64::EffectHandle fx("Qor Lumora");
        ASSERT_TRUE(fx->Init(2, 48000));
        // Turns on a processing stage, so that the comparison does not run on the defaults alone.
        ASSERT_TRUE(fx->SetParameter("LUMORA3D-Steadia Enable", 1));
        std::vector<float> a = l, b = r, oa(frames), ob(frames);
        // Created after Init and the buffers, so the first Process call is counted but the setup
        // is not.
        qortest::AllocationCounter counter;
        for (size_t p = 0; p < frames; p += 64) {
            // Each node holds its samples, its channel number and a pointer to the next node;
            // taking the address of the second element while the array is being initialised is
            // allowed because it is not read yet.
            ChannelNode in[2] = {{a.data() + p, 0, 0, &in[1]}, {b.data() + p, 1, 0, nullptr}};
            ChannelNode sep[2] = {{oa.data() + p, 0, 0, &sep[1]}, {ob.data() + p, 1, 0, nullptr}};
            ASSERT_TRUE(fx->Process(in, inPlace ? in : sep, 64));
        }
        EXPECT_EQ(counter.count(), 0u);
        // In place the input is overwritten by design, so it is compared with the original only in
        // the other round.
        if (inPlace) {
            outs[1][0] = a;
            outs[1][1] = b;
        } else {
            EXPECT_EQ(a, l);
            EXPECT_EQ(b, r);
            outs[0][0] = oa;
            outs[0][1] = ob;
        }
    }
    // Exact equality: sharing a buffer may not change even the rounding.
    EXPECT_EQ(outs[0][0], outs[1][0]);
    EXPECT_EQ(outs[0][1], outs[1][1]);
}

TEST(QorLumora, SlotSeventeenNamesEachParametersGroupAndLabel)
{
    qortech64::EffectHandle fx("Qor Lumora");
    const struct {
        uint32_t index;
        const char* group;
        // Some expected labels end in a tab, which is part of the text and must match; the label
        // of entry 43 has none.
        const char* label;
    } rows[] = {{0, "Main", "Enable\t"},
                {4, "Steadia", "Steadia Enable\t"},
                {30, "AMBR and VSTR", "Ambra Level"},
                {36, "Main", "PrimEQ Enable\t"},
                {40, "Hard Limiter", "Limit Level"},
                {41, "HPF", "HPF Frequency"},
                {43, "PrimEQ Left", "Left PEQ Band 0 Enable"},
                {138, "PrimEQ Right", "Right PEQ Band 11 Q Factor"}};
    for (const auto& row : rows) {
        const char* group = nullptr;
        const char* label = nullptr;
        ASSERT_TRUE(qortech64::GetParameterGroup(fx.get(), row.index, &group, &label)) << row.index;
        EXPECT_STREQ(group, row.group);
        EXPECT_STREQ(label, row.label);
    }
    // Known contents show whether a failed call writes to its output pointers.
    const char* group = "kept";
    const char* label = "kept";
    // 139 equals the number of parameters, so it is the first index past the end.
    EXPECT_FALSE(qortech64::GetParameterGroup(fx.get(), 139, &group, &label));
    EXPECT_STREQ(group, "kept");
    // A missing output pointer is refused even though the index is valid.
    EXPECT_FALSE(qortech64::GetParameterGroup(fx.get(), 0, nullptr, &label));
}

// Writing controls the running chain does not use (another technology's,
// the same value again) leaves every output sample as it would have been.
TEST(QorLumora, UnrelatedControlChangesLeaveTheSoundAlone)
{
    const size_t frames = 64 * 60;
    const std::vector<float> l = qortest::Programme(frames, 48000, 0, 0.7f),
                             r = qortest::Programme(frames, 48000, 1, 0.7f);
    std::vector<float> results[2];
    for (int touched = 0; touched < 2; ++touched) {
        qortech64::EffectHandle fx("Qor Lumora");
        ASSERT_TRUE(fx->Init(2, 48000));
        // Both settings give the chain something to do, so a reset or recalculation caused by the
        // later writes would show in the samples.
        ASSERT_TRUE(fx->SetParameter("LUMORA3D-Steadia Enable", 1));
        ASSERT_TRUE(fx->SetParameter("LUMORA3D-Left DSGN-Peq Band 2 Enable", 1));
        std::vector<float> a = l, b = r;
        for (size_t p = 0, k = 0; p < frames; p += 64, ++k) {
            if (touched) {
                // Changes before every block and stays within 0 to 99, so each write is accepted
                // and each differs from the one before it.
                ASSERT_TRUE(fx->SetParameter("LUMORA3D-VivraX Qor3D Space Level", static_cast<int32_t>(k % 100)));
                ASSERT_TRUE(fx->SetParameter("LUMORA3D-Ambra Level", static_cast<int32_t>(k % 50)));
                // None is already the default technology, so this writes the value in force, as
                // does the next line for Steadia.
                ASSERT_TRUE(fx->SetParameterString("LUMORA3D-Main Tech", "LUMORA3D-None"));
                ASSERT_TRUE(fx->SetParameter("LUMORA3D-Steadia Enable", 1));
            }
            ChannelNode n[2] = {{a.data() + p, 0, 0, &n[1]}, {b.data() + p, 1, 0, nullptr}};
            ASSERT_TRUE(fx->Process(n, n, 64));
        }
        results[touched] = a;
        // Left and right are joined into one vector so that a single comparison covers both
        // channels.
        results[touched].insert(results[touched].end(), b.begin(), b.end());
    }
    EXPECT_EQ(results[1], results[0]);
}

TEST(QorLumora, SyncFromTakesAnotherLumorasSteadiaGains)
{
    // The third effect is of another kind and serves as a source that must be refused.
    qortech64::EffectHandle a("Qor Lumora"), b("Qor Lumora"), limiter("Qor Hard Limiter");
    auto* source = static_cast<qortech::QorTech_Lumora*>(qortech::QorDSP::FromInterface(a.get()));
    // Two different values, so that level and boost cannot be exchanged unnoticed.
    source->utility()->SetSyncState(1.75f, 1.5f);
    EXPECT_FALSE(b->SyncFrom(limiter.get()));
    EXPECT_FALSE(b->SyncFrom(nullptr));
    ASSERT_TRUE(b->SyncFrom(a.get()));
    auto* target = static_cast<qortech::QorTech_Lumora*>(qortech::QorDSP::FromInterface(b.get()));
    const qortech::SteadiaState& s = *target->utility()->Engine()->steadia->state;
    EXPECT_EQ(s.levelTarget, 1.75f);
    // The current gain is taken over together with its target. Since the two are equal after the
    // call, the receiver has no distance left to cover.
    EXPECT_EQ(s.levelGain, 1.75f);
    EXPECT_EQ(s.boostTarget, 1.5f);
    EXPECT_EQ(s.boostGain, 1.5f);
}

} // namespace
