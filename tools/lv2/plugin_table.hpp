// The plugins of the bundle, generated at build time with its Turtle files
// (plugin_table.cpp in the build tree); the list ends at a null uri.
#pragma once

#include "instance.hpp"

namespace qorlv2 {

extern const PluginRecord kPlugins[];

} // namespace qorlv2
