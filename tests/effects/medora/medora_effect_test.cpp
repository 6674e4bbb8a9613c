// "Qor Medora" through the interface: its list is Qor Lumora's under the
// tag "MEDORA", every integer is kept as given per parameter and per
// instance, and Process copies each channel bit for bit. The retagging
// itself is checked on a small fixture list.
#include "effects/medora/medora_effect.hpp"
#include "support/host.hpp"
#include "support/signals.hpp"

#include <qortech64/qortech64.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using qortech64::EffectHandle;

std::vector<ParamDesc> Dynamic(IQorDSP* fx, const ParamDesc** first = nullptr)
{
    const ParamDesc* list = nullptr;
    const size_t n = fx->GetDynamicParameters(&list);
    if (first)
        *first = list;
    return list ? std::vector<ParamDesc>(list, list + n) : std::vector<ParamDesc>{};
}

// "LUMORA3D-..." as "MEDORA-...".
std::string Retagged(const char* lumora)
{
    const std::string s(lumora);
    EXPECT_EQ(s.rfind("LUMORA3D-", 0), 0u) << s;
    return "MEDORA-" + s.substr(9);
}

TEST(QorMedora, ListsTheCompositesParametersUnderItsOwnTag)
{
    EffectHandle lumora("Qor Lumora"), medora("Qor Medora");
    ASSERT_TRUE(lumora && medora);
    EXPECT_STREQ(medora->GetName(), "Qor Medora");
    const std::vector<ParamDesc> expected = Dynamic(lumora.get());
    const ParamDesc* first = nullptr;
    const std::vector<ParamDesc> list = Dynamic(medora.get(), &first);
    ASSERT_GT(expected.size(), 41u) << "the own controls and the designers'";
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < list.size(); ++i) {
        const ParamDesc &m = list[i], &l = expected[i];
        SCOPED_TRACE(l.name);
        EXPECT_EQ(m.name, Retagged(l.name));
        EXPECT_EQ(m.minimum, l.minimum);
        EXPECT_EQ(m.maximum, l.maximum);
        EXPECT_EQ(m.defaultValue, l.defaultValue);
        EXPECT_EQ(m.unit, l.unit);
        EXPECT_EQ(m.scale, l.scale);
        EXPECT_EQ(m.reserved0, 0);
        EXPECT_EQ(m.reserved1, 0);
        ASSERT_EQ(m.enumCount, l.enumCount);
        ASSERT_EQ(m.enumStrings == nullptr, l.enumStrings == nullptr);
        for (int32_t k = 0; k < m.enumCount; ++k)
            EXPECT_EQ(m.enumStrings[k], Retagged(l.enumStrings[k]));
    }
    // One list for the class, and null out-arguments answer the count.
    EffectHandle second("Qor Medora");
    const ParamDesc* again = nullptr;
    EXPECT_EQ(second->GetDynamicParameters(&again), list.size());
    EXPECT_EQ(again, first);
    EXPECT_EQ(second->GetDynamicParameters(nullptr), list.size());
    const ParamDesc* untouched = reinterpret_cast<const ParamDesc*>(0x10);
    EXPECT_EQ(second->GetParameters(&untouched), 0u);
}

