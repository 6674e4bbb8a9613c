// What the bundle tests run: every plugin of the built bundle with its
// defaults, plus a few settings per effect, and the same settings applied to
// the library directly through its interface (the reference output).
#pragma once

#include "lilv_host.hpp"

#include <qortech64/qortech64.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace lv2test {

struct Setting {
    std::string name;  // parameter name
    std::string value; // a whole number, or a value string
};

struct Case {
    std::string uri;
    std::string effect; // display name
    std::uint32_t inputs = 2, outputs = 2;
    std::vector<Setting> settings;
    std::string label() const;
};

// The bundle's plugins with their defaults, then the settings cases whose
// plugin the bundle has.
std::vector<Case> BundleCases(World& world);

// The port whose lv2:name is the parameter's name, or null.
const LilvPort* PortByName(const LilvPlugin* p, const std::string& parameter);
// The port symbol of a parameter (by lv2:name), empty when there is none.
std::string PortSymbol(World& world, const std::string& uri, const std::string& parameter);
// The port value of a setting: a scale point's index for a value string.
float PortValue(World& world, const std::string& uri, const Setting& s);
// Sets every setting on the plugin's ports.
void ApplyToPorts(World& world, Plugin& plugin, const Case& c);

// The effect driven through the library's exports like the qortech tool:
// settings before Init and again after it when Init discarded them, calls of
// GetInputBlockSize frames (or `chunk` when any count is accepted), input ids
// 0..inputs-1, outputs 0..outputs-1.
std::vector<std::vector<float>> LibraryRun(const Case& c, const std::vector<std::vector<float>>& in,
                                           std::uint32_t chunk = 4096);
// Frames the plugin's FIFO adds: its latency port less the effect's own delay
// from the hosts' latency table, read after a run with the case's settings.
std::uint32_t FifoFrames(const Case& c, Plugin& plugin);

// A test programme: each channel its own mix of tones, bass and noise bursts.
std::vector<std::vector<float>> Programme(std::uint32_t channels, std::size_t frames);

} // namespace lv2test
