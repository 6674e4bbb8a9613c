// Registry hook for the Rondix Headphone effect.
#include "effects/rondix/rondix_effect.hpp"
#include "framework/registry.hpp"

namespace qortech {

bool ConstructRondixHeadphone(IQorDSP** out) { return ConstructEffect<QorTech_RXHP>(out); }

} // namespace qortech
