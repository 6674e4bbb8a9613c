// Effects built only for the validator's tests, in a library of their own
// (loaded with qortech validate --library): one sound effect and one for
// each fault the validator looks for.
//
// Every fixture copies each input channel to the output of the same id at
// the gain of "FIX-Gain" (dB, -30..0), inverted with "FIX-Mode" =
// "FIX-Invert"; a 4-byte blob holds the gain. Each broken one adds its
// fault to that:
// - "Fixture Overrun" writes one sample past the end of the left output;
// - "Fixture Input Writer" halves the first sample of the left input;
// - "Fixture NaN Latch" writes NaN for ever once it has seen a NaN;
// - "Fixture Leak" allocates on creation and never frees it;
// - "Fixture Denormal Slow" takes each denormal sample through a long
//   chain of arithmetic (the slow path some processors take for them,
//   whatever the processor);
// - "Fixture Crash" dereferences null when "FIX-Crash" is set to 1.
#include <qortech64/qortech64.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

enum class Fault { None, Overrun, InputWriter, NanLatch, Leak, DenormalSlow, Crash };

struct Fixture {
    const char* name;
    Fault fault;
};

constexpr Fixture kFixtures[] = {
    {"Fixture Sound", Fault::None},
    {"Fixture Overrun", Fault::Overrun},
    {"Fixture Input Writer", Fault::InputWriter},
    {"Fixture NaN Latch", Fault::NanLatch},
    {"Fixture Leak", Fault::Leak},
    {"Fixture Denormal Slow", Fault::DenormalSlow},
    {"Fixture Crash", Fault::Crash},
};

const char* const kModes[] = {"FIX-Copy", "FIX-Invert"};

constexpr ParamDesc kParams[] = {
    {"FIX-Gain", -30, 0, 0, 0, 0, 0, nullptr, QOR_UNIT_DECIBEL, 0.0f},
    {"FIX-Mode", 0, 1, 0, 0, 2, 0, kModes, QOR_UNIT_ENUMERATED, 0.0f},
    {"FIX-Crash", 0, 1, 0, 0, 0, 0, nullptr, QOR_UNIT_INTEGER, 0.0f},
};

struct Effect {
    IQorDSP base;
    const Fixture* fixture;
    std::int32_t gainDb = 0;
    std::int32_t mode = 0;
    bool latched = false;
    void* leaked = nullptr;
};

Effect* Self(IQorDSP* o) { return reinterpret_cast<Effect*>(o); }

std::size_t ParamCount(const Effect* e) { return e->fixture->fault == Fault::Crash ? 3 : 2; }

float* Find(ChannelNode* list, std::uint32_t id)
{
    for (ChannelNode* n = list; n; n = n->next == list ? nullptr : n->next)
        if (n->channelId == id)
            return n->buffer;
    return nullptr;
}

void* Destroy(IQorDSP* o, std::uint32_t flags)
{
    if (flags & 1u)
        delete Self(o); // Fixture Leak's block is never freed
    return o;
}
const char* GetName(IQorDSP* o) { return Self(o)->fixture->name; }
std::uint32_t Zero(IQorDSP*) { return 0; }
std::size_t NoList(IQorDSP*, const ParamDesc**) { return 0; }
std::size_t GetParameters(IQorDSP* o, const ParamDesc** list)
{
    if (!list)
        return 0;
    *list = kParams;
    return ParamCount(Self(o));
}
int Index(IQorDSP* o, const char* name)
{
    for (std::size_t i = 0; name && i < ParamCount(Self(o)); ++i)
        if (std::strcmp(kParams[i].name, name) == 0)
            return static_cast<int>(i);
    return -1;
}
bool SetParameter(IQorDSP* o, const char* name, std::int32_t value)
{
    Effect* e = Self(o);
    switch (Index(o, name)) {
    case 0: e->gainDb = value; return true;
    case 2:
        if (value == 1)
            *static_cast<volatile int*>(nullptr) = 1;
        return true;
    default: return false;
    }
}
bool SetParameterString(IQorDSP* o, const char* name, const char* value)
{
    if (Index(o, name) != 1 || !value)
        return false;
    for (int m = 0; m < 2; ++m)
        if (std::strcmp(kModes[m], value) == 0) {
            Self(o)->mode = m;
            return true;
        }
    return false;
}
bool GetParameter(IQorDSP* o, const char* name, std::int32_t* value)
{
    if (!value)
        return false;
    switch (Index(o, name)) {
    case 0: *value = Self(o)->gainDb; return true;
    case 2: *value = 0; return true;
    default: return false;
    }
}
bool GetParameterString(IQorDSP* o, const char* name, const char** value)
{
    if (!value)
        return false;
    *value = nullptr;
    if (Index(o, name) != 1)
        return false;
    *value = kModes[Self(o)->mode];
    return true;
}
bool SetState(IQorDSP* o, const void* data, std::uint32_t size)
{
    if (!data || size != 4)
        return false;
    std::memcpy(&Self(o)->gainDb, data, 4);
    return true;
}
std::uint32_t GetState(IQorDSP* o, void* data, std::uint32_t* size)
{
    if (!size)
        return 0;
    if (!data) {
        *size = 4;
        return 4;
    }
    if (*size < 4)
        return 0;
    std::memcpy(data, &Self(o)->gainDb, 4);
    return 4;
}
bool SyncFrom(IQorDSP* o, IQorDSP* other)
{
    if (!other || other->lpVtbl->GetName != GetName || Self(other)->fixture != Self(o)->fixture)
        return false;
    Self(o)->gainDb = Self(other)->gainDb;
    Self(o)->mode = Self(other)->mode;
    return true;
}
bool Init(IQorDSP*, std::uint32_t, std::uint32_t) { return true; }

