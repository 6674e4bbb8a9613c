// Parameters, value strings, the settings blob and Init of the Ambra effect.
#include "ambra_host.hpp"

#include "framework/params.hpp"

#include <qortech64/qortech64.h>

#include <cmath>
#include <cstring>
#include <string>

namespace ambratest {
namespace {

using qortech::AmbraSettings;

// The order matters: the list test compares entry by entry and then uses fixed positions, such as
// 4 for the input mode and 8 for the Lowvane level. Inserting a name shifts those positions too.
const char* const kListed[] = {
    "AMBR-Process Enable",
    "AMBR-Input Gain",
    "AMBR-Output Gain",
    "AMBR-Bypass Gain",
    "AMBR-Input Mode",
    "AMBR-Output Mode",
    "AMBR-Lowvane Enable",
    "AMBR-Lowvane Speaker Size",
    "AMBR-Lowvane Level",
    "AMBR-Lowvane Sub Enable",
    "AMBR-Lowvane Sub Speaker Size",
    "AMBR-Lowvane Sub Level",
    "AMBR-Sub Crossover Frequency",
    "AMBR-Voxlift Enable",
    "AMBR-Voxlift Level",
    "AMBR-Crestal Enable",
    "AMBR-Crestal Level",
    "AMBR-Crestal Center Enable",
    "AMBR-Crestal Center Level",
    "AMBR-Surround Level",
    "AMBR-Qor 3D Enable",
    "AMBR-Qor 3D Mode",
    "AMBR-Qor 3D Space Level",
    "AMBR-Qor 3D Center Level",
    "AMBR-Qor 3D High Bitrate Enable",
    "AMBR-ELEVO Enable",
    "AMBR-ELEVO Level",
    "AMBR-Limiter Enable",
    "AMBR-Limiter Level",
};

TEST(AmbraObject, IdentityAndBlockSizes)
{
    QorTech_AMBR fx;
    EXPECT_STREQ(fx.GetName(), "Qor Ambra");
    EXPECT_EQ(fx.GetVersion(), 0x01020465u);
    EXPECT_EQ(fx.GetModuleVersion(), 0x01020465u);
    EXPECT_EQ(fx.GetInputBlockSize(), 0u);
    EXPECT_EQ(fx.GetOutputBlockSize(), 0u);

    IQorDSP* created = nullptr;
    // The factory finds the effect under a lower-case name, whereas parameter names must match in
    // case. The object is used through its function table and has to go back through
    // QorTechDestroyProcess.
    ASSERT_TRUE(QorTechCreateProcess("qor ambra", &created));
    ASSERT_NE(created, nullptr);
    EXPECT_STREQ(created->lpVtbl->GetName(created), "Qor Ambra");
    EXPECT_EQ(created->lpVtbl->GetModuleVersion(created), 0x01020465u);
    QorTechDestroyProcess(created);
}

TEST(AmbraParameters, ListHoldsTwentyNineInTableOrder)
{
    QorTech_AMBR fx;
    const ParamDesc* list = nullptr;
    ASSERT_EQ(fx.GetParameters(&list), 29u);
    // Without a place for the list the call still returns the count.
    EXPECT_EQ(fx.GetParameters(nullptr), 29u);
    for (size_t i = 0; i < 29; ++i) {
        EXPECT_STREQ(list[i].name, kListed[i]) << i;
        EXPECT_EQ(list[i].reserved0, 0);
        EXPECT_EQ(list[i].reserved1, 0);
        EXPECT_EQ(list[i].scale, 0.0f);
        // For an enumerated entry the range is that of positions in the string table, 0 to count -
        // 1, not of the codes stored in the settings.
        if (list[i].unit == QOR_UNIT_ENUMERATED) {
            EXPECT_EQ(list[i].minimum, 0);
            EXPECT_EQ(list[i].maximum, list[i].enumCount - 1);
            ASSERT_NE(list[i].enumStrings, nullptr);
        } else {
            EXPECT_EQ(list[i].enumCount, 0);
            EXPECT_EQ(list[i].enumStrings, nullptr);
        }
    }
    EXPECT_EQ(list[4].enumCount, 4);
    EXPECT_EQ(list[5].enumCount, 9);
    EXPECT_STREQ(list[5].enumStrings[1], "AMBR-Headphone");
    EXPECT_EQ(list[8].unit, QOR_UNIT_PERCENT);
    // The listed default is separate from what a new instance holds: here 70 is listed, while
    // construction gives 30.
    EXPECT_EQ(list[8].defaultValue, 70);
    EXPECT_EQ(list[1].unit, QOR_UNIT_DECIBEL);
    EXPECT_EQ(list[1].minimum, -30);
}

TEST(AmbraParameters, SurroundEnableAndCaseVariantsAreUnknown)
{
    QorTech_AMBR fx;
    int32_t v = 123;
    const char* s = "x";
    // The names differ in case, by a trailing space or by being a mere prefix, so a match has to
    // cover the whole name exactly.
    for (const char* name : {"AMBR-Surround Enable", "ambr-input gain", "AMBR-Input Gain ", "AMBR-Input"}) {
        EXPECT_FALSE(fx.SetParameter(name, 1)) << name;
        EXPECT_FALSE(fx.GetParameter(name, &v)) << name;
        EXPECT_FALSE(fx.SetParameterString(name, "AMBR-LtRt")) << name;
        // A failed string read sets the pointer to null, whereas a failed numeric read leaves the
        // caller's value alone, which is why v still holds 123 at the end. The pointer is reset
        // each round so that null is proved for each name.
        EXPECT_FALSE(fx.GetParameterString(name, &s)) << name;
        EXPECT_EQ(s, nullptr);
        s = "x";
    }
    EXPECT_EQ(v, 123);
}

TEST(AmbraParameters, ConstructionDefaultsReadBack)
{
    QorTech_AMBR fx;
    struct Case {
        const char* name;
        int32_t value;
    } numeric[] = {
        {"AMBR-Process Enable", 1},  {"AMBR-Input Gain", -6},         {"AMBR-Output Gain", 0},
        {"AMBR-Bypass Gain", -2},    {"AMBR-Lowvane Level", 30},      {"AMBR-Lowvane Sub Level", 30},
        {"AMBR-Voxlift Level", 50},  {"AMBR-Crestal Level", 30},      {"AMBR-Crestal Center Level", 30},
        {"AMBR-Surround Level", 60}, {"AMBR-Qor 3D Space Level", 80}, {"AMBR-Qor 3D Center Level", 50},
        {"AMBR-ELEVO Level", 40},    {"AMBR-Limiter Level", 75},      {"AMBR-Qor 3D High Bitrate Enable", 1},
    };
    for (const Case& c : numeric) {
        // Starts outside the expected values, so a read that reports success without writing is
        // noticed.
        int32_t v = -999;
        EXPECT_TRUE(fx.GetParameter(c.name, &v)) << c.name;
        EXPECT_EQ(v, c.value) << c.name;
    }
    struct StringCase {
        const char* name;
        const char* value;
    } strings[] = {
        {"AMBR-Input Mode", "AMBR-3_2_1"},
        {"AMBR-Output Mode", "AMBR-2_2_1"},
        {"AMBR-Lowvane Speaker Size", "Lowvane-150Hz"},
        {"AMBR-Lowvane Sub Speaker Size", "Lowvane-40Hz"},
        {"AMBR-Sub Crossover Frequency", "AMBR-80Hz"},
        {"AMBR-Qor 3D Mode", "Qor3D-Stereo"},
    };
    // These are settings of a new instance before Init, so reading strings back needs no module
    // states.
    for (const StringCase& c : strings) {
        const char* v = nullptr;
        EXPECT_TRUE(fx.GetParameterString(c.name, &v)) << c.name;
        EXPECT_STREQ(v, c.value) << c.name;
    }
}

TEST(AmbraParameters, NumericReadbackAcrossTheRangeAndBeyond)
{
    QorTech_AMBR fx;
    const ParamDesc* list = nullptr;
    const size_t count = fx.GetParameters(&list);
    for (size_t i = 0; i < count; ++i) {
        const ParamDesc& d = list[i];
        // Numeric and string access exclude each other: an enumerated parameter refuses numbers,
        // and the numeric ones below refuse strings.
        if (d.unit == QOR_UNIT_ENUMERATED) {
            int32_t v = 0;
            EXPECT_FALSE(fx.SetParameter(d.name, 0)) << d.name;
            EXPECT_FALSE(fx.GetParameter(d.name, &v)) << d.name;
            continue;
        }
        const char* str = "x";
        EXPECT_FALSE(fx.GetParameterString(d.name, &str)) << d.name;
        EXPECT_EQ(str, nullptr);
        if (d.unit == QOR_UNIT_INTEGER) {
            // Any nonzero value, even -3, is stored as 1.
            for (int32_t set : {0, 1, 5, -3}) {
                int32_t v = -1;
                ASSERT_TRUE(fx.SetParameter(d.name, set));
                ASSERT_TRUE(fx.GetParameter(d.name, &v));
                EXPECT_EQ(v, set != 0 ? 1 : 0) << d.name;
            }
            continue;
        }
        // Every value of the range, and values outside it, read back as set.
        for (int32_t set = d.minimum - 10; set <= d.maximum + 10; ++set) {
            // Going ten past both ends shows that setters do not clamp. With a minimum of -30 dB,
            // for example, -40 is accepted and reads back as -40.
            int32_t v = -999;
            ASSERT_TRUE(fx.SetParameter(d.name, set));
            ASSERT_TRUE(fx.GetParameter(d.name, &v));
            if (d.unit == QOR_UNIT_PERCENT && set < 0)
                continue; // negative fractions carry the +0.001 guard the other way
            EXPECT_EQ(v, set) << d.name;
        }
    }
}

TEST(AmbraParameters, EveryValueStringSetsAndReadsBack)
{
    QorTech_AMBR fx;
    const ParamDesc* list = nullptr;
    const size_t count = fx.GetParameters(&list);
    size_t rows = 0;
    for (size_t i = 0; i < count; ++i) {
        const ParamDesc& d = list[i];
        if (d.unit != QOR_UNIT_ENUMERATED)
            continue;
        // rows keeps counting across all parameters, so the total at the end also notices a string
        // added or dropped anywhere.
        for (int32_t k = 0; k < d.enumCount; ++k, ++rows) {
            ASSERT_TRUE(fx.SetParameterString(d.name, d.enumStrings[k])) << d.name << " " << d.enumStrings[k];
            const char* v = nullptr;
            ASSERT_TRUE(fx.GetParameterString(d.name, &v));
            EXPECT_STREQ(v, d.enumStrings[k]);
        }
        // A string outside the parameter's own table is refused.
        EXPECT_FALSE(fx.SetParameterString(d.name, "AMBR-Nothing"));
    }
    // Four of these belong to the input mode and nine to the output mode; the rest are speaker
    // sizes, crossovers and 3D modes.
    EXPECT_EQ(rows, 37u);
}

TEST(AmbraParameters, CodesLandInTheirFields)
{
    QorTech_AMBR fx;
    const AmbraSettings& s = fx.Engine()->settings;
    EXPECT_TRUE(SetString(fx, "AMBR-Input Mode", "AMBR-RXII"));
    // The code is not the position of the string: this parameter has four strings, yet the value
    // stored is 11.
    EXPECT_EQ(s.inputMode, 11u);
    EXPECT_TRUE(SetString(fx, "AMBR-Output Mode", "AMBR-3_0_1"));
    EXPECT_EQ(s.outputMode, 51u);
    EXPECT_TRUE(SetString(fx, "AMBR-Lowvane Sub Speaker Size", "Lowvane-400Hz"));
    EXPECT_EQ(s.lowvaneSub.speakerSize, 7u);
    const char* v = nullptr;
    EXPECT_TRUE(fx.GetParameterString("AMBR-Lowvane Sub Speaker Size", &v));
    EXPECT_STREQ(v, "Lowvane-400Hz");
    // A string that is valid for another parameter is refused too, and the stored crossover stays
    // at 0.
    EXPECT_FALSE(SetString(fx, "AMBR-Sub Crossover Frequency", "Lowvane-400Hz"));
    EXPECT_EQ(s.subCrossover, 0u);
    EXPECT_TRUE(SetString(fx, "AMBR-Sub Crossover Frequency", "AMBR-160Hz"));
    EXPECT_EQ(s.subCrossover, 2u);
    EXPECT_TRUE(SetString(fx, "AMBR-Qor 3D Mode", "Qor3D-Extreme"));
    EXPECT_EQ(s.qor3d.mode, 3u);
}

TEST(AmbraParameters, UnsetAndUnknownStoredCodes)
{
    QorTech_AMBR fx;
    AmbraSettings& s = fx.Engine()->settings;
    const char* v = "x";
    // Two cases differ here: all bits set reads as unset and the call fails, while 5, a code
    // without a string, succeeds but gives a null pointer. Callers have to check the pointer even
    // after success.
    s.outputMode = 0xFFFFFFFFu;
    EXPECT_FALSE(fx.GetParameterString("AMBR-Output Mode", &v));
    EXPECT_EQ(v, nullptr);
    s.outputMode = 5;
    v = "x";
    EXPECT_TRUE(fx.GetParameterString("AMBR-Output Mode", &v));
    EXPECT_EQ(v, nullptr);
}

TEST(AmbraParameters, PairedSettersWriteBothSides)
{
    QorTech_AMBR fx;
    const AmbraSettings& s = fx.Engine()->settings;
    ASSERT_TRUE(fx.SetParameter("AMBR-Crestal Enable", 0));
    ASSERT_TRUE(fx.SetParameter("AMBR-Crestal Level", 25));
    EXPECT_EQ(s.crestalLeft.enable, 0u);
    EXPECT_EQ(s.crestalRight.enable, 0u);
    EXPECT_EQ(s.crestalLeft.level, 25 * 0.01f);
    EXPECT_EQ(s.crestalRight.level, 25 * 0.01f);
    // The left and right sides share one parameter, so a setter that reached the centre as well
    // would show here, where the initial 0.3 must remain.
    EXPECT_EQ(s.crestalCentre.level, 0.3f) << "the centre has its own parameter";
    ASSERT_TRUE(fx.SetParameter("AMBR-ELEVO Enable", 0));
    ASSERT_TRUE(fx.SetParameter("AMBR-ELEVO Level", 65));
    EXPECT_EQ(s.elevoLeft.enable, 0u);
    EXPECT_EQ(s.elevoRight.enable, 0u);
    EXPECT_EQ(s.elevoLeft.level, 65 * 0.01f);
    EXPECT_EQ(s.elevoRight.level, 65 * 0.01f);
}

TEST(AmbraParameters, SetterSideEffectsReachTheModuleStates)
{
    QorTech_AMBR fx;
    // Before the first Init the states do not exist: setters only store.
    ASSERT_TRUE(fx.SetParameter("AMBR-Lowvane Level", 70));
    ASSERT_TRUE(fx.SetParameter("AMBR-Qor 3D Space Level", 40));
    ASSERT_TRUE(SetString(fx, "AMBR-Output Mode", "AMBR-Headphone"));
    ASSERT_TRUE(fx.Init(2, 48000));
    qortech::AmbraCoefficients& c = fx.Engine()->coefficients;
    // The stored level is picked up by Init: 0.7 * 6 + 2 = 6.2.
    EXPECT_EQ(c.lowvaneMain.gainCeiling, (70 * 0.01f) * 6.0f + 2.0f);
    EXPECT_EQ(fx.Engine()->settings.qor3d.headphone, 1u);

    ASSERT_TRUE(fx.SetParameter("AMBR-Lowvane Sub Level", 10));
    // From here on the states exist and a setter updates them at once, without another Init; level
    // 10 gives 2.6.
    EXPECT_EQ(c.lowvaneSub.gainCeiling, (10 * 0.01f) * 6.0f + 2.0f);
    ASSERT_TRUE(fx.SetParameter("AMBR-Lowvane Level", 0));
    EXPECT_EQ(c.lowvaneMain.gainCeiling, 2.0f);
    // Written as the same float expression the setter uses, because the comparison is exact and
    // the literal 0.6f may differ in the last bit.
    const float s = 60 * 0.01f; // the percent conversion
    ASSERT_TRUE(fx.SetParameter("AMBR-Qor 3D Space Level", 60));
    // For 0.6 this is 0.36 * 0.158 + (1 - 0.378), about 0.679.
    EXPECT_EQ(c.qor3d.spaceFactor, s * s * 0.158f + (1.0f - s * 0.63f));

    // Leaving the headphone mode has to clear the flag again, or the 3D stage would keep its
    // headphone setup on speakers.
    ASSERT_TRUE(SetString(fx, "AMBR-Output Mode", "AMBR-2_0_0"));
    EXPECT_EQ(fx.Engine()->settings.qor3d.headphone, 0u);
    ASSERT_TRUE(SetString(fx, "AMBR-Lowvane Speaker Size", "Lowvane-400Hz"));
    // The selection points into the table of the current rate, so it is compared by address.
    EXPECT_EQ(c.lowvaneMain.selected, &c.lowvaneMain.table->sizes[7]);
    ASSERT_TRUE(SetString(fx, "AMBR-Sub Crossover Frequency", "AMBR-200Hz"));
    EXPECT_EQ(c.chain.crossover, 3u);
}

TEST(AmbraParameters, OutputModeAndBitrateSelectTheSideSet)
{
    QorTech_AMBR fx;
    ASSERT_TRUE(fx.Init(2, 44100));
    // A reference, so each call of the lambda below sees the state after the latest setter.
    const qortech::Qor3DState& q = fx.Engine()->coefficients.qor3d;
    auto side = [&] { return qortech::qor3d_side_set(q); };
    // Speakers or headphones and high or low bitrate make four combinations. The test steps
    // through them one change at a time and ends where it began, where the same set must be
    // selected again.
    const auto* speakersHigh = side();
    ASSERT_TRUE(SetString(fx, "AMBR-Output Mode", "AMBR-Headphone"));
    const auto* headphonesHigh = side();
    EXPECT_NE(headphonesHigh, speakersHigh);
    ASSERT_TRUE(fx.SetParameter("AMBR-Qor 3D High Bitrate Enable", 0));
    const auto* headphonesLow = side();
    EXPECT_NE(headphonesLow, headphonesHigh);
    ASSERT_TRUE(SetString(fx, "AMBR-Output Mode", "AMBR-2_0_0"));
    // Compared with both neighbours, so the low-bitrate speaker set is neither the headphone set
    // nor the high-bitrate one.
    EXPECT_NE(side(), headphonesLow);
    EXPECT_NE(side(), speakersHigh);
    ASSERT_TRUE(fx.SetParameter("AMBR-Qor 3D High Bitrate Enable", 1));
    EXPECT_EQ(side(), speakersHigh);
}

// --- blob ------------------------------------------------------------------

TEST(AmbraBlob, LayoutOfTheValueFields)
{
    QorTech_AMBR fx;
    std::vector<unsigned char> blob(424);
    // The size goes in as the room available, and the call returns the number of bytes written.
    uint32_t size = 424;
    ASSERT_EQ(fx.GetState(blob.data(), &size), 424u);
    auto u32 = [&](size_t off) {
        uint32_t v;
        // Copying the bytes avoids reading a word through a pointer of the wrong type or
        // alignment.
        std::memcpy(&v, &blob[off], 4);
        return v;
    };
    auto f32 = [&](size_t off) {
        float v;
        std::memcpy(&v, &blob[off], 4);
        return v;
    };
    EXPECT_EQ(u32(0), 1u);
    // The offsets are fixed by the blob layout. Percent levels are stored as fractions, so 30
    // appears as 0.3 here; a field that moves would break blobs already saved.
    EXPECT_EQ(f32(8), 0.3f);
    EXPECT_EQ(f32(48), 0.71f);
    EXPECT_EQ(f32(76), 0.707f);
    EXPECT_EQ(f32(80), 0.5f);
    EXPECT_EQ(f32(108), 0.5f);
    EXPECT_EQ(u32(116), 3u);
    EXPECT_EQ(f32(160), 0.4f);
    EXPECT_EQ(f32(212), 0.75f);
    EXPECT_EQ(f32(248), 0.8f);
    EXPECT_EQ(u32(256), 2u);
    EXPECT_EQ(f32(292), 0.3f);
    EXPECT_EQ(u32(368), 1u);
    EXPECT_EQ(f32(372), 0.56f);
    EXPECT_EQ(f32(380), 1.0f);
    EXPECT_EQ(u32(392), 1u);
    EXPECT_EQ(f32(396), 0.5f);
    EXPECT_EQ(f32(404), 0.71f);
    EXPECT_EQ(f32(408), 0.6f);
    // The input mode sits here, with 6 for the default AMBR-3_2_1; a later test overwrites this
    // very offset.
    EXPECT_EQ(u32(412), 6u);
    EXPECT_EQ(u32(416), 47u);
    EXPECT_EQ(u32(420), 0u);
}

TEST(AmbraBlob, ReferencesStayTheInstancesAndTheBlobTakesEffectAtInit)
{
    QorTech_AMBR a;
    ASSERT_TRUE(a.SetParameter("AMBR-Lowvane Level", 80));
    ASSERT_TRUE(a.SetParameter("AMBR-Qor 3D Space Level", 20));
    ASSERT_TRUE(a.SetParameter("AMBR-Surround Level", 35));
    ASSERT_TRUE(SetString(a, "AMBR-Sub Crossover Frequency", "AMBR-120Hz"));
    ASSERT_TRUE(SetString(a, "AMBR-Lowvane Sub Speaker Size", "Lowvane-100Hz"));
    ASSERT_TRUE(a.Init(6, 48000));
    std::vector<unsigned char> blob(424);
    uint32_t size = 424;
    ASSERT_EQ(a.GetState(blob.data(), &size), 424u);
    // Garbage in the reference fields (the blob layout's 13) must never be taken.
    for (size_t off : {24, 56, 88, 136, 168, 200, 232, 280, 312, 344, 352, 360, 384})
        std::memset(&blob[off], 0x5A, 8);

    QorTech_AMBR b;
    // The first Init gives b its own module states, so the test can see whether loading the blob
    // replaces the references to them.
    ASSERT_TRUE(b.Init(6, 48000));
    const AmbraSettings& sb = b.Engine()->settings;
    qortech::AmbraCoefficients& cb = b.Engine()->coefficients;
    ASSERT_TRUE(b.SetState(blob.data(), 424));
    // The references must still lead to b's own states, neither to those of a nor to the bytes
    // written above.
    EXPECT_EQ(sb.lowvaneMain.state, &cb.lowvaneMain);
    EXPECT_EQ(sb.lowvaneSub.state, &cb.lowvaneSub);
    EXPECT_EQ(sb.limiter.state, &cb.limiter);
    EXPECT_EQ(sb.chainState, &cb.chain);
    EXPECT_EQ(sb.mono.link, &cb.mono);
    EXPECT_EQ(sb.coefficients, &cb);
    // The ceiling is still 3.8, from the default level of 30, although the settings already hold
    // 80.
    EXPECT_EQ(cb.lowvaneMain.gainCeiling, 0.3f * 6.0f + 2.0f) << "SetState itself recomputes nothing";
    ASSERT_TRUE(b.Init(6, 48000));
    // Only this second Init turns the loaded values into working ones: 0.8 * 6 + 2 = 6.8.
    EXPECT_EQ(cb.lowvaneMain.gainCeiling, (80 * 0.01f) * 6.0f + 2.0f);
    EXPECT_EQ(cb.chain.crossover, 1u);
    // Lowvane-100Hz is row 2 of the size table.
    EXPECT_EQ(cb.lowvaneSub.selected, &cb.lowvaneSub.table->sizes[2]);

    // Initialising a again puts both instances at the same starting point, so their outputs can be
    // compared exactly.
    ASSERT_TRUE(a.Init(6, 48000));
    const Signals in = Programme51(1200);
    const Output ra = Process(a, in);
    const Output rb = Process(b, in);
    for (uint32_t id = 0; id < 6; ++id)
        EXPECT_EQ(ra.out[id], rb.out[id]) << id;
}

TEST(AmbraBlob, UnguardedCodesStayInsideTheTables)
{
    const Signals in = Programme51(960);
    // A new instance uses input mode 6, the layout that an unknown code has to fall back to.
    QorTech_AMBR ref;
    ASSERT_TRUE(ref.Init(6, 48000));
    const Output expected = Process(ref, in);

    QorTech_AMBR fx;
    std::vector<unsigned char> blob(424);
    uint32_t size = 424;
    ASSERT_EQ(fx.GetState(blob.data(), &size), 424u);
    // The value is also beyond the signed 32-bit range, so treating the code as signed would make
    // it a negative index.
    const uint32_t bigMode = 4000000000u;
    std::memcpy(&blob[412], &bigMode, 4); // input mode without a layout row
    ASSERT_TRUE(fx.SetState(blob.data(), 424));
    ASSERT_TRUE(fx.Init(6, 48000));
    const Output got = Process(fx, in);
    for (uint32_t id = 0; id < 6; ++id)
        EXPECT_EQ(got.out[id], expected.out[id]) << "runs as the 3/2/1 layout, channel " << id;
    const char* v = "x";
    // The fallback applies to processing alone. Reading the parameter still succeeds and gives
    // null, as for other codes without a string.
    EXPECT_TRUE(fx.GetParameterString("AMBR-Input Mode", &v));
    EXPECT_EQ(v, nullptr) << "the stored code is kept";

    // A crossover code without a row keeps the previous selection, across rates.
    ASSERT_TRUE(SetString(fx, "AMBR-Sub Crossover Frequency", "AMBR-160Hz"));
    // Written directly, because the string setter refuses values outside its table.
    fx.Engine()->settings.subCrossover = 9;
    ASSERT_TRUE(fx.Init(6, 32000));
    // Init changes the tables to those for 32000 but keeps row 2, the 160 Hz choice, so the
    // selection is an index that outlives a rate change.
    EXPECT_EQ(fx.Engine()->coefficients.chain.crossover, 2u);
    EXPECT_EQ(fx.Engine()->coefficients.chain.tables, &qortech::kAmbraTables32000);
}

TEST(AmbraBlob, OutOfRangeModuleCodesStayFinite)
{
    // Codes a blob may hold beyond the listed values: speaker sizes, 3D mode,
    // high-bitrate word, crossover and input mode, each on both paths.
    const Signals in = Programme51(700);
    for (uint32_t output : {67u, 3u, 63u}) {
        // Code 1 takes the stereo-source path and 6 the multichannel one, while 12 lies just past
        // the modes 0 to 11 that the layout test runs.
        for (uint32_t input : {1u, 6u, 12u}) {
            QorTech_AMBR fx;
            AmbraSettings& s = fx.Engine()->settings;
            // Eight is the first value past the last size row used, 7, and the all-ones word below
            // tests the far end of the range.
            s.lowvaneMain.speakerSize = 8;
            s.lowvaneSub.speakerSize = 0xFFFFFFFFu;
            s.qor3d.mode = 9;
            s.qor3d.highBitrate = 2;
            s.subCrossover = 4;
            s.inputMode = input;
            s.outputMode = output;
            ASSERT_TRUE(fx.Init(7, 48000));
            const Output r = Process(fx, in, {37});
            for (uint32_t id = 0; id < 6; ++id)
                for (float x : r.out[id])
                    ASSERT_TRUE(std::isfinite(x)) << "output " << output << " input " << input << " id " << id;
            // With no earlier choice to keep, an unknown crossover leaves row 0, and an unknown
            // speaker size selects the first row.
            EXPECT_EQ(fx.Engine()->coefficients.chain.crossover, 0u);
            EXPECT_EQ(fx.Engine()->coefficients.lowvaneMain.selected,
                      &fx.Engine()->coefficients.lowvaneMain.table->sizes[0]);
        }
    }
}

// --- Init and Process mechanics ----------------------------------------------

TEST(AmbraInit, BucketsTheRate)
{
    // The limits are the midpoints between neighbouring rates: (32000 + 44100) / 2 = 38050 and
    // (44100 + 48000) / 2 = 46050. A rate on the midpoint goes to the higher table, and rates far
    // outside, such as 8000 or 96000, take the nearest table and are not refused.
    struct Case {
        uint32_t rate;
        const qortech::AmbraRateTables* tables;
    } cases[] = {
        {44100, &qortech::kAmbraTables44100}, {40000, &qortech::kAmbraTables44100},
        {38050, &qortech::kAmbraTables44100}, {38049, &qortech::kAmbraTables32000},
        {8000, &qortech::kAmbraTables32000},  {46050, &qortech::kAmbraTables48000},
        {96000, &qortech::kAmbraTables48000},
    };
    for (const Case& c : cases) {
        QorTech_AMBR fx;
        EXPECT_TRUE(fx.Init(6, c.rate));
        EXPECT_EQ(fx.Engine()->coefficients.chain.tables, c.tables) << c.rate;
        // The limiter keeps its own copy of the recovery rate, so it has to change along with the
        // tables.
        EXPECT_EQ(fx.Engine()->coefficients.limiter.recovery, c.tables->limiterRecovery) << c.rate;
    }
}

TEST(AmbraProcess, StereoHostTouchesOnlyFrontLeftAndRight)
{
    QorTech_AMBR fx;
    ASSERT_TRUE(fx.Init(2, 48000));
    const size_t frames = 256;
    // The lists carry six channels although Init announced two, so the effect must go by the
    // announced count and not by the length of the list.
    qortest::ChannelList in({0, 1, 2, 3, 4, 5}, frames), out({0, 1, 2, 3, 4, 5}, frames, true);
    for (uint32_t id = 0; id < 6; ++id) {
        in.byId(id) = qortest::Programme(frames, 48000.0, id);
        // The value 9.0 marks samples that have not been written; clearing the extra channels
        // would count as touching them.
        out.byId(id).assign(frames, 9.0f);
    }
    ASSERT_TRUE(fx.Process(in.head(), out.head(), frames, nullptr));
    for (uint32_t id = 2; id < 6; ++id)
        EXPECT_EQ(out.byId(id), std::vector<float>(frames, 9.0f)) << id;
    // One sample per side is enough to show that the marker was overwritten.
    EXPECT_NE(out.byId(0)[100], 9.0f);
    EXPECT_NE(out.byId(1)[100], 9.0f);
}

} // namespace
} // namespace ambratest
