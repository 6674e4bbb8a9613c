// The high-pass/low-pass designer: one Butterworth filter of selectable
// order, a cascade of second-order sections with the first-order section of
// an odd order in front. Its owner chooses at construction whether it is a
// high- or low-pass, whether the enable control is offered and whether the
// order is fixed at the configured maximum.
//
// Controls: Enable (unless hidden), Frequency, Order, named "DSGN-HPF ..."
// or "DSGN-LPF ...". Settings are stored as given; Design uses an order
// clamped to the configured maximum (0 designs no sections) and a frequency
// of at most half the rate less 1 %.
//
// Floating-point Design fills the client's whole buffer with a neutral
// cascade first ({1, 0, 0, 0, 0} per complete section, 1.0 as the last
// float and at the gain position), so a client that runs more sections than
// were designed still passes the signal; a disabled filter leaves it so.
//
// Results: kQorOk; kQorInvalid for a negative or unknown control index, an
// unknown property id, any enumeration entry, an unknown sample format or a
// null pointer; kQorOutOfRange for a buffer too small or a frequency the
// cascade cannot take (not above 0 and below half the rate).
#pragma once

#include "designers/designer.hpp"

#include <cstdint>

namespace qortech {

inline constexpr uint32_t kHpfLpfFixedOrder = 0x0001; // flags byte 0: Design uses the maximum order
inline constexpr uint32_t kHpfLpfHideEnable = 0x0100; // flags byte 1: no enable control
inline constexpr uint32_t kHpfLpfLowPass = 1;         // kind; any other value is a high-pass

// The construction configuration, seven words in this order.
struct HpfLpfDesignerConfig {
    uint32_t maxOrder = 0; // also the fixed order
    uint32_t flags = 0;    // kHpfLpfFixedOrder, kHpfLpfHideEnable (bytes 2-3 are not read)
    uint32_t kind = 0;
    uint32_t group = 0; // group of the controls (property 3)
    uint32_t minFrequency = 0;
    uint32_t maxFrequency = 0;
    uint32_t defaultFrequency = 0; // also the initial frequency
};

class QorTechUtilityDesignerHpfLpf : public IQorTechUtilityDesigner {
public:
    explicit QorTechUtilityDesignerHpfLpf(const HpfLpfDesignerConfig& config);

    void SetClient(IQorTechUtilityDesignerClient* client) override;
    int32_t Design(SampleFormat format, uint32_t sampleRate, void* out, uint32_t* size) override;
    int32_t GetControlCount() override;
    int32_t GetControlProperty(int32_t index, int32_t propertyId, PropertyValue* out) override;
    int32_t GetControlEnumEntry(int32_t index, int32_t entry, EnumEntry* out) override;
    int32_t SetControlValue(int32_t index, const PropertyValue* value) override;
    int32_t GetControlValue(int32_t index, PropertyValue* out) override;
    int32_t ApplyDefaults() override;

    struct Settings {
        uint32_t enable = 1; // non-zero: on
        uint32_t frequency = 0;
        uint32_t order = 0;
    };

    // What Design uses: the order (fixed or clamped) and the bounded frequency.
    uint32_t DesignOrder() const;
    static uint32_t BoundFrequency(uint32_t frequency, uint32_t sampleRate);

private:
    enum Key : int32_t { kEnable = 0, kFrequency = 1, kOrder = 2, kNone = -1 };
    // The control a (signed) index addresses, or kNone.
    Key KeyOf(int32_t index) const;
    bool EnableHidden() const { return (config_.flags >> 8 & 0xffu) != 0; }
    bool LowPass() const { return config_.kind == kHpfLpfLowPass; }

    Settings settings_;
    IQorTechUtilityDesignerClient* client_ = nullptr;
    HpfLpfDesignerConfig config_;
};

} // namespace qortech
