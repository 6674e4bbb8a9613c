// A minimal LV2 host over lilv for the bundle's tests: one world with the
// bundle and the LV2 vocabularies it uses, a URID map, and plugin
// instances whose ports are plain buffers the test fills and reads.
#pragma once

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lv2test {

class UridMap {
public:
    UridMap()
    {
        map_.handle = this;
        map_.map = [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->Map(uri); };
        unmap_.handle = this;
        unmap_.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID urid) {
            auto* self = static_cast<UridMap*>(h);
            return urid && urid <= self->uris_.size() ? self->uris_[urid - 1].c_str() : nullptr;
        };
        mapFeature_ = {LV2_URID__map, &map_};
        unmapFeature_ = {LV2_URID__unmap, &unmap_};
        features_ = {&mapFeature_, &unmapFeature_, nullptr};
    }
    LV2_URID Map(const char* uri)
    {
        auto it = ids_.find(uri);
        if (it != ids_.end())
            return it->second;
        uris_.emplace_back(uri);
        return ids_[uri] = static_cast<LV2_URID>(uris_.size());
    }
    LV2_URID_Map* map() { return &map_; }
    const LV2_Feature* const* features() const { return features_.data(); }

private:
    LV2_URID_Map map_{};
    LV2_URID_Unmap unmap_{};
    LV2_Feature mapFeature_{}, unmapFeature_{};
    std::vector<const LV2_Feature*> features_;
    std::map<std::string, LV2_URID> ids_;
    std::vector<std::string> uris_;
};

// The world: a bundle (by default the built one, QORTECH64_LV2_BUNDLE) and
// the LV2 vocabulary bundles below /usr/lib/lv2 that its data refers to.
class World {
public:
    explicit World(const std::string& bundle = QORTECH64_LV2_BUNDLE);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    LilvWorld* get() const { return world_; }
    const LilvPlugin* Plugin(const std::string& uri) const;
    // Our plugins, in the order lilv lists them.
    std::vector<std::string> PluginUris() const;
    LilvNode* Uri(const char* uri) const { return lilv_new_uri(world_, uri); }
    UridMap& urids() { return urids_; }
    // What lilv printed while loading (it warns on stderr).
    const std::string& loadMessages() const { return messages_; }

private:
    LilvWorld* world_ = nullptr;
    UridMap urids_;
    std::string messages_;
};

// One instance with every port connected to a buffer of this object.
class Plugin {
public:
    Plugin(World& world, const std::string& uri, double rate = 48000.0);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    explicit operator bool() const { return instance_ != nullptr; }
    LilvInstance* instance() const { return instance_; }
    const LilvPlugin* plugin() const { return plugin_; }
    std::uint32_t inputs() const { return static_cast<std::uint32_t>(audioIn_.size()); }
    std::uint32_t outputs() const { return static_cast<std::uint32_t>(audioOut_.size()); }

    // Control inputs by symbol; false for an unknown symbol.
    bool Set(const std::string& symbol, float value);
    float Get(const std::string& symbol) const;
    bool HasControl(const std::string& symbol) const { return controls_.count(symbol) != 0; }
    std::vector<std::string> ControlSymbols() const;
    float Latency() const { return latency_; }

    void Activate();
    // Runs the whole signal through in calls of the given sizes (cycled),
    // the host's buffers sized for each call exactly.
    std::vector<std::vector<float>> Process(const std::vector<std::vector<float>>& in,
                                            const std::vector<std::uint32_t>& blocks);
    // One call on buffers the caller connected itself (no allocation).
    void Run(std::uint32_t frames) { lilv_instance_run(instance_, frames); }
    void ConnectAudio(std::uint32_t index, bool input, float* data);

private:
    const LilvPlugin* plugin_ = nullptr;
    LilvInstance* instance_ = nullptr;
    std::vector<std::uint32_t> audioIn_, audioOut_;
    std::map<std::string, std::uint32_t> controlIndex_;
    std::map<std::string, std::unique_ptr<float>> controls_;
    float latency_ = -1.0f;
    std::vector<std::unique_ptr<float>> spare_; // other output controls
};

} // namespace lv2test
