// The parametric equaliser designer: a configured number of bands, each a
// peaking section (enabled) or a flat one (disabled), with four controls per
// band: control i is field i % 4 of band i / 4 (0 Enable, 1 Frequency,
// 2 Gain, 3 Q Factor), named "DSGN-Peq Band %d ..." with the 0-based band.
//
// Settings are stored as given; Design bounds them to what stays stable in
// single precision: the frequency to at least the control's 20 Hz and at
// most half the rate less 1 % (a band beyond half the rate less 1 Hz is
// flat, its gain 0); the gain to the control's +-12 dB; q to at most the
// control's 16 and at least 4 f / (1.5 rate) + 0.02, which keeps the
// bandwidth below half the rate.
//
// Results: kQorOk; kQorInvalid for a negative index, an unknown property
// id, any enumeration entry, an unknown sample format, a null pointer or a
// sample rate below 2; kQorOutOfRange for a band that does not exist or a
// buffer too small; kQorNoBands for Design without bands.
#pragma once

#include "designers/designer.hpp"

#include <cstdint>
#include <vector>

namespace qortech {

// The construction configuration, three words in this order.
struct PeqDesignerConfig {
    uint32_t bandCount = 0;
    uint32_t group = 0;        // group of the controls (property 3)
    uint32_t perBandGroup = 0; // non-zero: band b's controls are in group + b
};

class QorTechUtilityDesignerPeq : public IQorTechUtilityDesigner {
public:
    explicit QorTechUtilityDesignerPeq(const PeqDesignerConfig& config);

    void SetClient(IQorTechUtilityDesignerClient* client) override;
    int32_t Design(SampleFormat format, uint32_t sampleRate, void* out, uint32_t* size) override;
    int32_t GetControlCount() override;
    int32_t GetControlProperty(int32_t index, int32_t propertyId, PropertyValue* out) override;
    int32_t GetControlEnumEntry(int32_t index, int32_t entry, EnumEntry* out) override;
    int32_t SetControlValue(int32_t index, const PropertyValue* value) override;
    int32_t GetControlValue(int32_t index, PropertyValue* out) override;
    int32_t ApplyDefaults() override;

    // One band as stored (20 bytes).
    struct Band {
        uint32_t kind = kFlat;
        float frequency = 1000.0f; // Hz
        float q = 1.0f;
        float gain = 0.0f;     // dB
        uint32_t polarity = 0; // non-zero negates b0, b1 and b2 (no control sets it)
    };
    static constexpr uint32_t kPeaking = 0; // enabled band
    static constexpr uint32_t kFlat = 9;    // disabled band

    // The band as Design uses it at sampleRate (at least 2).
    static Band BoundBand(const Band& band, uint32_t sampleRate);

private:
    // kQorOk and the band and field of a control index, or the error (for
    // a null arg, the call's value or out-pointer, after the index).
    int32_t Locate(int32_t index, const void* arg, Band** band, int32_t* field);

    std::vector<Band> bands_;
    IQorTechUtilityDesignerClient* client_ = nullptr;
    PeqDesignerConfig config_;
};
static_assert(sizeof(QorTechUtilityDesignerPeq::Band) == 20, "a PEQ band is 20 bytes");

} // namespace qortech
