// The built qortech64.lv2 in a host (lilv): its data loads without a warning
// and describes the library's parameters as the library reports them; each
// plugin's output equals the library driven directly through its interface,
// for any host block size, after the FIFO's delay; the latency port is the
// delay of an impulse; a saved state restores the same output; run()
// allocates nothing.
#include "bundle_cases.hpp"
#include "model.hpp"
#include "support/alloc_counter.hpp"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/port-props/port-props.h>
#include <lv2/units/units.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace lv2test {
namespace {

// One World serves the whole suite, made before its first test and deleted after its last, so
// world() and cases() may be called only in between. cases() builds its list anew on each call and
// instantiates plugins to do so, which is why the allocation test calls it outside the counted
// part.
class BundleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world_ = new World(); }
    static void TearDownTestSuite()
    {
        delete world_;
        world_ = nullptr;
    }
    static World& world() { return *world_; }
    static std::vector<Case> cases() { return BundleCases(*world_); }

private:
    static World* world_;
};

World* BundleTest::world_ = nullptr;

// Index of the first difference, or -1.
long FirstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    // Compares with ==, so 0 and -0 count as equal, and two NaNs at the same frame do as well.
    // When one signal is the beginning of the other, the shorter length is returned: 3 equal
    // samples against 5 give 3.
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (!(a[i] == b[i]) && !(std::isnan(a[i]) && std::isnan(b[i])))
            return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

// Checks that y is the reference delayed by `delay` frames of silence.
void ExpectDelayed(const std::vector<std::vector<float>>& y, const std::vector<std::vector<float>>& ref,
                   std::size_t delay, const std::string& what)
{
    // Splits y at the delay. With 24000 frames and a delay of 256, the first 256 must be silent
    // and the other 23744 must equal the first 23744 of the reference. The reference's last 256
    // frames are not compared, as y ends before they would come out.
    ASSERT_EQ(y.size(), ref.size()) << what;
    for (std::size_t c = 0; c < y.size(); ++c) {
        const std::size_t n = y[c].size();
        ASSERT_GT(n, delay) << what;
        const std::vector<float> head(y[c].begin(), y[c].begin() + static_cast<std::ptrdiff_t>(delay));
        EXPECT_EQ(FirstDifference(head, std::vector<float>(delay, 0.0f)), -1) << what << ", channel " << c;
        const std::vector<float> body(y[c].begin() + static_cast<std::ptrdiff_t>(delay), y[c].end());
        const std::vector<float> expected(ref[c].begin(), ref[c].begin() + static_cast<std::ptrdiff_t>(n - delay));
        EXPECT_EQ(FirstDifference(body, expected), -1) << what << ", channel " << c;
    }
}

TEST_F(BundleTest, LoadsWithoutWarningsAndHasAPluginPerEffect)
{
    EXPECT_EQ(world().loadMessages(), "");
    const auto uris = world().PluginUris();
    auto has = [&](const std::string& uri) { return std::find(uris.begin(), uris.end(), uri) != uris.end(); };
    std::vector<std::string> names;
    QorTechEnumProcesses([](const char* n, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->emplace_back(n); },
                         &names);
    // Names the library lists but cannot create need no plugin and are skipped. The count has a
    // floor of four, so the test cannot pass by skipping everything.
    int creatable = 0;
    for (const auto& name : names) {
        qortech64::EffectHandle fx(name.c_str());
        if (!fx)
            continue;
        ++creatable;
        EXPECT_TRUE(has("urn:qortech64:" + qorlv2::EffectSlug(name) + ":stereo")) << name;
    }
    EXPECT_GE(creatable, 4);
    if (qortech64::EffectHandle("Qor Ambra")) {
        EXPECT_TRUE(has("urn:qortech64:qor-ambra:5.1"));
    }
    // The opposite direction: whatever the bundle offers must carry the expected prefix,
    // instantiate, and declare a latency port.
    for (const auto& uri : uris) {
        EXPECT_EQ(uri.rfind("urn:qortech64:", 0), 0u) << uri;
        Plugin p(world(), uri);
        EXPECT_TRUE(p) << uri;
        EXPECT_TRUE(lilv_plugin_has_latency(world().Plugin(uri))) << uri;
    }
}

