// "Qor Medora": a parameter shell. It publishes the composite's whole
// parameter list (Qor Lumora's, own and designer controls) under its own tag,
// "MEDORA-Main Tech" for "LUMORA3D-Main Tech", keeps one integer per
// parameter, and passes audio through unchanged. No engine, no settings
// blob, no value-string access: enumerated parameters are set by number.
#pragma once

#include "framework/qor_dsp.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qortech {

// A descriptor list republished under another tag: each name and value
// string becomes the tag followed by the text from its first '-' on. A
// descriptor whose name has no '-' is left out, and so is such a value
// string (the enumeration counts the value strings kept). Limits, default,
// unit and scale are the source's. The texts are the list's own copies,
// valid as long as the list.
class RetaggedParamList {
public:
    RetaggedParamList() = default;
    RetaggedParamList(const RetaggedParamList&) = delete;
    RetaggedParamList& operator=(const RetaggedParamList&) = delete;

    // Replaces the list with source under tag; unchanged when it throws.
    void Build(std::span<const ParamDesc> source, std::string_view tag);

    size_t Count() const { return descs_.size(); }
    const ParamDesc* Descriptors() const { return descs_.empty() ? nullptr : descs_.data(); }
    // Position of the descriptor named name (exact, case-sensitive), or -1.
    int32_t Find(const char* name) const;

private:
    std::vector<ParamDesc> descs_;
    std::vector<const char*> texts_; // names and value strings; enum tables point into it
    std::deque<std::string> store_;  // the copies, never moved
};

class QorTech_Medora final : public QorDSP {
public:
    static constexpr const char* kDisplayName = "Qor Medora";

    // Builds the class's list on the first construction; every instance
    // then holds one value per parameter, all 0.
    QorTech_Medora();

    const char* GetName() override { return kDisplayName; }
    size_t GetDynamicParameters(const ParamDesc** list) override;
    // Any integer is stored as given and read back, enumerations included.
    bool SetParameter(const char* name, int32_t value) override;
    bool GetParameter(const char* name, int32_t* value) override;
    bool Init(uint32_t channels, uint32_t sampleRate) override;
    // Every input copied to the output of the same id; true.
    bool Process(ChannelNode* in, ChannelNode* out, uint32_t frames, const ProcessCallback* callback) override;

    // The class-wide list, built on first use from the composite's control
    // table (no engine is created for it).
    static const RetaggedParamList& ParamList();

private:
    std::vector<int32_t> values_;
};

} // namespace qortech
