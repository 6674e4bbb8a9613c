#include "dsp/fft.hpp"

#include "dsp/common.hpp"

#include <bit>
#include <cstring>

namespace qortech {

namespace {

// Twiddle table: (cos t, -sin t) pairs stage by stage, for the stage of span
// L = 16, 32, ..., 4096 the angles t = 2 pi j / L, j = 1 .. L/4 - 1. It is
// computed at compile time (series in double, rounded once to float), so
// every build of the library holds the same bits.
constexpr uint32_t kFirstSpan = 16;

// First pair of the stage of span L (and, for L = 2 * kFftMaxSize, the size
// of the table).
constexpr uint32_t TwiddleOffset(uint32_t span)
{
    uint32_t at = 0;
    for (uint32_t l = kFirstSpan; l < span; l *= 2)
        at += l / 4 - 1;
    return at;
}
constexpr uint32_t kTwiddlePairs = TwiddleOffset(2 * kFftMaxSize);

constexpr double kPi = 3.14159265358979323846;

// Taylor series, for |x| <= pi/4.
constexpr double SeriesSin(double x)
{
    double term = x, sum = x;
    for (int k = 1; k < 14; ++k) {
        term *= -x * x / static_cast<double>((2 * k) * (2 * k + 1));
        sum += term;
    }
    return sum;
}
constexpr double SeriesCos(double x)
{
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 14; ++k) {
        term *= -x * x / static_cast<double>((2 * k - 1) * (2 * k));
        sum += term;
    }
    return sum;
}

// sin and cos of 2 pi k / 4096 for k in 0 .. 1023; above an eighth of a turn
// the complementary angle (exact in k) keeps the series argument small.
constexpr double TurnSin(uint32_t k)
{
    return k <= 512 ? SeriesSin(kPi * k / 2048.0) : SeriesCos(kPi * (1024 - k) / 2048.0);
}
constexpr double TurnCos(uint32_t k)
{
    return k <= 512 ? SeriesCos(kPi * k / 2048.0) : SeriesSin(kPi * (1024 - k) / 2048.0);
}

struct TwiddleTable {
    float v[2 * kTwiddlePairs];
};

constexpr TwiddleTable MakeTwiddles()
{
    TwiddleTable t{};
    uint32_t at = 0;
    for (uint32_t span = kFirstSpan; span <= kFftMaxSize; span *= 2)
        for (uint32_t j = 1; j < span / 4; ++j) {
            const uint32_t k = j * (kFftMaxSize / span);
            t.v[at++] = static_cast<float>(TurnCos(k));
            t.v[at++] = static_cast<float>(-TurnSin(k));
        }
    return t;
}

constexpr TwiddleTable kTwiddles = MakeTwiddles();

uint32_t SwapPairs(uint32_t size)
{
    // Indices whose bit pattern is a palindrome stay in place.
    const int bits = std::countr_zero(size);
    return (size - (1u << ((bits + 1) / 2))) / 2;
}

uint32_t BitReverse(uint32_t i, int bits)
{
    uint32_t r = 0;
    for (int b = 0; b < bits; ++b)
        r |= ((i >> b) & 1u) << (bits - 1 - b);
    return r;
}

// A setup this module built: supported size, its kind and a swap table of
// the right length (the indices are masked to the size when used).
bool Usable(const FftSetup& s)
{
    return FftSizeSupported(s.size) && s.kind == kFftKindReal && s.swaps != nullptr &&
           s.swaps[0] == SwapPairs(s.size);
}

void Permute(float* x, const FftSetup& s)
{
    const uint32_t mask = s.size - 1;
    const uint16_t* p = s.swaps + 1;
    for (uint32_t k = 0; k < s.swaps[0]; ++k, p += 2) {
        const uint32_t i = p[0] & mask, j = p[1] & mask;
        const float t = x[i];
        x[i] = x[j];
        x[j] = t;
    }
}

constexpr float kHalfRoot2 = 0.70710677f;

// The first three stages at once: each group of eight permuted samples to
// its 8-point spectrum, scaled by 1/8, the Nyquist term by 1/16.
void ForwardEights(float* x, uint32_t n)
{
    const float r = kHalfRoot2;
    for (uint32_t b = 0; b < n; b += 8) {
        float* a = x + b;
        const float s01 = a[0] * 0.125f + a[1] * 0.125f, d01 = s01 - a[1] * 0.25f;
        const float s23 = a[2] * 0.125f + a[3] * 0.125f, d23 = s23 - a[3] * 0.25f;
        const float s45 = a[4] * 0.125f + a[5] * 0.125f, d45 = s45 - a[5] * 0.25f;
        const float s67 = a[6] * 0.125f + a[7] * 0.125f, d67 = s67 - a[7] * 0.25f;
        const float S = s01 + s23, T = s45 + s67, p = d45 + d67, m = d45 - d67;
        a[0] = S + T;
        a[1] = d01 + m * r;
        a[2] = s01 - s23;
        a[3] = d01 - m * r;
        a[4] = (S - T) * 0.5f;
        a[5] = p * r - d23;
        a[6] = s45 - s67;
        a[7] = p * r + d23;
    }
}

void InverseEights(float* x, uint32_t n)
{
    const float r = kHalfRoot2;
    for (uint32_t b = 0; b < n; b += 8) {
        float* o = x + b;
        const float S2 = o[0] + 2.0f * o[4], T2 = o[0] - 2.0f * o[4];
        const float A = S2 + 2.0f * o[2], B = S2 - 2.0f * o[2];
        const float C = T2 + 2.0f * o[6], D = T2 - 2.0f * o[6];
        const float e = 2.0f * (o[1] + o[3]), f = 2.0f * (o[7] - o[5]);
        const float m = (o[1] - o[3]) * r, p = (o[5] + o[7]) * r;
        const float g = 2.0f * (p + m), h = 2.0f * (p - m);
        o[0] = A + e;
        o[1] = A - e;
        o[2] = B + f;
        o[3] = B - f;
        o[4] = C + g;
        o[5] = C - g;
        o[6] = D + h;
        o[7] = D - h;
    }
}

// One stage of span L: pairs of half-span spectra into span-L spectra,
// scaled by 1/2 (the block's Nyquist term by 1/4; the quarter-span terms,
// already in place, stay as they are).
void ForwardStage(float* x, uint32_t n, uint32_t span)
{
    const uint32_t h = span / 2, q = span / 4;
    const float* tw = kTwiddles.v + 2 * TwiddleOffset(span);
    for (uint32_t b = 0; b < n; b += span) {
        float* y = x + b;
        const float x0 = y[0], xh = y[h];
        y[0] = (x0 + xh) * 0.5f;
        y[h] = (x0 - xh) * 0.25f;
        for (uint32_t j = 1; j < q; ++j) {
            const float c = tw[2 * (j - 1)], s = tw[2 * (j - 1) + 1];
            const float u = y[j], v = y[h - j], p = y[h + j], w = y[span - j];
            const float t1 = s * w + c * p;
            const float t2 = c * w - s * p;
            y[j] = (u + t1) * 0.5f;
            y[h - j] = (u - t1) * 0.5f;
            y[h + j] = (t2 - v) * 0.5f;
            y[span - j] = (t2 + v) * 0.5f;
        }
    }
}

// The exact inverse of ForwardStage, without the halving. The top stage's
// Nyquist term is at full scale (the forward transform doubles it last).
void InverseStage(float* x, uint32_t n, uint32_t span)
{
    const uint32_t h = span / 2, q = span / 4;
    const float nyquist = span == n ? 1.0f : 2.0f;
    const float* tw = kTwiddles.v + 2 * TwiddleOffset(span);
    for (uint32_t b = 0; b < n; b += span) {
        float* y = x + b;
        const float x0 = y[0], xh = y[h] * nyquist;
        y[0] = x0 + xh;
        y[h] = x0 - xh;
        for (uint32_t j = 1; j < q; ++j) {
            const float c = tw[2 * (j - 1)], s = tw[2 * (j - 1) + 1];
            const float a = y[j], bb = y[h - j], p = y[h + j], w = y[span - j];
            const float t1 = a - bb, t2 = w + p;
            y[j] = a + bb;
            y[h - j] = w - p;
            y[h + j] = c * t1 - s * t2;
            y[span - j] = c * t2 + s * t1;
        }
    }
}

bool Prepare(const FftSetup& setup, const float* source, float* destination)
{
    if (source == nullptr || destination == nullptr || !Usable(setup))
        return false;
    if (source != destination)
        CopySamples(source, destination, static_cast<int32_t>(setup.size));
    return true;
}

// The process-wide registry and the buffer of its 128-point setup.
FftRegistry gRegistry{};
alignas(8) unsigned char gDefaultSetup[kFftDefaultSetupBytes];
bool gRegistered = false;

void EnsureDefault()
{
    if (!gRegistered) {
        gRegistered = true;
        FftRegisterDefault(gRegistry, gDefaultSetup, sizeof gDefaultSetup);
    }
}

// At load.
[[maybe_unused]] const bool gLoaded = (EnsureDefault(), true);

} // namespace

