/*
 * Loads an LV2 bundle through lilv, creates plugin instances from it and runs test signals through
 * them. Building a World reads the plugin data up front and keeps what was printed to stderr
 * meanwhile. A Plugin looks itself up in that World, is instantiated with its URID features, and
 * binds control ports to floats it owns; Set changes those floats and Process feeds audio past
 * them block by block. The World must outlive its Plugins, and an instance must exist and be
 * activated before audio runs.
 */
#include "lilv_host.hpp"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace lv2test {
namespace {

// The LV2 vocabularies the bundle's data uses, as Debian's lv2-dev installs them.
const char* const kVocabularies[] = {"core", "units", "port-groups", "port-props", "state", "urid", "atom"};

// Collects what is written to stderr (lilv's warnings) while alive.
class StderrCapture {
public:
    // Redirects descriptor 2 itself, so output from C libraries is caught too. If the temporary
    // file or the dup fails, stderr stays where it was and Finish returns an empty string.
    StderrCapture()
    {
        // Text buffered earlier must reach the real stderr, not the capture.
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = dup(2);
        if (file_ && saved_ >= 0)
            dup2(fileno(file_), 2);
    }
    // Restores stderr and returns the captured text. Both members are reset, so the destructor's
    // second call does nothing.
    std::string Finish()
    {
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
        std::string text;
        if (file_) {
            // The duplicated descriptor shares its file offset with file_, which therefore stands
            // at the end of the captured text.
            std::rewind(file_);
            char buf[512];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0)
                text.append(buf, n);
            std::fclose(file_);
            file_ = nullptr;
        }
        return text;
    }
    ~StderrCapture() { Finish(); }

private:
    FILE* file_ = nullptr;
    int saved_ = -1;
};

} // namespace

World::World(const std::string& bundle)
{
    world_ = lilv_world_new();
    StderrCapture capture;
    auto load = [this](const std::string& dir) {
        // lilv expects a bundle URI to end in a slash; dir must be an absolute path to give a
        // valid file URI.
        LilvNode* uri = lilv_new_uri(world_, ("file://" + dir + "/").c_str());
        lilv_world_load_bundle(world_, uri);
        lilv_node_free(uri);
    };
    for (const char* name : kVocabularies)
        load(std::string("/usr/lib/lv2/") + name + ".lv2");
    load(bundle);
    lilv_world_load_specifications(world_);
    lilv_world_load_plugin_classes(world_);
    // lilv reads a plugin's data on the first query: read everything now.
    const LilvPlugins* plugins = lilv_world_get_all_plugins(world_);
    LILV_FOREACH(plugins, i, plugins)
    {
        const LilvPlugin* p = lilv_plugins_get(plugins, i);
        // This message goes to the redirected stderr, so a failed verification ends up in
        // messages_ beside lilv's warnings.
        if (!lilv_plugin_verify(p))
            std::fprintf(stderr, "%s does not verify\n", lilv_node_as_uri(lilv_plugin_get_uri(p)));
        // The results of these queries are dropped; they run only so that warnings appear while
        // the capture is active.
        LilvNode* name = lilv_plugin_get_name(p);
        lilv_node_free(name);
        const std::uint32_t n = lilv_plugin_get_num_ports(p);
        std::vector<float> lo(n), hi(n), def(n);
        lilv_plugin_get_port_ranges_float(p, lo.data(), hi.data(), def.data());
        for (std::uint32_t k = 0; k < n; ++k) {
            const LilvPort* port = lilv_plugin_get_port_by_index(p, k);
            LilvScalePoints* points = lilv_port_get_scale_points(p, port);
            lilv_scale_points_free(points);
            LilvNodes* props = lilv_port_get_properties(p, port);
            lilv_nodes_free(props);
        }
        lilv_plugin_get_latency_port_index(p);
    }
    messages_ = capture.Finish();
}

World::~World() { lilv_world_free(world_); }

const LilvPlugin* World::Plugin(const std::string& uri) const
{
    LilvNode* node = lilv_new_uri(world_, uri.c_str());
    // The node is needed only for the lookup. The plugin found belongs to the world, and an
    // unknown URI gives null.
    const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), node);
    lilv_node_free(node);
    return p;
}

std::vector<std::string> World::PluginUris() const
{
    std::vector<std::string> uris;
    const LilvPlugins* plugins = lilv_world_get_all_plugins(world_);
    LILV_FOREACH(plugins, i, plugins)
    uris.emplace_back(lilv_node_as_uri(lilv_plugin_get_uri(lilv_plugins_get(plugins, i))));
    return uris;
}