TEST(QorMedora, KeepsAnyIntegerAndOffersNothingElse)
{
    EffectHandle fx("Qor Medora");
    ASSERT_TRUE(fx);
    const std::vector<ParamDesc> list = Dynamic(fx.get());
    ASSERT_FALSE(list.empty());
    for (const ParamDesc& d : list) {
        SCOPED_TRACE(d.name);
        int32_t v = -1;
        ASSERT_TRUE(fx->GetParameter(d.name, &v));
        EXPECT_EQ(v, 0) << "every value starts at 0, whatever the default";
        // Out of range and enumerations too: stored as given.
        for (int32_t set :
             {std::numeric_limits<int32_t>::min(), -1, d.maximum + 1, 7, std::numeric_limits<int32_t>::max()}) {
            ASSERT_TRUE(fx->SetParameter(d.name, set));
            ASSERT_TRUE(fx->GetParameter(d.name, &v));
            EXPECT_EQ(v, set);
        }
    }
    // Names are exact: no other case, no other tag, no null.
    const char* main = "MEDORA-Main Tech";
    int32_t v = 0;
    for (const char* name : {"medora-Main Tech", "MEDORA-main tech", "LUMORA3D-Main Tech", "MEDORA-", ""}) {
        EXPECT_FALSE(fx->SetParameter(name, 1)) << name;
        EXPECT_FALSE(fx->GetParameter(name, &v)) << name;
    }
    EXPECT_FALSE(fx->SetParameter(nullptr, 1));
    EXPECT_FALSE(fx->GetParameter(nullptr, &v));
    EXPECT_FALSE(fx->GetParameter(main, nullptr));
    // No value strings, blob, versions, block sizes or sync.
    const char* text = nullptr;
    EXPECT_FALSE(fx->SetParameterString(main, "MEDORA-VIVRAX"));
    EXPECT_FALSE(fx->GetParameterString(main, &text));
    uint32_t size = 99;
    unsigned char blob[16] = {};
    EXPECT_EQ(fx->GetState(nullptr, &size), 0u);
    EXPECT_FALSE(fx->SetState(blob, sizeof blob));
    EXPECT_EQ(fx->GetVersion(), 0u);
    EXPECT_EQ(fx->GetModuleVersion(), 0u);
    EXPECT_EQ(fx->GetInputBlockSize(), 0u);
    EXPECT_EQ(fx->GetOutputBlockSize(), 0u);
    EffectHandle other("Qor Medora");
    EXPECT_FALSE(fx->SyncFrom(other.get()));
    // Init changes nothing.
    ASSERT_TRUE(fx->SetParameter(main, 3));
    EXPECT_TRUE(fx->Init(6, 44100));
    ASSERT_TRUE(fx->GetParameter(main, &v));
    EXPECT_EQ(v, 3);
}

// Every instance holds its own values, also the second and third of the
// process and one created after another was destroyed.
TEST(QorMedora, ValuesAreIndependentPerParameterAndPerInstance)
{
    auto a = std::make_unique<EffectHandle>("Qor Medora");
    EffectHandle b("Qor Medora");
    ASSERT_TRUE(*a && b);
    const std::vector<ParamDesc> list = Dynamic(b.get());
    for (size_t i = 0; i < list.size(); ++i) {
        ASSERT_TRUE((*a)->SetParameter(list[i].name, 1000 + static_cast<int32_t>(i))) << list[i].name;
        ASSERT_TRUE(b->SetParameter(list[i].name, -1 - static_cast<int32_t>(i))) << list[i].name;
    }
    EffectHandle c("Qor Medora");
    for (size_t i = 0; i < list.size(); ++i) {
        int32_t va = 0, vb = 0, vc = -1;
        ASSERT_TRUE((*a)->GetParameter(list[i].name, &va));
        ASSERT_TRUE(b->GetParameter(list[i].name, &vb));
        ASSERT_TRUE(c->GetParameter(list[i].name, &vc));
        EXPECT_EQ(va, 1000 + static_cast<int32_t>(i)) << list[i].name;
        EXPECT_EQ(vb, -1 - static_cast<int32_t>(i)) << list[i].name;
        EXPECT_EQ(vc, 0) << list[i].name;
    }
    a.reset();
    EffectHandle d("Qor Medora");
    int32_t v = -1;
    ASSERT_TRUE(d->GetParameter(list.back().name, &v));
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(d->SetParameter(list.back().name, 5));
    ASSERT_TRUE(b->GetParameter(list.back().name, &v));
    EXPECT_EQ(v, -1 - static_cast<int32_t>(list.size() - 1));
}

