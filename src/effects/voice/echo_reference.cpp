/*
 * Opens a loopback capture on the default output device and prepares a converter from the device's
 * mix rate to the effect's rate. Constructing an EchoReference does all of it: the open sequence
 * is retried as a whole, and only a successful one supplies the rate and channel count that the
 * converter is configured with. Failures end up in stored statuses and flags, not in exceptions
 * thrown here. Each platform object is held by reference count, and the code releases what it
 * obtained on failed paths as well.
 */
#include "effects/voice/echo_reference.hpp"

namespace qortech::voice {

// Sizes follow from 4 bytes per sample: 2 channels at 48000 Hz give a block of 8 bytes and 384000
// bytes per second. Only six channels use the extensible form, which carries a speaker mask.
void FillConverterMediaType(MediaType& type, uint32_t channels, uint32_t rate)
{
    const bool extensible = channels == 6;
    type.majorType = kMediaTypeAudio;
    type.subtype = kSubtypePcm;
    type.fixedSizeSamples = true;
    type.temporalCompression = false;
    type.sampleSize = channels * 4;
    type.formatType = kFormatWaveFormatEx;
    // The full extensible size for each channel count, equal to the size SetType requests when it
    // creates the type.
    type.formatSize = kWaveFormatExtensibleBytes;

    WaveFormat& f = type.format;
    f = WaveFormat{};
    f.formatTag = extensible ? kWaveFormatExtensible : kWaveFormatIeeeFloat;
    f.channels = static_cast<uint16_t>(channels);
    f.samplesPerSec = rate;
    f.bitsPerSample = 32;
    f.blockAlign = static_cast<uint16_t>(channels * 32 / 8);
    f.avgBytesPerSec = f.blockAlign * rate;
    if (extensible) {
        f.extensionSize = kWaveFormatExtensionSize;
        f.validBitsPerSample = 32;
        f.channelMask = 0x3F; // front left, front right, centre, low frequency, back left, back right
        f.subFormat = kSubtypeIeeeFloat;
    }
}

// The extension size is checked before subFormat, which only counts when the extension is really
// there. For 16-bit stereo at 48000 Hz the block grows from 4 to 8 bytes and the byte rate from
// 192000 to 384000; rate and channel count stay.
void RewriteMixFormatToFloat(WaveFormat& f)
{
    if (f.formatTag != kWaveFormatExtensible || f.extensionSize < kWaveFormatExtensionSize ||
        !(f.subFormat == kSubtypePcm))
        return;
    f.subFormat = kSubtypeIeeeFloat;
    f.validBitsPerSample = 32;
    f.bitsPerSample = 32;
    f.blockAlign = static_cast<uint16_t>(32 * f.channels / 8);
    f.avgBytesPerSec = f.blockAlign * f.samplesPerSec;
}

ResamplerHolder::~ResamplerHolder() { Release(); }

// Clearing the pointer makes a second call harmless, which matters because ~EchoReference calls
// this and the holder's own destructor calls it again.
void ResamplerHolder::Release()
{
    configured_ = false;
    if (!resampler_)
        return;
    platform_.FreeStreamingResources(resampler_);
    platform_.Release(resampler_);
    resampler_ = nullptr;
}

template <class Setter>
Status ResamplerHolder::SetType(uint32_t channels, uint32_t rate, Setter&& setter)
{
    MediaType* type = nullptr;
    Status s = platform_.CreateMediaType(kWaveFormatExtensibleBytes, &type);
    if (!Succeeded(s))
        return s;
    // Success without an object counts as a failure, so a null type is never filled in.
    if (!type)
        return kStatusPointer;
    FillConverterMediaType(*type, channels, rate);
    s = setter(type);
    // Freed whether or not the converter took it.
    platform_.DeleteMediaType(type);
    return s;
}

bool ResamplerHolder::Configure(uint32_t inputRate, uint32_t outputRate, uint32_t channels)
{
    // Another channel count, such as 8, is refused before anything is touched, so an earlier
    // configuration stays in force.
    if (channels != 1 && channels != 2 && channels != 6)
        return false;
    if (configured_ && inputRate == inputRate_ && outputRate == outputRate_ && channels == channels_ &&
        bufferFrames_ == kConverterBufferFrames)
        return true;
    // Cleared before the first step that can fail; otherwise a repeat of the old settings could
    // match a converter that is only half changed.
    configured_ = false;
    // Without both media-type functions no type can be built or freed:
    // nothing is created.
    if (!platform_.HasMediaTypeFunctions())
        return false;
    if (!resampler_) {
        ObjectRef created = nullptr;
        if (!Succeeded(platform_.CreateConverter(&created)) || !created)
            return false;
        resampler_ = created;
    }
    // A converter kept from an earlier configuration may still hold resources for its old formats,
    // so they are freed before the types change.
    platform_.FreeStreamingResources(resampler_);
    ObjectRef r = resampler_;
    if (!Succeeded(SetType(channels, inputRate, [&](const MediaType* t) { return platform_.SetInputType(r, 0, t); })) ||
        !Succeeded(
            SetType(channels, outputRate, [&](const MediaType* t) { return platform_.SetOutputType(r, 0, t); }))) {
        // A converter that refused a type is dropped, and the next call creates a new one. If only
        // the allocation below fails, the converter is kept and reused by the next call.
        Release();
        return false;
    }
    if (!Succeeded(platform_.AllocateStreamingResources(resampler_)))
        return false;
    inputRate_ = inputRate;
    outputRate_ = outputRate;
    channels_ = channels;
    bufferFrames_ = kConverterBufferFrames;
    configured_ = true;
    return true;
}

// openStatus_ covers the capture alone; whether the converter was set up shows in
// converter().configured(). The mix rate and channel count are valid only after a successful open,
// hence the check.
EchoReference::EchoReference(AudioPlatform& platform, uint32_t effectRate)
    : platform_(platform), converter_(platform), effectRate_(effectRate)
{
    openStatus_ = OpenCapture();
    if (Succeeded(openStatus_))
        converter_.Configure(mixRate_, effectRate_, mixChannels_);
}

// The capture service is released before the client it was obtained from.
EchoReference::~EchoReference()
{
    converter_.Release();
    if (captureClient_)
        platform_.Release(captureClient_);
    if (client_)
        platform_.Release(client_);
}

// Blocks the caller: ten failed attempts include nine waits of 100 ms, 0.9 s in all, plus the time
// of the attempts themselves. A permanent failure ends the loop at once.
Status EchoReference::OpenCapture()
{
    Status status = kStatusFail;
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        ++attempts_;
        status = OpenAttempt();
        if (Succeeded(status) || IsPermanentFailure(status))
            break;
        // No wait after the last attempt: the caller may be a host's audio thread.
        if (attempt < kOpenAttempts)
            platform_.Sleep(kOpenRetryWaitMs);
    }
    return status;
}

