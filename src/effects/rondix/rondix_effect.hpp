// "Qor Rondix Headphone": a two-channel matrix-surround decoder followed by a
// binaural headphone renderer, behind the effect interface.
#pragma once

#include "effects/rondix/rondix_engine.hpp"
#include "framework/qor_dsp.hpp"

#include <cstdint>
#include <memory>

namespace qortech {

class QorTech_RXHP : public QorDSP {
public:
    static constexpr const char* kDisplayName = "Qor Rondix Headphone";
    static constexpr uint32_t kVersion = 0x0100006Eu;

    QorTech_RXHP();
    ~QorTech_RXHP() override;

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
    bool Init(uint32_t channels, uint32_t sampleRate) override;
    bool Process(ChannelNode* in, ChannelNode* out, uint32_t frames, const ProcessCallback* callback) override;

    // Engine access for the tests and the benchmark.
    RondixContext* Context() { return context_.get(); }
    uint32_t Channels() const { return channels_; }

private:
    std::unique_ptr<RondixContext> context_;
    uint32_t channels_ = 0;
    uint32_t bucket_ = 0; // the coefficient set loaded by Init
};

} // namespace qortech