TEST_F(BundleTest, PortsDescribeTheParametersAsTheyReadAfterInit)
{
    LilvNode* integer = world().Uri(LV2_CORE__integer);
    LilvNode* toggled = world().Uri(LV2_CORE__toggled);
    LilvNode* enumeration = world().Uri(LV2_CORE__enumeration);
    LilvNode* unit = world().Uri(LV2_UNITS__unit);
    LilvNode* control = world().Uri(LV2_CORE__ControlPort);
    LilvNode* input = world().Uri(LV2_CORE__InputPort);
    for (const Case& c : cases()) {
        // Settings cases repeat a plugin that is already in the list, and the port descriptions do
        // not depend on settings.
        if (!c.settings.empty())
            continue;
        SCOPED_TRACE(c.uri);
        const LilvPlugin* p = world().Plugin(c.uri);
        qortech64::EffectHandle fx(c.effect.c_str());
        ASSERT_TRUE(fx);
        // Init comes before any value is read, because the port defaults are compared with what
        // the effect holds after it.
        ASSERT_TRUE(fx->Init(std::max(c.inputs, c.outputs), 48000));
        std::size_t parameters = 0;
        for (int dynamic = 0; dynamic < 2; ++dynamic) {
            const ParamDesc* list = nullptr;
            const std::size_t n = dynamic ? fx->GetDynamicParameters(&list) : fx->GetParameters(&list);
            for (std::size_t i = 0; list && i < n; ++i) {
                const ParamDesc& d = list[i];
                SCOPED_TRACE(d.name);
                const LilvPort* port = PortByName(p, d.name);
                ASSERT_NE(port, nullptr);
                ++parameters;
                // lilv hands over three new nodes here. They are turned into floats and freed at
                // once, before a later assertion can leave the test.
                LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
                lilv_port_get_range(p, port, &def, &min, &max);
                ASSERT_TRUE(def && min && max);
                const float portDefault = lilv_node_as_float(def), portMin = lilv_node_as_float(min),
                            portMax = lilv_node_as_float(max);
                lilv_node_free(def);
                lilv_node_free(min);
                lilv_node_free(max);
                if (d.unit == QOR_UNIT_ENUMERATED) {
                    EXPECT_TRUE(lilv_port_has_property(p, port, enumeration));
                    LilvScalePoints* points = lilv_port_get_scale_points(p, port);
                    // Keyed by value, so the order in which lilv lists the points does not matter.
                    // Two points with the same value would collapse into one entry and fail the
                    // size check that follows.
                    std::map<int, std::string> labels;
                    LILV_FOREACH(scale_points, k, points)
                    {
                        const LilvScalePoint* sp = lilv_scale_points_get(points, k);
                        labels[lilv_node_as_int(lilv_scale_point_get_value(sp))] = lilv_node_as_string(
                            lilv_scale_point_get_label(sp));
                    }
                    lilv_scale_points_free(points);
                    ASSERT_EQ(labels.size(), static_cast<std::size_t>(d.enumCount));
                    for (int k = 0; k < d.enumCount; ++k)
                        EXPECT_EQ(labels[k], d.enumStrings[k]);
                    // The value string held, or the index (an effect that holds it by number).
                    const char* now = nullptr;
                    std::int32_t index = -1;
                    // Success here means the effect gives the value as a string, which must equal
                    // the label at the default index. Otherwise the effect must give the index
                    // itself as a number.
                    if (fx->GetParameterString(d.name, &now)) {
                        ASSERT_NE(now, nullptr);
                        EXPECT_EQ(labels[static_cast<int>(portDefault)], now) << "the default is the value after Init";
                    } else {
                        ASSERT_TRUE(fx->GetParameter(d.name, &index));
                        EXPECT_EQ(portDefault, static_cast<float>(index)) << "the default is the index after Init";
                    }
                    EXPECT_EQ(portMin, 0.0f);
                    EXPECT_EQ(portMax, static_cast<float>(d.enumCount - 1));
                    continue;
                }
                std::int32_t now = 0;
                ASSERT_TRUE(fx->GetParameter(d.name, &now));
                // A scaled parameter appears on the port divided by its scale: a stored value of
                // -120 with a scale of 10 reads -12. Default, minimum and maximum are all
                // converted this way.
                const float scale = d.unit == QOR_UNIT_SCALED ? d.scale : 1.0f;
                EXPECT_EQ(portDefault, static_cast<float>(now) / scale) << "the default is the value after Init";
                // The port range must also contain the value after Init, even where that lies
                // outside the declared limits. With limits of 0 and 10 and a value of 12, the
                // port's maximum has to be 12.
                EXPECT_EQ(portMin, static_cast<float>(std::min(d.minimum, now)) / scale);
                EXPECT_EQ(portMax, static_cast<float>(std::max(d.maximum, now)) / scale);
                EXPECT_EQ(lilv_port_has_property(p, port, integer), d.unit != QOR_UNIT_SCALED);
                EXPECT_EQ(lilv_port_has_property(p, port, toggled),
                          d.unit == QOR_UNIT_INTEGER && d.minimum == 0 && d.maximum == 1);
                LilvNodes* units = lilv_port_get_value(p, port, unit);
                // A port without a unit gives an empty string, which is what parameters that are
                // neither decibels nor percent must have.
                const std::string u = units && lilv_nodes_size(units) ? lilv_node_as_uri(lilv_nodes_get_first(units))
                                                                      : "";
                lilv_nodes_free(units);
                EXPECT_EQ(u, d.unit == QOR_UNIT_DECIBEL   ? LV2_UNITS__db
                             : d.unit == QOR_UNIT_PERCENT ? LV2_UNITS__pc
                                                          : "");
            }
        }
        std::size_t controls = 0;
        for (std::uint32_t k = 0; k < lilv_plugin_get_num_ports(p); ++k) {
            const LilvPort* port = lilv_plugin_get_port_by_index(p, k);
            controls += lilv_port_is_a(p, port, control) && lilv_port_is_a(p, port, input);
        }
        // The lookup by name has shown that each parameter has a port; equal counts show that no
        // further control input exists. The latency port is an output and is not counted.
        EXPECT_EQ(controls, parameters) << "one control input per parameter, nothing else";
    }
    for (LilvNode* n : {integer, toggled, enumeration, unit, control, input})
        lilv_node_free(n);
}

