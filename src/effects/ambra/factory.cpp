// Registry hook: constructs the effect.
#include "effects/ambra/qortech_ambr.hpp"
#include "framework/registry.hpp"

namespace qortech {

bool ConstructAmbra(IQorDSP** out) { return ConstructEffect<QorTech_AMBR>(out); }

} // namespace qortech
