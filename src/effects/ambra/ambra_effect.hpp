// "Qor Ambra": the virtual-surround effect object. Parameters and the blob
// both act on the engine's 424-byte settings record; Init loads the rate's
// coefficient set and Process runs the 16-frame block driver.
#pragma once

#include "framework/qor_dsp.hpp"

#include <cstdint>
#include <memory>

namespace qortech {

struct AmbraEngine;

class QorTech_AMBR final : public QorDSP {
public:
    static constexpr const char* kDisplayName = "Qor Ambra";
    static constexpr uint32_t kVersion = 0x01020465u;
    static constexpr uint32_t kBlobSize = 424;

    QorTech_AMBR();
    ~QorTech_AMBR() override;

    const char* GetName() override { return kDisplayName; }
    uint32_t GetVersion() override { return kVersion; }
    uint32_t GetModuleVersion() override { return VersionThroughTable(); }
    size_t GetParameters(const ParamDesc** list) override;
    bool SetParameter(const char* name, int32_t value) override;
    bool SetParameterString(const char* name, const char* value) override;
    bool GetParameter(const char* name, int32_t* value) override;
    bool GetParameterString(const char* name, const char** value) override;
    bool SetState(const void* data, uint32_t size) override;
    uint32_t GetState(void* data, uint32_t* size) override;
    bool Init(uint32_t channels, uint32_t sampleRate) override;
    bool Process(ChannelNode* in, ChannelNode* out, uint32_t frames, const ProcessCallback* callback) override;

    // The engine, for tests that check a stage against its formula.
    AmbraEngine* Engine() { return engine_.get(); }

private:
    std::unique_ptr<AmbraEngine> engine_;
    uint32_t channels_ = 0;
    uint32_t bucket_ = 0; // the coefficient set loaded by Init; 0 before the first
};

} // namespace qortech
