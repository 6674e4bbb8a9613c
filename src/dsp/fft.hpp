// qor_fft: in-place real FFTs of 32 to 4096 points (powers of two) and the
// process-wide registry of prepared transform setups.
//
// Spectrum layout (N floats), X[k] = sum_n x[n] e^(-j 2 pi k n / N):
//   position 0:                 Re X[0] / N
//   position k, 1..N/2-1:       Re X[k] / N
//   position N/2:               Re X[N/2] / N
//   position N-k, 1..N/2-1:     -Im X[k] / N
// The forward transform writes this layout (normalised by 1/N); the inverse
// takes it and returns x[n] = y[0] + (-1)^n y[N/2]
// + 2 sum_{k=1..N/2-1} (y[k] cos(2 pi k n / N) + y[N-k] sin(2 pi k n / N)),
// so that inverse(forward(x)) reproduces x. Single precision throughout.
//
// The registry has ten slots, filled from the first; at load it receives
// the 128-point setup (kind 1) in a 312-byte buffer of its own, and nothing
// else is registered in the library, so looking up any other size or kind
// gives kQorFftNotRegistered.
#pragma once

#include "dsp/status.hpp"

#include <cstddef>
#include <cstdint>

namespace qortech {

inline constexpr uint32_t kFftMinSize = 32;
inline constexpr uint32_t kFftMaxSize = 4096;
inline constexpr uint32_t kFftKindReal = 1; // the power-of-two real transform
inline constexpr uint32_t kFftDefaultSize = 128;
inline constexpr size_t kFftDefaultSetupBytes = 312;
inline constexpr uint32_t kFftRegistrySlots = 10;

// A prepared transform; a handle is a copy of a registered one. The swap
// table is the pair count followed by the index pairs the bit-reversal
// permutation of `size` points exchanges (12, 28, ..., 2016 pairs for 32,
// 64, ..., 4096 points).
struct FftSetup {
    const uint16_t* swaps;
    uint64_t reserved0;
    uint32_t size;
    uint32_t reserved1;
    uint32_t kind;
    uint32_t reserved2;
    uint64_t reserved3[2];
};
static_assert(sizeof(FftSetup) == 48, "a transform handle is 48 bytes");

// True for the sizes a setup can be built for: powers of two, 32 to 4096.
bool FftSizeSupported(uint32_t size);

// Bytes FftBuildSetup needs for `size` points, starting anywhere (the setup
// goes to the first 8-byte-aligned address); 0 for an unsupported size. 128
// points fit in kFftDefaultSetupBytes.
size_t FftSetupBytes(uint32_t size);

// Builds the setup of `size` points (kind kFftKindReal) in memory of `bytes`
// bytes; returns it, or null when memory is null, the size unsupported or
// the memory too small.
FftSetup* FftBuildSetup(void* memory, size_t bytes, uint32_t size);

struct FftRegistry {
    const FftSetup* slots[kFftRegistrySlots]; // null after the last entry
};

// Adds a setup in the first free slot: kQorOk, kQorInvalid for a null setup
// or a full registry.
int32_t FftRegister(FftRegistry& registry, const FftSetup* setup);

// Builds the 128-point setup in memory (at least kFftDefaultSetupBytes) and
// registers it; kQorOk, and nothing happens when a 128-point setup of kind 1
// is already registered. kQorNoMemory for null memory, kQorInvalid for too
// little memory or a full registry.
int32_t FftRegisterDefault(FftRegistry& registry, void* memory, size_t bytes);

// The process-wide registry, filled at load.
const FftRegistry& FftProcessRegistry();

// Copies the registered setup {size, kind} into a handle: into handleMemory
// when it is given, else into a block from allocate(context) (8-byte
// aligned inside it). kQorOk and *handle set; kQorFftNotRegistered when no
// registered setup matches; kQorNoMemory when no memory could be obtained;
// kQorInvalid for a null handle pointer.
int32_t FftLookup(const FftRegistry& registry, FftSetup* handleMemory, BlockAllocator allocate, void* context,
                  uint32_t size, uint32_t kind, FftSetup** handle);
int32_t FftLookup(FftSetup* handleMemory, BlockAllocator allocate, void* context, uint32_t size, uint32_t kind,
                  FftSetup** handle);

// The twiddle pairs (cos t, -sin t) of the stage of span L (16 .. 4096, a
// power of two), t = 2 pi j / L for j = 1 .. L/4 - 1; null for another span.
const float* FftTwiddles(uint32_t span);

// Copies source to destination when they differ (CopySamples), then
// transforms destination in place (setup.size floats). kQorOk; kQorInvalid
// for null buffers or a setup that is not a built one.
int32_t FftForward(const FftSetup& setup, const float* source, float* destination);
int32_t FftInverse(const FftSetup& setup, const float* source, float* destination);

} // namespace qortech
