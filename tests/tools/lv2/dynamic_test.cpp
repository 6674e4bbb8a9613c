// The bundle's path for utility-backed effects, whose parameters come only
// from GetDynamicParameters, on a stand-in effect that keeps the interface's
// contract for dynamic lists: scaled values (host integer / scale), percent
// with scale 100, dB passed through, an enumeration set and read by string,
// values after Init that differ from the descriptors' defaults, no blob, and
// 64-frame calls only. The generator describes it, lilv and sord_validate
// read what it writes, and a running instance drives it through the FIFO and
// saves and restores it by parameter name.
#include "instance.hpp"
#include "lilv_host.hpp"
#include "turtle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// ---- The stand-in effect -------------------------------------------------

const char* const kModes[] = {"TDYN-Soft", "TDYN-Firm", "TDYN-Hard"};

// name, minimum, maximum, default, 0, enumCount, 0, enumStrings, unit, scale
const ParamDesc kDynamic[] = {
    {"TDYN-Process Enable", 0, 1, 0, 0, 0, 0, nullptr, QOR_UNIT_INTEGER, 1.0f},
    {"TDYN-Input Gain", -400, 0, 0, 0, 0, 0, nullptr, QOR_UNIT_SCALED, 10.0f},
    {"TDYN-Speaker Size", 40, 500, 100, 0, 0, 0, nullptr, QOR_UNIT_INTEGER, 1.0f},
    {"TDYN-Mix", 0, 100, 20, 0, 0, 0, nullptr, QOR_UNIT_PERCENT, 100.0f},
    {"TDYN-Mode", 0, 2, 1, 0, 3, 0, kModes, QOR_UNIT_ENUMERATED, 1.0f},
    {"TDYN-Trim", -12, 12, 0, 0, 0, 0, nullptr, QOR_UNIT_DECIBEL, 1.0f},
};
// Number of parameters, and so also the number of control ports the tests expect the generator to
// produce.
constexpr std::size_t kCount = sizeof kDynamic / sizeof kDynamic[0];
// The one call length Process accepts, also reported through the vtable. The instance test expects
// the same number as latency and as the count of silent frames at the start.
constexpr std::uint32_t kBlock = 64;

// lpVtbl must stay the first member: Self and FakeApi convert between Fake and IQorDSP with
// reinterpret_cast, so the interface pointer and the object must share one address. Creation
// supplies just the table pointer, and the member initialisers below provide the power-on state.
struct Fake {
    const IQorDSPVtbl* lpVtbl;
    // Power-on values, as a utility's engine holds them (not the defaults).
    std::int32_t enable = 1;
    float gainDb = -6.0206f; // reads back -60 tenths
    std::int32_t speaker = 100;
    float mix = 0.5f;
    std::int32_t mode = 0;
    std::int32_t trimDb = 0;
    std::uint32_t channels = 0;
    int writes = 0; // successful parameter writes
    bool refusedCall = false;
};

Fake* Self(IQorDSP* o) { return reinterpret_cast<Fake*>(o); }

// The result is an index into kDynamic, and the case labels in SetParameter and GetParameter are
// these same indices. Reordering or inserting a row in the table means renumbering those cases and
// the 4 tested in the string accessors. Null and unknown names give -1.
int Find(const char* name)
{
    for (std::size_t i = 0; name && i < kCount; ++i)
        if (std::strcmp(kDynamic[i].name, name) == 0)
            return static_cast<int>(i);
    return -1;
}

// Each parameter feeds the result in its own way, so a value that is lost or wrongly scaled on its
// way to the effect shows up in the audio. With the power-on values it is about 0.5 * 1.5 * 1 * 1
// = 0.75.
float Gain(const Fake& f)
{
    if (!f.enable)
        return 1.0f;
    // The mode counts as index + 1, so index 0 still passes sound and the three modes give factors
    // 1, 2 and 3.
    return std::pow(10.0f, (f.gainDb + static_cast<float>(f.trimDb)) / 20.0f) * (1.0f + f.mix) *
           static_cast<float>(f.mode + 1) * (static_cast<float>(f.speaker) / 100.0f);
}