TEST_F(BundleTest, AnyHostBlockSizeGivesTheLibrarysOutputAfterTheFifo)
{
    // Each list is cycled until the input is used up. The sizes include single frames, sizes that
    // do not divide one another, and 255 and 257 on either side of 256, so calls end at many
    // different positions in a FIFO block.
    const std::vector<std::vector<std::uint32_t>> schedules = {
        {1}, {64}, {100}, {256}, {480}, {4096}, {1, 37, 256, 480, 4096, 64, 100, 7, 255, 257}};
    constexpr std::size_t kFrames = 24000;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.label());
        const auto x = Programme(c.inputs, kFrames);
        const auto ref = LibraryRun(c, x);
        for (const auto& schedule : schedules) {
            // A new instance for each schedule, since audio left in the FIFO and the effect's own
            // history would carry over into the next comparison.
            Plugin p(world(), c.uri);
            ASSERT_TRUE(p);
            ApplyToPorts(world(), p, c);
            p.Activate();
            const auto y = p.Process(x, schedule);
            // Read after Process, because the latency port holds its value only once the plugin
            // has run.
            const std::uint32_t fifo = FifoFrames(c, p);
            // No FIFO, the effect's block, or whole 16-frame blocks.
            EXPECT_TRUE(fifo == 0 || fifo == qortech64::EffectHandle(c.effect.c_str())->GetInputBlockSize() ||
                        fifo % 16 == 0)
                << fifo;
            ExpectDelayed(y, ref, fifo, "first block " + std::to_string(schedule.front()));
        }
    }
}

