// "Qor Parlo+": passes audio through and lets the host's callback fill the
// right channel from a silent auxiliary buffer (channel id 7).
#pragma once

#include "framework/qor_dsp.hpp"

#include <vector>

namespace qortech {

class QorTech_ParloPlus final : public QorDSP {
public:
    static constexpr const char* kDisplayName = "Qor Parlo+";
    static constexpr uint32_t kBlobSize = 4;
    // Frames the auxiliary buffer holds after Init; it grows only for a
    // longer call.
    static constexpr uint32_t kReservedFrames = 4096;

    const char* GetName() override { return kDisplayName; }
    size_t GetParameters(const ParamDesc** list) override;
    bool SetParameter(const char* name, int32_t value) override;
    bool GetParameter(const char* name, int32_t* value) override;
    bool SetState(const void* data, uint32_t size) override;
    uint32_t GetState(void* data, uint32_t* size) override;
    bool Init(uint32_t channels, uint32_t sampleRate) override;
    bool Process(ChannelNode* in, ChannelNode* out, uint32_t frames, const ProcessCallback* callback) override;

    uint32_t enable() const { return enable_; }
    uint32_t channels() const { return channels_; }
    size_t auxCapacity() const { return aux_.capacity(); }

private:
    uint32_t enable_ = 1; // starts enabled, although the descriptor's default is 0
    uint32_t channels_ = 0;
    std::vector<float> aux_;
};

} // namespace qortech
