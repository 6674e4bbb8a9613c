/*
 * Supplies a back end that holds no state and refuses each service request with a fixed status.
 * The endpoint calls answer with a code that IsPermanentFailure counts as final, so retrying is
 * pointless. One shared instance serves all callers, and it doubles as the system back end where
 * neither Windows nor Linux is the target.
 */
#include "effects/voice/platform/audio_platform.hpp"

namespace qortech::voice {
namespace {

// A system without an output device: the first call reports it, so the
// bridge gives up at once and nothing is ever created.
class NullPlatform final : public AudioPlatform {
public:
    // The output pointer is not written, so a caller must test the status before reading it.
    Status CreateEnumerator(ObjectRef*) override { return kStatusNotFound; }
    Status GetDefaultRenderEndpoint(ObjectRef, ObjectRef*) override { return kStatusNotFound; }
    Status ActivateAudioClient(ObjectRef, ObjectRef*) override { return kStatusNotFound; }
    Status GetMixFormat(ObjectRef, WaveFormat**) override { return kStatusNotFound; }
    void FreeMixFormat(WaveFormat*) override {}
    Status GetDevicePeriod(ObjectRef, int64_t*) override { return kStatusNotFound; }
    Status InitializeClient(ObjectRef, uint32_t, uint32_t, int64_t, int64_t, const WaveFormat*) override
    {
        return kStatusNotFound;
    }
    Status GetCaptureService(ObjectRef, ObjectRef*) override { return kStatusNotFound; }
    // Agrees with CreateMediaType and DeleteMediaType below, which report the function as missing.
    bool HasMediaTypeFunctions() override { return false; }
    Status CreateConverter(ObjectRef*) override { return kStatusClassNotRegistered; }
    Status FreeStreamingResources(ObjectRef) override { return kStatusFail; }
    Status AllocateStreamingResources(ObjectRef) override { return kStatusFail; }
    Status CreateMediaType(uint32_t, MediaType**) override { return kStatusProcNotFound; }
    Status DeleteMediaType(MediaType*) override { return kStatusProcNotFound; }
    Status SetInputType(ObjectRef, uint32_t, const MediaType*) override { return kStatusFail; }
    Status SetOutputType(ObjectRef, uint32_t, const MediaType*) override { return kStatusFail; }
    void AddRef(ObjectRef) override {}
    void Release(ObjectRef) override {}
    // Returns at once, so a retry loop run on this platform does not really wait.
    void Sleep(uint32_t) override {}
};

} // namespace

AudioPlatform& NullAudioPlatform()
{
    static NullPlatform platform;
    return platform;
}

#if !defined(_WIN32) && !defined(__linux__)
AudioPlatform& SystemAudioPlatform() { return NullAudioPlatform(); }
#endif

} // namespace qortech::voice
