/*
 * Constructs a QorTech_HL through ConstructEffect and returns its bool result.
 */
#include "effects/hardlimiter/hardlimiter_effect.hpp"
#include "framework/registry.hpp"

namespace qortech {

bool ConstructHardLimiter(IQorDSP** out) { return ConstructEffect<QorTech_HL>(out); }

} // namespace qortech
