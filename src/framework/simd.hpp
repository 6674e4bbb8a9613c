// What the compiler offers the block loops: SSE2 (every x86-64 target, GCC,
// Clang, MinGW and MSVC alike) and a forced-inline attribute for block
// bodies that are instantiated for full and partial blocks. Every SSE2 path
// in the library has a plain form giving the same bits.
#pragma once

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define QORTECH_SSE2 1
#endif

#if defined(_MSC_VER)
#define QORTECH_FORCE_INLINE __forceinline
#else
#define QORTECH_FORCE_INLINE inline __attribute__((always_inline))
#endif
