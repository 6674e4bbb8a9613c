// Every row of the hosts' latency table against a measurement: an impulse on
// front left and right (the programme every effect renders; other supplied
// channels are silent), and the first output frame that is not silent. The
// settings walk covers each effect's switches (alone, all on, all on but
// one), each value of its enumerated parameters and an out-of-range switch
// value, at the three coefficient sets and a rate that falls to one, so a new
// effect with a delay fails here until it adds its row.
#include "latency.hpp"

#include <support/host.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Assignment {
    std::string name;
    std::int32_t number = 0;
    std::string text; // enumerated parameters
};

using Settings = std::vector<Assignment>;

std::vector<std::string> CreatableEffects()
{
    std::vector<std::string> names;
    QorTechEnumProcesses([](const char* n, void* c) { static_cast<std::vector<std::string>*>(c)->emplace_back(n); },
                         &names);
    std::vector<std::string> creatable;
    for (const auto& name : names)
        if (qortech64::EffectHandle(name.c_str()))
            creatable.push_back(name);
    return creatable;
}

std::vector<ParamDesc> Parameters(IQorDSP* fx)
{
    std::vector<ParamDesc> params;
    for (bool dynamic : {false, true}) {
        const ParamDesc* list = nullptr;
        const std::size_t count = dynamic ? fx->GetDynamicParameters(&list) : fx->GetParameters(&list);
        for (std::size_t i = 0; list && i < count; ++i)
            params.push_back(list[i]);
    }
    return params;
}

bool IsSwitch(const ParamDesc& p) { return p.unit == QOR_UNIT_INTEGER && p.minimum == 0 && p.maximum == 1; }

// The settings to measure each effect with, on top of its values after Init.
std::vector<Settings> SettingsWalk(IQorDSP* fx)
{
    const auto params = Parameters(fx);
    std::vector<Settings> walk = {{}};
    Settings allOn;
    for (const auto& p : params)
        if (IsSwitch(p)) {
            std::int32_t value = 0;
            fx->GetParameter(p.name, &value);
            walk.push_back({{p.name, value ? 0 : 1, {}}});
            walk.push_back({{p.name, 2, {}}}); // stored as given; any non-zero value is on
            allOn.push_back({p.name, 1, {}});
        }
    walk.push_back(allOn);
    for (std::size_t i = 0; i < allOn.size(); ++i) {
        Settings butOne = allOn;
        butOne[i].number = 0;
        walk.push_back(butOne);
    }
    for (const auto& p : params)
        if (p.unit == QOR_UNIT_ENUMERATED)
            for (std::int32_t k = 0; k < p.enumCount; ++k) {
                walk.push_back({{p.name, 0, p.enumStrings[k]}});
                Settings withAllOn = allOn;
                withAllOn.push_back({p.name, 0, p.enumStrings[k]});
                walk.push_back(withAllOn);
            }
    return walk;
}

// False when the effect refuses a value string its other settings exclude
// (Qor Lumora's analysis size above its audio size): nothing to measure.
bool Apply(IQorDSP* fx, const Settings& settings)
{
    for (const auto& a : settings)
        if (a.text.empty())
            EXPECT_TRUE(fx->SetParameter(a.name.c_str(), a.number)) << a.name;
        else if (!fx->SetParameterString(a.name.c_str(), a.text.c_str()))
            return false;
    return true;
}

std::string Describe(const Settings& settings)
{
    std::string text;
    for (const auto& a : settings)
        text += (text.empty() ? "" : ", ") + a.name + " = " + (a.text.empty() ? std::to_string(a.number) : a.text);
    return text.empty() ? "the values after Init" : text;
}

constexpr std::uint32_t kImpulseFrame = 3000; // past every start-up transient
constexpr std::uint32_t kFrames = 6000;

