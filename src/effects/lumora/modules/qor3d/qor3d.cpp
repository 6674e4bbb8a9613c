// Qor3D's record: creation, defaults and setters.
#include "qor3d.hpp"

#include <cstring>

namespace qortech {

namespace {
inline bool InUnit(float v) { return v >= 0.0f && v <= 1.0f; } // NaN fails
} // namespace

int32_t Qor3DCreate(BlockAllocator allocate, void* owner, Qor3D** out)
{
    if (out == nullptr)
        return kQorInvalid;
    *out = nullptr;
    void* record = AllocateAligned(allocate, owner, sizeof(Qor3D));
    if (record == nullptr)
        return kQorNoMemory;
    void* state = AllocateAligned(allocate, owner, kQor3DStateFloats * sizeof(float));
    if (state == nullptr)
        return kQorNoMemory;
    // The zeroed rate makes Qor3DProcess pass its input through until Qor3DPrepare has succeeded,
    // so the null section pointers are not used before then.
    std::memset(record, 0, sizeof(Qor3D));
    std::memset(state, 0, kQor3DStateFloats * sizeof(float));
    auto* q = static_cast<Qor3D*>(record);
    q->state = static_cast<float*>(state);
    // Matches none of the path values 0 to 2, so the history belongs to no path yet.
    q->historyPath = -1;
    Qor3DDefaults(*q);
    *out = q;
    return kQorOk;
}

void Qor3DClearHistory(Qor3D& q) { std::memset(q.state, 0, kQor3DStateFloats * sizeof(float)); }

// Rate, sections and history stay as they are. The space filter follows the variant flags only at
// the next Qor3DPrepare, while variantHigh also steers the path of the very next block.
void Qor3DDefaults(Qor3D& q)
{
    q.enable = 1;
    q.inputGain = 1.0f;
    q.outputGain = 1.0f;
    q.bypassGain = 1.0f;
    q.space = 0.8f;
    q.center = 0.5f;
    q.mode = 2;
    q.variantLow = 1;
    q.variantHigh = 0;
}

int32_t Qor3DSetMode(Qor3D& q, int32_t mode)
{
    // The cast turns -1 into 4294967295, so one comparison rejects both ends.
    if (static_cast<uint32_t>(mode) >= 3)
        return kQorOutOfRange;
    q.mode = mode; // a block on another path than the last one clears the history
    return kQorOk;
}

int32_t Qor3DSetSpace(Qor3D& q, float space)
{
    if (!InUnit(space))
        return kQorOutOfRange;
    q.space = space;
    return kQorOk;
}

int32_t Qor3DSetCenter(Qor3D& q, float center)
{
    if (!InUnit(center))
        return kQorOutOfRange;
    q.center = center;
    return kQorOk;
}

} // namespace qortech
