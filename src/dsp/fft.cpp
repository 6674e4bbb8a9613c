#include "dsp/fft.hpp"

#include "dsp/common.hpp"
#include "dsp/lanes.hpp"

#include <bit>
#include <cstring>
#include <new>

namespace qortech {

namespace {

// The butterfly stages' spans run from 16 (the 8-point groups do the first
// three) to the transform's size.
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

// Twiddle table: (cos t, -sin t) pairs stage by stage, for the stage of span
// L = 16, 32, ..., 4096 the angles t = 2 pi j / L, j = 1 .. L/4 - 1. It is
// computed at compile time (series in double, rounded once to float), so
// every build of the library holds the same bits. One pair of zeros follows
// the last stage: the lane group that ends on a stage's quarter-span term
// reads one pair beyond its stage (and discards it).
struct TwiddleTable {
    float v[2 * kTwiddlePairs + 2];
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
// the right length.
bool Usable(const FftSetup& s)
{
    return FftSizeSupported(s.size) && s.kind == kFftKindReal && s.swaps != nullptr && s.swaps[0] == SwapPairs(s.size);
}

constexpr float kHalfRoot2 = 0.70710677f;

// The 8-point spectra of four groups side by side (lane i: group i), from
// the permuted samples a[0..7]: scaled by 1/8, the Nyquist term by 1/16.
inline void EightsForward(const Lanes a[8], Lanes o[8])
{
    const Lanes r = splat(kHalfRoot2), eighth = splat(0.125f), quarter = splat(0.25f), half = splat(0.5f);
    const Lanes s01 = a[0] * eighth + a[1] * eighth, d01 = s01 - a[1] * quarter;
    const Lanes s23 = a[2] * eighth + a[3] * eighth, d23 = s23 - a[3] * quarter;
    const Lanes s45 = a[4] * eighth + a[5] * eighth, d45 = s45 - a[5] * quarter;
    const Lanes s67 = a[6] * eighth + a[7] * eighth, d67 = s67 - a[7] * quarter;
    const Lanes S = s01 + s23, T = s45 + s67, p = d45 + d67, m = d45 - d67;
    o[0] = S + T;
    o[1] = d01 + m * r;
    o[2] = s01 - s23;
    o[3] = d01 - m * r;
    o[4] = (S - T) * half;
    o[5] = p * r - d23;
    o[6] = s45 - s67;
    o[7] = p * r + d23;
}

// Its exact inverse, without the scaling.
inline void EightsInverse(const Lanes o[8], Lanes a[8])
{
    const Lanes r = splat(kHalfRoot2), two = splat(2.0f);
    const Lanes S2 = o[0] + two * o[4], T2 = o[0] - two * o[4];
    const Lanes A = S2 + two * o[2], B = S2 - two * o[2];
    const Lanes C = T2 + two * o[6], D = T2 - two * o[6];
    const Lanes e = two * (o[1] + o[3]), f = two * (o[7] - o[5]);
    const Lanes m = (o[1] - o[3]) * r, p = (o[5] + o[7]) * r;
    const Lanes g = two * (p + m), h = two * (p - m);
    a[0] = A + e;
    a[1] = A - e;
    a[2] = B + f;
    a[3] = B - f;
    a[4] = C + g;
    a[5] = C - g;
    a[6] = D + h;
    a[7] = D - h;
}

// The bit-reversal permutation and the 8-point groups in one pass. Write
// sample i of N = 8R points as i = t*R + c (t: its top three bits). The
// permuted group g (positions 8g .. 8g+7) holds x[rev3(k)*R + rev(g)],
// k = 0..7: column c = rev(g) of x seen as 8 rows of R, its rows in
// bit-reversed order. The eight columns 8u .. 8u+7 (a tile: 8 rows of 8)
// give the groups that fill the tile of rev(u) (rev of the middle bits u),
// the group of column l in its row rev3(l). So tiles u and rev(u) are
// exchanged, each transposed on the way, or a tile whose u reads the same
// backwards is transposed in place; 32 points are one tile of 8 rows of 4,
// the group of column l at positions 8 * rev2(l). The swap table lists the
// same exchanges one pair at a time.
constexpr uint32_t kRev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr uint32_t kRev2[4] = {0, 2, 1, 3};

struct Tile {
    float v[64];
};

// Tile u of x (8 rows of Width floats, row r at x + r*R + 8u) in and out.
template <uint32_t Width>
inline void ReadTile(const float* x, uint32_t R, uint32_t u, Tile& t)
{
    for (uint32_t r = 0; r < 8; ++r)
        std::memcpy(t.v + r * Width, x + r * R + 8 * u, Width * sizeof(float));
}
template <uint32_t Width>
inline void WriteTile(float* x, uint32_t R, uint32_t u, const Tile& t)
{
    for (uint32_t r = 0; r < 8; ++r)
        std::memcpy(x + r * R + 8 * u, t.v + r * Width, Width * sizeof(float));
}

template <uint32_t Width>
inline uint32_t GroupAt(uint32_t l)
{
    return 8 * (Width == 8 ? kRev3[l] : kRev2[l]);
}

// Columns (4h .. 4h+3 at a time) of `in` to the spectra of their groups in
// `out`, and back.
template <uint32_t Width>
inline void TileForward(const Tile& in, Tile& out)
{
    for (uint32_t h = 0; h < Width / 4; ++h) {
        Lanes a[8], o[8];
        for (uint32_t k = 0; k < 8; ++k)
            a[k] = lanes_load(in.v + kRev3[k] * Width + 4 * h);
        EightsForward(a, o);
        lanes_transpose(o[0], o[1], o[2], o[3]);
        lanes_transpose(o[4], o[5], o[6], o[7]);
        for (uint32_t j = 0; j < 4; ++j) {
            float* g = out.v + GroupAt<Width>(4 * h + j);
            lanes_store(g, o[j]);
            lanes_store(g + 4, o[4 + j]);
        }
    }
}

template <uint32_t Width>
inline void TileInverse(const Tile& in, Tile& out)
{
    for (uint32_t h = 0; h < Width / 4; ++h) {
        Lanes o[8], a[8];
        for (uint32_t j = 0; j < 4; ++j) {
            const float* g = in.v + GroupAt<Width>(4 * h + j);
            o[j] = lanes_load(g);
            o[4 + j] = lanes_load(g + 4);
        }
        lanes_transpose(o[0], o[1], o[2], o[3]);
        lanes_transpose(o[4], o[5], o[6], o[7]);
        EightsInverse(o, a);
        for (uint32_t k = 0; k < 8; ++k)
            lanes_store(out.v + kRev3[k] * Width + 4 * h, a[k]);
    }
}

// Forward: the permutation, then the groups; inverse: the groups' inverse,
// then the permutation (the tiles go the same ways).
template <bool Forward, uint32_t Width>
void PermutedEightsOf(float* x, uint32_t n)
{
    const uint32_t R = n / 8, tiles = R / Width;
    const int bits = std::countr_zero(tiles);
    Tile a, b, out;
    auto run = [&](const Tile& in, uint32_t to) {
        if constexpr (Forward)
            TileForward<Width>(in, out);
        else
            TileInverse<Width>(in, out);
        WriteTile<Width>(x, R, to, out);
    };
    for (uint32_t u = 0; u < tiles; ++u) {
        const uint32_t v = BitReverse(u, bits);
        if (v < u)
            continue;
        ReadTile<Width>(x, R, u, a);
        if (v != u)
            ReadTile<Width>(x, R, v, b);
        run(a, v);
        if (v != u)
            run(b, u);
    }
}

template <bool Forward>
void PermutedEights(float* x, uint32_t n)
{
    if (n == 32)
        PermutedEightsOf<Forward, 4>(x, n);
    else
        PermutedEightsOf<Forward, 8>(x, n);
}

inline Lanes Reversed(Lanes a) { return lanes_pick<3, 2, 1, 0>(a); }

// The four values of butterflies j0 .. j0+3 of a block y of span L: y[j],
// y[h-j], y[h+j], y[L-j] with h = L/2, one butterfly per lane.
struct Quad {
    Lanes u, v, p, w;
};

inline Quad LoadQuad(const float* y, uint32_t h, uint32_t span, uint32_t j0)
{
    return {lanes_load(y + j0), Reversed(lanes_load(y + h - j0 - 3)), lanes_load(y + h + j0),
            Reversed(lanes_load(y + span - j0 - 3))};
}

// Stores a group; when it ends on the quarter-span term (j0 + 3 = L/4),
// lane 3 keeps the value it had (the quarter-span terms stay in place).
template <bool EndsOnQuarter>
inline void StoreQuad(float* y, uint32_t h, uint32_t span, uint32_t j0, Quad o, const Quad& old)
{
    if constexpr (EndsOnQuarter) {
        o.u = lanes_last_from(o.u, old.u);
        o.v = lanes_last_from(o.v, old.v);
        o.p = lanes_last_from(o.p, old.p);
        o.w = lanes_last_from(o.w, old.w);
    }
    lanes_store(y + j0, o.u);
    lanes_store(y + h - j0 - 3, Reversed(o.v));
    lanes_store(y + h + j0, o.p);
    lanes_store(y + span - j0 - 3, Reversed(o.w));
}

// Twiddle pairs j0 .. j0+3 as a lane set of cosines and one of -sines.
inline void LoadTwiddles(const float* tw, uint32_t j0, Lanes& c, Lanes& s)
{
    const Lanes t0 = lanes_load(tw + 2 * (j0 - 1)), t1 = lanes_load(tw + 2 * (j0 - 1) + 4);
    c = lanes_even(t0, t1);
    s = lanes_odd(t0, t1);
}

template <bool EndsOnQuarter>
inline void ForwardQuad(float* y, uint32_t h, uint32_t span, uint32_t j0, const float* tw)
{
    Lanes c, s;
    LoadTwiddles(tw, j0, c, s);
    const Lanes half = splat(0.5f);
    const Quad q = LoadQuad(y, h, span, j0);
    const Lanes t1 = s * q.w + c * q.p;
    const Lanes t2 = c * q.w - s * q.p;
    StoreQuad<EndsOnQuarter>(y, h, span, j0,
                             {(q.u + t1) * half, (q.u - t1) * half, (t2 - q.v) * half, (t2 + q.v) * half}, q);
}

template <bool EndsOnQuarter>
inline void InverseQuad(float* y, uint32_t h, uint32_t span, uint32_t j0, const float* tw)
{
    Lanes c, s;
    LoadTwiddles(tw, j0, c, s);
    const Quad q = LoadQuad(y, h, span, j0);
    const Lanes t1 = q.u - q.v, t2 = q.w + q.p;
    StoreQuad<EndsOnQuarter>(y, h, span, j0, {q.u + q.v, q.w - q.p, c * t1 - s * t2, c * t2 + s * t1}, q);
}

// One stage of span L: pairs of half-span spectra into span-L spectra,
// scaled by 1/2 (the block's Nyquist term by 1/4; the quarter-span terms,
// already in place, stay as they are). Butterfly j, 1 <= j < L/4, with the
// stage's twiddle pair (c, s):
//   t1 = s*y[L-j] + c*y[h+j]; t2 = c*y[L-j] - s*y[h+j];
//   y[j], y[h-j], y[h+j], y[L-j] = (y[j]+t1)/2, (y[j]-t1)/2, (t2-y[h-j])/2, (t2+y[h-j])/2
// run four at a time (j = 1..4, 5..8, ..., the last group ending on L/4).
void ForwardStage(float* x, uint32_t n, uint32_t span)
{
    const uint32_t h = span / 2, q = span / 4;
    const float* tw = kTwiddles.v + 2 * TwiddleOffset(span);
    for (uint32_t b = 0; b < n; b += span) {
        float* y = x + b;
        const float x0 = y[0], xh = y[h];
        y[0] = (x0 + xh) * 0.5f;
        y[h] = (x0 - xh) * 0.25f;
        uint32_t j0 = 1;
        for (; j0 + 3 < q; j0 += 4)
            ForwardQuad<false>(y, h, span, j0, tw);
        ForwardQuad<true>(y, h, span, j0, tw);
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
        uint32_t j0 = 1;
        for (; j0 + 3 < q; j0 += 4)
            InverseQuad<false>(y, h, span, j0, tw);
        InverseQuad<true>(y, h, span, j0, tw);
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

const float* FftTwiddles(uint32_t span)
{
    if (span < kFirstSpan || span > kFftMaxSize || (span & (span - 1)) != 0)
        return nullptr;
    return kTwiddles.v + 2 * TwiddleOffset(span);
}

bool FftSizeSupported(uint32_t size) { return size >= kFftMinSize && size <= kFftMaxSize && (size & (size - 1)) == 0; }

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
    const uintptr_t at = (reinterpret_cast<uintptr_t>(memory) + alignof(FftSetup) - 1) &
                         ~uintptr_t{alignof(FftSetup) - 1};
    void* place = reinterpret_cast<void*>(at);
    uint16_t* swaps = reinterpret_cast<uint16_t*>(static_cast<unsigned char*>(place) + sizeof(FftSetup));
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
    return new (place) FftSetup{swaps, 0, size, 0, kFftKindReal, 0, {0, 0}};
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

int32_t FftLookup(const FftRegistry& registry, FftSetup* handleMemory, BlockAllocator allocate, void* context,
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
        void* block = AllocateAligned(allocate, context, sizeof(FftSetup));
        if (block == nullptr)
            return kQorNoMemory;
        out = static_cast<FftSetup*>(block);
    }
    std::memcpy(out, found, sizeof(FftSetup));
    *handle = out;
    return kQorOk;
}

int32_t FftLookup(FftSetup* handleMemory, BlockAllocator allocate, void* context, uint32_t size, uint32_t kind,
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
    PermutedEights<true>(x, n);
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
    PermutedEights<false>(x, n);
    return kQorOk;
}

} // namespace qortech
