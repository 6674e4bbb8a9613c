// The echo reference on Linux: the sound server's default sink stands for
// the default render endpoint, and the loopback client is a record stream on
// the sink's monitor, opened corked in 32-bit float at the sink's rate and
// channels. The sample-rate converter is a holder that validates its
// configuration as the converter object does; nothing is fed through it.
//
// Each attempt has its own connection to the server and waits on it for at
// most 100 ms in all; the connection lives as long as anything opened on it.
#include "effects/voice/platform/audio_platform.hpp"
#include "effects/voice/platform/pulse_api.hpp"

#include <chrono>
#include <new>
#include <string>
#include <thread>

namespace qortech::voice {
namespace {

using Clock = std::chrono::steady_clock;

// The budget covers a whole attempt, not each wait: CreateEnumerator fixes the deadline once and
// later calls spend what is left. If connecting takes 60 ms and the endpoint queries 30 ms, the
// stream has 10 ms to become ready.
constexpr auto kAttemptBudget = std::chrono::milliseconds(100);
constexpr int64_t kDefaultPeriod = 100000; // 10 ms in 100-ns units
constexpr Status kStatusAlreadyInitialized = StatusCode(0x88890002u);
constexpr Status kStatusClientNotInitialized = StatusCode(0x88890001u);

// One server connection, shared by everything opened through it. The initial reference belongs to
// the creator and passes to the Enumerator; each Device adds its own, and clients and captures
// hold the connection through their device. The count is a plain int, so references must not be
// changed from two threads at once.
struct Connection {
    const pulse::Api* api = nullptr;
    pulse::Mainloop* loop = nullptr;
    pulse::Context* context = nullptr;
    Clock::time_point deadline;
    int refs = 1;
};

// On the last reference the context goes before the main loop, because it was built on that loop's
// API. The null checks let CreateEnumerator use this on a half-built connection.
void ReleaseConnection(Connection* c)
{
    if (--c->refs > 0)
        return;
    if (c->context) {
        c->api->contextDisconnect(c->context);
        c->api->contextUnref(c->context);
    }
    if (c->loop)
        c->api->mainloopFree(c->loop);
    delete c;
}

// Runs the connection's main loop until done() or the attempt's deadline.
template <class Done>
bool RunUntil(Connection& c, Done&& done)
{
    // The condition is tested before the clock, so a result that has already arrived counts even
    // when the budget is spent.
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(c.deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        // The time left becomes the poll timeout, so a silent server cannot hold the loop past the
        // deadline. It is at most 100000 microseconds, which fits an int. The library's callbacks
        // run inside the dispatch step, on the calling thread.
        if (c.api->mainloopPrepare(c.loop, static_cast<int>(left)) < 0 || c.api->mainloopPoll(c.loop) < 0 ||
            c.api->mainloopDispatch(c.loop) < 0)
            return false;
    }
    return true;
}

// Waits for an operation; false when it did not finish in time (it is
// cancelled, so its callback never runs later).
bool Complete(Connection& c, pulse::Operation* op)
{
    // A null operation means the request could not be issued; the caller sees the same false as
    // for a timeout.
    if (!op)
        return false;
    // Finished means no longer running, which does not prove success. Callers therefore judge by
    // the data their callback stored.
    const bool done = RunUntil(c, [&] { return c.api->operationGetState(op) != pulse::kOperationRunning; });
    if (!done)
        c.api->operationCancel(op);
    // Gives up this side's reference whether the operation finished or was cancelled.
    c.api->operationUnref(op);
    return done;
}

// Turns the context's last error into a status the retry logic can sort: a refused connection, an
// invalid server or a missing entity becomes a permanent failure, while a timeout or anything else
// may be tried again.
Status ContextFailure(const Connection& c)
{
    switch (c.api->contextErrno(c.context)) {
    case pulse::kErrorConnectionRefused:
    case pulse::kErrorInvalidServer: return kStatusServiceNotRunning;
    case pulse::kErrorNoEntity: return kStatusNotFound;
    case pulse::kErrorTimeout: return kStatusTimeout;
    default: return kStatusFail;
    }
}

enum class Kind { Enumerator, Device, Client, Capture, Converter };

// Common head of every object handed out as an ObjectRef. The kind tag lets As check a reference
// before casting, and the virtual destructor lets ReleaseObject delete through the base. An object
// starts with one reference, which belongs to whoever receives it.
struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Kind kind;
    int refs = 1;
};

// Takes over the creator's reference to the connection, so the constructor adds none.
struct Enumerator final : Object {
    explicit Enumerator(Connection* c) : Object(Kind::Enumerator), connection(c) {}
    ~Enumerator() override { ReleaseConnection(connection); }
    Connection* connection;
};

// Adds its own connection reference, so the enumerator may be released while the device is still
// in use. The sink's details are copied in and later calls need no new query.
struct Device final : Object {
    explicit Device(Connection* c) : Object(Kind::Device), connection(c) { ++c->refs; }
    ~Device() override { ReleaseConnection(connection); }
    Connection* connection;
    std::string sink;
    std::string monitor;
    pulse::SampleSpec sample{};
};

// Holds the device and, through it, the connection. The stream stays null until InitializeClient
// succeeds, and that null is the test for an uninitialised client.
struct Client final : Object {
    explicit Client(Device* d) : Object(Kind::Client), device(d) { ++d->refs; }
    ~Client() override;
    Device* device;
    pulse::Stream* stream = nullptr;
};

// Holds the client, so the stream stays connected even after the caller has released its own
// client reference.
struct Capture final : Object {
    explicit Capture(Client* c) : Object(Kind::Capture), client(c) { ++c->refs; }
    ~Capture() override;
    Client* client;
};

// The converter holder: the types it accepts and whether streaming
// resources are allocated.
struct Converter final : Object {
    Converter() : Object(Kind::Converter) {}
    WaveFormat input{};
    WaveFormat output{};
    bool inputSet = false;
    bool outputSet = false;
    bool allocated = false;
};

// Accepts null. Deleting one object can cascade: the last Capture frees its Client, which frees
// the Device, which drops its hold on the Connection.
void ReleaseObject(Object* o)
{
    if (o && --o->refs == 0)
        delete o;
}

// The stream must go before the device is released, since that release may free the connection the
// stream was opened on.
Client::~Client()
{
    if (stream) {
        const pulse::Api* api = device->connection->api;
        api->streamDisconnect(stream);
        api->streamUnref(stream);
    }
    ReleaseObject(device);
}

Capture::~Capture() { ReleaseObject(client); }

// Checked cast from an opaque reference: null or an object of another kind gives null, which
// callers report as an invalid argument. The caller must pass the kind that belongs to T. Each
// object type derives from Object alone, so the stored address is also that of its Object part.
template <class T>
T* As(ObjectRef ref, Kind kind)
{
    auto* o = static_cast<Object*>(ref);
    return o && o->kind == kind ? static_cast<T*>(o) : nullptr;
}

// Speaker bits for the common layouts: 0x4 is front centre, 0x3 is front left plus front right,
// and 0x3F is the six positions of 5.1. Other counts get 0, meaning no positions are assigned.
uint32_t DefaultChannelMask(uint32_t channels)
{
    switch (channels) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 6: return 0x3F;
    default: return 0;
    }
}

