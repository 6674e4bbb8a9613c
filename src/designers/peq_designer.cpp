/*
 * Holds a row of equaliser bands and turns them into one cascade with a section per band. Controls
 * are numbered band by band, four fields each, and Locate translates an index for the property,
 * get and set methods alike. Settings are stored as given and the client is told of each change;
 * BoundBand derives usable values from a copy each time Design runs. Design must see a rate of at
 * least 2 before it calls BoundBand, whose arithmetic relies on that.
 */
#include "designers/peq_designer.hpp"

#include "designers/cascade_buffer.hpp"
#include "designers/coefficient_output.hpp"
#include "designers/filter_design.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace qortech {

namespace {

// A control index is band x 4 + field, so index 6 is the gain of band 1.
constexpr int32_t kFieldsPerBand = 4;

// The values are both the position within a band's controls and the row in kFields; a change of
// order renumbers the controls.
enum Field : int32_t { kEnable = 0, kFrequency = 1, kGain = 2, kQ = 3 };

// The control description of one band field; Int fields keep whole numbers.
struct FieldSpec {
    // label and name are printf formats taking one int, the zero-based band number.
    const char* label;
    const char* name;
    bool isFloat;
    float minimum, maximum, step, defaultValue;
    int32_t flags;
};

// Some limits also shape the filter: BoundBand applies the frequency minimum, both gain limits and
// the Q maximum. The frequency maximum and Q minimum are only reported to the host.
constexpr FieldSpec kFields[kFieldsPerBand] = {
    {"PEQ Band %d Enable", "DSGN-Peq Band %d Enable", false, 0.0f, 1.0f, 1.0f, 0.0f, kControlFlagSwitch},
    {"PEQ Band %d Frequency", "DSGN-Peq Band %d Frequency", false, 20.0f, 20000.0f, 1.0f, 200.0f,
     kControlFlagFrequency},
    {"PEQ Band %d Gain", "DSGN-Peq Band %d Gain", true, -12.0f, 12.0f, 0.1f, 0.0f, kControlFlagDecibel},
    {"PEQ Band %d Q Factor", "DSGN-Peq Band %d Q Factor", true, 0.25f, 16.0f, 0.01f, 1.0f, 0},
};

PropertyValue FieldValue(const FieldSpec& desc, float value)
{
    return desc.isFloat ? PropertyValue::Float(value) : PropertyValue::Int(static_cast<int32_t>(value));
}

// Toward zero, saturating (a frequency stored from any i32 reads back).
int32_t TruncToInt(float x)
{
    if (std::isnan(x))
        return 0;
    // 2^31 is exact as a float while the largest int32 is not, hence the comparison with >=.
    // Converting a float outside the int32 range is undefined, so both ends are caught before the
    // cast.
    if (x >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    if (x < -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

} // namespace

QorTechUtilityDesignerPeq::QorTechUtilityDesignerPeq(const PeqDesignerConfig& config)
    : bands_(config.bandCount), config_(config)
{}

void QorTechUtilityDesignerPeq::SetClient(IQorTechUtilityDesignerClient* client) { client_ = client; }

int32_t QorTechUtilityDesignerPeq::GetControlCount()
{
    // Multiplied in 64 bits and then capped, since a large band count could exceed what a signed
    // index can address.
    const uint64_t count = kFieldsPerBand * static_cast<uint64_t>(bands_.size());
    return static_cast<int32_t>(std::min<uint64_t>(count, std::numeric_limits<int32_t>::max()));
}

// Shared check of the control methods; band and field are written only on success. A null arg is
// tested last, so an index beyond the bands gives kQorOutOfRange even when arg is null too.
int32_t QorTechUtilityDesignerPeq::Locate(int32_t index, const void* arg, Band** band, int32_t* field)
{
    if (index < 0)
        return kQorInvalid; // index / 4 and index % 4 would point before the bands
    const auto b = static_cast<size_t>(index / kFieldsPerBand);
    if (b >= bands_.size())
        return kQorOutOfRange;
    if (!arg)
        return kQorInvalid;
    *band = &bands_[b];
    *field = index % kFieldsPerBand;
    return kQorOk;
}

int32_t QorTechUtilityDesignerPeq::GetControlProperty(int32_t index, int32_t propertyId, PropertyValue* out)
{
    Band* band = nullptr;
    int32_t field = 0;
    if (const int32_t r = Locate(index, out, &band, &field); r != kQorOk)
        return r;
    const FieldSpec& desc = kFields[field];
    const int32_t b = index / kFieldsPerBand;
    // Ample for the longest name: 24 fixed characters plus at most 9 digits for the band, as b
    // cannot exceed 2^31 / 4.
    char text[64];
    switch (propertyId) {
    case kPropLabel:
    case kPropName:
        std::snprintf(text, sizeof text, propertyId == kPropLabel ? desc.label : desc.name, b);
        out->SetString(text);
        break;
    case kPropFlags: out->SetInt(desc.flags); break;
    case kPropGroup:
        // With per-band groups, band 2 of a designer whose group is 10 reports group 12; otherwise
        // all bands share group 10.
        out->SetInt(static_cast<int32_t>(config_.group + (config_.perBandGroup ? static_cast<uint32_t>(b) : 0u)));
        break;
    case kPropMinimum: *out = FieldValue(desc, desc.minimum); break;
    case kPropMaximum: *out = FieldValue(desc, desc.maximum); break;
    case kPropStep: *out = FieldValue(desc, desc.step); break;
    case kPropDefault: *out = FieldValue(desc, desc.defaultValue); break;
    default: return kQorInvalid; // the enum count too: no field is an enumeration
    }
    if (client_)
        client_->OnDesignerProperty(this, index, propertyId, out);
    return kQorOk;
}

int32_t QorTechUtilityDesignerPeq::GetControlEnumEntry(int32_t, int32_t, EnumEntry*) { return kQorInvalid; }

int32_t QorTechUtilityDesignerPeq::SetControlValue(int32_t index, const PropertyValue* value)
{
    Band* band = nullptr;
    int32_t field = 0;
    if (const int32_t r = Locate(index, value, &band, &field); r != kQorOk)
        return r;
    // Stored as given: Design bounds what it uses.
    switch (field) {
    case kEnable: band->kind = value->AsInt() != 0 ? kPeaking : kFlat; break;
    // A float holds whole numbers exactly up to 2^24, far above any audio frequency; larger values
    // may be rounded.
    case kFrequency: band->frequency = static_cast<float>(value->AsInt()); break;
    case kGain: band->gain = value->AsFloat(); break;
    default: band->q = value->AsFloat(); break;
    }
    // The band is already updated, so the client may call Design from within this callback.
    if (client_)
        client_->OnDesignerChanged(this);
    return kQorOk;
}

int32_t QorTechUtilityDesignerPeq::GetControlValue(int32_t index, PropertyValue* out)
{
    Band* band = nullptr;
    int32_t field = 0;
    if (const int32_t r = Locate(index, out, &band, &field); r != kQorOk)
        return r;
    switch (field) {
    case kEnable: out->SetInt(band->kind == kPeaking ? 1 : 0); break;
    // Adding one half before truncating rounds a positive frequency to the nearest whole number:
    // 999.7 reads as 1000 and 200 stays 200.
    case kFrequency: out->SetInt(TruncToInt(band->frequency + 0.5f)); break;
    case kGain: out->SetFloat(band->gain); break;
    default: out->SetFloat(band->q); break;
    }
    return kQorOk;
}

// Notifies the client once per control, four times per band. Unless the client rewrites the
// defaults, every band ends up disabled at 200 Hz, 0 dB and Q 1.
int32_t QorTechUtilityDesignerPeq::ApplyDefaults() { return ApplyControlDefaults(*this); }

// Works on a copy, so a band limited at a low rate regains its stored frequency at a higher one.
// sampleRate must be at least 2: for 0 or 1 the unsigned subtraction below would wrap to a huge
// limit.
QorTechUtilityDesignerPeq::Band QorTechUtilityDesignerPeq::BoundBand(const Band& band, uint32_t sampleRate)
{
    Band b = band;
    const FieldSpec& fs = kFields[kFrequency];
    const FieldSpec& gs = kFields[kGain];
    // Written so that NaN takes the neutral value: 20 Hz, 0 dB, the q floor.
    if (!(b.frequency >= fs.minimum))
        b.frequency = fs.minimum;
    b.gain = std::isnan(b.gain) ? 0.0f : std::clamp(b.gain, gs.minimum, gs.maximum);
    // A band beyond half the rate less 1 Hz is flat. Every band sits at most
    // at half the rate less 1 % (as the high/low-pass designer bounds its
    // corner): nearer to it, a pole of the section comes within float
    // rounding of z = -1.
    const uint32_t beyond = sampleRate / 2 - 1;
    // The band stays a peaking one, but at 0 dB its numerator equals its denominator and the
    // signal passes unchanged. At 48 kHz this concerns frequencies above 23999 Hz.
    if (b.frequency > static_cast<float>(beyond))
        b.gain = 0.0f;
    // At 48 kHz the limit is 23760 Hz. Below a rate of 200 the 1 % term is 0 in integer division,
    // and beyond keeps the band under half the rate instead.
    b.frequency = std::min(b.frequency, static_cast<float>(std::min(beyond, sampleRate / 2 - sampleRate / 200)));
    if (!(b.frequency > 0.0f))
        b.kind = kFlat; // no room below half the rate (rates 2 and 3)
    // Keeps w0 / (3 q), the tangent's argument in the peaking design, below pi / 4 and so well
    // away from the pole at pi / 2. At 12 kHz and 48 kHz the floor is 0.687 and the argument
    // 0.762.
    const float qFloor = 4.0f * b.frequency / (1.5f * static_cast<float>(sampleRate)) + 0.02f;
    if (!(b.q >= qFloor))
        b.q = qFloor;
    b.q = std::min(b.q, kFields[kQ].maximum); // keeps the poles off the unit circle in single precision
    // Comes after the last change of kind, so every band that is not peaking leaves with 0 dB and
    // Design gives it a section of {1, 0, 0, 0, 0}.
    if (b.kind != kPeaking)
        b.gain = 0.0f;
    return b;
}

int32_t QorTechUtilityDesignerPeq::Design(SampleFormat format, uint32_t sampleRate, void* out, uint32_t* size)
{
    if (bands_.empty())
        return kQorNoBands;
    if (!size)
        return kQorInvalid;
    const CoefficientFormat layout = CoefficientFormatOf(format);
    if (layout == CoefficientFormat::kUnknown)
        return kQorInvalid;
    // All bands count, enabled or not, so the size depends only on format and band count: 5 bands
    // take 104 bytes as floats, 128 as 32-bit words and 64 as 16-bit words.
    const uint64_t required = CoefficientBytes(layout, bands_.size());
    if (required > std::numeric_limits<uint32_t>::max())
        return kQorOutOfRange;
    // The size query comes before the rate check and thus works without a rate.
    if (!out) {
        *size = static_cast<uint32_t>(required);
        return kQorOk;
    }
    // No rate yet (a client applying defaults before it was prepared).
    if (sampleRate < 2)
        return kQorInvalid;
    if (*size < required)
        return kQorOutOfRange;
    // Every band is checked before out is touched, so a refusal leaves the caller's old
    // coefficients whole.
    for (const Band& band : bands_)
        if (!(BoundBand(band, sampleRate).frequency < static_cast<float>(sampleRate) / 2.0f))
            return kQorOutOfRange;

    CascadeBuffer cascade(kSectionFloats * bands_.size() + 1);
    float* section = cascade.data();
    for (const Band& band : bands_) {
        const Band b = BoundBand(band, sampleRate);
        if (b.kind == kPeaking)
            DesignBilinearPeakingSection(b.frequency, b.q, b.gain, sampleRate, section);
        else
            DesignGainSection(b.gain, section);
        // Inverts the band's output by negating b0, b1 and b2 only; negating c1 and c2 as well
        // would move the poles. Two inverted bands cancel each other.
        if (b.polarity != 0)
            for (size_t i = 0; i < 3; ++i)
                section[i] = -section[i];
        section += kSectionFloats;
    }
    *section = 1.0f; // output gain
    // Only the required bytes are written; any remainder of a larger buffer keeps its contents,
    // unlike in the high/low-pass designer.
    if (layout == CoefficientFormat::kFloat32)
        std::memcpy(out, cascade.data(), sizeof(float) * cascade.size());
    else
        WriteFixedPointCascade(cascade.data(), static_cast<uint32_t>(bands_.size()), layout, out);
    return kQorOk;
}

} // namespace qortech
