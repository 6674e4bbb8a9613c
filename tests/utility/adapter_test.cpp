// The parameter adapter: descriptors from control properties (unit and scale
// rules, enumerations), named access, and the effect base over a utility.
#include "support/alloc_counter.hpp"
#include "support/host.hpp"
#include "support/signals.hpp"
#include "utility/adapter.hpp"
#include "utility/fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace qortest {
namespace {

// The nine controls of the stand-alone bass utility.
std::vector<ControlSpec> BassControls()
{
    // A control's position here is its index later: Value(1) in the effect tests is the input
    // gain. The numbers after the third argument are minimum, maximum, step, default and flags, so
    // the speaker size runs 40..500 in steps of 1 from a default of 100.
    return {
        IntControl("Enable", "SBTR-Process Enable", 0, 0, 1, 1, 0, 1),
        FloatControl("Input Gain (dB)", "SBTR-Input Gain", 0, -40.0f, 0.0f, 0.1f, 0.0f, 4),
        FloatControl("Output Gain (dB)", "SBTR-Output Gain", 0, -40.0f, 0.0f, 0.1f, 0.0f, 4),
        FloatControl("Bypass Gain (dB)", "SBTR-Bypass Gain", 0, -40.0f, 0.0f, 0.1f, 0.0f, 4),
        IntControl("Speaker Size", "SBTR-Speaker Size", 0, 40, 500, 1, 100, 0),
        FloatControl("High Pass Ratio", "SBTR-High Pass Ratio", 0, 0.0f, 1.0f, 0.01f, 0.0f, 0),
        FloatControl("Temporal Gain", "SBTR-Temporal Gain", 0, 1.0f, 2.0f, 0.01f, 1.0f, 0),
        FloatControl("Extended Bass", "SBTR-Extended Bass", 0, 0.0f, 1.0f, 0.01f, 0.2f, 0),
        FloatControl("Maximum Gain", "SBTR-Maximum Gain", 0, 0.0f, 1.0f, 0.01f, 0.5f, 0),
    };
}

// The expected half of a descriptor. Limits and default are in host units, after scaling: a
// control of -40.0f..0.0f with step 0.1f has the row -400..0 at scale 10.
struct DescRow {
    const char* name;
    uint32_t unit;
    float scale;
    int32_t minimum, maximum, defaultValue;
};

// The ASSERT leaves only this helper, so a caller's loop goes on to the next row. Scales are
// compared as exact floats, so a row must hold the very value the list computes.
void ExpectDescriptor(const ParamDesc& d, const DescRow& r)
{
    ASSERT_NE(d.name, nullptr);
    EXPECT_STREQ(d.name, r.name);
    EXPECT_EQ(d.unit, r.unit) << r.name;
    EXPECT_EQ(d.scale, r.scale) << r.name;
    EXPECT_EQ(d.minimum, r.minimum) << r.name;
    EXPECT_EQ(d.maximum, r.maximum) << r.name;
    EXPECT_EQ(d.defaultValue, r.defaultValue) << r.name;
}

TEST(UtilityParamList, BassControlsPublishTheirUnitsAndLimits)
{
    TableUtility u(BassControls());
    UtilityParamList list;
    const ParamDesc* descs = nullptr;
    // An ASSERT because the loop below indexes nine descriptors; a shorter list must end the test
    // here.
    ASSERT_EQ(list.GetDynamicParameters(&u, &descs), 9u);
    const DescRow rows[] = {
        {"SBTR-Process Enable", 0, 1.0f, 0, 1, 0},        {"SBTR-Input Gain", 4, 10.0f, -400, 0, 0},
        {"SBTR-Output Gain", 4, 10.0f, -400, 0, 0},       {"SBTR-Bypass Gain", 4, 10.0f, -400, 0, 0},
        {"SBTR-Speaker Size", 0, 1.0f, 40, 500, 100},     {"SBTR-High Pass Ratio", 2, 100.0f, 0, 100, 0},
        {"SBTR-Temporal Gain", 2, 100.0f, 100, 200, 100}, {"SBTR-Extended Bass", 2, 100.0f, 0, 100, 20},
        {"SBTR-Maximum Gain", 2, 100.0f, 0, 100, 50},
    };
    for (size_t i = 0; i < 9; ++i) {
        ExpectDescriptor(descs[i], rows[i]);
        EXPECT_EQ(descs[i].enumCount, 0);
        EXPECT_EQ(descs[i].enumStrings, nullptr);
        EXPECT_EQ(descs[i].reserved0, 0);
        EXPECT_EQ(descs[i].reserved1, 0);
    }
    // In float arithmetic 1.0f / 0.1f rounds to exactly 10.0f, which is why the rows above can say
    // 10.0f although 0.1f itself is not exact.
    EXPECT_EQ(descs[1].scale, 1.0f / 0.1f);

    // Built once: a second utility of other controls adds nothing.
    TableUtility other(Switches(3));
    const ParamDesc* again = nullptr;
    // The other utility has three switches, yet the count stays 9 and the pointer stays the same:
    // after the first call the utility argument no longer shapes the list.
    EXPECT_EQ(list.GetDynamicParameters(&other, &again), 9u);
    EXPECT_EQ(again, descs);
    // A null out pointer is allowed and still returns the count.
    EXPECT_EQ(list.GetDynamicParameters(&u, nullptr), 9u);
}

// Each entry is label, published name and stored value. The values 1 and 4 differ from the
// positions 0 and 1, so a mix-up of value and position shows in the tests that use this table.
const EnumEntry kDecoder[] = {{"Cinema", "LUMORA3D-Cinema", 1}, {"Music", "LUMORA3D-Music", 4}};
// Here values equal positions. The control that uses the table stores a maximum of 1, so the ten
// entries are what must set the published maximum.
const EnumEntry kSizes[] = {
    {"Speaker LF 40Hz", "LUMORA3D-40Hz", 0},   {"Speaker LF 60Hz", "LUMORA3D-60Hz", 1},
    {"Speaker LF 100Hz", "LUMORA3D-100Hz", 2}, {"Speaker LF 120Hz", "LUMORA3D-120Hz", 3},
    {"Speaker LF 150Hz", "LUMORA3D-150Hz", 4}, {"Speaker LF 200Hz", "LUMORA3D-200Hz", 5},
    {"Speaker LF 250Hz", "LUMORA3D-250Hz", 6}, {"Speaker LF 300Hz", "LUMORA3D-300Hz", 7},
    {"Speaker LF 400Hz", "LUMORA3D-400Hz", 8}, {"Custom", "LUMORA3D-Custom Size", 9},
};

// Composite-style controls: gains in 0.1 dB, levels, the 10 Hz crossover,
// integer dB, enumerations, then a designer's controls.
class Composite : public ::testing::Test {
protected:
    // Static because the constructor calls it to initialise u. The order matters: these twelve
    // controls take indices 0..11, and the designer's four follow as 12..15.
    static std::vector<ControlSpec> Controls()
    {
        std::vector<ControlSpec> c = {
            FloatControl("Headroom Gain (dB)", "LUMORA3D-Headroom Gain", 0, -42.0f, 0.0f, 0.1f, -12.0f, 4),
            FloatControl("Output Gain (dB)", "LUMORA3D-Hard Limiter Output Gain", 9, -42.0f, 12.0f, 0.1f, 0.0f, 4),
            FloatControl("Boost Gain (dB)", "LUMORA3D-Hard Limiter Boost Gain", 9, 0.0f, 30.0f, 0.1f, 8.0f, 4),
            FloatControl("Corssover Frequency", "LUMORA3D-VivraX Xover Freq", 2, 20.0f, 1000.0f, 10.0f, 350.0f, 0),
            FloatControl("Qor3D Space Level", "LUMORA3D-VivraX Qor3D Space Level", 2, 0.0f, 1.0f, 0.01f, 0.8f, 0),
            FloatControl("Ratio", "TBL-Ratio", 0, 0.0f, 16.0f, 0.01f, 0.53f, 0),
            IntControl("Level (dB)", "TBL-Level", 0, -60, 48, 1, -6, kControlFlagDecibel),
            IntControl("Audio Custom Setting", "LUMORA3D-Deepra Speaker Audio Custom Size", 5, 20, 1200, 1, 20, 0),
            IntControl("RX Decoder Mode", "LUMORA3D-RXHP RX Decoder Mode", 4, 0, 1, 1, 1, 0, kDecoder),
            IntControl("Speaker Audio Size", "LUMORA3D-Deepra Speaker Audio Size", 5, 0, 1, 1, 4, 0, kSizes),
            IntControl("Odd Default", "TBL-Odd Default", 0, 0, 1, 1, 7, 0, kDecoder),
            FloatControl("Unit Step", "TBL-Unit Step", 0, -5.0f, 5.0f, 1.0f, 2.0f, 0),
        };
        return c;
    }
    // The designer is attached before the first GetDynamicParameters call because that call builds
    // the list once; attached afterwards, its controls would not appear.
    Composite() : u(Controls()), designer("Freq", 4)
    {
        u.AttachDesigner(&designer);
        list.GetDynamicParameters(&u, &descs);
    }
    // Gives -1 for an unknown name. The result also indexes u.Value() for the utility's own
    // controls, but not for the designer's, whose values are read from designer.
    int32_t Index(const char* name) const { return list.Find(name); }
    // The name must be in the list: Find's -1 is used as an index unchecked. Tests that are not
    // sure of a name check Index() first.
    const ParamDesc& Desc(const char* name) const { return descs[list.Find(name)]; }

