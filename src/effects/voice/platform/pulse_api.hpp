// The few parts of the sound server's client library (libpulse.so.0, served
// by PulseAudio and by PipeWire's pulse server) that the Linux back end
// uses, declared here and resolved at run time, so the library keeps no
// link-time dependency on it. Layouts follow the client library's
// documented records; only the leading fields that are read are declared
// (the records are always reached through the library's pointers).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qortech::voice::pulse {

struct Mainloop;
struct MainloopApi;
struct Context;
struct Stream;
struct Operation;

inline constexpr int kChannelsMax = 32;

// Sample formats.
inline constexpr int kSampleU8 = 0;
inline constexpr int kSampleS16Le = 3;
inline constexpr int kSampleFloat32Le = 5;
inline constexpr int kSampleFloat32Be = 6;
inline constexpr int kSampleS32Le = 7;
inline constexpr int kSampleS24Le = 9;
inline constexpr int kSampleS24In32Le = 11;

struct SampleSpec {
    int format;
    uint32_t rate;
    uint8_t channels;
};

struct ChannelMap {
    uint8_t channels;
    int map[kChannelsMax];
};

struct ChannelVolume {
    uint8_t channels;
    uint32_t values[kChannelsMax];
};

struct BufferAttr {
    uint32_t maxLength;
    uint32_t targetLength;
    uint32_t preBuffer;
    uint32_t minimumRequest;
    uint32_t fragmentSize;
};

// Leading fields of the server information record.
struct ServerInfo {
    const char* userName;
    const char* hostName;
    const char* serverVersion;
    const char* serverName;
    SampleSpec sampleSpec;
    const char* defaultSinkName;
};

// Leading fields of the sink information record.
struct SinkInfo {
    const char* name;
    uint32_t index;
    const char* description;
    SampleSpec sampleSpec;
    ChannelMap channelMap;
    uint32_t ownerModule;
    ChannelVolume volume;
    int mute;
    uint32_t monitorSource;
    const char* monitorSourceName;
};

static_assert(sizeof(SampleSpec) == 12 && sizeof(ChannelMap) == 132 && sizeof(ChannelVolume) == 132);
static_assert(offsetof(ServerInfo, defaultSinkName) == 48);
static_assert(offsetof(SinkInfo, sampleSpec) == 24 && offsetof(SinkInfo, monitorSourceName) == 312);

// Context and stream states, flags and error codes.
inline constexpr int kContextReady = 4;
inline constexpr int kContextFailed = 5;
inline constexpr int kContextTerminated = 6;
inline constexpr int kContextNoAutospawn = 0x0001;

inline constexpr int kStreamReady = 2;
inline constexpr int kStreamFailed = 3;
inline constexpr int kStreamTerminated = 4;
inline constexpr int kStreamStartCorked = 0x0001;
inline constexpr int kStreamAdjustLatency = 0x2000;

inline constexpr int kOperationRunning = 0;

inline constexpr int kErrorNoEntity = 5;
inline constexpr int kErrorConnectionRefused = 6;
inline constexpr int kErrorTimeout = 8;
inline constexpr int kErrorInvalidServer = 13;

using ServerInfoCallback = void (*)(Context*, const ServerInfo*, void* userdata);
using SinkInfoCallback = void (*)(Context*, const SinkInfo*, int eol, void* userdata);

// The resolved entry points; every one is present when the table is.
struct Api {
    Mainloop* (*mainloopNew)();
    void (*mainloopFree)(Mainloop*);
    MainloopApi* (*mainloopGetApi)(Mainloop*);
    int (*mainloopPrepare)(Mainloop*, int timeoutMicroseconds);
    int (*mainloopPoll)(Mainloop*);
    int (*mainloopDispatch)(Mainloop*);
    Context* (*contextNew)(MainloopApi*, const char* name);
    int (*contextConnect)(Context*, const char* server, int flags, const void* spawnApi);
    void (*contextDisconnect)(Context*);
    void (*contextUnref)(Context*);
    int (*contextGetState)(const Context*);
    int (*contextErrno)(const Context*);
    Operation* (*contextGetServerInfo)(Context*, ServerInfoCallback, void*);
    Operation* (*contextGetSinkInfoByName)(Context*, const char* name, SinkInfoCallback, void*);
    int (*operationGetState)(const Operation*);
    void (*operationCancel)(Operation*);
    void (*operationUnref)(Operation*);
    Stream* (*streamNew)(Context*, const char* name, const SampleSpec*, const ChannelMap*);
    int (*streamConnectRecord)(Stream*, const char* device, const BufferAttr*, int flags);
    int (*streamDisconnect)(Stream*);
    void (*streamUnref)(Stream*);
    int (*streamGetState)(const Stream*);
};

// Loads the client library once per process (thread-safe) and keeps it;
// null when it or any entry point is missing.
const Api* LoadApi();

} // namespace qortech::voice::pulse
