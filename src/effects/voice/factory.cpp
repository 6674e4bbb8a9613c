/*
 * Defines the construction entry points of two voice effects, each a thin forward to the shared
 * ConstructEffect template.
 */
#include "effects/voice/aec_nr_effect.hpp"
#include "effects/voice/parlo_plus_effect.hpp"
#include "framework/registry.hpp"

namespace qortech {

bool ConstructParloPlus(IQorDSP** out) { return ConstructEffect<QorTech_ParloPlus>(out); }

bool ConstructAecNr(IQorDSP** out) { return ConstructEffect<QorTech_AECNR>(out); }

} // namespace qortech
