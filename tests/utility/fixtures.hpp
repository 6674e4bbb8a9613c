// Small utilities and designers for the utility-layer tests: a utility whose
// controls come from a table of specs and keep their values in a plain array,
// and a designer with a given number of Int controls that logs what reaches it.
#pragma once

#include "designers/designer.hpp"
#include "utility/utility.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace qortest {

using namespace qortech;

// Calls that reached a hook, in order ("own-set 3", "designer B apply", ...).
using CallLog = std::vector<std::string>;

// Control i of the base class table and values_[i] belong together, so both are filled in the same
// loop and neither may be reordered alone.
class TableUtility : public QorTechUtility {
public:
    explicit TableUtility(std::vector<ControlSpec> specs, CallLog* log = nullptr) : log_(log)
    {
        // The info store and version tests read these texts and numbers back, so a change here
        // must be made there too.
        UtilityDescription d;
        d.displayName = "Qor Table";
        d.tag = "TBL";
        d.technologyVersion = "1.0.5.0";
        d.moduleVersion = "1.0.0.0";
        d.inputChannels = 2;
        d.outputChannels = 2;
        d.blockLength = 256;
        d.blockLengthCopy = 256;
        SetDescription(d);
        // The order counts: tests expect rate index 1 to be 44100 and index 3 to be past the end.
        AddSampleRate(32000);
        AddSampleRate(44100);
        AddSampleRate(48000);
        AddSampleFormat(kFloat32Format);
        for (size_t i = 0; i < specs.size(); ++i) {
            AddControl(static_cast<int32_t>(i), specs[i]);
            // The default is stored directly instead of through SetOwnControlValue, so filling the
            // table adds no "own-set" entry.
            values_.push_back(specs[i].defaultValue);
        }
    }

    using QorTechUtility::AcceptsFormat;
    using QorTechUtility::AddControl;
    using QorTechUtility::AttachDesigner;
    using QorTechUtility::SetInfo;

    // Writes through othersChanged without a check, so the caller must pass a valid pointer.
    int32_t OnPrepare(uint32_t sampleRate, bool* othersChanged) override
    {
        *othersChanged = false;
        preparedRate = sampleRate;
        return kQorOk;
    }
    int32_t OnProcessBuffers(const AudioBufferSet* in, const AudioBufferSet*) override
    {
        // Returning the frame count lets a test see that the hook's result reaches the caller: 256
        // frames in, 256 out.
        return static_cast<int32_t>(in->frames);
    }
    int32_t SetOwnControlValue(int32_t index, const PropertyValue* value, bool* othersChanged) override
    {
        // Logged before the index check, so even a refused index leaves a trace; tests rely on
        // this to prove that a bad index never got here.
        Log("own-set " + std::to_string(index));
        *othersChanged = false;
        if (index < 0 || static_cast<size_t>(index) >= values_.size())
            return kQorInvalid;
        // Copies type and payload as given, with no clamping or conversion to the control's spec.
        values_[static_cast<size_t>(index)] = *value;
        return kQorOk;
    }
    // Reads are not logged, and out stays untouched when the index is refused.
    int32_t GetOwnControlValue(int32_t index, PropertyValue* out) override
    {
        if (index < 0 || static_cast<size_t>(index) >= values_.size())
            return kQorInvalid;
        *out = values_[static_cast<size_t>(index)];
        return kQorOk;
    }
    void OnDefaultsApplied() override { Log("defaults-applied"); }

    // Reaches the stored value without going through dispatch; at() throws on a bad index.
    PropertyValue& Value(size_t index) { return values_.at(index); }
    uint32_t preparedRate = 0;

private:
    void Log(const std::string& s)
    {
        if (log_)
            log_->push_back(s);
    }
    std::vector<PropertyValue> values_;
    // Not owned and may be null; a log that is passed in must outlive the utility.
    CallLog* log_;
};

// A designer with count Int controls named "<prefix>-Control k" (0 to 9).
class LogDesigner : public IQorTechUtilityDesigner {
public:
    // Values start at 0 although kPropDefault reports 3, so a control that was never set reads 0.
    // A negative count would turn into a huge vector size.
    LogDesigner(std::string tag, int32_t count, CallLog* log = nullptr)
        : tag_(std::move(tag)), values_(static_cast<size_t>(count), 0), log_(log)
    {}