// An unknown URI or a failed instantiation returns early with instance_ null, which operator bool
// reports.
Plugin::Plugin(World& world, const std::string& uri, double rate)
{
    plugin_ = world.Plugin(uri);
    if (!plugin_)
        return;
    instance_ = lilv_plugin_instantiate(plugin_, rate, world.urids().features());
    if (!instance_)
        return;
    LilvWorld* w = world.get();
    LilvNode* audio = lilv_new_uri(w, LV2_CORE__AudioPort);
    LilvNode* control = lilv_new_uri(w, LV2_CORE__ControlPort);
    LilvNode* input = lilv_new_uri(w, LV2_CORE__InputPort);
    const std::uint32_t n = lilv_plugin_get_num_ports(plugin_);
    std::vector<float> def(n);
    lilv_plugin_get_port_ranges_float(plugin_, nullptr, nullptr, def.data());
    for (std::uint32_t k = 0; k < n; ++k) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, k);
        const bool in = lilv_port_is_a(plugin_, port, input);
        const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin_, port));
        // Audio ports are only recorded here, in port order; Process or ConnectAudio gives them
        // buffers later.
        if (lilv_port_is_a(plugin_, port, audio)) {
            (in ? audioIn_ : audioOut_).push_back(k);
        } else if (lilv_port_is_a(plugin_, port, control) && in) {
            auto value = std::make_unique<float>(def[k]);
            lilv_instance_connect_port(instance_, k, value.get());
            controlIndex_[symbol] = k;
            controls_[symbol] = std::move(value);
        } else if (symbol == "latency") {
            // Latency() reads -1 until the plugin writes to this port.
            lilv_instance_connect_port(instance_, k, &latency_);
        } else {
            // Each float has its own allocation, so connected addresses survive the growth of
            // spare_.
            spare_.push_back(std::make_unique<float>(0.0f));
            lilv_instance_connect_port(instance_, k, spare_.back().get());
        }
    }
    lilv_node_free(audio);
    lilv_node_free(control);
    lilv_node_free(input);
}

Plugin::~Plugin()
{
    if (instance_)
        lilv_instance_free(instance_);
}

// Writes straight into the float the port is connected to, so the next run sees it.
bool Plugin::Set(const std::string& symbol, float value)
{
    auto it = controls_.find(symbol);
    if (it == controls_.end())
        return false;
    *it->second = value;
    return true;
}

// An unknown symbol also reads as 0; HasControl tells the two apart.
float Plugin::Get(const std::string& symbol) const
{
    auto it = controls_.find(symbol);
    return it == controls_.end() ? 0.0f : *it->second;
}

// The map is ordered by symbol, so the pairs are sorted by index to return port order.
std::vector<std::string> Plugin::ControlSymbols() const
{
    std::vector<std::pair<std::uint32_t, std::string>> byIndex;
    for (const auto& [symbol, index] : controlIndex_)
        byIndex.emplace_back(index, symbol);
    std::sort(byIndex.begin(), byIndex.end());
    std::vector<std::string> symbols;
    for (const auto& entry : byIndex)
        symbols.push_back(entry.second);
    return symbols;
}

void Plugin::Activate() { lilv_instance_activate(instance_); }

// index counts within the audio inputs or outputs, not over all ports; at() throws when it is out
// of range. Process rebinds these ports to temporary buffers, so connect again before a later Run.
void Plugin::ConnectAudio(std::uint32_t index, bool input, float* data)
{
    lilv_instance_connect_port(instance_, input ? audioIn_.at(index) : audioOut_.at(index), data);
}

std::vector<std::vector<float>> Plugin::Process(const std::vector<std::vector<float>>& in,
                                                const std::vector<std::uint32_t>& blocks)
{
    // The first channel sets the length; the others must be at least as long.
    const std::size_t frames = in.empty() ? 0 : in.front().size();
    std::vector<std::vector<float>> out(audioOut_.size(), std::vector<float>(frames, 0.0f));
    std::size_t k = 0;
    for (std::size_t pos = 0; pos < frames; ++k) {
        // With 1000 frames and blocks {256, 64} the calls get 256, 64, 256, 64, 256, 64 and 40
        // frames. blocks needs a nonzero entry, or pos never advances.
        const std::uint32_t n = static_cast<std::uint32_t>(
            std::min<std::size_t>(blocks[k % blocks.size()], frames - pos));
        // Buffers of exactly n frames, so a plugin that reads or writes past
        // the host's block is caught by the sanitizers.
        std::vector<std::vector<float>> inBuf(audioIn_.size()), outBuf(audioOut_.size(), std::vector<float>(n, -9.0f));
        for (std::size_t c = 0; c < audioIn_.size(); ++c) {
            inBuf[c].assign(n, 0.0f);
            // Inputs without a supplied channel stay silent.
            if (c < in.size())
                std::copy_n(in[c].begin() + static_cast<std::ptrdiff_t>(pos), n, inBuf[c].begin());
            lilv_instance_connect_port(instance_, audioIn_[c], inBuf[c].data());
        }
        for (std::size_t c = 0; c < audioOut_.size(); ++c)
            lilv_instance_connect_port(instance_, audioOut_[c], outBuf[c].data());
        lilv_instance_run(instance_, n);
        // Samples the plugin left unwritten show up as the -9 fill instead of passing for silence.
        for (std::size_t c = 0; c < audioOut_.size(); ++c)
            std::copy(outBuf[c].begin(), outBuf[c].end(), out[c].begin() + static_cast<std::ptrdiff_t>(pos));
        pos += n;
    }
    return out;
}

} // namespace lv2test