// 32-bit float, the only sample format the monitor stream is opened in.
bool IsFloat32(const WaveFormat& f)
{
    // A plain float tag is enough. For an extensible format the extension size is checked before
    // subFormat, which means nothing in a shorter record.
    const bool floatTag = f.formatTag == kWaveFormatIeeeFloat ||
                          (f.formatTag == kWaveFormatExtensible && f.extensionSize >= kWaveFormatExtensionSize &&
                           f.subFormat == kSubtypeIeeeFloat);
    return floatTag && f.bitsPerSample == 32;
}

// What the converter accepts: 32-bit float audio with a wave-format block,
// one, two or six channels at a positive rate, its sizes consistent.
bool AcceptsType(const MediaType& t)
{
    const WaveFormat& f = t.format;
    // Either subtype passes, because IsFloat32 decides the sample format from the format block
    // itself.
    const bool floatSubtype = t.subtype == kSubtypePcm || t.subtype == kSubtypeIeeeFloat;
    // Stereo at 48000 Hz, for example, needs a blockAlign of 2 * 4 = 8, an avgBytesPerSec of 8 *
    // 48000 = 384000, a sampleSize of 8 and a formatSize of at least 40.
    return t.majorType == kMediaTypeAudio && floatSubtype && t.formatType == kFormatWaveFormatEx &&
           t.formatSize >= kWaveFormatExtensibleBytes && IsFloat32(f) &&
           (f.channels == 1 || f.channels == 2 || f.channels == 6) && f.samplesPerSec > 0 &&
           f.blockAlign == f.channels * 4 && f.avgBytesPerSec == f.blockAlign * f.samplesPerSec &&
           t.sampleSize == f.blockAlign;
}