// Takes the host integer, not the engine value. Index 4, the enumeration, falls through to the
// refusal, so a caller has to set it by string; a refused write leaves the state untouched.
bool SetParameter(IQorDSP* o, const char* name, std::int32_t v)
{
    Fake& f = *Self(o);
    switch (Find(name)) {
    case 0: f.enable = v != 0; break;
    // Tenths to dB: a host value of -35 is stored as -3.5.
    case 1: f.gainDb = static_cast<float>(v) / 10.0f; break;
    case 2: f.speaker = v; break;
    case 3: f.mix = static_cast<float>(v) / 100.0f; break;
    case 5: f.trimDb = v; break;
    default: return false; // unknown, or the enumeration
    }
    ++f.writes;
    return true;
}

bool GetParameter(IQorDSP* o, const char* name, std::int32_t* v)
{
    const Fake& f = *Self(o);
    switch (Find(name)) {
    case 0: *v = f.enable; return true;
    // The cast truncates toward zero, so -6.0206 becomes -60.206 and reads back as -60. Reading
    // therefore loses the fraction, and writing the result back would move the gain to -6.0.
    case 1: *v = static_cast<std::int32_t>(f.gainDb * 10.0f); return true;
    case 2: *v = f.speaker; return true;
    case 3: *v = static_cast<std::int32_t>(f.mix * 100.0f); return true;
    case 5: *v = f.trimDb; return true;
    default: return false;
    }
}

// Matches the whole string exactly. An unknown string returns false and keeps the previous mode,
// which the state test relies on when it restores a bad mode name.
bool SetParameterString(IQorDSP* o, const char* name, const char* value)
{
    if (Find(name) != 4 || !value)
        return false;
    for (std::int32_t k = 0; k < 3; ++k)
        if (std::strcmp(kModes[k], value) == 0) {
            Self(o)->mode = k;
            ++Self(o)->writes;
            return true;
        }
    return false;
}

// Hands out a pointer into the static kModes table, so the caller neither frees it nor has to copy
// it before the effect is destroyed.
bool GetParameterString(IQorDSP* o, const char* name, const char** value)
{
    *value = nullptr;
    if (Find(name) != 4)
        return false;
    *value = kModes[Self(o)->mode];
    return true;
}

bool Process(IQorDSP* o, ChannelNode* in, ChannelNode* out, std::uint32_t frames, const ProcessCallback*)
{
    Fake& f = *Self(o);
    if (frames != kBlock) { // the utility refuses and leaves the output alone
        f.refusedCall = true;
        // Success is reported even for a refused length, so the caller cannot tell from the
        // result; a wrong call length appears as output that was never written.
        return true;
    }
    // Computed once per call, so a parameter change takes effect at a block boundary and not
    // within a block.
    const float g = Gain(f);
    // Input and output nodes are paired by channelId, not by their position in the lists. Ids of 2
    // and above are skipped, and an output without a matching input keeps its old contents.
    for (ChannelNode* n = in; n; n = n->next)
        for (ChannelNode* m = out; m; m = m->next)
            if (m->channelId == n->channelId && n->channelId < 2)
                for (std::uint32_t i = 0; i < frames; ++i)
                    m->buffer[i] = n->buffer[i] * g;
    return true;
}

