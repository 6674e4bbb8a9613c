// The one "Process Enable" parameter each voice effect publishes: a row on
// its enable word (any non-zero value enables; it reads back 1 or 0; the
// list answers its count even for a null list pointer).
#pragma once

#include "framework/param_table.hpp"

#include <cstdint>

namespace qortech::voice {

constexpr ParamRow<uint32_t> EnableRow(const char* name)
{
    return NumericParam<uint32_t>(
        name, QOR_UNIT_INTEGER, 0, 1, 0, [](uint32_t& enable, int32_t v) { enable = v != 0 ? 1u : 0u; },
        [](const uint32_t& enable) { return enable != 0 ? 1 : 0; });
}

} // namespace qortech::voice
