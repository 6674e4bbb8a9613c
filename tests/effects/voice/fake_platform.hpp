// A scripted stand-in for the platform's audio services: logs every call in
// order, counts references, mix formats and media types still alive, keeps
// copies of the formats and media types it was handed, records the waits
// instead of sleeping, and fails the calls a test scripts.
#pragma once

#include "effects/voice/platform/audio_platform.hpp"

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qortest {

using namespace qortech::voice;

// Answers platform calls from a script that a test sets in the public members before it runs the
// code under test. The calls that return a status, apart from DeleteMediaType, pass through
// Result, which logs them and picks the outcome; those that create objects reach it through Make,
// which adds a numbered object holding one reference. Name turns such an object back into text, so
// the log shows which one a later call was given. Afterwards the test reads the log, the copies
// and the live counts.
class FakePlatform final : public AudioPlatform {
public:
    // What GetMixFormat reports (a copy is handed out each time).
    WaveFormat mixFormat = IntegerMix(2, 44100);
    int64_t devicePeriod = 100000;
    bool mediaTypeFunctions = true;

    std::vector<std::string> calls;
    std::vector<uint32_t> sleeps;
    std::vector<WaveFormat> initializedFormats;
    std::vector<MediaType> inputTypes;
    std::vector<MediaType> outputTypes;
    int liveFormats = 0;
    int liveMediaTypes = 0;

    // The next results of a call, in order; afterwards `always` (if set) or
    // success.
    std::map<std::string, std::deque<Status>> next;
    std::map<std::string, Status> always;

    // An extensible integer-PCM mix format of 16-bit samples.
    static WaveFormat IntegerMix(uint16_t channels, uint32_t rate)
    {
        WaveFormat f;
        f.formatTag = kWaveFormatExtensible;
        f.channels = channels;
        f.samplesPerSec = rate;
        f.bitsPerSample = 16;
        // Two bytes per 16-bit sample: 2 channels give 4 bytes a frame, and at 44100 Hz the next
        // line gives 176400 bytes a second.
        f.blockAlign = static_cast<uint16_t>(2 * channels);
        f.avgBytesPerSec = f.blockAlign * rate;
        f.extensionSize = kWaveFormatExtensionSize;
        f.validBitsPerSample = 16;
        f.channelMask = 0x3;
        f.subFormat = kSubtypePcm;
        return f;
    }

    // References still held on objects of a kind ("client", ...), or on all.
    int LiveRefs(const std::string& kind = "") const
    {
        // An object with no references left stays in the list and adds 0; one released too often
        // adds a negative number.
        int n = 0;
        for (const auto& o : objects_)
            if (kind.empty() || o->name.rfind(kind, 0) == 0)
                n += o->refs;
        return n;
    }
    // Logged calls that start with `prefix` ("Release(device" counts every
    // device released).
    int Count(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& c : calls)
            if (c.rfind(prefix, 0) == 0)
                ++n;
        return n;
    }

    Status CreateEnumerator(ObjectRef* out) override { return Make("CreateEnumerator", "enumerator", out); }
    Status GetDefaultRenderEndpoint(ObjectRef e, ObjectRef* out) override
    {
        return Make("GetDefaultRenderEndpoint(" + Name(e) + ")", "device", out);
    }
    Status ActivateAudioClient(ObjectRef d, ObjectRef* out) override
    {
        return Make("ActivateAudioClient(" + Name(d) + ")", "client", out);
    }
    Status GetMixFormat(ObjectRef c, WaveFormat** out) override
    {
        *out = nullptr;
        // The result is drawn first, so a scripted failure leaves the pointer null and the live
        // count unchanged.
        const Status s = Result("GetMixFormat(" + Name(c) + ")");
        if (Succeeded(s)) {
            *out = new WaveFormat(mixFormat);
            ++liveFormats;
        }
        return s;
    }
    void FreeMixFormat(WaveFormat* f) override
    {
        calls.push_back("FreeMixFormat");
        --liveFormats;
        delete f;
    }
    // The period is written even when the scripted status is a failure.
    Status GetDevicePeriod(ObjectRef c, int64_t* period) override
    {
        *period = devicePeriod;
        return Result("GetDevicePeriod(" + Name(c) + ")");
    }
    Status InitializeClient(ObjectRef c, uint32_t shareMode, uint32_t flags, int64_t duration, int64_t periodicity,
                            const WaveFormat* format) override
    {
        // Copied before the outcome is known, so refused attempts are recorded too; the format
        // must not be null.
        initializedFormats.push_back(*format);
        return Result("InitializeClient(" + Name(c) + "," + std::to_string(shareMode) + "," + Hex(flags) + "," +
                      std::to_string(duration) + "," + std::to_string(periodicity) + ")");
    }
    Status GetCaptureService(ObjectRef c, ObjectRef* out) override
    {
        return Make("GetCaptureService(" + Name(c) + ")", "capture", out);
    }

    bool HasMediaTypeFunctions() override
    {
        // Logged directly: the answer comes from mediaTypeFunctions, and entries in next or always
        // have no effect here.
        calls.push_back("HasMediaTypeFunctions");
        return mediaTypeFunctions;
    }
    Status CreateConverter(ObjectRef* out) override { return Make("CreateConverter", "converter", out); }
    Status FreeStreamingResources(ObjectRef c) override { return Result("FreeStreamingResources(" + Name(c) + ")"); }
    Status AllocateStreamingResources(ObjectRef c) override
    {
        return Result("AllocateStreamingResources(" + Name(c) + ")");
    }
    Status CreateMediaType(uint32_t formatSize, MediaType** out) override
    {
        *out = nullptr;
        const Status s = Result("CreateMediaType(" + std::to_string(formatSize) + ")");
        if (Succeeded(s)) {
            *out = new MediaType;
            (*out)->formatSize = formatSize;
            ++liveMediaTypes;
        }
        return s;
    }
    Status DeleteMediaType(MediaType* t) override
    {
        calls.push_back("DeleteMediaType");
        --liveMediaTypes;
        delete t;
        return kStatusOk;
    }
    Status SetInputType(ObjectRef c, uint32_t stream, const MediaType* t) override
    {
        // Copied, because the caller may delete its media type after the call; a refused type is
        // kept as well.
        inputTypes.push_back(*t);
        return Result("SetInputType(" + Name(c) + "," + std::to_string(stream) + ")");
    }
    Status SetOutputType(ObjectRef c, uint32_t stream, const MediaType* t) override
    {
        outputTypes.push_back(*t);
        return Result("SetOutputType(" + Name(c) + "," + std::to_string(stream) + ")");
    }
    void AddRef(ObjectRef o) override
    {
        calls.push_back("AddRef(" + Name(o) + ")");
        ++static_cast<Object*>(o)->refs;
    }
    void Release(ObjectRef o) override
    {
        // Logged before the count changes. The object is not deleted at zero, so its name can
        // still be read if it is used after the last release.
        calls.push_back("Release(" + Name(o) + ")");
        --static_cast<Object*>(o)->refs;
    }
    void Sleep(uint32_t ms) override { sleeps.push_back(ms); }

private:
    struct Object {
        std::string name;
        int refs = 1;
    };

    static std::string Hex(uint32_t v)
    {
        char b[16];
        std::snprintf(b, sizeof b, "0x%X", v);
        return b;
    }
    static std::string Name(ObjectRef o) { return o ? static_cast<Object*>(o)->name : "null"; }

    Status Result(const std::string& call)
    {
        calls.push_back(call);
        // The script key is the name before the parenthesis: "SetInputType(converter1,0)" looks up
        // "SetInputType", so results are scripted per function, not per object. A call without a
        // parenthesis is its own key, since substr then takes the whole text.
        const std::string key = call.substr(0, call.find('('));
        auto& queue = next[key];
        if (!queue.empty()) {
            const Status s = queue.front();
            queue.pop_front();
            return s;
        }
        auto a = always.find(key);
        return a != always.end() ? a->second : kStatusOk;
    }

    Status Make(const std::string& call, const std::string& kind, ObjectRef* out)
    {
        *out = nullptr;
        const Status s = Result(call);
        if (Succeeded(s)) {
            objects_.push_back(std::make_unique<Object>());
            // The number goes up only on success: a refused activation followed by a good one
            // still yields client1.
            objects_.back()->name = kind + std::to_string(++made_[kind]);
            *out = objects_.back().get();
        }
        return s;
    }

    // Held by pointer so that the addresses handed out as references stay valid while the vector
    // grows.
    std::vector<std::unique_ptr<Object>> objects_;
    std::map<std::string, int> made_;
};

} // namespace qortest
