// What every effect owes a host, checked through the interface with one row
// per effect: its name, versions, block sizes and parameter list, stable
// readbacks, the settings blob's size rules and round trip, Process before
// Init and with 0 frames, in-place and circular lists, missing buffers,
// block-split independence, no allocation in Process, hosts of one to six
// channels, non-finite input and parameter values, input buffers left as the
// host gave them, and damaged blobs. An effect joins with a row in Rows().
#include "effects/ambra/ambra_engine.hpp"
#include "effects/vistora/vistora_record.hpp"
#include "support/alloc_counter.hpp"
#include "support/host.hpp"
#include "support/signals.hpp"

#include <qortech64/qortech64.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRate = 48000;
constexpr float kSilence = 1e-6f; // -120 dBFS

using Blob = std::vector<unsigned char>;

// A layout or mode an effect renders, chosen after Init.
struct Layout {
    std::string name;
    std::function<bool(IQorDSP*)> apply;
};

struct EffectRow {
    const char* name;
    uint32_t block;              // the fixed call size, 0 when any count is accepted
    std::vector<uint32_t> hosts; // channel counts for the glitch tests
    std::vector<Layout> layouts;
    std::vector<const char*> gains = {}; // dB parameters a host may overdrive
    bool blob = true;                    // false: the effect keeps no settings blob
    uint32_t blobSize = 0;               // its size, where it keeps one
    bool blobFloats = true;              // whether the blob has float fields
    const char* prefix = "";             // every parameter name starts with it
    uint32_t outputs = 2;                // ids 0..outputs-1 a 5.1 host's call writes; the others stay untouched
    bool utility = false;                // a utility-backed effect: its module version is the utility's
    bool passThrough = false;            // copies channels as they come: an output without an input stays untouched
    bool enumsByNumber = false;          // enumerations are set and read by index, their value strings refused
    // Parameters some of whose values the effect refuses with the settings
    // in force (Qor Lumora's analysis size may not lie above its audio size)
    // or always (its wide-surround center boost below 25 of its 0 to 100).
    std::vector<std::string> constrained = {};
};

bool Constrained(const EffectRow& row, const char* name)
{
    return std::find(row.constrained.begin(), row.constrained.end(), name) != row.constrained.end();
}

void PrintTo(const EffectRow& row, std::ostream* os) { *os << row.name; }

std::string RowName(const EffectRow& row)
{
    std::string s;
    for (const char* p = row.name; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p)))
            s += *p;
    return s;
}

Blob State(IQorDSP* fx)
{
    uint32_t size = 0;
    fx->GetState(nullptr, &size);
    Blob blob(size);
    fx->GetState(blob.data(), &size);
    return blob;
}

// Writes a 32-bit word into the effect's blob at `offset` and loads it back.
bool SetBlobWord(IQorDSP* fx, size_t offset, uint32_t word)
{
    Blob blob = State(fx);
    std::memcpy(blob.data() + offset, &word, sizeof word);
    return fx->SetState(blob.data(), static_cast<uint32_t>(blob.size()));
}

std::vector<Layout> BlobCodes(const char* prefix, size_t offset, uint32_t count)
{
    std::vector<Layout> layouts;
    for (uint32_t code = 0; code < count; ++code)
        layouts.push_back({std::string(prefix) + std::to_string(code),
                           [offset, code](IQorDSP* fx) { return SetBlobWord(fx, offset, code); }});
    return layouts;
}

std::vector<Layout> Strings(const char* parameter, std::initializer_list<const char*> values)
{
    std::vector<Layout> layouts;
    for (const char* v : values)
        layouts.push_back({v, [parameter, v](IQorDSP* fx) { return fx->SetParameterString(parameter, v); }});
    return layouts;
}

const Layout kDefaults{"defaults", [](IQorDSP*) { return true; }};

// Every input mode a blob can select, and the stereo source on headphones
// (the stereo path) and LtRt on 3/2/1 outputs.
std::vector<Layout> AmbraLayouts()
{
    std::vector<Layout> layouts = BlobCodes("input mode ", offsetof(qortech::AmbraSettings, inputMode), 12);
    auto modes = [](const char* in, const char* out) {
        return [in, out](IQorDSP* fx) {
            return fx->SetParameterString("AMBR-Input Mode", in) && fx->SetParameterString("AMBR-Output Mode", out);
        };
    };
    layouts.push_back({"stereo to headphones", modes("AMBR-2_0_1", "AMBR-Headphone")});
    layouts.push_back({"LtRt to 3/2/1", modes("AMBR-LtRt", "AMBR-3_2_1")});
    return layouts;
}

// Every input configuration a blob can select (Init fixes 8), and the delay
// stage in Movie mode.
std::vector<Layout> VistoraLayouts()
{
    std::vector<Layout> layouts = BlobCodes("input configuration ", offsetof(qortech::VistoraEngine, inputConfig), 12);
    layouts.push_back({"delay stage", [](IQorDSP* fx) {
                           return fx->SetParameterString("VSTR-Rendering Mode", "VSTR-Movie") &&
                                  fx->SetParameter("VSTR-VSTR Process Enable", 1);
                       }});
    return layouts;
}

