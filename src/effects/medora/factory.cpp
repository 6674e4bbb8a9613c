// Registry hook: constructs the effect (no engine to create, so only a lack
// of memory can refuse it).
#include "effects/medora/medora_effect.hpp"
#include "framework/registry.hpp"

namespace qortech {

bool ConstructMedora(IQorDSP** out) { return ConstructEffect<QorTech_Medora>(out); }

} // namespace qortech
