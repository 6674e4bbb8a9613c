/*
 * Presents a utility's indexed controls as named host parameters and runs its processing on the
 * front channel pair. UtilityParamList reads the control properties into descriptors, texts and
 * enumerated values, then finds a control by name and converts values with the descriptor's unit
 * and scale. descs_ and enumValues_ run parallel to the control indices, so a position returned by
 * Find is also the index given to the utility. QorUtilityEffect forwards its parameter calls to
 * that list, and BindUtility has to come first, since without a utility there is nothing to list,
 * set or prepare.
 */
#include "utility/adapter.hpp"

#include "framework/channels.hpp"
#include "framework/params.hpp"
#include "utility/versions.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qortech {

namespace {
// Far beyond any real list: bounds what a utility's counts can make the
// adapter walk.
constexpr int32_t kMaxControls = 1 << 16;
// Ends the entry loop in Build, which otherwise stops only when the utility returns something
// other than kQorOk.
constexpr int32_t kMaxEnumEntries = 1 << 12;

// Float to i32 toward zero, saturating; NaN gives 0.
int32_t TruncToInt(float x)
{
    if (!(x == x))
        return 0;
    // 2^31 is exact as a float, and the next float below it still fits an int32_t, so the cast is
    // reached only with values in range.
    if (x >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    if (x <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(x);
}

// Nearest integer (halves away from zero), saturating; NaN gives 0.
int32_t RoundToInt(float x) { return TruncToInt(std::round(x)); }

// The step as a divisor: a Float or Int step that is a positive finite
// number, else 1.
float StepOf(const PropertyValue* step)
{
    float s = 1.0f;
    if (step && step->type == kPropertyFloat)
        s = step->AsFloat();
    else if (step && step->type == kPropertyInt)
        s = static_cast<float>(step->AsInt());
    // The result divides defaults and limits and is inverted for the scale, so a zero or NaN step
    // must not get through. A step of 1 leaves values unscaled.
    return std::isfinite(s) && s > 0.0f ? s : 1.0f;
}

// A limit in host units: Float as trunc(value / step), Int as is.
bool LimitOf(const PropertyValue& v, float step, int32_t* out)
{
    // A Float limit of 12.0 with a step of 0.5 becomes 24. Any type other than Float or Int leaves
    // *out alone, and Build then falls back to 0 or 1.
    if (v.type == kPropertyFloat)
        *out = TruncToInt(v.AsFloat() / step);
    else if (v.type == kPropertyInt)
        *out = v.AsInt();
    else
        return false;
    return true;
}

// Writes the host integer into the first four payload bytes, keeping the type.
void SetPayload(PropertyValue* v, int32_t value) { std::memcpy(v->payload, &value, sizeof value); }
} // namespace

// ---- UtilityParamList ------------------------------------------------------

size_t UtilityParamList::AddText(std::string_view text)
{
    // texts_ holds pointers into the strings of store_, so store_ must be a container that does
    // not move its elements as it grows: a short string can keep its characters inside the string
    // object itself. Text beyond kQorTextMax is cut.
    store_.emplace_back(text.substr(0, std::min(text.size(), kQorTextMax)));
    texts_.push_back(store_.back().c_str());
    return texts_.size() - 1;
}

void UtilityParamList::BuildOnce(IQorTechUtility* utility)
{
    // An empty list counts as not built, so a utility that reported no controls is asked again on
    // the next call. Once filled, the list is kept even if a different utility is passed.
    if (descs_.empty() && utility)
        Build(*utility);
}

void UtilityParamList::Build(IQorTechUtility& u)
{
    // The descriptors remember text positions while the text list grows and
    // take the addresses once it is complete. Texts copied by an earlier
    // build stay in the store.
    struct Positions {
        size_t name;
        size_t firstValue;
    };
    // No position can reach this value, so an unset one fails the range tests in the last loop and
    // yields a null pointer.
    constexpr size_t kNone = static_cast<size_t>(-1);
    descs_.clear();
    enumValues_.clear();
    texts_.clear();
    std::vector<Positions> positions;

    // The clamp also turns a negative count into 0 before the casts to size_t, where it would
    // become an enormous reservation.
    const int32_t n = std::clamp(u.GetControlCount(), 0, kMaxControls);
    descs_.reserve(static_cast<size_t>(n));
    positions.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        ParamDesc d{};
        d.minimum = 0;
        d.maximum = 1;
        d.unit = QOR_UNIT_INTEGER;
        d.scale = 1.0f;
        Positions pos{kNone, kNone};
        std::vector<int32_t> values;

        PropertyValue v;
        // A control without a readable string name still gets its row, which keeps row numbers
        // equal to control indices. Its name ends up null and Find skips it.
        if (u.GetControlProperty(i, kPropName, &v) == kQorOk && v.type == kPropertyString)
            pos.name = AddText(v.Text());

        PropertyValue stepValue;
        const bool hasStep = u.GetControlProperty(i, kPropStep, &stepValue) == kQorOk;
        const float step = StepOf(hasStep ? &stepValue : nullptr);
        PropertyValue def;
        if (u.GetControlProperty(i, kPropDefault, &def) == kQorOk) {
            if (def.type == kPropertyFloat) {
                // The default is counted in steps: 1.5 with a step of 0.25 gives 6, and the scale
                // of 4 set below lets SetParameter turn 6 back into 1.5.
                d.defaultValue = TruncToInt(def.AsFloat() / step);
                // The comparison is exact, so only the float nearest 0.01 gets the percent unit
                // and a scale of exactly 100.
                if (step == 0.01f) {
                    d.unit = QOR_UNIT_PERCENT;
                    d.scale = 100.0f;
                } else {
                    d.unit = QOR_UNIT_SCALED;
                    d.scale = 1.0f / step;
                }
            } else if (def.type == kPropertyInt) {
                d.defaultValue = def.AsInt();
                PropertyValue flags;
                if (u.GetControlProperty(i, kPropFlags, &flags) == kQorOk && (flags.AsInt() & kControlFlagDecibel))
                    d.unit = QOR_UNIT_DECIBEL;
            }
        }

        PropertyValue count;
        if (u.GetControlProperty(i, kPropEnumCount, &count) == kQorOk && count.AsInt() != 0) {
            // The value strings are the entries that can be read, whatever
            // the stored count says.
            const int32_t wanted = d.defaultValue;
            bool matched = false;
            int32_t k = 0;
            EnumEntry entry;
            for (; k < kMaxEnumEntries && u.GetControlEnumEntry(i, k, &entry) == kQorOk; ++k) {
                const size_t p = AddText(entry.name.Text());
                values.push_back(entry.value);
                // Nothing else is added to texts_ while the entries are read, so they lie side by
                // side and the first position together with enumCount describes the whole run.
                if (k == 0)
                    pos.firstValue = p;
                // The default changes from an engine value to the position of the first entry that
                // holds it: with entries 10, 20, 30 and a default of 20 it becomes 1. The
                // comparison uses wanted because defaultValue is overwritten here, and matched
                // keeps a later duplicate from replacing the first hit.
                if (!matched && entry.value == wanted) {
                    d.defaultValue = k;
                    matched = true;
                }
            }
            d.unit = QOR_UNIT_ENUMERATED;
            d.enumCount = k;
            d.minimum = 0;
            // Three entries give the range 0 to 2; without a readable entry it is 0 to 0 instead
            // of ending at -1.
            d.maximum = std::max(k - 1, 0);
        } else {
            PropertyValue limit;
            if (!(u.GetControlProperty(i, kPropMinimum, &limit) == kQorOk && LimitOf(limit, step, &d.minimum)))
                d.minimum = 0;
            if (!(u.GetControlProperty(i, kPropMaximum, &limit) == kQorOk && LimitOf(limit, step, &d.maximum)))
                d.maximum = 1;
        }
        descs_.push_back(d);
        enumValues_.push_back(std::move(values));
        positions.push_back(pos);
    }

    // enumStrings points into the array of texts_ itself, so this pass must follow the last
    // AddText. Growing texts_ afterwards could move the array away from descriptors already handed
    // out.
    for (size_t j = 0; j < descs_.size(); ++j) {
        ParamDesc& d = descs_[j];
        d.name = positions[j].name < texts_.size() ? texts_[positions[j].name] : nullptr;
        d.enumStrings = d.unit == QOR_UNIT_ENUMERATED && d.enumCount > 0 && positions[j].firstValue < texts_.size()
                            ? texts_.data() + positions[j].firstValue
                            : nullptr;
    }
}

size_t UtilityParamList::GetDynamicParameters(IQorTechUtility* utility, const ParamDesc** out)
{
    BuildOnce(utility);
    // *out is left as it was when the list is empty, so a caller has to go by the returned count.
    if (out && !descs_.empty())
        *out = descs_.data();
    return descs_.size();
}

int32_t UtilityParamList::Find(const char* name) const
{
    if (!name)
        return -1;
    // Of several controls with the same name the lowest index wins; the others are listed but
    // cannot be reached by name.
    for (size_t i = 0; i < descs_.size(); ++i)
        if (descs_[i].name && NamesEqual(descs_[i].name, name))
            return static_cast<int32_t>(i);
    return -1;
}

// Shared first half of the numeric calls and GetParameterString: it resolves the name, checks that
// the control is of the kind the caller serves, and reads the current value. An enumerated control
// therefore refuses integer access, and a numeric one string access. *index is written only on
// success.
const ParamDesc* UtilityParamList::FindWithValue(IQorTechUtility* utility, const char* name, bool enumerated,
                                                 int32_t* index, PropertyValue* current) const
{
    const int32_t i = utility ? Find(name) : -1;
    if (i < 0 || (descs_[static_cast<size_t>(i)].unit == QOR_UNIT_ENUMERATED) != enumerated)
        return nullptr;
    if (utility->GetControlValue(i, current) != kQorOk)
        return nullptr;
    *index = i;
    return &descs_[static_cast<size_t>(i)];
}

bool UtilityParamList::SetParameter(IQorTechUtility* utility, const char* name, int32_t value) const
{
    int32_t i = 0;
    PropertyValue v;
    const ParamDesc* d = FindWithValue(utility, name, false, &i, &v);
    if (!d)
        return false;
    // The type of the value just read decides how the result is stored: with a scale of 100, a
    // host value of 25 becomes 0.25 in a Float, while an Int truncates it to 0.
    if (d->unit == QOR_UNIT_PERCENT || d->unit == QOR_UNIT_SCALED) {
        const float x = static_cast<float>(value) / d->scale;
        if (v.type == kPropertyFloat)
            v.SetFloat(x);
        else if (v.type == kPropertyInt)
            v.SetInt(TruncToInt(x));
    } else {
        SetPayload(&v, value);
    }
    bool othersChanged = false;
    return utility->SetControlValue(i, &v, &othersChanged) == kQorOk;
}

bool UtilityParamList::GetParameter(IQorTechUtility* utility, const char* name, int32_t* value) const
{
    int32_t i = 0;
    PropertyValue v;
    const ParamDesc* d = value ? FindWithValue(utility, name, false, &i, &v) : nullptr;
    if (!d)
        return false;
    // This multiplies by the scale that SetParameter divides by, so 0.25 with a scale of 100 reads
    // 25.
    if (d->unit == QOR_UNIT_PERCENT || d->unit == QOR_UNIT_SCALED) {
        // Nearest, not truncated: 0.53f * 100 is 52.999996.
        if (v.type == kPropertyFloat)
            *value = RoundToInt(v.AsFloat() * d->scale);
        else if (v.type == kPropertyInt)
            *value = RoundToInt(static_cast<float>(v.AsInt()) * d->scale);
    } else {
        *value = v.AsInt();
    }
    return true;
}

bool UtilityParamList::SetParameterString(IQorTechUtility* utility, const char* name, const char* value) const
{
    // The current value is not needed here, because a new Int is built from the matching entry, so
    // the lookup goes straight to Find.
    const int32_t i = utility && value ? Find(name) : -1;
    if (i < 0 || descs_[static_cast<size_t>(i)].unit != QOR_UNIT_ENUMERATED)
        return false;
    const ParamDesc& d = descs_[static_cast<size_t>(i)];
    const std::vector<int32_t>& values = enumValues_[static_cast<size_t>(i)];
    // One k serves both arrays, since Build added each entry's text and value in the same pass.
    for (size_t k = 0; k < values.size() && d.enumStrings; ++k) {
        if (!NamesEqual(d.enumStrings[k], value))
            continue;
        const PropertyValue v = PropertyValue::Int(values[k]);
        bool othersChanged = false;
        // A refused value does not end the search: a later entry with the same text is tried
        // before the call gives up.
        if (utility->SetControlValue(i, &v, &othersChanged) == kQorOk)
            return true;
    }
    return false;
}

bool UtilityParamList::GetParameterString(IQorTechUtility* utility, const char* name, const char** value) const
{
    if (!value)
        return false;
    *value = nullptr;
    int32_t i = 0;
    PropertyValue v;
    const ParamDesc* d = FindWithValue(utility, name, true, &i, &v);
    if (!d)
        return false;
    // The class's stored copy, so every call gives the same address; a
    // value without an entry leaves null stored.
    const std::vector<int32_t>& values = enumValues_[static_cast<size_t>(i)];
    // If two entries share a value, the string of the first is returned.
    for (size_t k = 0; k < values.size() && d->enumStrings; ++k)
        if (values[k] == v.AsInt()) {
            *value = d->enumStrings[k];
            break;
        }
    return true;
}

// ---- QorUtilityEffect ------------------------------------------------------

void QorUtilityEffect::BindUtility(IQorTechUtility* utility)
{
    // Binding another utility later redirects the calls, but BuildOnce keeps a list that is
    // already filled, so the descriptors stay those of the earlier one.
    utility_ = utility;
    params_.BuildOnce(utility);
}

uint32_t QorUtilityEffect::InfoWord(int32_t id) const
{
    PropertyValue v;
    // A missing utility and a failed query both give 0, which a caller cannot tell from a stored
    // 0.
    if (!utility_ || utility_->GetInfo(id, &v))
        return 0;
    return v.Bits();
}

bool QorUtilityEffect::InitUtility(uint32_t channels, uint32_t sampleRate)
{
    if (!utility_)
        return false;
    // The count is kept even if Prepare fails; ProcessFrontPair uses it to choose between the
    // engine and a plain copy.
    channels_ = channels;
    bool othersChanged = false;
    return utility_->Prepare(sampleRate, &othersChanged) == kQorOk;
}

bool QorUtilityEffect::ProcessFrontPair(const ChannelNode* in, const ChannelNode* out, uint32_t frames, bool prepared)
{
    // Having no utility or fewer than two channels counts as success with the audio copied
    // through, whereas the missing-buffer case further down also copies but returns false.
    if (!utility_ || channels_ < 2) {
        PassThroughCopy(in, out, frames);
        return true;
    }
    // An empty block succeeds here, before buffers or prepared are looked at, so the engine is not
    // called with zero frames.
    if (frames == 0)
        return true;
    float* inputs[2];
    float* outputs[2];
    bool complete = true;
    for (uint32_t c = 0; c < 2; ++c) {
        inputs[c] = FindChannelBuffer(in, c);
        outputs[c] = FindChannelBuffer(out, c);
        complete = complete && inputs[c] && outputs[c];
    }
    // The engine needs both channels and its coefficients: the host gets its
    // audio back unprocessed, and is told.
    if (!complete || !prepared) {
        PassThroughCopy(in, out, frames);
        return false;
    }
    // Both sets point at the local arrays above, so they are valid only during this call. Only
    // channels 0 and 1 reach the engine.
    const AudioBufferSet inSet{2, frames, kFloat32Format, inputs};
    const AudioBufferSet outSet{2, frames, kFloat32Format, outputs};
    return utility_->ProcessBuffers(&inSet, &outSet) == kQorOk;
}

uint32_t QorUtilityEffect::GetVersion() { return UtilityVersion(utility_, kInfoTechnologyVersion); }
uint32_t QorUtilityEffect::GetModuleVersion() { return UtilityVersion(utility_, kInfoModuleVersion); }
uint32_t QorUtilityEffect::GetInputBlockSize() { return InfoWord(kInfoBlockLength); }
uint32_t QorUtilityEffect::GetOutputBlockSize() { return InfoWord(kInfoOutputBlockSize); }

size_t QorUtilityEffect::GetDynamicParameters(const ParamDesc** list)
{
    // Passing utility_ along lets a list that was still empty after binding be built on this call.
    return params_.GetDynamicParameters(utility_, list);
}

bool QorUtilityEffect::SetParameter(const char* name, int32_t value)
{
    return params_.SetParameter(utility_, name, value);
}

bool QorUtilityEffect::SetParameterString(const char* name, const char* value)
{
    return params_.SetParameterString(utility_, name, value);
}

bool QorUtilityEffect::GetParameter(const char* name, int32_t* value)
{
    return params_.GetParameter(utility_, name, value);
}

bool QorUtilityEffect::GetParameterString(const char* name, const char** value)
{
    return params_.GetParameterString(utility_, name, value);
}

} // namespace qortech
