/*
 * Constructs the Subtera effect through the ConstructEffect template shared by effects.
 */
#include "effects/subtera/qortech_sbtr.hpp"
#include "framework/registry.hpp"

namespace qortech {

bool ConstructSubtera(IQorDSP** out) { return ConstructEffect<QorTech_SBTR>(out); }

} // namespace qortech