    TableUtility u;
    LogDesigner designer;
    UtilityParamList list;
    const ParamDesc* descs = nullptr;
};

// Float controls take unit and scale from the step: 0.01 gives unit 2 at scale 100, while 0.1, 1
// and 10 give unit 4 at scales 10, 1 and 0.1. Integer controls keep scale 1, with unit 3 under the
// decibel flag and 0 without. Limits and defaults are multiplied by the scale and rounded: the
// ratio's default 0.53f becomes 53, where truncation would give 52.
TEST_F(Composite, UnitRulesFollowTypeStepAndFlags)
{
    ASSERT_EQ(list.Count(), 16u);
    const DescRow rows[] = {
        {"LUMORA3D-Headroom Gain", 4, 10.0f, -420, 0, -120},
        {"LUMORA3D-Hard Limiter Output Gain", 4, 10.0f, -420, 120, 0},
        {"LUMORA3D-Hard Limiter Boost Gain", 4, 10.0f, 0, 300, 80},
        // Step 10: scaled by 1/step, limits and default in the same scale.
        {"LUMORA3D-VivraX Xover Freq", 4, 1.0f / 10.0f, 2, 100, 35},
        {"LUMORA3D-VivraX Qor3D Space Level", 2, 100.0f, 0, 100, 80},
        {"TBL-Ratio", 2, 100.0f, 0, 1600, 53},
        {"TBL-Level", 3, 1.0f, -60, 48, -6},
        {"LUMORA3D-Deepra Speaker Audio Custom Size", 0, 1.0f, 20, 1200, 20},
        {"TBL-Unit Step", 4, 1.0f, -5, 5, 2},
        {"DSGN-Freq Control 0", 0, 1.0f, 0, 9, 3},
    };
    for (const DescRow& r : rows) {
        // Stops before Desc() could index the array with -1.
        ASSERT_GE(Index(r.name), 0) << r.name;
        ExpectDescriptor(Desc(r.name), r);
    }
    EXPECT_EQ(Index("DSGN-Freq Control 3"), 15) << "designer controls follow the own ones";
}

// Published minimum, maximum and default of an enumeration are positions in enumStrings, not
// stored values. The decoder's default value 1 belongs to the first entry, so it is published as
// 0.
TEST_F(Composite, EnumerationsListTheEntryNames)
{
    const ParamDesc& decoder = Desc("LUMORA3D-RXHP RX Decoder Mode");
    EXPECT_EQ(decoder.unit, QOR_UNIT_ENUMERATED);
    EXPECT_EQ(decoder.enumCount, 2);
    EXPECT_EQ(decoder.minimum, 0);
    EXPECT_EQ(decoder.maximum, 1);
    EXPECT_EQ(decoder.defaultValue, 0) << "the entry whose value is the default 1";
    ASSERT_NE(decoder.enumStrings, nullptr);
    EXPECT_STREQ(decoder.enumStrings[0], "LUMORA3D-Cinema");
    EXPECT_STREQ(decoder.enumStrings[1], "LUMORA3D-Music");

    // The maximum follows the entries, not the stored 0..1.
    const ParamDesc& sizes = Desc("LUMORA3D-Deepra Speaker Audio Size");
    EXPECT_EQ(sizes.enumCount, 10);
    EXPECT_EQ(sizes.maximum, 9);
    EXPECT_EQ(sizes.defaultValue, 4);
    for (int k = 0; k < 10; ++k)
        EXPECT_STREQ(sizes.enumStrings[k], kSizes[k].name.Text());

    // A default that matches no entry keeps the value of property 7.
    EXPECT_EQ(Desc("TBL-Odd Default").defaultValue, 7);
}

// An enumeration whose stored count promises entries it does not have.
TEST(UtilityParamList, EnumerationsHoldExactlyTheEntriesThatCanBeRead)
{
    ControlSpec empty = IntControl("None", "TBL-None", 0, 0, 1, 1, 0, 0);
    empty.enumCount = 5; // and no entries
    TableUtility u({IntControl("Two", "TBL-Two", 0, 0, 1, 1, 4, 0, kDecoder), empty});
    PropertyValue count;
    // Confirms that the utility itself reports five entries, so the zero expected below can only
    // come from the list reading the entries one by one.
    ASSERT_EQ(u.GetControlProperty(1, kPropEnumCount, &count), kQorOk);
    ASSERT_EQ(count.AsInt(), 5);
    UtilityParamList list;
    const ParamDesc* d = nullptr;
    ASSERT_EQ(list.GetDynamicParameters(&u, &d), 2u);
    EXPECT_EQ(d[0].enumCount, 2);
    // The default value 4 is that of the second decoder entry, hence position 1.
    EXPECT_EQ(d[0].defaultValue, 1);
    EXPECT_EQ(d[1].unit, QOR_UNIT_ENUMERATED);
    EXPECT_EQ(d[1].enumCount, 0);
    EXPECT_EQ(d[1].enumStrings, nullptr);
    EXPECT_EQ(d[1].minimum, 0);
    EXPECT_EQ(d[1].maximum, 0);
    const char* text = "x";
    // With no entries, setting and reading differ: no text can match, so setting fails, while
    // reading succeeds and stores null. Callers must check the text as well as the return value.
    EXPECT_FALSE(list.SetParameterString(&u, "TBL-None", "x"));
    EXPECT_TRUE(list.GetParameterString(&u, "TBL-None", &text)) << "a value without an entry";
    EXPECT_EQ(text, nullptr);
}

TEST_F(Composite, ScaledValuesArriveAsControlValues)
{
    // Tenths of a dB: -35 is -3.5 dB.
    ASSERT_TRUE(list.SetParameter(&u, "LUMORA3D-Headroom Gain", -35));
    // The host integer is divided by the scale, -35 / 10, and the value keeps its float type.
    EXPECT_EQ(u.Value(0).type, kPropertyFloat);
    EXPECT_EQ(u.Value(0).AsFloat(), -3.5f);
    // The 10 Hz crossover: host 35 is 350 Hz and -1 is -10 Hz, never raw bits.
    const int32_t xover = Index("LUMORA3D-VivraX Xover Freq");
    ASSERT_TRUE(list.SetParameter(&u, "LUMORA3D-VivraX Xover Freq", 35));
    EXPECT_EQ(u.Value(xover).AsFloat(), 350.0f);
    // The result lies below the control's minimum of 20 Hz, so SetParameter converts without
    // clamping to the published range.
    ASSERT_TRUE(list.SetParameter(&u, "LUMORA3D-VivraX Xover Freq", -1));
    EXPECT_EQ(u.Value(xover).AsFloat(), -10.0f);
    // Integer dB and plain integers pass through unchanged.
    ASSERT_TRUE(list.SetParameter(&u, "TBL-Level", -30));
    EXPECT_EQ(u.Value(Index("TBL-Level")).AsInt(), -30);
    ASSERT_TRUE(list.SetParameter(&u, "DSGN-Freq Control 2", 12345));
    // A designer control's value is held by the designer, so it is checked there and not through
    // u.Value().
    EXPECT_EQ(designer.Value(2), 12345);
    // Read-back rounds: 0.53f * 100 truncates to 52.
    ASSERT_EQ(static_cast<int32_t>(0.53f * 100.0f), 52);
    // Stored directly, past the list, so that only the read direction is under test.
    u.Value(Index("TBL-Ratio")).SetFloat(0.53f);
    int32_t v = 0;
    ASSERT_TRUE(list.GetParameter(&u, "TBL-Ratio", &v));
    EXPECT_EQ(v, 53);
    // An Int value behind a scaled unit takes the truncated quotient.
    u.Value(Index("TBL-Ratio")).SetInt(3);
    // The type the value holds now decides the conversion, not the control's float declaration.
    // 250 / 100 is 2.5, stored as 2, and reading gives 2 * 100 = 200, so this round trip loses the
    // fraction.
    ASSERT_TRUE(list.SetParameter(&u, "TBL-Ratio", 250));
    EXPECT_EQ(u.Value(Index("TBL-Ratio")).AsInt(), 2);
    ASSERT_TRUE(list.GetParameter(&u, "TBL-Ratio", &v));
    EXPECT_EQ(v, 200);
}

TEST_F(Composite, EveryValueOfEveryRangeReadsBackAsSet)
{
    for (size_t i = 0; i < list.Count(); ++i) {
        const ParamDesc& d = descs[i];
        // The numeric calls refuse enumerations, so they would count as failures here.
        if (d.unit == QOR_UNIT_ENUMERATED)
            continue;
        // Failures are counted and reported once per control; the ratio alone has 1601 values, and
        // one message for each would bury the rest.
        int failures = 0;
        for (int32_t v = d.minimum; v <= d.maximum; ++v) {
            // Starts at a wrong value, so a GetParameter that returns true without writing
            // anything is counted as a failure.
            int32_t back = v + 1;
            if (!list.SetParameter(&u, d.name, v) || !list.GetParameter(&u, d.name, &back) || back != v)
                ++failures;
        }
        EXPECT_EQ(failures, 0) << d.name << " over " << d.minimum << ".." << d.maximum;
    }
}

TEST_F(Composite, ValueStringsSetAndReadTheEntries)
{
    const char* name = "LUMORA3D-RXHP RX Decoder Mode";
    ASSERT_TRUE(list.SetParameterString(&u, name, "LUMORA3D-Music"));
    // What is stored is the entry's value 4, not its position 1.
    EXPECT_EQ(u.Value(Index(name)).AsInt(), 4);
    const char* first = nullptr;
    const char* second = nullptr;
    ASSERT_TRUE(list.GetParameterString(&u, name, &first));
    ASSERT_TRUE(list.GetParameterString(&u, name, &second));
    EXPECT_STREQ(first, "LUMORA3D-Music");
    // Repeated reads return the same pointer, which is also the one in enumStrings. The text
    // belongs to the list, and a caller must not free it.
    EXPECT_EQ(first, second) << "the class's stored copy";
    EXPECT_EQ(first, Desc(name).enumStrings[1]);

    EXPECT_FALSE(list.SetParameterString(&u, name, "LUMORA3D-music"));
    EXPECT_FALSE(list.SetParameterString(&u, name, nullptr));
    EXPECT_FALSE(list.SetParameterString(&u, nullptr, "LUMORA3D-Music"));
    EXPECT_EQ(u.Value(Index(name)).AsInt(), 4);
    // Enumerations are not numeric parameters, and the other way round.
    int32_t v = 77;
    // Refused even though 0 is a valid position in the enumeration. A refused numeric read leaves
    // the output alone, unlike the string read below, which stores null before it fails.
    EXPECT_FALSE(list.SetParameter(&u, name, 0));
    EXPECT_FALSE(list.GetParameter(&u, name, &v));
    EXPECT_EQ(v, 77);
    const char* text = "x";
    EXPECT_FALSE(list.GetParameterString(&u, "TBL-Level", &text));
    EXPECT_EQ(text, nullptr) << "null stored first";
    EXPECT_FALSE(list.SetParameterString(&u, "TBL-Level", "LUMORA3D-Music"));
    EXPECT_FALSE(list.GetParameterString(&u, name, nullptr));
    // A value no entry has: null stays stored, and the call succeeds.
    u.Value(Index(name)).SetInt(2);
    text = "x";
    EXPECT_TRUE(list.GetParameterString(&u, name, &text));
    // The decoder's entries have the values 1 and 4, so 2 matches neither.
    EXPECT_EQ(text, nullptr);
}

TEST_F(Composite, UnknownAndNullNamesAreRefused)
{
    int32_t v = 77;
    // Another case, a trailing space, an empty name and a bare prefix: a name must match in full,
    // character for character.
    for (const char* bad : {"lumora3d-headroom gain", "LUMORA3D-Headroom Gain ", "", "LUMORA3D-Headroom"}) {
        EXPECT_EQ(list.Find(bad), -1) << bad;
        EXPECT_FALSE(list.SetParameter(&u, bad, 1)) << bad;
        EXPECT_FALSE(list.GetParameter(&u, bad, &v)) << bad;
    }
    EXPECT_FALSE(list.SetParameter(&u, nullptr, 1));
    EXPECT_FALSE(list.GetParameter(&u, nullptr, &v));
    EXPECT_FALSE(list.GetParameter(&u, "TBL-Level", nullptr));
    EXPECT_FALSE(list.SetParameter(nullptr, "TBL-Level", 1));
    // One check covers the refused reads above: none of them wrote to v.
    EXPECT_EQ(v, 77);
}

TEST(UtilityParamList, ControlsWithoutANameAreListedButNeverFound)
{
    TableUtility u(Switches(1));
    LogDesigner d("Gap", 3);
    // Takes the name from the designer's control 1, which is list position 2 after the one switch.
    // It must be set before the list is built.
    d.unnamed = 1;
    u.AttachDesigner(&d);
    UtilityParamList list;
    const ParamDesc* descs = nullptr;
    ASSERT_EQ(list.GetDynamicParameters(&u, &descs), 4u);
    EXPECT_EQ(descs[2].name, nullptr);
    EXPECT_STREQ(descs[3].name, "DSGN-Gap Control 2");
    // The unnamed control keeps its place, so the one after it stays at 3 and list positions still
    // agree with control indices.
    EXPECT_EQ(list.Find("DSGN-Gap Control 2"), 3);
    EXPECT_EQ(list.Find("DSGN-Gap Control 1"), -1);
}

// Doubles both channels in blocks of exactly 256 frames, 32-bit float only.
class DoublingUtility : public TableUtility {
public:
    DoublingUtility() : TableUtility(BassControls()) {}
    int32_t OnPrepare(uint32_t sampleRate, bool* othersChanged) override
    {
        // The base runs first and its result is dropped. The rate is therefore recorded in
        // preparedRate even when the next line refuses it, which Process and the front pair test
        // rely on.
        TableUtility::OnPrepare(sampleRate, othersChanged);
        return sampleRate == 48000 ? kQorOk : kQorInvalid;
    }
    int32_t OnProcessBuffers(const AudioBufferSet* in, const AudioBufferSet* out) override
    {
        // The checks come before any write, so a refused call leaves the output buffers as they
        // were.
        if (in->frames != 256 || out->frames != 256 || !AcceptsFormat(in->format) || in->channels < 2 ||
            out->channels < 2)
            return kQorInvalid;
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < 256; ++i)
                out->buffers[c][i] = 2.0f * in->buffers[c][i];
        return kQorOk;
    }
};

