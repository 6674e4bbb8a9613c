// "Qor Lumora": the composite processor, an effect over the Lumora tuning
// utility. The front left and right channels run through the chain in
// calls of exactly 64 frames (42 frames of latency, enabled or not); the
// host's other channels are not touched. The effect keeps no settings blob:
// its controls (the 41 own ones, then the high-pass and the two PrimEQ
// designers') are its dynamic parameters, and slot 17 names their groups.
#pragma once

#include "effects/lumora/lumora_utility.hpp"
#include "utility/adapter.hpp"

#include <memory>

namespace qortech {

class QorTech_Lumora final : public QorUtilityEffect {
public:
    static constexpr const char* kDisplayName = "Qor Lumora";

    // An effect over utility, whose engine is created here. When it cannot
    // be (no memory), "CreateObj error\n" goes to the standard error stream
    // and the creation fails: false with *out null. Never throws.
    static bool Construct(std::unique_ptr<QorLumora3DUtility> utility, IQorDSP** out) noexcept;

    const char* GetName() override { return kDisplayName; }
    // Continues from another Lumora effect's Steadia gains.
    bool SyncFrom(IQorDSP* other) override;
    // Exactly 32000, 44100 or 48000 Hz; the channel count is kept either way.
    bool Init(uint32_t channels, uint32_t sampleRate) override;
    // Fewer than two channels: every input copied to its output, true.
    // 0 frames: true. Before a successful Init, or without a front input or
    // output: the inputs copied where outputs exist, false. Any count but
    // 64: false, outputs untouched.
    bool Process(ChannelNode* in, ChannelNode* out, uint32_t frames, const ProcessCallback* callback) override;
    // Slot 17: the group name and label of dynamic parameter index.
    bool GetParameterGroup(uint32_t index, const char** group, const char** label);

    QorLumora3DUtility* utility() const { return utility_.get(); }

private:
    explicit QorTech_Lumora(std::unique_ptr<QorLumora3DUtility> utility);
    static UtilityParamList& ParamList();

    std::unique_ptr<QorLumora3DUtility> utility_;
};

} // namespace qortech