// Runs x through the plugin in calls of the schedule's sizes (cycled) on
// buffers the host reuses: output k on the buffer of input share[k] (-1: a
// buffer of its own), inputs and outputs listed in `absent` left unconnected
// (input indexes, then outputs as inputs + k).
std::vector<std::vector<float>> RunShared(Plugin& p, const Case& c, const std::vector<std::vector<float>>& x,
                                          const std::vector<std::uint32_t>& schedule, const std::vector<int>& share,
                                          const std::vector<std::uint32_t>& absent = {})
{
    const std::size_t frames = x.front().size();
    // Inputs and outputs share one numbering: with 6 inputs and 2 outputs, port 7 is the second
    // output.
    auto isAbsent = [&](std::uint32_t port) { return std::find(absent.begin(), absent.end(), port) != absent.end(); };
    std::vector<std::vector<float>> y(c.outputs, std::vector<float>(frames));
    std::size_t k = 0;
    for (std::size_t pos = 0; pos < frames; ++k) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(schedule[k % schedule.size()], frames - pos));
        // The buffers hold exactly n frames and are made again for each call, so every port has to
        // be connected again before each run. Input samples are copied in before the run, because
        // a shared output will overwrite them.
        std::vector<std::vector<float>> in(c.inputs, std::vector<float>(n)), out(c.outputs, std::vector<float>(n));
        for (std::uint32_t i = 0; i < c.inputs; ++i) {
            std::copy_n(x[i].begin() + static_cast<std::ptrdiff_t>(pos), n, in[i].begin());
            p.ConnectAudio(i, true, isAbsent(i) ? nullptr : in[i].data());
        }
        for (std::uint32_t o = 0; o < c.outputs; ++o)
            p.ConnectAudio(o, false,
                           isAbsent(c.inputs + o) ? nullptr
                           : share[o] >= 0        ? in[static_cast<std::size_t>(share[o])].data()
                                                  : out[o].data());
        p.Run(n);
        // A shared output is read back from the input buffer it was written to. An unconnected
        // output keeps the zeros y started with.
        for (std::uint32_t o = 0; o < c.outputs; ++o)
            if (!isAbsent(c.inputs + o))
                std::copy_n(share[o] >= 0 ? in[static_cast<std::size_t>(share[o])].begin() : out[o].begin(), n,
                            y[o].begin() + static_cast<std::ptrdiff_t>(pos));
        pos += n;
    }
    return y;
}

// One steady size, and one irregular list. The irregular sizes add up to 6177 frames, so within
// the 9600 frames of the tests the list starts over and its last call is cut to the 1649 frames
// that remain.
const std::vector<std::vector<std::uint32_t>> kSharedSchedules = {{480}, {37, 480, 1, 1000, 256, 4096, 7, 300}};

TEST_F(BundleTest, InPlaceBuffersGiveTheSameOutput)
{
    constexpr std::size_t kFrames = 9600;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.label());
        const auto x = Programme(c.inputs, kFrames);
        const auto ref = LibraryRun(c, x);
        std::vector<int> share(c.outputs, -1);
        // Outputs beyond the number of inputs keep buffers of their own. With 6 inputs and 2
        // outputs, only the first two inputs are overwritten.
        for (std::uint32_t o = 0; o < c.outputs && o < c.inputs; ++o)
            share[o] = static_cast<int>(o);
        for (const auto& schedule : kSharedSchedules) {
            Plugin p(world(), c.uri);
            ApplyToPorts(world(), p, c);
            p.Activate();
            ExpectDelayed(RunShared(p, c, x, schedule, share), ref, FifoFrames(c, p),
                          "in place, first block " + std::to_string(schedule.front()));
        }
    }
}

// The first output on the last input's buffer and the first input on no
// buffer at all (silence), the last output unconnected: the others as the
// library gives them.
TEST_F(BundleTest, CrossedAndUnconnectedBuffersGiveTheSameOutput)
{
    constexpr std::size_t kFrames = 9600;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.label());
        auto x = Programme(c.inputs, kFrames);
        std::vector<int> share(c.outputs, -1);
        // For a stereo plugin, output 0 now lies on input 1. Writing the first output before all
        // inputs have been read would destroy samples still needed, which buffers shared channel
        // by channel might not reveal.
        share[0] = static_cast<int>(c.inputs - 1);
        const auto crossedRef = LibraryRun(c, x);
        for (const auto& schedule : kSharedSchedules) {
            Plugin p(world(), c.uri);
            ApplyToPorts(world(), p, c);
            p.Activate();
            ExpectDelayed(RunShared(p, c, x, schedule, share), crossedRef, FifoFrames(c, p),
                          "crossed, first block " + std::to_string(schedule.front()));
        }
        auto silent = x;
        // An unconnected input has to act like silence, so the reference gets a silent first
        // channel while the plugin gets x with that port left open.
        std::fill(silent[0].begin(), silent[0].end(), 0.0f);
        auto ref = LibraryRun(c, silent);
        ref.pop_back();
        for (const auto& schedule : kSharedSchedules) {
            Plugin p(world(), c.uri);
            ApplyToPorts(world(), p, c);
            p.Activate();
            // Port 0 is the first input and inputs + outputs - 1 the last output: 0 and 3 for a
            // stereo plugin. Nothing is collected from that output, so its channel is dropped from
            // y and from the reference, keeping the channel counts equal.
            auto y = RunShared(p, c, x, schedule, std::vector<int>(c.outputs, -1), {0, c.inputs + c.outputs - 1});
            y.pop_back();
            ExpectDelayed(y, ref, FifoFrames(c, p), "unconnected, first block " + std::to_string(schedule.front()));
        }
    }
}

