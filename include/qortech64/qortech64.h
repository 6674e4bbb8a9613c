/*
 * qortech64: real-time sound-enhancement effects behind one binary interface.
 *
 * Plain-C (C99) view of the interface. Every effect object starts with one
 * pointer-sized word, lpVtbl, that points at a table of function pointers in
 * a fixed slot order; every entry takes the object first. The layout is the
 * same whichever compiler built the library, so hosts written in C, C++ (any
 * compiler) or through a foreign-function interface call the same table.
 *
 * Slot 0 is a deleting destructor in the Microsoft x64 form: it takes a
 * flags word, frees the object's memory when bit 0 is set, and returns the
 * object pointer. Hosts normally call QorTechDestroyProcess instead.
 */
#ifndef QORTECH64_H
#define QORTECH64_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#if defined(QORTECH64_BUILDING)
#define QORTECH64_API __declspec(dllexport)
#elif defined(QORTECH64_STATIC)
#define QORTECH64_API
#else
#define QORTECH64_API __declspec(dllimport)
#endif
#else
#define QORTECH64_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Parameter unit codes (ParamDesc.unit). */
#define QOR_UNIT_INTEGER    0u /* plain integer, boolean, or internally converted percent */
#define QOR_UNIT_ENUMERATED 1u /* index into enumStrings; set and read through the string calls */
#define QOR_UNIT_PERCENT    2u /* 0..100, engine fraction */
#define QOR_UNIT_DECIBEL    3u /* integer dB, engine linear gain */
#define QOR_UNIT_SCALED     4u /* dynamic lists only: engine value = host value / scale */

/* Channel identifiers (ChannelNode.channelId). */
#define QOR_CHANNEL_FRONT_LEFT     0u
#define QOR_CHANNEL_FRONT_RIGHT    1u
#define QOR_CHANNEL_CENTER         2u
#define QOR_CHANNEL_SUBWOOFER      3u
#define QOR_CHANNEL_LEFT_SURROUND  4u
#define QOR_CHANNEL_RIGHT_SURROUND 5u
#define QOR_CHANNEL_BACK_SURROUND  6u
#define QOR_CHANNEL_VOICE_AUX      7u

/* A parameter descriptor: 48 bytes, read by hosts from GetParameters and
 * GetDynamicParameters. Strings are owned by the library. */
typedef struct ParamDesc {
    const char* name;
    int32_t minimum;
    int32_t maximum;
    int32_t defaultValue; /* enumerated: index of the default value string */
    int32_t reserved0;
    int32_t enumCount; /* 0 for non-enumerated parameters */
    int32_t reserved1;
    const char* const* enumStrings; /* enumCount strings in index order, or NULL */
    uint32_t unit;                  /* QOR_UNIT_* */
    float scale;                    /* integer steps per engine unit; 0 in static tables */
} ParamDesc;

/* One channel of audio: 24 bytes. A list ends at a NULL next or where next
 * leads back to the first node. */
typedef struct ChannelNode {
    float* buffer;
    uint32_t channelId;
    uint32_t reserved;
    struct ChannelNode* next;
} ChannelNode;

/* Optional host callback, read only by the voice effects. */
typedef struct ProcessCallback {
    void (*function)(ChannelNode* list, uint32_t frames, void* context);
    void* context;
} ProcessCallback;

typedef struct IQorDSP IQorDSP;

