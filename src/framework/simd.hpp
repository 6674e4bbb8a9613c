// What the compiler offers the block loops: SSE2 (every x86-64 target, GCC,
// Clang, MinGW and MSVC alike) and a forced-inline attribute for block
// bodies that are instantiated for full and partial blocks. Every SSE2 path
// in the library has a plain form giving the same bits.
//
// Some loops also have an AVX2 form (eight lanes, the same operations per
// lane, so the same bits), compiled into the baseline build for functions
// marked QORTECH_AVX2_TARGET and chosen at run time: SimdLevel() says which
// form the processor running the library takes.
#pragma once

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define QORTECH_SSE2 1
#endif

#if defined(_MSC_VER)
#define QORTECH_FORCE_INLINE __forceinline
#define QORTECH_FORCE_INLINE_LAMBDA
#else
#define QORTECH_FORCE_INLINE        inline __attribute__((always_inline))
// After a lambda's parameter list.
#define QORTECH_FORCE_INLINE_LAMBDA __attribute__((always_inline))
#endif

// Functions with AVX2 bodies: GCC and Clang compile them for AVX2 inside the
// baseline build (never with FMA, so products and sums stay apart); MSVC
// takes the intrinsics without a flag.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QORTECH_AVX2        1
#define QORTECH_AVX2_TARGET __attribute__((target("avx2")))
#elif defined(_M_X64) && defined(_MSC_VER)
#include <immintrin.h>
#define QORTECH_AVX2 1
#define QORTECH_AVX2_TARGET
#endif

namespace qortech {

enum SimdForm : int {
    kSimdBaseline = 0, // SSE2 or plain floats
    kSimdAvx2 = 1,     // the processor and the system run AVX2
};

// The widest form the dispatched loops use, found once when the library
// loads: AVX2 where the processor has it and the system saves its
// registers, unless the environment variable QORTECH64_SIMD is "baseline".
SimdForm SimdLevel();

// What the processor and the system offer, whatever the setting.
SimdForm CpuSimdForm();

// Sets the form the dispatched loops use, at most what the processor
// offers (tests run both forms with it); not for the audio thread.
void SetSimdLevel(SimdForm form);

} // namespace qortech