// The first output frame above a thousandth of the peak.
long Onset(const std::vector<std::vector<float>>& y)
{
    // The threshold follows the loudest sample of all channels: with a peak of 0.4, a frame counts
    // from just above 0.0004. Exact zeros are not required before the onset.
    float peak = 0.0f;
    for (const auto& ch : y)
        for (float v : ch)
            peak = std::max(peak, std::fabs(v));
    // Keeps the earliest onset over all channels. A silent output has a peak of 0 and no sample
    // above it, so the result stays -1.
    long first = -1;
    for (const auto& ch : y)
        for (std::size_t i = 0; i < ch.size(); ++i)
            if (std::fabs(ch[i]) > 1e-3f * peak) {
                if (first < 0 || static_cast<long>(i) < first)
                    first = static_cast<long>(i);
                break;
            }
    return first;
}

TEST_F(BundleTest, LatencyPortIsTheDelayOfAnImpulse)
{
    std::vector<Case> all = cases();
    // The limiter in bypass has no look-ahead: only the FIFO is left.
    for (Case c : cases())
        if (c.uri == "urn:qortech64:qor-hard-limiter:stereo" && c.settings.empty()) {
            // c is a copy, so the switch-off is added as a further case and the limiter with its
            // defaults is measured as well.
            c.settings = {{"HL-Process Enable", "0"}};
            all.push_back(c);
        }
    // Frame 4801 is the second frame of the eleventh 480-frame call, so the impulse does not sit
    // on a call boundary, where an error in the position inside a call could go unnoticed.
    constexpr std::size_t kFrames = 16384, kAt = 4801;
    for (const Case& c : all) {
        SCOPED_TRACE(c.label());
        std::vector<std::vector<float>> x(c.inputs, std::vector<float>(kFrames, 0.0f));
        for (auto& ch : x)
            ch[kAt] = 0.5f;
        Plugin p(world(), c.uri);
        ApplyToPorts(world(), p, c);
        p.Activate();
        const auto y = p.Process(x, {480});
        const long onset = Onset(y);
        ASSERT_GE(onset, 0) << "no output";
        // An onset at frame 5297, for example, means a delay of 496 frames, and the port must
        // report exactly that.
        EXPECT_EQ(static_cast<long>(p.Latency()), onset - static_cast<long>(kAt));
    }
}