// The three decoder modes, and every stage audible (Voxlift and Crestal are
// silent after Init).
std::vector<Layout> RondixLayouts()
{
    std::vector<Layout> layouts = Strings("RXHP-Rondix Mode", {"RXHP-Mono", "RXHP-Cinema", "RXHP-Music"});
    layouts.push_back({"detail stages", [](IQorDSP* fx) {
                           return fx->SetParameter("RXHP-Voxlift Level", 50) &&
                                  fx->SetParameter("RXHP-Crestal Level", 10);
                       }});
    return layouts;
}

const std::vector<EffectRow>& Rows()
{
    static const std::vector<EffectRow> rows = {
        // Every input layout a blob can select; the parameter reaches four of
        // them. Mono hosts too (the front left alone, the rest silence).
        {.name = "Qor Ambra",
         .block = 0,
         .hosts = {1, 2, 6},
         .layouts = AmbraLayouts(),
         .gains = {"AMBR-Input Gain", "AMBR-Output Gain"},
         .blobSize = 424,
         .prefix = "AMBR-",
         .outputs = 6},
        // Init fixes configuration 8; a blob loaded after it selects any other.
        {.name = "Qor Vistora",
         .block = 0,
         .hosts = {2, 6},
         .layouts = VistoraLayouts(),
         .gains = {"VSTR-Input Gain", "VSTR-Output Gain"},
         .blobSize = 32608,
         .prefix = "VSTR-",
         .outputs = 6},
        {.name = "Qor Rondix Headphone",
         .block = 0,
         .hosts = {2, 6},
         .layouts = RondixLayouts(),
         .gains = {"RXHP-Input Gain", "RXHP-Output Gain"},
         .blobSize = 328,
         .prefix = "RXHP-",
         .outputs = 2},
        {.name = "Qor Hard Limiter",
         .block = 256,
         .hosts = {2},
         .layouts = {kDefaults},
         .gains = {"HL-Input Gain", "HL-Output Gain", "HL-Boost Gain"},
         .blobSize = 112,
         .prefix = "HL-",
         .outputs = 2},
        {.name = "Qor Subtera",
         .block = 256,
         .hosts = {2, 6},
         .layouts = {kDefaults,
                     {"bypass", [](IQorDSP* fx) { return fx->SetParameter("SBTR-Process Enable", 0); }},
                     {"temporal gain 1", [](IQorDSP* fx) { return fx->SetParameter("SBTR-Temporal Gain", 100); }}},
         .gains = {"SBTR-Input Gain", "SBTR-Output Gain"},
         .blob = false,
         .prefix = "SBTR-",
         .outputs = 6,
         .utility = true},
        // The voice effects pass audio through (their callback is null here).
        {.name = "Qor Parlo+",
         .block = 0,
         .hosts = {2, 6},
         .layouts = {kDefaults, {"enabled", [](IQorDSP* fx) { return fx->SetParameter("PRLP-Process Enable", 1); }}},
         .blobSize = 4,
         .blobFloats = false,
         .prefix = "PRLP-",
         .outputs = 6,
         .passThrough = true},
        {.name = "Qor AEC/NR",
         .block = 0,
         .hosts = {2, 6},
         .layouts = {kDefaults, {"enabled", [](IQorDSP* fx) { return fx->SetParameter("AECNR-Process Enable", 1); }}},
         .blob = false,
         .prefix = "AECNR-",
         .outputs = 6,
         .passThrough = true},
        // Main technology "None" and VivraX, the chain's other stages on.
        {.name = "Qor Lumora",
         .block = 64,
         .hosts = {2, 6},
         .layouts = {kDefaults,
                     {"bypass", [](IQorDSP* fx) { return fx->SetParameter("LUMORA3D-Process Enable", 0); }},
                     {"Steadia and a PrimEQ band",
                      [](IQorDSP* fx) {
                          return fx->SetParameter("LUMORA3D-Steadia Enable", 1) &&
                                 fx->SetParameter("LUMORA3D-Left DSGN-Peq Band 0 Enable", 1) &&
                                 fx->SetParameter("LUMORA3D-Left DSGN-Peq Band 0 Gain", 120);
                      }},
                     {"VivraX, wide surround",
                      [](IQorDSP* fx) {
                          return fx->SetParameterString("LUMORA3D-Main Tech", "LUMORA3D-VIVRAX") &&
                                 fx->SetParameterString("LUMORA3D-VivraX Enhance Mode", "LUMORA3D-Wide Surround") &&
                                 fx->SetParameter("LUMORA3D-Deepra Level", 100);
                      }}},
         .gains = {"LUMORA3D-Headroom Gain", "LUMORA3D-Hard Limiter Output Gain", "LUMORA3D-Left DSGN-Peq Band 0 Gain"},
         .blob = false,
         .prefix = "LUMORA3D-",
         .outputs = 2,
         .utility = true,
         .constrained = {"LUMORA3D-Deepra Speaker Audio Size", "LUMORA3D-Deepra Speaker Analysis Size",
                         "LUMORA3D-Deepra Speaker Audio Custom Size", "LUMORA3D-Deepra Speaker Analysis Custom Size",
                         "LUMORA3D-VivraX WideSur Center Boost Level"}},
        // The composite's list under its own tag, over a pass-through copy.
        {.name = "Qor Medora",
         .block = 0,
         .hosts = {2, 6},
         .layouts = {kDefaults,
                     {"values set",
                      [](IQorDSP* fx) {
                          return fx->SetParameter("MEDORA-Main Tech", 2) &&
                                 fx->SetParameter("MEDORA-Headroom Gain", 1000) &&
                                 fx->SetParameter("MEDORA-Left DSGN-Peq Band 0 Enable", 1);
                      }}},
         .blob = false,
         .prefix = "MEDORA-",
         .outputs = 6,
         .passThrough = true,
         .enumsByNumber = true},
    };
    return rows;
}

