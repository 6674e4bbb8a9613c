// The platform services behind the echo-reference bridge: a loopback-capable
// audio endpoint service and a sample-rate converter, reached through one
// small interface so the bridge's order of calls is the same on every
// system and can be driven by a fake in tests.
//
// Objects are opaque references owned by the back end (shared: AddRef and
// Release); the mix format and media types are the back end's allocations,
// freed through it. Statuses are 32-bit result codes with the values of the
// Windows results they stand for, so the Windows back end passes its own
// through unchanged.
#pragma once

#include <cstdint>

namespace qortech::voice {

using Status = int32_t;

constexpr Status StatusCode(uint32_t bits) { return static_cast<Status>(bits); }

inline constexpr Status kStatusOk = 0;
inline constexpr Status kStatusFail = StatusCode(0x80004005u);    // generic failure
inline constexpr Status kStatusPointer = StatusCode(0x80004003u); // null pointer
inline constexpr Status kStatusOutOfMemory = StatusCode(0x8007000Eu);
inline constexpr Status kStatusInvalidArg = StatusCode(0x80070057u);
inline constexpr Status kStatusNotFound = StatusCode(0x80070490u);       // no such device
inline constexpr Status kStatusModuleNotFound = StatusCode(0x8007007Eu); // library missing
inline constexpr Status kStatusProcNotFound = StatusCode(0x8007007Fu);   // function missing
inline constexpr Status kStatusTimeout = StatusCode(0x800705B4u);
inline constexpr Status kStatusClassNotRegistered = StatusCode(0x80040154u);
inline constexpr Status kStatusNotInitialized = StatusCode(0x800401F0u);    // component model
inline constexpr Status kStatusServiceNotRunning = StatusCode(0x88890010u); // no sound server
inline constexpr Status kStatusUnsupportedFormat = StatusCode(0x88890008u);
inline constexpr Status kStatusTypeNotAccepted = StatusCode(0x80040206u); // converter media type
inline constexpr Status kStatusTypeNotSet = StatusCode(0x80040205u);

inline bool Succeeded(Status s) { return s >= 0; }

// Failures that another attempt a moment later cannot change: no sound
// server or library, no device, the converter class missing, the calling
// thread without the component model.
bool IsPermanentFailure(Status s);

struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

bool operator==(const Guid& a, const Guid& b);

// {XXXXXXXX-0000-0010-8000-00AA00389B71}: the audio major type and the
// wave-format subtypes built on a format tag.
constexpr Guid AudioGuid(uint32_t data1)
{
    return {data1, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

inline constexpr Guid kMediaTypeAudio = AudioGuid(0x73647561u); // 'auds'
inline constexpr Guid kSubtypePcm = AudioGuid(0x00000001u);
inline constexpr Guid kSubtypeIeeeFloat = AudioGuid(0x00000003u);
inline constexpr Guid kFormatWaveFormatEx = {
    0x05589F81u, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

inline constexpr uint16_t kWaveFormatPcm = 1;
inline constexpr uint16_t kWaveFormatIeeeFloat = 3;
inline constexpr uint16_t kWaveFormatExtensible = 0xFFFE;
inline constexpr uint16_t kWaveFormatExtensionSize = 22;   // bytes after the base record
inline constexpr uint32_t kWaveFormatExtensibleBytes = 40; // the whole extensible record

// A wave format, field for field; the extension fields mean something only
// when formatTag is extensible and extensionSize is at least 22.
struct WaveFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extensionSize = 0;
    uint16_t validBitsPerSample = 0;
    uint32_t channelMask = 0;
    Guid subFormat{};
};

// A converter media type with a wave-format block.
struct MediaType {
    Guid majorType{};
    Guid subtype{};
    bool fixedSizeSamples = false;
    bool temporalCompression = false;
    uint32_t sampleSize = 0;
    Guid formatType{};
    uint32_t formatSize = 0; // bytes of the format block
    WaveFormat format;
};

using ObjectRef = void*;

inline constexpr uint32_t kShareModeShared = 0;
inline constexpr uint32_t kStreamFlagLoopback = 0x20000;

class AudioPlatform {
public:
    virtual ~AudioPlatform() = default;

    // Endpoint service. The enumerator gives the default render endpoint of
    // the multimedia role; on the device, an audio client is activated.
    virtual Status CreateEnumerator(ObjectRef* enumerator) = 0;
    virtual Status GetDefaultRenderEndpoint(ObjectRef enumerator, ObjectRef* device) = 0;
    virtual Status ActivateAudioClient(ObjectRef device, ObjectRef* client) = 0;
    virtual Status GetMixFormat(ObjectRef client, WaveFormat** format) = 0;
    virtual void FreeMixFormat(WaveFormat* format) = 0;
    // In 100-nanosecond units.
    virtual Status GetDevicePeriod(ObjectRef client, int64_t* defaultPeriod) = 0;
    virtual Status InitializeClient(ObjectRef client, uint32_t shareMode, uint32_t streamFlags, int64_t bufferDuration,
                                    int64_t periodicity, const WaveFormat* format) = 0;
    virtual Status GetCaptureService(ObjectRef client, ObjectRef* capture) = 0;

    // Sample-rate converter. Media types are usable only when both media-type
    // functions are available.
    virtual bool HasMediaTypeFunctions() = 0;
    virtual Status CreateConverter(ObjectRef* converter) = 0;
    virtual Status FreeStreamingResources(ObjectRef converter) = 0;
    virtual Status AllocateStreamingResources(ObjectRef converter) = 0;
    virtual Status CreateMediaType(uint32_t formatSize, MediaType** type) = 0;
    virtual Status DeleteMediaType(MediaType* type) = 0;
    virtual Status SetInputType(ObjectRef converter, uint32_t stream, const MediaType* type) = 0;
    virtual Status SetOutputType(ObjectRef converter, uint32_t stream, const MediaType* type) = 0;

    virtual void AddRef(ObjectRef object) = 0;
    virtual void Release(ObjectRef object) = 0;

    // The wait between two attempts to open the capture.
    virtual void Sleep(uint32_t milliseconds) = 0;
};

// Fails every service at once with "no device": the bridge stays
// unconfigured. For tests and for systems without a back end.
AudioPlatform& NullAudioPlatform();

// The system's back end: the Windows audio services on Windows, the sound
// server's client library (loaded at run time) on Linux, the null platform
// elsewhere.
AudioPlatform& SystemAudioPlatform();

} // namespace qortech::voice