TEST_F(BundleTest, PortChangesApplyAtTheNextRun)
{
    // (plugin, parameter changed after two 480-frame runs)
    const std::vector<std::pair<std::string, Setting>> changes = {
        {"urn:qortech64:qor-hard-limiter:stereo", {"HL-Boost Gain", "0"}},
        {"urn:qortech64:qor-rondix-headphone:stereo", {"RXHP-Crestal Level", "40"}},
        {"urn:qortech64:qor-ambra:stereo", {"AMBR-Output Gain", "-12"}},
    };
    constexpr std::uint32_t kBlock = 480;
    constexpr std::size_t kFrames = 9600, kChangeAt = 2 * kBlock;
    for (const auto& [uri, change] : changes) {
        if (!world().Plugin(uri))
            continue;
        SCOPED_TRACE(uri);
        Case c;
        // Takes the default case of this plugin for its effect name and channel counts; FifoFrames
        // needs the name.
        for (const Case& k : cases())
            if (k.uri == uri && k.settings.empty())
                c = k;
        const auto x = Programme(c.inputs, kFrames);
        Plugin p(world(), uri);
        p.Activate();
        auto head = std::vector<std::vector<float>>(x.size());
        auto tail = head;
        for (std::size_t k = 0; k < x.size(); ++k) {
            head[k].assign(x[k].begin(), x[k].begin() + kChangeAt);
            tail[k].assign(x[k].begin() + kChangeAt, x[k].end());
        }
        auto y = p.Process(head, {kBlock});
        // Set between two Process calls on the same instance: the first 960 input frames went in
        // under the old value, and the next run has to pick up the new one.
        ASSERT_TRUE(p.Set(PortSymbol(world(), uri, change.name), std::stof(change.value)));
        const auto y2 = p.Process(tail, {kBlock});

        // The library fed like the FIFO feeds it: the change lands before
        // the first call made after it.
        const std::uint32_t fifo = FifoFrames(c, p);
        // With a FIFO the effect is called in blocks of the FIFO's length, without one in the
        // host's 480 frames.
        const std::uint32_t call = fifo ? fifo : kBlock;
        // With a FIFO of 256, 960 / 256 gives three complete calls before the change. The fourth
        // call covers frames 768 to 1023 and already uses the new value, although 192 of its
        // frames arrived earlier. Without a FIFO the result is 2.
        const std::size_t callsBefore = kChangeAt / call;
        qortech64::EffectHandle fx(c.effect.c_str());
        fx->Init(2, 48000);
        // Room for one more call than the input needs, as the last call may run past its end: 38
        // calls of 256 write 9728 frames. The surplus is cut off before the comparison.
        std::vector<std::vector<float>> ref(2, std::vector<float>(kFrames + call, 0.0f));
        std::vector<float> in[2] = {std::vector<float>(call), std::vector<float>(call)};
        for (std::size_t k = 0, pos = 0; pos < kFrames; ++k, pos += call) {
            if (k == callsBefore)
                fx->SetParameter(change.name.c_str(), std::stoi(change.value));
            ChannelNode ni[2], no[2];
            for (std::uint32_t id = 0; id < 2; ++id) {
                for (std::size_t i = 0; i < call; ++i)
                    in[id][i] = pos + i < kFrames ? x[id][pos + i] : 0.0f;
                // A list of two nodes: the first points to the second, and the second ends the
                // list. The output nodes point straight into ref at the current position.
                ni[id] = {in[id].data(), id, 0, id ? nullptr : &ni[1]};
                no[id] = {ref[id].data() + pos, id, 0, id ? nullptr : &no[1]};
            }
            fx->Process(ni, no, call);
        }
        for (auto& r : ref)
            r.resize(kFrames);
        // Both parts are joined so that the comparison runs across the change, where the FIFO
        // still returns audio taken in before it.
        for (std::size_t k = 0; k < y.size(); ++k)
            y[k].insert(y[k].end(), y2[k].begin(), y2[k].end());
        ExpectDelayed(y, ref, fifo, "changed after two runs");
    }
}

TEST_F(BundleTest, NonFinitePortValuesAreIgnored)
{
    constexpr std::uint32_t kBlock = 256;
    constexpr std::size_t kFrames = 8192;
    for (const Case& c : cases()) {
        // The port to disturb is taken from the case's first setting, so a case without settings
        // has none to offer.
        if (c.settings.empty())
            continue;
        SCOPED_TRACE(c.label());
        const auto x = Programme(c.inputs, kFrames);
        Plugin clean(world(), c.uri);
        ApplyToPorts(world(), clean, c);
        clean.Activate();
        const auto expected = clean.Process(x, {kBlock});

        Plugin p(world(), c.uri);
        ApplyToPorts(world(), p, c);
        p.Activate();
        std::vector<std::vector<float>> y(c.outputs);
        const std::string symbol = PortSymbol(world(), c.uri, c.settings.front().name);
        // The value the setting gave the port, put back on every fourth call. The plugin thus
        // meets non-finite values right after a good one as well as one after another.
        const float keep = p.Get(symbol);
        const float poison[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(), keep};
        // 8192 frames make 32 calls, or eight rounds of the four values. The undisturbed instance
        // runs in the same 256-frame calls, so both outputs must agree from the first frame
        // without any shift.
        for (std::size_t pos = 0, k = 0; pos < kFrames; pos += kBlock, ++k) {
            p.Set(symbol, poison[k % 4]);
            std::vector<std::vector<float>> part(x.size());
            for (std::size_t ch = 0; ch < x.size(); ++ch)
                part[ch].assign(x[ch].begin() + static_cast<std::ptrdiff_t>(pos),
                                x[ch].begin() + static_cast<std::ptrdiff_t>(pos + kBlock));
            const auto out = p.Process(part, {kBlock});
            for (std::size_t ch = 0; ch < out.size(); ++ch)
                y[ch].insert(y[ch].end(), out[ch].begin(), out[ch].end());
        }
        for (std::size_t ch = 0; ch < y.size(); ++ch)
            EXPECT_EQ(FirstDifference(y[ch], expected[ch]), -1) << "channel " << ch;
    }
}

