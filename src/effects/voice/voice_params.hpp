// The one "Process Enable" parameter both voice effects publish.
#pragma once

#include <qortech64/qortech64.hpp>

#include <cstddef>
#include <cstdint>

namespace qortech::voice {

// The list is the single descriptor; the count is 1 even for a null list.
size_t ListEnableParameter(const ParamDesc& desc, const ParamDesc** list);
// Exact name only; any non-zero value enables.
bool SetEnableParameter(const ParamDesc& desc, const char* name, int32_t value, uint32_t& enable);
// Reads back 1 or 0.
bool GetEnableParameter(const ParamDesc& desc, const char* name, uint32_t enable, int32_t* value);

} // namespace qortech::voice
