// "Qor Hard Limiter": stereo look-ahead peak limiter with make-up boost, in
// fixed 256-frame calls.
#pragma once

#include "effects/hardlimiter/hardlimiter_engine.hpp"
#include "framework/qor_dsp.hpp"

#include <memory>

namespace qortech {

// One limiter instance: the parameter record, the engine it points into, and the channel count
// from Init.
class QorTech_HL final : public QorDSP {
public:
    static constexpr const char* kDisplayName = "Qor Hard Limiter";
    static constexpr uint32_t kVersion = 0x01000901; // 1.0.9.1
    static constexpr uint32_t kBlobSize = sizeof(HlSettings);

    QorTech_HL();

    const char* GetName() override { return kDisplayName; }
    uint32_t GetVersion() override { return kVersion; }
    uint32_t GetModuleVersion() override { return VersionThroughTable(); }
    // Process refuses other non-zero frame counts, so both block sizes must stay at kHlBlock.
    uint32_t GetInputBlockSize() override { return kHlBlock; }
    uint32_t GetOutputBlockSize() override { return kHlBlock; }
    size_t GetParameters(const ParamDesc** list) override;
    bool SetParameter(const char* name, int32_t value) override;
    bool GetParameter(const char* name, int32_t* value) override;
    bool SetState(const void* data, uint32_t size) override;
    uint32_t GetState(void* data, uint32_t* size) override;
    bool SyncFrom(IQorDSP* other) override;
    bool Init(uint32_t channels, uint32_t sampleRate) override;
    bool Process(ChannelNode* in, ChannelNode* out, uint32_t frames, const ProcessCallback* callback) override;

    // For tests and benchmarks: the live record and engine.
    const HlSettings& settings() const { return settings_; }
    const HlEngine& engine() const { return *engine_; }

private:
    // Holds raw pointers into *engine_, set by hl_reset; replacing the engine means running that
    // again.
    HlSettings settings_{};
    // Owned here alone, which also makes the class non-copyable, so no copy can end up pointing
    // into another instance's engine.
    std::unique_ptr<HlEngine> engine_;
    // Only the value 1 matters to Process, which then skips the second channel's buffers; other
    // counts run as stereo.
    uint32_t channels_ = 0;
};

} // namespace qortech
