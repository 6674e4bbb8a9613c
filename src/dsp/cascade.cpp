/*
 * Builds and runs filter stages whose record and history share one block. A stage is created first
 * and then pointed at coefficients by SetupCascade; until then processing leaves the samples
 * alone. The section count set there decides how much coefficient and history memory a run
 * touches.
 */
#include "dsp/cascade.hpp"

#include "dsp/common.hpp"

#include <cstring>
#include <limits>

namespace qortech {

namespace {
// History floats of a stage of the given capacity.
int64_t HistoryFloats(int32_t capacity) { return 2 * ((static_cast<int64_t>(capacity) + 1) / 2); }
} // namespace

uint32_t CascadeStageBytes(int32_t capacity)
{
    if (capacity < 0)
        return 0;
    // Capacity 5 needs 3 sections, so 6 floats or 24 bytes follow the record; the 64-bit sum
    // cannot wrap before the limit test.
    const int64_t bytes = static_cast<int64_t>(sizeof(CascadeStage)) + HistoryFloats(capacity) * 4;
    // The aligned block takes 8 bytes more.
    return bytes + 8 > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(bytes);
}

int32_t CascadeStageCreate(int32_t capacity, BlockAllocator allocate, void* owner, CascadeStage** out)
{
    if (out == nullptr)
        return kQorInvalid;
    *out = nullptr;
    const uint32_t bytes = CascadeStageBytes(capacity);
    // A size of 0 also results from a negative capacity, so that case is told apart first.
    if (capacity < 0)
        return kQorOutOfRange;
    if (bytes == 0)
        return kQorNoMemory; // more than one block can hold
    void* block = AllocateAligned(allocate, owner, bytes);
    if (block == nullptr)
        return kQorNoMemory;
    std::memset(block, 0, bytes);
    auto* stage = static_cast<CascadeStage*>(block);
    stage->enable = 1;
    stage->capacity = capacity;
    stage->sections = 0;
    stage->coefficients = nullptr;
    // This points into the same block, so a copied record would still use the original's history.
    stage->state = reinterpret_cast<float*>(stage + 1);
    *out = stage;
    return kQorOk;
}

void CascadeStageClearHistory(CascadeStage& stage)
{
    if (stage.state != nullptr && stage.capacity >= 0)
        std::memset(stage.state, 0, static_cast<size_t>(HistoryFloats(stage.capacity)) * sizeof(float));
}

int32_t SetupCascade(CascadeStage& stage, int32_t order, const float* coefficients)
{
    if (order < 0 || order > stage.capacity)
        return kQorOutOfRange;
    const int32_t sections = static_cast<int32_t>((static_cast<int64_t>(order) + 1) / 2);
    // Going from 2 to 3 sections clears floats 4 and 5 only; a smaller count clears nothing, and
    // growing again wipes what the dropped sections left.
    if (sections > stage.sections)
        std::memset(stage.state + 2 * stage.sections, 0,
                    static_cast<size_t>(sections - stage.sections) * 2 * sizeof(float));
    stage.coefficients = coefficients;
    stage.sections = sections;
    return kQorOk;
}

void CascadeStageProcess(CascadeStage& stage, float* x, int32_t count)
{
    if (stage.enable == 0 || stage.coefficients == nullptr)
        return;
    BiquadCascade(x, count, stage.coefficients, stage.state, stage.sections);
}

void CascadeStagePairProcess(CascadeStage& left, CascadeStage& right, float* l, float* r, int32_t count)
{
    // On one shared buffer the stages must run in series, right after left, which the single pass
    // would not do.
    if (left.enable != 0 && right.enable != 0 && left.coefficients != nullptr &&
        left.coefficients == right.coefficients && left.sections == right.sections && l != r) {
        BiquadCascadePair(l, r, count, left.coefficients, left.state, right.state, left.sections);
        return;
    }
    CascadeStageProcess(left, l, count);
    CascadeStageProcess(right, r, count);
}

} // namespace qortech
