/*
 * Runs one channel through a filter cascade held between two scalar gains. Creation builds the
 * record and its cascade, setup points the cascade at a coefficient array, and processing works in
 * place. The stage keeps no enable flag of its own: the cascade's flag decides between the
 * filtered path and the bypass gain.
 */
#include "effects/lumora/modules/primeq/primeq.hpp"

#include "dsp/common.hpp"

#include <limits>

namespace qortech {

int32_t PrimEQCreate(int32_t bands, BlockAllocator allocate, void* owner, PrimEQStage** out)
{
    if (out == nullptr)
        return kQorInvalid;
    *out = nullptr;
    if (bands < 1)
        return kQorInvalid;
    // Keeps 2 * bands below within int32_t: 1073741823 bands still pass and give 2147483646.
    if (bands > std::numeric_limits<int32_t>::max() / 2)
        return kQorNoMemory;
    auto* stage = static_cast<PrimEQStage*>(AllocateAligned(allocate, owner, sizeof(PrimEQStage)));
    if (stage == nullptr)
        return kQorNoMemory;
    CascadeStage* cascade = nullptr;
    const int32_t result = CascadeStageCreate(2 * bands, allocate, owner, &cascade);
    if (result != kQorOk)
        return result;
    stage->inputGain = 1.0f;
    stage->outputGain = 1.0f;
    stage->bypassGain = 1.0f;
    stage->cascade = cascade;
    *out = stage;
    return kQorOk;
}

int32_t PrimEQSetup(PrimEQStage& stage, int32_t bands, const float* coefficients)
{
    // Widened before doubling, so a huge count fails the check below instead of wrapping into
    // range.
    const int64_t order = 2 * static_cast<int64_t>(bands);
    if (order < 1 || order > stage.cascade->capacity)
        return kQorInvalid;
    return SetupCascade(*stage.cascade, static_cast<int32_t>(order), coefficients);
}

int32_t PrimEQProcess(PrimEQStage& stage, float* x, int32_t count)
{
    float g = stage.bypassGain;
    if (stage.cascade->enable != 0) {
        if (stage.inputGain != 1.0f)
            ScaleSamples(x, count, stage.inputGain);
        CascadeStageProcess(*stage.cascade, x, count);
        g = stage.outputGain;
    }
    if (g != 1.0f)
        ScaleSamples(x, count, g);
    return kQorOk;
}

} // namespace qortech