// Drives one effect with channel ids 0..channels-1 in and out, in calls of
// the effect's block size (480 frames where any count goes).
struct Host {
    qortech64::EffectHandle fx;
    uint32_t channels;
    uint32_t call;

    Host(const EffectRow& row, uint32_t ch, uint32_t rate = kRate)
        : fx(row.name), channels(ch), call(row.block ? row.block : 480)
    {
        EXPECT_TRUE(fx);
        EXPECT_TRUE(fx->Init(channels, rate));
    }

    // Runs the signals (one per channel, equal lengths, a multiple of the
    // call size for fixed-size effects) and returns the output per channel.
    std::vector<std::vector<float>> Run(const std::vector<std::vector<float>>& in)
    {
        const size_t frames = in[0].size();
        std::vector<uint32_t> ids(channels);
        for (uint32_t c = 0; c < channels; ++c)
            ids[c] = c;
        std::vector<std::vector<float>> out(channels, std::vector<float>(frames, 0.0f));
        qortest::ChannelList inList(ids, call), outList(ids, call);
        for (size_t pos = 0; pos < frames; pos += call) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(call, frames - pos));
            for (uint32_t c = 0; c < channels; ++c) {
                std::copy_n(in[c].begin() + pos, n, inList.channel(c).begin());
                std::fill(outList.channel(c).begin(), outList.channel(c).end(), 0.0f);
            }
            EXPECT_TRUE(fx->Process(inList.head(), outList.head(), n, nullptr));
            for (uint32_t c = 0; c < channels; ++c)
                std::copy_n(outList.channel(c).begin(), n, out[c].begin() + pos);
        }
        return out;
    }
};

size_t Frames(double seconds, uint32_t call) { return (static_cast<size_t>(seconds * kRate) + call - 1) / call * call; }

std::vector<std::vector<float>> Programme(uint32_t channels, size_t frames, size_t soundFrames)
{
    std::vector<std::vector<float>> in(channels);
    for (uint32_t c = 0; c < channels; ++c) {
        in[c] = qortest::Programme(frames, kRate, c, 0.3f);
        std::fill(in[c].begin() + static_cast<std::ptrdiff_t>(std::min(soundFrames, frames)), in[c].end(), 0.0f);
    }
    return in;
}

// The first frame from `from` on at which any channel is not finite, or -1.
long FirstNonFinite(const std::vector<std::vector<float>>& out, size_t from)
{
    long first = -1;
    for (const auto& ch : out)
        for (size_t i = from; i < ch.size(); ++i)
            if (!std::isfinite(ch[i])) {
                if (first < 0 || static_cast<long>(i) < first)
                    first = static_cast<long>(i);
                break;
            }
    return first;
}

float Peak(const std::vector<std::vector<float>>& out, size_t from, size_t to)
{
    float peak = 0.0f;
    for (const auto& ch : out)
        for (size_t i = from; i < std::min(to, ch.size()); ++i)
            peak = std::max(peak, std::fabs(ch[i]));
    return peak;
}

class HostContract : public ::testing::TestWithParam<EffectRow> {};

// --- identity, parameters and blobs ------------------------------------------------

// The list an effect publishes: its static table, or its dynamic one.
std::vector<ParamDesc> Parameters(IQorDSP* fx)
{
    const ParamDesc* list = nullptr;
    size_t n = fx->GetParameters(&list);
    if (n == 0 || !list) {
        list = nullptr;
        n = fx->GetDynamicParameters(&list);
    }
    return list ? std::vector<ParamDesc>(list, list + n) : std::vector<ParamDesc>{};
}

TEST_P(HostContract, NameVersionsBlockSizesAndParameterList)
{
    const EffectRow& row = GetParam();
    qortech64::EffectHandle fx(row.name);
    ASSERT_TRUE(fx);
    EXPECT_STREQ(fx->GetName(), row.name);
    if (!row.utility) {
        EXPECT_EQ(fx->GetModuleVersion(), fx->GetVersion());
    }
    EXPECT_EQ(fx->GetInputBlockSize(), row.block);
    const uint32_t outBlock = fx->GetOutputBlockSize();
    EXPECT_TRUE(outBlock == row.block || outBlock == 0) << "each call produces as many frames as it takes";
    const std::vector<ParamDesc> list = Parameters(fx.get());
    ASSERT_FALSE(list.empty());
    for (size_t i = 0; i < list.size(); ++i) {
        const ParamDesc& d = list[i];
        ASSERT_NE(d.name, nullptr);
        EXPECT_EQ(std::strncmp(d.name, row.prefix, std::strlen(row.prefix)), 0) << d.name;
        for (size_t j = 0; j < i; ++j)
            EXPECT_STRNE(d.name, list[j].name) << "listed twice";
        if (d.enumCount > 0) {
            EXPECT_EQ(d.unit, static_cast<uint32_t>(QOR_UNIT_ENUMERATED)) << d.name;
            ASSERT_NE(d.enumStrings, nullptr) << d.name;
            EXPECT_EQ(d.minimum, 0) << d.name;
            EXPECT_EQ(d.maximum, d.enumCount - 1) << d.name;
            for (int32_t k = 0; k < d.enumCount; ++k)
                EXPECT_NE(d.enumStrings[k], nullptr) << d.name;
        }
        EXPECT_LE(d.minimum, d.defaultValue) << d.name;
        EXPECT_LE(d.defaultValue, d.maximum) << d.name;
    }
}

