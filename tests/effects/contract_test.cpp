// What every effect owes a host, checked through the interface with one row
// per effect: hosts with fewer channels than the layout reads, non-finite
// input and parameter values, input buffers left as the host gave them, and
// damaged settings blobs.
#include "effects/ambra/ambra_engine.hpp"
#include "effects/vistora/vistora_record.hpp"
#include "support/host.hpp"
#include "support/signals.hpp"

#include <qortech64/qortech64.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <bit>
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
    uint32_t block; // the fixed call size, 0 when any count is accepted
    std::vector<uint32_t> hosts; // channel counts for the glitch tests
    std::vector<Layout> layouts;
    std::vector<const char*> gains; // dB parameters a host may overdrive
    bool blob = true;               // false: the effect keeps no settings blob
};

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

const std::vector<EffectRow>& Rows()
{
    static const std::vector<EffectRow> rows = {
        // Every input layout a blob can select; the parameter reaches four of them.
        {"Qor Ambra", 0, {2, 6}, BlobCodes("input mode ", offsetof(qortech::AmbraSettings, inputMode), 12),
         {"AMBR-Input Gain", "AMBR-Output Gain"}},
        // Init fixes configuration 8; a blob loaded after it selects any other.
        {"Qor Vistora", 0, {2, 6}, BlobCodes("input configuration ", offsetof(qortech::VistoraEngine, inputConfig), 12),
         {"VSTR-Input Gain", "VSTR-Output Gain"}},
        {"Qor Rondix Headphone", 0, {2, 6}, Strings("RXHP-Rondix Mode", {"RXHP-Mono", "RXHP-Cinema", "RXHP-Music"}),
         {"RXHP-Input Gain", "RXHP-Output Gain"}},
        {"Qor Hard Limiter", 256, {2}, {{"defaults", [](IQorDSP*) { return true; }}},
         {"HL-Input Gain", "HL-Output Gain", "HL-Boost Gain"}},
        {"Qor Subtera", 256, {2, 6},
         {{"defaults", [](IQorDSP*) { return true; }},
          {"bypass", [](IQorDSP* fx) { return fx->SetParameter("SBTR-Process Enable", 0); }},
          {"temporal gain 1", [](IQorDSP* fx) { return fx->SetParameter("SBTR-Temporal Gain", 100); }}},
         {"SBTR-Input Gain", "SBTR-Output Gain"}, false},
    };
    return rows;
}

// Drives one effect with channel ids 0..channels-1 in and out, in calls of
// the effect's block size (480 frames where any count goes).
struct Host {
    qortech64::EffectHandle fx;
    uint32_t channels;
    uint32_t call;

    Host(const EffectRow& row, uint32_t ch) : fx(row.name), channels(ch), call(row.block ? row.block : 480)
    {
        EXPECT_TRUE(fx);
        EXPECT_TRUE(fx->Init(channels, kRate));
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

// Mono, stereo and three-channel hosts on every layout, each after a 5.1
// host on the same instance: the rows a host does not supply are silence, so
// the output stays bounded and dies away.
TEST_P(HostContract, HostsWithFewerChannelsGetBoundedOutputThatDiesAway)
{
    const EffectRow& row = GetParam();
    for (uint32_t channels : {1u, 2u, 3u})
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
    EXPECT_GT(refused, 0u);
}

INSTANTIATE_TEST_SUITE_P(Effects, HostContract, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<EffectRow>& info) { return RowName(info.param); });

} // namespace