// Port values for lilv's state calls.
struct PortValues {
    Plugin* plugin;
    LV2_URID floatType;
    // Holds the floats whose addresses GetPortValue returns. A std::map does not move its entries
    // when others are added, so pointers given out earlier stay valid while lilv collects the
    // remaining ports.
    std::map<std::string, float> saved;
};

const void* GetPortValue(const char* symbol, void* data, uint32_t* size, uint32_t* type)
{
    auto* v = static_cast<PortValues*>(data);
    // Null tells lilv that there is no value to save for this symbol.
    if (!v->plugin->HasControl(symbol))
        return nullptr;
    v->saved[symbol] = v->plugin->Get(symbol);
    *size = sizeof(float);
    *type = v->floatType;
    return &v->saved[symbol];
}

void SetPortValue(const char* symbol, void* data, const void* value, uint32_t size, uint32_t type)
{
    auto* v = static_cast<PortValues*>(data);
    // A value of another type or size is ignored, since reading it as a float would be
    // meaningless.
    if (type == v->floatType && size == sizeof(float))
        v->plugin->Set(symbol, *static_cast<const float*>(value));
}

TEST_F(BundleTest, SavedStateRestoresTheOutputExactly)
{
    constexpr std::size_t kFrames = 9600;
    UridMap& urids = world().urids();
    const LV2_URID floatType = urids.Map(LV2_ATOM__Float);
    // Relies on the order of the feature list: the unmap feature has to stay at index 1, or the
    // cast yields the wrong structure.
    LV2_URID_Unmap* unmap = static_cast<LV2_URID_Unmap*>(urids.features()[1]->data);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.label());
        const auto x = Programme(c.inputs, kFrames);
        Plugin a(world(), c.uri);
        ApplyToPorts(world(), a, c);
        a.Activate();
        const auto ya = a.Process(x, {480});
        PortValues va{&a, floatType, {}};
        // Saved after the audio has run, so the state comes from an instance in use. Port values
        // arrive through GetPortValue, and the plugin adds its own properties through its state
        // interface.
        LilvState* saved = lilv_state_new_from_instance(a.plugin(), a.instance(), urids.map(), nullptr, nullptr,
                                                        nullptr, nullptr, GetPortValue, &va, 0, urids.features());
        ASSERT_NE(saved, nullptr);
        // Through the text a host writes into its project.
        char* text = lilv_state_to_string(world().get(), urids.map(), unmap, saved, "urn:qortech64:test:state",
                                          nullptr);
        ASSERT_NE(text, nullptr);
        qortech64::EffectHandle fx(c.effect.c_str());
        std::uint32_t blobSize = 0;
        // Asking a new effect for its state without a buffer shows whether it has one. The saved
        // text must contain the blob exactly when it does, and the parameters in either case.
        const bool blob = fx->GetState(nullptr, &blobSize) != 0;
        EXPECT_NE(std::string(text).find("urn:qortech64:state#parameters"), std::string::npos);
        EXPECT_EQ(std::string(text).find("urn:qortech64:state#blob") != std::string::npos, blob);
        LilvState* loaded = lilv_state_new_from_string(world().get(), urids.map(), text);
        lilv_free(text);
        ASSERT_NE(loaded, nullptr);

        // This instance gets no ApplyToPorts, so its settings can come only from the restored
        // state. The restore is done before Activate, and the same programme in the same calls
        // must then give the same output.
        Plugin b(world(), c.uri);
        PortValues vb{&b, floatType, {}};
        lilv_state_restore(loaded, b.instance(), SetPortValue, &vb, 0, urids.features());
        b.Activate();
        const auto yb = b.Process(x, {480});
        for (std::size_t ch = 0; ch < ya.size(); ++ch)
            EXPECT_EQ(FirstDifference(yb[ch], ya[ch]), -1) << "channel " << ch;
        // Saving the restored instance gives the same state again.
        LilvState* again = lilv_state_new_from_instance(b.plugin(), b.instance(), urids.map(), nullptr, nullptr,
                                                        nullptr, nullptr, GetPortValue, &vb, 0, urids.features());
        // Compared with the state first saved, not with the one loaded from text, so a value lost
        // or rounded on the way through the text would show up here. Both instances have processed
        // the same 9600 frames by now.
        EXPECT_TRUE(lilv_state_equals(saved, again));
        lilv_state_free(again);
        lilv_state_free(loaded);
        lilv_state_free(saved);
    }
}