// Every numeric parameter at its minimum, default and maximum reads back a
// value in its range that reads back the same when set again; every value
// string reads back as set (every index, for an effect that takes
// enumerations by number); unknown names are refused.
TEST_P(HostContract, ReadbacksAreStable)
{
    const EffectRow& row = GetParam();
    for (int phase = 0; phase < 2; ++phase) {
        qortech64::EffectHandle fx(row.name);
        if (phase == 1) {
            ASSERT_TRUE(fx->Init(2, kRate));
        }
        for (const ParamDesc& d : Parameters(fx.get())) {
            if (d.enumCount > 0 && row.enumsByNumber) {
                EXPECT_FALSE(fx->SetParameterString(d.name, d.enumStrings[0])) << d.name;
                for (int32_t k = 0; k < d.enumCount; ++k) {
                    int32_t r = -1;
                    ASSERT_TRUE(fx->SetParameter(d.name, k)) << d.name << " = " << k;
                    ASSERT_TRUE(fx->GetParameter(d.name, &r)) << d.name;
                    EXPECT_EQ(r, k) << d.name;
                }
                continue;
            }
            if (d.enumCount > 0) {
                for (int32_t k = 0; k < d.enumCount; ++k) {
                    const bool set = fx->SetParameterString(d.name, d.enumStrings[k]);
                    if (!set && Constrained(row, d.name))
                        continue;
                    ASSERT_TRUE(set) << d.name << " = " << d.enumStrings[k];
                    const char* value = nullptr;
                    ASSERT_TRUE(fx->GetParameterString(d.name, &value)) << d.name;
                    EXPECT_STREQ(value, d.enumStrings[k]) << d.name;
                }
                continue;
            }
            for (int32_t v : {d.minimum, d.defaultValue, d.maximum}) {
                int32_t r = 0, again = 0;
                const bool set = fx->SetParameter(d.name, v);
                if (!set && Constrained(row, d.name))
                    continue;
                ASSERT_TRUE(set) << d.name << " = " << v;
                ASSERT_TRUE(fx->GetParameter(d.name, &r)) << d.name;
                EXPECT_GE(r, d.minimum) << d.name << " = " << v;
                EXPECT_LE(r, d.maximum) << d.name << " = " << v;
                ASSERT_TRUE(fx->SetParameter(d.name, r));
                ASSERT_TRUE(fx->GetParameter(d.name, &again));
                EXPECT_EQ(again, r) << d.name << " = " << v;
            }
        }
        int32_t r = 0;
        EXPECT_FALSE(fx->SetParameter("QOR-No Such Parameter", 1));
        EXPECT_FALSE(fx->GetParameter("QOR-No Such Parameter", &r));
    }
}

// The blob's size is reported for a null buffer, a short size variable
// copies nothing, a short blob is refused, and a saved blob restores into a
// new instance as the same bytes and the same output.
TEST_P(HostContract, BlobSizeRulesAndRoundTrip)
{
    const EffectRow& row = GetParam();
    if (!row.blob)
        GTEST_SKIP() << "keeps no settings blob";
    Host a(row, 2);
    for (const ParamDesc& d : Parameters(a.fx.get()))
        if (d.enumCount == 0)
            a.fx->SetParameter(d.name, d.maximum);
    uint32_t size = 0;
    EXPECT_GT(a.fx->GetState(nullptr, &size), 0u);
    ASSERT_EQ(size, row.blobSize);
    Blob saved(size + 16, 0xA5);
    uint32_t shortSize = size - 1;
    EXPECT_EQ(a.fx->GetState(saved.data(), &shortSize), 0u);
    EXPECT_EQ(saved[0], 0xA5) << "a short buffer is not written";
    ASSERT_GT(a.fx->GetState(saved.data(), &size), 0u);
    saved.resize(size);

    Host b(row, 2);
    const Blob before = State(b.fx.get());
    EXPECT_FALSE(b.fx->SetState(saved.data(), size - 1));
    EXPECT_EQ(State(b.fx.get()), before) << "a refused blob changes nothing";
    ASSERT_TRUE(b.fx->SetState(saved.data(), size));
    EXPECT_EQ(State(b.fx.get()), saved);
    Blob longer = saved;
    longer.resize(size + 64, 0x5A);
    EXPECT_TRUE(b.fx->SetState(longer.data(), static_cast<uint32_t>(longer.size()))) << "the first bytes are the blob";
    EXPECT_EQ(State(b.fx.get()), saved);
    // Both run on the same settings from here: the same output.
    ASSERT_TRUE(a.fx->Init(2, kRate));
    ASSERT_TRUE(b.fx->Init(2, kRate));
    ASSERT_TRUE(a.fx->SetState(saved.data(), size));
    ASSERT_TRUE(b.fx->SetState(saved.data(), size));
    const auto in = Programme(2, Frames(0.05, a.call), Frames(0.05, a.call));
    EXPECT_EQ(a.Run(in), b.Run(in));
}