// A utility-backed effect over the bass controls.
class TableEffect final : public QorUtilityEffect {
public:
    // The base class receives the shared list and, through BindUtility, a plain pointer that is
    // null without a utility. Ownership stays with utility_.
    explicit TableEffect(bool withUtility) : QorUtilityEffect(List())
    {
        if (withUtility)
            utility_ = std::make_unique<DoublingUtility>();
        BindUtility(utility_.get());
    }
    const char* GetName() override { return "Table"; }
    bool Init(uint32_t channels, uint32_t sampleRate) override { return InitUtility(channels, sampleRate); }
    bool Process(ChannelNode* in, ChannelNode* out, uint32_t frames, const ProcessCallback*) override
    {
        // The last argument says whether the utility may run. It is false without a utility and
        // after an Init at another rate, since 48000 is the only rate OnPrepare accepts.
        return ProcessFrontPair(in, out, frames, utility_ && utility_->preparedRate == 48000);
    }
    static UtilityParamList& List()
    {
        // Created on first use and kept until the program ends, one for all instances. Tests that
        // run later in the same process may find it already filled.
        static UtilityParamList list;
        return list;
    }
    TableUtility* utility() { return utility_.get(); }

private:
    std::unique_ptr<TableUtility> utility_;
};

TEST(QorUtilityEffect, SlotsComeFromTheUtility)
{
    TableEffect a(true), b(true);
    IQorDSP* fx = a.Interface();
    EXPECT_EQ(fx->GetVersion(), 0x01000500u);
    EXPECT_EQ(fx->GetModuleVersion(), 0x01000000u);
    EXPECT_EQ(fx->GetInputBlockSize(), 256u);
    EXPECT_EQ(fx->GetOutputBlockSize(), 0u);
    const ParamDesc* la = nullptr;
    const ParamDesc* lb = nullptr;
    EXPECT_EQ(fx->GetDynamicParameters(&la), 9u);
    EXPECT_EQ(b.Interface()->GetDynamicParameters(&lb), 9u);
    EXPECT_EQ(la, lb) << "one list per class";

    ASSERT_TRUE(fx->SetParameter("SBTR-Input Gain", -60));
    // -60 at scale 10 is -6.0 dB, stored in a's utility alone even though a and b share the list.
    EXPECT_EQ(a.utility()->Value(1).AsFloat(), -6.0f);
    EXPECT_EQ(b.utility()->Value(1).AsFloat(), 0.0f) << "instances keep their own values";
    int32_t v = 0;
    ASSERT_TRUE(fx->GetParameter("SBTR-Input Gain", &v));
    EXPECT_EQ(v, -60);
    EXPECT_FALSE(fx->SetParameterString("SBTR-Input Gain", "x"));
    const char* text = "x";
    EXPECT_FALSE(fx->GetParameterString("SBTR-Input Gain", &text));
    EXPECT_EQ(text, nullptr);
}

