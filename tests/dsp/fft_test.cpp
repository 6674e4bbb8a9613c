// The real FFT against a DFT in double for every size, the round trip, the
// setup builder and the registry rules.
#include "dsp/fft.hpp"

#include "support/plain_fft.hpp"
#include "support/signals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace qortech;

// Ascending order counts: the builder test walks this list beside its table of pair counts, and
// the registry test takes index 3 as 256 points.
const uint32_t kSizes[] = {32, 64, 128, 256, 512, 1024, 2048, 4096};

// A setup of `size` points in memory of its own.
struct BuiltSetup {
    explicit BuiltSetup(uint32_t size)
        : memory(FftSetupBytes(size)), setup(FftBuildSetup(memory.data(), memory.size(), size))
    {}
    // Declared before setup because members are initialised in this order and the builder of setup
    // needs this buffer's address and size.
    std::vector<unsigned char> memory;
    // Points into memory, at its first 8-byte boundary. A moved BuiltSetup takes the buffer along
    // and stays usable; a copy would still point into the source's buffer.
    FftSetup* setup;
};

// cos and sin of 2 pi i / n, i = 0 .. n-1, in double.
struct Turns {
    explicit Turns(size_t n) : c(n), s(n)
    {
        // One full turn is enough for any product k * i, since callers reduce it modulo n: with n
        // = 32, 5 * 10 = 50 reads entry 18, the same angle.
        for (size_t i = 0; i < n; ++i) {
            c[i] = std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
            s[i] = std::sin(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
        }
    }
    std::vector<double> c, s;
};

// The forward layout from a DFT in double: Re X[k] / N at k, -Im X[k] / N at
// N - k.
std::vector<double> ReferenceForward(const std::vector<float>& x)
{
    const size_t n = x.size();
    const Turns t(n);
    std::vector<double> y(n);
    // Bins up to n / 2 hold everything, as a real input makes the rest their complex conjugates;
    // that frees the upper half of y for the imaginary parts.
    for (size_t k = 0; k <= n / 2; ++k) {
        double re = 0.0, im = 0.0;
        for (size_t i = 0; i < n; ++i) {
            re += x[i] * t.c[(k * i) % n];
            im -= x[i] * t.s[(k * i) % n];
        }
        y[k] = re / static_cast<double>(n);
        // Bins 0 and n / 2 have no imaginary part for real input. Storing one would write y[n],
        // past the end, for k = 0 and overwrite the real part for k = n / 2.
        if (k != 0 && k != n / 2)
            y[n - k] = -im / static_cast<double>(n);
    }
    return y;
}

// x[n] = y[0] + (-1)^n y[N/2] + 2 sum (y[k] cos + y[N-k] sin), in double.
std::vector<double> ReferenceInverse(const std::vector<float>& y)
{
    const size_t n = y.size();
    const Turns t(n);
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i) {
        // The two bins without a partner enter once; the cosine of bin N/2 is cos(pi i), which is
        // +1 at even and -1 at odd samples.
        double acc = y[0] + ((i % 2) ? -1.0 : 1.0) * y[n / 2];
        // Each remaining bin also stands for its conjugate, hence the factor 2. No division
        // follows, because the forward transform already divided by N.
        for (size_t k = 1; k < n / 2; ++k)
            acc += 2.0 * (y[k] * t.c[(k * i) % n] + y[n - k] * t.s[(k * i) % n]);
        x[i] = acc;
    }
    return x;
}