// Keeps no state of its own; everything lives in the objects it hands out. The capture path runs
// enumerator, device, client, InitializeClient, capture service, each step needing the object from
// the one before. The converter calls are independent of that path and never reach the server.
class PulsePlatform final : public AudioPlatform {
public:
    Status CreateEnumerator(ObjectRef* out) override
    {
        *out = nullptr;
        const pulse::Api* api = pulse::LoadApi();
        if (!api)
            return kStatusModuleNotFound;
        auto* c = new (std::nothrow) Connection;
        if (!c)
            return kStatusOutOfMemory;
        c->api = api;
        c->deadline = Clock::now() + kAttemptBudget;
        c->loop = api->mainloopNew();
        // If the loop could not be made the context stays null too, so one check covers both
        // failures.
        c->context = c->loop ? api->contextNew(api->mainloopGetApi(c->loop), "qortech64") : nullptr;
        if (!c->context) {
            ReleaseConnection(c);
            return kStatusOutOfMemory;
        }
        // Never start a server: without one there is nothing to capture.
        if (api->contextConnect(c->context, nullptr, pulse::kContextNoAutospawn, nullptr) < 0) {
            // The error must be read before the release, which destroys the context that holds it.
            const Status s = ContextFailure(*c);
            ReleaseConnection(c);
            return s;
        }
        int state = 0;
        // Runs until the context is ready or has reached an end state; the states in between keep
        // the loop going.
        const bool settled = RunUntil(*c, [&] {
            state = api->contextGetState(c->context);
            return state == pulse::kContextReady || state == pulse::kContextFailed ||
                   state == pulse::kContextTerminated;
        });
        if (!settled || state != pulse::kContextReady) {
            // An end state carries an error worth translating. An unsettled wait has none, so it
            // is reported as a timeout, also when a main loop step failed.
            const Status s = settled ? ContextFailure(*c) : kStatusTimeout;
            ReleaseConnection(c);
            return s;
        }
        // From here the enumerator owns the connection's first reference; only if this allocation
        // fails must it be dropped by hand.
        auto* e = new (std::nothrow) Enumerator(c);
        if (!e) {
            ReleaseConnection(c);
            return kStatusOutOfMemory;
        }
        *out = e;
        return kStatusOk;
    }

    Status GetDefaultRenderEndpoint(ObjectRef enumerator, ObjectRef* out) override
    {
        *out = nullptr;
        auto* e = As<Enumerator>(enumerator, Kind::Enumerator);
        if (!e)
            return kStatusInvalidArg;
        Connection& c = *e->connection;
        try {
            // Lives on this stack frame and is passed to both callbacks as user data. That works
            // because Complete returns only after the operation has ended or been cancelled.
            struct Query {
                std::string sink;
                bool found = false;
                std::string monitor;
                pulse::SampleSpec sample{};
            } q;
            // The record belongs to the library and is valid only during the callback, so the name
            // is copied. Without a default sink the string stays empty, which is reported below as
            // no device.
            auto onServer = [](pulse::Context*, const pulse::ServerInfo* info, void* user) {
                if (info && info->defaultSinkName)
                    static_cast<Query*>(user)->sink = info->defaultSinkName;
            };
            if (!Complete(c, c.api->contextGetServerInfo(c.context, onServer, &q)))
                return kStatusTimeout;
            if (q.sink.empty())
                return kStatusNotFound;
            // Called with eol 0 for the sink itself, then with a nonzero eol and no record to
            // close the list. A failed lookup brings only a nonzero eol, so found stays false.
            auto onSink = [](pulse::Context*, const pulse::SinkInfo* info, int eol, void* user) {
                auto* query = static_cast<Query*>(user);
                if (eol == 0 && info && info->monitorSourceName) {
                    query->found = true;
                    query->monitor = info->monitorSourceName;
                    query->sample = info->sampleSpec;
                }
            };
            if (!Complete(c, c.api->contextGetSinkInfoByName(c.context, q.sink.c_str(), onSink, &q)))
                return kStatusTimeout;
            // A zero channel count or rate would give GetMixFormat a format with no block size or
            // byte rate.
            if (!q.found || q.sample.channels == 0 || q.sample.rate == 0)
                return kStatusNotFound;
            auto* d = new Device(&c);
            d->sink = std::move(q.sink);
            d->monitor = std::move(q.monitor);
            d->sample = q.sample;
            *out = d;
            return kStatusOk;
        } catch (const std::bad_alloc&) {
            return kStatusOutOfMemory;
        }
    }

    // Makes only the holder; the server is not contacted until InitializeClient opens the stream.
    Status ActivateAudioClient(ObjectRef device, ObjectRef* out) override
    {
        *out = nullptr;
        auto* d = As<Device>(device, Kind::Device);
        if (!d)
            return kStatusInvalidArg;
        auto* client = new (std::nothrow) Client(d);
        if (!client)
            return kStatusOutOfMemory;
        *out = client;
        return kStatusOk;
    }

