/*
 * Checks the library's entry points for listing effects and for creating one by its exact name.
 */
#include <qortech64/qortech64.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void Collect(const char* name, void* context) { static_cast<std::vector<std::string>*>(context)->push_back(name); }

TEST(Registry, EnumeratesNineNamesInOrder)
{
    std::vector<std::string> names;
    QorTechEnumProcesses(Collect, &names);
    const std::vector<std::string> expected = {"Qor Ambra",  "Qor Vistora", "Qor Hard Limiter", "Qor Rondix Headphone",
                                               "Qor Parlo+", "Qor Lumora",  "Qor AEC/NR",       "Qor Medora",
                                               "Qor Subtera"};
    EXPECT_EQ(names, expected);
    // Without a callback nothing can be appended, so the count stays at nine.
    QorTechEnumProcesses(nullptr, &names); // does nothing
    EXPECT_EQ(names.size(), 9u);
}

TEST(Registry, UnknownAndNearMissNamesFailWithNullObject)
{
    // Covers an empty name, prefixes, stray spaces and wrong case; creation needs an exact match.
    for (const char* name : {"", "Qor", "Qor Ambra ", " Qor Ambra", "qor medora", "QOR SUBTERA", "Qor Parlo"}) {
        // The non-null start value proves that failure writes null.
        IQorDSP* object = reinterpret_cast<IQorDSP*>(0x1);
        EXPECT_FALSE(QorTechCreateProcess(name, &object)) << name;
        EXPECT_EQ(object, nullptr) << name;
    }
    // Destroying null must be harmless.
    QorTechDestroyProcess(nullptr);
}

} // namespace