TEST(Fft, ForwardAndInverseMatchTheDftInDoubleForEverySize)
{
    for (uint32_t n : kSizes) {
        SCOPED_TRACE(n);
        BuiltSetup b(n);
        ASSERT_NE(b.setup, nullptr);
        const std::vector<float> x = qortest::WhiteNoise(n, 1.0f, n);
        std::vector<float> y(n);
        ASSERT_EQ(FftForward(*b.setup, x.data(), y.data()), kQorOk);
        const std::vector<double> ref = ReferenceForward(x);
        // Single-precision rounding grows with the number of stages.
        const double tol = 1.2e-7 * std::log2(n) * qortest::Peak(ref);
        for (uint32_t k = 0; k < n; ++k)
            ASSERT_NEAR(y[k], ref[k], tol) << "position " << k;

        // The inverse gets noise of its own as a spectrum instead of the forward result, so a pair
        // of errors that cancel in a round trip still shows.
        const std::vector<float> spectrum = qortest::WhiteNoise(n, 0.05f, 3 * n);
        std::vector<float> z = spectrum;
        ASSERT_EQ(FftInverse(*b.setup, z.data(), z.data()), kQorOk);
        const std::vector<double> back = ReferenceInverse(spectrum);
        const double tolBack = 1.2e-7 * std::log2(n) * qortest::Peak(back);
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_NEAR(z[i], back[i], tolBack) << "sample " << i;
    }
}

TEST(Fft, ForwardThenInverseReproducesTheInput)
{
    for (uint32_t n : kSizes) {
        SCOPED_TRACE(n);
        BuiltSetup b(n);
        const std::vector<float> x = qortest::WhiteNoise(n, 1.0f, 7 * n);
        std::vector<float> y(n);
        ASSERT_EQ(FftForward(*b.setup, x.data(), y.data()), kQorOk);
        ASSERT_EQ(FftInverse(*b.setup, y.data(), y.data()), kQorOk);
        // Absolute bound: 1.5e-6 at 32 points, 3.6e-6 at 4096. No rescaling is needed, as the 1 /
        // N sits in the forward transform.
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_NEAR(y[i], x[i], 3e-7 * std::log2(n)) << "sample " << i;
    }
}

// The transforms give exactly the bits of their steps run as plain scalar
// loops (lane-wise arithmetic only).
TEST(Fft, GivesTheBitsOfThePlainLoops)
{
    for (uint32_t n : kSizes) {
        SCOPED_TRACE(n);
        BuiltSetup b(n);
        const std::vector<float> x = qortest::WhiteNoise(n, 1.0f, 5 * n);
        std::vector<float> fast(n), plain(n);
        ASSERT_EQ(FftForward(*b.setup, x.data(), fast.data()), kQorOk);
        qortest::PlainFftForward(*b.setup, x.data(), plain.data());
        // Comparing bytes also tells -0 from +0, which == would let pass.
        ASSERT_EQ(0, std::memcmp(fast.data(), plain.data(), n * sizeof(float)));
        ASSERT_EQ(FftInverse(*b.setup, x.data(), fast.data()), kQorOk);
        qortest::PlainFftInverse(*b.setup, x.data(), plain.data());
        ASSERT_EQ(0, std::memcmp(fast.data(), plain.data(), n * sizeof(float)));
    }
}

TEST(Fft, TwiddlesAreCosAndMinusSinOfTheirStage)
{
    for (uint32_t span = 16; span <= 4096; span *= 2) {
        const float* tw = FftTwiddles(span);
        ASSERT_NE(tw, nullptr);
        // j = 0 is the trivial factor 1 and is not stored, so pair j sits at 2j - 2 and 2j - 1. A
        // span of 16 has j = 1 to 3, six floats.
        for (uint32_t j = 1; j < span / 4; ++j) {
            const double t = 2.0 * M_PI * j / span;
            ASSERT_NEAR(tw[2 * j - 2], std::cos(t), 6e-8) << span << " " << j;
            ASSERT_NEAR(tw[2 * j - 1], -std::sin(t), 6e-8) << span << " " << j;
        }
    }
    EXPECT_FLOAT_EQ(FftTwiddles(16)[0], static_cast<float>(std::cos(M_PI / 8)));
    for (uint32_t span : {0u, 8u, 24u, 8192u})
        EXPECT_EQ(FftTwiddles(span), nullptr);
}