// Fills every channel of a list with its own noise.
void Fill(ChannelList& list, uint32_t seed)
{
    // The index is the position in the list, not the channel id. Seeds count up from the given
    // one, so two lists filled in one test need seeds far enough apart to differ.
    for (size_t i = 0; i < list.size(); ++i)
        list.channel(i) = WhiteNoise(list.channel(i).size(), 0.5f, seed + static_cast<uint32_t>(i));
}

TEST(QorUtilityEffect, FrontPairGoesThroughTheUtility)
{
    TableEffect e(true);
    IQorDSP* fx = e.Interface();
    EXPECT_FALSE(fx->Init(2, 44100)) << "Prepare refused";
    EXPECT_EQ(e.utility()->preparedRate, 44100u);
    ASSERT_TRUE(fx->Init(2, 48000));

    ChannelList in({0, 1, 2}, 256), out({0, 1, 2}, 256);
    Fill(in, 1);
    const std::vector<float> left = in.channel(0), right = in.channel(1);
    // The heads are taken before the counter starts, so the scope below measures Process alone.
    ChannelNode* inHead = in.head();
    ChannelNode* outHead = out.head();
    {
        AllocationCounter allocations;
        ASSERT_TRUE(fx->Process(inHead, outHead, 256));
        EXPECT_EQ(allocations.count(), 0u);
    }
    for (size_t i = 0; i < 256; ++i) {
        ASSERT_EQ(out.channel(0)[i], 2.0f * left[i]);
        ASSERT_EQ(out.channel(1)[i], 2.0f * right[i]);
    }
    EXPECT_EQ(in.channel(0), left) << "inputs are not written";
    // The input has noise on id 2, yet the output's id 2 stays zero: when the utility runs, other
    // channels are not copied. The pass-through path does copy them, as the next test shows.
    EXPECT_EQ(out.channel(2), std::vector<float>(256, 0.0f)) << "only the front pair is touched";

    // Any other frame count is refused by the utility: outputs keep what they held.
    ChannelList in2({0, 1}, 512), out2({0, 1}, 512);
    Fill(in2, 5);
    Fill(out2, 9);
    const std::vector<float> kept = out2.channel(1);
    // A refusal by the utility itself is not followed by pass-through: the call fails and the
    // output stays untouched.
    EXPECT_FALSE(fx->Process(in2.head(), out2.head(), 512));
    EXPECT_EQ(out2.channel(1), kept);
    EXPECT_TRUE(fx->Process(in2.head(), out2.head(), 0)) << "0 frames: nothing to do";
    EXPECT_EQ(out2.channel(1), kept);
}

