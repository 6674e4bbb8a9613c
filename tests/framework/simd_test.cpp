// The run-time choice of the dispatched loops' form.
#include "framework/simd.hpp"

#include "support/simd_forms.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qortech;

// The library takes what the processor offers unless told otherwise, and a
// setting never goes beyond that.
TEST(SimdDispatch, FormIsTheProcessorsAtMost)
{
    EXPECT_LE(SimdLevel(), CpuSimdForm());
    qortest::ScopedSimdForm scoped(kSimdAvx2);
    EXPECT_EQ(SimdLevel(), CpuSimdForm());
    SetSimdLevel(kSimdBaseline);
    EXPECT_EQ(SimdLevel(), kSimdBaseline);
}

} // namespace
