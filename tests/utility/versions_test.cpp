// Module version records: getters, texts, packed forms and manifests.
#include "utility/fixtures.hpp"
#include "utility/versions.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

namespace qortest {
namespace {

struct GetterRow {
    // Spelled as in the manifests, since the last test matches entries by this name.
    const char* module;
    VersionGetter getter;
    const char* text;
};

// The text is the single expectation per module; the separate bytes and the packed form are
// derived from it in the first test.
const GetterRow kGetters[] = {
    {"qor_common", QorCommonVersion, "4.1.0.0"},
    {"qor_fft", QorFftVersion, "2.0.0.0"},
    {"qor_sbtr", QorSbtrVersion, "1.0.0.0"},
    {"qor_lumora3d", QorLumora3dVersion, "1.0.0.0"},
    {"qor_steadia", QorSteadiaVersion, "1.3.0.0"},
    {"qor_vivra", QorVivraVersion, "4.0.0.0"},
    {"qor_vstr", QorVstrVersion, "2.0.0.0"},
    {"qor_rxhp", QorRxhpVersion, "4.1.0.0"},
    {"qor_hardlimiter", QorHardLimiterVersion, "3.0.2.0"},
    {"qor_phonex", QorPhonexVersion, "3.0.1.0"},
    {"qor_peq", QorPeqVersion, "4.0.0.0"},
    {"qor_qor3d", QorQor3dVersion, "8.0.1.0"},
    {"qor_dpra", QorDpraVersion, "1.2.1.0"},
    {"qor_widesrd", QorWidesrdVersion, "2.0.0.0"},
    {"qor_rxdecoder", QorRxdecoderVersion, "3.0.0.0"},
    {"Subtera", SubteraTechnologyVersion, "1.0.5.0"},
};

// Checks four views of one version against each other: single bytes, text, packed getter and
// packed text.
TEST(Versions, EveryGetterGivesItsRecordAndZeroOutsideIt)
{
    for (const GetterRow& r : kGetters) {
        int bytes[4];
        // Requires four fields, so no element of bytes is read without having been set.
        ASSERT_EQ(std::sscanf(r.text, "%d.%d.%d.%d", &bytes[0], &bytes[1], &bytes[2], &bytes[3]), 4);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(r.getter(i), bytes[i]) << r.module << " byte " << i;
        // Valid indices are 0 to 3, so 4 is the first past the end; bad indices give 0 and no
        // error.
        for (int32_t bad : {-1, 4, 5, INT_MIN, INT_MAX})
            EXPECT_EQ(r.getter(bad), 0) << r.module << " index " << bad;
        EXPECT_STREQ(VersionText(r.getter).Text(), r.text) << r.module;
        const uint32_t packed = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                                static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
        EXPECT_EQ(PackVersion(r.getter), packed) << r.module;
        EXPECT_EQ(PackVersionText(r.text), packed) << r.module;
    }
    // Written out by hand, so these hold without the parsing used in the loop.
    EXPECT_EQ(QorDpraVersion(0), 1);
    EXPECT_EQ(QorDpraVersion(1), 2);
    EXPECT_EQ(QorDpraVersion(2), 1);
    EXPECT_EQ(QorDpraVersion(3), 0);
    EXPECT_EQ(PackVersion(SubteraTechnologyVersion), 0x01000500u);
    EXPECT_EQ(PackVersion(kLumoraTechnologyVersion), 0x01000000u);
}

// The texts pack as a "%d.%d.%d.%d" scan gives them, fields that do not
// parse staying 0 and each field taken with its low 8 bits.
TEST(Versions, TextsPackAsTheirScanReadsThem)
{
    const char* texts[] = {"1.0.5.0",   "2.1",          "",          "x",         "3",        "3.",
                           "3.x.4",     "1 .2",         " 1. 2.3.4", "+1.-0.2.3", "-1.0.0.0", "300.1.2.3",
                           "1.2.3.4.5", "7.8.9.10junk", "12-1.0"};
    for (const char* t : texts) {
        // Fields the scan does not reach keep these zeros.
        int f[4] = {0, 0, 0, 0};
        std::sscanf(t, "%d.%d.%d.%d", &f[0], &f[1], &f[2], &f[3]);
        // The mask keeps the low 8 bits of each field: 300 becomes 44 and -1 becomes 255.
        const uint32_t expected = (static_cast<uint32_t>(f[0]) & 0xFFu) << 24 |
                                  (static_cast<uint32_t>(f[1]) & 0xFFu) << 16 |
                                  (static_cast<uint32_t>(f[2]) & 0xFFu) << 8 | (static_cast<uint32_t>(f[3]) & 0xFFu);
        EXPECT_EQ(PackVersionText(t), expected) << '"' << t << '"';
    }
    EXPECT_EQ(PackVersionText("2.1"), 0x02010000u);
    EXPECT_EQ(PackVersionText("-1.0.0.0"), 0xFF000000u);
    EXPECT_EQ(PackVersionText(nullptr), 0u);
    // Digits beyond any integer wrap instead of overflowing.
    EXPECT_EQ(PackVersionText("99999999999999999999.1") & 0x00FFFFFFu, 0x010000u);
}

TEST(Versions, UtilityVersionsComeFromTheInfoTexts)
{
    TableUtility u({}); // describes itself as 1.0.5.0 with module 1.0.0.0
    EXPECT_EQ(UtilityVersion(&u, kInfoTechnologyVersion), 0x01000500u);
    EXPECT_EQ(UtilityVersion(&u, kInfoModuleVersion), 0x01000000u);
    // A missing id gives 0 and not an error, so callers cannot tell it from a version 0.0.0.0.
    EXPECT_EQ(UtilityVersion(&u, 6), 0u) << "absent id";
    EXPECT_EQ(UtilityVersion(nullptr, kInfoTechnologyVersion), 0u);
    // The version follows the current text: after the change, "2.1" packs with its two missing
    // fields as 0.
    u.SetInfo(kInfoModuleVersion, PropertyValue::String("2.1"));
    EXPECT_EQ(UtilityVersion(&u, kInfoModuleVersion), 0x02010000u);
}

// Joins the module names with single spaces and checks the getters on the way. It uses EXPECT
// because gtest's ASSERT macros need a function that returns void.
std::string Names(const ManifestEntry* m)
{
    std::string s;
    // Stops at the null name, so a manifest without that closing entry would be read past its end.
    for (; m->name; ++m) {
        EXPECT_NE(m->getter, nullptr) << m->name;
        s += s.empty() ? "" : " ";
        s += m->name;
    }
    EXPECT_EQ(m->getter, nullptr) << "closed by the null entry";
    return s;
}

TEST(Versions, ManifestsListTheirModulesInOrder)
{
    // Follows the order of kManifests; both the modules within a line and the lines themselves are
    // compared by position.
    const char* expected[kManifestCount] = {
        "qor_common qor_sbtr",
        "qor_common qor_steadia qor_vstr qor_peq qor_vivra qor_hardlimiter qor_lumora3d",
        "qor_common qor_steadia",
        "qor_common qor_widesrd qor_qor3d qor_dpra qor_vivrax",
        "qor_common qor_rxdecoder qor_phonex qor_dpra qor_rxhp",
        "qor_common qor_peq",
        "qor_common qor_dpra",
        "qor_common qor_fft qor_widesrd",
    };
    for (int i = 0; i < kManifestCount; ++i)
        EXPECT_EQ(Names(kManifests[i]), expected[i]) << "manifest " << i;
    // Each entry's getter is the module's own (qor_vivrax shares qor_vivra's).
    for (int i = 0; i < kManifestCount; ++i) {
        for (const ManifestEntry* m = kManifests[i]; m->name; ++m) {
            // kGetters has no row for qor_vivrax, so it is looked up under the module whose getter
            // it shares. The std::string makes this a comparison of text and not of pointers.
            const std::string name = m->name == std::string("qor_vivrax") ? "qor_vivra" : m->name;
            bool found = false;
            for (const GetterRow& r : kGetters)
                found = found || (name == r.module && m->getter == r.getter);
            // Name and getter must match in the same row. This catches swapped getters even where
            // the versions are equal, as with qor_sbtr and qor_lumora3d, both 1.0.0.0.
            EXPECT_TRUE(found) << m->name;
        }
    }
}

} // namespace
} // namespace qortest
