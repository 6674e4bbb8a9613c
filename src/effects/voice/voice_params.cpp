/*
 * Answers list, set and get requests for a single on/off parameter described by the caller's
 * ParamDesc; a name that does not match returns false and leaves the enable word or the output
 * value untouched.
 */
#include "effects/voice/voice_params.hpp"

#include "framework/params.hpp"

namespace qortech::voice {

size_t ListEnableParameter(const ParamDesc& desc, const ParamDesc** list)
{
    if (list)
        *list = &desc;
    return 1;
}

bool SetEnableParameter(const ParamDesc& desc, const char* name, int32_t value, uint32_t& enable)
{
    if (!NamesEqual(name, desc.name))
        return false;
    enable = value != 0 ? 1u : 0u;
    return true;
}

bool GetEnableParameter(const ParamDesc& desc, const char* name, uint32_t enable, int32_t* value)
{
    if (!NamesEqual(name, desc.name))
        return false;
    *value = enable != 0 ? 1 : 0;
    return true;
}

} // namespace qortech::voice
