/*
 * Resets a designer through its own interface, so the client can adjust each default before it is
 * set and hears of each change.
 */
#include "designers/designer.hpp"

namespace qortech {

int32_t ApplyControlDefaults(IQorTechUtilityDesigner& designer)
{
    int32_t result = kQorOk;
    const int32_t count = designer.GetControlCount();
    for (int32_t i = 0; i < count; ++i) {
        PropertyValue def;
        if (designer.GetControlProperty(i, kPropDefault, &def) == kQorOk)
            result = designer.SetControlValue(i, &def);
    }
    return result;
}

} // namespace qortech
