/*
 * Turns the plugins found in a bundle into test cases and carries out a case on either side: on
 * the plugin's control ports, or on an effect created directly from the library. BundleCases takes
 * the URIs from World, reads channel counts from a live instance and adds the table of settings.
 * Settings stay text until they are used, when PortValue makes a port number of them and Apply a
 * string or an integer for the library. LibraryRun gives the reference output, and FifoFrames the
 * number of frames by which a plugin that has already run lags behind it.
 */
#include "bundle_cases.hpp"

#include "latency.hpp"
#include "model.hpp"
#include "support/signals.hpp"

#include <algorithm>
#include <optional>

namespace lv2test {
namespace {

// Settings that change what each effect does; only those whose plugin the
// bundle has are run.
const Case kSettingCases[] = {
    {"urn:qortech64:qor-hard-limiter:stereo", "", 2, 2, {{"HL-Boost Gain", "6"}, {"HL-Limiter Level", "80"}}},
    {"urn:qortech64:qor-ambra:stereo",
     "",
     2,
     2,
     {{"AMBR-Input Mode", "AMBR-2_0_1"}, {"AMBR-Output Mode", "AMBR-Headphone"}, {"AMBR-Lowvane Level", "70"}}},
    {"urn:qortech64:qor-ambra:5.1", "", 6, 6, {{"AMBR-Surround Level", "80"}, {"AMBR-Voxlift Enable", "1"}}},
    {"urn:qortech64:qor-vistora:stereo",
     "",
     2,
     2,
     {{"VSTR-VSTR Process Enable", "1"}, {"VSTR-Rendering Mode", "VSTR-Music"}}},
    {"urn:qortech64:qor-rondix-headphone:stereo",
     "",
     2,
     2,
     {{"RXHP-Rondix Mode", "RXHP-Music"}, {"RXHP-Crestal Level", "20"}}},
    {"urn:qortech64:qor-rondix-headphone:5.1-to-stereo", "", 6, 2, {{"RXHP-Voxlift Enable", "1"}}},
};

// The callback captures nothing, so it can be passed as a plain function pointer; the vector
// reaches it through the context argument.
std::vector<std::string> LibraryEffects()
{
    std::vector<std::string> names;
    QorTechEnumProcesses([](const char* n, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->emplace_back(n); },
                         &names);
    return names;
}

// Finds the effect by comparing the start of the URI with each effect's slug. The colon after the
// slug matters: without it a slug that begins another one would match that plugin too. When no
// effect matches, the effect name stays empty.
Case FromUri(World& world, const std::string& uri)
{
    Case c;
    c.uri = uri;
    for (const auto& name : LibraryEffects())
        if (uri.rfind("urn:qortech64:" + qorlv2::EffectSlug(name) + ":", 0) == 0)
            c.effect = name;
    Plugin p(world, uri);
    c.inputs = p.inputs();
    c.outputs = p.outputs();
    return c;
}

struct Param {
    std::string name;
    bool enumerated;
};

// Fixed parameters come first, then the dynamic ones. Names are copied, and entries without a name
// are left out.
std::vector<Param> Params(IQorDSP* fx)
{
    std::vector<Param> params;
    for (int dynamic = 0; dynamic < 2; ++dynamic) {
        const ParamDesc* list = nullptr;
        const std::size_t n = dynamic ? fx->GetDynamicParameters(&list) : fx->GetParameters(&list);
        for (std::size_t i = 0; list && i < n; ++i)
            if (list[i].name)
                params.push_back({list[i].name, list[i].unit == QOR_UNIT_ENUMERATED});
    }
    return params;
}

// Values as text in the order of params, with nullopt where the effect refuses the read. Two
// snapshots taken with the same params can therefore be compared with != as a whole.
std::vector<std::optional<std::string>> Snapshot(IQorDSP* fx, const std::vector<Param>& params)
{
    std::vector<std::optional<std::string>> values;
    for (const Param& p : params) {
        if (p.enumerated) {
            const char* s = nullptr;
            values.push_back(fx->GetParameterString(p.name.c_str(), &s) && s ? std::optional<std::string>(s)
                                                                             : std::nullopt);
        } else {
            std::int32_t v = 0;
            values.push_back(fx->GetParameter(p.name.c_str(), &v) ? std::optional<std::string>(std::to_string(v))
                                                                  : std::nullopt);
        }
    }
    return values;
}

// The parameter's kind picks the setter. A name that is not in params is treated as a number, so
// its value must be one that std::stoi can read, or it throws.
void Apply(IQorDSP* fx, const std::vector<Param>& params, const std::vector<Setting>& settings)
{
    for (const Setting& s : settings) {
        const auto p = std::find_if(params.begin(), params.end(), [&](const Param& q) { return q.name == s.name; });
        if (p != params.end() && p->enumerated)
            fx->SetParameterString(s.name.c_str(), s.value.c_str());
        else
            fx->SetParameter(s.name.c_str(), std::stoi(s.value));
    }
}

} // namespace

const LilvPort* PortByName(const LilvPlugin* p, const std::string& parameter)
{
    for (std::uint32_t k = 0; k < lilv_plugin_get_num_ports(p); ++k) {
        const LilvPort* port = lilv_plugin_get_port_by_index(p, k);
        // The name node belongs to the caller, so the comparison is finished before the node is
        // freed. The port belongs to the plugin and is returned without any ownership.
        LilvNode* name = lilv_port_get_name(p, port);
        const bool match = name && parameter == lilv_node_as_string(name);
        lilv_node_free(name);
        if (match)
            return port;
    }
    return nullptr;
}

std::string Case::label() const
{
    std::string text = uri;
    for (const Setting& s : settings)
        text += " " + s.name + "=" + s.value;
    return text;
}

std::vector<Case> BundleCases(World& world)
{
    std::vector<Case> cases;
    for (const auto& uri : world.PluginUris())
        cases.push_back(FromUri(world, uri));
    for (const Case& c : kSettingCases)
        if (world.Plugin(c.uri)) {
            // Only the URI and the settings come from the table; effect name and channel counts
            // are read afresh from the bundle.
            Case withSettings = FromUri(world, c.uri);
            withSettings.settings = c.settings;
            cases.push_back(withSettings);
        }
    return cases;
}

std::string PortSymbol(World& world, const std::string& uri, const std::string& parameter)
{
    const LilvPlugin* p = world.Plugin(uri);
    const LilvPort* port = p ? PortByName(p, parameter) : nullptr;
    // Unlike the name node, the symbol node belongs to the port and must not be freed; its text is
    // copied into the result.
    return port ? lilv_node_as_string(lilv_port_get_symbol(p, port)) : "";
}

// A scale point whose label equals the value wins, so "AMBR-Headphone" becomes that point's
// number. Anything else is parsed as a number: "70" gives 70, while text that is neither a label
// nor a number makes std::stof throw.
float PortValue(World& world, const std::string& uri, const Setting& s)
{
    const LilvPlugin* p = world.Plugin(uri);
    const LilvPort* port = p ? PortByName(p, s.name) : nullptr;
    if (port) {
        LilvScalePoints* points = lilv_port_get_scale_points(p, port);
        float value = -1.0f;
        bool found = false;
        LILV_FOREACH(scale_points, i, points)
        {
            const LilvScalePoint* sp = lilv_scale_points_get(points, i);
            if (s.value == lilv_node_as_string(lilv_scale_point_get_label(sp))) {
                value = lilv_node_as_float(lilv_scale_point_get_value(sp));
                found = true;
            }
        }
        lilv_scale_points_free(points);
        if (found)
            return value;
    }
    return std::stof(s.value);
}

void ApplyToPorts(World& world, Plugin& plugin, const Case& c)
{
    for (const Setting& s : c.settings)
        plugin.Set(PortSymbol(world, c.uri, s.name), PortValue(world, c.uri, s));
}

std::uint32_t FifoFrames(const Case& c, Plugin& plugin)
{
    qortech64::EffectHandle fx(c.effect.c_str());
    const auto params = Params(fx.get());
    Apply(fx.get(), params, c.settings);
    // The port reports the FIFO and the effect's delay together: a port value of 496 with 240 in
    // the table leaves a FIFO of 256. The port must already have been written by a run with these
    // settings.
    return static_cast<std::uint32_t>(plugin.Latency()) -
           static_cast<std::uint32_t>(qorhost::LatencyFrames(fx.get(), 48000));
}

std::vector<std::vector<float>> LibraryRun(const Case& c, const std::vector<std::vector<float>>& in,
                                           std::uint32_t chunk)
{
    qortech64::EffectHandle fx(c.effect.c_str());
    if (!fx)
        return {};
    const auto params = Params(fx.get());
    Apply(fx.get(), params, c.settings);
    const auto before = Snapshot(fx.get(), params);
    fx->Init(std::max(c.inputs, c.outputs), 48000);
    // Init may put parameters back. The settings are applied again only if a value that can be
    // read differs from the one before Init.
    if (Snapshot(fx.get(), params) != before)
        Apply(fx.get(), params, c.settings);

    const std::size_t frames = in.front().size();
    const std::uint32_t block = fx->GetInputBlockSize();
    // An effect with a fixed block gets that size on every call. With 24000 frames and a block of
    // 256, the 94th call holds 192 frames of input and 64 zeros, and only 192 frames are copied
    // out. Without a fixed block, the last call is simply shorter.
    const std::uint32_t call = block ? block : chunk;
    std::vector<std::vector<float>> out(c.outputs, std::vector<float>(frames, 0.0f));
    std::vector<std::vector<float>> inBuf(c.inputs, std::vector<float>(call)),
        outBuf(c.outputs, std::vector<float>(call));
    std::vector<ChannelNode> inNodes(c.inputs), outNodes(c.outputs);
    for (std::size_t pos = 0; pos < frames; pos += call) {
        const std::size_t n = std::min<std::size_t>(call, frames - pos);
        for (std::uint32_t id = 0; id < c.inputs; ++id) {
            std::fill(inBuf[id].begin(), inBuf[id].end(), 0.0f);
            std::copy_n(in[id].begin() + static_cast<std::ptrdiff_t>(pos), n, inBuf[id].begin());
            // The nodes form a linked list that ends in null. Both node vectors have their final
            // size before the loop, so the addresses stay valid.
            inNodes[id] = {inBuf[id].data(), id, 0, id + 1 < c.inputs ? &inNodes[id + 1] : nullptr};
        }
        for (std::uint32_t id = 0; id < c.outputs; ++id) {
            // Cleared before each call, so a channel the effect leaves unwritten reads as silence
            // and not as the previous block.
            std::fill(outBuf[id].begin(), outBuf[id].end(), 0.0f);
            outNodes[id] = {outBuf[id].data(), id, 0, id + 1 < c.outputs ? &outNodes[id + 1] : nullptr};
        }
        fx->Process(inNodes.data(), outNodes.data(), block ? block : static_cast<std::uint32_t>(n));
        for (std::uint32_t id = 0; id < c.outputs; ++id)
            std::copy_n(outBuf[id].begin(), n, out[id].begin() + static_cast<std::ptrdiff_t>(pos));
    }
    return out;
}

std::vector<std::vector<float>> Programme(std::uint32_t channels, std::size_t frames)
{
    std::vector<std::vector<float>> x;
    for (std::uint32_t c = 0; c < channels; ++c)
        x.push_back(qortest::Programme(frames, 48000.0, c, 0.6f));
    return x;
}

} // namespace lv2test