// Constant, cosine and sine over 128 points, through the registered setup.
TEST(Fft, ConstantCosineAndSineLandOnTheirPositions)
{
    FftSetup handle;
    FftSetup* h = nullptr;
    ASSERT_EQ(FftLookup(&handle, nullptr, nullptr, 128, kFftKindReal, &h), kQorOk);
    struct Case {
        const char* name;
        double (*signal)(uint32_t);
        uint32_t position;
        float value;
    };
    // Three cycles in 128 points average to half the amplitude in bin 3. The cosine is real and
    // lands at 3; the sine gives Im = -0.5, stored negated at 128 - 3 = 125. The constant keeps
    // its full 0.6, as bin 0 is the mean.
    const Case cases[] = {
        {"constant", [](uint32_t) { return 0.6; }, 0, 0.6f},
        {"cosine", [](uint32_t i) { return std::cos(2.0 * M_PI * 3.0 * i / 128.0); }, 3, 0.5f},
        {"sine", [](uint32_t i) { return std::sin(2.0 * M_PI * 3.0 * i / 128.0); }, 125, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> x(128);
        for (uint32_t i = 0; i < 128; ++i)
            x[i] = static_cast<float>(c.signal(i));
        ASSERT_EQ(FftForward(*h, x.data(), x.data()), kQorOk);
        for (uint32_t k = 0; k < 128; ++k)
            EXPECT_NEAR(x[k], k == c.position ? c.value : 0.0f, 2e-7) << "position " << k;
    }
}

TEST(Fft, SeparateBuffersLeaveTheSourceAndMatchInPlace)
{
    BuiltSetup b(256);
    const std::vector<float> x = qortest::WhiteNoise(256, 1.0f, 9);
    std::vector<float> src = x, dst(256), inPlace = x;
    ASSERT_EQ(FftForward(*b.setup, src.data(), dst.data()), kQorOk);
    ASSERT_EQ(FftForward(*b.setup, inPlace.data(), inPlace.data()), kQorOk);
    EXPECT_EQ(src, x);
    EXPECT_EQ(dst, inPlace);
    // dst is filled from the spectrum in inPlace first; the next call overwrites that spectrum, so
    // the two calls can't change places.
    ASSERT_EQ(FftInverse(*b.setup, inPlace.data(), dst.data()), kQorOk);
    ASSERT_EQ(FftInverse(*b.setup, inPlace.data(), inPlace.data()), kQorOk);
    EXPECT_EQ(dst, inPlace);
}

TEST(Fft, BuilderTakesPowersOfTwoFrom32To4096AndChecksItsMemory)
{
    // 12, 28, 56, ... pairs; each pair a bit-reversal exchange, each index once.
    const uint32_t pairs[] = {12, 28, 56, 120, 240, 496, 992, 2016};
    for (size_t s = 0; s < 8; ++s) {
        const uint32_t n = kSizes[s];
        SCOPED_TRACE(n);
        // The extra byte lets the setup start one byte in with exactly FftSetupBytes(n) left, so
        // that size has to include the room for alignment.
        std::vector<unsigned char> mem(FftSetupBytes(n) + 1);
        // Any start address: the setup goes to the first 8-byte boundary.
        FftSetup* setup = FftBuildSetup(mem.data() + 1, mem.size() - 1, n);
        ASSERT_NE(setup, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(setup) % 8, 0u);
        EXPECT_EQ(setup->size, n);
        EXPECT_EQ(setup->kind, kFftKindReal);
        // swaps[0] is the pair count. Indices that equal their own reversal need no exchange: 32
        // points have 5 bits and 8 such indices, leaving (32 - 8) / 2 = 12 pairs.
        ASSERT_EQ(setup->swaps[0], pairs[s]);
        std::vector<int> seen(n, 0);
        const int bits = static_cast<int>(std::log2(n));
        for (uint32_t p = 0; p < pairs[s]; ++p) {
            const uint32_t i = setup->swaps[1 + 2 * p], j = setup->swaps[2 + 2 * p];
            uint32_t r = 0;
            // Mirrors the bits of i: with 5 bits, 1 (00001) becomes 16 (10000).
            for (int k = 0; k < bits; ++k)
                r |= ((i >> k) & 1u) << (bits - 1 - k);
            EXPECT_EQ(j, r);
            ++seen[i];
            ++seen[j];
        }
        // At most once, not exactly once, as self-reversed indices are absent. A pair listed
        // twice, or again as (j, i), would undo its exchange.
        for (int v : seen)
            ASSERT_LE(v, 1);
        EXPECT_EQ(FftBuildSetup(mem.data(), FftSetupBytes(n) - 1, n), nullptr);
    }
    EXPECT_LE(FftSetupBytes(128), kFftDefaultSetupBytes);
    std::vector<unsigned char> big(FftSetupBytes(4096));
    for (uint32_t n : {0u, 1u, 8u, 16u, 48u, 100u, 160u, 480u, 4095u, 8192u, 0x80000000u}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(FftSetupBytes(n), 0u);
        EXPECT_EQ(FftBuildSetup(big.data(), big.size(), n), nullptr);
    }
    EXPECT_EQ(FftBuildSetup(nullptr, 1000, 64), nullptr);
}

TEST(Fft, TransformsRefuseSetupsTheyDidNotBuild)
{
    BuiltSetup b(64);
    std::vector<float> x(64, 1.0f);
    const std::vector<float> keep = x;
    // A copy of the struct shares the swap table of b, so each case below spoils one field and
    // leaves b intact.
    FftSetup bad = *b.setup;
    bad.size = 100;
    EXPECT_EQ(FftForward(bad, x.data(), x.data()), kQorInvalid);
    bad = *b.setup;
    bad.size = 128; // a swap table of the wrong length
    EXPECT_EQ(FftInverse(bad, x.data(), x.data()), kQorInvalid);
    bad = *b.setup;
    bad.swaps = nullptr;
    EXPECT_EQ(FftForward(bad, x.data(), x.data()), kQorInvalid);
    bad = *b.setup;
    bad.kind = 2;
    EXPECT_EQ(FftForward(bad, x.data(), x.data()), kQorInvalid);
    EXPECT_EQ(FftForward(*b.setup, nullptr, x.data()), kQorInvalid);
    EXPECT_EQ(FftInverse(*b.setup, x.data(), nullptr), kQorInvalid);
    // The refused calls were given x as source or target, so equality shows they fail before
    // writing anything.
    EXPECT_EQ(x, keep);
}

TEST(Fft, ProcessRegistryHoldsTheDefaultSetupAlone)
{
    const FftRegistry& r = FftProcessRegistry();
    ASSERT_NE(r.slots[0], nullptr);
    EXPECT_EQ(r.slots[0]->size, 128u);
    EXPECT_EQ(r.slots[0]->kind, kFftKindReal);
    EXPECT_EQ(r.slots[1], nullptr);

    FftSetup handle{};
    FftSetup* h = nullptr;
    EXPECT_EQ(FftLookup(&handle, nullptr, nullptr, 512, kFftKindReal, &h), kQorFftNotRegistered);
    EXPECT_EQ(FftLookup(&handle, nullptr, nullptr, 128, 2, &h), kQorFftNotRegistered);
    EXPECT_EQ(h, nullptr);
    ASSERT_EQ(FftLookup(&handle, nullptr, nullptr, 128, kFftKindReal, &h), kQorOk);
    EXPECT_EQ(h, &handle);
    // The handle is a copy of the registered struct that borrows its swap table, so the registered
    // setup has to outlive the handle.
    EXPECT_EQ(handle.swaps, r.slots[0]->swaps);
    EXPECT_EQ(handle.size, 128u);
}

struct CountingAllocator {
    static void* Allocate(uint32_t size, uint64_t, void* context)
    {
        auto* self = static_cast<CountingAllocator*>(context);
        // Logged before the failure check, so refused requests count as well.
        self->sizes.push_back(size);
        if (self->fail)
            return nullptr;
        // Growth of the outer vector moves the inner ones without relocating their bytes, so
        // addresses handed out earlier stay valid.
        self->blocks.emplace_back(size);
        return self->blocks.back().data() + 1; // an odd address
    }
    bool fail = false;
    std::vector<uint32_t> sizes;
    std::vector<std::vector<unsigned char>> blocks;
};

TEST(Fft, LookupTakesItsHandleFromTheAllocatorWhenGivenNone)
{
    CountingAllocator a;
    a.blocks.reserve(4);
    FftSetup* h = nullptr;
    ASSERT_EQ(FftLookup(nullptr, &CountingAllocator::Allocate, &a, 128, kFftKindReal, &h), kQorOk);
    ASSERT_EQ(a.sizes.size(), 1u);
    // The 7 spare bytes let the handle move up to an 8-byte boundary from any address.
    EXPECT_GE(a.sizes[0], 48u + 7u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h) % 8, 0u);
    EXPECT_EQ(h->size, 128u);
    // Not registered: nothing is taken.
    EXPECT_EQ(FftLookup(nullptr, &CountingAllocator::Allocate, &a, 256, kFftKindReal, &h), kQorFftNotRegistered);
    EXPECT_EQ(a.sizes.size(), 1u);
    a.fail = true;
    FftSetup* none = nullptr;
    EXPECT_EQ(FftLookup(nullptr, &CountingAllocator::Allocate, &a, 128, kFftKindReal, &none), kQorNoMemory);
    EXPECT_EQ(FftLookup(nullptr, nullptr, nullptr, 128, kFftKindReal, &none), kQorNoMemory);
    EXPECT_EQ(none, nullptr);
    FftSetup handle;
    EXPECT_EQ(FftLookup(&handle, nullptr, nullptr, 128, kFftKindReal, nullptr), kQorInvalid);
}

