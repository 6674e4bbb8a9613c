// The fixed registry of the nine effects behind the three exports.
#pragma once

#include <qortech64/qortech64.hpp>

#include <new>

namespace qortech {

// Constructs Effect; any failure to obtain memory during construction gives
// false and leaves *out null, so no exception reaches the host.
template <class Effect>
bool ConstructEffect(IQorDSP** out) noexcept
{
    try {
        *out = (new Effect())->Interface();
        return true;
    } catch (...) {
        *out = nullptr;
        return false;
    }
}

// One constructor per effect, defined in the effect's folder (factory.cpp):
// false with *out null while the effect is not part of this build.
bool ConstructAmbra(IQorDSP** out);
bool ConstructVistora(IQorDSP** out);
bool ConstructHardLimiter(IQorDSP** out);
bool ConstructRondixHeadphone(IQorDSP** out);
bool ConstructParloPlus(IQorDSP** out);
bool ConstructLumora(IQorDSP** out);
bool ConstructAecNr(IQorDSP** out);
bool ConstructMedora(IQorDSP** out);
bool ConstructSubtera(IQorDSP** out);

} // namespace qortech