TEST(QorUtilityEffect, MissingFrontBuffersOrNoRatePassThroughAndFail)
{
    TableEffect e(true);
    IQorDSP* fx = e.Interface();
    ASSERT_TRUE(fx->Init(2, 48000));
    // Left in only, right out only: nothing reaches the utility.
    {
        ChannelList in({0, 2}, 256), out({0, 1, 2}, 256);
        Fill(in, 3);
        Fill(out, 4);
        const std::vector<float> right = out.channel(1);
        EXPECT_FALSE(fx->Process(in.head(), out.head(), 256));
        EXPECT_EQ(out.channel(0), in.channel(0)) << "what exists is copied";
        EXPECT_EQ(out.channel(1), right) << "no input for it";
        // Channel 1 of this input list is id 2, because channel() counts positions. Pass-through
        // pairs buffers by id.
        EXPECT_EQ(out.channel(2), in.channel(1));
    }
    {
        ChannelList in({0, 1}, 256), out({1}, 256);
        Fill(in, 5);
        EXPECT_FALSE(fx->Process(in.head(), out.head(), 256));
        // The only output is id 1, at position 0, and it receives the input of id 1.
        EXPECT_EQ(out.channel(0), in.channel(1));
    }
    EXPECT_FALSE(fx->Process(nullptr, nullptr, 256));
    // A rate the utility did not prepare: pass-through, reported.
    EXPECT_FALSE(fx->Init(2, 44100));
    ChannelList in({0, 1}, 256), out({0, 1}, 256);
    Fill(in, 6);
    EXPECT_FALSE(fx->Process(in.head(), out.head(), 256));
    EXPECT_EQ(out.channel(0), in.channel(0));
    EXPECT_EQ(out.channel(1), in.channel(1));
}

