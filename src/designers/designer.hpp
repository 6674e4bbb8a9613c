// The filter-designer interfaces. A designer owns the settings of one filter
// as controls (the property model of the tuning utility) and turns them into
// coefficients on request; a utility attaches designers after its own
// controls, and the client it registers (the utility subclass that owns the
// designers) is told of every change and asks for fresh coefficients.
#pragma once

#include "utility/utility.hpp"

#include <cstdint>

namespace qortech {

class IQorTechUtilityDesignerClient;

// Results: kQorOk; kQorInvalid for an unknown property id, entry or sample
// format; kQorOutOfRange for an index beyond the designer's controls or a
// buffer too small; kQorNoBands for Design without bands. Indices are signed:
// a negative index or entry number is kQorInvalid.
class IQorTechUtilityDesigner {
public:
    virtual ~IQorTechUtilityDesigner() = default;
    // The client is not owned; null detaches it.
    virtual void SetClient(IQorTechUtilityDesignerClient* client) = 0;
    // Coefficients for format and sampleRate into out (*size bytes). With a
    // null out, only the required size is stored into *size; a *size below
    // it gives kQorOutOfRange and leaves out untouched. Floating-point
    // output: 5 floats {b0, b1, b2, c1, c2} per second-order section
    // (c1 = -a1, c2 = -a2), then one output gain: the BiquadCascade layout.
    virtual int32_t Design(SampleFormat format, uint32_t sampleRate, void* out, uint32_t* size) = 0;
    virtual int32_t GetControlCount() = 0;
    // Fills out and then lets the client adjust it (OnDesignerProperty).
    virtual int32_t GetControlProperty(int32_t index, int32_t propertyId, PropertyValue* out) = 0;
    virtual int32_t GetControlEnumEntry(int32_t index, int32_t entry, EnumEntry* out) = 0;
    // Notifies the client (OnDesignerChanged) after every successful change.
    virtual int32_t SetControlValue(int32_t index, const PropertyValue* value) = 0;
    virtual int32_t GetControlValue(int32_t index, PropertyValue* out) = 0;
    // Sets every control to its default property; the result of the last set.
    virtual int32_t ApplyDefaults() = 0;
};

class IQorTechUtilityDesignerClient {
public:
    virtual ~IQorTechUtilityDesignerClient() = default;
    // Called with each property value a designer has just produced; the
    // client may rewrite it (a name prefix, a different minimum).
    virtual void OnDesignerProperty(IQorTechUtilityDesigner* designer, int32_t index, int32_t propertyId,
                                    PropertyValue* value) = 0;
    // Called after each successful control change of designer.
    virtual void OnDesignerChanged(IQorTechUtilityDesigner* designer) = 0;
};

// ApplyDefaults of the designers: every control index in order whose
// default property can be read is set to it; the result of the last set
// (kQorOk when none was set).
int32_t ApplyControlDefaults(IQorTechUtilityDesigner& designer);

} // namespace qortech