// One pass through the open sequence. Each step runs only while s is still a success, and a
// success that delivers no object is turned into a failure. The locals start as null, so the
// cleanup at the end can tell what was obtained.
Status EchoReference::OpenAttempt()
{
    ObjectRef enumerator = nullptr, device = nullptr, client = nullptr, capture = nullptr;
    WaveFormat* format = nullptr;
    int64_t period = 0;

    Status s = platform_.CreateEnumerator(&enumerator);
    if (Succeeded(s) && !enumerator)
        s = kStatusPointer;
    if (Succeeded(s))
        s = platform_.GetDefaultRenderEndpoint(enumerator, &device);
    // The enumerator is needed only for this lookup and is given back whether or not it succeeded.
    if (enumerator)
        platform_.Release(enumerator);
    if (Succeeded(s) && !device)
        s = kStatusNotFound;
    if (Succeeded(s))
        s = platform_.ActivateAudioClient(device, &client);
    if (Succeeded(s) && !client)
        s = kStatusPointer;
    if (Succeeded(s))
        s = platform_.GetMixFormat(client, &format);
    if (Succeeded(s) && !format)
        s = kStatusPointer;
    if (Succeeded(s)) {
        // Must come before the client is initialized, which receives this same format.
        RewriteMixFormatToFloat(*format);
        s = platform_.GetDevicePeriod(client, &period);
    }
    if (Succeeded(s))
        s = platform_.InitializeClient(client, kShareModeShared, kStreamFlagLoopback, period, 0, format);
    if (Succeeded(s))
        s = platform_.GetCaptureService(client, &capture);
    if (Succeeded(s) && !capture)
        s = kStatusPointer;
    // Members change only when every step succeeded. They take their own references, because the
    // cleanup below gives up the local ones; each object ends with one reference held by the
    // members. The rate and channel count are copied before the format is freed.
    if (Succeeded(s)) {
        mixRate_ = format->samplesPerSec;
        mixChannels_ = format->channels;
        platform_.AddRef(client);
        platform_.AddRef(capture);
        if (captureClient_)
            platform_.Release(captureClient_);
        if (client_)
            platform_.Release(client_);
        client_ = client;
        captureClient_ = capture;
    }
    // Every attempt, failed or not, gives back what it obtained.
    if (format)
        platform_.FreeMixFormat(format);
    if (capture)
        platform_.Release(capture);
    if (client)
        platform_.Release(client);
    if (device)
        platform_.Release(device);
    return s;
}

} // namespace qortech::voice
