/*
 * Connects the slot table a host calls to the virtual methods of QorDSP. A call goes through
 * lpVtbl to a thunk, which turns the interface pointer back into the object, screens some null
 * arguments and forwards the rest. The constructor installs the shared table, whose initialiser is
 * positional, so its entries must keep the order of IQorDSPVtbl. CopyStateOut stands apart from
 * the thunks and carries out the size query and the copy for a fixed-size settings record.
 */
#include "framework/qor_dsp.hpp"

#include <cstring>

namespace qortech {
namespace {

// One thunk per slot. Every thunk is noexcept: nothing may unwind into a host
// built by another compiler or written in C.
QorDSP* Self(IQorDSP* object) { return QorDSP::FromInterface(object); }

void* SlotDestroy(IQorDSP* object, uint32_t flags) noexcept
{
    // Bit 0 of flags decides whether the storage is freed too; without it only the destructor runs
    // and the memory stays with the caller. The returned pointer is a plain value by then and must
    // not be dereferenced.
    QorDSP* self = Self(object);
    if (flags & 1u)
        delete self;
    else
        self->~QorDSP();
    return object;
}
const char* SlotGetName(IQorDSP* o) noexcept { return Self(o)->GetName(); }
uint32_t SlotGetVersion(IQorDSP* o) noexcept { return Self(o)->GetVersion(); }
uint32_t SlotGetModuleVersion(IQorDSP* o) noexcept { return Self(o)->GetModuleVersion(); }
uint32_t SlotGetInputBlockSize(IQorDSP* o) noexcept { return Self(o)->GetInputBlockSize(); }
uint32_t SlotGetOutputBlockSize(IQorDSP* o) noexcept { return Self(o)->GetOutputBlockSize(); }
size_t SlotGetDynamicParameters(IQorDSP* o, const ParamDesc** l) noexcept { return Self(o)->GetDynamicParameters(l); }
size_t SlotGetParameters(IQorDSP* o, const ParamDesc** l) noexcept { return Self(o)->GetParameters(l); }
bool SlotSetParameter(IQorDSP* o, const char* n, int32_t v) noexcept { return n && Self(o)->SetParameter(n, v); }
bool SlotSetParameterString(IQorDSP* o, const char* n, const char* v) noexcept
{
    return n && v && Self(o)->SetParameterString(n, v);
}
bool SlotGetParameter(IQorDSP* o, const char* n, int32_t* v) noexcept { return n && v && Self(o)->GetParameter(n, v); }
bool SlotGetParameterString(IQorDSP* o, const char* n, const char** v) noexcept
{
    // The result pointer is tested before the name, so that *v can be cleared even when the name
    // is null.
    if (!v)
        return false;
    *v = nullptr;
    return n && Self(o)->GetParameterString(n, v);
}
bool SlotSetState(IQorDSP* o, const void* d, uint32_t s) noexcept { return d && Self(o)->SetState(d, s); }
// A null data pointer is passed on, since that is how CopyStateOut is asked for the size; only the
// size pointer is required.
uint32_t SlotGetState(IQorDSP* o, void* d, uint32_t* s) noexcept { return s ? Self(o)->GetState(d, s) : 0; }
bool SlotSyncFrom(IQorDSP* o, IQorDSP* other) noexcept { return other && Self(o)->SyncFrom(other); }
bool SlotInit(IQorDSP* o, uint32_t c, uint32_t r) noexcept { return Self(o)->Init(c, r); }
bool SlotProcess(IQorDSP* o, ChannelNode* in, ChannelNode* out, uint32_t f, const ProcessCallback* cb) noexcept
{
    return Self(o)->Process(in, out, f, cb);
}

} // namespace

const IQorDSPVtbl QorDSP::kTable = {
    SlotDestroy,
    SlotGetName,
    SlotGetVersion,
    SlotGetModuleVersion,
    SlotGetInputBlockSize,
    SlotGetOutputBlockSize,
    SlotGetDynamicParameters,
    SlotGetParameters,
    SlotSetParameter,
    SlotSetParameterString,
    SlotGetParameter,
    SlotGetParameterString,
    SlotSetState,
    SlotGetState,
    SlotSyncFrom,
    SlotInit,
    SlotProcess,
};

QorDSP::QorDSP() { lpVtbl = &kTable; }
QorDSP::~QorDSP() = default;

uint32_t CopyStateOut(const void* record, uint32_t blobSize, void* data, uint32_t* size)
{
    if (!data) {
        *size = blobSize;
        return blobSize;
    }
    // *size is an input here and must be set before a copying call. With a blobSize of 16 and
    // *size at 32, 16 bytes are copied, 16 is returned and *size stays 32.
    if (*size < blobSize)
        return 0;
    std::memcpy(data, record, blobSize);
    return blobSize;
}

} // namespace qortech
