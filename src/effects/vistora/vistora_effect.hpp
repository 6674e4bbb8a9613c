// "Qor Vistora": the cinema 3D effect object. Owns the engine record (which
// is also the settings blob), the coefficient block, the 16-frame block
// buffers and the user delay-line store, and adds three slots (17 to 19)
// after the interface's seventeen.
#pragma once

#include "effects/vistora/vistora_engine.hpp"
#include "framework/channels.hpp"
#include "framework/qor_dsp.hpp"

#include <cstdint>

namespace qortech {

// The six delay-line values of the User rendering mode, normalised to 0..1
// (the far-field value is kept bit for bit).
struct UserDelayStore {
    float aperture;
    float maxGainLimit;
    float totalDepth;
    float initialDepth;
    uint32_t farField;
    float nearField;
};

struct VistoraContext {
    VistoraEngine* engine;             // plain allocation, owned
    VistoraCoefficients* coefficients; // plain allocation, owned
    float buffers[kInternalChannelCount][kVistoraBlock];
    float* in[kInternalChannelCount];
    float* out[6];
    UserDelayStore user;
    float scratchData[kVistoraScratchCount][kVistoraBlock];
    float* scratch[kVistoraScratchCount];
    BlockGrid grid; // where the stream stands in the 16-frame block grid
    VistoraAhead ahead;
};

class QorTech_VSTR : public QorDSP {
public:
    static constexpr const char* kDisplayName = "Qor Vistora";
    static constexpr uint32_t kVersion = 0x01000700;
    static constexpr uint32_t kParameterCount = 22;

    QorTech_VSTR();
    ~QorTech_VSTR() override;

    const char* GetName() override { return kDisplayName; }
    uint32_t GetVersion() override;
    uint32_t GetModuleVersion() override { return VersionThroughTable(); }
    size_t GetParameters(const ParamDesc** list) override;
    bool SetParameter(const char* name, int32_t value) override;
    bool SetParameterString(const char* name, const char* value) override;
    bool GetParameter(const char* name, int32_t* value) override;
    bool GetParameterString(const char* name, const char** value) override;
    bool SetState(const void* data, uint32_t size) override;
    uint32_t GetState(void* data, uint32_t* size) override;
    bool SyncFrom(IQorDSP* /*other*/) override { return false; }
    bool Init(uint32_t channels, uint32_t sampleRate) override;
    bool Process(ChannelNode* in, ChannelNode* out, uint32_t frames, const ProcessCallback* callback) override;

    // Slots 17 to 19.
    virtual bool SaveUserDelayLine();
    virtual bool RestoreUserDelayLine();
    virtual bool SyncUserDelayLine();

    // The engine record and context (null when they could not be obtained).
    VistoraEngine* Engine() { return ctx_ ? ctx_->engine : nullptr; }
    const VistoraContext* Context() const { return ctx_; }
    uint32_t Channels() const { return channels_; }

private:
    VistoraContext* ctx_ = nullptr;
    uint32_t channels_ = 0;
};

} // namespace qortech