// --- Process ------------------------------------------------------------------------

// Lists of channels 0..count-1 over owned buffers, with sentinel outputs.
struct Lists {
    qortest::ChannelList in, out;
    Lists(uint32_t count, size_t frames, bool circular = false)
        : in(Ids(count), frames, circular), out(Ids(count), frames, circular)
    {
        for (uint32_t c = 0; c < count; ++c) {
            in.channel(c) = qortest::Programme(frames, kRate, c, 0.3f);
            out.channel(c).assign(frames, kSentinel);
        }
    }
    static std::vector<uint32_t> Ids(uint32_t count)
    {
        std::vector<uint32_t> ids(count);
        for (uint32_t c = 0; c < count; ++c)
            ids[c] = c;
        return ids;
    }
    static constexpr float kSentinel = -7.0f;
};

bool Untouched(const std::vector<float>& x)
{
    return std::all_of(x.begin(), x.end(), [](float v) { return v == Lists::kSentinel; });
}

// Before Init an effect either refuses Process and writes nothing, or runs
// (an effect ready from construction); 0 frames always succeed and touch no
// buffer.
TEST_P(HostContract, ProcessBeforeInitAndWithZeroFrames)
{
    const EffectRow& row = GetParam();
    const uint32_t call = row.block ? row.block : 480;
    {
        qortech64::EffectHandle fx(row.name);
        Lists l(2, call);
        if (!fx->Process(l.in.head(), l.out.head(), call, nullptr)) {
            EXPECT_TRUE(Untouched(l.out.channel(0)));
            EXPECT_TRUE(Untouched(l.out.channel(1)));
        }
        EXPECT_TRUE(fx->Process(l.in.head(), l.out.head(), 0, nullptr));
    }
    Host host(row, 6);
    Lists l(6, call);
    EXPECT_TRUE(host.fx->Process(l.in.head(), l.out.head(), 0, nullptr));
    for (uint32_t c = 0; c < 6; ++c)
        EXPECT_TRUE(Untouched(l.out.channel(c))) << "0 frames wrote channel " << c;
}

// Runs a 5.1 host over `frames` with the given list shapes; returns the outputs.
std::vector<std::vector<float>> RunLists(const EffectRow& row, const Layout& layout, size_t frames, bool circular,
                                         bool inPlace)
{
    Host host(row, 6);
    EXPECT_TRUE(layout.apply(host.fx.get())) << layout.name;
    Lists l(6, frames, circular);
    if (inPlace)
        l.out.ShareBuffersOf(l.in);
    for (size_t pos = 0; pos < frames; pos += host.call) {
        std::vector<ChannelNode> in(l.in.head(), l.in.head() + 6), out(l.out.head(), l.out.head() + 6);
        for (uint32_t c = 0; c < 6; ++c) {
            in[c].buffer += pos;
            out[c].buffer += pos;
            in[c].next = c + 1 < 6 ? &in[c + 1] : (circular ? &in[0] : nullptr);
            out[c].next = c + 1 < 6 ? &out[c + 1] : (circular ? &out[0] : nullptr);
        }
        EXPECT_TRUE(host.fx->Process(in.data(), out.data(), host.call, nullptr));
    }
    std::vector<std::vector<float>> result(6);
    for (uint32_t c = 0; c < 6; ++c)
        result[c] = inPlace ? l.in.channel(c) : l.out.channel(c);
    return result;
}

// In place equals separate buffers, a circular list equals a null-terminated
// one, and the channels past the ones the effect writes stay untouched.
TEST_P(HostContract, InPlaceAndCircularListsGiveTheSameOutput)
{
    const EffectRow& row = GetParam();
    const size_t frames = Frames(0.05, row.block ? row.block : 480);
    for (const Layout& layout : row.layouts) {
        const auto separate = RunLists(row, layout, frames, false, false);
        EXPECT_EQ(RunLists(row, layout, frames, true, false), separate) << layout.name << ": circular lists";
        auto inPlace = RunLists(row, layout, frames, false, true);
        for (uint32_t c = 0; c < row.outputs; ++c)
            EXPECT_EQ(inPlace[c], separate[c]) << layout.name << ": in place, channel " << c;
        for (uint32_t c = row.outputs; c < 6; ++c)
            EXPECT_TRUE(Untouched(separate[c])) << layout.name << ": channel " << c << " written";
    }
}