typedef struct IQorDSPVtbl {
    /*  0 */ void* (*DeletingDestructor)(IQorDSP* self, uint32_t flags);
    /*  1 */ const char* (*GetName)(IQorDSP* self);
    /*  2 */ uint32_t (*GetVersion)(IQorDSP* self);
    /*  3 */ uint32_t (*GetModuleVersion)(IQorDSP* self);
    /*  4 */ uint32_t (*GetInputBlockSize)(IQorDSP* self);
    /*  5 */ uint32_t (*GetOutputBlockSize)(IQorDSP* self);
    /*  6 */ size_t (*GetDynamicParameters)(IQorDSP* self, const ParamDesc** list);
    /*  7 */ size_t (*GetParameters)(IQorDSP* self, const ParamDesc** list);
    /*  8 */ bool (*SetParameter)(IQorDSP* self, const char* name, int32_t value);
    /*  9 */ bool (*SetParameterString)(IQorDSP* self, const char* name, const char* value);
    /* 10 */ bool (*GetParameter)(IQorDSP* self, const char* name, int32_t* value);
    /* 11 */ bool (*GetParameterString)(IQorDSP* self, const char* name, const char** value);
    /* 12 */ bool (*SetState)(IQorDSP* self, const void* data, uint32_t size);
    /* 13 */ uint32_t (*GetState)(IQorDSP* self, void* data, uint32_t* size);
    /* 14 */ bool (*SyncFrom)(IQorDSP* self, IQorDSP* other);
    /* 15 */ bool (*Init)(IQorDSP* self, uint32_t channels, uint32_t sampleRate);
    /* 16 */ bool (*Process)(IQorDSP* self, ChannelNode* in, ChannelNode* out, uint32_t frames,
                             const ProcessCallback* callback);
} IQorDSPVtbl;

#define QOR_DSP_SLOT_COUNT 17

/* "Qor Vistora" objects carry three more slots after the seventeen: a host
 * that created one by that name may cast its lpVtbl to this table. Slots 17
 * and 18 copy the six delay-line values into and out of the effect's user
 * store; slot 19 saves them only in the User rendering mode and returns
 * whether it did. Each returns false when the effect has no engine. */
typedef struct IQorVistoraVtbl {
    IQorDSPVtbl base; /* slots 0 to 16 */
    /* 17 */ bool (*SaveUserDelayLine)(IQorDSP* self);
    /* 18 */ bool (*RestoreUserDelayLine)(IQorDSP* self);
    /* 19 */ bool (*SyncUserDelayLine)(IQorDSP* self);
} IQorVistoraVtbl;

#define QOR_VISTORA_SLOT_COUNT 20

/* "Qor Lumora" objects carry one more slot after the seventeen, likewise
 * reached by casting lpVtbl. Slot 17 names the control group of dynamic
 * parameter `index` (its position in the GetDynamicParameters list) and
 * gives its display label; both texts stay valid while the library is
 * loaded. False, nothing stored, for an index beyond the list or a null
 * pointer. */
typedef struct IQorLumoraVtbl {
    IQorDSPVtbl base; /* slots 0 to 16 */
    /* 17 */ bool (*GetParameterGroup)(IQorDSP* self, uint32_t index, const char** group, const char** label);
} IQorLumoraVtbl;

#define QOR_LUMORA_SLOT_COUNT 18

struct IQorDSP {
    const IQorDSPVtbl* lpVtbl;
#ifdef __cplusplus
    /* C++ hosts may call the slots as members. */
    const char* GetName() { return lpVtbl->GetName(this); }
    uint32_t GetVersion() { return lpVtbl->GetVersion(this); }
    uint32_t GetModuleVersion() { return lpVtbl->GetModuleVersion(this); }
    uint32_t GetInputBlockSize() { return lpVtbl->GetInputBlockSize(this); }
    uint32_t GetOutputBlockSize() { return lpVtbl->GetOutputBlockSize(this); }
    size_t GetDynamicParameters(const ParamDesc** list) { return lpVtbl->GetDynamicParameters(this, list); }
    size_t GetParameters(const ParamDesc** list) { return lpVtbl->GetParameters(this, list); }
    bool SetParameter(const char* name, int32_t value) { return lpVtbl->SetParameter(this, name, value); }
    bool SetParameterString(const char* name, const char* value)
    {
        return lpVtbl->SetParameterString(this, name, value);
    }
    bool GetParameter(const char* name, int32_t* value) { return lpVtbl->GetParameter(this, name, value); }
    bool GetParameterString(const char* name, const char** value)
    {
        return lpVtbl->GetParameterString(this, name, value);
    }
    bool SetState(const void* data, uint32_t size) { return lpVtbl->SetState(this, data, size); }
    uint32_t GetState(void* data, uint32_t* size) { return lpVtbl->GetState(this, data, size); }
    bool SyncFrom(IQorDSP* other) { return lpVtbl->SyncFrom(this, other); }
    bool Init(uint32_t channels, uint32_t sampleRate) { return lpVtbl->Init(this, channels, sampleRate); }
    bool Process(ChannelNode* in, ChannelNode* out, uint32_t frames, const ProcessCallback* callback = nullptr)
    {
        return lpVtbl->Process(this, in, out, frames, callback);
    }
#endif
};