TEST_F(BundleTest, RunAllocatesNothing)
{
    constexpr std::uint32_t kBlock = 480;
    {
        // The counter sees what the plugin allocates (it is the same heap).
        qortest::AllocationCounter counter;
        Plugin p(world(), "urn:qortech64:qor-hard-limiter:stereo");
        EXPECT_GT(counter.count(), 0u);
    }
    for (const Case& c : cases()) {
        if (!c.settings.empty())
            continue;
        SCOPED_TRACE(c.uri);
        Plugin p(world(), c.uri);
        const LilvPlugin* lp = world().Plugin(c.uri);
        const std::uint32_t n = lilv_plugin_get_num_ports(lp);
        std::vector<float> lo(n), hi(n), def(n);
        // Fills one entry per port, audio ports included, so the arrays are indexed by port index
        // and not by position among the controls.
        lilv_plugin_get_port_ranges_float(lp, lo.data(), hi.data(), def.data());
        std::vector<std::vector<float>> in = Programme(c.inputs, kBlock), out(c.outputs, std::vector<float>(kBlock));
        for (std::uint32_t k = 0; k < c.inputs; ++k)
            p.ConnectAudio(k, true, in[k].data());
        for (std::uint32_t k = 0; k < c.outputs; ++k)
            p.ConnectAudio(k, false, out[k].data());
        p.Activate();
        // Symbols and port indexes are looked up in advance, because creating lilv nodes allocates
        // and would be counted if done in the loop.
        std::vector<std::pair<std::string, std::uint32_t>> controls;
        for (const auto& s : p.ControlSymbols()) {
            LilvNode* symbol = lilv_new_string(world().get(), s.c_str());
            controls.emplace_back(s, lilv_port_get_index(lp, lilv_plugin_get_port_by_symbol(lp, symbol)));
            lilv_node_free(symbol);
        }
        // Must stay below the instantiation, connection, activation and lookup, which may all
        // allocate. From here on everything counts, the calls to Set included.
        qortest::AllocationCounter counter;
        for (int k = 0; k < 40; ++k) {
            // Every control to its maximum, its minimum, non-finite, back.
            for (const auto& [s, i] : controls) {
                // Each change is followed by several runs with the value held, so both the run
                // that takes it over and those after it are covered. The last change, at 35,
                // restores the defaults.
                if (k == 10)
                    p.Set(s, hi[i]);
                else if (k == 20)
                    p.Set(s, lo[i]);
                else if (k == 30)
                    p.Set(s, std::numeric_limits<float>::quiet_NaN());
                else if (k == 35)
                    p.Set(s, def[i]);
            }
            // Every third run has a single frame: 14 short runs and 26 of 480 frames, 12494 in
            // all. FIFO blocks therefore fill up at changing positions within a call.
            p.Run(k % 3 == 0 ? 1 : kBlock);
        }
        EXPECT_EQ(counter.count(), 0u);
    }
}

} // namespace
} // namespace lv2test
