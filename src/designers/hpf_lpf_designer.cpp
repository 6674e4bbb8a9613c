/*
 * Holds the settings of one high- or low-pass filter and turns them into a coefficient cascade on
 * request. Control indices pass through KeyOf, which hides the shift caused by a missing enable
 * control. Setters store raw values and notify the client; limits are applied only when Design
 * runs, so a stored setting survives a change of rate. Design first answers size queries, then
 * computes the cascade in a temporary buffer and copies or converts it into the caller's memory.
 */
#include "designers/hpf_lpf_designer.hpp"

#include "designers/cascade_buffer.hpp"
#include "designers/coefficient_output.hpp"
#include "designers/filter_design.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace qortech {

namespace {

// Labels and names by control, high-pass row first.
constexpr const char* kLabels[2][3] = {{"HPF Enable", "HPF Frequency", "HPF Order"},
                                       {"LPF Enable", "LPF Frequency", "LPF Order"}};
constexpr const char* kNames[2][3] = {{"DSGN-HPF Enable", "DSGN-HPF Frequency", "DSGN-HPF Order"},
                                      {"DSGN-LPF Enable", "DSGN-LPF Frequency", "DSGN-LPF Order"}};
constexpr int32_t kDefaultOrder = 2;

// Keeps the bit pattern: words of 2^31 and above come out negative, and the cast back in
// SetControlValue restores them.
int32_t AsInt(uint32_t word) { return static_cast<int32_t>(word); }

// index counts floats, not bytes. Copying the bytes avoids assuming that the caller's untyped
// buffer is aligned for float.
void PutFloat(unsigned char* bytes, size_t index, float value)
{
    std::memcpy(bytes + sizeof value * index, &value, sizeof value);
}

} // namespace

// The filter starts enabled, at the configured default frequency. The order starts at 2, or lower
// if maxOrder is lower, so maxOrder 1 starts at 1.
QorTechUtilityDesignerHpfLpf::QorTechUtilityDesignerHpfLpf(const HpfLpfDesignerConfig& config) : config_(config)
{
    settings_.frequency = config.defaultFrequency;
    settings_.order = std::min<uint32_t>(config.maxOrder, kDefaultOrder);
}

// The pointer is used by later property reads and control changes, so a client must detach itself
// before it is destroyed.
void QorTechUtilityDesignerHpfLpf::SetClient(IQorTechUtilityDesignerClient* client) { client_ = client; }

int32_t QorTechUtilityDesignerHpfLpf::GetControlCount() { return EnableHidden() ? 2 : 3; }

QorTechUtilityDesignerHpfLpf::Key QorTechUtilityDesignerHpfLpf::KeyOf(int32_t index) const
{
    if (index < 0 || index > kOrder)
        return kNone; // a hidden enable must not make index -1 the enable control
    // With the enable control hidden, index 0 is the frequency, 1 the order, and 2 maps to 3 and
    // is rejected. The range test above also keeps index + 1 from overflowing.
    const int32_t k = EnableHidden() ? index + 1 : index;
    return k <= kOrder ? static_cast<Key>(k) : kNone;
}

int32_t QorTechUtilityDesignerHpfLpf::GetControlProperty(int32_t index, int32_t propertyId, PropertyValue* out)
{
    const Key k = KeyOf(index);
    if (k == kNone || !out)
        return kQorInvalid;
    // Minimum, maximum, default and flags of the three controls; steps are 1.
    const int32_t limits[3][4] = {{0, 1, 1, kControlFlagSwitch},
                                  {AsInt(config_.minFrequency), AsInt(config_.maxFrequency),
                                   AsInt(config_.defaultFrequency), kControlFlagFrequency},
                                  {1, AsInt(config_.maxOrder), kDefaultOrder, 0}};
    // Columns are minimum, maximum, default, flags; the rows follow the values of Key, so
    // reordering either one breaks the lookup.
    const int32_t* row = limits[k];
    switch (propertyId) {
    case kPropLabel: out->SetString(kLabels[LowPass()][k]); break;
    case kPropName: out->SetString(kNames[LowPass()][k]); break;
    case kPropFlags: out->SetInt(row[3]); break;
    case kPropGroup: out->SetInt(AsInt(config_.group)); break;
    case kPropMinimum: out->SetInt(row[0]); break;
    case kPropMaximum: out->SetInt(row[1]); break;
    case kPropStep: out->SetInt(1); break;
    case kPropDefault: out->SetInt(row[2]); break;
    default: return kQorInvalid;
    }
    // The client gets the caller's index, not the key, so with a hidden enable it sees 0 for the
    // frequency. An unknown property returns before this call.
    if (client_)
        client_->OnDesignerProperty(this, index, propertyId, out);
    return kQorOk;
}

int32_t QorTechUtilityDesignerHpfLpf::GetControlEnumEntry(int32_t, int32_t, EnumEntry*) { return kQorInvalid; }

