// The utility-backed parameter adapter: an effect over a tuning utility has
// no static parameter table; its class publishes the utility's controls (own
// and designer controls, in control-index order) as a dynamic list of
// ParamDesc records and serves named access by translating between host
// integers and the controls' PropertyValues.
//
// Unit rules, from the control's properties:
// - Float default: a scaled unit, scale = 1/step (integer steps per unit of
//   the control value), minimum, maximum and default as trunc(value / step);
//   a step of exactly 0.01 (as a single) is percent with scale 100, any
//   other step unit 4. This holds for steps of 1 and more too (a 10 Hz step
//   publishes scale 0.1: host 35 is 350 Hz), so a host value always means
//   the control's value, never its raw float bits. A step that is not a
//   positive finite number counts as 1.
// - Int default: the integer as is; decibel (unit 3) when flag 4 is set,
//   else plain (unit 0). Both pass the integer to the control unchanged.
// - A non-zero enum count: an enumeration (unit 1) whose value strings are
//   the entry names that could be read, minimum 0, maximum count - 1, and as
//   default the position of the first entry whose value is the default.
// Reading back a scaled unit rounds to nearest, so every value set reads
// back as set.
#pragma once

#include "framework/qor_dsp.hpp"
#include "utility/utility.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace qortech {

// One effect class's descriptor list and the texts it points to. Built once
// from the first utility handed to it (the first instance of the class) and
// then read-only; the descriptors, names and value strings stay valid until
// the library unloads.
class UtilityParamList {
public:
    UtilityParamList() = default;
    UtilityParamList(const UtilityParamList&) = delete;
    UtilityParamList& operator=(const UtilityParamList&) = delete;

    // Builds from utility when the list is empty; a null utility does nothing.
    void BuildOnce(IQorTechUtility* utility);
    // Slot 6: builds when empty, stores the first descriptor's address into
    // out (when out is given and the list is not empty), returns the count.
    size_t GetDynamicParameters(IQorTechUtility* utility, const ParamDesc** out);

    size_t Count() const { return descs_.size(); }
    const ParamDesc* Descriptors() const { return descs_.empty() ? nullptr : descs_.data(); }
    // Control index of the descriptor named name (exact, case-sensitive), or
    // -1; descriptors without a name are never found.
    int32_t Find(const char* name) const;

    // Named access (slots 8 to 11) over utility. A null utility, name, text
    // or out-pointer gives false; values are not range-checked here (the
    // utility decides what to do with them).
    bool SetParameter(IQorTechUtility* utility, const char* name, int32_t value) const;
    bool GetParameter(IQorTechUtility* utility, const char* name, int32_t* value) const;
    bool SetParameterString(IQorTechUtility* utility, const char* name, const char* value) const;
    // Stores null first; an enumeration's current value without an entry
    // leaves null stored and still gives true.
    bool GetParameterString(IQorTechUtility* utility, const char* name, const char** value) const;

private:
    void Build(IQorTechUtility& utility);
    // The descriptor named name when it is (or is not) an enumeration, with
    // its control index and current value; null when any of it fails.
    const ParamDesc* FindWithValue(IQorTechUtility* utility, const char* name, bool enumerated, int32_t* index,
                                   PropertyValue* current) const;
    // Appends a heap copy of text to the text list; returns its position.
    size_t AddText(std::string_view text);

    std::vector<ParamDesc> descs_;
    // Per descriptor, the values of its enumeration's entries (in the order
    // of its value strings), read once so that named access by value string
    // copies no entry and allocates nothing.
    std::vector<std::vector<int32_t>> enumValues_;
    std::vector<const char*> texts_; // the text list: names and value strings
    std::deque<std::string> store_;  // the copies, never freed or moved
};

// An effect over a tuning utility: the version and block-size slots from
// the utility's info store and the dynamic list with named access through
// the class's UtilityParamList. The subclass owns the utility (created in
// its constructor, null when it could not be created), binds it here, and
// implements Init, Process and SyncFrom, for a stereo utility with
// InitUtility and ProcessFrontPair.
class QorUtilityEffect : public QorDSP {
public:
    uint32_t GetVersion() override;         // info id 2, packed
    uint32_t GetModuleVersion() override;   // info id 3, packed
    uint32_t GetInputBlockSize() override;  // info id 8; 0 without a utility
    uint32_t GetOutputBlockSize() override; // info id 11
    size_t GetDynamicParameters(const ParamDesc** list) override;
    bool SetParameter(const char* name, int32_t value) override;
    bool SetParameterString(const char* name, const char* value) override;
    bool GetParameter(const char* name, int32_t* value) override;
    bool GetParameterString(const char* name, const char** value) override;

protected:
    explicit QorUtilityEffect(UtilityParamList& params) : params_(params) {}
    // Binds the subclass's utility (or null) and builds the class's list
    // from it when the list is still empty.
    void BindUtility(IQorTechUtility* utility);
    IQorTechUtility* Utility() const { return utility_; }
    UtilityParamList& Params() const { return params_; }

    // Init of a stereo utility-backed effect: stores channels and prepares
    // the utility for sampleRate; false without a utility or when Prepare
    // fails (the channel count is stored all the same).
    bool InitUtility(uint32_t channels, uint32_t sampleRate);
    uint32_t Channels() const { return channels_; }
    // Process of a stereo utility-backed effect:
    // - without a utility or with fewer than two channels given to Init,
    //   every input is copied to the output of the same id: true;
    // - 0 frames: nothing is done: true;
    // - while the engine has no rate loaded (prepared false), or when a front
    //   input or output (id 0 or 1) is missing, every input is copied to the
    //   output of the same id where both exist: false;
    // - otherwise the front left and right buffers of both lists go to
    //   ProcessBuffers as two 32-bit float sets of frames frames: true when
    //   the utility processed them; a count it refuses (any but its block
    //   length) leaves every output as it was: false.
    // Channels other than the front pair are not touched while processing.
    bool ProcessFrontPair(const ChannelNode* in, const ChannelNode* out, uint32_t frames, bool prepared);

private:
    uint32_t InfoWord(int32_t id) const;

    UtilityParamList& params_;
    IQorTechUtility* utility_ = nullptr;
    uint32_t channels_ = 0;
};

} // namespace qortech