float Slow(float x)
{
    if (std::fpclassify(x) != FP_SUBNORMAL)
        return x;
    volatile float y = x;
    for (int k = 0; k < 400; ++k)
        y = y * 0.999f + x * 0.001f;
    return y;
}

bool Process(IQorDSP* o, ChannelNode* in, ChannelNode* out, std::uint32_t frames, const ProcessCallback*)
{
    Effect* e = Self(o);
    const Fault fault = e->fixture->fault;
    const float gain = std::pow(10.0f, static_cast<float>(e->gainDb) * 0.05f) * (e->mode ? -1.0f : 1.0f);
    for (ChannelNode* n = in; n; n = n->next == in ? nullptr : n->next) {
        float* y = Find(out, n->channelId);
        const float* x = n->buffer;
        if (!x || !y)
            continue;
        for (std::uint32_t i = 0; i < frames; ++i) {
            if (fault == Fault::NanLatch && std::isnan(x[i]))
                e->latched = true;
            float v = e->gainDb == 0 && !e->mode ? x[i] : x[i] * gain;
            if (fault == Fault::DenormalSlow)
                v = Slow(v);
            if (e->latched)
                v = std::nanf("");
            if (y != x)
                y[i] = v;
        }
        if (fault == Fault::Overrun && n->channelId == 0)
            y[frames] = 0.5f;
        if (fault == Fault::InputWriter && n->channelId == 0 && frames > 0 && x != y)
            const_cast<float*>(x)[0] *= 0.5f;
    }
    return true;
}

const IQorDSPVtbl kTable = {
    Destroy,      GetName,
    Zero,         Zero,
    Zero,         Zero,
    NoList,       GetParameters,
    SetParameter, SetParameterString,
    GetParameter, GetParameterString,
    SetState,     GetState,
    SyncFrom,     Init,
    Process,
};

} // namespace

extern "C" {

QORTECH64_API void QorTechEnumProcesses(void (*callback)(const char* name, void* context), void* context)
{
    if (callback)
        for (const Fixture& f : kFixtures)
            callback(f.name, context);
}

QORTECH64_API bool QorTechCreateProcess(const char* name, IQorDSP** out)
{
    if (!out)
        return false;
    *out = nullptr;
    for (const Fixture& f : kFixtures)
        if (name && std::strcmp(name, f.name) == 0) {
            Effect* e = new (std::nothrow) Effect{};
            if (!e)
                return false;
            e->base.lpVtbl = &kTable;
            e->fixture = &f;
            if (f.fault == Fault::Leak)
                e->leaked = std::malloc(256);
            *out = &e->base;
            return true;
        }
    return false;
}

QORTECH64_API void QorTechDestroyProcess(IQorDSP* object)
{
    if (object)
        object->lpVtbl->DeletingDestructor(object, 1);
}

} // extern "C"
