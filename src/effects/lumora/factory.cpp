// Registry hook: constructs the effect once it exists in this build.
#include "framework/registry.hpp"

namespace qortech {

bool ConstructLumora(IQorDSP** out)
{
    *out = nullptr;
    return false;
}

} // namespace qortech