// Frames from the impulse to the first output sample that is not zero;
// nullopt when the output stays silent. Output before the impulse must be
// silent, or the measurement would mean nothing.
std::optional<int> MeasuredLatency(IQorDSP* fx, std::uint32_t channels)
{
    const std::uint32_t block = fx->GetInputBlockSize() ? fx->GetInputBlockSize() : 256;
    std::vector<std::uint32_t> inIds, outIds;
    for (std::uint32_t id = 0; id < channels; ++id)
        inIds.push_back(id);
    for (std::uint32_t id = 0; id < 7; ++id)
        outIds.push_back(id);
    qortest::ChannelList in(inIds, block), out(outIds, block);
    for (std::uint32_t start = 0; start < kFrames; start += block) {
        for (std::size_t c = 0; c < in.size(); ++c) {
            std::fill(in.channel(c).begin(), in.channel(c).end(), 0.0f);
            if (c < 2 && kImpulseFrame >= start && kImpulseFrame < start + block)
                in.channel(c)[kImpulseFrame - start] = 0.5f;
        }
        const bool processed = fx->Process(in.head(), out.head(), block);
        if (!processed && start == 0)
            return std::nullopt; // refused from the start: a rate the effect has no coefficients for
        EXPECT_TRUE(processed);
        for (std::uint32_t i = 0; i < block; ++i)
            for (std::size_t c = 0; c < out.size(); ++c)
                if (out.channel(c)[i] != 0.0f) {
                    const std::uint32_t frame = start + i;
                    EXPECT_GE(frame, kImpulseFrame) << "output before the impulse on channel " << c;
                    return static_cast<int>(frame) - static_cast<int>(kImpulseFrame);
                }
    }
    return std::nullopt;
}

TEST(LatencyTable, EveryRowMatchesAnImpulseMeasurement)
{
    const auto effects = CreatableEffects();
    ASSERT_FALSE(effects.empty());
    for (const auto& name : effects) {
        SCOPED_TRACE(name);
        std::vector<Settings> walk;
        {
            qortech64::EffectHandle probe(name.c_str());
            walk = SettingsWalk(probe.get());
        }
        std::size_t measured = 0;
        for (const std::uint32_t rate : {32000u, 44100u, 48000u, 96000u})
            for (const std::uint32_t channels : {2u, 6u})
                for (const auto& settings : walk) {
                    SCOPED_TRACE(std::to_string(channels) + " channels at " + std::to_string(rate) + " Hz, " +
                                 Describe(settings));
                    qortech64::EffectHandle fx(name.c_str());
                    if (!fx->Init(channels, rate))
                        continue; // the limiter takes the three table rates only
                    if (!Apply(fx.get(), settings))
                        continue;
                    const auto latency = MeasuredLatency(fx.get(), channels);
                    if (!latency)
                        continue; // no output at all, or refused: nothing to align
                    ++measured;
                    ASSERT_EQ(qorhost::LatencyFrames(fx.get(), rate), *latency);
                }
        EXPECT_GT(measured, 0u) << "no setting gave any output";
    }
}

TEST(LatencyTable, StatesTheDelaysAsNumbers)
{
    // The delays hosts are told about, stated once as numbers.
    qortech64::EffectHandle limiter("Qor Hard Limiter");
    if (limiter) {
        ASSERT_TRUE(limiter->Init(2, 48000));
        EXPECT_EQ(qorhost::LatencyFrames(limiter.get(), 48000), 240);
        ASSERT_TRUE(limiter->SetParameter("HL-Process Enable", 0));
        EXPECT_EQ(qorhost::LatencyFrames(limiter.get(), 48000), 0);
    }
    qortech64::EffectHandle vistora("Qor Vistora");
    if (vistora) {
        ASSERT_TRUE(vistora->Init(2, 44100));
        EXPECT_EQ(qorhost::LatencyFrames(vistora.get(), 44100), 0);
        ASSERT_TRUE(vistora->SetParameter("VSTR-VSTR Process Enable", 1));
        EXPECT_EQ(qorhost::LatencyFrames(vistora.get(), 44100), 88);
        EXPECT_EQ(qorhost::LatencyFrames(vistora.get(), 48000), 96);
        EXPECT_EQ(qorhost::LatencyFrames(vistora.get(), 32000), 0);
    }
    qortech64::EffectHandle subtera("Qor Subtera");
    if (subtera) {
        ASSERT_TRUE(subtera->Init(2, 44100));
        EXPECT_EQ(qorhost::LatencyFrames(subtera.get(), 44100), 500) << "enabled at power-on";
        ASSERT_TRUE(subtera->SetParameter("SBTR-Process Enable", 0));
        EXPECT_EQ(qorhost::LatencyFrames(subtera.get(), 44100), 0) << "the bypass gain alone";
    }
    EXPECT_EQ(qorhost::LatencyFrames(nullptr, 48000), 0);
}

} // namespace