// A stereo host whose lists lack the right input and the left output: the
// call is refused and writes nothing, or it reads the missing input as
// silence (a pass-through effect: copies nothing to its output) and skips the
// missing output.
TEST_P(HostContract, MissingBuffersAreSilenceOrRefused)
{
    const EffectRow& row = GetParam();
    const uint32_t call = row.block ? row.block : 480;
    const size_t frames = Frames(0.05, call);
    auto run = [&](bool missing) {
        Host host(row, 2);
        qortest::ChannelList in(missing ? std::vector<uint32_t>{0} : std::vector<uint32_t>{0, 1}, frames);
        qortest::ChannelList out(missing ? std::vector<uint32_t>{1} : std::vector<uint32_t>{0, 1}, frames);
        in.channel(0) = qortest::Programme(frames, kRate, 0, 0.3f); // and silence on the right
        for (size_t c = 0; c < out.size(); ++c)
            out.channel(c).assign(frames, Lists::kSentinel);
        bool ok = true;
        for (size_t pos = 0; pos < frames; pos += call) {
            std::vector<ChannelNode> i(in.head(), in.head() + in.size()), o(out.head(), out.head() + out.size());
            for (auto* list : {&i, &o})
                for (size_t c = 0; c < list->size(); ++c) {
                    (*list)[c].buffer += pos;
                    (*list)[c].next = c + 1 < list->size() ? &(*list)[c + 1] : nullptr;
                }
            ok = host.fx->Process(i.data(), o.data(), call, nullptr) && ok;
        }
        return std::make_pair(ok, out.byId(1));
    };
    {
        Host host(row, 2);
        host.fx->Process(nullptr, nullptr, call, nullptr); // no list at all: nothing to read or write
    }
    const auto [ok, right] = run(true);
    if (!ok || row.passThrough) {
        EXPECT_TRUE(Untouched(right)) << "the right output written without its input";
        return;
    }
    EXPECT_EQ(right, run(false).second) << "the missing right input is not silence";
}

// One call of 480 frames equals calls of 1 frame, and of 1, 5, 16 and 37
// frames, on every host of the row at 44.1 and 48 kHz (where Vistora's delay
// stage analyses every 88 and 96 frames, five and a half and six of its
// 16-frame blocks), over 0.2 s: long enough for the stage's gains to move.
// The same programme 260 dB down keeps every state near the denormal floor,
// where a flush that a call's end moved would show.
TEST_P(HostContract, OutputDoesNotDependOnTheCallSizes)
{
    const EffectRow& row = GetParam();
    if (row.block)
        GTEST_SKIP() << "takes fixed " << row.block << "-frame calls";
    const size_t frames = 9600;
    const Layout* layout = nullptr;
    float level = 1.0f;
    auto run = [&](uint32_t channels, uint32_t rate, std::initializer_list<uint32_t> sizes) {
        Host host(row, channels, rate);
        EXPECT_TRUE(layout->apply(host.fx.get()));
        Lists l(channels, frames);
        for (uint32_t c = 0; c < channels; ++c)
            for (float& x : l.in.channel(c))
                x *= level;
        auto size = sizes.begin();
        for (size_t pos = 0; pos < frames;) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(*size, frames - pos));
            std::vector<ChannelNode> in(l.in.head(), l.in.head() + channels),
                out(l.out.head(), l.out.head() + channels);
            for (uint32_t c = 0; c < channels; ++c) {
                in[c].buffer += pos;
                out[c].buffer += pos;
                in[c].next = c + 1 < channels ? &in[c + 1] : nullptr;
                out[c].next = c + 1 < channels ? &out[c + 1] : nullptr;
            }
            EXPECT_TRUE(host.fx->Process(in.data(), out.data(), n, nullptr));
            pos += n;
            if (++size == sizes.end())
                size = sizes.begin();
        }
        std::vector<std::vector<float>> r(channels);
        for (uint32_t c = 0; c < channels; ++c)
            r[c] = l.out.channel(c);
        return r;
    };
    for (const Layout& l : row.layouts) {
        layout = &l;
        for (const uint32_t channels : row.hosts)
            for (const uint32_t rate : {44100u, 48000u}) {
                const std::string what = l.name + ", " + std::to_string(channels) + " channels, " +
                                         std::to_string(rate) + " Hz";
                level = 1.0f;
                const auto whole = run(channels, rate, {480});
                EXPECT_EQ(run(channels, rate, {1}), whole) << what << ", 1-frame calls";
                EXPECT_EQ(run(channels, rate, {1, 5, 16, 37}), whole) << what << ", calls of 1, 5, 16 and 37";
                level = 1e-13f;
                const auto quiet = run(channels, rate, {480});
                EXPECT_EQ(run(channels, rate, {1, 5, 16, 37}), quiet) << what << ", calls of 1, 5, 16 and 37, -260 dB";
            }
    }
}

TEST_P(HostContract, ProcessAllocatesNothing)
{
    const EffectRow& row = GetParam();
    const uint32_t call = row.block ? row.block : 480;
    for (const Layout& layout : row.layouts) {
        Host host(row, 6);
        ASSERT_TRUE(layout.apply(host.fx.get()));
        Lists l(6, call);
        ASSERT_TRUE(host.fx->Process(l.in.head(), l.out.head(), call, nullptr)); // warm up
        size_t allocations = 0;
        {
            qortest::AllocationCounter counter;
            for (int k = 0; k < 20; ++k)
                host.fx->Process(l.in.head(), l.out.head(), call, nullptr);
            allocations = counter.count();
        }
        EXPECT_EQ(allocations, 0u) << layout.name;
    }
}

