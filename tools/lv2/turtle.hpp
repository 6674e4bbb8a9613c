// The bundle's Turtle files and the plugin binary's table of plugins, written
// from the model: manifest.ttl names every plugin and its data file, one file
// per effect describes its plugins' ports.
#pragma once

#include "model.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace qorlv2 {

struct PluginDescription {
    std::string uri;
    std::string effect; // display name
    Layout layout;
    std::vector<Control> controls;
    std::uint32_t blockSize = 0;   // GetInputBlockSize: 0 any, else behind the FIFO
    std::uint32_t granularity = 0; // ProbeGranularity: the FIFO's size when above 1
    std::uint32_t version = 0;     // GetVersion
};

// Reads one plugin's description from the library: the effect initialised
// for the layout at the rate, its controls as they read after Init.
bool DescribePlugin(const EffectApi& api, const std::string& effect, const Layout& layout, std::uint32_t rate,
                    PluginDescription& out, std::string& error);

// Every plugin of every effect the library can create, in enumeration order;
// `notes` gets one line per effect that is listed but left out, and why.
std::vector<PluginDescription> DescribeBundle(const EffectApi& api, std::uint32_t rate,
                                              std::vector<std::string>& notes);

std::string DataFileName(const std::string& effect); // "qor-ambra.ttl"
std::string ManifestTtl(const std::vector<PluginDescription>& plugins, const std::string& binary);
// The plugins of one effect (consecutive entries with the same effect).
std::string EffectTtl(const std::vector<PluginDescription>& plugins);
// C++ source of the plugin binary's table (PluginRecord kPlugins[]).
std::string PluginTableSource(const std::vector<PluginDescription>& plugins);

} // namespace qorlv2