// The entries are positional and must follow the member order of IQorDSPVtbl.
const IQorDSPVtbl kTable = {
    [](IQorDSP* o, std::uint32_t flags) -> void* {
        // Bit 0 asks for the memory to be freed as well; the release function in FakeApi passes 1
        // for that.
        if (flags & 1u)
            delete Self(o);
        return o;
    },
    [](IQorDSP*) -> const char* { return "Test Dynamic"; },
    [](IQorDSP*) -> std::uint32_t { return 0x01000500u; },
    [](IQorDSP*) -> std::uint32_t { return 0x01000000u; },
    [](IQorDSP*) -> std::uint32_t { return kBlock; },
    [](IQorDSP*) -> std::uint32_t { return 0; },
    [](IQorDSP*, const ParamDesc** list) -> std::size_t {
        // A null list pointer asks for the count alone.
        if (list)
            *list = kDynamic;
        return kCount;
    },
    [](IQorDSP*, const ParamDesc**) -> std::size_t { return 0; },
    SetParameter,
    SetParameterString,
    GetParameter,
    GetParameterString,
    [](IQorDSP*, const void*, std::uint32_t) { return false; },
    [](IQorDSP*, void*, std::uint32_t*) -> std::uint32_t { return 0; },
    [](IQorDSP*, IQorDSP*) { return false; },
    [](IQorDSP* o, std::uint32_t channels, std::uint32_t) {
        Self(o)->channels = channels; // the controls keep their values
        return true;
    },
    Process,
};

qorlv2::EffectApi FakeApi()
{
    return {[](void (*callback)(const char*, void*), void* context) {
                callback("Test Dynamic", context);
                callback("Test Absent", context); // listed, never created
            },
            [](const char* name, IQorDSP** out) {
                *out = nullptr;
                // The listed name "Test Absent" ends here, which yields the single note the first
                // test looks for.
                if (std::strcmp(name, "Test Dynamic") != 0)
                    return false;
                Fake* f = new Fake{&kTable};
                *out = reinterpret_cast<IQorDSP*>(f);
                return true;
            },
            [](IQorDSP* o) {
                // Deletion goes through the vtable, so the object is freed by the code that knows
                // its real type, Fake.
                if (o)
                    o->lpVtbl->DeletingDestructor(o, 1u);
            }};
}

const qorlv2::EffectApi kApi = FakeApi();

// ---- Helpers -------------------------------------------------------------

qorlv2::PluginRecord Record(const std::vector<qorlv2::PluginDescription>& plugins)
{
    // at() throws on an empty list, so a failed description stops the test here instead of reading
    // past the end.
    const auto& p = plugins.at(0);
    // The record is built from c_str() pointers, so the strings must outlive this function. A
    // second call overwrites them, so only the most recently returned record may be used.
    static std::string uri, effect;
    uri = p.uri;
    effect = p.effect;
    return {uri.c_str(),  effect.c_str(), p.layout.inputs, p.layout.outputs, qorlv2::Fingerprint(p.controls, p.layout),
            p.granularity};
}

std::vector<qorlv2::PluginDescription> Describe(std::vector<std::string>* notes = nullptr)
{
    std::vector<std::string> ignored;
    return qorlv2::DescribeBundle(kApi, 48000, notes ? *notes : ignored);
}

// Memory behind the control and latency ports. It must outlive the instance's use of the ports,
// and controls must not be resized after Connect, because the instance was given the addresses of
// its elements.
struct Ports {
    std::vector<float> controls;
    // Starts at a value no real latency can have, so a port that is never written is noticed.
    float latency = -1.0f;
    void Connect(qorlv2::Instance& inst)
    {
        controls.resize(inst.controls().size());
        for (std::size_t i = 0; i < controls.size(); ++i) {
            // Starting from the defaults means a test changes just the parameters it sets itself.
            controls[i] = inst.controls()[i].PortDefault();
            inst.Connect(inst.ControlPort(i), &controls[i]);
        }
        inst.Connect(inst.LatencyPort(), &latency);
    }
};

