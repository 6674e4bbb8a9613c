// The wide-surround record: creation, defaults and setters.
#include "wide_surround.hpp"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace qortech {

namespace {

// One block: the record, the transform handle, then the buffers.
constexpr size_t kHandleOffset = (sizeof(WideSurround) + 7) & ~size_t{7};
constexpr size_t kBuffersOffset = kHandleOffset + sizeof(FftSetup);
// The buffers take 2 x 64 + 2 x 10 = 148 floats, placed last in the block.
constexpr size_t kBlockBytes = kBuffersOffset + kWideSurroundBufferFloats * sizeof(float);

} // namespace

int32_t WideSurroundCreate(BlockAllocator allocate, void* owner, WideSurround** out)
{
    if (out == nullptr)
        return kQorInvalid;
    *out = nullptr;
    auto* block = static_cast<unsigned char*>(AllocateAligned(allocate, owner, kBlockBytes));
    if (block == nullptr)
        return kQorNoMemory;
    // The zeros matter: rate 0 marks the record as unprepared, and the difference frames and delay
    // lines start silent. The defaults set later touch neither.
    std::memset(block, 0, kBlockBytes);
    auto* w = reinterpret_cast<WideSurround*>(block);
    FftSetup* handle = nullptr;
    const int32_t found = FftLookup(reinterpret_cast<FftSetup*>(block + kHandleOffset), nullptr, nullptr,
                                    kWideSurroundFrame, kFftKindReal, &handle);
    if (found != kQorOk)
        return found;
    w->transform = handle;
    w->buffers = reinterpret_cast<float*>(block + kBuffersOffset);
    WideSurroundDefaults(*w);
    *out = w;
    return kQorOk;
}

void WideSurroundDefaults(WideSurround& w)
{
    w.enable = 1;
    w.inputGain = 0.9f;
    w.bypassGain = 1.0f;
    w.separation = 0.272f;
    w.centerBoost = 0.625f;
    w.delayFactor = 1.0f;
    w.delay = WideSurroundDelayFor(w.separation, w.delayFactor);
}

int32_t WideSurroundDelayFor(float separation, float delayFactor)
{
    // Truncated twice, and the inner step counts: at separation 0.272 and factor 1.5, 3.448
    // becomes 3 and 4.5 becomes 4, where a single truncation of 5.172 would give 5.
    const float steps = std::trunc(separation * 9.0f + 1.0f);
    const float delay = std::trunc(steps * delayFactor);
    if (!(delay >= 0.0f)) // NaN too
        return 0;
    // Limited before the cast, since converting a float beyond the integer range is undefined.
    // Separation 1 with factor 1.5 gives 15, held to 10.
    return delay < static_cast<float>(kWideSurroundMaxDelay) ? static_cast<int32_t>(delay) : kWideSurroundMaxDelay;
}

int32_t WideSurroundSetSeparation(WideSurround& w, float separation)
{
    // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
    if (!(separation >= 0.0f && separation <= 1.0f))
        return kQorOutOfRange;
    w.separation = separation;
    w.delay = WideSurroundDelayFor(separation, w.delayFactor);
    return kQorOk;
}

int32_t WideSurroundSetCenterBoost(WideSurround& w, float centerBoost)
{
    if (!WideSurroundCenterBoostValid(centerBoost))
        return kQorOutOfRange;
    w.centerBoost = centerBoost;
    return kQorOk;
}

void WideSurroundClearHistory(WideSurround& w)
{
    // One clear covers both difference frames and both delay lines because they lie in a single
    // run of floats.
    if (w.buffers != nullptr)
        std::memset(w.buffers, 0, kWideSurroundBufferFloats * sizeof(float));
}

} // namespace qortech
