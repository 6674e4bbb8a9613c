/*
 * Finds out during static initialisation whether AVX2 code can run, and holds the form that
 * dispatched loops should use. Detect fills kCpuForm, Chosen applies the environment setting to
 * it, and gLevel keeps the result until SetSimdLevel replaces it. kCpuForm must stay defined above
 * gLevel, because variables in one source file are initialised in order of definition.
 */
#include "framework/simd.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(QORTECH_AVX2) && defined(_MSC_VER)
#include <intrin.h>
#elif defined(QORTECH_AVX2)
#include <cpuid.h>
#endif

namespace qortech {

namespace {

#if defined(QORTECH_AVX2)
void Cpuid(uint32_t leaf, uint32_t sub, uint32_t r[4])
{
#if defined(_MSC_VER)
    int v[4];
    __cpuidex(v, static_cast<int>(leaf), static_cast<int>(sub));
    for (int i = 0; i < 4; ++i)
        r[i] = static_cast<uint32_t>(v[i]);
#else
    __cpuid_count(leaf, sub, r[0], r[1], r[2], r[3]);
#endif
}

// The register state the system saves on a switch (XCR0).
uint64_t SavedState()
{
#if defined(_MSC_VER)
    return _xgetbv(0);
#else
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
#endif
}
#endif

SimdForm Detect()
{
#if defined(QORTECH_AVX2)
    uint32_t r[4];
    Cpuid(0, 0, r);
    // Leaf 0 returns the highest supported leaf, and the AVX2 bit sits in leaf 7.
    if (r[0] < 7)
        return kSimdBaseline;
    Cpuid(1, 0, r);
    // osxsave has to be tested before SavedState runs, because xgetbv faults where the system has
    // not enabled it.
    const bool osxsave = (r[2] >> 27) & 1, avx = (r[2] >> 28) & 1;
    // The XMM and YMM halves saved by the system.
    if (!osxsave || !avx || (SavedState() & 6) != 6)
        return kSimdBaseline;
    Cpuid(7, 0, r);
    return (r[1] >> 5) & 1 ? kSimdAvx2 : kSimdBaseline;
#else
    return kSimdBaseline;
#endif
}

const SimdForm kCpuForm = Detect();

SimdForm Chosen()
{
    const char* v = std::getenv("QORTECH64_SIMD");
    return v != nullptr && std::strcmp(v, "baseline") == 0 ? kSimdBaseline : kCpuForm;
}

SimdForm gLevel = Chosen();

} // namespace

SimdForm SimdLevel() { return gLevel; }

SimdForm CpuSimdForm() { return kCpuForm; }

void SetSimdLevel(SimdForm form) { gLevel = form < kCpuForm ? form : kCpuForm; }

} // namespace qortech