// Runs x (two channels) through the instance in calls cycling `blocks`.
std::vector<std::vector<float>> RunThrough(qorlv2::Instance& inst, const std::vector<std::vector<float>>& x,
                                           const std::vector<std::uint32_t>& blocks)
{
    const std::size_t frames = x[0].size();
    std::vector<std::vector<float>> y(2, std::vector<float>(frames, 0.0f));
    std::size_t k = 0;
    // The schedule index k advances once per call and wraps, while pos advances by the frames
    // really run. The last call is cut to what remains: 4000 frames with a block of 4096 become
    // one call of 4000.
    for (std::size_t pos = 0; pos < frames; ++k) {
        const std::uint32_t n = static_cast<std::uint32_t>(
            std::min<std::size_t>(blocks[k % blocks.size()], frames - pos));
        for (std::uint32_t c = 0; c < 2; ++c) {
            // The audio ports are connected again before each call because the buffers move on by
            // pos: 0 and 1 are inputs, 2 and 3 outputs. The cast is there because Connect takes a
            // mutable pointer; the input is only meant to be read.
            inst.Connect(c, const_cast<float*>(x[c].data() + pos));
            inst.Connect(2 + c, y[c].data() + pos);
        }
        inst.Run(n);
        pos += n;
    }
    return y;
}

// A sawtooth from -0.25 to 0.249 that repeats after 500 frames. The second channel is inverted and
// halved, so swapped channels cannot pass, and a period that is no multiple of 64 exposes blocks
// that are repeated or out of order.
std::vector<std::vector<float>> Ramp(std::size_t frames)
{
    std::vector<std::vector<float>> x(2, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i) {
        x[0][i] = 0.001f * static_cast<float>(i % 500) - 0.25f;
        x[1][i] = -0.5f * x[0][i];
    }
    return x;
}

// Returns a reference into the given vector, not a copy: the tests subtract controls.data() from
// its address to get the port's index. A missing name throws, which fails the test at once.
const qorlv2::Control& ByName(const std::vector<qorlv2::Control>& controls, const std::string& name)
{
    for (const auto& c : controls)
        if (c.name == name)
            return c;
    throw std::runtime_error("no control " + name);
}

// ---- Tests ---------------------------------------------------------------

TEST(DynamicList, ControlsFollowTheDescriptorsWithTheValuesAfterInit)
{
    std::vector<std::string> notes;
    const auto plugins = Describe(&notes);
    ASSERT_EQ(plugins.size(), 1u) << "stereo only: the effect renders two channels";
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("Test Absent"), std::string::npos);
    const auto& p = plugins[0];
    EXPECT_EQ(p.uri, "urn:qortech64:test-dynamic:stereo");
    EXPECT_EQ(p.blockSize, kBlock);
    EXPECT_EQ(p.granularity, kBlock);
    ASSERT_EQ(p.controls.size(), kCount);

    using qorlv2::PortKind;
    const auto& enable = ByName(p.controls, "TDYN-Process Enable");
    EXPECT_EQ(enable.kind, PortKind::Toggle);
    EXPECT_EQ(enable.symbol, "tdyn_process_enable");
    EXPECT_EQ(enable.PortDefault(), 1.0f) << "the value after Init, not the descriptor's 0";

    // The port carries engine units, so the host range -400..0 divided by the scale 10 becomes
    // -40..0 dB, and FromPort goes the other way: -3.5 becomes -35.
    const auto& gain = ByName(p.controls, "TDYN-Input Gain");
    EXPECT_EQ(gain.kind, PortKind::Scaled);
    EXPECT_EQ(gain.PortMinimum(), -40.0f);
    EXPECT_EQ(gain.PortMaximum(), 0.0f);
    EXPECT_EQ(gain.PortDefault(), -6.0f); // -60 tenths
    EXPECT_EQ(gain.FromPort(-3.5f), -35);
    EXPECT_EQ(gain.FromPort(-3.54f), -35) << "rounded to a whole step";
    EXPECT_EQ(gain.FromPort(7.0f), 0) << "clamped to the range";

    // Percent is not divided by its scale of 100 on the port: the engine's 0.5 reads back as 50
    // and the port default stays 50.
    const auto& mix = ByName(p.controls, "TDYN-Mix");
    EXPECT_EQ(mix.kind, PortKind::Integer);
    EXPECT_EQ(mix.unit, QOR_UNIT_PERCENT);
    EXPECT_EQ(mix.PortDefault(), 50.0f);

    const auto& mode = ByName(p.controls, "TDYN-Mode");
    EXPECT_EQ(mode.kind, PortKind::Enumeration);
    EXPECT_EQ(mode.values, (std::vector<std::string>{"TDYN-Soft", "TDYN-Firm", "TDYN-Hard"}));
    EXPECT_EQ(mode.PortDefault(), 0.0f) << "the string read after Init, not the descriptor's index 1";

    const auto& trim = ByName(p.controls, "TDYN-Trim");
    EXPECT_EQ(trim.kind, PortKind::Integer);
    EXPECT_EQ(trim.unit, QOR_UNIT_DECIBEL);
}

