// "Qor AEC/NR": passes audio through, hands the first output buffer to the
// host's callback as the auxiliary channel (id 7), and at every Init opens
// an echo reference (loopback capture of the default output device with a
// converter to the effect's rate). Neither the capture nor the
// noise-reduction engine runs in Process.
#pragma once

#include "effects/voice/echo_reference.hpp"
#include "framework/qor_dsp.hpp"

#include <memory>

namespace qortech {

// The noise-reduction engine's configuration; of its state the effect uses
// only the enable flag.
struct NrEngine {
    static constexpr uint32_t kRate = 16000;
    static constexpr uint32_t kFrame = 512;
    static constexpr uint32_t kHop = 256;
    uint32_t enable = 0;
};

class QorTech_AECNR final : public QorDSP {
public:
    static constexpr const char* kDisplayName = "Qor AEC/NR";

    // The platform's audio services open the echo reference; tests pass a
    // null or fake platform.
    explicit QorTech_AECNR(voice::AudioPlatform& platform = voice::SystemAudioPlatform());

    const char* GetName() override { return kDisplayName; }
    size_t GetParameters(const ParamDesc** list) override;
    bool SetParameter(const char* name, int32_t value) override;
    bool GetParameter(const char* name, int32_t* value) override;
    bool Init(uint32_t channels, uint32_t sampleRate) override;
    bool Process(ChannelNode* in, ChannelNode* out, uint32_t frames, const ProcessCallback* callback) override;

    const NrEngine& engine() const { return engine_; }
    // Null before the first Init (or when it could not be allocated).
    const voice::EchoReference* echoReference() const { return echo_.get(); }
    uint32_t channels() const { return channels_; }

private:
    voice::AudioPlatform& platform_;
    NrEngine engine_;
    std::unique_ptr<voice::EchoReference> echo_;
    uint32_t channels_ = 0;
};

} // namespace qortech
