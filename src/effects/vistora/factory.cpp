// Registry hook: constructs the effect.
#include "effects/vistora/vistora_effect.hpp"
#include "framework/registry.hpp"

namespace qortech {

bool ConstructVistora(IQorDSP** out) { return ConstructEffect<QorTech_VSTR>(out); }

} // namespace qortech