TEST(DynamicList, TurtleLoadsInLilvAndValidates)
{
    const auto plugins = Describe();
    const fs::path dir = fs::path(QORTECH64_LV2_TEST_WORK) / "test-dynamic.lv2";
    // Removes the output of an earlier run, so stale files cannot make the test pass.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Both streams are temporaries, closed at the end of their statement, so the files are
    // complete before lilv reads the directory.
    std::ofstream(dir / "manifest.ttl") << qorlv2::ManifestTtl(plugins, "qortech64_lv2.so");
    std::ofstream(dir / qorlv2::DataFileName(plugins[0].effect)) << qorlv2::EffectTtl(plugins);

    lv2test::World world(dir.string());
    EXPECT_EQ(world.loadMessages(), "");
    const LilvPlugin* p = world.Plugin("urn:qortech64:test-dynamic:stereo");
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(lilv_plugin_verify(p));
    EXPECT_TRUE(lilv_plugin_has_latency(p));
    // Four audio ports, six controls and the latency port make 11, the size the range vectors
    // below need because lilv fills one float per port.
    ASSERT_EQ(lilv_plugin_get_num_ports(p), 4u + kCount + 1u);
    std::vector<float> lo(11), hi(11), def(11);
    lilv_plugin_get_port_ranges_float(p, lo.data(), hi.data(), def.data());
    // Port 5 is the scaled gain: engine units, -40..0 dB.
    EXPECT_EQ(lo[5], -40.0f);
    EXPECT_EQ(hi[5], 0.0f);
    EXPECT_EQ(def[5], -6.0f);
    LilvNode* integer = world.Uri(LV2_CORE__integer);
    // Control ports follow the four audio ports, so port index is 4 plus the row in kDynamic: 5 is
    // the gain, 6 the speaker size, 8 the mode. The gain must not be marked integer, since -3.5 is
    // a valid setting.
    EXPECT_FALSE(lilv_port_has_property(p, lilv_plugin_get_port_by_index(p, 5), integer));
    EXPECT_TRUE(lilv_port_has_property(p, lilv_plugin_get_port_by_index(p, 6), integer));
    lilv_node_free(integer);
    LilvScalePoints* points = lilv_port_get_scale_points(p, lilv_plugin_get_port_by_index(p, 8));
    ASSERT_NE(points, nullptr);
    EXPECT_EQ(lilv_scale_points_size(points), 3u);
    lilv_scale_points_free(points);

    // Placed after the lilv checks, so those still count on a machine without the validator.
    if (!fs::exists("/usr/bin/sord_validate"))
        GTEST_SKIP() << "sord_validate (Debian: sordi) is not installed";
    // Every LV2 vocabulary bundle's data (they import each other) and the schemas.
    std::string command = "/usr/bin/sord_validate";
    for (const auto& bundle : fs::directory_iterator("/usr/lib/lv2")) {
        // A bundle without a readable manifest gives an empty text and is passed over, unless it
        // is the schemas bundle, which is taken whatever its manifest says.
        std::ifstream manifest(bundle.path() / "manifest.ttl");
        const std::string text((std::istreambuf_iterator<char>(manifest)), std::istreambuf_iterator<char>());
        if (bundle.path().filename() != "schemas.lv2" && text.find("lv2:Specification") == std::string::npos)
            continue;
        for (const auto& f : fs::directory_iterator(bundle.path()))
            if (f.path().extension() == ".ttl")
                command += " '" + f.path().string() + "'";
    }
    // Output is discarded and the exit status alone decides; a failure prints the command so that
    // it can be run by hand.
    command += " '" + (dir / "manifest.ttl").string() + "' '" + (dir / "test-dynamic.ttl").string() +
               "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(DynamicList, InstanceSetsScaledAndEnumeratedValuesAndBuffersToTheBlock)
{
    const auto plugins = Describe();
    const auto record = Record(plugins);
    std::string error;
    auto inst = qorlv2::Instance::Create(kApi, record, 48000.0, &error);
    ASSERT_TRUE(inst) << error;
    Ports ports;
    ports.Connect(*inst);
    const auto& controls = inst->controls();
    // Position of a control in the instance's list, which is also its slot in Ports::controls,
    // since Connect fills both in the same order.
    auto index = [&](const std::string& name) { return &ByName(controls, name) - controls.data(); };
    ports.controls[index("TDYN-Input Gain")] = -3.5f;
    ports.controls[index("TDYN-Mode")] = 2.0f;
    ports.controls[index("TDYN-Speaker Size")] = 200.0f;
    inst->Activate();

    // 4000 frames are 62 blocks of 64 and 32 frames more, so the run ends with a partly filled
    // block.
    const auto x = Ramp(4000);
    for (const std::vector<std::uint32_t>& blocks : {std::vector<std::uint32_t>{1}, {100}, {4096}, {63, 65, 1, 300}}) {
        // A fresh start for each schedule: activation after a run rebuilds.
        inst->Activate();
        const auto y = RunThrough(*inst, x, blocks);
        EXPECT_EQ(ports.latency, static_cast<float>(kBlock));
        // -3.5 dB, mode index 2 (x3), mix 50 % (x1.5), speaker 200 (x2).
        const float g = std::pow(10.0f, -3.5f / 20.0f) * 1.5f * 3.0f * 2.0f;
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < x[c].size(); ++i) {
                // The output is the input delayed by one block: frames 0 to 63 are silent and
                // frame 64 carries input frame 0. The comparison is exact, so g must multiply its
                // factors in the same order as Gain does, or rounding could differ.
                const float expected = i < kBlock ? 0.0f : x[c][i - kBlock] * g;
                ASSERT_EQ(y[c][i], expected) << "channel " << c << " frame " << i << " first block " << blocks[0];
            }
    }
}