int32_t QorTechUtilityDesignerHpfLpf::SetControlValue(int32_t index, const PropertyValue* value)
{
    const Key k = KeyOf(index);
    if (k == kNone || !value)
        return kQorInvalid;
    // Stored as given: Design bounds what it uses.
    const auto v = static_cast<uint32_t>(value->AsInt());
    switch (k) {
    case kEnable: settings_.enable = v != 0 ? 1 : 0; break;
    case kFrequency: settings_.frequency = v; break;
    default: settings_.order = v; break;
    }
    // Notified after the store, so a client that calls Design from the callback gets the new
    // value. Setting an unchanged value notifies as well.
    if (client_)
        client_->OnDesignerChanged(this);
    return kQorOk;
}

// Reports the stored setting, which may differ from the bounded one that Design uses.
int32_t QorTechUtilityDesignerHpfLpf::GetControlValue(int32_t index, PropertyValue* out)
{
    const Key k = KeyOf(index);
    if (k == kNone || !out)
        return kQorInvalid;
    switch (k) {
    case kEnable: out->SetInt(settings_.enable != 0 ? 1 : 0); break;
    case kFrequency: out->SetInt(AsInt(settings_.frequency)); break;
    default: out->SetInt(AsInt(settings_.order)); break;
    }
    return kQorOk;
}

int32_t QorTechUtilityDesignerHpfLpf::ApplyDefaults() { return ApplyControlDefaults(*this); }

uint32_t QorTechUtilityDesignerHpfLpf::DesignOrder() const
{
    // Any bit set in the lowest flags byte fixes the order; the order control can still be set and
    // read, but has no effect on the design.
    if ((config_.flags & 0xffu) != 0)
        return config_.maxOrder;
    // An order above the maximum (a host's -1 included) is the maximum; 0
    // stays 0 and designs no sections.
    return std::min(settings_.order, config_.maxOrder);
}

uint32_t QorTechUtilityDesignerHpfLpf::BoundFrequency(uint32_t frequency, uint32_t sampleRate)
{
    // Integer arithmetic: 48000 gives a limit of 24000 - 240 = 23760 and 44100 gives 22050 - 220 =
    // 21830. There is no lower bound here, so a frequency of 0 passes through and is refused by
    // DesignButterworthCascade.
    return std::min(frequency, sampleRate / 2 - sampleRate / 200);
}

int32_t QorTechUtilityDesignerHpfLpf::Design(SampleFormat format, uint32_t sampleRate, void* out, uint32_t* size)
{
    if (!size)
        return kQorInvalid;
    const CoefficientFormat layout = CoefficientFormatOf(format);
    if (layout == CoefficientFormat::kUnknown)
        return kQorInvalid;
    const uint32_t order = DesignOrder();
    const uint64_t sections = ButterworthSections(order);
    // Order 4 has 2 sections: 44 bytes as floats, 56 as 32-bit words, 28 as 16-bit words.
    const uint64_t required = CoefficientBytes(layout, sections);
    if (required > std::numeric_limits<uint32_t>::max())
        return kQorOutOfRange;
    // Answered before the rate or frequency is looked at, so a client can ask for the size before
    // it knows its rate.
    if (!out) {
        *size = static_cast<uint32_t>(required);
        return kQorOk;
    }
    if (*size < required)
        return kQorOutOfRange;

    const ButterworthKind kind = LowPass() ? ButterworthKind::kLowPass : ButterworthKind::kHighPass;
    const auto frequency = static_cast<float>(BoundFrequency(settings_.frequency, sampleRate));
    // Designed aside, so a failed design never leaves half a cascade in out.
    CascadeBuffer cascade(ButterworthFloats(order));
    if (layout != CoefficientFormat::kFloat32) {
        // The enable setting is not consulted here.
        if (DesignButterworthCascade(kind, frequency, order, sampleRate, cascade.data(), cascade.size()) != kQorOk)
            return kQorOutOfRange;
        WriteFixedPointCascade(cascade.data(), static_cast<uint32_t>(sections), layout, out);
        return kQorOk;
    }

    // Neutral cascade over the whole buffer, whatever size the client has.
    auto* bytes = static_cast<unsigned char*>(out);
    const size_t floats = *size / sizeof(float);
    std::memset(out, 0, *size);
    // With order 2 and a 64-byte buffer there are 16 floats: ones go to 0, 5 and 10, then to 15 as
    // the last float. Index 5 is both the gain of a one-section cascade and the b0 of a second,
    // neutral section.
    for (size_t g = 0; g + kSectionFloats <= floats; g += kSectionFloats)
        PutFloat(bytes, g, 1.0f);
    // floats is at least 1 here, because even order 0 requires 4 bytes.
    PutFloat(bytes, floats - 1, 1.0f);
    PutFloat(bytes, kSectionFloats * sections, 1.0f); // the gain, also after a partial group
    if (settings_.enable == 0)
        return kQorOk;

    // On failure the error is returned while out keeps the neutral cascade. On success only the
    // designed floats are replaced, and the neutral sections behind them stay.
    const int32_t r = DesignButterworthCascade(kind, frequency, order, sampleRate, cascade.data(), cascade.size());
    if (r == kQorOk)
        std::memcpy(out, cascade.data(), sizeof(float) * cascade.size());
    return r;
}

} // namespace qortech