    // Describes the sink's own sample format as an extensible wave format. The caller owns the
    // record and returns it through FreeMixFormat.
    Status GetMixFormat(ObjectRef client, WaveFormat** out) override
    {
        *out = nullptr;
        auto* c = As<Client>(client, Kind::Client);
        if (!c)
            return kStatusInvalidArg;
        auto* f = new (std::nothrow) WaveFormat;
        if (!f)
            return kStatusOutOfMemory;
        const pulse::SampleSpec& sample = c->device->sample;
        // These defaults describe 16-bit integer samples and also serve any format the switch does
        // not list.
        uint16_t bits = 16, valid = 16;
        bool isFloat = false;
        switch (sample.format) {
        case pulse::kSampleFloat32Le:
        case pulse::kSampleFloat32Be:
            bits = valid = 32;
            isFloat = true;
            break;
        case pulse::kSampleS32Le: bits = valid = 32; break;
        // Here the container is wider than the sample: 24 valid bits in 32, so the block size
        // counts four bytes per channel.
        case pulse::kSampleS24In32Le:
            bits = 32;
            valid = 24;
            break;
        case pulse::kSampleS24Le: bits = valid = 24; break;
        case pulse::kSampleU8: bits = valid = 8; break;
        default: break;
        }
        f->formatTag = kWaveFormatExtensible;
        f->channels = sample.channels;
        f->samplesPerSec = sample.rate;
        f->bitsPerSample = bits;
        // Bytes per frame: packed 24-bit stereo gives 24 / 8 * 2 = 6, and at 48000 Hz the next
        // line gives 288000 bytes per second.
        f->blockAlign = static_cast<uint16_t>(bits / 8 * sample.channels);
        f->avgBytesPerSec = f->blockAlign * sample.rate;
        f->extensionSize = kWaveFormatExtensionSize;
        f->validBitsPerSample = valid;
        f->channelMask = DefaultChannelMask(sample.channels);
        f->subFormat = isFloat ? kSubtypeIeeeFloat : kSubtypePcm;
        *out = f;
        return kStatusOk;
    }

    void FreeMixFormat(WaveFormat* format) override { delete format; }

    // Answers with a fixed 10 ms, which InitializeClient also falls back on when given no positive
    // duration.
    Status GetDevicePeriod(ObjectRef client, int64_t* period) override
    {
        if (!As<Client>(client, Kind::Client))
            return kStatusInvalidArg;
        *period = kDefaultPeriod;
        return kStatusOk;
    }

    // Opens the record stream on the sink's monitor and waits for it within what is left of the
    // attempt's budget. Only shared loopback use is accepted, and the periodicity argument is
    // ignored.
    Status InitializeClient(ObjectRef client, uint32_t shareMode, uint32_t streamFlags, int64_t bufferDuration, int64_t,
                            const WaveFormat* format) override
    {
        auto* c = As<Client>(client, Kind::Client);
        if (!c || !format || shareMode != kShareModeShared || !(streamFlags & kStreamFlagLoopback))
            return kStatusInvalidArg;
        // A client carries at most one stream, so a second successful initialisation is not
        // possible.
        if (c->stream)
            return kStatusAlreadyInitialized;
        // An integer mix format from GetMixFormat is refused here; the caller has to pass a 32-bit
        // float one. The channel limit also keeps the later cast to uint8_t lossless.
        if (!IsFloat32(*format) || format->channels == 0 || format->channels > pulse::kChannelsMax ||
            format->samplesPerSec == 0)
            return kStatusUnsupportedFormat;
        Connection& conn = *c->device->connection;
        const pulse::Api* api = conn.api;
        const pulse::SampleSpec sample{pulse::kSampleFloat32Le, format->samplesPerSec,
                                       static_cast<uint8_t>(format->channels)};
        pulse::Stream* stream = api->streamNew(conn.context, "qortech64 echo reference", &sample, nullptr);
        if (!stream)
            return kStatusFail;
        // One device period of frames per fragment; the server decides the rest.
        const uint64_t frames = static_cast<uint64_t>(bufferDuration > 0 ? bufferDuration : kDefaultPeriod) *
                                format->samplesPerSec / 10000000u;
        // A duration of 100000 units at 48000 Hz is 100000 * 48000 / 10000000 = 480 frames; in
        // stereo float that makes a fragment of 480 * 4 * 2 = 3840 bytes.
        pulse::BufferAttr attr{~0u, ~0u, ~0u, ~0u, static_cast<uint32_t>(frames * 4u * format->channels)};
        int state = 0;
        const bool settled = api->streamConnectRecord(stream, c->device->monitor.c_str(), &attr,
                                                      pulse::kStreamStartCorked | pulse::kStreamAdjustLatency) >= 0 &&
                             RunUntil(conn, [&] {
                                 state = api->streamGetState(stream);
                                 return state == pulse::kStreamReady || state == pulse::kStreamFailed ||
                                        state == pulse::kStreamTerminated;
                             });
        if (!settled || state != pulse::kStreamReady) {
            // The context's error is read before the stream is disconnected, as that call can set
            // an error of its own.
            const Status s = settled ? ContextFailure(conn) : kStatusTimeout;
            api->streamDisconnect(stream);
            api->streamUnref(stream);
            return Succeeded(s) ? kStatusFail : s;
        }
        // Stored only once the stream is ready, so after a failure the client still counts as
        // uninitialised.
        c->stream = stream;
        return kStatusOk;
    }