TEST(DynamicList, StateByNameRestoresWhatThePortsHeldAndWritesNothingElse)
{
    const auto plugins = Describe();
    const auto record = Record(plugins);
    std::string error;
    auto a = qorlv2::Instance::Create(kApi, record, 48000.0, &error);
    ASSERT_TRUE(a) << error;
    EXPECT_FALSE(a->KeepsBlob());
    Ports pa;
    pa.Connect(*a);
    const auto& controls = a->controls();
    auto index = [&](const std::string& name) { return &ByName(controls, name) - controls.data(); };
    pa.controls[index("TDYN-Trim")] = -4.0f;
    pa.controls[index("TDYN-Mode")] = 1.0f;
    a->Activate();
    RunThrough(*a, Ramp(256), {256});
    // One line per parameter, name and value separated by a tab. Numbers are host integers rather
    // than port values, so a gain of -6.0 dB appears as -60, and the mode is stored by its string.
    const std::string text = a->SaveParameters();
    EXPECT_NE(text.find("TDYN-Trim\t-4\n"), std::string::npos) << text;
    EXPECT_NE(text.find("TDYN-Mode\tTDYN-Firm\n"), std::string::npos) << text;
    EXPECT_NE(text.find("TDYN-Input Gain\t-60\n"), std::string::npos) << text;

    auto b = qorlv2::Instance::Create(kApi, record, 48000.0, &error);
    ASSERT_TRUE(b) << error;
    Ports pb;
    pb.Connect(*b);
    // The effect keeps no blob, so the null pointer and zero length leave the text as the sole
    // source of the state.
    ASSERT_TRUE(b->Restore(nullptr, 0, &text));
    // The ports restored to what was saved change nothing more.
    pb.controls = pa.controls;
    b->Activate();
    const auto x = Ramp(2048);
    // Instance a has already run, so it is activated again to start from an empty buffer like b;
    // otherwise leftover frames would make the two outputs differ.
    const auto ya = [&] {
        a->Activate();
        return RunThrough(*a, x, {480});
    }();
    const auto yb = RunThrough(*b, x, {480});
    EXPECT_EQ(ya, yb);
    EXPECT_EQ(b->SaveParameters(), text);

    // A restored state with unknown names and bad values keeps what it can.
    auto c = qorlv2::Instance::Create(kApi, record, 48000.0, &error);
    // One usable line, one name the effect does not have, one mode string it does not know and one
    // line without a tab. Restore must still succeed and apply the trim.
    const std::string messy = "TDYN-Trim\t3\nTDYN-Gone\t1\nTDYN-Mode\tTDYN-None\nbad line\n";
    ASSERT_TRUE(c->Restore(nullptr, 0, &messy));
    // The mode reads TDYN-Soft because the unknown string was not applied and the effect stays at
    // its power-on index 0.
    const std::string restored = c->SaveParameters();
    EXPECT_NE(restored.find("TDYN-Trim\t3\n"), std::string::npos) << restored;
    EXPECT_NE(restored.find("TDYN-Mode\tTDYN-Soft\n"), std::string::npos) << restored;
}

