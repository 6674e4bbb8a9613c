// Enumerated parameters through the hosts' helpers: by value string on an
// effect that takes strings, by index on one that holds the index.
#include "enum_values.hpp"

#include <qortech64/qortech64.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Case {
    const char* effect;
    const char* parameter;
    // The answer expected from EnumByNumber: false where the effect takes value strings, true
    // where it holds the index as a plain number.
    bool byNumber;
};

// Searches the dynamic list alone and copies the strings, so the result does not depend on the
// effect's own array. An unknown name gives an empty vector, which the size check of five in the
// test turns into a failure.
std::vector<std::string> ValuesOf(IQorDSP* fx, const char* name)
{
    const ParamDesc* list = nullptr;
    const size_t n = fx->GetDynamicParameters(&list);
    for (size_t i = 0; list && i < n; ++i)
        if (std::string(list[i].name) == name)
            return std::vector<std::string>(list[i].enumStrings, list[i].enumStrings + list[i].enumCount);
    return {};
}

TEST(EnumValues, SetAndReadByStringOrByIndex)
{
    for (const Case& c :
         {Case{"Qor Lumora", "LUMORA3D-Main Tech", false}, Case{"Qor Medora", "MEDORA-Main Tech", true}}) {
        SCOPED_TRACE(c.effect);
        qortech64::EffectHandle fx(c.effect);
        ASSERT_TRUE(fx);
        const std::vector<std::string> values = ValuesOf(fx.get(), c.parameter);
        ASSERT_EQ(values.size(), 5u);
        EXPECT_EQ(qorhost::EnumByNumber(fx.get(), c.parameter), c.byNumber);
        for (std::int32_t k = 0; k < 5; ++k) {
            ASSERT_TRUE(qorhost::WriteEnumIndex(fx.get(), c.parameter, values, k));
            EXPECT_EQ(qorhost::ReadEnumIndex(fx.get(), c.parameter, values), k);
        }
        ASSERT_TRUE(qorhost::WriteEnumValue(fx.get(), c.parameter, values, values[2]));
        EXPECT_EQ(qorhost::ReadEnumIndex(fx.get(), c.parameter, values), 2);
        // Five strings make 0 to 4 the valid indexes, so 5 and -1 lie just past either end. The
        // index read after the refused writes must still be the 2 set before them.
        EXPECT_FALSE(qorhost::WriteEnumIndex(fx.get(), c.parameter, values, 5));
        EXPECT_FALSE(qorhost::WriteEnumIndex(fx.get(), c.parameter, values, -1));
        EXPECT_FALSE(qorhost::WriteEnumValue(fx.get(), c.parameter, values, "MEDORA-Nothing"));
        EXPECT_EQ(qorhost::ReadEnumIndex(fx.get(), c.parameter, values), 2);
    }
    // A number without a value string reads as none.
    qortech64::EffectHandle fx("Qor Medora");
    const std::vector<std::string> values = ValuesOf(fx.get(), "MEDORA-Main Tech");
    // The effect accepts 9 although only five strings exist; the read has to give nullopt here and
    // not an index beyond the end of values.
    ASSERT_TRUE(fx->SetParameter("MEDORA-Main Tech", 9));
    EXPECT_EQ(qorhost::ReadEnumIndex(fx.get(), "MEDORA-Main Tech", values), std::nullopt);
}

} // namespace