    Status GetCaptureService(ObjectRef client, ObjectRef* out) override
    {
        *out = nullptr;
        auto* c = As<Client>(client, Kind::Client);
        if (!c)
            return kStatusInvalidArg;
        // The capture service exists only on an initialised client, so InitializeClient must have
        // succeeded first.
        if (!c->stream)
            return kStatusClientNotInitialized;
        auto* capture = new (std::nothrow) Capture(c);
        if (!capture)
            return kStatusOutOfMemory;
        *out = capture;
        return kStatusOk;
    }

    bool HasMediaTypeFunctions() override { return true; }

    Status CreateConverter(ObjectRef* out) override
    {
        *out = new (std::nothrow) Converter;
        return *out ? kStatusOk : kStatusOutOfMemory;
    }

    // Also succeeds when nothing is allocated, so it may be called on a fresh converter before its
    // types are set.
    Status FreeStreamingResources(ObjectRef converter) override
    {
        auto* c = As<Converter>(converter, Kind::Converter);
        if (!c)
            return kStatusInvalidArg;
        c->allocated = false;
        return kStatusOk;
    }

    // Only the channel counts must agree; the rates may differ. Stereo at 48000 to stereo at 16000
    // passes, stereo to mono does not.
    Status AllocateStreamingResources(ObjectRef converter) override
    {
        auto* c = As<Converter>(converter, Kind::Converter);
        if (!c)
            return kStatusInvalidArg;
        // Both sides set, with the same channel count.
        if (!c->inputSet || !c->outputSet || c->input.channels != c->output.channels)
            return kStatusTypeNotSet;
        c->allocated = true;
        return kStatusOk;
    }

    // The format block is part of MediaType, so formatSize is only recorded, not allocated;
    // AcceptsType later requires it to be at least 40.
    Status CreateMediaType(uint32_t formatSize, MediaType** out) override
    {
        *out = new (std::nothrow) MediaType;
        if (!*out)
            return kStatusOutOfMemory;
        (*out)->formatSize = formatSize;
        return kStatusOk;
    }

    Status DeleteMediaType(MediaType* type) override
    {
        delete type;
        return kStatusOk;
    }

    Status SetInputType(ObjectRef converter, uint32_t stream, const MediaType* type) override
    {
        return SetType(converter, stream, type, true);
    }

    Status SetOutputType(ObjectRef converter, uint32_t stream, const MediaType* type) override
    {
        return SetType(converter, stream, type, false);
    }

    // Each added reference needs its own Release; null is ignored.
    void AddRef(ObjectRef object) override
    {
        if (object)
            ++static_cast<Object*>(object)->refs;
    }

    void Release(ObjectRef object) override { ReleaseObject(static_cast<Object*>(object)); }

    void Sleep(uint32_t milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

private:
    // Shared by both directions. The type is copied into the converter, so the caller may delete
    // its MediaType afterwards, and a rejected type leaves the earlier setting in place.
    static Status SetType(ObjectRef converter, uint32_t stream, const MediaType* type, bool input)
    {
        auto* c = As<Converter>(converter, Kind::Converter);
        if (!c || !type)
            return kStatusInvalidArg;
        // The converter has a single stream on each side, numbered 0.
        if (stream != 0)
            return kStatusInvalidArg;
        if (!AcceptsType(*type))
            return kStatusTypeNotAccepted;
        (input ? c->input : c->output) = type->format;
        (input ? c->inputSet : c->outputSet) = true;
        return kStatusOk;
    }
};

} // namespace

AudioPlatform& SystemAudioPlatform()
{
    // Built on the first call and shared by all callers; initialisation of a function-local static
    // is thread-safe.
    static PulsePlatform platform;
    return platform;
}

} // namespace qortech::voice