TEST(DynamicList, UnchangedValuesAreNeverWrittenBack)
{
    // The power-on gain (-6.0206 dB) reads back as -60 tenths; writing -60
    // would make it -6.0 dB. Build, save and restore must leave it alone.
    Fake* seen = nullptr;
    // Static so that the lambda below can reach it without a capture. It is updated on each
    // creation and names the newest effect.
    static Fake* last = nullptr;
    qorlv2::EffectApi api = kApi;
    api.create = [](const char* name, IQorDSP** out) {
        const bool ok = FakeApi().create(name, out);
        last = ok ? Self(*out) : nullptr;
        return ok;
    };
    std::vector<std::string> notes;
    const auto plugins = qorlv2::DescribeBundle(api, 48000, notes);
    std::string error;
    auto inst = qorlv2::Instance::Create(api, Record(plugins), 48000.0, &error);
    ASSERT_TRUE(inst) << error;
    Ports ports;
    ports.Connect(*inst);
    // Changing the trim alone gives the instance one real difference to write, while the gain has
    // to stay untouched.
    ports.controls[&ByName(inst->controls(), "TDYN-Trim") - inst->controls().data()] = 2.0f;
    inst->Activate(); // rebuilds with the changed trim
    seen = last;
    ASSERT_NE(seen, nullptr);
    // Exact equality is intended: one write of -60 would store -6.0 and fail here.
    EXPECT_EQ(seen->gainDb, -6.0206f);
    EXPECT_EQ(seen->trimDb, 2);
    const std::string text = inst->SaveParameters();
    ASSERT_TRUE(inst->Restore(nullptr, 0, &text));
    // Reads through last and not seen, so the check holds for the newest effect whether or not
    // restoring creates another one.
    EXPECT_EQ(last->gainDb, -6.0206f);
    EXPECT_EQ(last->trimDb, 2);
}

TEST(DynamicList, ABundleThatNoLongerMatchesTheLibraryIsRefused)
{
    auto record = Record(Describe());
    // Flipping one bit always yields a different fingerprint, whatever its value, while the rest
    // of the record still matches.
    record.fingerprint ^= 1u;
    std::string error;
    EXPECT_FALSE(qorlv2::Instance::Create(kApi, record, 48000.0, &error));
    EXPECT_NE(error.find("rebuild"), std::string::npos) << error;
}

} // namespace