TEST(QorUtilityEffect, MonoHostsAndEffectsWithoutAUtilityPassThrough)
{
    for (bool withUtility : {true, false}) {
        TableEffect e(withUtility);
        IQorDSP* fx = e.Interface();
        // The two cases fail differently at Init, but Process below treats them alike.
        EXPECT_EQ(fx->Init(1, 48000), withUtility);
        ChannelList in({0, 1}, 100), out({0, 1}, 100);
        Fill(in, 2);
        // The utility takes blocks of 256 frames only, so success with 100 shows it was not
        // called. Unlike an unprepared rate, neither a mono Init nor a missing utility makes
        // Process report failure.
        ASSERT_TRUE(fx->Process(in.head(), out.head(), 100)) << "any frame count";
        EXPECT_EQ(out.channel(0), in.channel(0));
        EXPECT_EQ(out.channel(1), in.channel(1));
    }
}

TEST(QorUtilityEffect, WithoutAUtilityEverySlotFails)
{
    TableEffect e(false);
    IQorDSP* fx = e.Interface();
    EXPECT_EQ(fx->GetVersion(), 0u);
    EXPECT_EQ(fx->GetModuleVersion(), 0u);
    EXPECT_EQ(fx->GetInputBlockSize(), 0u);
    EXPECT_EQ(fx->GetOutputBlockSize(), 0u);
    int32_t v = 77;
    // The name is one that the shared list may already know from an earlier test; without a
    // utility to hold the value, the call still has to fail.
    EXPECT_FALSE(fx->SetParameter("SBTR-Input Gain", 1));
    EXPECT_FALSE(fx->GetParameter("SBTR-Input Gain", &v));
    EXPECT_EQ(v, 77);
}

} // namespace
} // namespace qortest
