#include "framework/params.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace qortech {
namespace {

TEST(DbToLinear, RoundTripsEveryHostDecibel)
{
    for (int32_t d = -60; d <= 48; ++d)
        EXPECT_EQ(LinearToDb(DbToLinear(d)), d) << d;
}

TEST(DbToLinear, IsTheNearestGainWhenThatAlreadyRoundTrips)
{
    EXPECT_EQ(DbToLinear(0), 1.0f);
    EXPECT_EQ(DbToLinear(-20), std::pow(10.0f, -20 * 0.05f));
    EXPECT_FLOAT_EQ(DbToLinear(6), std::pow(10.0f, 0.3f));
}

TEST(UnitConversion, PercentUsesSinglePrecisionHundredthAndBias)
{
    EXPECT_EQ(HostToEngine(QOR_UNIT_PERCENT, 30), 30.0f * 0.01f);
    // Every percent reads back unchanged with the 0.001 guard; without it some
    // values read back one lower.
    int lowWithoutGuard = 0;
    for (int32_t p = 0; p <= 100; ++p) {
        const float x = HostToEngine(QOR_UNIT_PERCENT, p);
        EXPECT_EQ(EngineToHost(QOR_UNIT_PERCENT, x, 0.001f), p);
        lowWithoutGuard += EngineToHost(QOR_UNIT_PERCENT, x, 0.0f) < p;
    }
    EXPECT_GT(lowWithoutGuard, 0);
    EXPECT_EQ(EngineToHost(QOR_UNIT_DECIBEL, HostToEngine(QOR_UNIT_DECIBEL, -30), 0.0f), -30);
    EXPECT_EQ(HostToEngine(QOR_UNIT_INTEGER, 7), 7.0f);
}

TEST(NameComparison, ExactAndCaseFolding)
{
    EXPECT_TRUE(NamesEqual("AMBR-Input Gain", "AMBR-Input Gain"));
    EXPECT_FALSE(NamesEqual("AMBR-Input Gain", "AMBR-input gain"));
    EXPECT_FALSE(NamesEqual("AMBR-Input Gain", "AMBR-Input Gain "));
    EXPECT_FALSE(NamesEqual("AMBR", "AMBR-Input Gain"));
    EXPECT_TRUE(NamesEqualIgnoreCase("qor ambra", "Qor Ambra"));
    EXPECT_TRUE(NamesEqualIgnoreCase("QOR AMBRA", "Qor Ambra"));
    EXPECT_FALSE(NamesEqualIgnoreCase("Qor Ambra ", "Qor Ambra"));
    EXPECT_FALSE(NamesEqualIgnoreCase("Qor Ambr", "Qor Ambra"));
    // Only A-Z fold: '[' (0x5B) is not '{' (0x7B).
    EXPECT_FALSE(NamesEqualIgnoreCase("[", "{"));
}

const ValueRow kRows[] = {
    {"X-Mode", "X-Off", 0},
    {nullptr, "X-On", 5},
    {"X-Size", "Size-40Hz", 2},
    {nullptr, "Size-60Hz", 3},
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
    code = 99;
    EXPECT_FALSE(ValueTableCode(kRows, "X-Mode", "Size-40Hz", &code));
    EXPECT_EQ(code, 99);
    EXPECT_STREQ(ValueTableString(kRows, "X-Size", 3), "Size-60Hz");
    EXPECT_STREQ(ValueTableString(kRows, "X-Other Size", 7), "Size-40Hz");
    EXPECT_EQ(ValueTableString(kRows, "X-Mode", 2), nullptr);
}

TEST(ParamNameMap, ListsInTableOrderAndIndexesInMapOrder)
{
    static const ParamDesc table[] = {
        {"P-A", 0, 1, 0, 0, 0, 0, nullptr, QOR_UNIT_INTEGER, 0.0f},
        {"P-Unmapped", 0, 1, 0, 0, 0, 0, nullptr, QOR_UNIT_INTEGER, 0.0f},
        {"P-B", 0, 100, 0, 0, 0, 0, nullptr, QOR_UNIT_PERCENT, 0.0f},
        {"P-C", 0, 1, 0, 0, 0, 0, nullptr, QOR_UNIT_INTEGER, 0.0f},
    };
    static const char* const names[] = {"P-C", "P-A", "P-B"};
    const ParamNameMap map(table, names);
    const ParamDesc* list = nullptr;
    ASSERT_EQ(map.List(&list), 3u);
    EXPECT_STREQ(list[0].name, "P-A");
    EXPECT_STREQ(list[1].name, "P-B");
    EXPECT_STREQ(list[2].name, "P-C");
    const ParamDesc* desc = nullptr;
    EXPECT_EQ(map.Lookup("P-B", &desc), 2);
    EXPECT_EQ(desc, &table[2]);
    EXPECT_EQ(map.Lookup("P-C"), 0);
    EXPECT_EQ(map.Lookup("P-Unmapped"), -1);
    EXPECT_EQ(map.Lookup("p-a"), -1);
}

} // namespace
} // namespace qortech
