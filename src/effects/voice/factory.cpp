// Registry hook: constructs the effect once it exists in this build.
#include "framework/registry.hpp"

namespace qortech {

bool ConstructParloPlus(IQorDSP** out)
{
    *out = nullptr;
    return false;
}

bool ConstructAecNr(IQorDSP** out)
{
    *out = nullptr;
    return false;
}

} // namespace qortech