// Mono, stereo, three-channel and 5.1 hosts on every layout, each after a
// 5.1 host on the same instance: the rows a host does not supply are
// silence, so the output stays bounded and dies away.
TEST_P(HostContract, HostsOfOneToSixChannelsGetBoundedOutputThatDiesAway)
{
    const EffectRow& row = GetParam();
    for (uint32_t channels : {1u, 2u, 3u, 6u})
        for (const Layout& layout : row.layouts) {
            Host host(row, 6);
            host.Run(Programme(6, Frames(0.05, host.call), kRate));
            ASSERT_TRUE(host.fx->Init(channels, kRate));
            host.channels = channels;
            ASSERT_TRUE(layout.apply(host.fx.get())) << layout.name;
            const size_t frames = Frames(1.2, host.call);
            const size_t sound = kRate / 10;
            const auto out = host.Run(Programme(channels, frames, sound));
            const std::string where = std::to_string(channels) + " channels, " + layout.name;
            EXPECT_EQ(FirstNonFinite(out, 0), -1) << where;
            EXPECT_LT(Peak(out, 0, frames), 4.0f) << where;
            EXPECT_LT(Peak(out, sound + kRate, frames), kSilence) << where << ": not silent a second after the input";
        }
}

// A single NaN, +Inf or -Inf sample, or a NaN burst, in any one channel: the
// output is finite again within 10 ms of the input becoming finite.
TEST_P(HostContract, NonFiniteInputIsForgottenWithinTenMilliseconds)
{
    const EffectRow& row = GetParam();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Glitch {
        const char* name;
        float value;
        size_t length;
    } glitches[] = {{"NaN", nan, 1}, {"+Inf", inf, 1}, {"-Inf", -inf, 1}, {"NaN burst", nan, 300}};
    for (uint32_t channels : row.hosts)
        for (uint32_t c = 0; c < channels; ++c)
            for (const Glitch& g : glitches) {
                Host host(row, channels);
                const size_t frames = Frames(0.25, host.call);
                auto in = Programme(channels, frames, frames);
                const size_t at = kRate / 10 + 7;
                std::fill_n(in[c].begin() + static_cast<std::ptrdiff_t>(at), g.length, g.value);
                const auto out = host.Run(in);
                EXPECT_EQ(FirstNonFinite(out, at + g.length + kRate / 100), -1)
                    << channels << " channels, " << g.name << " in channel " << c;
            }
}

// Denormal input (below the smallest normal float, -750 dBFS and lower)
// enters the engines as zeros, so it renders exactly as silence does after
// the same programme, and costs what silence costs. Only a channel an
// effect copies through untouched may carry the input's own samples.
TEST_P(HostContract, DenormalInputRendersAsSilence)
{
    const EffectRow& row = GetParam();
    for (uint32_t channels : row.hosts) {
        std::vector<std::vector<float>> ins[2], outs[2];
        for (int denormal = 0; denormal < 2; ++denormal) {
            Host host(row, channels);
            const size_t frames = Frames(0.2, host.call);
            ins[denormal] = Programme(channels, frames, frames / 2);
            if (denormal)
                for (auto& ch : ins[denormal]) {
                    qortest::Noise noise(5);
                    for (size_t i = frames / 2; i < frames; ++i)
                        ch[i] = 1.0e-39f * noise.Next();
                }
            outs[denormal] = host.Run(ins[denormal]);
        }
        size_t differ = 0;
        for (uint32_t c = 0; c < channels; ++c)
            for (size_t i = 0; i < outs[0][c].size(); ++i) {
                const float y = outs[1][c][i];
                differ += y != outs[0][c][i] && std::bit_cast<uint32_t>(y) != std::bit_cast<uint32_t>(ins[1][c][i]);
            }
        EXPECT_EQ(differ, 0u) << channels << " channels";
    }
}

// A gain set far beyond its range (stored as given) may make the output
// non-finite, over silence and over signal; set back, the output is finite
// again within 10 ms.
TEST_P(HostContract, RecoversAfterAnOverdrivenParameterIsSetBack)
{
    const EffectRow& row = GetParam();
    for (const char* gain : row.gains) {
        Host host(row, 2);
        int32_t normal = 0;
        ASSERT_TRUE(host.fx->GetParameter(gain, &normal)) << gain;
        const size_t part = Frames(0.1, host.call);
        const auto in = Programme(2, part, part);
        host.Run(in);
        ASSERT_TRUE(host.fx->SetParameter(gain, 1000));
        host.Run(Programme(2, part, 0));
        host.Run(in);
        ASSERT_TRUE(host.fx->SetParameter(gain, normal));
        const auto out = host.Run(in);
        EXPECT_EQ(FirstNonFinite(out, kRate / 100), -1) << gain;
        EXPECT_GT(Peak(out, kRate / 100, part), 0.0f) << gain << ": silent after recovery";
    }
}

