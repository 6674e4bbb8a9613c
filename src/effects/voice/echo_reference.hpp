// The AEC/NR effect's echo reference: a loopback capture of what the system
// plays on its default output device, and a sample-rate converter from the
// device's mix rate to the effect's rate. Both are opened and configured at
// Init and released with the reference; nothing is captured or converted.
#pragma once

#include "effects/voice/platform/audio_platform.hpp"

#include <cstdint>

namespace qortech::voice {

inline constexpr uint32_t kConverterBufferFrames = 2048;
inline constexpr int kOpenAttempts = 10;
inline constexpr uint32_t kOpenRetryWaitMs = 100;

// Fills a media type the platform created with the converter's type for
// `channels` channels of 32-bit float at `rate`.
void FillConverterMediaType(MediaType& type, uint32_t channels, uint32_t rate);

// An integer-PCM extensible format becomes 32-bit float in place; other
// formats stay as they are.
void RewriteMixFormatToFloat(WaveFormat& format);

// The sample-rate converter and its configuration.
class ResamplerHolder {
public:
    explicit ResamplerHolder(AudioPlatform& platform) : platform_(platform) {}
    ~ResamplerHolder();
    ResamplerHolder(const ResamplerHolder&) = delete;
    ResamplerHolder& operator=(const ResamplerHolder&) = delete;

    // Configures the converter for inputRate -> outputRate at `channels`
    // (1, 2 or 6) with 2048-frame buffers. The configuration is stored only
    // once it succeeded, so a repeated identical call is a no-op only while
    // a converter is set up, and any change (input rate included) is seen.
    bool Configure(uint32_t inputRate, uint32_t outputRate, uint32_t channels);
    // Frees the converter's streaming resources and releases it.
    void Release();

    bool configured() const { return configured_; }
    uint32_t bufferFrames() const { return bufferFrames_; }
    uint32_t inputRate() const { return inputRate_; }
    uint32_t outputRate() const { return outputRate_; }
    ObjectRef resampler() const { return resampler_; }

private:
    // Builds a media type, hands it to setter and frees it whatever happened.
    template <class Setter>
    Status SetType(uint32_t channels, uint32_t rate, Setter&& setter);

    AudioPlatform& platform_;
    uint32_t bufferFrames_ = 0;
    uint32_t inputRate_ = 0;
    uint32_t outputRate_ = 0;
    uint32_t channels_ = 0;
    bool configured_ = false;
    ObjectRef resampler_ = nullptr;
};

class EchoReference {
public:
    // Opens the capture (up to ten attempts, 100 ms apart, none after the
    // last, and none after a failure that cannot change) and, when it
    // opened, configures the converter mixRate -> effectRate.
    EchoReference(AudioPlatform& platform, uint32_t effectRate);
    ~EchoReference();
    EchoReference(const EchoReference&) = delete;
    EchoReference& operator=(const EchoReference&) = delete;

    bool captureOpen() const { return client_ != nullptr; }
    const ResamplerHolder& converter() const { return converter_; }
    uint32_t effectRate() const { return effectRate_; }
    uint32_t mixRate() const { return mixRate_; }
    uint32_t mixChannels() const { return mixChannels_; }
    // The last attempt's status and the number of attempts made.
    Status openStatus() const { return openStatus_; }
    int attempts() const { return attempts_; }

private:
    Status OpenCapture();
    Status OpenAttempt();

    AudioPlatform& platform_;
    ResamplerHolder converter_;
    ObjectRef client_ = nullptr;
    ObjectRef captureClient_ = nullptr;
    uint32_t effectRate_ = 0;
    uint32_t mixRate_ = 0;
    uint32_t mixChannels_ = 0;
    Status openStatus_ = kStatusFail;
    int attempts_ = 0;
};

} // namespace qortech::voice