TEST(Fft, RegistryRules)
{
    // A local registry, because the process-wide one is expected to hold the default alone
    // whatever the order of the tests.
    FftRegistry r{};
    alignas(8) unsigned char mem[2][kFftDefaultSetupBytes];
    EXPECT_EQ(FftRegisterDefault(r, nullptr, sizeof mem[0]), kQorNoMemory);
    EXPECT_EQ(FftRegisterDefault(r, mem[0], FftSetupBytes(128) - 1), kQorInvalid);
    EXPECT_EQ(r.slots[0], nullptr);
    EXPECT_EQ(FftRegisterDefault(r, mem[0], sizeof mem[0]), kQorOk);
    // Twice: 0, and still one entry.
    EXPECT_EQ(FftRegisterDefault(r, mem[1], sizeof mem[1]), kQorOk);
    EXPECT_NE(r.slots[0], nullptr);
    EXPECT_EQ(r.slots[1], nullptr);

    // Nine more fill the ten slots; the next is refused.
    std::vector<BuiltSetup> more;
    more.reserve(10);
    for (int i = 0; i < 10; ++i)
        more.emplace_back(kSizes[i % 8]);
    // more[8] has 32 points like more[0] and is still accepted, so a repeated size is no error
    // here and more[9] fails for want of a slot.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(FftRegister(r, more[i].setup), kQorOk);
    EXPECT_EQ(FftRegister(r, more[9].setup), kQorInvalid);
    EXPECT_EQ(FftRegister(r, nullptr), kQorInvalid);
    // A full registry without a 128-point setup refuses the default.
    FftRegistry full{};
    for (int i = 0; i < 10; ++i)
        full.slots[i] = more[3].setup; // 256 points
    EXPECT_EQ(FftRegisterDefault(full, mem[1], sizeof mem[1]), kQorInvalid);

    FftSetup handle;
    FftSetup* h = nullptr;
    EXPECT_EQ(FftLookup(r, &handle, nullptr, nullptr, 4096, kFftKindReal, &h), kQorOk);
    EXPECT_EQ(h->size, 4096u);
}

} // namespace