/* The three exports. */
QORTECH64_API void QorTechEnumProcesses(void (*callback)(const char* name, void* context), void* context);
QORTECH64_API bool QorTechCreateProcess(const char* name, IQorDSP** out);
QORTECH64_API void QorTechDestroyProcess(IQorDSP* object);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The layout is the contract: pin it. */
#if defined(__cplusplus)
#define QOR_STATIC_ASSERT(c, m) static_assert(c, m)
#elif defined(__GNUC__)
/* _Static_assert is C11: keeps -pedantic C99 hosts quiet */
#define QOR_STATIC_ASSERT(c, m) __extension__ _Static_assert(c, m)
#else
#define QOR_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
QOR_STATIC_ASSERT(sizeof(void*) == 8, "qortech64 is a 64-bit interface");
QOR_STATIC_ASSERT(sizeof(bool) == 1, "booleans cross the interface as one byte");
QOR_STATIC_ASSERT(sizeof(ParamDesc) == 48, "ParamDesc is 48 bytes");
QOR_STATIC_ASSERT(offsetof(ParamDesc, minimum) == 8, "ParamDesc.minimum");
QOR_STATIC_ASSERT(offsetof(ParamDesc, defaultValue) == 16, "ParamDesc.default");
QOR_STATIC_ASSERT(offsetof(ParamDesc, enumCount) == 24, "ParamDesc.enumCount");
QOR_STATIC_ASSERT(offsetof(ParamDesc, enumStrings) == 32, "ParamDesc.enumStrings");
QOR_STATIC_ASSERT(offsetof(ParamDesc, unit) == 40, "ParamDesc.unit");
QOR_STATIC_ASSERT(offsetof(ParamDesc, scale) == 44, "ParamDesc.scale");
QOR_STATIC_ASSERT(sizeof(ChannelNode) == 24, "ChannelNode is 24 bytes");
QOR_STATIC_ASSERT(offsetof(ChannelNode, channelId) == 8, "ChannelNode.channelId");
QOR_STATIC_ASSERT(offsetof(ChannelNode, next) == 16, "ChannelNode.next");
QOR_STATIC_ASSERT(sizeof(ProcessCallback) == 16, "ProcessCallback is two pointers");
QOR_STATIC_ASSERT(sizeof(IQorDSPVtbl) == QOR_DSP_SLOT_COUNT * sizeof(void*), "17 slots, nothing else");
QOR_STATIC_ASSERT(offsetof(IQorDSPVtbl, GetParameters) == 7 * sizeof(void*), "slot 7");
QOR_STATIC_ASSERT(offsetof(IQorDSPVtbl, Process) == 16 * sizeof(void*), "slot 16");
QOR_STATIC_ASSERT(sizeof(IQorDSP) == sizeof(void*), "an object is reached through its table pointer");
QOR_STATIC_ASSERT(sizeof(IQorVistoraVtbl) == QOR_VISTORA_SLOT_COUNT * sizeof(void*), "20 slots, nothing else");
QOR_STATIC_ASSERT(offsetof(IQorVistoraVtbl, SaveUserDelayLine) == 17 * sizeof(void*), "slot 17");
QOR_STATIC_ASSERT(offsetof(IQorVistoraVtbl, RestoreUserDelayLine) == 18 * sizeof(void*), "slot 18");
QOR_STATIC_ASSERT(offsetof(IQorVistoraVtbl, SyncUserDelayLine) == 19 * sizeof(void*), "slot 19");
QOR_STATIC_ASSERT(sizeof(IQorLumoraVtbl) == QOR_LUMORA_SLOT_COUNT * sizeof(void*), "18 slots, nothing else");
QOR_STATIC_ASSERT(offsetof(IQorLumoraVtbl, GetParameterGroup) == 17 * sizeof(void*), "slot 17");

#endif /* QORTECH64_H */