// Separate input buffers keep every byte; one buffer handed to both front
// channels is read, and gives what two buffers holding it give.
TEST_P(HostContract, InputBuffersStayAsTheHostGaveThem)
{
    const EffectRow& row = GetParam();
    for (uint32_t channels : {1u, 2u, 6u}) {
        Host host(row, channels);
        const size_t frames = Frames(0.1, host.call);
        auto in = Programme(channels, frames, frames);
        in[0][100] = std::numeric_limits<float>::quiet_NaN();
        std::vector<uint32_t> ids(channels);
        for (uint32_t c = 0; c < channels; ++c)
            ids[c] = c;
        qortest::ChannelList inList(ids, frames), outList(ids, frames);
        for (uint32_t c = 0; c < channels; ++c)
            inList.channel(c) = in[c];
        for (size_t pos = 0; pos < frames; pos += host.call) {
            std::vector<ChannelNode> inNodes(inList.head(), inList.head() + channels);
            std::vector<ChannelNode> outNodes(outList.head(), outList.head() + channels);
            for (uint32_t c = 0; c < channels; ++c) {
                inNodes[c].buffer += pos;
                outNodes[c].buffer += pos;
                inNodes[c].next = c + 1 < channels ? &inNodes[c + 1] : nullptr;
                outNodes[c].next = c + 1 < channels ? &outNodes[c + 1] : nullptr;
            }
            ASSERT_TRUE(host.fx->Process(inNodes.data(), outNodes.data(), host.call, nullptr));
        }
        for (uint32_t c = 0; c < channels; ++c)
            EXPECT_EQ(std::memcmp(inList.buffer(c), in[c].data(), frames * sizeof(float)), 0)
                << channels << " channels: input " << c << " written";
    }

    // Both front channels from one buffer, and from two copies of it.
    const size_t frames = Frames(0.1, row.block ? row.block : 480);
    const std::vector<float> x = qortest::Programme(frames, kRate, 0, 0.5f);
    std::vector<std::vector<float>> outs[2];
    for (int shared = 0; shared < 2; ++shared) {
        Host host(row, 2);
        qortest::ChannelList inList({0, 1}, frames), outList({0, 1}, frames);
        inList.channel(0) = x;
        inList.channel(1) = x;
        ChannelNode* nodes = inList.head();
        if (shared)
            nodes[1].buffer = nodes[0].buffer;
        for (size_t pos = 0; pos < frames; pos += host.call) {
            ChannelNode in[2] = {nodes[0], nodes[1]}, out[2] = {outList.head()[0], outList.head()[1]};
            for (int c = 0; c < 2; ++c) {
                in[c].buffer += pos;
                out[c].buffer += pos;
            }
            in[0].next = &in[1];
            in[1].next = nullptr;
            out[0].next = &out[1];
            out[1].next = nullptr;
            ASSERT_TRUE(host.fx->Process(in, out, host.call, nullptr));
        }
        EXPECT_EQ(inList.channel(0), x) << "shared " << shared;
        outs[shared] = {outList.channel(0), outList.channel(1)};
    }
    EXPECT_EQ(outs[1], outs[0]) << "one buffer for both channels";
}

// Every 32-bit word of the blob set to NaN, +Inf or -Inf in turn: a float
// field refuses the blob and keeps the settings; any other field (codes,
// flags, links) is accepted and the output stays finite. The head and tail
// of the record are swept in full, the bulk in steps.
TEST_P(HostContract, BlobsWithNonFiniteFloatsAreRefused)
{
    const EffectRow& row = GetParam();
    Host host(row, 2);
    const Blob saved = State(host.fx.get());
    if (!row.blob) {
        // Nothing to save, and nothing a host hands in is loaded.
        EXPECT_TRUE(saved.empty());
        const Blob junk(128, 0xFF);
        EXPECT_FALSE(host.fx->SetState(junk.data(), static_cast<uint32_t>(junk.size())));
        return;
    }
    ASSERT_FALSE(saved.empty());
    const uint32_t patterns[] = {0x7FC00000u, 0x7F800000u, 0xFF800000u};
    size_t refused = 0;
    for (size_t offset = 0; offset + 4 <= saved.size();
         offset += (offset < 1024 || offset + 1024 >= saved.size()) ? 4 : 4 * 61)
        for (uint32_t word : patterns) {
            Blob blob = saved;
            std::memcpy(blob.data() + offset, &word, sizeof word);
            if (!host.fx->SetState(blob.data(), static_cast<uint32_t>(blob.size()))) {
                ++refused;
                ASSERT_EQ(State(host.fx.get()), saved) << "offset " << offset << ": settings changed";
                continue;
            }
            // Accepted: an integer or link field. It renders finitely, and the
            // next word starts from the saved settings again.
            Host probe(row, 2);
            ASSERT_TRUE(probe.fx->SetState(blob.data(), static_cast<uint32_t>(blob.size())));
            const size_t frames = Frames(0.02, probe.call);
            EXPECT_EQ(FirstNonFinite(probe.Run(Programme(2, frames, frames)), 0), -1)
                << "offset " << offset << ", word " << std::hex << word;
            ASSERT_TRUE(host.fx->SetState(saved.data(), static_cast<uint32_t>(saved.size())));
        }
    if (row.blobFloats) {
        EXPECT_GT(refused, 0u);
    } else {
        EXPECT_EQ(refused, 0u) << "a blob without float fields";
    }
}

// Every effect the library lists can be created and has its row here.
TEST(HostContractRows, CoverEveryListedEffect)
{
    std::vector<std::string> listed;
    QorTechEnumProcesses(
        [](const char* name, void* names) { static_cast<std::vector<std::string>*>(names)->push_back(name); }, &listed);
    EXPECT_EQ(listed.size(), Rows().size());
    for (const std::string& name : listed) {
        EXPECT_TRUE(qortech64::EffectHandle(name.c_str())) << name << " cannot be created";
        EXPECT_TRUE(std::any_of(Rows().begin(), Rows().end(), [&](const EffectRow& row) { return name == row.name; }))
            << name << " has no row";
    }
}

INSTANTIATE_TEST_SUITE_P(Effects, HostContract, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<EffectRow>& info) { return RowName(info.param); });

} // namespace