bool FftSizeSupported(uint32_t size)
{
    return size >= kFftMinSize && size <= kFftMaxSize && std::has_single_bit(size);
}

size_t FftSetupBytes(uint32_t size)
{
    if (!FftSizeSupported(size))
        return 0;
    return alignof(FftSetup) - 1 + sizeof(FftSetup) + sizeof(uint16_t) * (1 + 2 * SwapPairs(size));
}

FftSetup* FftBuildSetup(void* memory, size_t bytes, uint32_t size)
{
    const size_t need = FftSetupBytes(size);
    if (memory == nullptr || need == 0 || bytes < need)
        return nullptr;
    const uintptr_t at = (reinterpret_cast<uintptr_t>(memory) + alignof(FftSetup) - 1) & ~uintptr_t{alignof(FftSetup) - 1};
    FftSetup* setup = reinterpret_cast<FftSetup*>(at);
    uint16_t* swaps = reinterpret_cast<uint16_t*>(setup + 1);
    const int bits = std::countr_zero(size);
    uint32_t pairs = 0;
    for (uint32_t i = 0; i < size; ++i) {
        const uint32_t r = BitReverse(i, bits);
        if (i < r) {
            swaps[1 + 2 * pairs] = static_cast<uint16_t>(i);
            swaps[2 + 2 * pairs] = static_cast<uint16_t>(r);
            ++pairs;
        }
    }
    swaps[0] = static_cast<uint16_t>(pairs);
    *setup = FftSetup{swaps, 0, size, 0, kFftKindReal, 0, {0, 0}};
    return setup;
}

