/*
 * Tests the conversion between the host's whole numbers and the engine's floats, the name
 * comparisons, and the two kinds of table built on them. The conversion tests send a value to the
 * engine form and back and expect the same integer. The table tests drive a small Toy object: a
 * name selects a row, and the row's setter or getter reads or changes the Toy. Refused calls are
 * followed by checks that nothing was changed.
 */
#include "framework/param_table.hpp"
#include "framework/params.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qortech {
namespace {

TEST(DbToLinear, RoundTripsEveryHostDecibel)
{
    // Equality is exact because a host must read back the very decibel it set; being one off
    // anywhere in this range is a failure.
    for (int32_t d = -60; d <= 48; ++d)
        EXPECT_EQ(LinearToDb(DbToLinear(d)), d) << d;
}

TEST(DbToLinear, IsTheNearestGainWhenThatAlreadyRoundTrips)
{
    EXPECT_EQ(DbToLinear(0), 1.0f);
    // Compared bit for bit, so the expected value has to be computed in single precision with
    // 0.05f as well.
    EXPECT_EQ(DbToLinear(-20), std::pow(10.0f, -20 * 0.05f));
    // EXPECT_FLOAT_EQ allows a few units in the last place, so this gain may be a close neighbour
    // of the computed power.
    EXPECT_FLOAT_EQ(DbToLinear(6), std::pow(10.0f, 0.3f));
}

TEST(UnitConversion, PercentUsesSinglePrecisionHundredthAndBias)
{
    // The factor is a multiplication by 0.01f; dividing by 100 may round to a different float and
    // fail this exact comparison.
    EXPECT_EQ(HostToEngine(QOR_UNIT_PERCENT, 30), 30.0f * 0.01f);
    // Every percent reads back unchanged with the 0.001 guard; without it some
    // values read back one lower.
    int lowWithoutGuard = 0;
    for (int32_t p = 0; p <= 100; ++p) {
        const float x = HostToEngine(QOR_UNIT_PERCENT, p);
        EXPECT_EQ(EngineToHost(QOR_UNIT_PERCENT, x, 0.001f), p);
        // Reading back truncates, so a product just under its integer, say 28.999998, would give
        // 28. Each such percent adds one to the count.
        lowWithoutGuard += EngineToHost(QOR_UNIT_PERCENT, x, 0.0f) < p;
    }
    // At least one percent must fail without the guard; otherwise the loop would pass without
    // showing that the guard matters.
    EXPECT_GT(lowWithoutGuard, 0);
    EXPECT_EQ(EngineToHost(QOR_UNIT_DECIBEL, HostToEngine(QOR_UNIT_DECIBEL, -30), 0.0f), -30);
    EXPECT_EQ(HostToEngine(QOR_UNIT_INTEGER, 7), 7.0f);
}

// Engine values no in-range setting produces (a host's INT32_MAX percent, a
// gain of 0 or infinity, NaN from a blob) read back defined: truncated
// toward zero and saturated at the ends of the integer range.
TEST(UnitConversion, ValuesBeyondTheIntegerRangeReadBackSaturated)
{
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(TruncToInt32(-7.9f), -7);
    // Floats just below 2^31 are 128 apart. The largest of them, 2^31 - 128, already reads as
    // INT32_MAX, while the next one down, 2^31 - 256, comes through unchanged.
    EXPECT_EQ(TruncToInt32(2147483520.0f), INT32_MAX);
    EXPECT_EQ(TruncToInt32(2147483392.0f), 2147483392);
    // -2^31 is exactly representable as a float, so the lower end is reached without rounding.
    EXPECT_EQ(TruncToInt32(-2147483648.0f), INT32_MIN);
    EXPECT_EQ(TruncToInt32(std::nanf("")), 0);
    // As a float INT32_MAX rounds up to 2^31, so the way back has to saturate instead of
    // converting a value that does not fit.
    EXPECT_EQ(EngineToHost(QOR_UNIT_PERCENT, HostToEngine(QOR_UNIT_PERCENT, INT32_MAX), 0.001f), INT32_MAX);
    EXPECT_EQ(EngineToHost(QOR_UNIT_PERCENT, HostToEngine(QOR_UNIT_PERCENT, INT32_MIN), 0.001f), INT32_MIN);
    EXPECT_EQ(EngineToHost(QOR_UNIT_INTEGER, 1e30f, 0.0f), INT32_MAX);
    EXPECT_EQ(LinearToDb(DbToLinear(INT32_MAX)), INT32_MAX); // an infinite gain
    EXPECT_EQ(LinearToDb(DbToLinear(INT32_MIN)), INT32_MIN); // a gain of 0
    EXPECT_EQ(LinearToDb(inf), INT32_MAX);
    EXPECT_EQ(LinearToDb(-1.0f), 0); // log10 of a negative gain is NaN
}

TEST(NameComparison, ExactAndCaseFolding)
{
    EXPECT_TRUE(NamesEqual("AMBR-Input Gain", "AMBR-Input Gain"));
    EXPECT_FALSE(NamesEqual("AMBR-Input Gain", "AMBR-input gain"));
    EXPECT_FALSE(NamesEqual("AMBR-Input Gain", "AMBR-Input Gain "));
    // A prefix is no match: both names must end at the same place.
    EXPECT_FALSE(NamesEqual("AMBR", "AMBR-Input Gain"));
    EXPECT_TRUE(NamesEqualIgnoreCase("qor ambra", "Qor Ambra"));
    EXPECT_TRUE(NamesEqualIgnoreCase("QOR AMBRA", "Qor Ambra"));
    EXPECT_FALSE(NamesEqualIgnoreCase("Qor Ambra ", "Qor Ambra"));
    EXPECT_FALSE(NamesEqualIgnoreCase("Qor Ambr", "Qor Ambra"));
    // Only A-Z fold: '[' (0x5B) is not '{' (0x7B).
    EXPECT_FALSE(NamesEqualIgnoreCase("[", "{"));
}

// A null parameter name continues the row above, so "X-On" belongs to "X-Mode" and "Size-60Hz" to
// "X-Size". "Size-40Hz" occurs under two parameters with codes 2 and 7, so a value string alone
// does not settle the code.
const ValueRow kRows[] = {
    {"X-Mode", "X-Off", 0},           {nullptr, "X-On", 5}, {"X-Size", "Size-40Hz", 2}, {nullptr, "Size-60Hz", 3},
    {"X-Other Size", "Size-40Hz", 7},
};

TEST(ValueTable, MatchesTheParameterAndValuePair)
{
    int32_t code = -1;
    EXPECT_TRUE(ValueTableCode(kRows, "X-Mode", "X-On", &code));
    EXPECT_EQ(code, 5);
    EXPECT_TRUE(ValueTableCode(kRows, "X-Other Size", "Size-40Hz", &code));
    EXPECT_EQ(code, 7);
    EXPECT_TRUE(ValueTableCode(kRows, "X-Size", "Size-60Hz", &code));
    EXPECT_EQ(code, 3);
    // "Size-40Hz" exists, but not under "X-Mode". The marker 99 shows that a failed lookup leaves
    // the caller's code alone.
    code = 99;
    EXPECT_FALSE(ValueTableCode(kRows, "X-Mode", "Size-40Hz", &code));
    EXPECT_EQ(code, 99);
    EXPECT_STREQ(ValueTableString(kRows, "X-Size", 3), "Size-60Hz");
    EXPECT_STREQ(ValueTableString(kRows, "X-Other Size", 7), "Size-40Hz");
    // Code 2 belongs to "X-Size", so asking for it under "X-Mode" finds nothing.
    EXPECT_EQ(ValueTableString(kRows, "X-Mode", 2), nullptr);
}

struct Toy {
    uint32_t flag = 0;
    float gain = 1.0f;
    uint32_t mode = 0;
};
const char* const kToyModes[] = {"T-One", "T-Two"};
// The setter of the unlisted row stores 7 in flag, a value no other row can produce, so a call
// that wrongly reaches it leaves a trace.
const ParamRow<Toy> kToyRows[] = {
    NumericParam<Toy>(
        "T-Flag", QOR_UNIT_INTEGER, 0, 1, 1, [](Toy& t, int32_t v) { t.flag = v != 0; },
        [](const Toy& t) { return static_cast<int32_t>(t.flag); }),
    Unlisted(NumericParam<Toy>(
        "T-Hidden", QOR_UNIT_INTEGER, 0, 1, 0, [](Toy& t, int32_t) { t.flag = 7; }, [](const Toy&) { return 7; })),
    NumericParam<Toy>(
        "T-Gain", QOR_UNIT_DECIBEL, -30, 0, 0, [](Toy& t, int32_t v) { t.gain = DbToLinear(v); },
        [](const Toy& t) { return LinearToDb(t.gain); }),
    EnumParam<Toy>(
        "T-Mode", kToyModes, 1,
        [](Toy& t, const char* v) {
            t.mode = NamesEqual(v, "T-Two") ? 1u : 0u;
            return NamesEqual(v, "T-One") || NamesEqual(v, "T-Two");
        },
        [](const Toy& t, const char** v) {
            *v = kToyModes[t.mode];
            return true;
        }),
};

TEST(ParamTable, ListsTheListedRowsInOrderAndRoutesByExactName)
{
    // The second argument settles what List(nullptr) returns: the number of listed rows with
    // kCount, 0 with kZero.
    const ParamTable<Toy> table(kToyRows, NullListAnswer::kCount);
    const ParamDesc* list = nullptr;
    // Four rows with one unlisted leave three. The ASSERT stops the test before list is indexed if
    // the count is wrong.
    ASSERT_EQ(table.List(&list), 3u);
    EXPECT_STREQ(list[0].name, "T-Flag");
    EXPECT_STREQ(list[1].name, "T-Gain");
    EXPECT_STREQ(list[2].name, "T-Mode");
    EXPECT_EQ(list[2].enumCount, 2);
    // The maximum of an enumerated row is its last index, here 2 strings - 1 = 1.
    EXPECT_EQ(list[2].maximum, 1);
    EXPECT_EQ(list[2].unit, QOR_UNIT_ENUMERATED);
    EXPECT_EQ(table.List(nullptr), 3u);
    EXPECT_EQ(ParamTable<Toy>(kToyRows, NullListAnswer::kZero).List(nullptr), 0u);

    Toy toy;
    int32_t v = 0;
    EXPECT_TRUE(table.Set(toy, "T-Flag", 5));
    // The setter stores v != 0, so 5 ends up as 1.
    EXPECT_EQ(toy.flag, 1u);
    EXPECT_TRUE(table.Set(toy, "T-Gain", -6));
    EXPECT_TRUE(table.Get(toy, "T-Gain", &v));
    EXPECT_EQ(v, -6);
    EXPECT_FALSE(table.Set(toy, "T-Hidden", 1)) << "an unlisted row is not settable";
    EXPECT_FALSE(table.Set(toy, "t-flag", 1)) << "names match exactly";
    EXPECT_FALSE(table.Set(toy, "T-Mode", 1)) << "an enumerated row takes strings only";
    EXPECT_FALSE(table.SetString(toy, "T-Flag", "T-One")) << "a numeric row takes integers only";
    EXPECT_TRUE(table.SetString(toy, "T-Mode", "T-Two"));
    const char* s = nullptr;
    EXPECT_TRUE(table.GetString(toy, "T-Mode", &s));
    EXPECT_STREQ(s, "T-Two");
    EXPECT_FALSE(table.Get(toy, "T-Mode", &v));
    // Still the 1 set at the start: none of the refused calls reached a setter that writes flag.
    EXPECT_EQ(toy.flag, 1u);
}

} // namespace
} // namespace qortech