    void SetClient(IQorTechUtilityDesignerClient* client) override { client_ = client; }
    // Reports a size of 4 and leaves the buffer alone; size must not be null.
    int32_t Design(SampleFormat, uint32_t, void*, uint32_t* size) override
    {
        *size = 4;
        return kQorOk;
    }
    int32_t GetControlCount() override { return static_cast<int32_t>(values_.size()); }
    int32_t GetControlProperty(int32_t index, int32_t id, PropertyValue* out) override
    {
        if (const int32_t r = Check(index); r != kQorOk)
            return r;
        // snprintf cuts a long tag to fit and still ends the text with a NUL.
        char text[64];
        switch (id) {
        case kPropLabel:
            std::snprintf(text, sizeof text, "%s Control %d", tag_.c_str(), index);
            out->SetString(text);
            break;
        case kPropName:
            if (unnamed == index)
                return kQorInvalid;
            std::snprintf(text, sizeof text, "DSGN-%s Control %d", tag_.c_str(), index);
            out->SetString(text);
            break;
        case kPropFlags: out->SetInt(kControlFlagFrequency); break;
        case kPropMinimum:
        case kPropStep: out->SetInt(id == kPropStep ? 1 : 0); break;
        case kPropMaximum: out->SetInt(9); break;
        case kPropDefault: out->SetInt(3); break;
        // Returning here leaves out untouched and skips the client call below.
        default: return kQorInvalid;
        }
        // The client is called after out is filled and before the caller gets it back.
        if (client_)
            client_->OnDesignerProperty(this, index, id, out);
        return kQorOk;
    }
    // No control has enum entries, but a bad index still gets its own code from Check.
    int32_t GetControlEnumEntry(int32_t index, int32_t, EnumEntry*) override
    {
        const int32_t r = Check(index);
        return r != kQorOk ? r : kQorInvalid;
    }
    int32_t SetControlValue(int32_t index, const PropertyValue* value) override
    {
        if (const int32_t r = Check(index); r != kQorOk)
            return r;
        // Logs the designer's local index, and only once it is accepted: utility index 29 in the
        // Dispatch fixture appears as "designer B set 0".
        Log("designer " + tag_ + " set " + std::to_string(index));
        values_[static_cast<size_t>(index)] = value->AsInt();
        // Called after the store, so a client that reads the value back gets the new one.
        if (client_)
            client_->OnDesignerChanged(this);
        return kQorOk;
    }
    int32_t GetControlValue(int32_t index, PropertyValue* out) override
    {
        if (const int32_t r = Check(index); r != kQorOk)
            return r;
        out->SetInt(values_[static_cast<size_t>(index)]);
        return kQorOk;
    }
    // Leaves a log entry only; values_ keeps its contents.
    int32_t ApplyDefaults() override
    {
        Log("designer " + tag_ + " apply");
        return kQorOk;
    }

    int32_t Value(int32_t index) const { return values_.at(static_cast<size_t>(index)); }
    // The start value -1 matches no control, since Check has already refused negative indices.
    int32_t unnamed = -1; // a control index that reports no name

private:
    // Negative indices and indices past the end get different codes. With 6 controls, -1 is
    // kQorInvalid, 5 is kQorOk and 6 is kQorOutOfRange.
    int32_t Check(int32_t index) const
    {
        if (index < 0)
            return kQorInvalid;
        return static_cast<size_t>(index) < values_.size() ? kQorOk : kQorOutOfRange;
    }
    void Log(const std::string& s)
    {
        if (log_)
            log_->push_back(s);
    }
    std::string tag_;
    std::vector<int32_t> values_;
    CallLog* log_;
    IQorTechUtilityDesignerClient* client_ = nullptr;
};

// n plain Int switches "TBL-Switch i".
inline std::vector<ControlSpec> Switches(int n)
{
    std::vector<ControlSpec> specs;
    for (int i = 0; i < n; ++i) {
        // The string lives for one pass of the loop, so the spec must hold its own copy of the
        // text.
        const std::string name = "TBL-Switch " + std::to_string(i);
        specs.push_back(IntControl("Switch", name.c_str(), 0, 0, 1, 1, 0, kControlFlagSwitch));
    }
    return specs;
}

} // namespace qortest
