// Registry hook: constructs the effect.
#include "effects/ambra/ambra_effect.hpp"
#include "framework/registry.hpp"

namespace qortech {

bool ConstructAmbra(IQorDSP** out) { return ConstructEffect<QorTech_AMBR>(out); }

} // namespace qortech
