// Registry hook: constructs the effect, or reports why it could not.
#include "effects/lumora/qortech_lumora.hpp"
#include "framework/registry.hpp"

namespace qortech {

bool ConstructLumora(IQorDSP** out)
{
    std::unique_ptr<QorLumora3DUtility> utility;
    try {
        utility = std::make_unique<QorLumora3DUtility>();
    } catch (...) {
        *out = nullptr;
        return false;
    }
    return QorTech_Lumora::Construct(std::move(utility), out);
}

} // namespace qortech
