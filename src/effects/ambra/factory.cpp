// Registry hook: constructs the effect once it exists in this build.
#include "framework/registry.hpp"

namespace qortech {

bool ConstructAmbra(IQorDSP** out)
{
    *out = nullptr;
    return false;
}

} // namespace qortech