int32_t FftRegister(FftRegistry& registry, const FftSetup* setup)
{
    if (setup == nullptr)
        return kQorInvalid;
    for (const FftSetup*& slot : registry.slots)
        if (slot == nullptr) {
            slot = setup;
            return kQorOk;
        }
    return kQorInvalid;
}

int32_t FftRegisterDefault(FftRegistry& registry, void* memory, size_t bytes)
{
    for (const FftSetup* slot : registry.slots) {
        if (slot == nullptr)
            break;
        if (slot->size == kFftDefaultSize && slot->kind == kFftKindReal)
            return kQorOk;
    }
    if (memory == nullptr)
        return kQorNoMemory;
    if (registry.slots[kFftRegistrySlots - 1] != nullptr)
        return kQorInvalid;
    return FftRegister(registry, FftBuildSetup(memory, bytes, kFftDefaultSize));
}

const FftRegistry& FftProcessRegistry()
{
    EnsureDefault();
    return gRegistry;
}

int32_t FftLookup(const FftRegistry& registry, FftSetup* handleMemory, FftAllocator allocate, void* context,
                  uint32_t size, uint32_t kind, FftSetup** handle)
{
    if (handle == nullptr)
        return kQorInvalid;
    const FftSetup* found = nullptr;
    for (const FftSetup* slot : registry.slots) {
        if (slot == nullptr)
            break;
        if (slot->size == size && slot->kind == kind) {
            found = slot;
            break;
        }
    }
    if (found == nullptr)
        return kQorFftNotRegistered;
    FftSetup* out = handleMemory;
    if (out == nullptr) {
        // As every block user that needs 8-byte alignment: 8 more, rounded up.
        void* block = allocate != nullptr ? allocate(sizeof(FftSetup) + 8, 0, context) : nullptr;
        if (block == nullptr)
            return kQorNoMemory;
        out = reinterpret_cast<FftSetup*>((reinterpret_cast<uintptr_t>(block) + 7) & ~uintptr_t{7});
    }
    std::memcpy(out, found, sizeof(FftSetup));
    *handle = out;
    return kQorOk;
}

int32_t FftLookup(FftSetup* handleMemory, FftAllocator allocate, void* context, uint32_t size, uint32_t kind,
                  FftSetup** handle)
{
    return FftLookup(FftProcessRegistry(), handleMemory, allocate, context, size, kind, handle);
}

int32_t FftForward(const FftSetup& setup, const float* source, float* destination)
{
    if (!Prepare(setup, source, destination))
        return kQorInvalid;
    float* x = destination;
    const uint32_t n = setup.size;
    Permute(x, setup);
    ForwardEights(x, n);
    for (uint32_t span = kFirstSpan; span <= n; span *= 2)
        ForwardStage(x, n, span);
    x[n / 2] *= 2.0f;
    return kQorOk;
}

int32_t FftInverse(const FftSetup& setup, const float* source, float* destination)
{
    if (!Prepare(setup, source, destination))
        return kQorInvalid;
    float* x = destination;
    const uint32_t n = setup.size;
    for (uint32_t span = n; span >= kFirstSpan; span /= 2)
        InverseStage(x, n, span);
    InverseEights(x, n);
    Permute(x, setup);
    return kQorOk;
}

} // namespace qortech
