// A stand-in for the effect library, loaded by the qortech host in its place
// (same file name, through LD_LIBRARY_PATH), so the host's tests can drive
// paths no real effect takes on purpose: a non-finite sample at a chosen
// frame, and a signal arriving in the middle of a run.
//
// "Test Probe" copies each input channel to the output of the same id and
// has three parameters: "TEST-NaN Frame" (-1: none) writes NaN to the right
// output at that frame; "TEST-Signal Frame" (-1: none) raises "TEST-Signal"
// once when processing reaches that frame. Its 12-byte blob holds the three.
#include <qortech64/qortech64.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

constexpr const char* kName = "Test Probe";

constexpr ParamDesc kParams[] = {
    {"TEST-NaN Frame", -1, 2000000000, -1, 0, 0, 0, nullptr, QOR_UNIT_INTEGER, 0.0f},
    {"TEST-Signal Frame", -1, 2000000000, -1, 0, 0, 0, nullptr, QOR_UNIT_INTEGER, 0.0f},
    {"TEST-Signal", 1, 64, SIGTERM, 0, 0, 0, nullptr, QOR_UNIT_INTEGER, 0.0f},
};
constexpr std::size_t kParamCount = sizeof kParams / sizeof kParams[0];

struct Probe {
    IQorDSP base;
    std::int32_t values[kParamCount] = {-1, -1, SIGTERM};
    std::uint32_t channels = 2;
    std::int64_t position = 0;
};

Probe* Self(IQorDSP* self) { return reinterpret_cast<Probe*>(self); }

int Index(const char* name)
{
    for (std::size_t i = 0; name && i < kParamCount; ++i)
        if (std::strcmp(kParams[i].name, name) == 0)
            return static_cast<int>(i);
    return -1;
}

float* Find(ChannelNode* list, std::uint32_t id)
{
    for (ChannelNode* n = list; n; n = n->next == list ? nullptr : n->next)
        if (n->channelId == id)
            return n->buffer;
    return nullptr;
}

void* Destroy(IQorDSP* self, std::uint32_t flags)
{
    if (flags & 1u)
        delete Self(self);
    return self;
}
const char* GetName(IQorDSP*) { return kName; }
std::uint32_t GetVersion(IQorDSP*) { return 0x01000000u; }
std::uint32_t GetBlockSize(IQorDSP*) { return 0; }
std::size_t GetDynamic(IQorDSP*, const ParamDesc** list)
{
    if (list)
        *list = nullptr;
    return 0;
}
std::size_t GetStatic(IQorDSP*, const ParamDesc** list)
{
    if (list)
        *list = kParams;
    return kParamCount;
}
bool SetParameter(IQorDSP* self, const char* name, std::int32_t value)
{
    const int i = Index(name);
    if (i < 0)
        return false;
    Self(self)->values[i] = value;
    return true;
}
bool SetParameterString(IQorDSP*, const char*, const char*) { return false; }
bool GetParameter(IQorDSP* self, const char* name, std::int32_t* value)
{
    const int i = Index(name);
    if (i < 0 || !value)
        return false;
    *value = Self(self)->values[i];
    return true;
}
bool GetParameterString(IQorDSP*, const char*, const char**) { return false; }
bool SetState(IQorDSP* self, const void* data, std::uint32_t size)
{
    if (!data || size != sizeof Self(self)->values)
        return false;
    std::memcpy(Self(self)->values, data, size);
    return true;
}
std::uint32_t GetState(IQorDSP* self, void* data, std::uint32_t* size)
{
    if (!size)
        return 0;
    *size = sizeof Self(self)->values;
    if (data)
        std::memcpy(data, Self(self)->values, sizeof Self(self)->values);
    return *size;
}
bool SyncFrom(IQorDSP*, IQorDSP*) { return false; }
bool Init(IQorDSP* self, std::uint32_t channels, std::uint32_t)
{
    Self(self)->channels = channels;
    Self(self)->position = 0;
    return channels > 0;
}
bool Process(IQorDSP* self, ChannelNode* in, ChannelNode* out, std::uint32_t frames, const ProcessCallback*)
{
    Probe& p = *Self(self);
    for (std::uint32_t id = 0; id < p.channels && id < 7; ++id) {
        float* dst = Find(out, id);
        if (!dst)
            continue;
        const float* src = Find(in, id);
        for (std::uint32_t i = 0; i < frames; ++i)
            dst[i] = src ? src[i] : 0.0f;
        const std::int64_t nanAt = p.values[0] - p.position;
        if (id == 1 && nanAt >= 0 && nanAt < frames)
            dst[nanAt] = __builtin_nanf("");
    }
    const std::int64_t signalAt = p.values[1] - p.position;
    if (signalAt >= 0 && signalAt < frames)
        std::raise(p.values[2]);
    p.position += frames;
    return true;
}

constexpr IQorDSPVtbl kTable = {Destroy,      GetName,
                                GetVersion,   GetVersion,
                                GetBlockSize, GetBlockSize,
                                GetDynamic,   GetStatic,
                                SetParameter, SetParameterString,
                                GetParameter, GetParameterString,
                                SetState,     GetState,
                                SyncFrom,     Init,
                                Process};

} // namespace

extern "C" {

QORTECH64_API void QorTechEnumProcesses(void (*callback)(const char* name, void* context), void* context)
{
    if (callback)
        callback(kName, context);
}

QORTECH64_API bool QorTechCreateProcess(const char* name, IQorDSP** out)
{
    if (!out)
        return false;
    *out = nullptr;
    if (!name || std::strcmp(name, kName) != 0)
        return false;
    Probe* p = new (std::nothrow) Probe;
    if (!p)
        return false;
    p->base.lpVtbl = &kTable;
    *out = &p->base;
    return true;
}

QORTECH64_API void QorTechDestroyProcess(IQorDSP* object)
{
    if (object)
        object->lpVtbl->DeletingDestructor(object, 1u);
}

} // extern "C"
