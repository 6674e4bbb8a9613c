// Registry hook: constructs the effect.
#include "effects/vistora/qortech_vstr.hpp"
#include "framework/registry.hpp"

namespace qortech {

bool ConstructVistora(IQorDSP** out) { return ConstructEffect<QorTech_VSTR>(out); }

} // namespace qortech