// Each input to the output of its id, bit for bit (NaN, infinities,
// denormals and signed zeros included); an output without an input and the
// inputs stay as they were; the values set change nothing.
TEST(QorMedora, ProcessCopiesEachChannelExactly)
{
    constexpr uint32_t kFrames = 257;
    EffectHandle fx("Qor Medora");
    ASSERT_TRUE(fx);
    ASSERT_TRUE(fx->SetParameter("MEDORA-Process Enable", 0));
    ASSERT_TRUE(fx->SetParameter("MEDORA-Headroom Gain", -400));
    qortest::ChannelList in({0, 1, 2, 3, 4, 5, 6, 7}, kFrames);
    qortest::ChannelList out({7, 6, 5, 4, 3, 2, 1, 0, 9}, kFrames);
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         1.0e-40f,
                         -0.0f,
                         3.0e38f};
    for (uint32_t c = 0; c < 8; ++c) {
        in.channel(c) = qortest::WhiteNoise(kFrames, 0.9f, c + 1);
        for (size_t k = 0; k < std::size(odd); ++k)
            in.channel(c)[(c * 31 + k * 17) % kFrames] = odd[k];
    }
    for (size_t c = 0; c < out.size(); ++c)
        out.channel(c).assign(kFrames, -7.0f);
    std::vector<std::vector<float>> given(8);
    for (uint32_t c = 0; c < 8; ++c)
        given[c] = in.channel(c);
    for (int call = 0; call < 2; ++call) { // before Init, and after
        EXPECT_TRUE(fx->Process(in.head(), out.head(), kFrames, nullptr));
        for (uint32_t id = 0; id < 8; ++id) {
            EXPECT_EQ(std::memcmp(out.byId(id).data(), given[id].data(), kFrames * sizeof(float)), 0) << id;
            EXPECT_EQ(std::memcmp(in.channel(id).data(), given[id].data(), kFrames * sizeof(float)), 0) << id;
        }
        EXPECT_EQ(out.byId(9), std::vector<float>(kFrames, -7.0f));
        ASSERT_TRUE(fx->Init(2, 48000));
    }
}

// The retagging on a fixture: the first '-' ends the old tag, a name
// without one drops its descriptor, and a value string without one drops
// out of its enumeration, whose count is the value strings kept.
TEST(RetaggedParamList, KeepsWhatCarriesATagAndCountsTheValueStringsKept)
{
    const char* const modes[] = {"OLD-Light", "plain", "OLD-Heavy-Duty"};
    ParamDesc source[4] = {};
    source[0] = {"OLD-Gain-Left", -30, 6, -3, 0, 0, 0, nullptr, QOR_UNIT_DECIBEL, 1.0f};
    source[1] = {"NoTag", 0, 1, 0, 0, 0, 0, nullptr, QOR_UNIT_INTEGER, 1.0f};
    source[2] = {"X-Mode", 0, 2, 2, 0, 3, 0, modes, QOR_UNIT_ENUMERATED, 1.0f};
    source[3] = {nullptr, 0, 1, 0, 0, 0, 0, nullptr, QOR_UNIT_INTEGER, 1.0f};
    qortech::RetaggedParamList list;
    list.Build(source, "NEW");
    ASSERT_EQ(list.Count(), 2u);
    const ParamDesc* d = list.Descriptors();
    EXPECT_STREQ(d[0].name, "NEW-Gain-Left");
    EXPECT_EQ(d[0].minimum, -30);
    EXPECT_EQ(d[0].maximum, 6);
    EXPECT_EQ(d[0].defaultValue, -3);
    EXPECT_EQ(d[0].unit, QOR_UNIT_DECIBEL);
    EXPECT_EQ(d[0].enumCount, 0);
    EXPECT_EQ(d[0].enumStrings, nullptr);
    EXPECT_STREQ(d[1].name, "NEW-Mode");
    ASSERT_EQ(d[1].enumCount, 2);
    EXPECT_STREQ(d[1].enumStrings[0], "NEW-Light");
    EXPECT_STREQ(d[1].enumStrings[1], "NEW-Heavy-Duty");
    EXPECT_EQ(list.Find("NEW-Mode"), 1);
    EXPECT_EQ(list.Find("NoTag"), -1);
    EXPECT_EQ(list.Find("new-mode"), -1);
    EXPECT_NE(d[0].name, source[0].name) << "the list's own copies";
}

} // namespace
